// tovapp in the sandbox answers JCP commands sent as RTSP "CMD" requests on 554
// by a raw client: every command's reply text, sets that land in the settings
// files and on the board (IR-cut, lights), lists that give back what was set,
// detection sets that keep their stored plans, the clock moved by "timecfg",
// and hostile texts answered with errors while the camera keeps serving.
#include "rtsp_test_support.h"
#include "tk_test_clock.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <regex>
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
    static void SetUpTestSuite()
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
        {"devvecfg -act set -id 0 -codec 7 -vencsize 5 -fps 25 -bps 2048 -gop 50 -fixbps 1", ok},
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
        {"osdcfg -act set -timeen 0 -nameleft 1920 -osdcolormode 2 -name \"Front door\"", same},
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
        {"vgrect -act set -x1 2000 -y2 -5 -dir 2", ok},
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
        {"humandetectcfg -act set -enable 1 -humandistance 29 -level 3 -timestrategy 0:0,1:0,2:0,3:0,4:0,5:0,6:0,;",
         ok},
        {"humandetectcfg -act list", esc("[Success]enable=1;screenenable=") + "[01]" +
                                         esc(";thresh=50;level=1;humandistance=29;drag=0;mbdesc=") + "[01,]+" +
                                         esc(std::string(";timestrategy=") + kAllDay + ",;outdoor=1;\r\n")},
        // Person detection on switched the video detectors off.
        {"mdmbcfg -act list", esc("[Success]enable=0;") + ".*"},
        {"ca2humandetectcfg -act set -interval 20", ok},
        {"ca2humandetectcfg -act list", esc("[Success]interval=20;") + ".*sounden=0;.*"},
        {"vmaskalarmcfg -act set -enable 1", ok},
        {"vmaskalarmcfg -act list", esc(std::string("[Success]enable=1;thresh=0;timestrategy=") + kAllDay + "\r\n")},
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
    auto stored_plan = [](const std::string &file) {
        std::string text = tk_test_read(tk_test_root() + "/data/config/user/" + file);
        std::smatch m;
        return std::regex_search(text, m, std::regex("\"str_content\":\\s*\"([^\"]*)\"")) ? m[1].str() : text;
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
    EXPECT_EQ(cmd("timecfg -act set -time 0x6553F100 -zone 8"), ""); // 1700000000
    tk_wallclock_now(&tv);
    EXPECT_GE(tv.tv_sec, 1700000000);
    EXPECT_LT(tv.tv_sec, 1700000000 + 30);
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
        {"vicfg -act set -bright", esc("[Success]cmdline & xml are the same!\r\n")}, // value missing: 0
        {"vicfg list -act set", esc("[Error]\r\n")},               // not "vicfg -act set"
        {"version -act set -verifystr", esc("[Success]:") + "[0-9a-f]{14}"}, // value at the very end
        {"osdcfg -act set -name ", esc("[Success]cmdline & xml are the same!\r\n")},
        {long_body, esc("[Success]cmdline & xml are the same!\r\n")},
        {"vgrect -act set -x0 " + huge, ok},
        {"vgrect -act set -x0 -2147483649 -y0 99999999999999999999", ok},
        {"devvecfg -act set -id 0 -codec 2 -vencsize 5", ""},      // options missing: no reply
        {"devvecfg -act set -id 1 -codec 2 -vencsize 1 -fps 10 -bps 300 -gop 20 -fixbps 0 -id 0 -codec 2", ""},
        {"devvecfg -act set -id 0 -codec 2 -vencsize 99 -fps -5 -bps -1 -gop 9999 -fixbps 7", ok},
        {"videomaskcfg -act set -maskid 3 -maskid 2 -maskid 1", ""}, // out of order: missing
        {"videomaskcfg -act set -maskid 1 -maskid 2 -masken 1 -left 50 -right 10 -maskid 3", esc("[Error]\r\n")},
        {"videomaskcfg -act set -left -5 -maskid 1 -maskid 2 -maskid 3", esc("[Error]\r\n")},
        {"mdmbcfg -act set -mbdesc ,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,1 -thresh 100000", esc("[Error]\r\n")},
        {"humandetectcfg -act set -mbdesc", ok},
        {"timecfg -act set -time 18446744073709551616 -zone 8", ""},
        {"getiframe -act set chn", ok},
        {"lightextcfg -act set -irswitchmode 3 -beginhour 99 -endhour -1", ok},
        {"audiocfg -act set -involume 101 -codetype 3 -inenable 2", esc("[Success]cmdline & xml are the same!\r\n")},
    };
    run_table(table, [](const std::string &b, int *s) { return cmd(b, s); });
    // Bodies with a NUL inside end there; an empty body gets no reply.
    EXPECT_EQ(cmd(std::string("nosuch -act list\0-act set", 25)), "[Success]\r\n");
    ASSERT_TRUE(app_->running()) << app_->output();
    // Nothing the hostile sets carried reached the settings.
    EXPECT_EQ(cmd("videomaskcfg -act list").find("left=50"), std::string::npos);
    std::string dev = cmd("devvecfg -act list");
    EXPECT_EQ(dev.find("gop=9999"), std::string::npos) << dev;
    EXPECT_EQ(dev.find("fps=-5"), std::string::npos) << dev;
    EXPECT_EQ(cmd("audiocfg -act list").find("involume=110"), std::string::npos);
    EXPECT_EQ(cmd("vgrect -act list").find("x0=-"), std::string::npos);
}
