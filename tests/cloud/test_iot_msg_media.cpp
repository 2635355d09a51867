// The media and alarm messages: exact printed texts and their way back, the keys
// left out while unset, the names of resolutions and modes, lists, the cache and
// reset, hostile input, and the alarm source buffer at its limits.
#include "iot_msg.h"
#include "iot_msg_media.h"
#include "tk_log.h"
#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One id set on every message by set_head, so the golden texts do not depend on the clock.
const char fixed_id[] = "2026121307000000001";

class IotMsgMedia : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_level(3); // the checked lines include debug ones
        // The command names in the printed heads come from this list.
        iot_msg_cmd_list_init();
    }
};

// Fixed head texts with the given codes and channel, then the fixed id in place of the generated
// one.
void set_head(iot_msg &m, int cmd, int rsp, uint8_t channel = 0)
{
    m.set_msg_head("03", "MD031", "00000000", cmd, rsp, channel);
    m.set_msg_id(fixed_id);
}

// How often a log line appeared while f ran (0 for no line).
int logged_during(const char *line, const std::function<void()> &f)
{
    if (!line) {
        f();
        return 0;
    }
    // The log keeps growing, so the count before f is subtracted from the count after it.
    int before = tk_test_count(tk_test_log_text(), line);
    f();
    return tk_test_count(tk_test_log_text(), line) - before;
}

/* Field comparisons, head included (aux texts never travel) */

void expect_same_head(iot_msg &a, iot_msg &b)
{
    const iot_msg_head *x = a.get_msg_head(), *y = b.get_msg_head();
    EXPECT_STREQ(x->service_type, y->service_type);
    EXPECT_STREQ(x->msg_id, y->msg_id);
    EXPECT_STREQ(x->ver, y->ver);
    EXPECT_EQ(x->cmd, y->cmd);
    EXPECT_EQ(x->rsp, y->rsp);
    EXPECT_EQ(x->channel, y->channel);
}

void expect_same(iot_msg_live &a, iot_msg_live &b)
{
    expect_same_head(a, b);
    EXPECT_EQ(a.resolution, b.resolution);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_STREQ(a.code, b.code);
}

void expect_same(iot_msg_speaker &a, iot_msg_speaker &b)
{
    expect_same_head(a, b);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_STREQ(a.code, b.code);
}

void expect_same(iot_msg_pre_event_record &a, iot_msg_pre_event_record &b)
{
    expect_same_head(a, b);
    EXPECT_EQ(a.resolution, b.resolution);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_STREQ(a.code, b.code);
}

void expect_same(iot_msg_playback_body &a, iot_msg_playback_body &b)
{
    expect_same_head(a, b);
    // The sizes are asserted first so the loop never indexes past the shorter list; a failed
    // ASSERT returns only from this helper.
    ASSERT_EQ(a.pvr_list.size(), b.pvr_list.size());
    for (size_t i = 0; i < a.pvr_list.size(); i++) {
        EXPECT_EQ(a.pvr_list[i].b, b.pvr_list[i].b);
        EXPECT_EQ(a.pvr_list[i].e, b.pvr_list[i].e);
    }
    EXPECT_EQ(a.calendar, b.calendar);
    EXPECT_EQ(a.start_time, b.start_time);
    EXPECT_EQ(a.end_time, b.end_time);
    EXPECT_EQ(a.zone, b.zone);
    EXPECT_EQ(a.daylight, b.daylight);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.remainder, b.remainder);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.cur_num, b.cur_num);
    EXPECT_EQ(a.rem_num, b.rem_num);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_STREQ(a.code, b.code);
    EXPECT_STREQ(a.speed, b.speed);
    EXPECT_EQ(a.sequence, b.sequence);
}

void expect_same(iot_msg_alarm &a, iot_msg_alarm &b)
{
    expect_same_head(a, b);
    ASSERT_EQ(a.timer_list.size(), b.timer_list.size());
    for (size_t i = 0; i < a.timer_list.size(); i++) {
        EXPECT_EQ(a.timer_list[i].b, b.timer_list[i].b);
        EXPECT_EQ(a.timer_list[i].t, b.timer_list[i].t);
    }
    EXPECT_STREQ(a.code, b.code);
    EXPECT_EQ(a.start_time, b.start_time);
    EXPECT_EQ(a.end_time, b.end_time);
    EXPECT_EQ(a.alarm_type, b.alarm_type);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.zone, b.zone);
    EXPECT_EQ(a.daylight, b.daylight);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.remainder, b.remainder);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.cur_num, b.cur_num);
    EXPECT_EQ(a.rem_num, b.rem_num);
    EXPECT_STREQ(a.source_type, b.source_type);
    EXPECT_EQ(a.time, b.time);
    // The source text and its length, which counts the terminator, are compared separately.
    EXPECT_STREQ(a.source_data(), b.source_data());
    EXPECT_EQ(a.source_length(), b.source_length());
}

/* Messages of every class filled with known fields, and their texts: cJSON's
   formatted print, indented with tabs and a tab after each colon. */

struct Golden {
    const char *name;
    std::function<std::unique_ptr<iot_msg>()> make;   // empty, of the row's class
    std::function<void(iot_msg &)> fill;              // head and body
    std::function<void(iot_msg &, iot_msg &)> same;   // fields equal
    const char *text;
};

template <typename T> Golden golden(const char *name, std::function<void(T &)> fill, const char *text)
{
    // Wraps the typed fill and compare into the type-erased Golden: make always returns a T, so
    // the static_cast back to T in fill and same holds for every message that came from make.
    return {name,
            [] { return std::unique_ptr<iot_msg>(new T()); },
            [fill](iot_msg &m) { fill(static_cast<T &>(m)); },
            [](iot_msg &a, iot_msg &b) { expect_same(static_cast<T &>(a), static_cast<T &>(b)); },
            text};
}

void fill_live(iot_msg_live &m)
{
    // cmd 0 with rsp 203 makes this a reply, printed with rsp_name; resolution 2 prints as 720.
    set_head(m, 0, 203);
    m.resolution = 2;
    strcpy(m.code, "C0000");
    m.sequence = 7;
}

void fill_speaker(iot_msg_speaker &m)
{
    set_head(m, 110, 0);
    // Mode 2 prints as TALKBACK.
    m.mode = 2;
    m.sequence = 0; // 255 is unset, 0 is a value
    strcpy(m.code, "C0000");
}

// The pre-event record's resolution is printed but never read back, so it stays
// unset here; its own row below covers it.
void fill_pre_event(iot_msg_pre_event_record &m)
{
    // Channel 3 shows in the text; sequence and code are the only body fields set.
    set_head(m, 127, 0, 3);
    m.sequence = 1;
    strcpy(m.code, "C0000");
}

void fill_playback(iot_msg_playback_body &m, int cmd)
{
    set_head(m, cmd, 0);
    // Times are 64-bit and printed as whole numbers; mode 1 prints as VIDEO.
    m.start_time = 1765584000123;
    m.end_time = 1765670399999;
    strcpy(m.speed, "1.0x");
    m.mode = 1;
    strcpy(m.code, "C0000");
    m.zone = 28800;
    m.daylight = 0;
    m.first = 0;
    m.remainder = 3;
    m.base = 10;
    m.cur_num = 2;
    m.rem_num = 1;
    m.sequence = 5;
    // Two entries in each list; the golden text prints them as objects with b and e, and with t.
    m.pvr_list = {{1765584000000, 1765584060000}, {1765584120000, 1765584180000}};
    m.calendar = {1765584000, 1765670400};
}

void fill_rtsp_seek(iot_msg_rtsp_playback &m)
{
    // Only start_time, speed, mode and sequence are set, so the golden text has no other body key;
    // mode 2 prints as IFARME.
    set_head(m, 167, 0);
    m.start_time = 1765584300000;
    strcpy(m.speed, "2.0x");
    m.mode = 2;
    m.sequence = 1;
}

void fill_alarm(iot_msg_alarm &m)
{
    set_head(m, 0, 216);
    strcpy(m.code, "C0000");
    m.sequence = 3;
    m.start_time = 1765584000;
    m.end_time = 1765670399;
    // 0 is a set alarm type, so it is printed.
    m.alarm_type = 0;
    m.zone = 28800;
    m.daylight = 0;
    m.first = 0;
    m.remainder = 0;
    m.base = 20;
    m.cur_num = 2;
    m.rem_num = 0;
    strcpy(m.source_type, "jpg");
    m.timer_list = {{1765584001, 0}, {1765584100, 3}};
    m.time = 1765584001;
    // The three bytes go in and print as YWJj; a failed ASSERT here returns from fill_alarm only.
    ASSERT_EQ(m.set_source_data("abc", 3), 0);
}

const std::vector<Golden> &golden_rows()
{
    // Built once and shared by the two tests that walk them; within each text the keys stand in
    // the order toString prints them.
    static const std::vector<Golden> rows = {
        golden<iot_msg_live>("live", fill_live,
               R"({
	"service_type":	"live",
	"msg_id":	"2026121307000000001",
	"rsp_name":	"TK_LIVE_SET_RESOLUTION_R",
	"ver":	"1.0",
	"channel":	0,
	"resolution":	"720",
	"code":	"C0000",
	"sequence":	7
})"),
        golden<iot_msg_speaker>("speaker", fill_speaker,
               R"({
	"service_type":	"speaker",
	"msg_id":	"2026121307000000001",
	"cmd_name":	"TK_SPEAKER_START",
	"ver":	"1.0",
	"channel":	0,
	"mode":	"TALKBACK",
	"sequence":	0,
	"code":	"C0000"
})"),
        golden<iot_msg_pre_event_record>("pre-event record", fill_pre_event,
               R"({
	"service_type":	"prebuffer",
	"msg_id":	"2026121307000000001",
	"cmd_name":	"TK_PREBUFFER_START",
	"ver":	"1.0",
	"channel":	3,
	"code":	"C0000",
	"sequence":	1
})"),
        golden<iot_msg_playback>("playback", [](iot_msg_playback &m) { fill_playback(m, 108); },
               R"({
	"service_type":	"local_playback",
	"msg_id":	"2026121307000000001",
	"cmd_name":	"TK_L_PLAYBACK_GET_LIST",
	"ver":	"1.0",
	"channel":	0,
	"start_time":	1765584000123,
	"end_time":	1765670399999,
	"speed":	"1.0x",
	"mode":	"VIDEO",
	"code":	"C0000",
	"zone":	28800,
	"daylight":	0,
	"first":	0,
	"remainder":	3,
	"base":	10,
	"cur_num":	2,
	"rem_num":	1,
	"sequence":	5,
	"pvr_list":	[{
			"b":	1765584000000,
			"e":	1765584060000
		}, {
			"b":	1765584120000,
			"e":	1765584180000
		}],
	"calendar":	[{
			"t":	1765584000
		}, {
			"t":	1765670400
		}]
})"),
        golden<iot_msg_rtsp_playback>("RTSP playback", fill_rtsp_seek,
               R"({
	"service_type":	"rtsp_playback",
	"msg_id":	"2026121307000000001",
	"cmd_name":	"TK_RTSP_PLAYBACK_SEEK",
	"ver":	"1.0",
	"channel":	0,
	"start_time":	1765584300000,
	"speed":	"2.0x",
	"mode":	"IFARME",
	"sequence":	1
})"),
        golden<iot_msg_alarm>("alarm", fill_alarm,
               R"({
	"service_type":	"alarm",
	"msg_id":	"2026121307000000001",
	"rsp_name":	"TK_ALARM_GET_LIST_R",
	"ver":	"1.0",
	"channel":	0,
	"code":	"C0000",
	"sequence":	3,
	"start_time":	1765584000,
	"end_time":	1765670399,
	"alarm_type":	0,
	"zone":	28800,
	"daylight":	0,
	"first":	0,
	"remainder":	0,
	"base":	20,
	"cur_num":	2,
	"rem_num":	0,
	"source_type":	"jpg",
	"timer_list":	[{
			"b":	1765584001,
			"t":	0
		}, {
			"b":	1765584100,
			"t":	3
		}],
	"time":	1765584001,
	"source_data":	"YWJj"
})"),
    };
    return rows;
}

} // namespace

TEST_F(IotMsgMedia, PrintsExactTextAndParsesBack)
{
    // Each row is printed and compared to its text exactly, then the text is parsed into a fresh
    // message of the same class, the fields are compared, and the parsed one must print the same
    // text again.
    for (const Golden &row : golden_rows()) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<iot_msg> sent = row.make();
        row.fill(*sent);
        EXPECT_STREQ(sent->toString(), row.text);

        std::unique_ptr<iot_msg> got = row.make();
        ASSERT_EQ(got->parse(row.text), 0);
        row.same(*sent, *got);
        EXPECT_STREQ(got->toString(), row.text);
    }
}

namespace {

// A message of class T with its head set for cmd and then changed by change.
template <typename T>
std::function<std::unique_ptr<iot_msg>()> built(int cmd, std::function<void(T &)> change = [](T &) {})
{
    // Each call of the returned function builds a new T with cmd in its head and rsp 0, then
    // applies change; the default change leaves the body as constructed, unset.
    return [cmd, change] {
        std::unique_ptr<T> m(new T());
        set_head(*m, cmd, 0);
        change(*m);
        return std::unique_ptr<iot_msg>(std::move(m));
    };
}

struct PrintCase {
    const char *name;
    std::function<std::unique_ptr<iot_msg>()> build;
    const char *key;
    const char *value; // as printed, unformatted; nullptr: the key must be absent
    const char *log;   // a line printing must log, or nullptr
};

// The value printed for key, "" when there is none.
std::string printed(const char *text, const char *key)
{
    // cJSON's lookup on a failed parse gives null, so text that is not JSON also yields an empty
    // string; a found value is printed compact, strings in quotes.
    cJSON *root = cJSON_Parse(text);
    std::string out;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (item) {
        char *s = cJSON_PrintUnformatted(item);
        out = s;
        cJSON_free(s);
    }
    cJSON_Delete(root);
    return out;
}

} // namespace

TEST_F(IotMsgMedia, PrintsEachKeyOnceAndOnlyWhenSet)
{
    using live = iot_msg_live;
    using speaker = iot_msg_speaker;
    using pre = iot_msg_pre_event_record;
    using playback = iot_msg_playback;
    using rtsp = iot_msg_rtsp_playback;
    using alarm = iot_msg_alarm;
    // Each body field has an unset state whose key is left out: a resolution or mode with no name
    // (also logged), texts of one byte, the default sequence, alarm type 4, alarm sequence 0 and
    // empty lists; 0 is a value wherever a row sets it.
    const PrintCase cases[] = {
        {"live resolution unset", built<live>(100), "resolution", nullptr, nullptr},
        {"live 1080", built<live>(100, [](live &m) { m.resolution = 4; }), "resolution", "\"1080\"", nullptr},
        {"live 720", built<live>(100, [](live &m) { m.resolution = 2; }), "resolution", "\"720\"", nullptr},
        {"live 480", built<live>(100, [](live &m) { m.resolution = 1; }), "resolution", "\"480\"", nullptr},
        {"live resolution without name", built<live>(100, [](live &m) { m.resolution = 3; }), "resolution", nullptr,
         "Not support this resolution ."},
        {"live one-byte code", built<live>(100, [](live &m) { strcpy(m.code, "x"); }), "code", nullptr, nullptr},
        {"live two-byte code", built<live>(100, [](live &m) { strcpy(m.code, "ab"); }), "code", "\"ab\"", nullptr},
        {"live sequence unset", built<live>(100), "sequence", nullptr, nullptr},
        {"live sequence 0", built<live>(100, [](live &m) { m.sequence = 0; }), "sequence", "0", nullptr},
        {"speaker mode unset", built<speaker>(110), "mode", nullptr, "Not support this mode ."},
        {"speaker TALK", built<speaker>(110, [](speaker &m) { m.mode = 1; }), "mode", "\"TALK\"", nullptr},
        {"speaker mode without name", built<speaker>(110, [](speaker &m) { m.mode = 7; }), "mode", nullptr,
         "Not support this mode ."},
        {"pre-event resolution unset", built<pre>(127), "resolution", nullptr, "Not support this resolution ."},
        {"pre-event 480", built<pre>(127, [](pre &m) { m.resolution = 1; }), "resolution", "\"480\"", nullptr},
        {"playback mode unset", built<playback>(104), "mode", nullptr, "Not support this play_mode ."},
        {"RTSP playback mode unset", built<rtsp>(163), "mode", nullptr, "Not support this play_mode ."},
        {"playback IFARME", built<playback>(104, [](playback &m) { m.mode = 2; }), "mode", "\"IFARME\"", nullptr},
        {"playback time unset", built<playback>(104), "start_time", nullptr, nullptr},
        {"playback time 0", built<playback>(104, [](playback &m) { m.end_time = 0; }), "end_time", "0", nullptr},
        {"playback count 0", built<playback>(104, [](playback &m) { m.rem_num = 0; }), "rem_num", "0", nullptr},
        {"playback count unset", built<playback>(104), "cur_num", nullptr, nullptr},
        {"playback one-byte speed", built<playback>(104, [](playback &m) { strcpy(m.speed, "1"); }), "speed",
         nullptr, nullptr},
        {"playback empty pvr_list", built<playback>(108), "pvr_list", nullptr, nullptr},
        {"playback empty calendar", built<playback>(109), "calendar", nullptr, nullptr},
        {"alarm type unset (4)", built<alarm>(116, [](alarm &m) { m.alarm_type = 4; }), "alarm_type", nullptr,
         nullptr},
        {"alarm type 0", built<alarm>(116, [](alarm &m) { m.alarm_type = 0; }), "alarm_type", "0", nullptr},
        {"alarm sequence unset (0)", built<alarm>(116, [](alarm &m) { m.sequence = 0; }), "sequence", nullptr,
         nullptr},
        {"alarm sequence 3", built<alarm>(116, [](alarm &m) { m.sequence = 3; }), "sequence", "3", nullptr},
        {"alarm daylight unset", built<alarm>(116), "daylight", nullptr, nullptr},
        {"alarm daylight 0", built<alarm>(116, [](alarm &m) { m.daylight = 0; }), "daylight", "0", nullptr},
        {"alarm one-byte source_type", built<alarm>(117, [](alarm &m) { strcpy(m.source_type, "j"); }),
         "source_type", nullptr, nullptr},
        {"alarm empty timer_list", built<alarm>(116), "timer_list", nullptr, nullptr},
        {"alarm without source", built<alarm>(117), "source_data", nullptr, nullptr},
    };
    for (const PrintCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<iot_msg> m = c.build();
        std::string text;
        int logs = logged_during(c.log, [&] { text = m->toString(); });
        ASSERT_FALSE(text.empty());
        // Counting the quoted key with its colon must give exactly 1 when set, which also catches
        // a key printed twice, and 0 when unset.
        EXPECT_EQ(tk_test_count(text, std::string("\"") + c.key + "\":"), c.value ? 1 : 0);
        if (c.value) {
            EXPECT_EQ(printed(text.c_str(), c.key), c.value);
        }
        if (c.log) {
            // A case that names a log line must log it exactly once during that one toString.
            EXPECT_EQ(logs, 1);
        }
    }
}

TEST_F(IotMsgMedia, RtspPlaybackPrintsAsPlaybackButForItsService)
{
    iot_msg_playback local;
    iot_msg_rtsp_playback rtsp;
    fill_playback(local, 104);
    fill_playback(rtsp, 104);
    std::string text = rtsp.toString();
    // Both carry the same body; the RTSP text must start with its service_type right after the
    // opening brace, newline and tab, and once that key reads local_playback the two texts must
    // match character for character.
    const std::string service = "\"service_type\":\t\"rtsp_playback\"";
    const size_t first_key = strlen("{\n\t");
    ASSERT_EQ(text.find(service), first_key);
    text.replace(first_key, service.size(), "\"service_type\":\t\"local_playback\"");
    EXPECT_EQ(text, local.toString());
}

namespace {

struct ParseCase {
    const char *name;
    std::function<std::unique_ptr<iot_msg>()> make; // with the fields the text must leave
    std::string json;
    std::function<void(iot_msg &)> check;
    const char *log; // a line parsing must log, or nullptr
};

template <typename T>
ParseCase parse_case(const char *name, std::function<void(T &)> preset, std::string json,
                     std::function<void(T &)> check, const char *log = nullptr)
{
    // As with golden: preset fills a fresh T with the fields the parse must leave alone, and check
    // casts back to T.
    return {name,
            [preset] {
                std::unique_ptr<T> m(new T());
                preset(*m);
                return std::unique_ptr<iot_msg>(std::move(m));
            },
            std::move(json), [check](iot_msg &m) { check(static_cast<T &>(m)); }, log};
}

// An empty preset for cases that start from a fresh message.
template <typename T> void none(T &) {}

} // namespace

TEST_F(IotMsgMedia, ParsesNamesListsAndHostileInput)
{
    using live = iot_msg_live;
    using speaker = iot_msg_speaker;
    using pre = iot_msg_pre_event_record;
    using playback = iot_msg_playback;
    using rtsp = iot_msg_rtsp_playback;
    using alarm = iot_msg_alarm;
    // 40 characters is over both the 31 and the 15 character limits, and 70000 is over the source
    // buffer.
    const std::string long_text(40, 'c');
    const std::string long_source(70000, 'A');
    // Names map back as they print (1080 to 4, 480 to 1, TALK to 1, IFARME to 2); a name not in
    // the table, or a key of the wrong JSON type, leaves the preset value, and the name cases log
    // one line.
    const ParseCase cases[] = {
        parse_case<live>("live 1080", none<live>, R"({"resolution":"1080"})",
                         [](live &m) { EXPECT_EQ(m.resolution, 4); }),
        parse_case<live>("live 480", none<live>, R"({"resolution":"480"})",
                         [](live &m) { EXPECT_EQ(m.resolution, 1); }),
        parse_case<live>(
            "live unknown resolution", [](live &m) { m.resolution = 2; }, R"({"resolution":"4K"})",
            [](live &m) { EXPECT_EQ(m.resolution, 2); }, "iot_msg_live parse resolution failed!"),
        parse_case<live>(
            "live resolution as a number", [](live &m) { m.resolution = 2; }, R"({"resolution":4})",
            [](live &m) { EXPECT_EQ(m.resolution, 2); }, "iot_msg_live parse resolution failed!"),
        parse_case<speaker>("speaker TALK", none<speaker>, R"({"mode":"TALK"})",
                            [](speaker &m) { EXPECT_EQ(m.mode, 1); }),
        parse_case<speaker>(
            "speaker unknown mode", [](speaker &m) { m.mode = 2; }, R"({"mode":"SHOUT"})",
            [](speaker &m) { EXPECT_EQ(m.mode, 2); }, "iot_msg_speaker parse resolution failed!"),
        parse_case<playback>("playback IFARME", none<playback>, R"({"mode":"IFARME"})",
                             [](playback &m) { EXPECT_EQ(m.mode, 2); }),
        parse_case<playback>(
            "playback unknown mode", [](playback &m) { m.mode = 1; }, R"({"mode":"AUDIO"})",
            [](playback &m) { EXPECT_EQ(m.mode, 1); }, "iot_msg_playback parse resolution failed!"),
        parse_case<rtsp>(
            "RTSP playback unknown mode", [](rtsp &m) { m.mode = 1; }, R"({"mode":"VIDEO1"})",
            [](rtsp &m) { EXPECT_EQ(m.mode, 1); }, "iot_msg_rtsp_playback parse resolution failed!"),
        parse_case<pre>("pre-event reads code and sequence only", none<pre>,
                        R"({"resolution":"1080","code":"C0500","sequence":9})",
                        [](pre &m) {
                            // resolution is not read, so 1080 in the text leaves the constructed
                            // 0.
                            EXPECT_EQ(m.resolution, 0);
                            EXPECT_STREQ(m.code, "C0500");
                            EXPECT_EQ(m.sequence, 9);
                        }),
        parse_case<playback>(
            "playback list elements lacking a key are skipped", none<playback>,
            R"({"pvr_list":[{"b":1,"e":2},{"b":3},{"e":4},5,{"b":"6","e":7},{"b":8,"e":9}],
                "calendar":[{"t":10},{},{"x":11},[12],{"t":13}]})",
            [](playback &m) {
                // Only elements that are objects with both keys as numbers are kept: of six pvr
                // entries the first and the last, of five calendar entries 10 and 13, the latter
                // logged at index 1.
                ASSERT_EQ(m.pvr_list.size(), 2u);
                EXPECT_EQ(m.pvr_list[0].b, 1u);
                EXPECT_EQ(m.pvr_list[0].e, 2u);
                EXPECT_EQ(m.pvr_list[1].b, 8u);
                EXPECT_EQ(m.pvr_list[1].e, 9u);
                EXPECT_EQ(m.calendar, (std::vector<uint64_t>{10, 13}));
            },
            "iot_msg_playback parse m_calendar_list[1]:[13]"),
        parse_case<alarm>(
            "alarm list elements lacking a key are skipped", none<alarm>,
            R"({"timer_list":[{"b":1,"t":2},{"b":3},{"t":4},{"b":5,"t":6}]})",
            [](alarm &m) {
                // Of four timer entries only those with both b and t survive, 1 with 2 and 5 with
                // 6.
                ASSERT_EQ(m.timer_list.size(), 2u);
                EXPECT_EQ(m.timer_list[0].b, 1u);
                EXPECT_EQ(m.timer_list[0].t, 2);
                EXPECT_EQ(m.timer_list[1].b, 5u);
                EXPECT_EQ(m.timer_list[1].t, 6);
            },
            "iot_msg_alarm parse [m_alarm_list[time][type]]:[5][6]"),
        parse_case<live>(
            "live keys of the wrong type are left",
            [](live &m) {
                strcpy(m.code, "ok");
                m.sequence = 1;
            },
            R"({"code":5,"sequence":"7"})",
            [](live &m) {
                // A number for code and a string for sequence are ignored, so the preset values
                // stay.
                EXPECT_STREQ(m.code, "ok");
                EXPECT_EQ(m.sequence, 1);
            }),
        parse_case<alarm>("alarm keys of the wrong type are left", none<alarm>,
                          R"({"source_type":["jpg"],"source_data":17,"timer_list":{"b":1,"t":2},"time":"1"})",
                          [](alarm &m) {
                              // None of these keys has the type it needs, so the alarm stays as
                              // constructed: empty source, empty list and time still unset.
                              EXPECT_STREQ(m.source_type, "");
                              EXPECT_EQ(m.source_length(), 0);
                              EXPECT_TRUE(m.timer_list.empty());
                              EXPECT_EQ(m.time, IOT_SETTING_UNSET64);
                          }),
        parse_case<live>("a sequence keeps 8 bits", none<live>, R"({"sequence":300})",
                         [](live &m) { EXPECT_EQ(m.sequence, 44); }),
        parse_case<playback>("playback numbers out of range are clamped", none<playback>,
                             R"({"start_time":1e300,"end_time":-1e300,"cur_num":1e12,"rem_num":-3.7,
                                 "pvr_list":[{"b":-5,"e":1e30}]})",
                             [](playback &m) {
                                 // Doubles are clamped to each field's range: 1e300 to INT64_MAX,
                                 // -1e300 to INT64_MIN, 1e12 to INT32_MAX; -3.7 is cut toward zero
                                 // to -3, and in the unsigned pvr times -5 becomes 0 and 1e30
                                 // becomes UINT64_MAX.
                                 EXPECT_EQ(m.start_time, INT64_MAX);
                                 EXPECT_EQ(m.end_time, INT64_MIN);
                                 EXPECT_EQ(m.cur_num, INT32_MAX);
                                 EXPECT_EQ(m.rem_num, -3);
                                 ASSERT_EQ(m.pvr_list.size(), 1u);
                                 EXPECT_EQ(m.pvr_list[0].b, 0u);
                                 EXPECT_EQ(m.pvr_list[0].e, UINT64_MAX);
                             }),
        parse_case<alarm>("alarm numbers out of range are clamped", none<alarm>,
                          R"({"alarm_type":1e20,"daylight":-1e20,"timer_list":[{"b":2,"t":-1e20}]})",
                          [](alarm &m) {
                              // The 32-bit alarm fields clamp the same way, 1e20 to INT32_MAX and
                              // -1e20 to INT32_MIN.
                              EXPECT_EQ(m.alarm_type, INT32_MAX);
                              EXPECT_EQ(m.daylight, INT32_MIN);
                              ASSERT_EQ(m.timer_list.size(), 1u);
                              EXPECT_EQ(m.timer_list[0].t, INT32_MIN);
                          }),
        parse_case<live>("live code cut to 31", none<live>, "{\"code\":\"" + long_text + "\"}",
                         [&](live &m) { EXPECT_EQ(std::string(m.code), long_text.substr(0, 31)); }),
        parse_case<playback>("playback speed cut to 31", none<playback>, "{\"speed\":\"" + long_text + "\"}",
                             [&](playback &m) { EXPECT_EQ(std::string(m.speed), long_text.substr(0, 31)); }),
        parse_case<alarm>("alarm source_type cut to 15", none<alarm>, "{\"source_type\":\"" + long_text + "\"}",
                          [&](alarm &m) { EXPECT_EQ(std::string(m.source_type), long_text.substr(0, 15)); }),
        parse_case<alarm>(
            "alarm source_data", none<alarm>, R"({"source_data":"QUJD"})",
            [](alarm &m) {
                // source_data is stored as the text sent, not decoded; its length 5 is the 4
                // characters plus the terminator.
                EXPECT_STREQ(m.source_data(), "QUJD");
                EXPECT_EQ(m.source_length(), 5);
            },
            "m_source_len:5"),
        parse_case<alarm>(
            "alarm source_data longer than the buffer", none<alarm>, "{\"source_data\":\"" + long_source + "\"}",
            [&](alarm &m) {
                // 70000 characters are cut to IOT_MSG_SOURCE_MAX - 1 with the terminator after
                // them, so the length reads IOT_MSG_SOURCE_MAX, logged as 65536.
                EXPECT_EQ(std::string(m.source_data()), long_source.substr(0, IOT_MSG_SOURCE_MAX - 1));
                EXPECT_EQ(m.source_length(), IOT_MSG_SOURCE_MAX);
            },
            "m_source_len:65536"),
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<iot_msg> m = c.make();
        // parse must return 0 for every case, the hostile ones included; bad keys only leave their
        // fields as they were.
        int logs = logged_during(c.log, [&] { EXPECT_EQ(m->parse(c.json.c_str()), 0); });
        c.check(*m);
        if (c.log) {
            EXPECT_EQ(logs, 1);
        }
    }
}

TEST_F(IotMsgMedia, PrintedOnceUntilResetRestoresTheUnsetBody)
{
    for (const Golden &row : golden_rows()) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<iot_msg> m = row.make();
        row.fill(*m);
        // The head is copied before printing, since reset and set_head change it below.
        const iot_msg_head sent = *m->get_msg_head();
        std::string first = m->toString();
        m->set_msg_head("03", "MD031", "00000000", 101, 0, 9); // not shown: the text is kept
        EXPECT_EQ(first, m->toString());

        // reset empties service_type, ver and both codes and makes a new msg_id, but keeps the
        // channel, here 9 from the call above; with no codes the head has no name and the print is
        // empty.
        EXPECT_EQ(m->reset(), 0);
        const iot_msg_head *h = m->get_msg_head();
        EXPECT_STREQ(h->service_type, "");
        EXPECT_STREQ(h->ver, "");
        EXPECT_EQ(h->cmd, 0);
        EXPECT_EQ(h->rsp, 0);
        EXPECT_EQ(h->channel, 9);
        EXPECT_STRNE(h->msg_id, fixed_id);
        EXPECT_STREQ(m->toString(), ""); // neither code has a name now

        // With the same head, the reset message prints exactly as a new one.
        std::unique_ptr<iot_msg> fresh = row.make();
        // Both get the saved codes and channel, and the service_type that reset emptied is copied
        // back from the saved head; equal prints then show that reset brought every body field
        // back to its unset state.
        for (iot_msg *x : {m.get(), fresh.get()})
            set_head(*x, sent.cmd, sent.rsp, sent.channel);
        strcpy(m->get_msg_head()->service_type, sent.service_type);
        EXPECT_STREQ(m->toString(), fresh->toString());
    }
}

namespace {

std::vector<unsigned char> some_bytes(size_t n)
{
    std::vector<unsigned char> out(n);
    // A linear congruential step from a fixed seed, keeping bits 16 to 23 of the state: the same n
    // always gives the same bytes, and a longer run starts with a shorter one.
    uint32_t x = 12345;
    for (unsigned char &b : out) {
        x = x * 1103515245u + 12345u;
        b = (unsigned char)(x >> 16);
    }
    return out;
}

// The bytes that the system's base64 tool makes of text.
std::string decoded_by_tool(const std::string &text)
{
    // The text goes through a temporary file to the base64 tool, whose decoded bytes come back as
    // a string; a nonzero exit status fails the check.
    const std::string in = tk_test_tmpdir() + "/source.b64", out = tk_test_tmpdir() + "/source.bin";
    tk_test_write(in, text);
    std::string cmd = "base64 -d '" + in + "' > '" + out + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return tk_test_read(out);
}

} // namespace

TEST_F(IotMsgMedia, SourceDataOfTheLargestSizeThatFits)
{
    // 49149 bytes are 16383 groups of 3, which encode to 16383 * 4 = 65532 characters; with the
    // terminator that is 65533, the length reported.
    const std::vector<unsigned char> bytes = some_bytes(49149);
    iot_msg_alarm m;
    set_head(m, 0, 217);
    ASSERT_EQ(m.set_source_data(bytes.data(), (int)bytes.size()), 0);
    EXPECT_EQ(strlen(m.source_data()), 65532u);
    EXPECT_EQ(m.source_length(), 65533);
    // The encoding is checked against the system tool, then read back through a full print and
    // parse.
    EXPECT_EQ(decoded_by_tool(m.source_data()), std::string(bytes.begin(), bytes.end()));

    iot_msg_alarm back;
    ASSERT_EQ(back.parse(m.toString()), 0);
    EXPECT_STREQ(back.source_data(), m.source_data());
    EXPECT_EQ(back.source_length(), m.source_length());
}

// Base64 of more than 49149 bytes, with its terminator, would not fit the buffer.
TEST_F(IotMsgMedia, SourceDataThatDoesNotFitIsRefusedAndChangesNothing)
{
    // 65537 bytes cover the largest case; 49150 bytes already need 16384 groups, 65536 characters
    // and a terminator, one more than fits.
    const std::vector<unsigned char> bytes = some_bytes(65537);
    struct {
        const char *name;
        const unsigned char *data;
        int length;
    } const cases[] = {
        {"49150 bytes", bytes.data(), 49150},
        {"65536 bytes", bytes.data(), 65536},
        {"65537 bytes", bytes.data(), 65537},
        {"negative length", bytes.data(), -1},
        {"no data", nullptr, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iot_msg_alarm m, twin;
        // m and its twin get the same small source; only m then gets the refused call, so equal
        // prints show the refusal changed nothing.
        for (iot_msg_alarm *x : {&m, &twin}) {
            set_head(*x, 0, 217);
            ASSERT_EQ(x->set_source_data("abc", 3), 0);
        }
        // Each refused call returns 16 and logs one line containing failed.
        int logs = logged_during("failed.", [&] { EXPECT_EQ(m.set_source_data(c.data, c.length), 16); });
        EXPECT_EQ(logs, 1);
        EXPECT_STREQ(m.source_data(), "YWJj");
        EXPECT_EQ(m.source_length(), 5);
        EXPECT_STREQ(m.toString(), twin.toString());
    }
}
