// The iot_msg base: the command list against its pairing rules, the head keys,
// message ids across threads, the factory, and a round trip of every command
// through the class of its service.
#include "iot_msg.h"
#include "iot_msg_mask.h"
#include "iot_msg_media.h"
#include "iot_msg_setting.h"
#include "tk_list.h"
#include "tk_log.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

class IotMsg : public ::testing::Test {
protected:
    // Runs once for the suite, before any test: level 3 keeps the log lines that later checks look
    // up through tk_test_log_text, and iot_msg_cmd_list_init fills the shared command list
    // s_msg_cmd_list that every name and code lookup below reads.
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_level(3);
        iot_msg_cmd_list_init();
    }
};

// Inclusive at both ends: range(163, 167) gives the five codes 163 to 167, and a first above last
// gives an empty vector.
std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int c = first; c <= last; c++)
        v.push_back(c);
    return v;
}

// The registration order the rules give: requests 100..121, 127, 128, then their
// replies, then 132, 131, the one-way 163..167, and 133..162 each followed by its
// reply.
std::vector<int> expected_order()
{
    std::vector<int> requests = range(100, 121);
    requests.insert(requests.end(), {127, 128});
    std::vector<int> order = requests;
    // Each request's reply, in the same order: 100 to 121 add 100 (112 gives 212), while 127 and
    // 128 add 97 to give 224 and 225.
    for (int r : requests)
        order.push_back(r < 122 ? r + 100 : r + 97);
    // 132 and 131 come with their replies, each 95 higher, with 132 first.
    order.insert(order.end(), {132, 227, 131, 226});
    for (int c : range(163, 167))
        order.push_back(c);
    // Each of the 30 codes from 133 is followed directly by its reply 95 higher, so 133 gives 228
    // and 162 gives 257.
    for (int c : range(133, 162)) {
        order.push_back(c);
        order.push_back(c + 95);
    }
    return order;
}

// The same pairing as expected_order, as a lookup; it returns 0 for the one-way 163 to 167 and for
// every code outside the request ranges, replies included.
int reply_of(int request)
{
    if (request <= 121)
        return request + 100;
    if (request == 127 || request == 128)
        return request + 97;
    if (request >= 131 && request <= 162)
        return request + 95;
    return 0; // one-way
}

// The codes of the list's nodes in order (a node starts with its name).
std::vector<int> list_codes()
{
    std::vector<int> codes;
    // Walks s_msg_cmd_list from its first node and turns each node's leading name back into a
    // code, so the comparison checks both the order and that every stored name resolves.
    for (tk_list_node *n = tk_list_first(s_msg_cmd_list); n; n = tk_list_next(s_msg_cmd_list, n))
        codes.push_back(iot_msg_cmd_code(static_cast<const char *>(tk_list_node_data(n))));
    return codes;
}

TEST_F(IotMsg, CommandListFollowsItsPairingRules)
{
    std::vector<int> order = expected_order();
    // 24 requests, their 24 replies, the 4 codes 131, 132, 226 and 227, the 5 one-way codes and 30
    // pairs of 2 make 117.
    EXPECT_EQ(order.size(), 117u);
    EXPECT_EQ(list_codes(), order);

    for (int code : order) {
        const char *name = iot_msg_cmd_name(code);
        ASSERT_NE(name, nullptr) << code;
        EXPECT_EQ(iot_msg_cmd_code(name), code) << name;
        // Every registered code must have a name that maps back to the same code and starts with
        // TK_.
        EXPECT_EQ(strncmp(name, "TK_", 3), 0) << name;
        int reply = reply_of(code);
        // Replies and one-way codes have no reply name to check; for a request, its reply's name
        // is its own with _R added, as with TK_LIVE_STOP and TK_LIVE_STOP_R.
        if (code >= 200 || reply == 0)
            continue;
        ASSERT_NE(iot_msg_cmd_name(reply), nullptr) << code;
        EXPECT_EQ(std::string(iot_msg_cmd_name(reply)), std::string(name) + "_R");
    }
    // iot_msg_cmd_code gives 0 for a name that is not registered, so the _R name of a one-way code
    // must not be in the list.
    for (int code : range(163, 167)) // one-way: no reply of that name
        EXPECT_EQ(iot_msg_cmd_code((std::string(iot_msg_cmd_name(code)) + "_R").c_str()), 0) << code;
    // The gaps 122 to 126, 129 and 130, the numbers just past each end (99, 168, 258), the reply
    // slots 222 and 223 of unregistered requests, 0 and -1 all have no name.
    for (int code : {0, 99, 122, 123, 124, 125, 126, 129, 130, 168, 222, 223, 258, -1})
        EXPECT_EQ(iot_msg_cmd_name(code), nullptr) << code;
    EXPECT_EQ(iot_msg_cmd_code("TK_NO_SUCH_COMMAND"), 0);

    // Calling it again must leave the list exactly as before, with no duplicate nodes.
    iot_msg_cmd_list_init(); // a second call adds nothing
    EXPECT_EQ(list_codes(), order);
    // A name one character longer than that limit makes the add return -1.
    EXPECT_EQ(iot_msg_cmd_list_add(1, std::string(32, 'N').c_str()), -1) << "names keep 31 characters";
}

// Builds a live message with fixed head texts and msg_id, so its print is the same on every run;
// ver is overwritten only when given, so nullptr keeps the default that the rows show as 1.0. The
// result is the formatted text from toString.
std::string head_json(int cmd, int rsp, const char *ver, uint8_t channel)
{
    iot_msg_live msg;
    msg.set_msg_head("03", "MD031", "00000000", cmd, rsp, channel);
    msg.set_msg_id("20261213070000000101");
    if (ver)
        strcpy(msg.get_msg_head()->ver, ver);
    return msg.toString();
}

TEST_F(IotMsg, HeadKeysInTheirOrder)
{
    struct row {
        int cmd, rsp;
        const char *ver;
        uint8_t channel;
        const char *text;
    } rows[] = {
        {101, 0, nullptr, 0,
         "{\n\t\"service_type\":\t\"live\",\n\t\"msg_id\":\t\"20261213070000000101\",\n\t\"cmd_name\":\t\"TK_LIVE_STOP\","
         "\n\t\"ver\":\t\"1.0\",\n\t\"channel\":\t0\n}"},
        {112, 212, nullptr, 3, // cmd wins whatever rsp holds
         "{\n\t\"service_type\":\t\"live\",\n\t\"msg_id\":\t\"20261213070000000101\",\n\t\"cmd_name\":\t"
         "\"TK_SETTING_SET_PARAM\",\n\t\"ver\":\t\"1.0\",\n\t\"channel\":\t3\n}"},
        {0, 212, "", 0, // a reply; an empty ver prints "NULL"
         "{\n\t\"service_type\":\t\"live\",\n\t\"msg_id\":\t\"20261213070000000101\",\n\t\"rsp_name\":\t"
         "\"TK_SETTING_SET_PARAM_R\",\n\t\"ver\":\t\"NULL\",\n\t\"channel\":\t0\n}"},
        {122, 0, nullptr, 0, ""}, // no name for either code: nothing printed
    };
    // Keys come as service_type, msg_id, one of cmd_name or rsp_name, ver, channel; cmd_name is
    // printed when cmd is set and rsp_name when cmd is 0, and a code with no name (122) prints
    // nothing at all.
    for (const row &r : rows)
        EXPECT_EQ(head_json(r.cmd, r.rsp, r.ver, r.channel), r.text) << r.cmd << "/" << r.rsp;
    // Only the presence of the miss for rsp code 0 is checked, not which row logged it.
    EXPECT_NE(tk_test_log_text().find("did not find rsp_name 0"), std::string::npos);
}

TEST_F(IotMsg, HeadReader)
{
    iot_msg_live msg;
    msg.set_msg_head("03", "MD031", "00000000", 100, 0, 0);
    // parse fills the head from the text: both names are looked up into codes (TK_LIVE_STOP to
    // 101, TK_LIVE_STOP_R to 201), and channel 300 is stored in 8 bits as 300 - 256 = 44.
    ASSERT_EQ(msg.parse("{\"service_type\":\"live\",\"msg_id\":\"X1\",\"cmd_name\":\"TK_LIVE_STOP\","
                        "\"rsp_name\":\"TK_LIVE_STOP_R\",\"ver\":\"2.0\",\"channel\":300}"),
              0);
    iot_msg_head *h = msg.get_msg_head();
    EXPECT_STREQ(h->msg_id, "X1");
    EXPECT_STREQ(h->ver, "2.0");
    EXPECT_EQ(h->cmd, 101);
    EXPECT_EQ(h->rsp, 201);
    EXPECT_EQ(h->channel, 44) << "the channel keeps 8 bits";

    // An unknown name leaves the code; over-long texts are cut to 31 characters.
    std::string long_id(80, '7');
    // The second parse has no channel and an unresolvable cmd_name, yet it returns 0; the fields
    // checked below keep what the first parse put there.
    ASSERT_EQ(msg.parse(("{\"cmd_name\":\"TK_NOT_A_COMMAND\",\"msg_id\":\"" + long_id + "\"}").c_str()), 0);
    EXPECT_EQ(h->cmd, 101);
    EXPECT_EQ(std::string(h->msg_id), long_id.substr(0, 31));
    EXPECT_EQ(h->channel, 44) << "a missing channel leaves it";

    // Text that is not JSON and a null text both make parse return 16.
    EXPECT_EQ(msg.parse("{not json"), 16);
    EXPECT_EQ(msg.parse(nullptr), 16);
    std::string log = tk_test_log_text();
    EXPECT_NE(log.find("cJSON_Parse get root failed."), std::string::npos);
    // The second parse above is the one whose JSON lacks a channel key.
    EXPECT_NE(log.find("iot_msg parse no channel!"), std::string::npos);
}

TEST_F(IotMsg, SetHeadRefusesNullTexts)
{
    iot_msg_speaker msg;
    msg.set_msg_head("03", "MD031", "00000000", 110, 0, 1);
    // A null first text makes set_msg_head return -1 without touching the head, so cmd stays 110
    // from the call before.
    EXPECT_EQ(msg.set_msg_head(nullptr, "MD031", "00000000", 111, 0, 0), -1);
    EXPECT_EQ(msg.get_msg_head()->cmd, 110) << "head unchanged";
    // The seven-argument form takes the service text first, then the three aux texts, the two
    // codes and the channel, stored as below.
    EXPECT_EQ(msg.set_msg_head("speaker", "04", "MD032", "00000001", 111, 0, 2), 0) << "the service is ignored";
    iot_msg_head *h = msg.get_msg_head();
    EXPECT_STREQ(h->service_type, "speaker");
    EXPECT_STREQ(h->aux_kind, "04");
    EXPECT_STREQ(h->aux_code, "MD032");
    EXPECT_STREQ(h->aux_id, "00000001");
    EXPECT_EQ(h->cmd, 111);
    EXPECT_EQ(h->channel, 2);
    EXPECT_NE(tk_test_log_text().find("set_msg_head failed, params error."), std::string::npos);
}

TEST_F(IotMsg, IdsCountWithinOneMillisecond)
{
    // UTC fixes how the pinned time is formatted into the id; TZ stays UTC for the rest of the
    // process.
    setenv("TZ", "UTC", 1);
    tzset();
    struct timeval t = {1797145200, 123456}; // 2026-12-13 07:00:00.123 UTC
    // With the clock pinned, both ids below fall in the same millisecond.
    tk_wallclock_pin(&t);
    char a[32], b[32], c[32];
    iot_msg_make_msg_id(a);
    iot_msg_make_msg_id(b);
    t.tv_usec = 124000;
    tk_wallclock_pin(&t);
    iot_msg_make_msg_id(c);
    // Unpinning returns the clock to real time for later tests.
    tk_wallclock_pin(nullptr);
    // An id is the time down to milliseconds (123456 microseconds give 123) followed by a
    // two-digit count: the two ids in one millisecond end in 01 and 02, and moving to 124
    // milliseconds starts again at 01.
    EXPECT_STREQ(a, "2026121307000012301");
    EXPECT_STREQ(b, "2026121307000012302");
    EXPECT_STREQ(c, "2026121307000012401");
}

TEST_F(IotMsg, IdsStayUniqueAcrossThreads)
{
    // 4 threads each create 2500 messages, 10000 in all, from services t % 7, which here is 0 to
    // 3.
    const int threads = 4, each = 2500;
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; i++) {
                // The id is read right after creation, so ids are made on all threads at once.
                std::unique_ptr<iot_msg> msg(create_iot_msg(t % 7));
                made[t].push_back(msg->get_msg_id());
            }
        });
    for (auto &w : workers)
        w.join();
    std::set<std::string> all;
    std::regex digits("[0-9]{19,}");
    for (auto &v : made)
        for (auto &id : v) {
            EXPECT_TRUE(std::regex_match(id, digits)) << id;
            all.insert(id);
        }
    // Every id must be 19 or more digits, and a set holding 10000 entries means no two messages
    // got the same id.
    EXPECT_EQ(all.size(), (size_t)threads * each);
}

TEST_F(IotMsg, FactoryByNumberAndByText)
{
    struct row {
        int service;
        const char *name;
        const std::type_info &type;
    } rows[] = {
        {0, "live", typeid(iot_msg_live)},
        {1, "local_playback", typeid(iot_msg_playback)},
        {2, "speaker", typeid(iot_msg_speaker)},
        {3, "setting", typeid(iot_msg_setting)},
        {4, "alarm", typeid(iot_msg_alarm)},
        {5, "prebuffer", typeid(iot_msg_pre_event_record)},
        {6, "rtsp_playback", typeid(iot_msg_rtsp_playback)},
    };
    // Each service number names its service and builds its class, and a text whose service_type is
    // that name builds the same class through the text overload.
    for (const row &r : rows) {
        EXPECT_STREQ(iot_msg_service_name(r.service), r.name);
        std::unique_ptr<iot_msg> msg(create_iot_msg(r.service));
        ASSERT_TRUE(msg);
        EXPECT_EQ(typeid(*msg), r.type) << r.name;
        EXPECT_STREQ(msg->get_msg_head()->service_type, r.name);
        std::string text = std::string("{\"service_type\":\"") + r.name + "\"}";
        std::unique_ptr<iot_msg> from_text(create_iot_msg(text.c_str()));
        ASSERT_TRUE(from_text) << r.name;
        EXPECT_EQ(typeid(*from_text), r.type) << r.name;
    }
    // 7 is one past the last service; it and the other out-of-range numbers give no name and no
    // message.
    EXPECT_EQ(iot_msg_service_name(7), nullptr);
    for (int bad : {7, -1, 1000})
        EXPECT_EQ(create_iot_msg(bad), nullptr);
    // The text factory needs a JSON object with a string service_type matching a name exactly,
    // case included; anything else, an empty name too, gives nullptr.
    for (const char *bad : {"", "{", "[1,2]", "{\"service_type\":3}", "{\"service\":\"live\"}",
                            "{\"service_type\":\"Live\"}", "{\"service_type\":\"\"}"})
        EXPECT_EQ(create_iot_msg(bad), nullptr) << bad;
    // The cast picks the text overload for a null pointer.
    EXPECT_EQ(create_iot_msg((const char *)nullptr), nullptr);
    std::string log = tk_test_log_text();
    for (const char *line : {"Not support service_type.", "cJSON_Parse get root failed.",
                             "iot_msg_live parse service_type failed!"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The service whose class carries each command.
int service_of(int code)
{
    // A reply is folded back to its request: by default minus 100, 226 to 257 minus 95, 224 and
    // 225 minus 97; for example 212 gives 112, 224 gives 127 and 230 gives 135.
    int request = code >= 200 ? code - 100 : code;
    if (code >= 226 && code <= 257)
        request = code - 95;
    if (code == 224 || code == 225)
        request = code - 97;
    // Ranges of requests: up to 103 live, 104 to 109 playback, 110 and 111 speaker, 116 and 117
    // alarm, 127 and 128 prebuffer, 163 and up RTSP playback; all the rest, such as 112 or 135,
    // are settings.
    if (request <= 103)
        return IOT_MSG_LIVE;
    if (request <= 109)
        return IOT_MSG_PLAYBACK;
    if (request <= 111)
        return IOT_MSG_SPEAKER;
    if (request == 116 || request == 117)
        return IOT_MSG_ALARM;
    if (request == 127 || request == 128)
        return IOT_MSG_PREBUFFER;
    if (request >= 163)
        return IOT_MSG_RTSP_PLAYBACK;
    return IOT_MSG_SETTING;
}

TEST_F(IotMsg, EveryCommandRoundTrips)
{
    // Every registered code goes out once through the class of its service, as cmd when it is a
    // request and as rsp when it is a reply.
    for (int code : expected_order()) {
        bool reply = code >= 200;
        std::unique_ptr<iot_msg> msg(create_iot_msg(service_of(code)));
        ASSERT_TRUE(msg);
        msg->set_msg_head("03", "MD031", "00000000", reply ? 0 : code, reply ? code : 0, 0);
        // Setting messages carry a result text: S0000 on replies and an empty one on requests.
        if (auto *setting = dynamic_cast<iot_msg_setting *>(msg.get()))
            tk_iot_msg_set_result(setting, reply ? "S0000" : "");
        std::string text = msg->toString();
        ASSERT_FALSE(text.empty()) << code;

        // The printed text must pick the same class through the text factory, parse with 0, keep
        // the code and the id, and print again to the identical text.
        std::unique_ptr<iot_msg> back(create_iot_msg(text.c_str()));
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(typeid(*back), typeid(*msg)) << code;
        ASSERT_EQ(back->parse(text.c_str()), 0);
        iot_msg_head *h = back->get_msg_head();
        EXPECT_EQ(reply ? h->rsp : h->cmd, code);
        EXPECT_STREQ(h->msg_id, msg->get_msg_id());
        EXPECT_EQ(std::string(back->toString()), text) << code;

        cJSON *root = cJSON_Parse(text.c_str());
        ASSERT_TRUE(root) << "printed text is JSON";
        // Only the name key for the side in use may appear: rsp_name on replies, cmd_name on
        // requests.
        cJSON *name = cJSON_GetObjectItem(root, reply ? "rsp_name" : "cmd_name");
        ASSERT_TRUE(cJSON_IsString(name)) << code;
        EXPECT_STREQ(name->valuestring, iot_msg_cmd_name(code));
        EXPECT_EQ(cJSON_GetObjectItem(root, reply ? "cmd_name" : "rsp_name"), nullptr);
        cJSON_Delete(root);
    }
}

TEST_F(IotMsg, TextsAreEscapedAndComeBackEqual)
{
    // A quote, a backslash, a newline, the control byte 0x01, braces and a comma, set as both
    // msg_id and code.
    const char *hostile = "a\"b\\c\n\x01}{,";
    iot_msg_live msg;
    msg.set_msg_head("03", "MD031", "00000000", 0, 200, 0);
    msg.set_msg_id(hostile);
    strcpy(msg.code, hostile);
    std::string text = msg.toString();
    EXPECT_NE(text.find("\"a\\\"b\\\\c\\n\\u0001}{,\""), std::string::npos) << text;
    iot_msg_live back;
    ASSERT_EQ(back.parse(text.c_str()), 0);
    EXPECT_STREQ(back.code, hostile);
    EXPECT_STREQ(back.get_msg_id(), hostile);
}

TEST_F(IotMsg, UnregisteredCodesPrintEmpty)
{
    // Codes in the gaps of the list have no name, so the head cannot be printed and the whole text
    // is empty.
    for (int code : {122, 123, 124, 125, 126, 129, 130}) {
        iot_msg_setting msg;
        msg.set_msg_head("03", "MD031", "00000000", code, 0, 0);
        EXPECT_STREQ(msg.toString(), "") << code;
    }
    EXPECT_NE(tk_test_log_text().find("json_head_to_string failed."), std::string::npos);
}

} // namespace

// A message text for a log line: every password value masked, at any depth and
// whatever its type; a text that is not JSON is not shown at all.
TEST(IotMsgMask, PasswordsNeverReachALogLine)
{
    // Every key named password, passwd, old_password, new_password, webPasswd or webNewPasswd has
    // its value, string, number or object, replaced by the string ***; each duplicate key is
    // masked too, a capitalised Password is left as it is, and the result is compact.
    struct Row {
        const char *json, *masked;
    } rows[] = {
        {"{\"ssid\":\"home\",\"password\":\"pw-1\"}", "{\"ssid\":\"home\",\"password\":\"***\"}"},
        {"{\"a\":{\"b\":[{\"passwd\":\"pw-2\",\"user\":\"admin\"}]}}",
         "{\"a\":{\"b\":[{\"passwd\":\"***\",\"user\":\"admin\"}]}}"},
        {"{\"old_password\":\"pw-3\",\"new_password\":\"pw-4\"}",
         "{\"old_password\":\"***\",\"new_password\":\"***\"}"},
        {"{\"webPasswd\":123456,\"webNewPasswd\":{\"x\":\"pw-5\"}}", "{\"webPasswd\":\"***\",\"webNewPasswd\":\"***\"}"},
        {"{\"password\":\"pw-6\",\"password\":\"pw-7\"}", "{\"password\":\"***\",\"password\":\"***\"}"},
        {"{\"Password\":\"shown\",\"code\":\"C0000\"}", "{\"Password\":\"shown\",\"code\":\"C0000\"}"},
        {"{\"password\":\"pw-8\"", "(not JSON, 18 bytes)"},
        {nullptr, "(not JSON, 0 bytes)"},
    };
    // A text that does not parse shows only its length: the cut-off row is 18 bytes, 1 brace, 10
    // for the quoted key, 1 colon and 6 for the quoted value; a null text counts as 0 bytes.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.json ? r.json : "null");
        EXPECT_EQ(iot_msg_masked_text(r.json), r.masked);
    }
}
