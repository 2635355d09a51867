// The LAN search service in tovapp on a LAN of its own: the LAN tool in the peer's
// namespace searches for the camera, moves it and pushes a firmware image that
// tovupgrade installs; hostile datagrams change and run nothing. One tovapp
// serves every case, in order: the push comes last, since tovapp leaves 10 s after
// the upgrade flag appears and tovupgrade restarts the board after its verdict.
#include "tk_app_test.h"
#include "tk_test_clients.h"
#include "tk_test_net.h"
#include "tk_test_root.h"
#include "upgrade_test.h"
#include "web_test.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kSn = "TV9546A2405XYZW7654321";
const std::string kId = kSn.substr(2, 4) + kSn.substr(15, 7);
const std::string kPeer = "192.168.77.1";

AppRun *cam;

// The LAN tool in the peer's namespace; its exit code. Its own waits (--wait,
// at most 60 s here) bound it, so it is given longer than those.
int tool(const std::string &args, std::string *out = nullptr)
{
    std::string o;
    int rc = tk_test_peer_run("/usr/bin/python3 " + tk_test_tool("jcotool") + " --local " + kPeer + " " + args + " 2>&1", &o,
                              120000);
    if (out)
        *out = o;
    return rc;
}

std::string eth0_ip(void)
{
    std::string out;
    tk_test_run({"/sbin/ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &out);
    std::smatch m;
    return std::regex_search(out, m, std::regex("inet ([0-9.]+)/")) ? m[1].str() : "";
}

std::string json_field(const std::string &json, const std::string &key)
{
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + key + "\": \"([^\"]*)\"")) ? m[1].str() : "";
}

int json_number(const std::string &json, const std::string &key)
{
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + key + "\":\\s*(-?[0-9]+)")) ? std::stoi(m[1]) : -1;
}

bool wait_until(const std::function<bool()> &done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(100000);
    }
    return true;
}

// The lines of the user settings naming keys that begin with one of prefixes.
std::string setting_lines(const std::vector<std::string> &prefixes)
{
    std::istringstream in(tk_test_read(cam->root + "/data/config/user/rw_config.json"));
    std::string kept;
    for (std::string line; std::getline(in, line);)
        for (const std::string &p : prefixes)
            if (line.find("\"" + p) != std::string::npos) {
                kept += line + "\n";
                break;
            }
    return kept;
}

// The stored address settings.
std::string address_settings(void)
{
    return setting_lines({"rw_wired_", "rw_network_ip_adaption\""});
}

// A datagram to the service from inside the camera's namespace; the answer to it
// ("" when none comes within ms).
std::string udp_ask(const std::string &data, int ms)
{
    int fd = tk_test_udp_bind(0);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(tk_test_udp_send(fd, 8002, data.data(), data.size()));
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

class JcoLan : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(tk_test_has_peer()) << "run under tools/sandbox --peer";
        cam = new AppRun(app_start("jco", {"--sn", kSn}));
        ASSERT_TRUE(cam->app->wait_output("add multicast group...OK.", 120000)) << cam->log();
    }
    static void TearDownTestSuite()
    {
        delete cam;
        cam = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(cam && cam->app->running()) << (cam ? cam->log() : ""); }
};

TEST_F(JcoLan, MulticastSearchFindsTheCameraWithItsTexts)
{
    std::string json;
    ASSERT_EQ(tool("search --json --wait 1", &json), 0) << json << cam->log();
    std::string ip = eth0_ip(), mac = tk_test_read("/sys/class/net/eth0/address");
    mac.erase(mac.find_last_not_of("\n") + 1);
    const std::pair<const char *, std::string> texts[] = {
        {"Name", "TOVRINAX"},        {"ID", kId},
        {"DevType", "PX482-9546"},   {"VerServer", "PX482_V10001_202501010000"},
        {"RtspPort", "554"},         {"WebPort", "80"},
        {"IP", ip},                  {"SubMask", "255.255.255.0"},
        {"GateWay", "192.168.77.1"}, {"Mac", mac},
    };
    for (const auto &t : texts)
        EXPECT_EQ(json_field(json, t.first), t.second) << t.first << "\n" << json;
    // To the tool, to the LAN's broadcast address and to 255.255.255.255.
    EXPECT_NE(json.find("\"copies\": 3"), std::string::npos) << json;

    // The tool's options after the command; a search nobody answers says so.
    std::string out;
    const std::string jcotool = "/usr/bin/python3 " + tk_test_tool("jcotool");
    ASSERT_EQ(tk_test_peer_run(jcotool + " search --wait 1 --local " + kPeer + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("  ID: " + kId + "\n"), std::string::npos) << out;
    EXPECT_EQ(tk_test_peer_run(jcotool + " search --wait 1 --to 192.168.77.250 --local " + kPeer + " --port 8002 2>&1",
                               &out),
              1)
        << out;
    EXPECT_EQ(out, "jcotool: no camera answered\n");

    ASSERT_EQ(tool("version --id " + kId, &out), 0) << out;
    EXPECT_EQ(out, "JCPMETHOD [Success]solution=sstar;platform=TOV;jcpver=3.0;kernelver=Thu Jul 9 15:46:54 CST 2015;"
                   "serverver=PX482_V10001_202501010000;webver=V2.3.4-20201224;devname=TOVRINAX;devtype=PX482-9546;"
                   "devid=" + kId + ";devtype_select=0;custom_ui=TOV;verifystr=;\n");
    ASSERT_EQ(tool("ethcfg --id " + kId, &out), 0) << out;
    EXPECT_NE(out.find("nic=eth0;ethip=" + ip + ";ethmask=255.255.255.0;ethgw=192.168.77.1;"), std::string::npos) << out;
    EXPECT_NE(tool("version --id 12345678901 --wait 1", &out), 0) << "another device's command: " << out;

    // The first search started the intercom on TCP 8004: a client's data is read
    // and dropped, and the next client is served after it leaves.
    for (int client = 0; client < 2; client++) {
        int fd = -1;
        ASSERT_TRUE(wait_until([&] { return (fd = tk_test_tcp_connect(8004)) >= 0; }, 60000));
        std::string data(256 * 1024, 'i');
        EXPECT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), (ssize_t)data.size());
        close(fd);
        EXPECT_TRUE(wait_until([&] { return tk_test_count(cam->log(), "Disconnected with the sock") == client + 1; },
                               10000))
            << cam->log();
    }
}

// Each must be dropped or refused: nothing run, nothing stored, the camera serving.
TEST_F(JcoLan, HostileDatagramsChangeAndRunNothing)
{
    const std::string id = kId, tail = "#SubMask=255.255.255.0#GateWay=192.168.77.1#";
    const std::string ipset = "IPSET ID=" + id + "#IP=";
    const std::string cmd = "JCPMETHOD ID=" + id + "#JcpCmd=";
    // A datagram longer than 2047 bytes is cut; this one is still whole and names
    // the camera's own address, a change that changes nothing.
    const std::string ip = eth0_ip();
    ASSERT_FALSE(ip.empty());
    const std::vector<std::string> table = {
        "", "S", "IPSET", "JCPMETHOD", "SEARCH * HDS", std::string(2047, 'A'), std::string(4000, '#'),
        // bad or hostile addresses
        ipset + "192.168.77.300" + tail, ipset + "192.168.77" + tail, ipset + " 192.168.77.5" + tail,
        ipset + "0x7f.0.0.1" + tail, ipset + "192.168.77.5;reboot" + tail, ipset + "$(reboot)" + tail,
        ipset + "`telnetd`" + tail, ipset + std::string(40, '1') + tail,
        ipset + "192.168.77.5#SubMask=255.255.255.0;telnetd#GateWay=192.168.77.1#",
        ipset + "192.168.77.5#SubMask=255.255.255.0#", // no gateway
        ipset + ip + tail + std::string(3000, 'x'),
        "IPSET ID=" + id, ipset,
        cmd + "ethcfg -act set -ethip $(reboot) -ethmask 255.255.255.0 -ethgw 192.168.77.1",
        cmd + "ethcfg -act set -ethip 192.168.77.5 -ethmask 255.255.255.0",
        cmd + "ethcfg -act set -ethip 192.168.77.5|reboot -ethmask 255.255.255.0 -ethgw 192.168.77.1",
        cmd + "sysctrl -act set -cmd", cmd + "sysctrl -act set -cmd 99999999999", cmd + "sysctrl -act set -cmd x2",
        cmd + "ethcfg", cmd + std::string(100, 'v') + " -act list", "JCPMETHOD ID=#JcpCmd=version -act list",
        // addresses no LAN host may take, and a gateway that cannot route for one
        ipset + "127.0.0.5#SubMask=255.255.255.0#GateWay=127.0.0.1#", ipset + "224.0.0.5" + tail,
        ipset + "0.168.77.5#SubMask=255.255.255.0#GateWay=0.168.77.1#", ipset + "192.168.77.255" + tail,
        ipset + "192.168.77.0" + tail, ipset + "169.254.77.5#SubMask=255.255.0.0#GateWay=169.254.0.1#",
        ipset + "192.168.77.200#SubMask=255.255.255.128#GateWay=192.168.77.1#",
        cmd + "ethcfg -act set -ethip 127.0.0.5 -ethmask 255.0.0.0 -ethgw 127.0.0.1",
        // a recorder's search from a subnet no LAN has, and one whose LOCALIP is
        // not its sender: neither teaches the camera a subnet to move into
        "SEARCH * HDS#LOCALIP=127.0.0.1#LOCALPORT=8002#", "SEARCH * HDS#LOCALIP=127.0.0.9#LOCALPORT=8002#",
        // searches with bad fields, and one that would reach the application's subnet learning
        "SEARCH * HDS#LOCALIP=$(telnetd).1.1.5#LOCALPORT=8002#", "SEARCH * HDS#LOCALIP=10.1.1.5;reboot#LOCALPORT=8002#",
        "SEARCH * HDS#LOCALIP=192.168.77.1#LOCALPORT=99999#", "SEARCH * HDS#LOCALIP=192.168.77.1#LOCALPORT=-1#",
        "SEARCH * HDS#LOCALIP=192.168.77.1#", "SEARCH * HDS#LOCALPORT=2010#",
        "SEARCH Device-Solution:sstar\r\nDevice-ID:" + id + "\r\n",
    };
    const std::string commands_before = cam->board("commands.log"), settings_before = address_settings();
    int fd = tk_test_udp_bind(0);
    ASSERT_GE(fd, 0);
    for (const std::string &d : table)
        EXPECT_TRUE(tk_test_udp_send(fd, 8002, d.data(), d.size())) << d.substr(0, 80);
    close(fd);
    // The service takes datagrams in order: once this is answered all were handled.
    std::string answer = udp_ask(cmd + "version -act list#", 5000);
    EXPECT_EQ(answer.compare(0, 19, "JCPMETHOD [Success]"), 0) << answer << cam->log();
    sleep(1);
    EXPECT_TRUE(cam->app->running());
    EXPECT_EQ(cam->board("commands.log"), commands_before) << "a datagram ran a command";
    EXPECT_EQ(address_settings(), settings_before);
    EXPECT_EQ(cam->syslog().find("jco:"), std::string::npos) << cam->syslog();
    EXPECT_EQ(eth0_ip(), ip);
    // The recorders' searches reached the application's subnet learning, or not,
    // before the last answer: the one from its sender was refused there, the
    // forged one never got there.
    std::string log = cam->log();
    EXPECT_NE(log.find("ip is wrong 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("ip is wrong 127.0.0.9"), std::string::npos) << log;
    EXPECT_GE(tk_test_count(cam->log(), "tk_parse_jco_cmd_header failed"), 8) << cam->log();
}

// A player on the LAN (the peer) gets the main stream at address.
bool lan_streams(const std::string &address, std::string *out)
{
    return tk_test_peer_run("timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of csv=p=0 "
                            "rtsp://" + address + "/stream1 2>&1",
                            out) == 0 &&
           out->find("pcm_alaw") != std::string::npos;
}

// An address set from the LAN tool or the web page. Another host's address (the
// LAN router's, with itself or another host as gateway) is refused by both: the
// camera stays at its address, streaming to the LAN, with nothing stored, and the
// LAN tool, which gets no answer to its set, fails once the camera does not
// answer its search from the new address. A free address moves the camera, and
// the tool says it answers there.
TEST_F(JcoLan, AddressSetTakesOnlyAFreeAddress)
{
    const std::string ip = eth0_ip(), settings = address_settings();
    ASSERT_FALSE(ip.empty());
    WebRun web;
    web.root = cam->root;
    web_restart(web, 80);
    const std::string jar = tk_test_tmpdir() + "/jco_web.jar";
    ASSERT_EQ(web_code(web_post(web.url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    const std::string own_gateway = "refused: the gateway's own address", in_use = "ip " + kPeer + " is in use by ";
    const struct {
        const char *via, *gw;
        const std::string &why; // what the camera logs
    } refused[] = {{"lan", kPeer.c_str(), own_gateway},
                   {"lan", "192.168.77.254", in_use},
                   {"web", kPeer.c_str(), own_gateway},
                   {"web", "192.168.77.254", in_use}};
    for (const auto &r : refused) {
        SCOPED_TRACE(std::string(r.via) + " gateway " + r.gw);
        int reasons = tk_test_count(cam->log(), r.why);
        if (std::string(r.via) == "lan") {
            const std::string refusal = "address " + kPeer + " mask 255.255.255.0 gateway " + r.gw + " from " + kPeer +
                                        " refused";
            int before = tk_test_count(cam->log(), refusal);
            // The tool searches after the set and says the camera did not move.
            std::string out;
            EXPECT_EQ(tool("ipset --id " + kId + " --ip " + kPeer + " --mask 255.255.255.0 --gw " + r.gw + " --wait 3",
                           &out),
                      1)
                << out;
            EXPECT_NE(out.find("jcotool: camera " + kId + " does not answer at " + kPeer + " after 3 s"),
                      std::string::npos)
                << out;
            EXPECT_TRUE(wait_until([&] { return tk_test_count(cam->log(), refusal) > before; }, 60000)) << cam->log();
        } else {
            Http h = web_post(web.url("/action/netInfo/set"), "dhcpEnable=0&ip=" + kPeer + "&mask=255.255.255.0&gw=" +
                                                                  r.gw + "&DNS=" + kPeer,
                              jar);
            EXPECT_EQ(web_code(h), "S0400") << h.body;
        }
        EXPECT_GT(tk_test_count(cam->log(), r.why), reasons) << cam->log();
        EXPECT_EQ(eth0_ip(), ip);
        EXPECT_EQ(address_settings(), settings);
    }
    std::string out;
    EXPECT_TRUE(lan_streams(ip, &out)) << out;
    EXPECT_TRUE(web.web->running()) << web.logs();
    web.web.reset();

    const std::string args =
        "ipset --id " + kId + " --ip 192.168.77.123 --mask 255.255.255.0 --gw 192.168.77.1 --wait 60";
    ASSERT_EQ(tool(args, &out), 0) << out << cam->log();
    EXPECT_EQ(out, "camera " + kId + " answers at 192.168.77.123\n");
    EXPECT_EQ(eth0_ip(), "192.168.77.123");
    // Written once the change was made, which ends after eth0 has the address.
    EXPECT_TRUE(wait_file_text(cam->root + "/data/syslog",
                               "jco: address 192.168.77.123 mask 255.255.255.0 gateway 192.168.77.1 set by " + kPeer,
                               10000))
        << cam->syslog();
    // The record follows the address once the application reports it.
    std::string json;
    EXPECT_TRUE(wait_until([&] { return tool("search --json --wait 1", &json) == 0 &&
                                        json_field(json, "IP") == "192.168.77.123"; }, 30000))
        << json;
    EXPECT_TRUE(lan_streams("192.168.77.123", &out)) << out;
    // The same datagram again changes nothing.
    ASSERT_EQ(tool(args), 0);
    EXPECT_TRUE(cam->app->wait_output("ethcfg no changed", 60000));
    EXPECT_EQ(tk_test_count(cam->syslog(), "jco: address"), 1) << cam->syslog();
}

// The Wi-Fi settings: the Wi-Fi file and the Wi-Fi address settings.
std::string wifi_settings(void)
{
    return tk_test_read(cam->root + "/data/config/user/rw_wifi_config.json") + setting_lines({"rw_wifi_"});
}

// Address sets while the camera is still moving to the address set before,
// each within 3 s or so of the one before. Two from the LAN tool back to back:
// the second is handled once the first is applied, while the camera takes that
// address up. Then one from the web page while the second is applied: that
// change is held with eth0 down for longer than the link watch's period (the
// board's tools wait while the test holds their lock, as a slow board's would)
// and the web's set comes as it is let go. Each set moves the camera, or the
// web page is told the failure; a camera without Wi-Fi stores nothing in its
// Wi-Fi settings.
TEST_F(JcoLan, AddressSetDuringAnAddressChangeWaitsForIt)
{
    WebRun web;
    web.root = cam->root;
    web_restart(web, 80);
    const std::string jar = tk_test_tmpdir() + "/jco_web_busy.jar";
    ASSERT_EQ(web_code(web_post(web.url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    const std::string wifi = wifi_settings(), from_web = "192.168.77.125";
    const char *const from_lan[] = {"192.168.77.126", "192.168.77.124"};
    for (const std::string &ip : {from_web, std::string(from_lan[0]), std::string(from_lan[1])})
        ASSERT_NE(eth0_ip(), ip) << "each set must be a change";
    auto commands = [] { return cam->board("commands.log"); };
    const int downs = tk_test_count(commands(), "ifconfig eth0 down");
    const int ups = tk_test_count(commands(), "ifconfig eth0 mtu 1476 up");

    // Sent back to back: the tool does not wait to see them taken up.
    for (const char *ip : from_lan)
        tool("ipset --id " + kId + " --ip " + ip + " --mask 255.255.255.0 --gw " + kPeer + " --wait 0");
    // The board's tools record each call under the board folder's lock before
    // they run, one after the other: held, the lock stops the next tool; let go
    // until a call is recorded, it lets that one through (however long a loaded
    // machine takes to run it). The tools are stepped so until the second set has
    // taken eth0 down, and held there.
    struct BoardHold {
        int fd = open((cam->root + "/tmp/board").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ~BoardHold() { close(fd); }
    } hold;
    ASSERT_GE(hold.fd, 0);
    const std::string calls = cam->root + "/tmp/board/commands.log";
    auto calls_mark = [&calls] {
        struct stat st = {};
        stat(calls.c_str(), &st);
        return std::make_pair(st.st_ino, st.st_size); // the log moves aside when full
    };
    // Against a hang only: the two sets on a loaded machine have taken over 30 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        ASSERT_EQ(flock(hold.fd, LOCK_EX), 0);
        if (tk_test_count(commands(), "ifconfig eth0 down") > downs + 1)
            break;
        const auto before = calls_mark();
        flock(hold.fd, LOCK_UN);
        while (calls_mark() == before) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second set was not applied\n" << cam->log();
            usleep(1000);
        }
    }
    ASSERT_EQ(tk_test_count(commands(), "ifconfig eth0 mtu 1476 up"), ups + 1) << "eth0 was up again before the hold";
    usleep(2500 * 1000); // beyond the link watch's 2 s
    flock(hold.fd, LOCK_UN);

    Http h = web_post(web.url("/action/netInfo/set"), "dhcpEnable=0&ip=" + from_web + "&mask=255.255.255.0&gw=" +
                                                          kPeer + "&DNS=" + kPeer,
                      jar);
    // "Saved", or no answer when the change outlasted the exchange (the answer of
    // a move is lost to the browser anyway), or the failure.
    const std::string code = web_code(h);
    if (code != "S0400") {
        EXPECT_TRUE(wait_until([&] { return eth0_ip() == from_web; }, 60000)) << code << eth0_ip() << cam->log();
        EXPECT_NE(address_settings().find("\"rw_wired_ip\":\t\"" + from_web + "\""), std::string::npos)
            << address_settings();
    }
    for (const char *ip : from_lan)
        EXPECT_TRUE(wait_file_text(cam->root + "/data/syslog", "jco: address " + std::string(ip) + " mask", 10000))
            << cam->syslog() << cam->log();
    EXPECT_EQ(wifi_settings(), wifi);
}

int board_resets(void)
{
    return tk_test_count(cam->board("board.log"), " reboot (");
}

// A push that falls silent after its first byte, or whose connection ends short
// of the whole image its header describes, hands nothing over: no size, no
// upgrade flag, no segment, no guard. The first byte has stopped the camera's
// services for the upgrade, so the camera restarts, and streams again.
TEST_F(JcoLan, StalledOrCutPushIsAbandonedAndTheCameraStreamsAgain)
{
    std::string image = tk_test_read(upgrade_test_image("jco_cut", {{"kernel", upgrade_test_bytes(60000, 9)}}));
    ASSERT_GT(image.size(), 2000u);
    const struct {
        const char *name;
        std::string data;
        bool hold; // the connection stays open, and silent
        const char *why;
    } cases[] = {
        {"one byte, then silence", "x", true, "the push stalled"},
        {"cut off midway", image.substr(0, image.size() / 2), false, "the connection ended short of a whole image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = cam->root;
        int resets = board_resets();
        int fd = tk_test_tcp_connect(8006);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.data.data(), c.data.size(), MSG_NOSIGNAL), (ssize_t)c.data.size());
        if (!c.hold)
            close(fd);
        bool handed_over = false;
        auto watch = [&] {
            handed_over |= tk_test_exists(root + "/tmp/update_flag") ||
                           tk_test_read(root + "/tmp/update_info").find("size") != std::string::npos;
        };
        EXPECT_TRUE(wait_until([&] { watch(); return cam->log().find("jco upgrade refused") != std::string::npos; },
                               60000))
            << "the push was never given up\n" << cam->log();
        EXPECT_EQ(shmget(1234, 0, 0), -1) << "the segment is left";
        EXPECT_FALSE(tk_test_exists(root + "/tmp/updating"));
        EXPECT_TRUE(wait_until([&] { watch(); return board_resets() > resets; }, 30000)) << "no restart";
        if (c.hold)
            close(fd);
        EXPECT_FALSE(handed_over);
        EXPECT_NE(cam->syslog().find(std::string("jco: firmware push refused: ") + c.why), std::string::npos)
            << cam->syslog();

        ASSERT_TRUE(cam->app->wait_exit(60000)) << "the reset ends tovapp";
        EXPECT_EQ(eth0_ip(), "") << "a reset takes eth0's address";
        app_restart(*cam);
        // The new boot configures eth0 afresh.
        ASSERT_TRUE(wait_until([] { return tk_test_tcp_listening(554) && tk_test_tcp_listening(8006) &&
                                           !eth0_ip().empty(); }, 120000))
            << cam->log();
        ClientRun probe = tk_test_ffprobe("tcp", tk_test_rtsp_url("stream1", 554));
        EXPECT_EQ(probe.rc, 0) << probe.output;
        EXPECT_NE(probe.output.find("pcm_alaw,8000,1"), std::string::npos) << probe.output;
    }
}

TEST_F(JcoLan, FirmwarePushEndsWithTheUpgradeVerdict)
{
    const std::string root = cam->root, ip = eth0_ip();
    const std::string kernel = upgrade_test_bytes(60000, 7), rootfs = upgrade_test_bytes(90001, 8);
    std::string image = upgrade_test_image("jco_push", {{"kernel", kernel}, {"rootfs", rootfs}});
    ASSERT_FALSE(image.empty());

    // While another upgrade runs a push is refused.
    tk_test_write(root + "/tmp/updating", "");
    std::string out;
    EXPECT_NE(tool("push --to " + ip + " " + image, &out), 0) << out;
    EXPECT_TRUE(cam->app->wait_output("UPDATING_FLAG is access, exit", 60000));
    EXPECT_FALSE(tk_test_exists(root + "/tmp/update_flag"));
    ASSERT_EQ(unlink((root + "/tmp/updating").c_str()), 0);

    // The board's upgrade watcher, played here: tovupgrade starts once the flag is there.
    auto push = std::async(std::launch::async, [&] { return tool("push --to " + ip + " " + image, &out); });
    std::unique_ptr<TestProcess> upgrade;
    std::string verdict;
    wait_until([&] {
        if (!upgrade && tk_test_exists(root + "/tmp/update_flag"))
            upgrade.reset(new TestProcess({tk_test_bin("tovupgrade")}, {"TK_ROOT=" + root}));
        // The verdict: a failure's errcode, or success with progress 100.
        std::string info = tk_test_read(root + "/tmp/update_info");
        int errcode = json_number(info, "errcode");
        if (errcode != -1 && (errcode != 1 || json_number(info, "progress") == 100))
            verdict = info;
        return !verdict.empty();
    }, 90000);
    EXPECT_EQ(push.get(), 0) << out;
    ASSERT_TRUE(upgrade) << cam->log();
    EXPECT_EQ(json_number(verdict, "errcode"), 1) << verdict << upgrade->output();
    EXPECT_EQ(json_number(verdict, "progress"), 100) << verdict;
    EXPECT_TRUE(upgrade_test_part_holds(root, 1, kernel));
    EXPECT_TRUE(upgrade_test_part_holds(root, 2, rootfs));
    EXPECT_NE(cam->syslog().find("jco: firmware push from " + kPeer), std::string::npos) << cam->syslog();
}

} // namespace
