// A motion alarm end to end in tovapp on its own root, everything driven from
// outside as a user would: detection and its plan set by JCP commands, the box
// moved through the chip's control socket, the alarm seen by a raw RTSP client
// on channel 99, on the board (smart night vision: the white light comes on for
// the alarm) and in the camera's log (its duration and prompts on the log's
// clock, the cloud event). Within the interval a second alarm raises its text
// but no second cloud event. Sets that bring no new plan (JCP, the ONVIF
// daemon's) leave the alarm armed, and a line or region switched on by JCP
// without a plan raises its alarm. Then person detection draws its box around
// a walking person in the decoded main stream. Last, full-colour night vision
// lights the scene white and dims the light with the scene's brightness, and
// smart night vision without an alarm is infrared.
#include "rtsp_test_support.h"
#include "tk_test_clock.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

namespace {

const uint16_t kRtspPort = 554;

std::string camera_url(const std::string &path)
{
    return "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/" + path;
}

std::string all_cells(void)
{
    std::string grid;
    for (int row = 0; row < 18; row++)
        grid += std::string(row ? "," : "") + std::string(22, '1');
    return grid;
}

// A plan of every day, all day (bit 31 marks the day's word as set, bits 0..23
// the hours).
std::string strategy(void)
{
    unsigned long mask = 0x80FFFFFFul;
    std::string s;
    for (int day = 0; day < 7; day++)
        s += std::to_string(day) + ":" + std::to_string(mask) + ",";
    return s + ";";
}

class AlarmTovapp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A product with a white light beside the infrared one (number 9507 in the
        // serial), so that smart night vision can light the scene for an alarm.
        std::string root = tk_test_root();
        ASSERT_EQ(tk_test_mkroot(root, {"--sn", "TV9507A240500000000001"}), 0);
        std::string cfg = root + "/etc/rw_config_default.json";
        tk_test_set_default(cfg, "rw_alm_motion_detect_alarm_enable", "1");
        // Off until the alarm test turns it on: the frame counter of the scene,
        // running at start-up, would raise an alarm.
        tk_test_set_default(cfg, "rw_alm_motion_detect_enable", "0");
        // Long enough for two prompts, 5 s apart.
        tk_test_set_default(cfg, "rw_alm_motion_detect_duration", "6");
        tk_test_set_default(cfg, "rw_sys_ir_cut_mode", "1");                                 // forced night
        tk_test_set_default(root + "/etc/rw_img_config_default.json", "rw_light_fill_mode", "智能夜视"); // smart
        // The white light for an alarm lasts 3 s after it started.
        tk_test_set_default(root + "/etc/rw_img_config_default.json", "rw_light_fill_duration", "3");
        tk_test_write(root + "/data/tk_log_config.json", "{}"); // information lines too
        app_.reset(new TestProcess({tk_test_bin("tovapp")}, {"TK_ROOT=" + root}));
        ASSERT_TRUE(app_->wait_output("start-up step: detectors", 120000)) << app_->output();
        ASSERT_TRUE(app_->wait_output("MD not enable.", 60000)) << app_->output();
        ASSERT_EQ(ctl({"barcode", "off"}), 0); // a still scene but for the box
    }
    static void TearDownTestSuite() { app_.reset(); }

    static int ctl(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {tk_test_bin("misimctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        return tk_test_run(argv, &out, {"TK_ROOT=" + tk_test_root()});
    }

    // Steps a box across the picture (a box that stood still would become
    // background) until done() holds or 90 s pass.
    template <typename F> static bool move_box_until(F done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (int i = 0; std::chrono::steady_clock::now() < end; i++) {
            if (done())
                return true;
            ctl({"object", "1", "box", std::to_string(480 + (i % 7) * 80), "420", "200", "200"});
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return done();
    }

    static size_t board_lines() { return tk_test_board_log(tk_test_root()).size(); }
    // The board's last state of a device ("ircut ", "irled ", "white "), the
    // pulses on its lines aside; just the prefix when it has none.
    static std::string board_last(const std::string &prefix)
    {
        std::string last = prefix;
        for (const TestBoardEvent &e : tk_test_board_log(tk_test_root()))
            if (e.event.rfind(prefix, 0) == 0 && e.event.find("gpio") == std::string::npos)
                last = e.event;
        return last;
    }
    // Waits until the board log from line mark on holds each of events in this
    // order (others may come between them).
    static bool board_wait_in_order(size_t mark, const std::vector<std::string> &events, int timeout_ms)
    {
        return tk_test_wait_until(
            [&] {
                size_t k = 0;
                for (const TestBoardEvent &e : tk_test_board_log(tk_test_root(), mark))
                    if (k < events.size() && e.event == events[k])
                        k++;
                return k == events.size();
            },
            timeout_ms);
    }

    static std::unique_ptr<TestProcess> app_;
};
std::unique_ptr<TestProcess> AlarmTovapp::app_;

// Plays stream1 over TCP and keeps reading it (a client that stopped reading
// would be closed), collecting the texts of channel 99. As a player it keeps
// its session alive with a request every 10 s: the server ends a session that
// sent it nothing for 40 s, which a slow host's test outlasts.
class AlarmTexts {
public:
    AlarmTexts() : c_(kRtspPort)
    {
        EXPECT_EQ(c_.call("DESCRIBE", camera_url("stream1")).status, 200);
        RtspResponse setup =
            c_.call("SETUP", camera_url("stream1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        EXPECT_EQ(setup.status, 200) << setup.head;
        const std::string session = "Session: " + setup.header("session").substr(0, 8) + "\r\n";
        EXPECT_EQ(c_.call("PLAY", camera_url("stream1"), session).status, 200);
        reader_ = std::thread([this, session] {
            TestDeadline keep_alive(10000);
            while (!stop_) {
                for (const TimedPacket &p : rtsp_read_channel(c_, 99, 200)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    texts_.push_back(p.data);
                }
                if (keep_alive.passed()) {
                    EXPECT_EQ(c_.call("GET_PARAMETER", camera_url("stream1"), session).status, 200)
                        << "the session is gone";
                    keep_alive = TestDeadline(10000);
                }
            }
        });
    }
    ~AlarmTexts()
    {
        stop_ = true;
        reader_.join();
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    size_t count() { return texts().size(); }

private:
    RtspClient c_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread reader_;
};

// Waits until every alarm started so far, of any kind, has ended (each ends
// with "sleep 5").
void wait_alarms_over(TestProcess &app)
{
    const std::string log = app.output();
    static const std::regex start("alarm type:\\d+\n");
    int started = (int)std::distance(std::sregex_iterator(log.begin(), log.end(), start), std::sregex_iterator());
    ASSERT_TRUE(app.wait_output_count("sleep 5", started, 30000)) << app.output();
}

// One alarm of duration_s in a log: on the log's own clock, from its first tick
// ("i 0") to its end ("Back lighting") it lasts the duration, and its prompts
// come at its start and every 5 s, to within tovapp's soft tick (1020 ms). A
// loaded machine only makes them later: the upper bounds leave it seconds.
void expect_alarm_timing(const std::string &log, int duration_s)
{
    double first = -1, end = -1;
    std::vector<double> prompts;
    for (const TestLogLine &l : tk_test_log_lines(log)) {
        if (first < 0 && l.text.find("alarm type:0  i 0") == 0)
            first = l.ms;
        else if (first >= 0 && end < 0 && l.text.find("Back lighting") == 0)
            end = l.ms;
        if (l.text.find("tk_app_main_win_proc: SMM_SYS_ALARM_SOUND") == 0)
            prompts.push_back(l.ms);
    }
    ASSERT_GE(first, 0) << log;
    ASSERT_GE(end, 0) << log;
    EXPECT_GE(end - first, duration_s * 1000.0) << log;
    EXPECT_LT(end - first, duration_s * 1000.0 + 5000) << log;
    ASSERT_EQ(prompts.size(), (size_t)(duration_s + 4) / 5) << log;
    for (size_t k = 1; k < prompts.size(); k++) {
        EXPECT_GE(prompts[k] - first, k * 5000.0) << "prompt " << k << "\n" << log;
        EXPECT_LT(prompts[k] - first, k * 5000.0 + 4000) << "prompt " << k << "\n" << log;
    }
}

TEST_F(AlarmTovapp, MovedBoxRaisesOneAlarmInsideThePlan)
{
    // Motion detection on, every cell watched, an all-day plan (it opens at
    // once). The command also marks a LAN tool attached, so alarm texts go to
    // RTSP clients. (Starting, the detector may still see a change of the
    // scene and raise an alarm.)
    size_t board_mark = tk_test_board_log(tk_test_root()).size();
    int opened = tk_test_count(app_->output(), "ai timer callback start");
    ASSERT_EQ(jcp_command(kRtspPort, "mdmbcfg -act set -enable 1 -thresh 95 -mbdesc " + all_cells() +
                                         ", -timestrategy " + strategy()),
              "[Success]\r\n");
    ASSERT_TRUE(app_->wait_output_count("ai timer callback start", opened + 1, 10000)) << app_->output();

    AlarmTexts channel;
    wait_alarms_over(*app_);

    // The moving box raises one alarm: the box moves until its text arrives, and
    // no second text follows while the box stands still.
    size_t seen = channel.count();
    int alarms = tk_test_count(app_->output(), "alarm type:0\n");
    size_t log_mark = app_->output().size();
    ASSERT_TRUE(move_box_until([&] { return channel.count() > seen; })) << app_->output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<std::string> first = channel.texts();
    ASSERT_EQ(first.size(), seen + 1) << app_->output();
    EXPECT_TRUE(std::regex_match(first.back(), std::regex(R"(TYPE=MOTIONDETECT; DATE=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d;)")))
        << first.back();
    EXPECT_EQ(tk_test_count(app_->output(), "alarm type:0\n"), alarms + 1);
    // The main window's prompt; the white light of smart night vision; the cloud
    // event: an alarm picture of cloud alarm type 1 (posted or not, as the cloud
    // connection allows), once in the 360 s interval.
    ASSERT_TRUE(app_->wait_output("tk_app_main_win_proc: SMM_SYS_ALARM_SOUND", 60000)) << app_->output();
    EXPECT_TRUE(app_->wait_output("voice prompt 12", 60000));
    bool white = tk_test_wait_until(
        [&] {
            for (const TestBoardEvent &e : tk_test_board_log(tk_test_root(), board_mark))
                if (e.event.rfind("white ", 0) == 0 && e.event != "white off")
                    return true;
            return false;
        },
        10000);
    EXPECT_TRUE(white) << "no white light in the board log";
    EXPECT_TRUE(app_->wait_output("[POST PIC] jpeg_len:", 60000));
    EXPECT_EQ(tk_test_count(app_->output(), "event type :1 return"), 1) << app_->output();

    // Once the alarm is over, a second one within the interval sends its text
    // but no second cloud event.
    wait_alarms_over(*app_);
    expect_alarm_timing(app_->output().substr(log_mark), 6);
    seen = channel.count();
    ASSERT_TRUE(move_box_until([&] { return channel.count() > seen; })) << app_->output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(channel.count(), seen + 1);
    EXPECT_EQ(tk_test_count(app_->output(), "alarm type:0\n"), alarms + 2);
    EXPECT_EQ(tk_test_count(app_->output(), "[POST PIC] jpeg_len:"), 1);
}

// One command record sent as the ONVIF daemon sends it: the reply's head line
// ("code=C length=N") and the reply record in hex; empty when none came.
std::pair<std::string, std::string> onvif_command(int code, const std::string &hex)
{
    std::string out;
    if (tk_test_run({tk_test_bin("tovrinax_onvif"), "cmd", std::to_string(code), hex}, &out,
                    {"TK_ROOT=" + tk_test_root()}) != 0)
        return {};
    size_t line = out.find('\n');
    if (line == std::string::npos)
        return {};
    return {out.substr(0, line), out.substr(line + 1, out.find('\n', line + 1) - line - 1)};
}

// Sets that bring no new plan leave motion detection armed: a JCP set whose
// plan text is no plan is refused whole, a JCP set without one keeps the stored
// plan (its switch goes with it), and so does the ONVIF daemon's motion set,
// which switches motion back on (writing back the cells it read). The stored
// plan is then as it was, and a moving box raises an alarm.
TEST_F(AlarmTovapp, SetsWithoutANewPlanKeepMotionDetectionArmed)
{
    const std::string timer_file = tk_test_root() + "/data/config/user/timer_motion.json";
    const std::string plan = tk_test_read(timer_file);
    ASSERT_NE(plan.find("\"enable\":\t1"), std::string::npos) << plan;
    EXPECT_EQ(jcp_command(kRtspPort, "mdmbcfg -act set -enable 1 -thresh 95 -timestrategy x"), "[Error]\r\n");
    EXPECT_EQ(tk_test_read(timer_file), plan);
    EXPECT_EQ(jcp_command(kRtspPort, "mdmbcfg -act set -enable 0"), "[Success]\r\n");
    EXPECT_NE(tk_test_read(timer_file).find("\"enable\":\t0"), std::string::npos) << tk_test_read(timer_file);
    std::string md = onvif_command(112, "-").second; // threshold, then the cells text
    ASSERT_EQ(md.size(), 2u * (4 + 256)) << md;
    EXPECT_EQ(onvif_command(113, "5f000000" + md.substr(8)).first, "code=113 length=0"); // on, threshold 95
    EXPECT_EQ(tk_test_read(timer_file), plan);

    AlarmTexts channel;
    wait_alarms_over(*app_);
    size_t seen = channel.count();
    EXPECT_TRUE(move_box_until([&] { return channel.count() > seen; })) << app_->output();
}

// A line, or a region, switched off with its plan and then on by JCP without a
// plan opens the plan (the schedule's switch follows the detector's): a box
// crossing the line, or entering and leaving the region, raises its alarm.
// Motion detection is off, so that its alarms do not hold the others back.
TEST_F(AlarmTovapp, LineAndRegionSwitchedOnWithoutAPlanRaiseTheirAlarms)
{
    const std::string ok = "[Success]\r\n";
    ASSERT_EQ(jcp_command(kRtspPort, "mdmbcfg -act set -enable 0"), ok);
    const struct {
        const char *word, *points, *text;
    } kinds[] = {
        {"vgline", "-x0 800 -y0 100 -x1 800 -y1 1000", "TYPE=VGLINEDETECT;"},
        {"vgrect", "-x0 700 -y0 300 -x1 900 -y1 300 -x2 900 -y2 800 -x3 700 -y3 800", "TYPE=VGRECTDETECT;"},
    };
    AlarmTexts channel;
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.word);
        const std::string word = k.word;
        ASSERT_EQ(jcp_command(kRtspPort, word + " -act set -enable 0 " + k.points + " -timestrategy " + strategy()), ok);
        wait_alarms_over(*app_);
        size_t seen = channel.count();
        ASSERT_EQ(jcp_command(kRtspPort, word + " -act set -enable 1"), ok);
        EXPECT_TRUE(move_box_until([&] {
            std::vector<std::string> texts = channel.texts();
            for (size_t i = seen; i < texts.size(); i++)
                if (texts[i].rfind(k.text, 0) == 0)
                    return true;
            return false;
        })) << app_->output();
    }
    ASSERT_EQ(jcp_command(kRtspPort, "vgrect -act set -enable 0"), ok);
}

// A decoded picture of the main stream (1920x1080) as RGB.
struct Picture {
    std::string rgb;
    bool red(int x, int y) const
    {
        size_t at = ((size_t)y * 1920 + x) * 3;
        if (at + 2 >= rgb.size())
            return false; // no picture yet
        return (unsigned char)rgb[at] > 180 && (unsigned char)rgb[at + 1] < 70 && (unsigned char)rgb[at + 2] < 70;
    }
    // Rows of [y0, y1) with a red pixel in columns [x0, x1).
    int red_rows(int x0, int x1, int y0, int y1) const
    {
        int rows = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (red(x, y)) {
                    rows++;
                    break;
                }
        return rows;
    }
};

Picture grab(const std::string &file)
{
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", "rtsp://127.0.0.1/stream1",
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", file},
                          &out, {}, {}, 60000),
              0)
        << out;
    Picture p{tk_test_read(file)};
    EXPECT_EQ(p.rgb.size(), (size_t)1920 * 1080 * 3);
    p.rgb.resize((size_t)1920 * 1080 * 3);
    return p;
}

// A person walking to and fro at 500..560 (600x900 from the top at 100): the
// person detector's box is drawn around it, red, on the main stream; its
// inside stays the person's colour.
TEST_F(AlarmTovapp, PersonDetectionDrawsItsBoxAroundTheWalkingPerson)
{
    // A line or region alarm still running from before blinks the shapes, and
    // each blink redraws the shapes alone, taking the box away until the next
    // result draws it again: a picture taken then shows no box.
    wait_alarms_over(*app_);
    // The edge where the box's left side will be: no red there yet.
    Picture before = grab(tk_test_tmpdir() + "/before.rgb");
    EXPECT_EQ(before.red_rows(470, 600, 300, 700), 0);

    ASSERT_EQ(jcp_command(kRtspPort, "humandetectcfg -act set -enable 1 -level 2 -timestrategy " + strategy()),
              "[Success]\r\n");
    std::atomic<bool> stop{false};
    std::thread walker([&] {
        for (int i = 0; !stop; i++) {
            ctl({"object", "2", "person", std::to_string(500 + (i % 2) * 60), "100", "600", "900", "0.9"});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    bool seen = app_->wait_output("human_detect num 1", 40000);
    // The third result on shows the box; a box not renewed for 3 s is taken
    // away, which a loaded machine may cause between two pictures: up to three.
    Picture with;
    for (int i = 0; seen && i < 3 && with.red_rows(470, 600, 300, 700) < 380; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        with = grab(tk_test_tmpdir() + "/with.rgb");
    }
    stop = true;
    walker.join();
    ASSERT_TRUE(seen) << app_->output();
    // A vertical red line at the person's left edge over the middle rows, none
    // inside the person.
    EXPECT_GE(with.red_rows(470, 600, 300, 700), 380);
    EXPECT_EQ(with.red_rows(700, 1000, 300, 700), 0);
}

// Full-colour night vision (here forced night): the filter in the day position,
// the infrared light off, the white light on at 99; with auto adjust the white
// light steps down in a bright scene and up to 100 in a dark one (the scene's
// exposure pinned through the chip's control socket). Back in smart night
// vision, with no alarm, the camera is infrared again.
TEST_F(AlarmTovapp, FullColourNightDimsTheWhiteLightWithTheSceneAndSmartNightIsInfraredBetweenAlarms)
{
    // The alarms' white light is over (3 s after the last): infrared night.
    auto infrared = [] {
        std::string white = board_last("white ");
        return board_last("ircut ") == "ircut night" && board_last("irled ") == "irled 100" &&
               (white == "white off" || white == "white ");
    };
    ASSERT_TRUE(tk_test_wait_until(infrared, 30000)) << tk_test_read(tk_test_root() + "/tmp/board/board.log");
    ASSERT_EQ(ctl({"exposure", "1024", "0"}), 0); // between the dimming limits
    size_t mark = board_lines();
    ASSERT_EQ(jcp_command(kRtspPort, "lightextcfg -act set -shinemode 0 -autolighten 1"), "[Success]\r\n");
    EXPECT_TRUE(board_wait_in_order(mark, {"ircut day"}, 30000));
    EXPECT_TRUE(board_wait_in_order(mark, {"irled off", "white 99"}, 15000))
        << tk_test_read(tk_test_root() + "/tmp/board/board.log");

    mark = board_lines();
    ASSERT_EQ(ctl({"exposure", "1024", "60000"}), 0); // bright
    EXPECT_TRUE(board_wait_in_order(mark, {"white 98", "white 97", "white 96"}, 15000))
        << tk_test_read(tk_test_root() + "/tmp/board/board.log");
    // The light steps on, one level a poll (100 ms), until the scene changes: a
    // host that is slow to see the steps above finds it far lower. Held between
    // the limits it stays there, and in a dark scene it climbs from there to 100
    // at the same pace.
    ASSERT_EQ(ctl({"exposure", "1024", "0"}), 0);
    int level = atoi(board_last("white ").c_str() + 6); // "white off" is 0
    mark = board_lines();
    ASSERT_EQ(ctl({"exposure", "1024", "-30000"}), 0); // dark
    EXPECT_TRUE(board_wait_in_order(mark, {"white 100"}, 15000 + tk_test_wait_ms((100 - level) * 100)))
        << "from " << level << "\n" << tk_test_read(tk_test_root() + "/tmp/board/board.log");

    ASSERT_EQ(ctl({"exposure", "auto"}), 0);
    mark = board_lines();
    ASSERT_EQ(jcp_command(kRtspPort, "lightextcfg -act set -shinemode 2"), "[Success]\r\n");
    EXPECT_TRUE(board_wait_in_order(mark, {"ircut night"}, 15000));
    EXPECT_TRUE(board_wait_in_order(mark, {"white off", "irled 100"}, 15000))
        << tk_test_read(tk_test_root() + "/tmp/board/board.log");
}

} // namespace
