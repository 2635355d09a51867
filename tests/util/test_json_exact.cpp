// Whether a JSON text from outside reads as sent: UTF-8, no NUL escaped into a
// string, no member named twice at any depth.
#include "tk_json_exact.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

TEST(JsonExact, TextsThatReadOtherwiseThanSentAreRefused)
{
    const struct {
        std::string text;
        bool as_sent;
    } cases[] = {
        {R"({"deviceName":"CAMA"})", true},
        {R"({"deviceName":"摄像机","list":[{"a":1},{"a":2}]})", true}, // one name in each of two objects
        {R"({"name":"\ud83d\ude00 \u00e9"})", true},                   // escapes of characters
        {R"({"a":{"b":1},"b":{"a":1}})", true},
        {R"(["a","a"])", true},                                         // an array's texts are no names
        {R"({"t":"a\\u0000"})", true},                                  // an escaped backslash, then text
        {"{\"name\":\"\xff\xfe\xc0\xaf\"}", false},
        {"{\"name\":\"\xc0\xaf\"}", false},
        {"{\"name\":\"\xed\xa0\x80\"}", false},
        {"{\"na\xffme\":1}", false},
        {R"({"name":"CAMA\u0000junk"})", false},
        {R"({"name":"\u0000"})", false},
        {R"({"brightness":5,"brightness":300})", false},
        {R"({"a":{"b":1,"b":1}})", false},
        {R"({"a":[{"x":1},{"y":1,"y":2}]})", false},
        {R"([{"k":1,"k":1}])", false},
    };
    for (const auto &c : cases) {
        std::unique_ptr<cJSON, json_free> doc(cJSON_Parse(c.text.c_str()));
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(tk_json_as_sent(doc.get(), c.text.c_str(), c.text.size()), c.as_sent) << c.text;
    }
}

// The text ends at its length or at its first NUL (a settings file's trailing
// one); bytes after either are not looked at.
TEST(JsonExact, TheTextEndsAtItsLengthOrItsNul)
{
    const std::string text = std::string("{\"a\":1}\0\xff", 9);
    std::unique_ptr<cJSON, json_free> doc(cJSON_Parse(text.c_str()));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(tk_json_as_sent(doc.get(), text.data(), text.size()));
    const std::string cut = "{\"a\":1}\xff";
    EXPECT_TRUE(tk_json_as_sent(doc.get(), cut.data(), 7));
    EXPECT_FALSE(tk_json_as_sent(doc.get(), cut.data(), cut.size()));
}

TEST(JsonExact, NamesRepeatAtAnyDepth)
{
    std::string deep = "1";
    for (int i = 0; i < 20; i++)
        deep = "{\"a\":" + deep + "}";
    std::unique_ptr<cJSON, json_free> unique(cJSON_Parse(deep.c_str()));
    EXPECT_FALSE(tk_json_names_repeat(unique.get()));
    deep.replace(deep.rfind('1'), 1, "{\"z\":1,\"z\":2}");
    std::unique_ptr<cJSON, json_free> repeated(cJSON_Parse(deep.c_str()));
    EXPECT_TRUE(tk_json_names_repeat(repeated.get()));
    EXPECT_FALSE(tk_json_names_repeat(nullptr));
}

} // namespace
