// The ONVIF side in tovapp on a LAN of its own: an outside ONVIF client (npm
// "onvif") and raw Probes from the LAN peer, the Hello at start and after a
// network change, the daemon stand-in's commands over 127.0.0.1:7654 with the
// settings they change, and hostile or outside connections to the socket.
#include "tk_app_test.h"
#include "tk_onvif_cmd.h"
#include "tk_test_clients.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_root.h"

#include <arpa/inet.h>
#include <cstring>
#include <regex>
#include <sstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Camera {
    AppRun run;
    std::unique_ptr<TestProcess> daemon, hellos;
    std::string ip;
};
Camera *cam;

const std::string kPeerScript = std::string(TK_SOURCE_DIR) + "/tests/onvif/wsd_peer.py";

std::vector<std::string> in_peer(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"/usr/bin/nsenter", std::string("--net=") + getenv("TK_PEER_NETNS")});
    return argv;
}

// The stand-in daemon's answers to commands sent one after the other: each reply
// record in hex, or "none" when the camera closed without a reply.
std::vector<std::string> commands(const std::vector<std::pair<uint32_t, std::string>> &list)
{
    std::vector<std::string> argv = {tk_test_bin("tovrinax_onvif"), "cmd"}, replies;
    for (auto &c : list) {
        argv.push_back(std::to_string(c.first));
        argv.push_back(c.second.empty() ? "-" : c.second);
    }
    std::string out;
    tk_test_run(argv, &out, {"TK_ROOT=" + cam->run.root});
    std::istringstream in(out);
    std::string head, rec;
    while (std::getline(in, head) && std::getline(in, rec))
        replies.push_back(head.find(" none") != std::string::npos ? "none" : rec);
    replies.resize(list.size(), "none");
    return replies;
}

std::string command(uint32_t code, const std::string &hex = "")
{
    return commands({{code, hex}})[0];
}

// Replies of the JSON command to each text, in order.
std::vector<std::string> json_commands(const std::vector<std::string> &texts)
{
    std::vector<std::string> argv = {tk_test_bin("tovrinax_onvif"), "json"}, replies;
    argv.insert(argv.end(), texts.begin(), texts.end());
    std::string out;
    EXPECT_EQ(tk_test_run(argv, &out), 0) << out;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("code=", 0) != 0)
            replies.push_back(line);
    replies.resize(texts.size());
    return replies;
}

std::string le32(uint32_t v)
{
    char b[9];
    snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return b;
}

std::string lef(float f)
{
    uint32_t v;
    memcpy(&v, &f, sizeof v);
    return le32(v);
}

std::string hex_text(const std::string &text, size_t size)
{
    std::string h;
    char b[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(b, sizeof b, "%02x", i < text.size() ? (unsigned char)text[i] : 0);
        h += b;
    }
    return h;
}

// A JSON set of cmd_name TK_SETTING_SET_<what> with the members given.
std::string set_json(const std::string &what, const std::string &members)
{
    return "{\"cmd_name\": \"TK_SETTING_SET_" + what + "\"" + (members.empty() ? "" : "," + members) + "}";
}

std::string json_code(const std::string &reply)
{
    size_t at = reply.find("\"code\": \"");
    return at == std::string::npos ? "no code in " + reply : reply.substr(at + 9, 5);
}

struct Probe {
    std::string types, scopes, match_by;
};

// Probes from the LAN peer, all at once; the answers to each ("" for none) that
// came within 5 s, which a loaded machine's camera takes to answer.
std::vector<std::string> probes(const std::vector<Probe> &list)
{
    std::vector<std::string> argv = {"python3", kPeerScript, "probe", "5"}, answers(list.size());
    for (auto &p : list)
        argv.insert(argv.end(), {p.types, p.scopes, p.match_by});
    std::string out;
    tk_test_run(in_peer(argv), &out, {}, {}, 120000);
    std::istringstream in(out);
    int at = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("probe ", 0) == 0)
            at = std::stoi(line.substr(6));
        else if (at >= 0 && at < (int)list.size() && line != "end")
            answers[at] += line;
    }
    return answers;
}

class OnvifRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(tk_test_has_peer()) << "run under tools/sandbox --peer";
        cam = new Camera;
        cam->run.root = tk_test_root();
        tk_test_write(cam->run.root + "/data/tk_log_config.json", "{}");
        // The web server's user file, as the web server lays it out.
        mkdir((cam->run.root + "/data/config").c_str(), 0755);
        mkdir((cam->run.root + "/data/config/user").c_str(), 0755);
        tk_test_write(cam->run.root + "/data/config/user/auth.txt",
                      tk_test_read(cam->run.root + "/vendor/web/config/auth.txt"));
        ASSERT_EQ(tk_test_peer_run(std::string("ip route add 224.0.0.0/4 dev ") + getenv("TK_PEER_IF")), 0);
        cam->hellos = std::make_unique<TestProcess>(in_peer({"python3", kPeerScript, "listen"}));
        ASSERT_TRUE(cam->hellos->wait_output("listening", 60000)) << cam->hellos->output();
        cam->daemon = std::make_unique<TestProcess>(std::vector<std::string>{tk_test_bin("tovrinax_onvif")},
                                                    std::vector<std::string>{"TK_ROOT=" + cam->run.root});
        ASSERT_TRUE(cam->daemon->wait_output("ready", 60000)) << cam->daemon->output();
        app_restart(cam->run);
        ASSERT_TRUE(cam->run.app->wait_output("Start QZ_ONVIF_COMM_Task", 120000)) << cam->run.log();
        ASSERT_TRUE(cam->hellos->wait_output("hello http://192.168.77.", 60000)) << cam->hellos->output();
        std::string h = cam->hellos->output();
        size_t at = h.find("hello http://") + 13;
        cam->ip = h.substr(at, h.find(':', at) - at);
        // Search replies open once the network module allows them; a first Probe
        // (reported to it as a searching peer) is not answered before.
        EXPECT_EQ(probes({{"dn:NetworkVideoTransmitter", "-", "-"}})[0], "");
        ASSERT_TRUE(cam->run.app->wait_output("flag=1", 60000)) << cam->run.log();
    }
    static void TearDownTestSuite()
    {
        delete cam;
        cam = nullptr;
    }
    void SetUp() override
    {
        if (!cam || cam->ip.empty())
            GTEST_SKIP() << "the camera did not come up";
    }
};

TEST_F(OnvifRun, OutsideClientFindsTheCamera)
{
    std::string xaddrs = "http://" + cam->ip + ":2000/onvif/device_service";
    EXPECT_NE(cam->hellos->output().find("hello " + xaddrs), std::string::npos) << "the Hello at start";
    // By the route for the group, and from the LAN's interface named (as where
    // that route leads elsewhere); a name without an address is refused, not
    // taken for any interface.
    const char *peerIf = getenv("TK_PEER_IF");
    ASSERT_NE(peerIf, nullptr);
    const struct {
        std::vector<std::string> args;
        int rc;
        std::string want;
    } cases[] = {
        {{}, 0, " " + xaddrs + "\n"},
        {{peerIf}, 0, " " + xaddrs + "\n"},
        {{"nosuchif0"}, 1, "error no IPv4 address on nosuchif0\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"node", tk_test_tool("onvif/client/probe.js"), "2000"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(tk_test_run(in_peer(argv), &out, {}, {}, 120000), c.rc) << out; // node starts slowly under load
        EXPECT_NE(out.find(c.want), std::string::npos) << out;
        if (c.rc == 0) {
            EXPECT_NE(out.find("camera urn:uuid:20550D-0264-0A00-"), std::string::npos) << out;
        }
    }
}

TEST_F(OnvifRun, RawProbes)
{
    const std::string nvt = "dn:NetworkVideoTransmitter";
    struct {
        Probe probe;
        std::vector<std::string> want; // empty: no answer at all
    } cases[] = {
        {{nvt, "-", "-"},
         {"<wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:20550D-0264-0A00-",
          "<wsdd:Types>dn:NetworkVideoTransmitter</wsdd:Types>",
          "<wsdd:XAddrs>http://" + cam->ip + ":2000/onvif/device_service</wsdd:XAddrs>",
          "<wsdd:MetadataVersion>95292654</wsdd:MetadataVersion>",
          "onvif://www.onvif.org/hardware/HD_1080P_HISI onvif://www.onvif.org/Profile/Streaming </wsdd:Scopes>"}},
        {{"dn:SomethingElse", "", "-"}, {"<wsdd:Types>dn:NetworkVideoTransmitter</wsdd:Types>"}},
        {{nvt, "onvif://www.onvif.org/location/country/china", "-"},
         {"<wsdd:Scopes>onvif://www.onvif.org/location/country/china</wsdd:Scopes>"}},
        {{nvt, "onvif://www.onvif.org/name/somebody-else", "-"}, {}},
        {{nvt, "http://other.vendor/scope", "-"}, {}},
        {{"-", "-", "-"}, {}},
        {{nvt, "onvif://www.onvif.org/name", "http://example.com/rule/unknown"},
         {"<SOAP-ENV:Value>d:MatchingRuleNotSupported</SOAP-ENV:Value>",
          "The matching rule specified is not supported", "<wsa:RelatesTo>uuid:"}},
    };
    std::vector<Probe> list;
    for (auto &c : cases)
        list.push_back(c.probe);
    std::vector<std::string> answers = probes(list);
    for (size_t i = 0; i < list.size(); i++) {
        SCOPED_TRACE(list[i].types + " | " + list[i].scopes + " | " + list[i].match_by);
        if (cases[i].want.empty()) {
            EXPECT_EQ(answers[i], "");
        }
        for (auto &w : cases[i].want)
            EXPECT_NE(answers[i].find(w), std::string::npos) << w << "\n" << answers[i];
    }
}

// A truncated datagram is a message of its own: the whole Probe right behind it
// is answered at once, not taken as the rest of the broken one.
TEST_F(OnvifRun, TruncatedDatagramLeavesTheNextProbeAlone)
{
    std::string out;
    tk_test_run(in_peer({"python3", kPeerScript, "junk", "20"}), &out, {}, {}, 60000);
    EXPECT_EQ(out.rfind("answer ", 0), 0u) << out;
    EXPECT_NE(out.find("<wsdd:Types>dn:NetworkVideoTransmitter</wsdd:Types>"), std::string::npos) << out;
}

// Every get's reply sent back as its set, as the daemon saves what it read: each
// is taken (JSON "C0000", a record its zeroed reply) and not a byte of any
// settings or timer file changes, nor is a file made. In states where a set
// stored something else than its get reported: as shipped, with the night mode
// automatic and no night plan yet (the plan was made), detections off with
// their thresholds (stored as 0); a line on with its arrow (drawn anew without
// a direction), a motion sensitivity the threshold does not give, G.711 u-law
// (the get reported A-law), overlays where the position conversion truncates a
// pixel; a region whose points the set exchanges back; person detection on,
// which switched the others off with their schedules on (each schedule stored
// again, off). Runs before the other settings tests, before any night window
// is set.
TEST_F(OnvifRun, GetsSentBackAsSetsChangeNothing)
{
    const std::string user = cam->run.root + "/data/config/user", rw = user + "/rw_config.json";
    ASSERT_TRUE(cam->run.app->wait_output_count("alarm plan count", 11, 120000)) << cam->run.log();
    ASSERT_FALSE(tk_test_exists(user + "/timer_ircut.json"));
    auto points = [](std::vector<int> v) {
        std::string hex;
        for (int p : v)
            hex += le32((uint32_t)p);
        return hex;
    };
    const struct {
        const char *state;
        std::vector<std::pair<uint32_t, std::string>> sets;
        std::vector<std::pair<std::string, std::string>> keys; // rw_config.json
    } states[] = {
        {"as shipped", {}, {}},
        {"line, sensitivity, u-law, overlays",
         {{119, le32(60) + le32(1) + points({100, 500, 1800, 520})}, {105, le32(7)}},
         {{"rw_alm_motion_detect_sensitivity", "3"},
          {"rw_osd_display_time_coord", "(7,7)"},
          {"rw_osd_display_title_coord", "(1,2)"}}},
        {"region wound the other way", {{117, le32(60) + points({100, 100, 50, 200, 80, 400, 60, 300})}}, {}},
        {"person on", {{115, le32(50) + hex_text("0P8A8A==", 256)}}, {}},
    };
    const struct {
        uint32_t get, set;
        std::string reply;
    } records[] = {
        {71, 72, ""},   {73, 74, ""},   {96, 97, ""},   {98, 99, ""},   {104, 105, ""},      {107, 108, ""},
        {112, 113, ""}, {114, 115, ""}, {116, 117, ""}, {118, 119, ""}, {120, 121, le32(0)}, {192, 193, ""},
        {20, 21, ""},   {22, 23, ""},   {26, 27, ""},   {32, 33, ""},
    };
    for (const auto &st : states) {
        SCOPED_TRACE(st.state);
        for (const auto &set : st.sets)
            ASSERT_EQ(command(set.first, set.second), "") << set.first;
        for (const auto &key : st.keys)
            tk_test_set_default(rw, key.first, key.second);
        for (const char *what : {"FILLLIGHT", "VIDEO", "IMAGE", "VOLUME", "STORAGE"}) {
            std::string got = json_commands({std::string("{\"cmd_name\": \"TK_SETTING_GET_") + what + "\"}"})[0];
            std::string set = std::regex_replace(got, std::regex("\"TK_SETTING_GET_([A-Z]+)_R\""),
                                                 "\"TK_SETTING_SET_$1\"");
            const auto before = tk_test_dir_files(user);
            std::string reply = json_commands({set})[0];
            EXPECT_EQ(json_code(reply), "C0000") << set << "\n" << reply;
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "") << set;
        }
        for (const auto &r : records) {
            std::string got = command(r.get);
            const auto before = tk_test_dir_files(user);
            EXPECT_EQ(command(r.set, got), r.reply) << r.get << " sent back as " << r.set << ": " << got;
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "")
                << r.get << " sent back as " << r.set << ": " << got;
        }
    }
    // A new title alone keeps the title's place, where converted back it lay a
    // pixel off.
    tk_test_set_default(rw, "rw_osd_display_title_coord", "(1,2)");
    std::string title = command(73);
    ASSERT_EQ(title.size(), 2u * 76);
    title.replace(24, 128, hex_text("round trip", 64));
    EXPECT_EQ(commands({{74, title}, {73, ""}}), (std::vector<std::string>{"", title}));
    // A-law again, as the tests after this one find it.
    EXPECT_EQ(command(105, le32(3)), "");
}

// Fixed records byte for byte, and sets read back through their gets.
TEST_F(OnvifRun, DaemonCommands)
{
    struct {
        uint32_t code;
        std::string request, reply;
    } table[] = {
        {20, "", le32(0) + hex_text("tovrinax", 68) + le32(0)},
        {62, "", le32(5) + le32(1) + le32(1)},
        {161, le32(42), le32(42)},
        {153, std::string(64, '0') + "abcd", std::string(64, '0') + "abcd" + std::string(12, '0')},
        {211, "", hex_text("24.55.8.1", 16) + "2a022a02"},
        {224, "", "01010100"},
        {154, "", std::string(2 * 8418, '0')},
        {104, "", le32(3) + le32(8) + le32(8) + le32(0)},
        {999, "", ""},
        // The main stream: frame rate 25, I-frame interval 5, bit rate 1536.
        {97, "0100000100000000" + le32(1920) + le32(1080) + le32(1536) + le32(25) + le32(5) +
                 le32(0),
         ""},
        // OSD time at the frame's centre; then a NaN, refused: no reply, nothing changed.
        {72, le32(1) + lef(-0.5f) + lef(0.5f), ""},
        {72, le32(1) + "0000c07f" + lef(0), "none"},
        // Occlusion on with threshold 41: the reply's 4 bytes stay zero.
        {121, le32(41), le32(0)},
        {120, "", le32(41)},
    };
    std::vector<std::pair<uint32_t, std::string>> list;
    for (auto &row : table)
        list.push_back({row.code, row.request});
    list.insert(list.end(), {{114, ""}, {96, ""}, {71, ""}, {102, "07"}});
    std::vector<std::string> replies = commands(list);
    for (size_t i = 0; i < sizeof table / sizeof table[0]; i++)
        EXPECT_EQ(replies[i], table[i].reply) << "code " << table[i].code;
    size_t n = sizeof table / sizeof table[0];
    EXPECT_EQ(replies[n].substr(0, 8), le32(0)) << "person detection went off";
    std::string main = command(96);
    ASSERT_EQ(main.size(), 64u) << main;
    EXPECT_EQ(main.substr(32, 8), le32(1536)) << "bit rate";
    EXPECT_EQ(main.substr(40, 8), le32(25)) << "frame rate";
    EXPECT_EQ(main.substr(48, 8), le32(5)) << "I-frame interval";
    EXPECT_EQ(replies[n + 2].substr(8, 16), lef(-0.5f) + lef(0.5f)) << "(480, 270) in the frame";
    // "admin" still has the default password: the daemon learns the user name only.
    EXPECT_EQ(replies[n + 3], "07" + std::string(14, '0') + hex_text("admin", 17) + std::string(38, '0'));
}

TEST_F(OnvifRun, JsonSettings)
{
    std::vector<std::string> r = json_commands(
        {"{\"cmd_name\": \"TK_SETTING_SET_FILLLIGHT\",\"msg_id\": \"7\",\"sequence\": 2,\"daynightmode\": 2,"
         "\"filllightmode\": 1,\"duration\": 30,\"brightness\": 60,\"begintime\": 3600,\"endtime\": 7200}",
         "\"{\\\"cmd_name\\\": \\\"TK_SETTING_GET_FILLLIGHT\\\"}\"", "{\"cmd_name\": \"TK_SETTING_GET_DEVICE_INFO\"}",
         "{\"cmd_name\": \"TK_SETTING_SET_VIDEO\",\"video\": [{\"name\": \"main\",\"encode\": \"H265\","
         "\"resolution\": \"1920*1080\",\"ratecontrol\": \"VBR\",\"fps\": 20,\"bitrate\": 2000,\"gop\": 40}]}",
         "{\"cmd_name\": \"TK_SETTING_GET_VIDEO\"}",
         // Night windows the night-mode plan cannot hold: refused, nothing stored.
         "{\"cmd_name\":\"TK_SETTING_SET_FILLLIGHT\",\"daynightmode\":3,\"begintime\":-1,\"endtime\":2147483647}",
         "{\"cmd_name\":\"TK_SETTING_SET_FILLLIGHT\",\"daynightmode\":3,\"begintime\":86400,\"endtime\":0}",
         "{\"cmd_name\":\"TK_SETTING_SET_FILLLIGHT\",\"daynightmode\":3,\"begintime\":0,\"endtime\":172800}",
         "{\"cmd_name\":\"TK_SETTING_SET_FILLLIGHT\",\"daynightmode\":3,\"begintime\":-2147483648,\"endtime\":1e300}",
         "{\"cmd_name\": \"TK_SETTING_GET_FILLLIGHT\"}"});
    EXPECT_NE(r[0].find("\"cmd_name\": \"TK_SETTING_SET_FILLLIGHT_R\",\"ver\": \"\",\"code\": \"C0000\""),
              std::string::npos)
        << r[0];
    // Night-vision mode 2 was stored as 0 and reads back as 2.
    EXPECT_NE(r[1].find(",\"daynightmode\": 2,\"filllightmode\": 1,\"duration\": 30,\"brightnessmode\": 0,"
                        "\"brightness\": 60,\"begintime\": 3600,\"endtime\": 7200,\"repeatdays\": "
                        "\"sun,mon,tue,wed,thu,fri,sat,\",\"enable\": 1}"),
              std::string::npos)
        << r[1];
    for (size_t i = 5; i < 9; i++)
        EXPECT_NE(r[i].find("\"code\": \"C0400\""), std::string::npos) << r[i];
    auto night = [](const std::string &reply) {
        size_t at = reply.find(",\"daynightmode\"");
        return at == std::string::npos ? "no settings in " + reply : reply.substr(at);
    };
    EXPECT_EQ(night(r[9]), night(r[1])) << "the stored night settings stay";
    EXPECT_NE(r[2].find(",\"wifi_mac\": \"000000000000\"}"), std::string::npos) << r[2];
    // Only a "main" element of H.265: both streams change codec.
    EXPECT_NE(r[4].find(",\"video\": [{\"name\": \"main\",\"encode\": \"H265\",\"resolution\": \"1920*1080\","
                        "\"fps\": 20,\"ratecontrol\": \"VBR\",\"bitrate\": 2000,\"gop\": 40,\"default\": 0},"
                        "{\"name\": \"second\",\"encode\": \"H265\""),
              std::string::npos)
        << r[4];
}

// Every number of the JSON commands at the ends of the int range and at -1 (all
// of a command's numbers at once): each set is refused, the query answered, and
// the camera keeps running (the sanitizers end it at the first overflow). The
// picture and the streams go back to their defaults.
TEST_F(OnvifRun, JsonNumbersAtTheEndsOfTheirRange)
{
    const struct {
        const char *cmd;
        const char *object; // the numbers' object ("video": both streams'), or null: the request
        std::vector<const char *> members;
    } table[] = {
        {"TK_SETTING_SET_FILLLIGHT", nullptr,
         {"daynightmode", "filllightmode", "duration", "brightnessmode", "brightness", "enable", "channel",
          "sequence"}},
        {"TK_SETTING_SET_IMAGE", nullptr, {"brightness", "contrast", "saturation", "sharpness", "flip", "whitebalance"}},
        {"TK_SETTING_SET_VOLUME", nullptr, {"speakerswitch", "speakervolume", "micswitch", "micvolume"}},
        {"TK_SETTING_SET_STORAGE", "storage", {"format", "recordmode"}},
        {"TK_SETTING_GET_LOCAL_VIDEO_LIST", nullptr, {"BeginTime", "EndTime", "QuerySize"}},
        {"TK_SETTING_SET_VIDEO", "video", {"fps", "bitrate", "gop"}}, // last: its streams are restored at once
    };
    std::vector<std::string> texts;
    for (const auto &row : table)
        for (const char *v : {"-2147483648", "2147483647", "-1"}) {
            std::string numbers;
            for (const char *m : row.members)
                numbers += std::string(",\"") + m + "\": " + v;
            std::string text = std::string("{\"cmd_name\": \"") + row.cmd + "\"";
            if (!row.object)
                text += numbers + "}";
            else if (row.object == std::string("storage"))
                text += ",\"storage\": {" + numbers.substr(1) + "}}";
            else
                text += ",\"video\": [{\"name\": \"main\"" + numbers + "},{\"name\": \"second\"" + numbers + "}]}";
            texts.push_back(text);
        }
    texts.push_back("{\"cmd_name\": \"TK_SETTING_SET_IMAGE\",\"default\": 1}");
    texts.push_back("{\"cmd_name\": \"TK_SETTING_SET_VIDEO\",\"video\": [{\"name\": \"main\",\"default\": 1}]}");
    std::vector<std::string> r = json_commands(texts);
    for (size_t i = 0; i < texts.size(); i++) {
        bool taken =
            texts[i].find("_GET_") != std::string::npos || texts[i].find("\"default\": 1") != std::string::npos;
        EXPECT_NE(r[i].find(taken ? "\"code\": \"C0000\"" : "\"code\": \"C0400\""), std::string::npos)
            << texts[i] << "\n" << r[i];
    }
    EXPECT_TRUE(cam->run.app->running()) << cam->run.log();
}

// A stream record for codes 97 and 99: codec (1 H.264, 5 H.265), size, bit
// rate, frame rate, key interval and rate control; as the gets answer them with
// the stream (0 main, 1 sub).
std::string stream_record(int codec, int w, int h, int kbps, int fps, int gop, int rc = 0, int stream = 0)
{
    char head[17];
    snprintf(head, sizeof head, "01%02x00%02x00%02x0000", stream, codec, rc);
    return head + le32(w) + le32(h) + le32(kbps) + le32(fps) + le32(gop) + le32(0);
}

// The 32-bit word at a byte offset of a reply in hex.
int32_t hex_i32(const std::string &hex, size_t offset)
{
    uint8_t b[4] = {};
    for (size_t i = 0; i < 4 && 2 * (offset + i) + 1 < hex.size(); i++)
        b[i] = (uint8_t)std::stoul(hex.substr(2 * (offset + i), 2), nullptr, 16);
    return tk_onvif_get_i32(b);
}

// The image record of code 193: brightness, saturation, contrast, sharpness.
std::string image_record(uint32_t b, uint32_t sat, uint32_t c, uint32_t sharp)
{
    std::string rec(2 * 612, '0');
    const std::pair<size_t, uint32_t> at[] = {{132, b}, {136, sat}, {140, c}, {464, sharp}};
    for (auto &a : at)
        rec.replace(2 * a.first, 8, le32(a.second));
    return rec;
}

// Every set the camera cannot hold as sent, through either form of command, is
// refused whole: "C0400" for the JSON command, no reply for a record; not one
// settings file changes. The streams still play at their stored sizes. Values
// the camera holds are answered with success and read back, and the fields a
// set leaves out keep their values.
TEST_F(OnvifRun, SettingsTheCameraCannotHoldAreRefusedWhole)
{
    const std::string user = cam->run.root + "/data/config/user";
    std::string storage = json_commands({"{\"cmd_name\": \"TK_SETTING_GET_STORAGE\"}"})[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(storage, m, std::regex("\"recordmode\": (-?\\d+)"))) << storage;
    const int recordmode = std::stoi(m[1]);
    const std::string days = "\"repeatdays\": \"sun,mon,tue,wed,thu,fri,sat,\"";
    const std::string main = "{\"name\": \"main\",", second = "{\"name\": \"second\",";
    std::string chinese21; // 63 bytes, as many as the title's field holds before its NUL
    for (int i = 0; i < 21; i++)
        chinese21 += "摄";
    auto video = [](const std::string &elements) { return set_json("VIDEO", "\"video\": [" + elements + "]"); };
    const std::vector<std::string> json_refused = {
        // Night light: numbers outside their range, wrapped into a byte before.
        set_json("FILLLIGHT", "\"duration\": 300"), set_json("FILLLIGHT", "\"brightness\": 356"),
        set_json("FILLLIGHT", "\"duration\": 61"), set_json("FILLLIGHT", "\"brightness\": -1"),
        set_json("FILLLIGHT", "\"brightness\": 1.5"), set_json("FILLLIGHT", "\"brightness\": \"50\""),
        set_json("FILLLIGHT", "\"brightness\": null"), set_json("FILLLIGHT", "\"duration\": true"),
        set_json("FILLLIGHT", "\"duration\": 1e300"), set_json("FILLLIGHT", "\"daynightmode\": 4"),
        set_json("FILLLIGHT", "\"daynightmode\": -1"), set_json("FILLLIGHT", "\"filllightmode\": 3"),
        set_json("FILLLIGHT", "\"brightnessmode\": 2"), set_json("FILLLIGHT", "\"begintime\": 86400"),
        set_json("FILLLIGHT", "\"endtime\": 172800"), set_json("FILLLIGHT", "\"begintime\": \"3600\""),
        set_json("FILLLIGHT", "\"enable\": 0"), set_json("FILLLIGHT", "\"repeatdays\": \"mon,tue\""),
        set_json("FILLLIGHT", "\"repeatdays\": \"sun,mon,tue,wed,thu,fri,sat,sat\""),
        set_json("FILLLIGHT", "\"brightness\": 30,\"begintime\": 3600,\"endtime\": 7200,\"duration\": 300"),
        // Video: sizes a stream does not offer, numbers out of range, unknown words.
        video(main + "\"resolution\": \"abc\"}"), video(main + "\"resolution\": \"99999*99999\"}"),
        video(main + "\"resolution\": \"" + std::string(1900, '9') + "\"}"),
        video(main + "\"resolution\": \"1920*1080x\"}"), video(main + "\"resolution\": \"+1920*1080\"}"),
        video(main + "\"resolution\": \"640*360\"}"), video(second + "\"resolution\": \"1920*1080\"}"),
        video(second + "\"resolution\": \"640*368\"}"), video(main + "\"fps\": 0}"), video(second + "\"fps\": 60}"),
        video(main + "\"fps\": 20.5}"), video(second + "\"bitrate\": -5}"), video(main + "\"bitrate\": 4096}"),
        video(second + "\"bitrate\": 2000}"), video(second + "\"gop\": 0}"), video(main + "\"gop\": 201}"),
        video(main + "\"gop\": \"50\"}"), video(main + "\"encode\": \"H266\"}"),
        video(main + "\"encode\": \"G711A\"}"), video(main + "\"ratecontrol\": \"ABR\"}"),
        video(main + "\"ratecontrol\": 1}"), video("{\"name\": \"third\",\"fps\": 20}"), video("1"),
        video(main + "\"fps\": 20}," + main + "\"fps\": 21}"),
        video(main + "\"encode\": \"H264\"}," + second + "\"encode\": \"H265\"}"),
        video("{\"name\": \"main\",\"default\": 2}"), set_json("VIDEO", "\"video\": {\"name\": \"main\"}"),
        video(main + "\"fps\": 20}," + second + "\"gop\": 0}"),
        // The defaults replace every value: values beside them or after them.
        video(main + "\"default\": 1}," + second + "\"fps\": 10}"), video(main + "\"default\": 1,\"fps\": 10}"),
        // Picture.
        set_json("IMAGE", "\"brightness\": 300"), set_json("IMAGE", "\"brightness\": -1"),
        set_json("IMAGE", "\"contrast\": 256"), set_json("IMAGE", "\"saturation\": 1.5"),
        set_json("IMAGE", "\"sharpness\": \"10\""), set_json("IMAGE", "\"flip\": 4"),
        set_json("IMAGE", "\"whitebalance\": 2"), set_json("IMAGE", "\"default\": 2"),
        set_json("IMAGE", "\"brightness\": 100,\"contrast\": 100,\"sharpness\": 1000"),
        set_json("IMAGE", "\"default\": 1,\"brightness\": 10"),
        // Sound.
        set_json("VOLUME", "\"micvolume\": 261"), set_json("VOLUME", "\"micvolume\": 11"),
        set_json("VOLUME", "\"micvolume\": -1"), set_json("VOLUME", "\"micvolume\": \"5\""),
        set_json("VOLUME", "\"micvolume\": 5.5"), set_json("VOLUME", "\"speakervolume\": 11"),
        set_json("VOLUME", "\"speakerswitch\": 2"), set_json("VOLUME", "\"micswitch\": 2"),
        set_json("VOLUME", "\"micswitch\": 1,\"micvolume\": 5,\"speakervolume\": 300"),
        // The speaker's switch is its volume above 0: the two disagreeing.
        set_json("VOLUME", "\"speakerswitch\": 0,\"speakervolume\": 5"),
        set_json("VOLUME", "\"speakerswitch\": 1,\"speakervolume\": 0"),
        // Storage: the card is neither formatted nor its recording mode set here.
        set_json("STORAGE", "\"storage\": {\"format\": 1}"),
        set_json("STORAGE", "\"storage\": {\"recordmode\": " + std::to_string(recordmode + 1) + "}"),
        set_json("STORAGE", "\"storage\": \"disk_0\""), set_json("STORAGE", "\"storage\": [{}, {}]"),
        // A member named twice, of which the first alone would be taken, at any
        // depth; the command's name too.
        set_json("IMAGE", "\"brightness\": 5,\"brightness\": 300"), set_json("IMAGE", "\"brightness\": 5,\"brightness\": 5"),
        set_json("VOLUME", "\"micvolume\": 5,\"micswitch\": 1,\"micvolume\": 6"),
        video(main + "\"fps\": 20,\"fps\": 21}"),
        set_json("VIDEO", "\"video\": [" + main + "\"fps\": 20}],\"video\": [" + main + "\"fps\": 21}]"),
        "{\"cmd_name\": \"TK_SETTING_SET_IMAGE\",\"cmd_name\": \"TK_SETTING_SET_VOLUME\",\"brightness\": 10}",
        // A text that is not UTF-8 is no JSON: a stray byte, an overlong '/', a
        // surrogate, wherever it stands.
        set_json("IMAGE", "\"brightness\": 10,\"note\": \"\xff\""),
        set_json("IMAGE", "\"brightness\": 10,\"n\xc0\xafte\": 1"),
        "{\"cmd_name\": \"TK_SETTING_SET_IMAGE\",\"msg_id\": \"\xed\xa0\x80\",\"brightness\": 10}",
        // Escapes the cleaning (every backslash dropped) reads as other letters: a
        // name cut at a NUL, which ran the command it begins with, a member name
        // cut at one, which held nothing, a lone surrogate (no character) taken
        // as "ud800", a line break read as "n".
        R"({"cmd_name": "TK_SETTING_SET_IMAGE\u0000x","brightness": 10})",
        set_json("IMAGE", R"("bright\u0000ness": 10)"),
        set_json("IMAGE", R"("msg_id": "\ud800","brightness": 10)"),
        set_json("IMAGE", R"("brightness": 10,"note": "a\nb")"),
    };
    const uint32_t nan = 0x7fc00000u;
    const std::vector<std::pair<uint32_t, std::string>> records_refused = {
        // Streams: what the correction of the record would have changed, and
        // what it lets through that the stream does not take.
        {97, stream_record(1, 1920, 1080, 4096, 30, 3)}, {97, stream_record(3, 1920, 1080, 1536, 25, 50)},
        {97, stream_record(1, 1920, 1081, 1536, 25, 50)}, {97, stream_record(1, 640, 360, 1536, 25, 50)},
        {97, stream_record(1, 1920, 1080, 1536, 0, 50)}, {97, stream_record(1, 1920, 1080, 1536, 26, 50)},
        {97, stream_record(1, 1920, 1080, 15, 25, 50)}, {97, stream_record(1, 1920, 1080, 2049, 25, 50)},
        {97, stream_record(1, 1920, 1080, 1536, 25, 4)}, {97, stream_record(1, 1920, 1080, 1536, 25, 201)},
        {97, stream_record(1, 1920, 1080, 1536, 25, 50, 2)}, {99, stream_record(1, 1920, 1080, 512, 25, 50)},
        {99, stream_record(1, 640, 368, 512, 25, 50)}, {99, stream_record(1, 640, 360, 1025, 25, 50)},
        {99, stream_record(1, 640, 360, 512, 4, 50)},
        // Sound: codecs the camera does not know or offer, volumes out of range.
        {105, le32(0)}, {105, le32(2)}, {105, le32(1)}, {105, le32(0xffffffffu)},
        {108, le32(261)}, {108, le32(11)}, {108, le32(0xffffffffu)},
        // Picture: each word whole, all four checked first.
        {193, image_record(300, 10, 10, 10)}, {193, image_record(10, 0xffffffffu, 10, 10)},
        {193, image_record(10, 10, 10, 626)}, {193, image_record(10, 330, 10, 10)},
        // On-screen texts: off the picture, the show flag this command does not
        // switch, a title without its end or empty.
        {72, le32(1) + lef(1.5f) + lef(0)}, {72, le32(1) + le32(nan) + lef(0)}, {72, le32(0) + lef(0) + lef(0)},
        {72, le32(2) + lef(0) + lef(0)}, {74, le32(1) + lef(0) + lef(0) + std::string(128, '4')},
        {74, le32(1) + lef(0) + lef(0) + hex_text("", 64)},
        {74, le32(1) + lef(0) + lef(-2) + hex_text("title", 64)},
        // A title that is not UTF-8.
        {74, le32(1) + lef(0) + lef(0) + hex_text("\xff\xfe", 64)},
        {74, le32(1) + lef(0) + lef(0) + hex_text("Gate\xc0\xaf", 64)},
        {74, le32(1) + lef(0) + lef(0) + hex_text("\xed\xa0\x80", 64)},
        {74, le32(1) + lef(0) + lef(0) + hex_text(chinese21.substr(0, 60) + "\xe6\x91", 64)},
        // Detections: thresholds, cells that are no mask, points, directions.
        {113, le32(101) + hex_text("0P8A8A==", 256)}, {113, le32(0xffffffffu) + hex_text("0P8A8A==", 256)},
        {113, le32(50) + hex_text("xyz", 256)}, {113, le32(50) + hex_text("", 256)},
        {113, le32(50) + std::string(512, '4')}, {115, le32(200) + hex_text("0P8A8A==", 256)},
        {115, le32(50) + hex_text("AAAA", 256)},
        {117, le32(50) + le32(0) + le32(0) + le32(1921) + le32(0) + le32(1920) + le32(1080) + le32(0) + le32(1080)},
        {119, le32(50) + le32(3) + le32(0) + le32(0) + le32(100) + le32(100)},
        {119, le32(50) + le32(1) + le32(0) + le32(0xffffffffu) + le32(100) + le32(100)},
        {121, le32(101)}, {121, le32(0xfffffffbu)},
        // Threshold 0 stores no line or region: other points, a direction.
        {117, le32(0) + le32(10) + le32(10) + le32(20) + le32(10) + le32(20) + le32(20) + le32(10) + le32(20)},
        {119, le32(0) + le32(0) + le32(10) + le32(10) + le32(20) + le32(20)},
        {119, le32(0) + le32(1) + std::string(32, '0')},
        // The clock: 30 February.
        {45, le32(12) + le32(0) + le32(0) + le32(30) + le32(2) + le32(30)},
        // Host name, name servers, time zone and host, dynamic DNS, gateway:
        // the camera keeps its own.
        {21, hex_text("cam", 64)}, {23, hex_text("10.0.0.1", 64)}, {25, le32(0) + le32(8) + hex_text("h", 64)},
        {27, le32(1)}, {33, hex_text("192.168.77.1", 64)},
    };

    // The first plans, which the camera writes once its schedule engine runs,
    // are written: the load counts the plans of each of the 11 kinds, and writes
    // a detection's first plan right after its count.
    ASSERT_TRUE(cam->run.app->wait_output_count("alarm plan count", 11, 120000)) << cam->run.log();
    // The stream sizes stored before; the refusals leave them.
    std::string main_rec = command(96), sub_rec = command(98);
    ASSERT_EQ(main_rec.size(), 64u);
    ASSERT_EQ(sub_rec.size(), 64u);
    const auto before = tk_test_dir_files(user);
    ASSERT_FALSE(before.empty());
    std::vector<std::string> replies = json_commands(json_refused);
    for (size_t i = 0; i < json_refused.size(); i++)
        EXPECT_EQ(json_code(replies[i]), "C0400") << json_refused[i].substr(0, 200) << "\n" << replies[i];
    replies = commands(records_refused);
    for (size_t i = 0; i < records_refused.size(); i++)
        EXPECT_EQ(replies[i], "none") << "code " << records_refused[i].first << " " << records_refused[i].second;
    EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
    EXPECT_EQ(command(96), main_rec);
    EXPECT_EQ(command(98), sub_rec);
    const struct {
        const char *path;
        std::string rec;
    } streams[] = {{"stream1", main_rec}, {"stream2", sub_rec}};
    // The tests before change the codec, which restarts the RTSP server: wait
    // until it listens again.
    ASSERT_TRUE(tk_test_wait_until([] { return tk_test_tcp_listening(554); }, 60000)) << cam->run.log();
    for (const auto &st : streams) {
        std::string size = "," + std::to_string(hex_i32(st.rec, 8)) + "," + std::to_string(hex_i32(st.rec, 12));
        ClientRun probe = tk_test_ffprobe("tcp", tk_test_rtsp_url(st.path, 554));
        EXPECT_EQ(probe.rc, 0) << probe.output;
        EXPECT_NE((probe.output + "\n").find(size + "\n"), std::string::npos) << st.path << " " << size << "\n"
                                                                             << probe.output;
    }

    // What the camera holds is taken and read back; what a set leaves out stays.
    const struct {
        std::string set, get;
        std::vector<std::string> read;
    } json_taken[] = {
        {set_json("FILLLIGHT", "\"daynightmode\": 3,\"filllightmode\": 1,\"duration\": 60,\"brightnessmode\": 1,"
                               "\"brightness\": 0,\"begintime\": 79200,\"endtime\": 21600,\"enable\": 1," + days),
         "FILLLIGHT",
         {",\"daynightmode\": 3,\"filllightmode\": 1,\"duration\": 60,\"brightnessmode\": 1,\"brightness\": 0,"
          "\"begintime\": 79200,\"endtime\": 21600,"}},
        {set_json("FILLLIGHT", "\"brightness\": 100,\"repeatdays\": \"sat,fri,thu,wed,tue,mon,sun\""), "FILLLIGHT",
         {"\"duration\": 60,\"brightnessmode\": 1,\"brightness\": 100,\"begintime\": 79200,\"endtime\": 21600,"}},
        {set_json("FILLLIGHT", "\"endtime\": 3600,\"brightnessmode\": 0"), "FILLLIGHT",
         {"\"brightnessmode\": 0,\"brightness\": 100,\"begintime\": 79200,\"endtime\": 3600,"}},
        {set_json("IMAGE", "\"brightness\": 10,\"contrast\": 20,\"saturation\": 30,\"sharpness\": 40,\"flip\": 0,"
                           "\"whitebalance\": 0,\"default\": 0"),
         "IMAGE", {",\"brightness\": 10,\"contrast\": 20,\"saturation\": 30,\"sharpness\": 40,\"flip\": 0,"}},
        {set_json("IMAGE", "\"brightness\": 255"), "IMAGE",
         {",\"brightness\": 255,\"contrast\": 20,\"saturation\": 30,\"sharpness\": 40,"}},
        {set_json("IMAGE", "\"contrast\": 0,\"sharpness\": 255"), "IMAGE",
         {",\"brightness\": 255,\"contrast\": 0,\"saturation\": 30,\"sharpness\": 255,"}},
        {set_json("VOLUME", "\"speakerswitch\": 1,\"speakervolume\": 10,\"micswitch\": 1,\"micvolume\": 0"), "VOLUME",
         {",\"speakerswitch\": 1,\"speakervolume\": 10,\"micswitch\": 1,\"micvolume\": 0}"}},
        {set_json("VOLUME", "\"micvolume\": 10"), "VOLUME",
         {",\"speakerswitch\": 1,\"speakervolume\": 10,\"micswitch\": 1,\"micvolume\": 10}"}},
        {set_json("VOLUME", "\"speakerswitch\": 0"), "VOLUME",
         {",\"speakerswitch\": 0,\"speakervolume\": 0,\"micswitch\": 1,\"micvolume\": 10}"}},
        {video(second + "\"resolution\": \"352*288\",\"fps\": 5,\"bitrate\": 1024,\"gop\": 200,"
                        "\"ratecontrol\": \"CBR\"}"),
         "VIDEO",
         {"{\"name\": \"second\",\"encode\": \"H264\",\"resolution\": \"352*288\",\"fps\": 5,\"ratecontrol\": "
          "\"CBR\",\"bitrate\": 1024,\"gop\": 200,"}},
        {video(main + "\"encode\": \"H264\",\"resolution\": \"1280*720\",\"fps\": 25,\"bitrate\": 16,\"gop\": 5,"
                      "\"ratecontrol\": \"INTE\"}"),
         "VIDEO",
         {"{\"name\": \"main\",\"encode\": \"H264\",\"resolution\": \"1280*720\",\"fps\": 25,\"ratecontrol\": "
          "\"INTE\",\"bitrate\": 16,\"gop\": 5,",
          "{\"name\": \"second\",\"encode\": \"H264\",\"resolution\": \"352*288\",\"fps\": 5,"}},
        {video(second + "\"encode\": \"H265\"}"), "VIDEO",
         {"{\"name\": \"main\",\"encode\": \"H265\",\"resolution\": \"1280*720\"",
          "{\"name\": \"second\",\"encode\": \"H265\",\"resolution\": \"352*288\""}},
        {set_json("STORAGE", "\"storage\": [{\"format\": 0,\"recordmode\": " + std::to_string(recordmode) + "}]"),
         "STORAGE", {"\"recordmode\": " + std::to_string(recordmode) + "}"}},
    };
    for (const auto &c : json_taken) {
        std::vector<std::string> r = json_commands({c.set, "{\"cmd_name\": \"TK_SETTING_GET_" + c.get + "\"}"});
        EXPECT_EQ(json_code(r[0]), "C0000") << c.set << "\n" << r[0];
        for (const std::string &want : c.read)
            EXPECT_NE(r[1].find(want), std::string::npos) << c.set << "\n" << want << "\nin " << r[1];
    }
    const struct {
        uint32_t set_code;
        std::string set;
        uint32_t get_code;
        std::string read; // the get's reply from its start
    } records_taken[] = {
        {97, stream_record(5, 2304, 1296, 2048, 5, 200, 1), 96, stream_record(5, 2304, 1296, 2048, 5, 200, 1)},
        {99, stream_record(5, 640, 360, 1024, 25, 5, 0), 98, stream_record(5, 640, 360, 1024, 25, 5, 0, 1)},
        {108, le32(10), 107, le32(10)},
        // The audio get reports the codec in use: u-law, then A-law again.
        {105, le32(7), 104, le32(7) + le32(8) + le32(8) + le32(0)},
        {105, le32(3), 104, le32(3) + le32(8) + le32(8) + le32(0)},
        {108, le32(0), 107, le32(0)},
        {193, image_record(0, 255, 128, 64), 192, image_record(0, 255, 128, 64).substr(0, 2 * 608)},
        // The processor's whole scale, on which the defaults are shipped.
        {193, image_record(255, 329, 255, 625), 192, image_record(255, 329, 255, 625).substr(0, 2 * 608)},
        {72, le32(1) + lef(-1) + lef(1), 71, le32(1) + lef(-1) + lef(1)},
        // Characters of three and four bytes, as many as the field holds.
        {74, le32(1) + lef(0) + lef(0) + hex_text(chinese21, 64), 73, le32(1) + lef(0) + lef(0) + hex_text(chinese21, 64)},
        {74, le32(1) + lef(0) + lef(0) + hex_text("\xF0\x9F\x98\x80 Gate", 64), 73,
         le32(1) + lef(0) + lef(0) + hex_text("\xF0\x9F\x98\x80 Gate", 64)},
        {74, le32(1) + lef(0) + lef(0) + hex_text("ONVIF title", 64), 73,
         le32(1) + lef(0) + lef(0) + hex_text("ONVIF title", 64)},
        {113, le32(50) + hex_text("0P8A8A==", 256), 112, le32(50) + hex_text("0P8A8A==", 256)},
    };
    for (const auto &c : records_taken) {
        std::vector<std::string> r = commands({{c.set_code, c.set}, {c.get_code, ""}});
        EXPECT_EQ(r[0], "") << "code " << c.set_code << " " << c.set;
        EXPECT_EQ(r[1].substr(0, c.read.size()), c.read) << "code " << c.set_code << " " << c.set;
    }
    // The codec numbers of the audio set (whose get reports no codec): u-law,
    // then A-law again, as stored.
    auto codec_stored = [&](const std::string &name) {
        for (const auto &f : tk_test_dir_files(user))
            if (f.second.find("\"rw_audio_codec\":\t\"" + name + "\"") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_EQ(command(105, le32(7)), "");
    EXPECT_TRUE(codec_stored("G711U"));
    EXPECT_EQ(command(105, le32(3)), "");
    EXPECT_TRUE(codec_stored("G711A"));
    // Back to the video defaults for the tests after this one.
    EXPECT_EQ(json_code(json_commands({video("{\"name\": \"main\",\"default\": 1}")})[0]), "C0000");
    EXPECT_TRUE(cam->run.app->running()) << cam->run.log();
}

// Line and region points off the picture are refused (no reply, nothing
// stored); the arrow the camera draws across a line is kept on the picture.
TEST_F(OnvifRun, DetectionPointsOffThePictureAreRefused)
{
    const uint32_t lo = 0x80000000u, hi = 0x7fffffffu, minus1 = 0xffffffffu;
    const std::string region = le32(50) + le32(0) + le32(5) + le32(1920) + le32(5) + le32(1920) + le32(1000) +
                               le32(0) + le32(1000);
    std::vector<std::string> r = commands({
        {117, region},
        {117, le32(50) + le32(lo) + le32(5) + le32(hi) + le32(5) + le32(hi) + le32(1000) + le32(minus1) + le32(1000)},
        {116, ""},
        // A nearly level line across the picture: its arrow would reach 96000 below it.
        {119, le32(50) + le32(1) + le32(0) + le32(500) + le32(1920) + le32(501)},
        {119, le32(50) + le32(1) + le32(100) + le32(500) + le32(200000000) + le32(501)},
        {118, ""},
    });
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(r[1], "none");
    EXPECT_EQ(r[2], region);
    EXPECT_EQ(r[3], "");
    EXPECT_EQ(r[4], "none");
    EXPECT_EQ(r[5], le32(50) + le32(0) + le32(0) + le32(500) + le32(1920) + le32(501));
    // Direction 1 across the midpoint (960, 500): from (910, 0) to (1010, 1080).
    std::string shapes = tk_test_read(cam->run.root + "/data/config/user/rw_irregular.json");
    const std::pair<const char *, int> arrow[] = {
        {"dir_point0_x", 910}, {"dir_point0_y", 0}, {"dir_point1_x", 1010}, {"dir_point1_y", 1080}};
    for (auto &a : arrow) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(shapes, m, std::regex(std::string("\"") + a.first + "\":\\s*(-?\\d+)")))
            << shapes;
        EXPECT_EQ(std::stoi(m[1]), a.second) << a.first;
    }
    EXPECT_TRUE(cam->run.app->running());
}

// Dates keep their year past 2032; an impossible date is refused (no reply) and
// changes nothing.
TEST_F(OnvifRun, ClockSet)
{
    std::vector<std::string> r = commands({{45, le32(12) + le32(0) + le32(0) + le32(35) + le32(6) + le32(1)},
                                           {44, ""},
                                           {45, le32(12) + le32(0) + le32(0) + le32(35) + le32(2) + le32(30)},
                                           {44, ""}});
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(r[2], "none");
    ASSERT_EQ(r[1].size(), 48u);
    EXPECT_EQ(r[1].substr(24, 8), le32(2035)) << "no wrap at 2032";
    EXPECT_EQ(r[1].substr(32, 8), le32(6));
    EXPECT_EQ(r[3].substr(24, 16), le32(2035) + le32(6)) << "30 February refused";
}

int raw_exchange(const std::string &bytes, bool close_write)
{
    int fd = tk_test_tcp_connect(TK_ONVIF_PORT);
    if (fd < 0)
        return -2;
    struct timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close_write)
        shutdown(fd, SHUT_WR);
    char buf[64];
    int n = (int)recv(fd, buf, sizeof buf, 0);
    close(fd);
    return n;
}

std::string header(uint32_t magic, uint32_t code, uint32_t length)
{
    uint8_t b[16];
    tk_onvif_cmd_header h = {magic, code, length, 0};
    tk_onvif_header_encode(&h, b);
    return std::string(reinterpret_cast<char *>(b), sizeof b);
}

// Hostile records are closed without a reply, and the socket goes on serving.
TEST_F(OnvifRun, HostileRecordsGetNoReply)
{
    // Closed (reset) without a byte of reply.
    EXPECT_LE(raw_exchange(header(0x13572469, 62, 0), false), 0) << "wrong magic";
    EXPECT_LE(raw_exchange(header(TK_ONVIF_MAGIC, 226, 5000) + std::string(5000, 'x'), false), 0) << "oversized";
    EXPECT_LE(raw_exchange(header(TK_ONVIF_MAGIC, 74, 100) + "short", true), 0) << "short payload";
    EXPECT_LE(raw_exchange("\x68\x24\x57", true), 0) << "short header";
    EXPECT_EQ(raw_exchange(header(TK_ONVIF_MAGIC, 0xffffffffu, 0), false), 16) << "unknown code: empty reply";
    EXPECT_EQ(command(62), le32(5) + le32(1) + le32(1));
}

TEST_F(OnvifRun, CommandSocketIsNotOnTheLan)
{
    std::string cmd = "exec 3<>/dev/tcp/" + cam->ip + "/7654";
    EXPECT_NE(tk_test_peer_run("timeout 5 bash -c '" + cmd + "'"), 0) << "from the LAN";
    EXPECT_NE(tk_test_run({"timeout", "5", "bash", "-c", cmd}), 0) << "to the camera's own LAN address";
}

// An address no LAN host may take, or no address at all, is refused (no reply)
// and stored nowhere.
TEST_F(OnvifRun, AddressOfNoLanIsRefused)
{
    const std::string settings = cam->run.root + "/data/config/user/rw_config.json";
    for (const char *ip : {"127.0.0.5", "224.0.0.5", "169.254.1.2", "192.168.77.255", "1.2.3", "192.168.77.x"}) {
        EXPECT_EQ(command(58, hex_text(ip, 64)), "none") << ip;
        EXPECT_EQ(tk_test_read(settings).find(std::string("\"") + ip + "\""), std::string::npos) << ip;
    }
}

// A new address from the daemon: the network change tells the daemon to send
// Bye, moves the multicast route to eth0, and the camera says Hello again with
// its new address.
TEST_F(OnvifRun, AddressChangeAnnouncesTheCameraAgain)
{
    int byes = tk_test_count(cam->daemon->output(), "tovrinax_onvif: Bye");
    EXPECT_EQ(command(58, hex_text("192.168.77.150", 64)), "");
    EXPECT_TRUE(cam->hellos->wait_output("hello http://192.168.77.150:2000/onvif/device_service", 60000))
        << cam->hellos->output();
    EXPECT_GT(tk_test_count(cam->daemon->output(), "tovrinax_onvif: Bye"), byes);
    // Each change ends with the route on eth0 (the commands may still be running).
    const std::string del = "route del -net 224.0.0.0 netmask 240.0.0.0 dev wlan0",
                      add = "route add -net 224.0.0.0 netmask 240.0.0.0 dev eth0";
    std::string log;
    for (int i = 0; i < 150; i++) {
        log = cam->run.board("commands.log");
        if (tk_test_count(log, del) > 0 && tk_test_count(log, add) == tk_test_count(log, del))
            break;
        usleep(100000);
    }
    EXPECT_GT(tk_test_count(log, del), 0) << log;
    EXPECT_EQ(tk_test_count(log, add), tk_test_count(log, del)) << log;
    EXPECT_GT(log.rfind(add), log.rfind(del)) << log;
}

// A detection set stores the detection's schedule again with its new switch.
// A schedule stored before sets were checked, or by hand (days out of order, an
// eighth pair, text after the last mask, a sign), is stored again as the
// engine reads it: the days 0..6 in order with the same masks, and the set is
// taken. One the engine does not read refuses the set, with no reply and
// nothing stored. Last: the camera starts again on the timer files written here.
TEST_F(OnvifRun, DetectionSetsStoreAStoredScheduleAgainAsTheEngineReadsIt)
{
    const std::string user = cam->run.root + "/data/config/user";
    const std::string cells = hex_text("0P8A8A==", 256);
    const struct {
        const char *file, *stored, *as_read; // as_read nullptr: the engine does not read it
        uint32_t code;
        std::string set, reply;
        const char *enable;
    } table[] = {
        {"timer_motion.json", "6:0,5:0,4:0,3:0,2:0,1:0,0:3", "0:0,1:0,2:0,3:0,4:0,5:0,6:3", 113, le32(40) + cells, "",
         "1"},
        {"timer_od.json", "0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", "0:1,1:1,2:1,3:1,4:1,5:1,6:1", 121, le32(0), le32(0),
         "0"},
        {"timer_vg_line.json", "0:1,1:1,2:1,3:1,4:1,5:1,6:1xyz", "0:1,1:1,2:1,3:1,4:1,5:1,6:1", 119,
         le32(50) + le32(1) + le32(100) + le32(500) + le32(1800) + le32(520), "", "1"},
        {"timer_vg_rect.json", "6:2164260863,5:1,4:2,3:4,2:8,1:16,0:+5", "0:2164260863,1:1,2:2,3:4,4:8,5:16,6:5", 117,
         le32(50) + le32(0) + le32(5) + le32(1920) + le32(5) + le32(1920) + le32(1000) + le32(0) + le32(1000), "",
         "1"},
        {"timer_pd_fd.json", "0:1,1:2", nullptr, 115, le32(50) + cells, "none", nullptr},
    };
    auto str_content = [&](const std::string &file) { return tk_test_timer_strategy(user + "/" + file); };
    ASSERT_TRUE(cam->run.app->wait_output_count("alarm plan count", 11, 120000)) << cam->run.log();
    cam->run.app.reset();
    for (const auto &row : table)
        ASSERT_NO_FATAL_FAILURE(tk_test_timer_strategy_replace(user + "/" + row.file, row.stored));
    app_restart(cam->run);
    ASSERT_TRUE(cam->run.app->wait_output("Start QZ_ONVIF_COMM_Task", 120000)) << cam->run.log();
    ASSERT_TRUE(cam->run.app->wait_output_count("alarm plan count", 11, 120000)) << cam->run.log();
    for (const auto &row : table) {
        SCOPED_TRACE(row.stored);
        ASSERT_EQ(str_content(row.file), row.stored) << "nothing at start-up stored it again";
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(command(row.code, row.set), row.reply);
        if (!row.as_read) {
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
            continue;
        }
        EXPECT_EQ(str_content(row.file), row.as_read);
        std::string file = tk_test_read(user + "/" + row.file);
        EXPECT_TRUE(std::regex_search(file, std::regex(std::string("\"enable\":\\s*") + row.enable + "\\b"))) << file;
    }
    EXPECT_TRUE(cam->run.app->running()) << cam->run.log();
}

} // namespace
