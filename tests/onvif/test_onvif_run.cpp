// The ONVIF side in tovapp on a LAN of its own: an outside ONVIF client (npm
// "onvif") and raw Probes from the LAN peer, the Hello at start and after a
// network change, the daemon stand-in's commands over 127.0.0.1:7654 with the
// settings they change, and hostile or outside connections to the socket.
#include "tk_app_test.h"
#include "tk_onvif_cmd.h"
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
        // The main stream corrected: frame rate 30, I-frame interval 3, bit rate 4096.
        {97, "0100000100000000" + le32(1920) + le32(1080) + le32(4096) + le32(30) + le32(3) +
                 le32(0),
         ""},
        // OSD time at the frame's centre; then a NaN that must change nothing.
        {72, le32(1) + lef(-0.5f) + lef(0.5f), ""},
        {72, le32(1) + "0000c07f" + lef(0), ""},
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
// of a command's numbers at once): each request is answered and the camera
// keeps running (the sanitizers end it at the first overflow). The picture and
// the streams go back to their defaults.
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
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_NE(r[i].find("\"code\": \"C0000\""), std::string::npos) << texts[i] << "\n" << r[i];
    EXPECT_TRUE(cam->run.app->running()) << cam->run.log();
}

// The daemon has no error answer: line and region points off the picture are
// taken as the nearest ones on it, and so is the line's arrow.
TEST_F(OnvifRun, DetectionPointsAreKeptOnThePicture)
{
    const uint32_t lo = 0x80000000u, hi = 0x7fffffffu, minus1 = 0xffffffffu;
    std::vector<std::string> r = commands({
        {117, le32(50) + le32(lo) + le32(5) + le32(hi) + le32(5) + le32(hi) + le32(1000) + le32(minus1) + le32(1000)},
        {116, ""},
        // A nearly level line: its arrow would reach 91000 below the picture.
        {119, le32(50) + le32(1) + le32(100) + le32(500) + le32(200000000) + le32(501)},
        {118, ""},
    });
    EXPECT_EQ(r[1], le32(50) + le32(0) + le32(5) + le32(1920) + le32(5) + le32(1920) + le32(1000) + le32(0) +
                        le32(1000));
    EXPECT_EQ(r[3], le32(50) + le32(0) + le32(100) + le32(500) + le32(1920) + le32(501));
    // Direction 1 across the midpoint (1010, 500): from (960, 0) to (1060, 1080).
    std::string shapes = tk_test_read(cam->run.root + "/data/config/user/rw_irregular.json");
    const std::pair<const char *, int> arrow[] = {
        {"dir_point0_x", 960}, {"dir_point0_y", 0}, {"dir_point1_x", 1060}, {"dir_point1_y", 1080}};
    for (auto &a : arrow) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(shapes, m, std::regex(std::string("\"") + a.first + "\":\\s*(-?\\d+)")))
            << shapes;
        EXPECT_EQ(std::stoi(m[1]), a.second) << a.first;
    }
    EXPECT_TRUE(cam->run.app->running());
}

// Dates keep their year past 2032; an impossible date changes nothing.
TEST_F(OnvifRun, ClockSet)
{
    std::vector<std::string> r = commands({{45, le32(12) + le32(0) + le32(0) + le32(35) + le32(6) + le32(1)},
                                           {44, ""},
                                           {45, le32(12) + le32(0) + le32(0) + le32(35) + le32(2) + le32(30)},
                                           {44, ""}});
    EXPECT_EQ(r[0], "");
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

// An address no LAN host may take is answered as any other and stored nowhere.
TEST_F(OnvifRun, AddressOfNoLanIsRefused)
{
    const std::string settings = cam->run.root + "/data/config/user/rw_config.json";
    for (const char *ip : {"127.0.0.5", "224.0.0.5", "169.254.1.2", "192.168.77.255"}) {
        // The reply comes after the command was carried out.
        EXPECT_EQ(command(58, hex_text(ip, 64)), "") << ip;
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

} // namespace
