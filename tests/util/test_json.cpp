// The depth bound in front of cJSON for texts from outside: deep nesting is
// refused before the parser descends it, whatever sits inside strings.
#include "tk_conv.h"
#include "tk_json.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string nested(int depth, const std::string &inner = "1")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string objects(int depth)
{
    std::string text = "1";
    for (int i = 0; i < depth; i++)
        text = "{\"a\":" + text + "}";
    return text;
}

TEST(Json, NestingBeyondTheBoundIsRefusedBeforeParsing)
{
    const struct {
        const char *what;
        std::string text;
        bool parses;
    } cases[] = {
        {"at the bound", nested(TK_JSON_DEPTH_MAX), true},
        {"one level beyond", nested(TK_JSON_DEPTH_MAX + 1), false},
        {"objects beyond", objects(TK_JSON_DEPTH_MAX + 1), false},
        {"objects at the bound", objects(TK_JSON_DEPTH_MAX), true},
        {"far beyond", nested(100000), false},
        {"mixed at the bound", "{\"a\":" + nested(TK_JSON_DEPTH_MAX - 1) + "}", true},
        {"mixed beyond", "{\"a\":" + nested(TK_JSON_DEPTH_MAX) + "}", false},
        {"brackets inside a string", "[\"" + std::string(5000, '[') + "\"]", true},
        {"an escaped quote does not end the string", "[\"\\\"" + std::string(5000, '{') + "\"]", true},
        {"an escaped backslash does", "[\"\\\\\"," + nested(TK_JSON_DEPTH_MAX) + "]", false},
        {"a flat record", "{\"list\":[{\"x\":1,\"y\":2},{\"x\":3}]}", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cJSON *doc = tk_json_parse(c.text.c_str());
        EXPECT_EQ(doc != nullptr, c.parses);
        cJSON_Delete(doc);
        doc = tk_json_parse_length(c.text.data(), c.text.size());
        EXPECT_EQ(doc != nullptr, c.parses);
        cJSON_Delete(doc);
    }
    EXPECT_EQ(tk_json_parse(nullptr), nullptr);
}

TEST(Json, OnlyTheGivenLengthIsRead)
{
    // What lies past the length is neither parsed nor counted.
    std::string text = "[1]" + nested(1000);
    cJSON *doc = tk_json_parse_length(text.data(), 3);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(doc), 1);
    cJSON_Delete(doc);
    // A string cut right after a backslash ends the scan there.
    const char cut[] = {'[', '"', '\\'};
    EXPECT_TRUE(tk_json_depth_fits(cut, sizeof cut, TK_JSON_DEPTH_MAX));
}

// cJSON given a length reads on past a NUL (a blank between tokens, a character
// in a string), so every byte of the length counts: NULs may only close a text.
TEST(Json, ANulEndsATextOnlyWhenNothingButNulsFollowIt)
{
    const std::string nul(1, '\0');
    const std::string deep = nested(999);
    const struct {
        const char *what;
        std::string text;
        bool parses;
    } cases[] = {
        {"before the deep part", nul + deep, false},
        {"between its brackets", std::string(999, '[') + nul + std::string(999, ']'), false},
        {"inside its brackets", std::string(500, '[') + nul + std::string(499, '[') + std::string(999, ']'), false},
        {"inside a string in it", "[\"" + nul + "\"," + deep + "]", false},
        {"before deep objects", nul + objects(999), false},
        {"between two values", "{\"a\":1," + nul + "\"b\":2}", false},
        {"after the value, then text", "{\"a\":1}" + nul + "[", false},
        {"inside a string", "[\"a" + nul + "b\"]", false},
        {"alone, then text", nul + "{}", false},
        {"closing the text", "{\"a\":1}" + nul, true},
        {"several closing it", "{\"a\":1}" + std::string(40, '\0'), true},
        {"none", "{\"a\":1}", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cJSON *doc = tk_json_parse_length(c.text.data(), c.text.size());
        EXPECT_EQ(doc != nullptr, c.parses);
        cJSON_Delete(doc);
        EXPECT_EQ(tk_json_depth_fits(c.text.data(), c.text.size(), TK_JSON_DEPTH_MAX), c.parses);
        size_t end = 0;
        EXPECT_EQ(tk_conv_text_end(c.text.data(), c.text.size(), &end), c.parses);
        if (c.parses)
            EXPECT_EQ(end, c.text.find('\0') == std::string::npos ? c.text.size() : c.text.find('\0'));
    }
}

} // namespace
