// The ONVIF side's records and tables in-process: the discovery file and the
// Probe scope rules, subscriptions and the Notify request, the command socket's
// record decoders, the JSON command's cleaning and replies, and the login check.
#include "tk_onvif_cmd.h"
#include "tk_onvif_internal.h"
#include "tk_onvif_json.h"
#include "tk_test_root.h"
#include "tk_web_auth.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace {

// Parses one discovery text and checks the mode, scope and sv slots, then the scope list built
// from them. The same cfg is parsed three times, and the later checks rely on each parse starting
// from its text alone: the second text leaves mode at 0.
TEST(OnvifDiscovery, ConfigurationFile)
{
    std::string long_scope(200, 's');
    // The first line ends in "\r\n", yet mode still reads as 1. The 200-character value makes its
    // line longer than the part of a line that is read.
    std::string text = "mode=1\r\nscope0=onvif://www.onvif.org/name/cam\nscope1=0\nscope9=onvif://x/y\n"
                       "xscope3=" + long_scope + "\nsv2=7\n";
    tk_onvif_discovery_cfg cfg;
    tk_onvif_discovery_cfg_parse(text.data(), text.size(), &cfg);
    EXPECT_EQ(cfg.mode, 1);
    EXPECT_STREQ(cfg.scope[0], "onvif://www.onvif.org/name/cam");
    // With 127 characters kept per line, "xscope3=" takes 8 of them and leaves 119 of the 200 's'
    // for slot 3.
    EXPECT_EQ(strlen(cfg.scope[3]), 119u) << "a line is read up to 127 characters";
    EXPECT_EQ(cfg.sv[2], 7);
    // Only the first key=value line decides the mode.
    std::string later = "scope0=a\nmode=1\n";
    tk_onvif_discovery_cfg_parse(later.data(), later.size(), &cfg);
    EXPECT_EQ(cfg.mode, 0);
    // "0" slots are empty; the fixed scopes follow the configured ones.
    tk_onvif_discovery_cfg_parse(text.data(), text.size(), &cfg);
    // The expected order is slot 0, then slot 3's cut value, then the two fixed scopes; slot 1
    // holds "0" and is skipped, and the scope9 value does not appear. Every scope, the last
    // included, is followed by one space.
    EXPECT_EQ(tk_onvif_scope_list(&cfg), "onvif://www.onvif.org/name/cam " + std::string(119, 's') +
                                             " onvif://www.onvif.org/hardware/HD_1080P_HISI "
                                             "onvif://www.onvif.org/Profile/Streaming ");
}

TEST(OnvifDiscovery, ProbeScopesAndRules)
{
    // The list uses the same space-separated form that tk_onvif_scope_list produces, trailing
    // space included.
    const std::string list = "onvif://www.onvif.org/name/cam onvif://www.onvif.org/location/country/china "
                             "onvif://www.onvif.org/Profile/Streaming ";
    // Each case gives the Probe's Scopes text, whether an answer is expected, and the answer text.
    // No Scopes, an empty one or only blanks are answered with the whole list, while a Scopes that
    // matches is echoed back exactly as sent.
    struct {
        const char *scopes;
        bool answered;
        const char *answer; // nullptr: the full list
    } cases[] = {
        {nullptr, true, nullptr},
        {"", true, nullptr},
        {"  ", true, nullptr},
        {"onvif://www.onvif.org/name/cam", true, "onvif://www.onvif.org/name/cam"},
        {"onvif://www.onvif.org/location", true, "onvif://www.onvif.org/location"},
        {"onvif://www.onvif.org/location/ onvif://www.onvif.org/Profile/Streaming", true,
         "onvif://www.onvif.org/location/ onvif://www.onvif.org/Profile/Streaming"},
        {"onvif://www.onvif.org/loc", false, ""},              // not at a segment boundary
        {"onvif://www.onvif.org/name/other", false, ""},       // one of ONVIF's, not ours
        {"onvif://www.onvif.org/type", false, ""},             // we name no type scope here
        {"http://vendor.example/scope", false, ""},            // foreign
        {"onvif://www.onvif.org/name/cam http://x/", false, ""}, // every scope must match
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.scopes ? c.scopes : "(none)");
        std::string answer;
        // The return value says whether to answer. The answer is compared only when a match is
        // expected, so its content after a refusal is left unchecked.
        EXPECT_EQ(tk_onvif_scope_match(c.scopes, list, &answer), c.answered);
        if (c.answered) {
            EXPECT_EQ(answer, c.answer ? c.answer : list);
        }
    }
    // A null rule counts as known, so a Probe without a MatchBy passes the rule check just as the
    // rfc3986 rule does.
    EXPECT_TRUE(tk_onvif_match_rule_known(nullptr));
    EXPECT_TRUE(tk_onvif_match_rule_known("http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986"));
    for (const char *bad : {"BADTYPE", "InvalidMatchRule", "http://schemas.xmlsoap.org/ws/2005/04/discovery/ldap"})
        EXPECT_FALSE(tk_onvif_match_rule_known(bad)) << bad;
}

TEST(OnvifDiscovery, HelloIsOneEnvelopeWithEscapedTexts)
{
    std::string t = tk_onvif_hello_text("urn:uuid:x", "onvif://a?b&c ", "http://1.2.3.4:2000/onvif/device_service",
                                        "uuid:1");
    // The envelope must end in CRLF.
    EXPECT_EQ(t.compare(t.size() - 2, 2, "\r\n"), 0);
    // '&' in a scope is escaped to "&amp;" while '?' passes unchanged, and the scope text's
    // trailing space is kept inside the element.
    EXPECT_NE(t.find("<d:Scopes>onvif://a?b&amp;c </d:Scopes>"), std::string::npos);
    EXPECT_NE(t.find("<d:XAddrs>http://1.2.3.4:2000/onvif/device_service </d:XAddrs>"), std::string::npos);
    EXPECT_NE(t.find("<d:Types>dn:NetworkVideoTransmitter</d:Types>"), std::string::npos);
    EXPECT_NE(t.find("<d:MetadataVersion>95292654</d:MetadataVersion>"), std::string::npos);
    // A 2000-character scope pushes the envelope past the 2048-byte limit. The function then
    // returns an empty string, not a cut message.
    EXPECT_EQ(tk_onvif_hello_text("e", std::string(2000, 's'), "x", "m"), "") << "over 2048 bytes: not sent";
}

// Reads subscription slots from key=value text and checks which subscribers are active and which
// event kinds each type value lets through.
TEST(OnvifEvents, SubscriptionsAndTypes)
{
    std::string text = "time0=2000000000\nuri0=http://10.0.0.2:8080/ev\ntype0=2\ntype1=16\nuri12=http://x:1/\n"
                       "time3=5\nuri3=http://10.0.0.2:80/\ntype3=15\n";
    tk_onvif_subscriptions s;
    tk_onvif_subscribe_parse(text.data(), text.size(), &s);
    EXPECT_EQ(s.slot[0].expiry, 2000000000);
    EXPECT_STREQ(s.slot[0].uri, "http://10.0.0.2:8080/ev");
    EXPECT_EQ(s.slot[0].type, 2);
    // type1=16 is dropped, leaving slot 1's type at 0.
    EXPECT_EQ(s.slot[1].type, 0) << "types above 15 are ignored";
    // For "uri12" the fourth character is '1', so the value lands in slot 1 and the '2' after it
    // plays no part in the index.
    EXPECT_STREQ(s.slot[1].uri, "http://x:1/") << "the slot is the key's fourth character";
    // Active needs an expiry after the given time: 2000000000 is after 1900000000, while slot 3's
    // expiry of 5 is not.
    EXPECT_TRUE(tk_onvif_subscriber_active(&s.slot[0], 1900000000));
    EXPECT_FALSE(tk_onvif_subscriber_active(&s.slot[3], 1900000000)) << "expired";
    // A URI whose first character is '0' counts as inactive, even with a later expiry and type 15.
    tk_onvif_subscriber zero = {2000000000, "0http://x:1/", 15};
    EXPECT_FALSE(tk_onvif_subscriber_active(&zero, 1));

    // type: {motion allowed, others allowed}
    const int rows[][3] = {{0, 0, 0}, {2, 1, 0}, {4, 0, 1}, {6, 1, 1}, {11, 0, 1}, {12, 1, 0}, {15, 1, 1}};
    for (auto &r : rows) {
        EXPECT_EQ(tk_onvif_subscribe_allows(r[0], TK_ONVIF_EV_MOTION), r[1] != 0) << r[0];
        for (int k : {TK_ONVIF_EV_ALARM_IN, TK_ONVIF_EV_PEOPLE, TK_ONVIF_EV_LINE, TK_ONVIF_EV_RECT, TK_ONVIF_EV_OCCLUDE})
            EXPECT_EQ(tk_onvif_subscribe_allows(r[0], k), r[2] != 0) << r[0] << " kind " << k;
    }
}

TEST(OnvifEvents, SubscriberAddresses)
{
    // Parsing succeeds only for http with an explicit port and a non-empty host, and ports 0 and
    // 70000 are refused. The path comes back without its leading slash, and it is empty when the
    // URI has none.
    struct {
        const char *uri;
        int rc;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        {"http://192.168.1.5:8080/onvif/events", 0, "192.168.1.5", 8080, "onvif/events"},
        {"http://host:81", 0, "host", 81, ""},
        {"https://host:81/x", -1, "", 0, ""},
        {"http://host/x", -1, "", 0, ""},
        {"http://host/x:80", -1, "", 0, ""},
        {"http://host:0/", -1, "", 0, ""},
        {"http://host:70000/", -1, "", 0, ""},
        {"http://:80/", -1, "", 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.uri);
        std::string host, path;
        int port = 0;
        // ASSERT ends the whole test at the first wrong return code, since the output fields would
        // then mean nothing.
        ASSERT_EQ(tk_onvif_uri_parse(c.uri, &host, &port, &path), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(path, c.path);
        }
    }
    // A path that would break the request head is not sent.
    EXPECT_EQ(tk_onvif_notify_request(TK_ONVIF_EV_MOTION, 1, "u", "h", "a\r\nX: y", "t"), "");
    // Kind LINE with the second argument 0 gives IsLine "false". The first text argument appears
    // XML-escaped in the To header.
    std::string r = tk_onvif_notify_request(TK_ONVIF_EV_LINE, 0, "http://h:1/p&q", "h", "p&q", "2026-01-02T03:04:05.321");
    EXPECT_NE(r.find("uri=http://h:1/p&amp;q</a:To>"), std::string::npos);
    EXPECT_NE(r.find("Name=\"IsLine\" Value=\"false\""), std::string::npos);
    // The Content-Length must equal the body's bytes, meaning everything after the first blank
    // line: r.size() minus the position of "\r\n\r\n" minus its 4 bytes.
    EXPECT_NE(r.find("Content-Length: " + std::to_string(r.size() - r.find("\r\n\r\n") - 4) + "\r\n"),
              std::string::npos);
}

// Round-trips a 16-byte command head and checks the limits the decoder applies, then the
// fixed-field text helpers.
TEST(OnvifRecords, HeaderAndTexts)
{
    uint8_t b[16];
    tk_onvif_cmd_header h = {TK_ONVIF_MAGIC, 226, 4100, 0}, out;
    tk_onvif_header_encode(&h, b);
    EXPECT_EQ(b[0], 0x68);
    EXPECT_EQ(b[3], 0x13);
    EXPECT_EQ(tk_onvif_header_decode(b, 16, &out), 0);
    EXPECT_EQ(out.code, 226u);
    // Fifteen bytes are fewer than the 16 a head needs.
    EXPECT_EQ(tk_onvif_header_decode(b, 15, &out), -1) << "short";
    h.length = 4101;
    tk_onvif_header_encode(&h, b);
    // 4100 was accepted above and 4101 is refused, so 4100 is the largest payload length the
    // decoder takes.
    EXPECT_EQ(tk_onvif_header_decode(b, 16, &out), -1) << "more than the payload buffer";
    h = {0x13572469, 20, 0, 0};
    tk_onvif_header_encode(&h, b);
    // Only the magic differs from an otherwise plain head with code 20 and length 0.
    EXPECT_EQ(tk_onvif_header_decode(b, 16, &out), -1) << "wrong magic";

    uint8_t field[8];
    memset(field, 'x', sizeof field);
    EXPECT_EQ(tk_onvif_get_text(field, sizeof field), "xxxxxxxx") << "unterminated: never past the field";
    // put_text keeps size-1 bytes and a NUL, so "a long title" in 8 bytes becomes "a long " (7
    // characters) with field[7] set to 0.
    tk_onvif_put_text(field, sizeof field, "a long title");
    EXPECT_EQ(tk_onvif_get_text(field, sizeof field), "a long ");
    EXPECT_EQ(field[7], 0);
}

// Runs each stream record through the correction and compares codec, rate control, bit rate, frame
// rate and key interval. Out-of-range values are replaced: the first row's 4096, 30 and 3 become
// 1536, 25 and 5. Accepted values such as the second row's 2048, 25 and 200 stay.
TEST(OnvifRecords, StreamCorrection)
{
    struct {
        tk_onvif_stream_record in, out;
    } cases[] = {
        {{0, 1, 0, 1920, 1080, 4096, 30, 3}, {0, 1, 0, 1920, 1080, 1536, 25, 5}},
        {{0, 7, 3, 1920, 1080, 2048, 25, 200}, {0, 5, 0, 1920, 1080, 2048, 25, 200}},
        {{1, 5, 1, 640, 360, 15, 0, 201}, {1, 5, 1, 640, 360, 1536, 25, 100}},
        {{1, 1, 0, 640, 360, -5, -1, -7}, {1, 1, 0, 640, 360, 1536, 25, 100}},
    };
    for (auto &c : cases) {
        tk_onvif_stream_record s = c.in;
        QZ_FLASH_CheckVideoEncParam(&s, nullptr);
        EXPECT_EQ(s.codec, c.out.codec);
        EXPECT_EQ(s.rate_control, c.out.rate_control);
        EXPECT_EQ(s.bitrate, c.out.bitrate);
        EXPECT_EQ(s.fps, c.out.fps);
        EXPECT_EQ(s.gop, c.out.gop);
    }
}

// ONVIF positions run from -1 to 1 and map onto a 1920x1080 frame with y pointing up. x=0 gives
// (0+1)/2·1920 = 960, and (-1, 1) is the top-left pixel (0, 0).
TEST(OnvifRecords, OsdPositionsAreRangeChecked)
{
    int px = -1, py = -1;
    EXPECT_TRUE(tk_onvif_osd_from_onvif(0, 0, &px, &py));
    EXPECT_EQ(px, 960);
    EXPECT_EQ(py, 540);
    EXPECT_TRUE(tk_onvif_osd_from_onvif(-1, 1, &px, &py));
    EXPECT_EQ(px, 0);
    EXPECT_EQ(py, 0);
    // NaN, infinity, anything above 1 and a huge negative are refused on either axis. The outputs
    // are not checked after a refusal.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.01f,
                         -3e38f};
    for (float f : bad) {
        EXPECT_FALSE(tk_onvif_osd_from_onvif(f, 0, &px, &py)) << f;
        EXPECT_FALSE(tk_onvif_osd_from_onvif(0, f, &px, &py)) << f;
    }
    float x, y;
    // In the other direction, pixel (1920, 1080), the bottom-right corner, gives (1, -1).
    tk_onvif_osd_to_onvif(1920, 1080, &x, &y);
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_FLOAT_EQ(y, -1);
}

TEST(OnvifRecords, DatesKeepTheirYear)
{
    // Builds the 24-byte date record as six 32-bit words in the order hour, minute, second, year,
    // month, day, then decodes it.
    auto date = [](int h, int mi, int s, int y, int mo, int d) {
        uint8_t p[24];
        const int v[] = {h, mi, s, y, mo, d};
        for (int i = 0; i < 6; i++)
            tk_onvif_put_u32(p + 4 * i, (uint32_t)v[i]);
        return tk_onvif_date_decode(p);
    };
    // A stored year of 32 decodes to 2032, and 29 February is valid because 2032 is a leap year.
    tk_onvif_date d = date(12, 0, 0, 32, 2, 29);
    EXPECT_EQ(d.year, 2032) << "no wrap at 2032";
    EXPECT_TRUE(tk_onvif_date_valid(&d));
    d = date(12, 0, 0, 45, 6, 1);
    EXPECT_EQ(d.year, 2045);
    EXPECT_TRUE(tk_onvif_date_valid(&d));
    // Each entry breaks one rule: 29 February 2031 (not a leap year), hour 24, minute 60, second
    // 60, month 13, 31 April, year 100, and -1 for year and for hour.
    const tk_onvif_date bad[] = {date(12, 0, 0, 31, 2, 29), date(24, 0, 0, 30, 1, 1), date(0, 60, 0, 30, 1, 1),
                                 date(0, 0, 60, 30, 1, 1),  date(0, 0, 0, 30, 13, 1), date(0, 0, 0, 30, 4, 31),
                                 date(0, 0, 0, 100, 1, 1),  date(0, 0, 0, -1, 1, 1),  date(-1, 0, 0, 30, 1, 1)};
    for (const tk_onvif_date &b : bad)
        EXPECT_FALSE(tk_onvif_date_valid(&b)) << b.year << "-" << b.month << "-" << b.day << " " << b.hour;
}

// Sends the request with its terminating NUL counted in the length, expects a 0 return, and
// returns the reply up to its NUL.
std::string system_data(const std::string &request)
{
    char reply[TK_ONVIF_JSON_REPLY_LEN];
    EXPECT_EQ(tk_system_data(request.c_str(), request.size() + 1, reply, sizeof reply), 0);
    return reply;
}

// The command's text is every byte up to the record's end: JSON has no NUL, so
// one with anything but NULs after it refuses the command, whatever stands before.
TEST(OnvifJson, ANulBeforeTheEndRefusesTheCommand)
{
    const std::string get = "{\"cmd_name\": \"TK_SETTING_GET_FILLLIGHT_OPTION\", \"msg_id\": \"m1\"}";
    const std::string nul(1, '\0');
    auto code = [](const std::string &text) {
        char reply[TK_ONVIF_JSON_REPLY_LEN];
        std::string record = text;
        // Pads with NULs to the payload buffer's size less 4, so a clean request is followed only
        // by NULs.
        record.resize(TK_ONVIF_PAYLOAD_MAX - 4, '\0'); // as the command socket's buffer holds it
        EXPECT_EQ(tk_system_data(record.data(), record.size(), reply, sizeof reply), 0);
        cJSON *parsed = cJSON_Parse(reply);
        // A reply that fails to parse or lacks a string "code" yields "", which matches neither
        // expected code.
        std::string c = cJSON_IsString(cJSON_GetObjectItem(parsed, "code")) ? cJSON_GetObjectItem(parsed, "code")->valuestring : "";
        cJSON_Delete(parsed);
        return c;
    };
    // Trailing NULs alone are accepted.
    EXPECT_EQ(code(get), "C0000");
    // A NUL ahead of any non-NUL byte refuses the command. The bytes behind it may be junk, deep
    // brackets, the request itself, or the rest of a request split at byte 20.
    for (const std::string &text : {get + nul + "junk", get + nul + std::string(999, '['), nul + get,
                                    nul + std::string(999, '[') + std::string(999, ']'),
                                    get.substr(0, 20) + nul + get.substr(20)})
        EXPECT_EQ(code(text), "C0400") << text.substr(0, 40);
}

TEST(OnvifJson, CleaningHeadsAndUnknownCommands)
{
    // The outer quotes become spaces and every backslash is dropped, turning "\"{\\\"a\\\": 1}\""
    // into " {\"a\": 1} ".
    EXPECT_EQ(tk_onvif_json_clean("\"{\\\"a\\\": 1}\"", 100), " {\"a\": 1} ");
    std::string big(5000, 'x');
    // The output is capped at 2047 characters, whatever the input length.
    EXPECT_EQ(tk_onvif_json_clean(big.c_str(), big.size()).size(), 2047u);

    // Quote-wrapped with escaped inner quotes: accepted.
    std::string r = system_data("\"{\\\"cmd_name\\\": \\\"TK_SETTING_GET_FILLLIGHT_OPTION\\\", \\\"msg_id\\\": "
                                "\\\"m1\\\", \\\"channel\\\": 2, \\\"sequence\\\": 9}\"");
    // rfind from position 0 is a prefix test. The reply must begin with the head in fixed order,
    // with cmd_name suffixed "_R" and channel and sequence copied from the request, followed by
    // the option list.
    EXPECT_EQ(r.rfind("{\"service_type\": \"\",\"msg_id\": \"m1\",\"cmd_name\": "
                      "\"TK_SETTING_GET_FILLLIGHT_OPTION_R\",\"ver\": \"\",\"code\": \"C0000\",\"msg\": \"SUCESS\","
                      "\"channel\": 2,\"sequence\": 9,\"filllight\": [{\"name\": \"daynightmode\"",
                      0),
              0u)
        << r;
    cJSON *parsed = cJSON_Parse(r.c_str());
    EXPECT_NE(parsed, nullptr) << "the option list is valid JSON";
    cJSON_Delete(parsed);

    // Unknown command: C0400 with the request's head; echoed texts stay JSON.
    r = system_data("{\"service_type\": \"st\",\"msg_id\": \"a</b>\x01\",\"cmd_name\": \"TK_SETTING_NOPE\","
                    "\"ver\": \"1.0\",\"channel\": 1,\"sequence\": 3}");
    parsed = cJSON_Parse(r.c_str());
    ASSERT_NE(parsed, nullptr) << r;
    EXPECT_STREQ(cJSON_GetObjectItem(parsed, "code")->valuestring, "C0400");
    EXPECT_STREQ(cJSON_GetObjectItem(parsed, "msg")->valuestring, "ERROR");
    EXPECT_STREQ(cJSON_GetObjectItem(parsed, "cmd_name")->valuestring, "TK_SETTING_NOPE_R");
    EXPECT_EQ(cJSON_GetObjectItem(parsed, "sequence")->valueint, 3);
    cJSON_Delete(parsed);

    // The lookback reply carries no sequence; not JSON at all still gets a head.
    EXPECT_EQ(system_data("{\"cmd_name\": \"TK_SETTING_GET_LOOKBACK_VIDEO_URL\", \"sequence\": 4}"),
              "{\"service_type\": \"\",\"msg_id\": \"\",\"cmd_name\": \"TK_SETTING_GET_LOOKBACK_VIDEO_URL_R\",\"ver\": "
              "\"\",\"code\": \"C0000\",\"msg\": \"SUCESS\",\"channel\": 0,\"lookbackurl\": \"\"}");
    // Text that does not parse gets empty head texts, the bare "_R" cmd_name, C0400, and channel
    // and sequence 0.
    EXPECT_EQ(system_data("not json"), "{\"service_type\": \"\",\"msg_id\": \"\",\"cmd_name\": \"_R\",\"ver\": \"\","
                                       "\"code\": \"C0400\",\"msg\": \"ERROR\",\"channel\": 0,\"sequence\": 0}");
}

// The cleaning drops every backslash, which undoes the daemon's escaped quotes
// around a wrapped request and turns any other escape into its letters. A
// request that would so read otherwise than sent is refused as one that does
// not parse (the head's texts empty); escapes that keep its meaning are served.
TEST(OnvifJson, EscapesTheCleaningWouldChangeRefuseTheRequest)
{
    // The request's command-name member, reused by most cases with a different msg_id.
    const std::string get = R"("cmd_name": "TK_SETTING_GET_FILLLIGHT_OPTION")";
    const struct {
        std::string text;
        const char *code, *msg_id;
    } cases[] = {
        {"{" + get + R"(, "msg_id": "m1"})", "C0000", "m1"},
        {"{" + get + R"(, "msg_id": "a\/b"})", "C0000", "a/b"}, // "\/" is "/" either way
        {R"("{\"cmd_name\": \"TK_SETTING_GET_FILLLIGHT_OPTION\", \"msg_id\": \"m1\"}")", "C0000", "m1"},
        // A name cut at a NUL (read "...OPTIONu0000x", which runs), a member name
        // cut at one, in a wrapped request too.
        {R"({"cmd_name": "TK_SETTING_GET_FILLLIGHT_OPTION\u0000x", "msg_id": "m1"})", "C0400", ""},
        {"{" + get + R"(, "msg\u0000_id": "m1"})", "C0400", ""},
        {R"("{\"cmd_name\": \"TK_SETTING_GET_FILLLIGHT_OPTION\\u0000x\", \"msg_id\": \"m1\"}")", "C0400", ""},
        // Lone surrogates: no character at all (read "ud800").
        {"{" + get + R"(, "msg_id": "\ud800"})", "C0400", ""},
        {"{" + get + R"(, "msg_id": "x\udc00"})", "C0400", ""},
        // Escapes of characters, which the cleaning reads as other letters.
        {"{" + get + R"(, "msg_id": "a\u0001"})", "C0400", ""},
        {"{" + get + R"(, "msg_id": "a\nb"})", "C0400", ""},
        {"{" + get + R"(, "msg_id": "a\\b"})", "C0400", ""},
        {"{" + get + R"(, "msg_id": "\u00e9\ud83d\ude00"})", "C0400", ""},
        {"{" + get + R"(, "msg_id": "a\"b"})", "C0400", ""},
    };
    // A refused request's reply carries an empty msg_id, like one that does not parse. Served
    // requests echo the msg_id after cleaning, so "a\/b" comes back as "a/b".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string r = system_data(c.text);
        cJSON *parsed = cJSON_Parse(r.c_str());
        ASSERT_NE(parsed, nullptr) << r;
        EXPECT_STREQ(cJSON_GetObjectItem(parsed, "code")->valuestring, c.code) << r;
        EXPECT_STREQ(cJSON_GetObjectItem(parsed, "msg_id")->valuestring, c.msg_id) << r;
        cJSON_Delete(parsed);
    }
}

// The login check follows the web user file, and code 102 never hands out the
// password: only whether "admin" still has the default one.
TEST(OnvifAuth, LoginCheckAndUserConfig)
{
    // Builds the web user file under the test root. The parent directories are made one level at a
    // time, and an existing directory is left as it is.
    std::string dir = tk_test_root() + "/data/config/user";
    mkdir((tk_test_root() + "/data/config").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    char digest[33];
    // The file stores the digest of user name and password, not the password itself.
    tk_web_auth_digest("admin", "907183", digest);
    // The guest line comes first, so admin's entry must be found past a line that does not match.
    tk_test_write(dir + "/auth.txt", "user name=guest password=0 roles=x\nuser name=admin password=" +
                                         std::string(digest) + " roles=administrator\n");
    int ok = -1;
    // The return value of 0 means the check ran, while ok carries its result: 1 for the right
    // password and 0 for a wrong one.
    EXPECT_EQ(tk_auth_check_password(1, "admin", "907183", &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(tk_auth_check_password(1, "admin", "wrong", &ok), 0);
    EXPECT_EQ(ok, 0);
    // With a first argument of 0, the call returns 16 instead of 0.
    EXPECT_EQ(tk_auth_check_password(0, "admin", "907183", &ok), 16);

    const tk_onvif_cmd *cmd = tk_onvif_cmd_find(102);
    ASSERT_NE(cmd, nullptr);
    ASSERT_EQ(cmd->reply_len, 44u);
    // The request is a full payload buffer of zeros except byte 0.
    std::vector<uint8_t> req(TK_ONVIF_PAYLOAD_MAX, 0), reply(44, 0);
    req[0] = 7;
    cmd->handler(req.data(), reply.data());
    // Byte 0 of the request comes back in byte 0 of the reply.
    EXPECT_EQ(reply[0], 7);
    // With the default password still set, the reply names "admin" in the 17 bytes from offset 8.
    // The 19 bytes from offset 25 to the end stay zero.
    EXPECT_EQ(tk_onvif_get_text(reply.data() + 8, 17), "admin");
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 25, reply.end()), std::vector<uint8_t>(19, 0))
        << "no password in the reply";

    // Once admin's password is no longer the default, the handler returns only the echoed byte and
    // 43 zero bytes, without even the user name.
    tk_web_auth_digest("admin", "changed", digest);
    tk_test_write(dir + "/auth.txt", "user name=admin password=" + std::string(digest) + " roles=administrator\n");
    // The reply is zeroed again so bytes left from the first call cannot pass the check.
    std::fill(reply.begin(), reply.end(), 0);
    cmd->handler(req.data(), reply.data());
    EXPECT_EQ(reply[0], 7);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 1, reply.end()), std::vector<uint8_t>(43, 0));
}

// Unknown codes have no table entry. Each known code has a fixed reply length, from 20 bytes for
// code 211 up to 8418 for code 154.
TEST(OnvifRecords, CommandTable)
{
    EXPECT_EQ(tk_onvif_cmd_find(999), nullptr) << "unknown codes get an empty reply";
    const std::pair<uint32_t, uint32_t> lengths[] = {{20, 76}, {22, 456}, {40, 320}, {44, 24}, {96, 32},
                                                     {154, 8418}, {192, 612}, {211, 20}, {226, 2048}};
    for (auto &l : lengths) {
        const tk_onvif_cmd *c = tk_onvif_cmd_find(l.first);
        ASSERT_NE(c, nullptr) << l.first;
        EXPECT_EQ(c->reply_len, l.second) << l.first;
    }
}

} // namespace
