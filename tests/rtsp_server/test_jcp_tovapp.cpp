// tovapp in the sandbox answers JCP commands sent as RTSP "CMD" requests on 554
// by a raw client: every command's reply text, sets that land in the settings
// files and on the board (IR-cut, lights), lists that give back what was set,
// detection sets that keep their stored plans, sets the camera cannot hold
// refused whole (every settings file byte for byte as it was, the streams still
// playing; a value the chip refuses puts the set back), a region or line that
// is off keeping the points it is sent, lists sent back as sets changing
// nothing, the clock moved by "timecfg" or left as it was, and hostile texts
// answered with errors while the camera keeps serving.
#include "rtsp_test_support.h"
#include "tk_test_clients.h"
#include "tk_test_clock.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const uint16_t kRtspPort = 554;
const char kAllDay[] = "0:2164260863,1:2164260863,2:2164260863,3:2164260863,4:2164260863,5:2164260863,6:2164260863";

bool port_open(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

// A stored value of a settings file under the root's user configuration.
std::string setting(const std::string &file, const std::string &key)
{
    std::string text = tk_test_read(tk_test_root() + "/data/config/user/" + file);
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":\\s*\"([^\"]*)\"")))
        return "<absent>";
    return m[1];
}

// The keys of a settings file whose values differ between two of its texts,
// separated by spaces.
std::string changed_keys(const std::string &before, const std::string &after)
{
    auto pairs = [](const std::string &text) {
        std::map<std::string, std::string> out;
        static const std::regex pair("\"([^\"]+)\":\\s*\"([^\"]*)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it)
            out[(*it)[1]] = (*it)[2];
        return out;
    };
    std::map<std::string, std::string> a = pairs(before), b = pairs(after);
    std::string keys;
    for (const auto &kv : b)
        if (a[kv.first] != kv.second)
            keys += (keys.empty() ? "" : " ") + kv.first;
    return keys;
}

// A list reply as the set a tool makes of it: "k=v;" pairs become "-k v"
// options after "<word> -act set", the title in double quotes; the list's "#"
// between blocks goes.
std::string list_as_set(const std::string &word, const std::string &list)
{
    std::string body = list.substr(list.rfind(']', list.find('=')) + 1), set = word + " -act set";
    body = std::regex_replace(body, std::regex("[#\r\n]"), "");
    std::stringstream pairs(body);
    for (std::string pair; std::getline(pairs, pair, ';');) {
        size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        set += " -" + key + " " + (key == "name" ? "\"" + value + "\"" : value);
    }
    return set;
}

// The strategy text a timer file under the root's user configuration keeps (the
// whole file when it keeps none).
std::string stored_plan(const std::string &file)
{
    return tk_test_timer_strategy(tk_test_root() + "/data/config/user/" + file);
}

// Where the IR-cut filter stands: its last move on the board, which starts at day.
std::string ircut_position()
{
    std::string at = "ircut day";
    for (const TestBoardEvent &e : tk_test_board_log(tk_test_root()))
        if (e.event == "ircut day" || e.event == "ircut night")
            at = e.event;
    return at;
}

class JcpTovapp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start(); }
    // tovapp started on the test's root, once it has settled.
    static void start()
    {
        app_.reset(new TestProcess({tk_test_bin("tovapp")}, {"TK_ROOT=" + tk_test_root()}));
        // The server starts in the first initialisation, once the network is up.
        ASSERT_TRUE(app_->wait_output("tk_app_media_rtsp_start enter", 90000)) << app_->output();
        for (int i = 0; i < 200 && !port_open(kRtspPort); i++)
            usleep(50000);
        ASSERT_TRUE(port_open(kRtspPort));
        // The tests compare the settings files byte for byte around each set, so
        // the camera must be done writing them on its own first. The server starts
        // halfway through start-up: what follows still writes them (the detectors'
        // start switches the other family off and notes the first main stream,
        // the first boot flag, the plans of the boot report), as does taking up a
        // DHCP lease that came after the server's start (it waits about 20 s for
        // one). So: start-up's end, the address taken up, then no file changing
        // for two seconds.
        ASSERT_TRUE(app_->wait_output("App init ok", 90000)) << app_->output();
        ASSERT_TRUE(tk_test_wait_until([] { return !setting("rw_config.json", "rw_network_ip_addr").empty(); }, 60000))
            << app_->output();
        const std::string user = tk_test_root() + "/data/config/user";
        auto files = tk_test_dir_files(user);
        ASSERT_TRUE(tk_test_wait_until(
            [&] {
                usleep(2000000);
                auto now = tk_test_dir_files(user);
                bool settled = now == files;
                files = now;
                return settled;
            },
            60000));
    }
    static void TearDownTestSuite() { app_.reset(); }

    // One CMD request on its own connection: the reply body ("" when there is none).
    static std::string cmd(const std::string &body, int *status = nullptr)
    {
        return jcp_command(kRtspPort, body, status);
    }

    static std::unique_ptr<TestProcess> app_;
};
std::unique_ptr<TestProcess> JcpTovapp::app_;

struct Exchange {
    std::string body;
    std::string reply; // a regular expression matched against the whole reply
};

void run_table(const std::vector<Exchange> &table, std::string (*send)(const std::string &, int *))
{
    for (const Exchange &e : table) {
        int status = 0;
        std::string got = send(e.body, &status);
        EXPECT_EQ(status, 200) << e.body;
        // ".*" spans the whole text, line ends included.
        std::string re = std::regex_replace(e.reply, std::regex(R"(\.\*)"), R"([\s\S]*)");
        EXPECT_TRUE(std::regex_match(got, std::regex(re))) << e.body << "\n got: " << got;
    }
}

std::string esc(const std::string &s)
{
    return std::regex_replace(s, std::regex(R"([\[\]\.\*\+\?\(\)\{\}\|\^\$\\])"), R"(\$&)");
}

} // namespace

// Each command of the set, in the order a tool would send them: the reply text,
// and the list after each set showing the values set.
TEST_F(JcpTovapp, CommandsAnswerAndListsShowWhatWasSet)
{
    const std::string ok = esc("[Success]\r\n"), same = esc("[Success]cmdline & xml are the same!\r\n");
    const std::string grid2 = "1111000000000000000000,0000000000000000000011";
    std::string rest_rows;
    for (int i = 0; i < 16; i++)
        rest_rows += ",0000000000000000000000";
    const std::vector<Exchange> table = {
        {"version -act list", esc("[Success]solution=sstar;platform=TOV;jcpver=3.0;kernelver=Thu Jul 9 15:46:54 CST "
                                  "2015;serverver=") +
                                  "[^;]*;webver=V2\\.3\\.4-20201224;devname=[^;]*;devtype=[^;]*;devid=[^;]*;"
                                  "devtype_select=0;custom_ui=TOV;verifystr=;"},
        // Bytes 3..9 of MD5("Tk7$cWq:abc"), the product's salt from its settings.
        {"version -act set -verifystr abc", esc("[Success]abc:f336f4ced70900")},
        {"version -act set", ""},
        {"nosuchword -act list", ok},
        {"nosuchword", ""},
        {"devvecfg -act set -id 0 -codec 2 -vencsize 5 -fps 25 -bps 2048 -gop 50 -fixbps 1", ok},
        {"devvecfg -act list", esc("[Success]gnum=2;id=0;enable=1;codec=2;vencsize=5;standard=0;fps=25;bps=2048;"
                                   "gop=50;fixfps=1;fixbps=1;#id=1;enable=1;codec=2;vencsize=") +
                                   "[0-9]+;standard=0;fps=[0-9]+;bps=[0-9]+;gop=[0-9]+;fixfps=1;fixbps=[01];#\r\n"},
        {"devvecfg -act set -id 1 -codec 2 -vencsize 7 -fps 12 -bps 600 -gop 31 -fixbps 0", ok},
        {"devvecfg -act list", ".*#id=1;enable=1;codec=2;vencsize=7;standard=0;fps=12;bps=600;gop=50;fixfps=1;"
                               "fixbps=0;#\r\n"},
        // The GOP is listed rounded up to the steps a tool offers.
        {"devvecfg -act set -id 1 -codec 2 -vencsize 7 -fps 12 -bps 600 -gop 11 -fixbps 0", ok},
        {"devvecfg -act list", ".*#id=1;enable=1;codec=2;vencsize=7;standard=0;fps=12;bps=600;gop=12;.*"},
        {"devvecfg -act set -id 1 -codec 2 -vencsize 7 -fps 12 -bps 600 -gop 200 -fixbps 0", ok},
        {"devvecfg -act list", ".*#id=1;enable=1;codec=2;vencsize=7;standard=0;fps=12;bps=600;gop=150;.*"},
        {"vicfg -act set -bright 100 -contrast 90 -reverse 1 -gain 128 -suppress 40", same},
        {"vicfg -act list", esc("[Success]nightluma=50;bright=100;contrast=90;hue=0;saturation=") +
                                "[0-9]+;sharpness=[0-9]+;lampfrequency=1;reverse=1;gain=127;stren=128;"
                                "brightlevel=3;suppress=40;\r\n"},
        {"vicfg -act auto", esc("[Error]Unsupported_type_of_operation!\r\n")},
        {"audiocfg -act set -involume 55 -codetype 2 -defoutvolume 71", same},
        {"audiocfg -act list", esc("[Success]inenable=") +
                                   "[01];inputtype=0;involume=60;outvolume=80;definvolume=[0-9]+;defoutvolume=[0-9]+;"
                                   "codetype=2;armbps=1;\r\n"},
        {"lightcfg -act set -openlightlux 100", ok},
        {"lightextcfg -act list", esc("[Success]devtype=") +
                                      "[0-9];irswitchmode=2;beginhour=[0-9]+;beginmin=[0-9]+;endhour=[0-9]+;"
                                      "endmin=[0-9]+;lightcontrol=0;.*\r\n"},
        {"lightextcfg -act set -irswitchmode 3 -beginhour 20 -beginmin 30 -endhour 7 -endmin 15", ok},
        {"lightextcfg -act list", ".*irswitchmode=3;beginhour=20;beginmin=30;endhour=7;endmin=15;lightcontrol=1;.*"},
        {"osdcfg -act set -timeen 0 -osdcolormode 2 -name \"Front door\"", same},
        {"osdcfg -act list", esc("[Success]timeen=0;") + ".*;name=Front door;gpsen=0;gpsleft=0;gpstop=0;"
                                                         "osdcolormode=2;osdlanguage=0;\r\n"},
        {"osdcfg -act auto", esc("[Error]\r\n")},
        {"mdmbcfg -act set -enable 1 -thresh 70 -mbdesc " + grid2 + rest_rows + ", "
         "-timestrategy 0:2164260863,1:2164260863,2:2164260863,3:2164260863,4:2164260863,5:2164260863,"
         "6:2164260863,;",
         ok},
        {"mdmbcfg -act list", esc("[Success]enable=1;thresh=70;level=2;mbdesc=" + grid2 + rest_rows +
                                  ";timestrategy=" + kAllDay + ",;\r\n")},
        {"ca2mdcfg -act set -sounden 1", ok},
        {"ca2mdcfg -act list", esc("[Success]interval=5;acen=0;ao0en=0;ao1en=0;emailen=0;recorden=0;ftpen=0;"
                                   "sounden=1;soundsel=0;captureen=0;preset=0;\r\n")},
        {"vgrect -act set -x0 10 -y0 10 -x1 900 -y1 10 -x2 900 -y2 500 -x3 10 -y3 500 -enable 1 -thresh 70", ok},
        {"vgrect -act set -dir 2", ok},
        {"vgrect -act list", esc("[Success]x0=10;y0=10;x1=900;y1=10;x2=900;y2=500;x3=10;y3=500;enable=1;blink=0;"
                                 "indoor=0;dir=2;thresh=70;level=3;timestrategy=") +
                                 ".*,;\r\n"},
        {"vgrect -act auto", esc("[Error]\r\n")},
        {"vgline -act set -x0 100 -y0 100 -x1 900 -y1 700 -dx0 500 -dy0 400 -dx1 600 -dy1 300 -enable 1 "
         "-thresh 30",
         ok},
        {"vgline -act list", esc("[Success]x0=100;y0=100;x1=900;y1=700;dx0=500;dy0=400;dx1=600;dy1=300;enable=1;"
                                 "blink=0;indoor=0;thresh=30;level=1;timestrategy=") +
                                 ".*,;\r\n"},
        {"ca2vglinecfg -act set -sounden 1", ok},
        {"ca2vglinecfg -act list", ".*sounden=1;.*"},
        // The level is its own option: the distance does not move it.
        {"humandetectcfg -act set -enable 1 -humandistance 29 -level 3 -timestrategy 0:0,1:0,2:0,3:0,4:0,5:0,6:0,;",
         ok},
        {"humandetectcfg -act list", esc("[Success]enable=1;screenenable=") + "[01]" +
                                         esc(";thresh=50;level=3;humandistance=29;drag=0;mbdesc=") + "[01,]+" +
                                         esc(std::string(";timestrategy=") + kAllDay + ",;outdoor=1;\r\n")},
        // Person detection on switched the video detectors off.
        {"mdmbcfg -act list", esc("[Success]enable=0;") + ".*"},
        {"ca2humandetectcfg -act set -interval 20", ok},
        {"ca2humandetectcfg -act list", esc("[Success]interval=20;") + ".*sounden=0;.*"},
        // A threshold the set does not carry keeps the stored one.
        {"vmaskalarmcfg -act set -enable 1", ok},
        {"vmaskalarmcfg -act list", esc(std::string("[Success]enable=1;thresh=50;timestrategy=") + kAllDay + "\r\n")},
        {"humandetectcfg -act list", esc("[Success]enable=0;") + ".*"},
        {"videomaskcfg -act set -masken 1 -left 0 -top 0 -right 100 -bottom 100 -maskid 1 -masken 0 -maskid 2 "
         "-masken 1 -left 10 -top 20 -right 110 -bottom 70 -maskid 3",
         ok},
        {"videomaskcfg -act list", esc("[Success]gnum=4;color=0;maskid=0;masken=1;left=0;top=0;right=100;bottom=100;"
                                       "#maskid=1;masken=0;left=0;top=0;right=0;bottom=0;#maskid=2;masken=1;left=10;"
                                       "top=20;right=110;bottom=70;#maskid=3;masken=0;left=0;top=0;right=0;"
                                       "bottom=0;\r\n")},
        {"alarmmanage -act list", esc("[Success]mdmbcfg:enable=0;mdmbcfg:thresh=70;mdmbcfg:level=2;") +
                                      ".*vgrect:x1=900;.*vgline:dx1=600;.*humandetectcfg:humandistance=29;.*"
                                      "alarmaudio:alarm_type=1;alarmaudio:time=10;\r\n"},
        {"alarmmanage -act set", ok},
        {"ircfg -act list", esc("[Success]type=1;turnonlux=0;") + ".*ledtest=0;\r\n"},
        {"ircfg -act set", ok},
        {"ircfg -act auto", ""},
        {"aeawbblccfg -act list", esc("[Success]aeCtrlMode=0;") + ".*defogenhance=0;\r\n"},
        {"showweb -act list", esc("[Success]alarmevent=0;") + ".*hdetect=1;\r\n"},
        {"getiframe -act set chn 0", ok},
        {"getiframe -act list", ""},
        {"pelcod20ctrl -anything", ok},
        {"pelcod20cfg -act set", ""},
        {"followcfg -act auto", ok},
        {"followcfg -act set", esc("[Error]\r\n")},
    };
    run_table(table, [](const std::string &b, int *s) { return cmd(b, s); });
    ASSERT_TRUE(app_->running()) << app_->output();
}

// The sets reach the stored settings and the device, not only the lists.
TEST_F(JcpTovapp, SetsLandInSettingsAndOnTheBoard)
{
    // Forced night first: the timed mode the previous test left moves the filter
    // by the time of day, so where it stands now is not known. Then forced day
    // and forced night again: reaching each means the filter moved.
    const std::pair<const char *, const char *> steps[] = {
        {"100", "ircut night"}, {"0", "ircut day"}, {"100", "ircut night"}};
    for (const auto &step : steps) {
        ASSERT_EQ(cmd(std::string("lightcfg -act set -openlightlux ") + step.first), "[Success]\r\n");
        EXPECT_TRUE(tk_test_wait_until([&] { return ircut_position() == step.second; }, 30000)) << step.second;
    }

    ASSERT_EQ(cmd("mdmbcfg -act set -enable 1 -thresh 95"), "[Success]\r\n");
    ASSERT_EQ(cmd("audiocfg -act set -definvolume 31 -codetype 1"), "[Success]cmdline & xml are the same!\r\n");
    ASSERT_EQ(cmd("vicfg -act set -saturation 77 -reverse 2"), "[Success]cmdline & xml are the same!\r\n");
    EXPECT_EQ(setting("rw_config.json", "rw_alm_motion_detect_enable"), "1");
    EXPECT_EQ(setting("rw_config.json", "rw_alm_motion_detect_thresh"), "95");
    EXPECT_EQ(setting("rw_config.json", "rw_alm_motion_detect_sensitivity"), "3");
    EXPECT_EQ(setting("rw_config.json", "rw_alm_human_shape_detect_enable"), "0");
    EXPECT_EQ(setting("rw_config.json", "rw_sys_mic_volume"), "4");
    EXPECT_EQ(setting("rw_img_config.json", "rw_audio_codec"), "G711A");
    EXPECT_NE(tk_test_read(tk_test_root() + "/data/config/user/timer_motion.json").find("2164260863"),
              std::string::npos);
    EXPECT_NE(cmd("vicfg -act list").find("saturation=77;sharpness="), std::string::npos);
    EXPECT_NE(cmd("vicfg -act list").find(";reverse=2;"), std::string::npos);
}

// A detection set keeps the stored plan unless it brings a valid one: without
// "-timestrategy" the plan stays (following the set's switch), and a set whose
// "-timestrategy" is no plan is refused whole, its switch not applied either.
TEST_F(JcpTovapp, DetectionSetsKeepTheStoredPlanUnlessTheyBringOne)
{
    const std::string ok = "[Success]\r\n", error = "[Error]\r\n";
    struct Row {
        const char *word, *file, *enable_key;
        std::string set, reply;
    } rows[] = {
        {"mdmbcfg", "timer_motion.json", "rw_alm_motion_detect_enable", "-enable 0 -timestrategy x", error},
        {"mdmbcfg", "timer_motion.json", "rw_alm_motion_detect_enable", "-enable 0 -thresh 50", ok},
        {"vmaskalarmcfg", "timer_od.json", "rw_alm_occlude_detect_enable", "-enable 0 -timestrategy 0:1,1:2,", error},
        {"vmaskalarmcfg", "timer_od.json", "rw_alm_occlude_detect_enable", "-enable 0 -thresh 50", ok},
        {"humandetectcfg", "timer_pd_fd.json", "rw_alm_human_shape_detect_enable", "-enable 0 -timestrategy 0:1:2",
         error},
        {"vgrect", "timer_vg_rect.json", "rw_alm_vg_rect_enable",
         "-enable 0 -timestrategy 0:1,1:1,2:1,3:1,4:1,5:1,6:4294967296", error},
        {"vgline", "timer_vg_line.json", "rw_alm_vg_line_enable", "-enable 0 -timestrategy 0:1", error},
    };
    for (const Row &r : rows) {
        std::string set = std::string(r.word) + " -act set " + r.set;
        SCOPED_TRACE(set);
        ASSERT_EQ(cmd(std::string(r.word) + " -act set -enable 1 -timestrategy " + kAllDay + ",;"), ok);
        ASSERT_EQ(stored_plan(r.file), kAllDay);
        std::string file = tk_test_read(tk_test_root() + "/data/config/user/" + r.file);
        std::string enable = setting("rw_config.json", r.enable_key);
        EXPECT_EQ(cmd(set), r.reply);
        EXPECT_EQ(stored_plan(r.file), kAllDay);
        if (r.reply == error) {
            EXPECT_EQ(tk_test_read(tk_test_root() + "/data/config/user/" + r.file), file);
            EXPECT_EQ(setting("rw_config.json", r.enable_key), enable);
        }
    }
}

// A cells grid that is not 18 rows of 22 '0'/'1' cells refuses the set whole:
// "[Error]" and no stored file changes by a byte, where packing what can be read
// of it would leave the cells nobody chose.
TEST_F(JcpTovapp, CellGridsThatAreNoGridAreRefused)
{
    const std::string user = tk_test_root() + "/data/config/user", row(22, '0');
    std::string rows17;
    for (int i = 0; i < 17; i++)
        rows17 += row + ",";
    for (const char *word : {"mdmbcfg", "humandetectcfg"})
        for (const std::string &grid : {std::string("xyz"), std::string("AAAA"), rows17, rows17 + row + "," + row,
                                        rows17 + std::string(21, '1'), rows17 + std::string(22, '2')}) {
            std::string set = std::string(word) + " -act set -enable 0 -thresh 50 -mbdesc " + grid;
            SCOPED_TRACE(set);
            const auto before = tk_test_dir_files(user);
            EXPECT_EQ(cmd(set), "[Error]\r\n");
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        }
    const std::string grid = rows17 + "0000000000000000000011";
    EXPECT_EQ(cmd("mdmbcfg -act set -enable 0 -mbdesc " + grid + ","), "[Success]\r\n");
    EXPECT_NE(cmd("mdmbcfg -act list").find("mbdesc=" + grid + ";"), std::string::npos);
}

// Sets the camera cannot hold are refused whole: "[Error]" and not a byte of any
// settings file changed, whatever values the camera could take stand beside; a
// value is a whole decimal number within the range the camera holds, a word or
// code it knows, a plan of the days 0..6 each once. After the refused encoder
// sets both streams still play at the stored sizes.
TEST_F(JcpTovapp, SetsTheCameraCannotHoldAreRefusedWhole)
{
    const std::string user = tk_test_root() + "/data/config/user";
    const std::string day7 = "0:1,1:1,2:1,3:1,4:1,5:1,7:1", day0 = "0:1,0:1,0:1,0:1,0:1,0:1,0:1";
    // A whole main part with one option replaced.
    auto main_part = [](const std::string &option, const std::string &value) {
        std::string part = "devvecfg -act set -id 0 -codec 2 -vencsize 5 -fps 20 -bps 1024 -gop 40 -fixbps 1";
        return std::regex_replace(part, std::regex("-" + option + " [^ ]+"), "-" + option + " " + value);
    };
    const std::string sub = " -id 1 -codec 2 -vencsize 7 -fps 10 -bps 512 -gop 20 -fixbps 0";
    std::vector<std::string> refused = {
        // Encoder: numbers outside the pages' ranges, texts that are no whole
        // number, codes the camera does not know, a size it does not offer.
        main_part("fps", "0"), main_part("fps", "26"), main_part("fps", "60"), main_part("fps", "12abc"),
        main_part("bps", "15"), main_part("bps", "2049"), main_part("bps", "-5"), main_part("gop", "4"),
        main_part("gop", "201"), main_part("gop", "1e2"), main_part("codec", "5"), main_part("vencsize", "99"),
        main_part("vencsize", "12"), main_part("fixbps", "2"), main_part("fps", "0x10"),
        main_part("fps", "20") + " -id 1 -codec 2 -vencsize 7 -fps 10 -bps 1025 -gop 20 -fixbps 0",
        main_part("fps", "20") + " -id 1 -codec 2 -vencsize 5 -fps 10 -bps 512 -gop 20 -fixbps 0",
        // One codec for both streams: H.265 on one and H.264 on the other, sent or stored.
        main_part("codec", "7"), main_part("codec", "7") + sub,
        // Picture.
        "vicfg -act set -bright 256", "vicfg -act set -contrast -1", "vicfg -act set -saturation 0x10",
        "vicfg -act set -sharpness 1e2", "vicfg -act set -reverse 4", "vicfg -act set -gain 256",
        "vicfg -act set -suppress 101", "vicfg -act set -hue 5", "vicfg -act set -bright 10 -contrast 300",
        "vicfg -act set -bright -contrast 9",
        // Sound: no line input on this board, G.711 only.
        "audiocfg -act set -involume 101", "audiocfg -act set -involume -5", "audiocfg -act set -outvolume 200",
        "audiocfg -act set -definvolume 5.5", "audiocfg -act set -inputtype 1", "audiocfg -act set -codetype 3",
        "audiocfg -act set -codetype 0", "audiocfg -act set -inenable 2", "audiocfg -act set -amrbps 0",
        "audiocfg -act set -involume 30 -codetype 9",
        // Night light.
        "lightextcfg -act set -irswitchmode 5", "lightextcfg -act set -lightcontrol 3",
        "lightextcfg -act set -beginhour 24", "lightextcfg -act set -endmin 60",
        "lightextcfg -act set -openlightlux 101", "lightextcfg -act set -closelightlux -1",
        "lightextcfg -act set -lightgrade 101", "lightextcfg -act set -autolighten 2",
        "lightextcfg -act set -shinemode 3", "lightextcfg -act set -whitetime 61",
        "lightextcfg -act set -whitectrl 1", "lightextcfg -act set -lightgrade 50 -whitetime 300",
        "lightextcfg -act set -irswitchmode 3 -beginhour 6 -beginmin 0 -endhour 6 -endmin 0",
        "lightcfg -act set -openlightlux 70", "lightcfg -act set -openlightlux -1",
        "lightcfg -act set -openlightlux 100abc", "lightcfg -act set -openlightlux 100 -closelightlux 7",
        // On-screen texts and privacy masks.
        "osdcfg -act set -timeleft 1921", "osdcfg -act set -timetop -1", "osdcfg -act set -bpstop 1081",
        "osdcfg -act set -timeen 2", "osdcfg -act set -osdcolormode 4", "osdcfg -act set -gpsen 1",
        "osdcfg -act set -osdlanguage 1", "osdcfg -act set -name \"\"", "osdcfg -act set -name " + std::string(64, 'A'),
        "osdcfg -act set -name Y -timeen 5", "osdcfg -act set -name \"Gate\" -nameleft 1e3",
        // Titles that are not UTF-8: a stray byte, an overlong '/', a surrogate, a
        // code point beyond U+10FFFF, a character cut short.
        "osdcfg -act set -name \xff\xfe", "osdcfg -act set -name \"Gate\xc0\xaf\"", "osdcfg -act set -name A\xed\xa0\x80",
        "osdcfg -act set -name \"\xf4\x90\x80\x80\" -nameleft 40",
        "osdcfg -act set -name " + std::string(20, 'A') + "\xe6\x91\x84\xe6\x91",
        // A NUL inside a command: the title would be stored cut there.
        std::string("osdcfg -act set -name CAMA\0junk", 31), std::string("osdcfg -act set -name \"Gate\"\0 -nameleft 40", 42),
        std::string("osdcfg -act set -nameleft 40\0", 29) + "osdcfg -act set -name X",
        "videomaskcfg -act set -masken 2 -maskid 1 -maskid 2 -maskid 3",
        "videomaskcfg -act set -left 10 -right 1921 -maskid 1 -maskid 2 -maskid 3",
        "videomaskcfg -act set -maskid 1 -top 100 -bottom 50 -maskid 2 -maskid 3",
        "videomaskcfg -act set -maskid 1 -maskid 2 -maskid 3 -masken 1 -left x",
        // Detection: plans with a day 7 or day 0 seven times, numbers out of range.
        "mdmbcfg -act set -enable 1 -timestrategy " + day7, "mdmbcfg -act set -enable 1 -timestrategy " + day0,
        "humandetectcfg -act set -enable 1 -timestrategy " + day7,
        "humandetectcfg -act set -enable 1 -timestrategy " + day0, "vgrect -act set -enable 1 -timestrategy " + day7,
        "vgline -act set -enable 1 -timestrategy " + day0, "vmaskalarmcfg -act set -enable 1 -timestrategy " + day7,
        "mdmbcfg -act set -enable 2", "mdmbcfg -act set -thresh 101", "mdmbcfg -act set -thresh -1",
        "mdmbcfg -act set -level 6", "mdmbcfg -act set -enable 1 -thresh 50 -mbdesc xyz",
        "ca2mdcfg -act set -sounden 2", "ca2mdcfg -act set -sounden abc", "ca2mdcfg -act set -sounden 1 -acen 1",
        "ca2mdcfg -act set -interval 6", "vgrect -act set -x1 2000", "vgrect -act set -y2 -5",
        "vgrect -act set -dir 3", "vgrect -act set -enable 5", "vgrect -act set -thresh 101",
        "vgrect -act set -blink 2 -x0 5", "vgline -act set -dx0 1921", "vgline -act set -dy1 1081",
        "vgline -act set -indoor 2", "ca2vgrectcfg -act set -sounden 9", "ca2vglinecfg -act set -soundsel 1",
        "humandetectcfg -act set -level 0", "humandetectcfg -act set -level 4",
        "humandetectcfg -act set -humandistance 101", "humandetectcfg -act set -screenenable 2",
        "humandetectcfg -act set -thresh 101", "humandetectcfg -act set -drag 1",
        "humandetectcfg -act set -humandistance 29 -level 9", "ca2humandetectcfg -act set -interval 3601",
        "ca2humandetectcfg -act set -interval -1", "ca2humandetectcfg -act set -sounden 3",
        "vmaskalarmcfg -act set -thresh 101", "vmaskalarmcfg -act set -enable 3",
        // Lists of fixed texts: the camera holds none of it, so only the listed
        // values are taken.
        "ircfg -act set -lightgrade 80", "ircfg -act set -type 1 -shinetime abc",
        "aeawbblccfg -act set -redGain 100", "showweb -act set -audio 0",
    };
    // Plans on every command that carries one: exactly seven pairs, each day
    // once, each mask plain digits with nothing after them, and no longer than
    // the timer file keeps (not cut to a shorter plan that would fit).
    const std::string six = "0:1,1:1,2:1,3:1,4:1,5:1,6:";
    for (const char *word : {"mdmbcfg", "vgrect", "vgline", "humandetectcfg", "vmaskalarmcfg"})
        for (const std::string &plan : {six + "1,0:1", six + "1xyz", six + "+5", six + std::string(130, '0') + "1"})
            refused.push_back(std::string(word) + " -act set -timestrategy " + plan);
    auto refuse = [&](const std::string &set, const std::string &reply) {
        SCOPED_TRACE(set);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(cmd(set), reply);
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
    };
    for (const std::string &set : refused)
        refuse(set, "[Error]\r\n");

    // The clock: a time that is not a whole number in its base (decimal, "0x"
    // hexadecimal, leading-0 octal) with nothing after it, or a zone outside
    // 0..34, changes nothing; timecfg answers nothing either way. Each time is
    // another, so that one taken shows whatever the rows before it did.
    for (const char *words : {"-time 12abc -zone 8", "-time 1.5e9 -zone 8", "-time 1700100000 -zone -999",
                              "-time 1700200000 -zone 35", "-time 1700300000 -zone 8x",
                              "-time 0x -zone 8", "-time 0x6553F100g -zone 8", "-time 09 -zone 8",
                              "-time +1700500000 -zone 8", "-time -1700600000 -zone 8"}) {
        timeval before{}, after{};
        tk_wallclock_now(&before);
        refuse(std::string("timecfg -act set ") + words, "");
        tk_wallclock_now(&after);
        EXPECT_LT(std::labs(after.tv_sec - before.tv_sec), 5) << words;
    }

    // A value the chip refuses after every check passed: the set answers its
    // failure and what it applied before is put back.
    auto listed = [](const std::string &list, const std::string &key) {
        std::smatch m;
        return std::regex_search(list, m, std::regex("[;\\]]" + key + "=([0-9]+);")) ? std::stoi(m[1]) : -1;
    };
    const std::string picture = cmd("vicfg -act list"), sound = cmd("audiocfg -act list");
    auto other = [&](const std::string &list, const std::string &key) {
        return std::to_string(listed(list, key) == 40 ? 60 : 40);
    };
    const struct {
        const char *call;
        std::string set;
    } chip_refuses[] = {
        {"MI_ISP_SetContrast",
         "vicfg -act set -bright " + other(picture, "bright") + " -contrast " + other(picture, "contrast")},
        {"MI_AI_SetVqeVolume", "audiocfg -act set -inenable " + std::string(listed(sound, "inenable") == 1 ? "0" : "1") +
                                   " -involume " + other(sound, "involume")},
    };
    const std::vector<std::string> root = {"TK_ROOT=" + tk_test_root()};
    for (const auto &r : chip_refuses) {
        std::string out;
        ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "fail", r.call, "0xA0000014", "1"}, &out, root), 0) << out;
        refuse(r.set, "[Error]\r\n");
        EXPECT_EQ(tk_test_run({tk_test_bin("misimctl"), "fail", "clear"}, &out, root), 0) << out;
    }
    ASSERT_TRUE(app_->running()) << app_->output();
    // Both streams still play, at the sizes stored.
    for (const auto &stream : {std::make_pair("stream1", "rw_video_resolution_master"),
                               std::make_pair("stream2", "rw_video_resolution_sub")}) {
        std::string size = std::regex_replace(setting("rw_img_config.json", stream.second), std::regex("\\*"), ",");
        ClientRun probe = tk_test_ffprobe("tcp", tk_test_rtsp_url(stream.first, kRtspPort));
        EXPECT_EQ(probe.rc, 0) << probe.output;
        EXPECT_TRUE(std::regex_search(probe.output, std::regex("(h264|hevc)," + size + "\n")))
            << stream.first << " at " << size << ": " << probe.output;
    }
}

// Values the camera holds are stored as sent and the lists show them; an option
// the set does not carry keeps its stored value.
TEST_F(JcpTovapp, SetsTheCameraHoldsAreStoredAndListed)
{
    const std::string ok = esc("[Success]\r\n"), same = esc("[Success]cmdline & xml are the same!\r\n");
    std::string chinese21; // 63 bytes
    for (int i = 0; i < 21; i++)
        chinese21 += "摄";
    const std::vector<Exchange> table = {
        {"devvecfg -act set -id 0 -codec 2 -vencsize 3 -fps 20 -bps 1024 -gop 40 -fixbps 0 -id 1 -codec 2 "
         "-vencsize 1 -fps 10 -bps 256 -gop 20 -fixbps 1",
         ok},
        {"devvecfg -act list", esc("[Success]gnum=2;id=0;enable=1;codec=2;vencsize=3;standard=0;fps=20;bps=1024;"
                                   "gop=50;fixfps=1;fixbps=0;#id=1;enable=1;codec=2;vencsize=1;standard=0;fps=10;"
                                   "bps=256;gop=20;fixfps=1;fixbps=1;#\r\n")},
        // The sub stream's 640-wide size is the 640*360 the camera offers.
        {"devvecfg -act set -id 1 -codec 2 -vencsize 7 -fps 15 -bps 512 -gop 30 -fixbps 0", ok},
        {"devvecfg -act list", ".*#id=1;enable=1;codec=2;vencsize=7;standard=0;fps=15;bps=512;gop=30;fixfps=1;"
                               "fixbps=0;#\r\n"},
        {"vicfg -act set -bright 120 -contrast 100 -saturation 130 -sharpness 140 -reverse 3 -gain 255 -suppress 30",
         same},
        {"vicfg -act list", esc("[Success]nightluma=50;bright=120;contrast=100;hue=0;saturation=130;sharpness=140;"
                                "lampfrequency=1;reverse=3;gain=255;stren=128;brightlevel=3;suppress=30;\r\n")},
        // A gain the stored percent cannot show exactly reads back as its nearest.
        {"vicfg -act set -gain 128", same},
        {"vicfg -act list", ".*;reverse=3;gain=127;.*"},
        {"audiocfg -act set -inenable 1 -involume 30 -outvolume 70 -codetype 1", same},
        {"audiocfg -act list", esc("[Success]inenable=1;inputtype=0;involume=30;outvolume=70;definvolume=") +
                                   "[0-9]+;defoutvolume=[0-9]+;codetype=1;armbps=1;\r\n"},
        {"lightextcfg -act set -irswitchmode 2 -lightcontrol 2 -openlightlux 60 -closelightlux 40 -lightgrade 70 "
         "-autolighten 0 -shinemode 1 -whitetime 20",
         ok},
        {"lightextcfg -act list", ".*;irswitchmode=2;.*;lightcontrol=2;openlightlux=60;closelightlux=40;"
                                  "lightgrade=70;autolighten=0;lightsuppress=0;whitectrl=0;irledctrl=0;shinemode=1;"
                                  "whitetime=20;\r\n"},
        {"lightcfg -act set -openlightlux 50", ok},
        {"lightextcfg -act list", ".*;irswitchmode=2;.*;lightcontrol=1;openlightlux=60;.*"},
        // A window changes alone, whatever the mode.
        {"lightextcfg -act set -beginhour 21 -beginmin 15", ok},
        {"lightextcfg -act list", ".*;irswitchmode=2;beginhour=21;beginmin=15;.*;lightcontrol=1;.*"},
        // A title ends at the next option; in quotes it may hold anything but a quote.
        {"osdcfg -act set -name X -nameleft 42", same},
        {"osdcfg -act list", ".*;nameleft=42;nametop=[0-9]+;name=X;gpsen=0;.*"},
        {"osdcfg -act set -name Front gate -nametop 300 -timeen 1", same},
        {"osdcfg -act list", esc("[Success]timeen=1;") + ".*;nameleft=42;nametop=300;name=Front gate;gpsen=0;.*"},
        {"osdcfg -act set -name \"Back door -nametop 9\" -osdcolormode 3", same},
        {"osdcfg -act list", ".*;nametop=300;name=Back door -nametop 9;.*;osdcolormode=3;osdlanguage=0;\r\n"},
        // Characters of three and four bytes, as many as the title's field holds.
        {"osdcfg -act set -name " + chinese21, same},
        {"osdcfg -act list", ".*;name=" + chinese21 + ";gpsen=0;.*"},
        {"osdcfg -act set -name \"\xF0\x9F\x98\x80 Gate \xC3\xA9\"", same},
        {"osdcfg -act list", ".*;name=\xF0\x9F\x98\x80 Gate \xC3\xA9;gpsen=0;.*"},
        // NULs closing a command (a C text's own) end it.
        {std::string("osdcfg -act set -name Gate 2\0\0", 30), same},
        {"osdcfg -act list", ".*;name=Gate 2;gpsen=0;.*"},
        {"videomaskcfg -act set -masken 1 -left 0 -top 0 -right 300 -bottom 200 -maskid 1 -maskid 2 -maskid 3 "
         "-masken 1 -left 1800 -top 1000 -right 1920 -bottom 1080",
         ok},
        // Masks the set does not describe keep what they were.
        {"videomaskcfg -act set -maskid 1 -masken 1 -left 10 -top 20 -right 110 -bottom 70 -maskid 2 -maskid 3", ok},
        {"videomaskcfg -act list", esc("[Success]gnum=4;color=0;maskid=0;masken=1;left=0;top=0;right=300;bottom=200;"
                                       "#maskid=1;masken=1;left=10;top=20;right=110;bottom=70;#maskid=2;") +
                                       ".*" + esc("#maskid=3;masken=1;left=1800;top=1000;right=1920;bottom=1080;\r\n")},
        {"mdmbcfg -act set -enable 0 -thresh 70 -level 3", ok},
        {"mdmbcfg -act list", esc("[Success]enable=0;thresh=70;level=3;") + ".*"},
        // A region or line that is off keeps the points it is given, and draws
        // them once it is switched on.
        {"vgrect -act set -enable 0", ok},
        {"vgrect -act set -x0 100 -y0 100 -x1 500 -y1 100 -x2 500 -y2 500 -x3 100 -y3 500", ok},
        {"vgrect -act list", esc("[Success]x0=100;y0=100;x1=500;y1=100;x2=500;y2=500;x3=100;y3=500;enable=0;") + ".*"},
        {"vgrect -act set -enable 1", ok},
        {"vgrect -act list", esc("[Success]x0=100;y0=100;x1=500;y1=100;x2=500;y2=500;x3=100;y3=500;enable=1;") + ".*"},
        {"vgline -act set -enable 0", ok},
        {"vgline -act set -x0 100 -y0 100 -x1 500 -y1 500", ok},
        {"vgline -act list", esc("[Success]x0=100;y0=100;x1=500;y1=500;") + ".*;enable=0;.*"},
        {"vgline -act set -x0 120 -y0 130 -x1 520 -y1 530 -dx0 300 -dy0 200 -dx1 320 -dy1 400", ok},
        {"vgline -act list", esc("[Success]x0=120;y0=130;x1=520;y1=530;dx0=300;dy0=200;dx1=320;dy1=400;enable=0;") +
                                 ".*"},
        {"vgline -act set -enable 1", ok},
        {"vgline -act list", esc("[Success]x0=120;y0=130;x1=520;y1=530;dx0=300;dy0=200;dx1=320;dy1=400;enable=1;") +
                                 ".*"},
        // A mask's part is read whole, however long.
        {"videomaskcfg -act set -maskid 1" + std::string(300, ' ') +
             "-masken 1 -left 40 -top 50 -right 140 -bottom 150 -maskid 2 -maskid 3",
         ok},
        {"videomaskcfg -act list", ".*#maskid=1;masken=1;left=40;top=50;right=140;bottom=150;#.*"},
        {"vgline -act set -thresh 80 -blink 1", ok},
        {"vgline -act list", ".*;blink=1;indoor=[01];thresh=80;level=3;.*"},
        {"ca2humandetectcfg -act set -interval 30", ok},
        {"ca2humandetectcfg -act list", esc("[Success]interval=30;") + ".*"},
        {"ca2humandetectcfg -act set -sounden 1", ok},
        {"ca2humandetectcfg -act list", esc("[Success]interval=30;") + ".*;sounden=1;.*"},
    };
    run_table(table, [](const std::string &b, int *s) { return cmd(b, s); });

    // A plan of seven day:mask pairs is stored as sent on every command that
    // carries one.
    const std::string plan = "0:1,1:3,2:7,3:15,4:31,5:63,6:2164260863";
    const std::pair<const char *, const char *> plan_lists[] = {{"mdmbcfg", ",;\r\n"},
                                                                {"vgrect", ",;\r\n"},
                                                                {"vgline", ",;\r\n"},
                                                                {"humandetectcfg", ",;outdoor=1;\r\n"},
                                                                {"vmaskalarmcfg", "\r\n"}};
    for (const auto &w : plan_lists) {
        SCOPED_TRACE(w.first);
        EXPECT_EQ(cmd(std::string(w.first) + " -act set -timestrategy " + plan), "[Success]\r\n");
        std::string list = cmd(std::string(w.first) + " -act list");
        EXPECT_NE(list.find(";timestrategy=" + plan + w.second), std::string::npos) << list;
    }

    // A person-detection distance alone changes the distance, not the level
    // (shape sensitivity) nor the face boxes' switch, which differs from the
    // person boxes' here.
    const std::string rw = tk_test_root() + "/data/config/user/rw_config.json";
    std::string text = tk_test_read(rw);
    text = std::regex_replace(text, std::regex("(\"rw_face_frame_switch\":\\s*\")[01]\""), "$010\"");
    text = std::regex_replace(text, std::regex("(\"rw_people_frame_switch\":\\s*\")[01]\""), "$011\"");
    tk_test_write(rw, text);
    for (const char *distance : {"60", "29"}) {
        SCOPED_TRACE(distance);
        std::string before = tk_test_read(rw);
        ASSERT_EQ(cmd(std::string("humandetectcfg -act set -humandistance ") + distance), "[Success]\r\n");
        EXPECT_EQ(changed_keys(before, tk_test_read(rw)), "rw_alm_human_shape_humandistance");
        EXPECT_EQ(setting("rw_config.json", "rw_alm_human_shape_humandistance"), distance);
    }
    EXPECT_EQ(setting("rw_config.json", "rw_face_frame_switch"), "0");
}

// A list sent back as a set, as a tool saves a form it read, answers success
// and changes not a byte of any settings file, even where the list shows the
// stored value converted (the GOP rounded up to a tool's step, the gain in
// 0..255, a smart rate mode as fixbps 0) or constants the camera never applies.
TEST_F(JcpTovapp, ListsSentBackAsSetsChangeNothing)
{
    const std::string user = tk_test_root() + "/data/config/user";
    // A GOP the list rounds, a rate mode it shows as variable, a gain it scales.
    ASSERT_EQ(cmd("devvecfg -act set -id 0 -codec 2 -vencsize 5 -fps 25 -bps 1536 -gop 31 -fixbps 0"),
              "[Success]\r\n");
    std::string img = tk_test_read(user + "/rw_img_config.json");
    tk_test_write(user + "/rw_img_config.json",
                  std::regex_replace(img, std::regex("(\"rw_img_nightgain\":\\s*\")[0-9]+\""), "$0133\""));
    for (const char *word : {"devvecfg", "vicfg", "audiocfg", "lightextcfg", "lightcfg", "osdcfg", "videomaskcfg", "mdmbcfg",
                             "ca2mdcfg", "vgrect", "ca2vgrectcfg", "vgline", "ca2vglinecfg", "humandetectcfg",
                             "ca2humandetectcfg", "vmaskalarmcfg", "ircfg", "aeawbblccfg", "showweb"}) {
        std::string set = list_as_set(word, cmd(std::string(word) + " -act list"));
        SCOPED_TRACE(set);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(cmd(set).substr(0, 9), "[Success]");
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
    }
    EXPECT_NE(cmd("devvecfg -act list").find("gop=50;"), std::string::npos);
    EXPECT_EQ(setting("rw_img_config.json", "rw_video_gop_size_master"), "31");
}

// lightcfg's list shows the on-sensitivity as openlightlux. Sent back as a set
// it changes nothing, whatever mode the record holds: the night window, forced
// night or day, automatic, where the 50, 100, 0 or 1 it shows would otherwise
// choose a mode. A value other than the listed one chooses the mode (100 forced
// night, 50 automatic, 0 or 1 forced day); one that is no mode is refused.
TEST_F(JcpTovapp, LightcfgListSentBackChangesNothing)
{
    const std::string user = tk_test_root() + "/data/config/user";
    const std::string timed = "lightextcfg -act set -irswitchmode 3 -beginhour 20 -beginmin 30 -endhour 7 -endmin 15";
    const std::string forced = "lightextcfg -act set -irswitchmode 2 -lightcontrol ";
    const std::string lux = " -openlightlux ";
    for (const std::string &state : {timed + lux + "50 -closelightlux 50", timed + lux + "100", timed + lux + "0", timed + lux + "70",
                                     forced + "0" + lux + "50", forced + "2" + lux + "100",
                                     forced + "1" + lux + "1", forced + "0" + lux + "0"}) {
        SCOPED_TRACE(state);
        ASSERT_EQ(cmd(state), "[Success]\r\n");
        const std::string light = cmd("lightextcfg -act list");
        std::string set = list_as_set("lightcfg", cmd("lightcfg -act list"));
        SCOPED_TRACE(set);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(cmd(set), "[Success]\r\n");
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        EXPECT_EQ(cmd("lightextcfg -act list"), light);
    }
    // The window with both sensitivities at 50: the list the first row sent back.
    ASSERT_EQ(cmd(timed + lux + "50 -closelightlux 50"), "[Success]\r\n");
    const std::string listed = cmd("lightcfg -act list");
    EXPECT_TRUE(std::regex_match(listed, std::regex(esc("[Success]mode=") + "[0-9]+" +
                                                    esc(";openlightlux=50;closelightlux=50;\r\n"))))
        << listed;

    // With the window and an on-sensitivity of 60: each mode value chooses.
    const struct {
        const char *lux, *mode;
    } choose[] = {{"50", "irswitchmode=2;.*;lightcontrol=1;"}, {"100", "irswitchmode=2;.*;lightcontrol=0;"},
                  {"0", "irswitchmode=2;.*;lightcontrol=2;"}, {"1", "irswitchmode=2;.*;lightcontrol=2;"}};
    for (const auto &c : choose) {
        SCOPED_TRACE(c.lux);
        ASSERT_EQ(cmd(timed + lux + "60"), "[Success]\r\n");
        EXPECT_EQ(cmd(std::string("lightcfg -act set -openlightlux ") + c.lux), "[Success]\r\n");
        std::string list = cmd("lightextcfg -act list");
        EXPECT_TRUE(std::regex_search(list, std::regex(c.mode))) << list;
        EXPECT_NE(list.find(";openlightlux=60;"), std::string::npos) << list;
    }
    ASSERT_EQ(cmd(timed + lux + "60"), "[Success]\r\n");
    for (const char *refused : {"-openlightlux 70", "-openlightlux 61", "-openlightlux 60 -closelightlux 7",
                                "-openlightlux 100 -mode 9"}) {
        SCOPED_TRACE(refused);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(cmd(std::string("lightcfg -act set ") + refused), "[Error]\r\n");
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
    }
    ASSERT_EQ(cmd("lightextcfg -act set -irswitchmode 2 -lightcontrol 1 -openlightlux 50"), "[Success]\r\n");
}

// "timecfg" moves the camera's clock (the root's offset, shared with this
// program) and answers nothing; a zero time or a zone above 34 changes nothing.
TEST_F(JcpTovapp, TimecfgMovesTheCameraClock)
{
    timeval before{};
    tk_wallclock_now(&before);
    EXPECT_EQ(cmd("timecfg -act set -time 0 -zone 8"), "");
    EXPECT_EQ(cmd("timecfg -act set -time 1700000000 -zone 35"), "");
    EXPECT_EQ(cmd("timecfg -act set -time 99999999999999 -zone 8"), ""); // beyond any date
    timeval tv{};
    tk_wallclock_now(&tv);
    EXPECT_LT(std::labs(tv.tv_sec - before.tv_sec), 30) << "unchanged";
    // 1700000000 in hexadecimal and in octal, and without a zone, which is not applied.
    for (const char *t : {"0x6553F100 -zone 8", "014524770400 -zone 8", "1700000000"}) {
        EXPECT_EQ(cmd(std::string("timecfg -act set -time ") + t), "");
        tk_wallclock_now(&tv);
        EXPECT_GE(tv.tv_sec, 1700000000) << t;
        EXPECT_LT(tv.tv_sec, 1700000000 + 30) << t;
    }
    // Back to the time it was, so that nothing else in the root sees 2023.
    tk_wallclock_now(&tv);
    long back = before.tv_sec + (tv.tv_sec - 1700000000) + 1;
    EXPECT_EQ(cmd("timecfg -act set -time " + std::to_string(back) + " -zone 8"), "");
    tk_wallclock_now(&tv);
    EXPECT_LT(std::labs(tv.tv_sec - back), 30);
}

// Hostile and broken texts: error replies or none, never a crash, and the camera
// answers normally afterwards.
TEST_F(JcpTovapp, HostileTextsGetErrorsAndNoCrash)
{
    const std::string ok = esc("[Success]\r\n");
    std::string huge(1800, '9');
    std::string long_body = "osdcfg -act set -name \"" + std::string(1500, 'A');
    const std::vector<Exchange> table = {
        {"-act list", ok},                                         // no word: an unknown command
        {"vicfg", ""},                                             // no action
        {"vicfg -act", ""},                                        // truncated action
        {"vicfg -act set -bright", esc("[Error]\r\n")},               // value missing
        {"vicfg list -act set", esc("[Error]\r\n")},               // not "vicfg -act set"
        {"version -act set -verifystr", esc("[Success]:") + "[0-9a-f]{14}"}, // value at the very end
        {"osdcfg -act set -name ", esc("[Error]\r\n")},
        {long_body, esc("[Error]\r\n")},
        {"vgrect -act set -x0 " + huge, esc("[Error]\r\n")},
        {"vgrect -act set -x0 -2147483649 -y0 99999999999999999999", esc("[Error]\r\n")},
        {"devvecfg -act set -id 0 -codec 2 -vencsize 5", ""},      // options missing: no reply
        {"devvecfg -act set -id 1 -codec 2 -vencsize 1 -fps 10 -bps 300 -gop 20 -fixbps 0 -id 0 -codec 2", ""},
        {"devvecfg -act set -id 0 -codec 2 -vencsize 99 -fps -5 -bps -1 -gop 9999 -fixbps 7", esc("[Error]\r\n")},
        {"videomaskcfg -act set -maskid 3 -maskid 2 -maskid 1", ""}, // out of order: missing
        {"videomaskcfg -act set -maskid 1 -maskid 2 -masken 1 -left 50 -right 10 -maskid 3", esc("[Error]\r\n")},
        {"videomaskcfg -act set -left -5 -maskid 1 -maskid 2 -maskid 3", esc("[Error]\r\n")},
        {"mdmbcfg -act set -mbdesc ,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,1 -thresh 100000", esc("[Error]\r\n")},
        {"humandetectcfg -act set -mbdesc", esc("[Error]\r\n")},
        {"timecfg -act set -time 18446744073709551616 -zone 8", ""},
        {"getiframe -act set chn", ok},
        {"lightextcfg -act set -irswitchmode 3 -beginhour 99 -endhour -1", esc("[Error]\r\n")},
        {"audiocfg -act set -involume 101 -codetype 3 -inenable 2", esc("[Error]\r\n")},
    };
    run_table(table, [](const std::string &b, int *s) { return cmd(b, s); });
    // A body with a NUL inside runs nothing (a title would be stored cut there).
    EXPECT_EQ(cmd(std::string("nosuch -act list\0-act set", 25)), "[Error]\r\n");
    ASSERT_TRUE(app_->running()) << app_->output();
    // Nothing the hostile sets carried reached the settings.
    EXPECT_EQ(cmd("videomaskcfg -act list").find("left=50"), std::string::npos);
    std::string dev = cmd("devvecfg -act list");
    EXPECT_EQ(dev.find("gop=9999"), std::string::npos) << dev;
    EXPECT_EQ(dev.find("fps=-5"), std::string::npos) << dev;
    EXPECT_EQ(cmd("audiocfg -act list").find("involume=110"), std::string::npos);
    EXPECT_EQ(cmd("vgrect -act list").find("x0=-"), std::string::npos);
}

// Plans stored before sets were checked, or by hand: days out of order, an
// eighth pair, text after the last mask. The camera starts on them (the engine
// reads a pair's day from its place) and lists them as it reads them, the days
// 0..6 in order. A set without a plan stores that text again, the same masks,
// with the set's switch; a list sent back is taken. A plan a set sends is
// still checked, and a stored text the engine does not read refuses the sets
// that would store it again: those leave every file as it was. Last: tovapp
// starts again on the timer files written here.
TEST_F(JcpTovapp, PlansStoredOutOfOrderAreStoredAgainAsRead)
{
    const std::string user = tk_test_root() + "/data/config/user";
    const std::string ok = "[Success]\r\n", error = "[Error]\r\n";
    const struct {
        const char *word, *file, *stored, *as_read;
    } plans[] = {
        {"mdmbcfg", "timer_motion.json", "6:0,5:0,4:0,3:0,2:0,1:0,0:3", "0:0,1:0,2:0,3:0,4:0,5:0,6:3"},
        {"vmaskalarmcfg", "timer_od.json", "0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
        {"vgrect", "timer_vg_rect.json", "6:2164260863,5:1,4:2,3:4,2:8,1:16,0:32",
         "0:2164260863,1:1,2:2,3:4,4:8,5:16,6:32"},
        {"vgline", "timer_vg_line.json", "0:7,1:0,2:0,3:0,4:0,5:0,6:1xyz", "0:7,1:0,2:0,3:0,4:0,5:0,6:1"},
        {"humandetectcfg", "timer_pd_fd.json", "0:1,1:2", ""}, // not read: no plan
    };
    app_.reset();
    for (const auto &p : plans)
        ASSERT_NO_FATAL_FAILURE(tk_test_timer_strategy_replace(user + "/" + p.file, p.stored));
    start();
    for (const auto &p : plans) {
        SCOPED_TRACE(p.word);
        ASSERT_EQ(stored_plan(p.file), p.stored) << "nothing at start-up stored it again";
        std::string list = cmd(std::string(p.word) + " -act list");
        EXPECT_NE(list.find(std::string(";timestrategy=") + p.as_read + (p.word == std::string("vmaskalarmcfg") ? "\r" : ",;")),
                  std::string::npos)
            << list;
    }

    // Lists sent back: the region's and line's take no plan they list, the
    // motion's stores its plan again as read.
    for (const char *word : {"vgrect", "vgline"}) {
        std::string set = list_as_set(word, cmd(std::string(word) + " -act list"));
        SCOPED_TRACE(set);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(cmd(set), ok);
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
    }
    std::string motion = list_as_set("mdmbcfg", cmd("mdmbcfg -act list"));
    EXPECT_EQ(cmd(motion), ok) << motion;
    EXPECT_EQ(stored_plan("timer_motion.json"), plans[0].as_read);

    const struct {
        std::string set;
        const char *file;
        std::string reply;
        const char *plan, *enable;
    } sets[] = {
        // Sent, a stored text that is no plan a set takes is refused.
        {"mdmbcfg -act set -enable 0 -timestrategy 6:0,5:0,4:0,3:0,2:0,1:0,0:3", "timer_motion.json", error,
         plans[0].as_read, nullptr},
        {"vmaskalarmcfg -act set -enable 0 -timestrategy 0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", "timer_od.json", error,
         plans[1].stored, nullptr},
        {"mdmbcfg -act set -enable 0", "timer_motion.json", ok, plans[0].as_read, "0"},
        {"mdmbcfg -act set -enable 1 -thresh 60", "timer_motion.json", ok, plans[0].as_read, "1"},
        {"vmaskalarmcfg -act set -enable 0", "timer_od.json", ok, plans[1].as_read, "0"},
        {"vgline -act set -enable 1 -thresh 40", "timer_vg_line.json", ok, plans[3].as_read, "1"},
        {"vgrect -act set -enable 0 -thresh 40", "timer_vg_rect.json", ok, plans[2].as_read, "0"},
        {"humandetectcfg -act set -enable 0", "timer_pd_fd.json", error, plans[4].stored, nullptr},
        {"humandetectcfg -act set -enable 1 -humandistance 40", "timer_pd_fd.json", error, plans[4].stored, nullptr},
        // A plan sent replaces one that is not read.
        {"humandetectcfg -act set -enable 0 -timestrategy " + std::string(kAllDay), "timer_pd_fd.json", ok, kAllDay,
         "0"},
    };
    for (const auto &r : sets) {
        SCOPED_TRACE(r.set);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(cmd(r.set), r.reply);
        EXPECT_EQ(stored_plan(r.file), r.plan);
        if (r.enable) {
            std::string file = tk_test_read(user + "/" + r.file);
            EXPECT_TRUE(std::regex_search(file, std::regex(std::string("\"enable\":\\s*") + r.enable + "\\b"))) << file;
        } else {
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        }
    }
    ASSERT_TRUE(app_->running()) << app_->output();
}
