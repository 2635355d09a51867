// The "setting" message: exact printed texts for a table of heads and fields, the
// reading of hostile and over-long texts, and print -> parse -> print round trips
// over every web-style request code. Golden texts are written with four spaces
// per tab and ": " for the printer's ":\t", and converted before comparing.
#include "iot_msg_setting.h"
#include "iot_msg_setting_body.h"
#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const char *const MSG_ID = "20240102030405678901";

class Setting : public testing::Test {
protected:
    static void SetUpTestSuite() { iot_msg_cmd_list_init(); }
};

// Four leading spaces -> one tab, ": " -> ":\t"; the leading newline dropped.
std::string golden(const char *text)
{
    // Builds the text the printer is expected to give from an indented golden literal. Each line's
    // leading spaces become one tab per four, with any leftover spaces dropped. Every
    // quote-colon-space becomes quote-colon-tab, and because a quote must come before the colon, a
    // value such as "16:9" is left alone. For example, twelve spaces before "\"s\": 5" give three
    // tabs and then "\"s\":\t5". An empty literal yields an empty string, which matches a message
    // that prints nothing.
    std::string out;
    // Dropping the leading newline lets raw literals start on their own line; text[0] is read
    // first, so the argument must not be null.
    std::string in = text[0] == '\n' ? text + 1 : text;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t end = in.find('\n', pos);
        std::string line = in.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A line of spaces alone gives npos; taking the whole length then leaves an empty body.
        size_t spaces = line.find_first_not_of(' ');
        if (spaces == std::string::npos)
            spaces = line.size();
        std::string body = line.substr(spaces);
        // This loops because one line can hold several keys; the replacement has no ": " in it, so
        // each search moves on to the next key.
        for (size_t at; (at = body.find("\": ")) != std::string::npos;)
            body.replace(at, 3, "\":\t");
        out += std::string(spaces / 4, '\t') + body;
        // The last line gets no trailing newline, since the printed text ends at its closing
        // brace.
        if (end == std::string::npos)
            break;
        out += '\n';
        pos = end + 1;
    }
    return out;
}

// Makes a message whose head matches the golden heads: cmd names a request, rsp a reply, and 0
// means none. The channel is 0 and the id is MSG_ID.
std::unique_ptr<iot_msg_setting> message(int cmd, int rsp)
{
    auto m = std::make_unique<iot_msg_setting>();
    m->set_msg_head("03", "MD031", "00000000", cmd, rsp, 0);
    m->set_msg_id(MSG_ID);
    return m;
}

void copy(char *field, size_t size, const char *text)
{
    // strncpy alone leaves no terminator when the text fills the field, so the last byte is always
    // set to zero and longer texts are cut to size-1 bytes.
    strncpy(field, text, size - 1);
    field[size - 1] = '\0';
}
// Works only on true arrays, because sizeof of a pointer would give the pointer's size instead of
// the field's.
#define SET(field, text) copy(field, sizeof(field), text)

// Builds one timer entry from a zeroed start. Days fill the repeat slots from the first, so
// unfilled slots stay empty; more days than t.r holds would write past it.
iot_timer_entry timer(uint64_t s, uint64_t e, std::vector<const char *> days, const char *on_off)
{
    iot_timer_entry t{};
    t.s = s;
    t.e = e;
    for (size_t i = 0; i < days.size(); i++)
        SET(t.r[i], days[i]);
    SET(t.on_off, on_off);
    return t;
}

// Every flat field, list and timer entry holding a value of its own.
void fill_flat(iot_msg_setting &m)
{
    // The second entry has no repeat days and a window from 0 to 86399.
    m.timer_list = {timer(1700000000000, 1700000360000, {"周一", "周三"}, "on"),
                    timer(0, 86399, {}, "off")};
    SET(m.code, "C0000");
    SET(m.old_password, "old1234");
    SET(m.new_password, "new1234");
    // Gives each of the 36 int32 fields its own value, -3 for the first down to -108 for the last.
    // A field printed under the wrong key or read into the wrong field then shows up in the round
    // trips.
    int32_t v = 1;
    for (int32_t *f : {&m.access_mode, &m.image_inversion, &m.tf_format, &m.tf_inserted, &m.total_space,
                       &m.free_space, &m.ptz_type, &m.ptz_x_max, &m.ptz_y_max, &m.ptz_x_def, &m.ptz_y_def,
                       &m.wifi_2_4G, &m.wifi_5G, &m.wifi_ap_max, &m.enthnet, &m.ir_cut_mode, &m.speaker, &m.mic,
                       &m.wide_dynamic_level, &m.white_light_level, &m.video_stream_max_num, &m.video_enc_vbr,
                       &m.audio_channel_num, &m.audio_bit_depth, &m.audio_bit_rate, &m.ptz_x, &m.ptz_y,
                       &m.cruise_mode, &m.timer_enable, &m.timer_count, &m.md_enable, &m.md_level,
                       &m.speaker_volume, &m.mic_volume, &m.wdr_enable, &m.mic_switch})
        *f = v++ * -3; // negative too: only the marker is special
    m.cruise_interval = 900000;
    // -1 and a value past 32 bits check that the 64-bit fields keep both sign and width.
    m.cruise_start_time = -1;
    m.cruise_end_time = 4102444800000;
    SET(m.timer_repeat, "1111100");
    // Quotes and a backslash in the ssid must survive escaping on print and unescaping on parse.
    SET(m.ssid, "camera \"lab\" \\ net");
    SET(m.password, "pa55word");
    m.video_enc_type = {"H264", "H265"};
    m.video_resolution = {"1920*1080", ""};
    m.audio_enc_type = {"G711A"};
    m.audio_sample_rate = {"8000", "16000"};
}

// Fills slots 0 and 2 and leaves slot 1 zeroed, so printers must skip an empty slot. 7*3600+5*60 =
// 25500 prints as 07:05, and 86399 prints as 23:59 because the seconds are dropped. Day 1 and day
// 7 print as the first and last day names seen in the golden lists.
void fill_reboot_list(reboot_day_entry *list)
{
    list[0] = {1, 7 * 3600 + 5 * 60};
    list[2] = {7, 23 * 3600 + 59 * 60 + 59};
}

// The head printed for request 112 when nothing else is set; rows that add no printed body field
// reuse it.
const char HEAD_112[] = R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_SETTING_SET_PARAM",
    "ver": "1.0",
    "channel": 0
})";

// One golden row: name labels a failure, fill sets fields after the head is made, and expected
// passes through golden() before comparing.
struct golden_case {
    const char *name;
    int cmd, rsp;
    std::function<void(iot_msg_setting &)> fill;
    const char *expected; // "" = prints nothing
};

// Rows run in order, each on a fresh message. They pin which fields print, in what order, under
// which key and nesting, and which code brings which record into the text.
const golden_case golden_cases[] = {
    {"a new object prints only the head", 112, 0, [](iot_msg_setting &) {}, HEAD_112},
    {"in-process fields have no key", 112, 0,
     [](iot_msg_setting &m) {
         // These fields are set but never show up in the text, so only the head is expected.
         m.power_switch = 1;
         m.timerenable = 1;
         m.error_light_switch = 1;
         m.status_light_switch = 1;
     },
     HEAD_112},
    {"0 is printed, the marker is not", 112, 0,
     [](iot_msg_setting &m) {
         // 0 prints and so does -1; only IOT_SETTING_UNSET keeps an int32 field out.
         m.access_mode = 0;
         m.image_inversion = IOT_SETTING_UNSET;
         m.mic_switch = -1;
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_SETTING_SET_PARAM",
    "ver": "1.0",
    "channel": 0,
    "access_mode": 0,
    "mic_switch": -1
})"},
    {"64-bit fields and their marker", 112, 0,
     [](iot_msg_setting &m) {
         // The 64-bit fields have their own marker, IOT_SETTING_UNSET64, and 0 still prints for
         // them.
         m.cruise_interval = 900000;
         m.cruise_start_time = IOT_SETTING_UNSET64;
         m.cruise_end_time = 0;
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_SETTING_SET_PARAM",
    "ver": "1.0",
    "channel": 0,
    "cruise_interval": 900000,
    "cruise_end_time": 0
})"},
    {"texts need two bytes", 120, 0,
     [](iot_msg_setting &m) {
         // Per the expected text, a one-byte text is left out while a two-byte one prints: ssid
         // "a" and code "C" vanish, and password "ab" stays.
         SET(m.ssid, "a");
         SET(m.password, "ab");
         SET(m.code, "C");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_SETTING_CONFIG_WIFI",
    "ver": "1.0",
    "channel": 0,
    "password": "ab"
})"},
    {"a reply without a code prints nothing", 0, 212, [](iot_msg_setting &m) { m.access_mode = 1; }, ""},
    {"a reply with a code", 0, 212, [](iot_msg_setting &m) { tk_iot_msg_set_result(&m, "S0000"); }, R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "rsp_name": "TK_SETTING_SET_PARAM_R",
    "ver": "1.0",
    "channel": 0,
    "code": "S0000"
})"},
    {"timer list first, lists in their places, wifi_2.4G", 113, 0,
     [](iot_msg_setting &m) {
         // The empty second repeat day is left out of r. The timer list prints before code,
         // wifi_2_4G prints under the key wifi_2.4G, and each list sits among the flat fields in
         // its own place.
         m.timer_list = {timer(1700000000000, 1700000360000, {"周一", ""}, "on")};
         m.wifi_2_4G = 1;
         m.video_enc_type = {"H264", "H265"};
         m.video_stream_max_num = 2;
         m.audio_sample_rate = {"8000"};
         m.audio_bit_depth = 16;
         SET(m.code, "C0000");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_SETTING_SET_PVR_TIMER",
    "ver": "1.0",
    "channel": 0,
    "timer_list": [{
            "s": 1700000000000,
            "e": 1700000360000,
            "r": ["周一"],
            "on_off": "on"
        }],
    "code": "C0000",
    "wifi_2.4G": 1,
    "video_enc_type": ["H264", "H265"],
    "video_stream_max_num": 2,
    "audio_sample_rate": ["8000"],
    "audio_bit_depth": 16
})"},
    {"web login at the top level", 131, 0,
     [](iot_msg_setting &m) {
         // Login fields print at the top level of the body, not under data.
         SET(m.web_login.username, "admin");
         SET(m.web_login.passwd, "x");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_WEB_LOGIN",
    "ver": "1.0",
    "channel": 0,
    "username": "admin",
    "passwd": "x"
})"},
    {"the basic query itself carries nothing", 132, 0, [](iot_msg_setting &m) { SET(m.dev_basic.SN, "SN1"); },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_DEV_BASIC_GET",
    "ver": "1.0",
    "channel": 0
})"},
    {"device basic under data, empty slots skipped", 0, 227,
     [](iot_msg_setting &m) {
         // Reply 227 nests the basic record under data. An empty wifiMac still prints there,
         // unlike a short flat text, while the empty reboot slot 1 is skipped.
         SET(m.code, "S0000");
         dev_basic_record &b = m.dev_basic;
         SET(b.deviceName, "cam");
         SET(b.deviceModel, "M1");
         SET(b.firmwareVersion, "1.2.3");
         SET(b.serviceVersion, "s");
         SET(b.pluginVersion, "p");
         SET(b.wiredMac, "00:11:22:33:44:55");
         SET(b.wifiMac, "");
         b.pwdUsed = 1;
         b.updateDuration = 120;
         b.streamMode = 2;
         SET(b.ratio, "16:9");
         SET(b.url, "rtsp://x/stream1");
         SET(b.SN, "SN1");
         b.rebootUsed = 1;
         fill_reboot_list(b.list);
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "rsp_name": "TK_DEV_BASIC_GET_R",
    "ver": "1.0",
    "channel": 0,
    "code": "S0000",
    "data": {
        "deviceName": "cam",
        "SN": "SN1",
        "deviceModel": "M1",
        "firmwareVersion": "1.2.3",
        "serviceVersion": "s",
        "pluginVersion": "p",
        "wiredMac": "00:11:22:33:44:55",
        "wifiMac": "",
        "pwdUsed": 1,
        "updateDuration": 120,
        "streamMode": 2,
        "ratio": "16:9",
        "url": "rtsp://x/stream1",
        "rebootUsed": 1,
        "list": [{
                "reapeatDay": "周一",
                "time": "07:05"
            }, {
                "reapeatDay": "周日",
                "time": "23:59"
            }]
    }
})"},
    {"the first matching row wins: rsp 227 before cmd 131", 131, 227,
     [](iot_msg_setting &m) {
         // With both cmd and rsp set, the head prints the cmd name, but the body is the 227 basic
         // record with every empty field, and the login name does not print.
         SET(m.code, "S0000");
         SET(m.web_login.username, "admin");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_WEB_LOGIN",
    "ver": "1.0",
    "channel": 0,
    "code": "S0000",
    "data": {
        "deviceName": "",
        "SN": "",
        "deviceModel": "",
        "firmwareVersion": "",
        "serviceVersion": "",
        "pluginVersion": "",
        "wiredMac": "",
        "wifiMac": "",
        "pwdUsed": 0,
        "updateDuration": 0,
        "streamMode": 0,
        "ratio": "",
        "url": "",
        "rebootUsed": 0,
        "list": []
    }
})"},
    {"stream mode request spells steamMode", 133, 0,
     [](iot_msg_setting &m) {
         // The request form prints the key steamMode and leaves the url out.
         m.stream_mode.streamMode = 1;
         SET(m.stream_mode.url, "u");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_STREAM_MODE_SET",
    "ver": "1.0",
    "channel": 0,
    "steamMode": 1
})"},
    {"stream mode reply under data", 0, 228,
     [](iot_msg_setting &m) {
         // The reply form nests streamMode, url and ratio under data.
         SET(m.code, "S0000");
         m.stream_mode.streamMode = 1;
         SET(m.stream_mode.url, "rtsp://x");
         SET(m.stream_mode.ratio, "4:3");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "rsp_name": "TK_STREAM_MODE_SET_R",
    "ver": "1.0",
    "channel": 0,
    "code": "S0000",
    "data": {
        "streamMode": 1,
        "url": "rtsp://x",
        "ratio": "4:3"
    }
})"},
    {"device system: rebootForce hides list data", 134, 0,
     [](iot_msg_setting &m) {
         // The list is filled too, but with has_rebootForce as the only flag, only rebootForce and
         // its value print.
         m.dev_sys.has_rebootForce = 1;
         m.dev_sys.u.num.value = 1;
         fill_reboot_list(m.dev_sys.u.list);
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_DEV_SYS_SET",
    "ver": "1.0",
    "channel": 0,
    "rebootForce": 1
})"},
    {"device system: deviceName before every other flag", 134, 0,
     [](iot_msg_setting &m) {
         // Every flag is set here, yet only deviceName prints.
         m.dev_sys = dev_sys_record{1, 1, 1, 1, 1, {}};
         SET(m.dev_sys.u.deviceName, "garage");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_DEV_SYS_SET",
    "ver": "1.0",
    "channel": 0,
    "deviceName": "garage"
})"},
    {"device system: factory before list", 134, 0,
     [](iot_msg_setting &m) {
         // With factory and list both flagged, factory wins and prints its value, 0.
         m.dev_sys.has_factory = 1;
         m.dev_sys.has_list = 1;
         m.dev_sys.u.num.value = 0;
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_DEV_SYS_SET",
    "ver": "1.0",
    "channel": 0,
    "factory": 0
})"},
    {"device system: list before password", 134, 0,
     [](iot_msg_setting &m) {
         // With list and password both flagged, only the list prints, showing the two filled slots
         // from fill_reboot_list.
         m.dev_sys.has_list = 1;
         m.dev_sys.has_webPasswd = 1;
         fill_reboot_list(m.dev_sys.u.list);
         SET(m.dev_sys.u.num.webPasswd, "a");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_DEV_SYS_SET",
    "ver": "1.0",
    "channel": 0,
    "list": [{
            "reapeatDay": "周一",
            "time": "07:05"
        }, {
            "reapeatDay": "周日",
            "time": "23:59"
        }]
})"},
    {"device system: password change", 134, 0,
     [](iot_msg_setting &m) {
         // A password change prints both texts and then value under webPasswdUsed.
         m.dev_sys.has_webPasswd = 1;
         m.dev_sys.u.num.value = 1;
         SET(m.dev_sys.u.num.webPasswd, "old");
         SET(m.dev_sys.u.num.webNewPasswd, "new");
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_DEV_SYS_SET",
    "ver": "1.0",
    "channel": 0,
    "webPasswd": "old",
    "webNewPasswd": "new",
    "webPasswdUsed": 1
})"},
    {"device system without a flag prints no record", 134, 0,
     [](iot_msg_setting &m) { fill_reboot_list(m.dev_sys.u.list); }, R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_DEV_SYS_SET",
    "ver": "1.0",
    "channel": 0
})"},
    {"the set reply carries no record", 0, 229,
     [](iot_msg_setting &m) {
         // Reply 229 prints its code alone, even with a dev_sys flag set.
         tk_iot_msg_set_result(&m, "C0500");
         m.dev_sys.has_rebootForce = 1;
     },
     R"(
{
    "service_type": "setting",
    "msg_id": "20240102030405678901",
    "rsp_name": "TK_DEV_SYS_SET_R",
    "ver": "1.0",
    "channel": 0,
    "code": "C0500"
})"},
};

// Each row gets its own message, and the whole printed text is compared.
TEST_F(Setting, PrintsTheGoldenTexts)
{
    for (const golden_case &c : golden_cases) {
        SCOPED_TRACE(c.name);
        auto m = message(c.cmd, c.rsp);
        c.fill(*m);
        EXPECT_EQ(m->toString(), golden(c.expected));
    }
    // The reply row with no code must have logged this while printing nothing.
    EXPECT_NE(tk_test_log_text().find("resp msg need code"), std::string::npos);
}

// Fixed texts are filled to their last byte with no terminator. The printer must read each one at
// most to its size, so runs of exactly 128, 128, 16 and 8 bytes come out for ssid, password, a
// repeat slot and on_off.
TEST_F(Setting, UnterminatedFixedTextsStayInsideTheirFields)
{
    auto m = message(120, 0);
    memset(m->ssid, 'a', sizeof m->ssid);
    memset(m->password, 'b', sizeof m->password); // runs into the next field unless bounded
    m->timer_list = {timer(1, 2, {}, "")};
    memset(m->timer_list[0].r[0], 'r', sizeof m->timer_list[0].r[0]);
    memset(m->timer_list[0].on_off, 'o', sizeof m->timer_list[0].on_off);
    m->dev_sys.has_deviceName = 1;
    std::string text = m->toString();
    EXPECT_NE(text.find("\"ssid\":\t\"" + std::string(128, 'a') + "\""), std::string::npos);
    EXPECT_NE(text.find("\"password\":\t\"" + std::string(128, 'b') + "\""), std::string::npos);
    EXPECT_NE(text.find("[\"" + std::string(16, 'r') + "\"]"), std::string::npos);
    EXPECT_NE(text.find("\"" + std::string(8, 'o') + "\""), std::string::npos);
}

// toString keeps the text it made the first time. reset returns 0 and clears cmd, rsp, every body
// field and every record. It also gives a new msg id, but keeps the channel and the in-process
// fields power_switch and status_light_switch.
TEST_F(Setting, PrintsOnceUntilResetWhichKeepsChannelAndInProcessFields)
{
    auto m = message(112, 0);
    m->get_msg_head()->channel = 3;
    fill_flat(*m);
    SET(m->dev_basic.SN, "SN1");
    m->dev_sys.has_factory = 1;
    m->power_switch = 1;
    m->status_light_switch = 2;
    std::string first = m->toString();
    // Changed after the first print; the second print must not show it.
    m->access_mode = 77;
    EXPECT_EQ(m->toString(), first) << "the text is printed once";

    EXPECT_EQ(m->reset(), 0);
    const iot_msg_head *h = m->get_msg_head();
    EXPECT_EQ(h->cmd, 0);
    EXPECT_EQ(h->rsp, 0);
    EXPECT_EQ(h->channel, 3);
    EXPECT_STRNE(h->msg_id, MSG_ID);
    EXPECT_EQ(m->power_switch, 1);
    EXPECT_EQ(m->status_light_switch, 2);
    EXPECT_TRUE(m->timer_list.empty());
    EXPECT_TRUE(m->video_enc_type.empty() && m->audio_sample_rate.empty());
    EXPECT_EQ(m->dev_sys.has_factory, 0);
    EXPECT_EQ(m->dev_basic.SN[0], '\0');

    // After reset the head is set again, and the text holds only the head, with service_type
    // printed as NULL.
    m->set_msg_head("03", "MD031", "00000000", 112, 0, 3);
    m->set_msg_id(MSG_ID);
    EXPECT_EQ(m->toString(), golden(R"(
{
    "service_type": "NULL",
    "msg_id": "20240102030405678901",
    "cmd_name": "TK_SETTING_SET_PARAM",
    "ver": "1.0",
    "channel": 3
})")) << "every body field unset again";
}

std::string request(const char *name, const std::string &body)
{
    // A compact request with the head keys a parser reads; any body is added after a comma as raw
    // key and value text.
    return std::string(R"({"service_type":"setting","msg_id":"1","cmd_name":")") + name +
           R"(","ver":"1.0","channel":0)" + (body.empty() ? "" : "," + body) + "}";
}

std::string reply(const char *name, const std::string &body)
{
    // The same as request, but with rsp_name, for replies.
    return std::string(R"({"service_type":"setting","msg_id":"1","rsp_name":")") + name +
           R"(","ver":"1.0","channel":0)" + (body.empty() ? "" : "," + body) + "}";
}

std::string text_of(char c, size_t n)
{
    return std::string(n, c);
}

TEST_F(Setting, ReadsRebootListIntoSevenSlotsWithoutOverflow)
{
    // Nine entries: the first seven are kept, times read as "%d:%d".
    const char *times[] = {"7:05", "23:59", "-7:05", "596523:14", "596523:15", "99999999999999999999:00", "8",
                           "1:00", "2:00"};
    // Nine list entries are sent, and only the first IOT_REBOOT_SLOTS, seven, are read; the two
    // after them must not touch memory past the array.
    const char *days[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日", "周一", "周二"};
    std::string list = "\"list\":[";
    for (int i = 0; i < 9; i++)
        list += std::string(i ? "," : "") + "{\"reapeatDay\":\"" + days[i] + "\",\"time\":\"" + times[i] + "\"}";
    list += "]";
    iot_msg_setting m;
    ASSERT_EQ(m.parse(request("TK_DEV_SYS_SET", list).c_str()), 0);
    dev_sys_record rec{};
    ASSERT_EQ(m.get_dev_sys(&rec), 0);
    EXPECT_EQ(rec.has_list, 1);
    struct slot {
        uint8_t day;
        int32_t seconds;
    };
    // Seconds are hours*3600 plus minutes*60. "7:05" gives 25500, and "-7:05" gives -25200+300 =
    // -24900. "596523:14" gives 2147482800+840 = 2147483640, just under INT32_MAX. "596523:15"
    // would be 2147483700, over INT32_MAX, so that slot stays zero, as does the one whose hours
    // overflow 64 bits.
    const slot expected[IOT_REBOOT_SLOTS] = {
        {1, 25500}, {2, 86340}, {3, -24900}, {4, 2147483640},
        {0, 0},     // beyond 32 bits: refused, slot left empty
        {0, 0},     // beyond 64 bits: refused
        {7, 28800}, // hours alone
    };
    for (int i = 0; i < IOT_REBOOT_SLOTS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.u.list[i].day, expected[i].day);
        EXPECT_EQ(rec.u.list[i].seconds, expected[i].seconds);
    }
    // The refused times are logged under this text.
    EXPECT_NE(tk_test_log_text().find("get reboot list"), std::string::npos);

    m.set_msg_id(MSG_ID);
    // Printed back, a read time shows two-digit hours and minutes, as in 07:05, and 2147483640
    // seconds shows as 596523:14. The day of a refused slot never appears.
    std::string text = m.toString();
    EXPECT_NE(text.find("\"reapeatDay\":\t\"周一\",\n\t\t\t\"time\":\t\"07:05\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"time\":\t\"23:59\""), std::string::npos);
    EXPECT_NE(text.find("\"time\":\t\"596523:14\""), std::string::npos);
    EXPECT_EQ(text.find("\"周五\""), std::string::npos);
}

TEST_F(Setting, CutsTextsAndListsToTheirFields)
{
    // Each text is cut to its field less one byte: code 31, old and new password 7, ssid and
    // password 127, timer_repeat 15, on_off 7, and each repeat day 15.
    std::string body = "\"code\":\"" + text_of('c', 40) + "\",\"old_password\":\"0123456789\"," +
                       "\"new_password\":\"abcdefghij\",\"ssid\":\"" + text_of('s', 200) + "\",\"password\":\"" +
                       text_of('p', 200) + "\",\"timer_repeat\":\"" + text_of('1', 20) + "\",\"timer_list\":[" +
                       "{\"s\":5,\"e\":6,\"on_off\":\"0123456789\",\"r\":[\"" + text_of('r', 20) +
                       "\",\"b\",3,\"d\",\"e\",\"f\",\"g\",\"h\",\"i\"]}," +
                       "{\"s\":1,\"on_off\":\"on\"},{\"e\":1,\"on_off\":\"on\"},{\"s\":1,\"e\":2}," +
                       "{\"s\":-5,\"e\":1e30,\"on_off\":\"off\"},7]";
    iot_msg_setting m;
    ASSERT_EQ(m.parse(request("TK_SETTING_SET_PARAM", body).c_str()), 0);
    EXPECT_EQ(std::string(m.code), text_of('c', 31));
    EXPECT_STREQ(m.old_password, "0123456");
    EXPECT_STREQ(m.new_password, "abcdefg");
    EXPECT_EQ(std::string(m.ssid), text_of('s', 127));
    EXPECT_EQ(std::string(m.password), text_of('p', 127));
    EXPECT_EQ(std::string(m.timer_repeat), text_of('1', 15));
    ASSERT_EQ(m.timer_list.size(), 2u) << "elements without s, e or on_off are skipped";
    const iot_timer_entry &t = m.timer_list[0];
    EXPECT_EQ(t.s, 5u);
    EXPECT_EQ(t.e, 6u);
    EXPECT_STREQ(t.on_off, "0123456");
    // The repeat list keeps seven slots; an item that is a number leaves its slot empty.
    EXPECT_EQ(std::string(t.r[0]), text_of('r', 15));
    EXPECT_STREQ(t.r[1], "b");
    EXPECT_STREQ(t.r[2], "") << "a number is no repeat text";
    EXPECT_STREQ(t.r[6], "g") << "seven repeat slots";
    // Of the six timer elements, only the first and the fifth are kept. In the fifth, s of -5 is
    // clamped up to 0 and e of 1e30 is clamped to UINT64_MAX.
    EXPECT_EQ(m.timer_list[1].s, 0u);
    EXPECT_EQ(m.timer_list[1].e, UINT64_MAX);
}

TEST_F(Setting, ReadsNumbersInRangeAndOnlyOfTheirType)
{
    // Numbers are clamped to the field's range and cut toward zero, so 2.9 gives 2. A value of the
    // wrong JSON type leaves the field as it was: the unset marker, an empty text or an empty
    // list.
    std::string body = R"("access_mode":1e20,"free_space":-1e20,"total_space":2.9,"tf_format":"5",)"
                       R"("cruise_interval":1e30,"cruise_start_time":-1e30,"cruise_end_time":4102444800000,)"
                       R"("mic_switch":0,"video_enc_type":["H264",5,null,"H265"],"audio_enc_type":"G711A",)"
                       R"("ssid":7,"wifi_2.4G":1,"wifi_2_4G":2,"ptz_x":1e400,"ptz_y":-1e400)";
    iot_msg_setting m;
    ASSERT_EQ(m.parse(request("TK_SETTING_SET_PARAM", body).c_str()), 0);
    EXPECT_EQ(m.access_mode, INT32_MAX);
    EXPECT_EQ(m.free_space, INT32_MIN);
    EXPECT_EQ(m.total_space, 2);
    EXPECT_EQ(m.tf_format, IOT_SETTING_UNSET);
    EXPECT_EQ(m.cruise_interval, INT64_MAX);
    EXPECT_EQ(m.cruise_start_time, INT64_MIN);
    EXPECT_EQ(m.cruise_end_time, 4102444800000);
    EXPECT_EQ(m.mic_switch, 0);
    // Only the string items of a list are kept, and a list key holding a string leaves the list
    // empty.
    EXPECT_EQ(m.video_enc_type, (std::vector<std::string>{"H264", "H265"}));
    EXPECT_TRUE(m.audio_enc_type.empty());
    EXPECT_STREQ(m.ssid, "");
    // The key read is wifi_2.4G; wifi_2_4G is ignored.
    EXPECT_EQ(m.wifi_2_4G, 1);
    // 1e400 and -1e400 overflow a double and still clamp to the int32 ends.
    EXPECT_EQ(m.ptz_x, INT32_MAX);
    EXPECT_EQ(m.ptz_y, INT32_MIN);
    // The head is read too, and the command name maps back to 112.
    EXPECT_EQ(m.get_msg_head()->cmd, 112);

    // Cut-off JSON and a null text both return 16.
    EXPECT_EQ(m.parse("{\"cmd_name\":"), 16);
    EXPECT_EQ(m.parse(nullptr), 16);
}

struct dev_sys_case {
    const char *name;
    std::string body;
    dev_sys_record expected;
};

dev_sys_record dev_sys(std::function<void(dev_sys_record &)> fill)
{
    // Expected records start from zero, and each case sets only what it needs.
    dev_sys_record r{};
    fill(r);
    return r;
}

// Field by field: the records have padding.
void expect_same(const dev_sys_record &a, const dev_sys_record &b)
{
    EXPECT_EQ(a.has_list, b.has_list);
    EXPECT_EQ(a.has_rebootForce, b.has_rebootForce);
    EXPECT_EQ(a.has_factory, b.has_factory);
    EXPECT_EQ(a.has_deviceName, b.has_deviceName);
    EXPECT_EQ(a.has_webPasswd, b.has_webPasswd);
    EXPECT_EQ(a.u.num.value, b.u.num.value);
    EXPECT_STREQ(a.u.num.webPasswd, b.u.num.webPasswd);
    EXPECT_STREQ(a.u.num.webNewPasswd, b.u.num.webNewPasswd);
    EXPECT_STREQ(a.u.deviceName, b.u.deviceName);
    for (int i = 0; i < IOT_REBOOT_SLOTS; i++) {
        EXPECT_EQ(a.u.list[i].day, b.u.list[i].day) << i;
        EXPECT_EQ(a.u.list[i].seconds, b.u.list[i].seconds) << i;
    }
}

TEST_F(Setting, ReadsDeviceSystemByFirstPresentKey)
{
    // Reading takes the first key present in the order deviceName, rebootForce, factory, list, and
    // sets only that flag. A password change is still read beside a list.
    const std::string list = R"("list":[{"reapeatDay":"周三","time":"1:00"},{"reapeatDay":"nope","time":"2:00"}])";
    const dev_sys_case cases[] = {
        {"deviceName wins", R"("rebootForce":1,"deviceName":")" + text_of('n', 40) + "\"",
         dev_sys([](dev_sys_record &r) {
             r.has_deviceName = 1;
             // 40 bytes are sent; 31 are kept, and the rest of the field is zero.
             memset(r.u.deviceName, 'n', 31);
         })},
        {"rebootForce before factory, kept in 8 bits", R"("factory":1,"rebootForce":300)",
         dev_sys([](dev_sys_record &r) {
             r.has_rebootForce = 1;
             // rebootForce is kept in 8 bits, so 300 becomes 300 - 256 = 44.
             r.u.num.value = 44;
         })},
        {"factory before list", R"("factory":0,)" + list, dev_sys([](dev_sys_record &r) { r.has_factory = 1; })},
        {"a list and a password change both kept", list + R"(,"webPasswd":"a1","webNewPasswd":"b2","webPasswdUsed":1)",
         dev_sys([](dev_sys_record &r) {
             r.has_list = 1;
             r.u.list[0] = {3, 3600};
             r.u.list[1] = {0, 7200}; // an unknown day leaves the slot empty
             r.has_webPasswd = 1;
             r.u.num.value = 1;
             strcpy(r.u.num.webPasswd, "a1");
             strcpy(r.u.num.webNewPasswd, "b2");
         })},
        {"password without a new one", R"("webPasswd":"a1","webPasswdUsed":1)",
         dev_sys([](dev_sys_record &r) { strcpy(r.u.num.webPasswd, "a1"); })},
        {"password without webPasswdUsed", R"("webPasswd":"a1","webNewPasswd":"b2")",
         dev_sys([](dev_sys_record &r) {
             // Without webNewPasswd, or without webPasswdUsed, has_webPasswd stays 0, though the
             // old password text is still copied.
             strcpy(r.u.num.webPasswd, "a1");
             strcpy(r.u.num.webNewPasswd, "b2");
         })},
        {"nothing", R"("rebootForce":"1")", dev_sys_record{}},
    };
    for (const dev_sys_case &c : cases) {
        SCOPED_TRACE(c.name);
        iot_msg_setting m;
        ASSERT_EQ(m.parse(request("TK_DEV_SYS_SET", c.body).c_str()), 0);
        dev_sys_record got{};
        m.get_dev_sys(&got);
        expect_same(got, c.expected);
    }
}

TEST_F(Setting, ReadsTheLoginStreamModeAndBasicRecordsByCode)
{
    // Each record is read only for its own code.
    iot_msg_setting login;
    login.parse(request("TK_WEB_LOGIN", R"("username":")" + text_of('u', 40) + R"(","passwd":"secret")").c_str());
    web_login_record w{};
    EXPECT_EQ(login.get_web_login(&w), 0);
    // The username is cut to 31 bytes.
    EXPECT_EQ(std::string(w.username), text_of('u', 31));
    EXPECT_STREQ(w.passwd, "secret");

    iot_msg_setting half;
    half.parse(request("TK_WEB_LOGIN", R"("username":"admin")").c_str());
    EXPECT_STREQ(half.web_login.username, "admin");
    // A login without passwd is still read for its username and logs this text.
    EXPECT_NE(tk_test_log_text().find("pointer == NULL!!"), std::string::npos);

    iot_msg_setting mode;
    mode.parse(request("TK_STREAM_MODE_SET", R"("steamMode":2,"streamMode":3)").c_str());
    // The request reads steamMode and ignores streamMode.
    EXPECT_EQ(mode.stream_mode.streamMode, 2);

    iot_msg_setting mode_reply;
    mode_reply.parse(reply("TK_STREAM_MODE_SET_R", R"("code":"S0000","data":{"streamMode":1,"url":"u"})").c_str());
    EXPECT_EQ(mode_reply.stream_mode.streamMode, 0) << "a stream-mode reply is not read back";
    EXPECT_STREQ(mode_reply.code, "S0000");

    iot_msg_setting basic;
    basic.parse(reply("TK_DEV_BASIC_GET_R",
                      R"("data":{"deviceName":")" + text_of('d', 40) +
                          R"(","firmwareVersion":"1.0","SN":"S","pwdUsed":1},"deviceModel":"top level")")
                    .c_str());
    // The basic reply reads from data in a fixed key order. deviceModel is missing there, having
    // been put at the top level, so reading stops and firmwareVersion and pwdUsed stay empty
    // though present.
    EXPECT_EQ(std::string(basic.dev_basic.deviceName), text_of('d', 31));
    EXPECT_STREQ(basic.dev_basic.deviceModel, "");
    EXPECT_STREQ(basic.dev_basic.firmwareVersion, "") << "reading stops at the first missing key";
    EXPECT_EQ(basic.dev_basic.pwdUsed, 0);

    iot_msg_setting query;
    query.parse(request("TK_DEV_BASIC_GET", R"("steamMode":2,"username":"admin")").c_str());
    // The basic query 132 reads neither the stream mode key nor the login keys.
    EXPECT_EQ(query.stream_mode.streamMode, 0);
    EXPECT_STREQ(query.web_login.username, "");
}

// Every detection item present with a value of its own, and both texts.
template <typename R> void fill_detect(R &r, std::initializer_list<detect_item R::*> items)
{
    // Marks each item present and numbers them 1, 2, 3 in list order, so two swapped keys would
    // show; the timestrategy text is set as well.
    int32_t v = 1;
    for (detect_item R::*item : items)
        r.*item = detect_item{1, v++};
    r.timestrategy.present = 1;
    SET(r.timestrategy.text, "0-86399");
}

// The parameter records with the keys their readers take back.
void fill_records(iot_msg_setting &m)
{
    // Every record gets values of its own; later tests print them under each code and read them
    // back.
    img_param_record &i = m.img;
    i.has_default = 1;
    i.mask = 0x7fff;
    i.brightness = 50;
    i.contrast = 40;
    i.saturation = 30;
    i.sharpness = 20;
    i.HLC = 1;
    i.videoMirr = 2;
    i.gain = 3;
    i.whiteBalance = 3;
    i.exposure = 5;
    i.regionCompensation = 4;
    i.antiFlicker = 1;

    osd_param_record &o = m.osd;
    o.has_nameShow = o.nameShow = 1;
    o.has_name = 1;
    SET(o.name, "前门");
    o.has_timeShow = o.timeShow = 1;
    o.has_bitsShow = 1;
    o.has_customDefineShow = o.customDefineShow = 1;
    o.has_customDefine = 1;
    SET(o.customDefine, "hello");
    o.has_fontSize = 1;
    o.fontSize = 2;
    o.has_fontColour = 1;
    o.fontColour = 3;
    o.nameCoord = {1, 10, 20};
    o.timeCoord = {1, 1500, 40};
    o.has_webCanvasW = 1;
    o.webCanvasW = 1920;
    o.has_webCanvasH = 1;
    o.webCanvasH = 1080;

    m.privacy.mask = PRIVACY_MASK | PRIVACY_COLOUR | PRIVACY_LIST;
    m.privacy.privacyMask = 1;
    m.privacy.colour = 2;
    m.privacy.area[0] = {0, 0, 100, 50};
    m.privacy.area[1] = {200, 100, 300, 150};

    m.audio.mask = AUDIO_HAS_DEFAULT | AUDIO_HAS_IN_ENABLE | AUDIO_HAS_CODEC | AUDIO_HAS_DEV;
    m.audio.mask2 = AUDIO_HAS_GAIN_IN | AUDIO_HAS_GAIN_OUT;
    m.audio.audioInEnable = 1;
    m.audio.codec = 105;
    m.audio.audioDev = 2;
    m.audio.gainIn = 60;
    m.audio.gainOut = 70;

    m.video.has_default = 1;
    m.video.stream[0] = video_stream_entry{0x7f, 0, "1920*1080", 11, 25, 2048, 1, 50, {}};
    m.video.stream[1] = video_stream_entry{0x7f, 1, "640*360", 10, 15, 512, 0, 30, {}};

    night_light_record &n = m.night_light;
    n.has_default = 1;
    n.has_lightFillMode = 1;
    n.lightFillMode = 1;
    n.has_duration = 1;
    n.duration = 30;
    n.has_autoAdj = n.autoAdj = 1;
    n.has_brightness = 1;
    n.brightness = 80;
    n.has_onSensitivity = 1;
    n.onSensitivity = 2;
    n.has_offSensitivity = 1;
    n.offSensitivity = 3;
    n.has_nightVisionMode = 1;
    n.nightVisionMode = 3;
    n.has_time = 1;
    n.startTime = 64800;
    n.endTime = 21600;

    m.net.flags = NET_HAS_DHCP | NET_HAS_ADDRESSES | NET_HAS_SELF_ADAP | NET_HAS_WEB_PORT | NET_SELF_ADAP;
    SET(m.net.ip, "192.168.1.20");
    SET(m.net.mask, "255.255.255.0");
    SET(m.net.gw, "192.168.1.1");
    SET(m.net.DNS, "192.168.1.1");
    SET(m.net.MAC, "00:11:22:33:44:55");
    m.net.webPort = 80;

    m.net_4g.mask = NET4G_NET_MODE;
    m.net_4g.netMode = 2;
    SET(m.net_diag.diagDst, "192.168.1.1");

    using md = md_param_record;
    fill_detect<md>(m.md, {&md::enable, &md::indoor, &md::thresh, &md::level, &md::blink, &md::alarm_enable,
                           &md::alarm_type, &md::white_light, &md::duration, &md::detect_interval});
    m.md.mbdesc.present = 1;
    SET(m.md.mbdesc.text, "ffff0000");
    using hd = hd_param_record;
    fill_detect<hd>(m.hd, {&hd::enable, &hd::indoor, &hd::thresh, &hd::level, &hd::screenenable, &hd::humandistance,
                           &hd::drag, &hd::blink, &hd::alarm_enable, &hd::alarm_type, &hd::white_light,
                           &hd::duration});
    using vl = vgline_param_record;
    fill_detect<vl>(m.vgline, {&vl::enable, &vl::indoor, &vl::thresh, &vl::level, &vl::blink, &vl::x0, &vl::y0,
                               &vl::x1, &vl::y1, &vl::dx0, &vl::dy0, &vl::dx1, &vl::dy1, &vl::AtoB_alarm_enable,
                               &vl::AtoB_alarm_type, &vl::BtoA_alarm_enable, &vl::BtoA_alarm_type, &vl::white_light,
                               &vl::duration});
    using vr = vgrect_param_record;
    fill_detect<vr>(m.vgrect, {&vr::enable, &vr::indoor, &vr::thresh, &vr::level, &vr::blink, &vr::dir, &vr::x0,
                               &vr::y0, &vr::x1, &vr::y1, &vr::x2, &vr::y2, &vr::x3, &vr::y3,
                               &vr::leave_alarm_enable, &vr::leave_alarm_type, &vr::enter_alarm_enable,
                               &vr::enter_alarm_type, &vr::white_light, &vr::duration});
    using od = od_param_record;
    fill_detect<od>(m.od, {&od::enable, &od::thresh, &od::level, &od::alarm_enable, &od::alarm_type,
                           &od::white_light, &od::duration});

    SET(m.web_login.username, "admin");
    SET(m.web_login.passwd, "pw");
    m.stream_mode.streamMode = 2;
    // dev_sys carries rebootForce, with value 1.
    m.dev_sys.has_rebootForce = 1;
    m.dev_sys.u.num.value = 1;
}

// Prints one record into a JSON object; reply_form picks the reply layout.
typedef void (*record_print)(cJSON *obj, const iot_msg_setting &m, bool reply_form);
// Wraps the record's own print function, so the expected text comes from the same code the message
// uses for that record.
#define P(rec) [](cJSON *o, const iot_msg_setting &m, bool r) { iot_rec_##rec##_print(o, &m.rec, r); }

struct carried_record {
    int code;
    record_print print;
    bool reply_form;
};

// The record each code carries and its form; every other code carries none.
const carried_record carried[] = {
    {227, P(dev_basic), true},   {131, P(web_login), false},  {133, P(stream_mode), false},
    {228, P(stream_mode), true}, {134, P(dev_sys), false},    {230, P(img), true},
    {231, P(img), true},         {136, P(img), false},        {137, P(osd), false},
    {138, P(osd), false},        {232, P(osd), true},         {234, P(privacy), true},
    {140, P(privacy), false},    {141, P(audio), false},      {142, P(audio), false},
    {236, P(audio), true},       {237, P(audio), true},       {238, P(video), true},
    {239, P(video), true},       {144, P(video), false},      {240, P(night_light), true},
    {241, P(night_light), true}, {146, P(night_light), false}, {242, P(net), true},
    {148, P(net), false},        {244, P(net_4g), true},      {150, P(net_4g), false},
    {246, P(net_4g_signal), true}, {247, P(net_diag), true},  {152, P(net_diag), false},
    {248, P(md), true},          {154, P(md), false},         {250, P(hd), true},
    {156, P(hd), false},         {252, P(vgline), true},      {158, P(vgline), false},
    {254, P(vgrect), true},      {160, P(vgrect), false},     {256, P(od), true},
    {162, P(od), false},
};
#undef P

// Head, code and the one record, printed on their own.
std::string expected_text(iot_msg_setting &m, int code)
{
    // Builds with cJSON the text a message holding only head, code and the carried record should
    // print. A code not in carried gets the head and code alone.
    cJSON *root = cJSON_CreateObject();
    json_head_to_string(root, m.get_msg_head());
    cJSON_AddStringToObject(root, "code", m.code);
    for (const carried_record &c : carried)
        if (c.code == code)
            c.print(root, m, c.reply_form);
    // The text from cJSON_Print belongs to the caller and is freed with cJSON_free.
    char *text = cJSON_Print(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

TEST_F(Setting, EachCodeCarriesItsRecordInItsForm)
{
    int checked = 0;
    // Walks codes 100 to 257 and skips those with no name; codes under 200 go in as cmd, the rest
    // as rsp. fill_flat is not called, so only the head, code and record print.
    for (int code = 100; code <= 257; code++) {
        if (!iot_msg_cmd_name(code))
            continue;
        SCOPED_TRACE(code);
        auto m = message(code < 200 ? code : 0, code < 200 ? 0 : code);
        SET(m->code, "S0000");
        fill_records(*m);
        // Further fields that fill_records leaves alone are set here; the message's text and the
        // record printer must agree on them.
        fill_reboot_list(m->dev_basic.list);
        m->audio.mask |= AUDIO_OFFER_G711A | AUDIO_OFFER_MIC;
        m->net_4g_signal = {1, -70};
        m->video.stream[0].res_option[0][0] = 'x';
        m->night_light.double_light = 1;
        EXPECT_EQ(m->toString(), expected_text(*m, code));
        checked++;
    }
    // There are 117 named codes in this range, so adding or removing a name changes this count.
    EXPECT_EQ(checked, 117) << "every registered code";
}

// Text -> the object the factory makes for it -> text, as a receiver does it.
void expect_round_trip(iot_msg_setting &m)
{
    // The text goes through create_iot_msg, which must build an iot_msg_setting from it. That
    // object parses the same text and must print it back byte for byte.
    std::string text = m.toString();
    ASSERT_FALSE(text.empty());
    std::unique_ptr<iot_msg> made(create_iot_msg(text.c_str()));
    auto *back = dynamic_cast<iot_msg_setting *>(made.get());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->parse(text.c_str()), 0);
    EXPECT_EQ(back->toString(), text);
}

TEST_F(Setting, EveryWebRequestPrintsBackEqual)
{
    // Every request from 131 to 162, with all flat fields and records set, must survive print,
    // parse and print.
    for (int cmd = 131; cmd <= 162; cmd++) {
        SCOPED_TRACE(cmd);
        auto m = message(cmd, 0);
        fill_flat(*m);
        fill_records(*m);
        if (cmd == 141)
            m->audio = audio_param_record{}; // the audio query prints its record but is not read back
        expect_round_trip(*m);
    }
}

TEST_F(Setting, EveryDeviceSystemChangePrintsBackEqual)
{
    // One record for each dev_sys flag, each set alone through set_dev_basic's sibling
    // set_dev_sys.
    const std::function<void(dev_sys_record &)> fills[] = {
        [](dev_sys_record &r) {
            r.has_deviceName = 1;
            SET(r.u.deviceName, "garage");
        },
        [](dev_sys_record &r) {
            r.has_rebootForce = 1;
            r.u.num.value = 1;
        },
        [](dev_sys_record &r) { r.has_factory = 1; },
        [](dev_sys_record &r) {
            r.has_list = 1;
            fill_reboot_list(r.u.list);
        },
        [](dev_sys_record &r) {
            r.has_webPasswd = 1;
            r.u.num.value = 1;
            SET(r.u.num.webPasswd, "old");
            SET(r.u.num.webNewPasswd, "new");
        },
    };
    for (const auto &fill : fills) {
        auto m = message(134, 0);
        dev_sys_record r{};
        fill(r);
        ASSERT_EQ(m->set_dev_sys(&r), 0);
        expect_round_trip(*m);
    }
}

TEST_F(Setting, RepliesWithoutRecordsAndTheBasicReplyPrintBackEqual)
{
    // The basic reply is read back for its four identity texts only.
    for (int rsp : {226, 227, 229, 233, 235, 243, 245, 249, 251, 253, 255, 257}) {
        SCOPED_TRACE(rsp);
        // All flat fields plus the basic record are set; set_dev_basic copies the record in and
        // returns 0.
        auto m = message(0, rsp);
        fill_flat(*m);
        dev_basic_record b{};
        SET(b.deviceName, "cam");
        SET(b.deviceModel, "M1");
        SET(b.firmwareVersion, "1.2.3");
        SET(b.SN, "SN1");
        ASSERT_EQ(m->set_dev_basic(&b), 0);
        expect_round_trip(*m);
    }
}

TEST_F(Setting, ReplyRecordsAreNotReadBack)
{
    // A reply is read for its head, code and flat settings; of the records only
    // the basic reply's identity texts come back (tested above).
    for (const carried_record &c : carried) {
        // Request forms are skipped, and so is 227, whose identity texts do come back.
        if (!c.reply_form || c.code == 227)
            continue;
        SCOPED_TRACE(c.code);
        auto full = message(0, c.code);
        fill_flat(*full);
        fill_records(*full);
        iot_msg_setting back;
        ASSERT_EQ(back.parse(full->toString()), 0);
        auto flat_only = message(0, c.code);
        fill_flat(*flat_only);
        // The text read back must equal that of a message given only the flat fields, so the
        // reply's record part is dropped on parse.
        EXPECT_EQ(back.toString(), std::string(flat_only->toString()));
    }
}

// Index paths to every value of a parsed tree.
void collect_paths(const cJSON *node, std::vector<int> &path, std::vector<std::vector<int>> *out)
{
    // Adds, depth first, the child index path of every node below node, the root excluded; an
    // object's members are indexed in order like array items. For {"a":[5]} this gives [0] and
    // [0,0].
    int i = 0;
    for (const cJSON *child = node->child; child; child = child->next, i++) {
        path.push_back(i);
        out->push_back(path);
        collect_paths(child, path, out);
        path.pop_back();
    }
}

cJSON *hostile_value(int kind)
{
    // Each kind tests the readers differently. There are numbers past any integer range, -0.9 that
    // truncates to zero, and 2^48 past 32 bits. There are a 600-byte text, an empty text, and 20
    // time texts whose hours and minutes overflow. There are also an object, null and true.
    switch (kind) {
    case 0: return cJSON_CreateNumber(1e300);
    case 1: return cJSON_CreateNumber(-1e300);
    case 2: return cJSON_CreateNumber(-0.9);
    case 3: return cJSON_CreateNumber(4294967296.0 * 65536);
    case 4: return cJSON_CreateString(std::string(600, 'x').c_str());
    case 5: return cJSON_CreateString("");
    case 6: {
        std::vector<const char *> many(20, "99999999999:99999999999");
        return cJSON_CreateStringArray(many.data(), (int)many.size());
    }
    case 7: return cJSON_CreateObject();
    case 8: return cJSON_CreateNull();
    case 9: return cJSON_CreateString("99999999999:99999999999");
    default: return cJSON_CreateTrue();
    }
}
// Must equal the number of cases in hostile_value, the default included.
const int HOSTILE_KINDS = 11;

TEST_F(Setting, AnyValueReplacedByAHostileOneIsReadSafely)
{
    // Each value of every readable message in turn becomes a huge or negative
    // number, a long or empty text, a long list, an object, null or true; the
    // sanitizers watch the parse and the print of what was read.
    std::vector<int> codes;
    // Every web request plus the basic reply, the one reply whose record is read back.
    for (int cmd = 131; cmd <= 162; cmd++)
        codes.push_back(cmd);
    codes.push_back(227);
    for (int code : codes) {
        SCOPED_TRACE(code);
        auto m = message(code < 200 ? code : 0, code < 200 ? 0 : code);
        fill_flat(*m);
        fill_records(*m);
        fill_reboot_list(m->dev_basic.list);
        // dev_sys is switched to a list, so its list entries are in the tree and get replaced too.
        m->dev_sys.has_list = 1;
        m->dev_sys.has_rebootForce = 0;
        fill_reboot_list(m->dev_sys.u.list);
        cJSON *tree = cJSON_Parse(m->toString());
        ASSERT_NE(tree, nullptr);
        std::vector<std::vector<int>> paths;
        std::vector<int> path;
        collect_paths(tree, path, &paths);
        for (const auto &p : paths) {
            for (int kind = 0; kind < HOSTILE_KINDS; kind++) {
                // Each replacement is made on a fresh deep copy, so one hostile value never stacks
                // on another.
                cJSON *copy = cJSON_Duplicate(tree, true);
                cJSON *parent = copy, *node = nullptr;
                // Walks the path index by index; parent ends as the node that holds the value to
                // replace.
                for (size_t depth = 0; depth < p.size(); depth++) {
                    node = cJSON_GetArrayItem(parent, p[depth]);
                    if (depth + 1 < p.size())
                        parent = node;
                }
                cJSON *value = hostile_value(kind);
                // The replacement takes the old key so it lands under the same name; array items
                // have no key.
                if (node->string)
                    value->string = strdup(node->string);
                // cJSON frees the old node here and links value into parent in its place.
                cJSON_ReplaceItemViaPointer(parent, node, value);
                char *text = cJSON_PrintUnformatted(copy);
                iot_msg_setting back;
                // Any shape of value must still parse with 0, head values included.
                EXPECT_EQ(back.parse(text), 0);
                // The result is not compared; printing only has to run through whatever was read.
                back.toString();
                free(text);
                cJSON_Delete(copy);
            }
        }
        cJSON_Delete(tree);
    }
}

template <typename R>
void expect_copies(int (iot_msg_setting::*set)(const R *), int (iot_msg_setting::*get)(R *) const)
{
    iot_msg_setting m;
    R in;
    memset(&in, 0x5a, sizeof in);
    EXPECT_EQ((m.*set)(nullptr), 1);
    EXPECT_EQ((m.*get)(nullptr), 16);
    EXPECT_EQ((m.*set)(&in), 0);
    R out{};
    EXPECT_EQ((m.*get)(&out), 0);
    EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
}

TEST_F(Setting, AccessorsCopyWholeRecords)
{
    using S = iot_msg_setting;
    expect_copies(&S::set_dev_sys, &S::get_dev_sys);
    expect_copies(&S::set_img_param, &S::get_img_param);
    expect_copies(&S::set_osd_param, &S::get_osd_param);
    expect_copies(&S::set_privacy_param, &S::get_privacy_param);
    expect_copies(&S::set_audio_param, &S::get_audio_param);
    expect_copies(&S::set_video_param, &S::get_video_param);
    expect_copies(&S::set_night_light_param, &S::get_night_light_param);
    expect_copies(&S::set_net_param, &S::get_net_param);
    expect_copies(&S::set_net_4g_param, &S::get_net_4g_param);
    expect_copies(&S::set_md_param, &S::get_md_param);
    expect_copies(&S::set_hd_param, &S::get_hd_param);
    expect_copies(&S::set_vgline_param, &S::get_vgline_param);
    expect_copies(&S::set_vgrect_param, &S::get_vgrect_param);
    expect_copies(&S::set_od_param, &S::get_od_param);

    iot_msg_setting m;
    // set_dev_basic and set_net_4g_signal have no getter checked here, so the signal is read
    // straight from the field.
    EXPECT_EQ(m.set_dev_basic(nullptr), 1);
    EXPECT_EQ(m.set_net_4g_signal(nullptr), 1);
    net_4g_signal_record sig{1, -70};
    EXPECT_EQ(m.set_net_4g_signal(&sig), 0);
    EXPECT_EQ(m.net_4g_signal.signalIntensity, -70);
    EXPECT_EQ(m.get_web_login(nullptr), 16);

    // The code is cut to 31 bytes: C0510 plus 26 x.
    tk_iot_msg_set_result(&m, ("C0510" + text_of('x', 40)).c_str());
    EXPECT_EQ(std::string(m.code), "C0510" + text_of('x', 26));
    tk_iot_msg_set_result(nullptr, "C0000"); // refused, not a crash
}

} // namespace
