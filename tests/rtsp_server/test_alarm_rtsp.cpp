// A motion alarm end to end, in-process on the simulated chip as tovapp sets it
// up: the stream set-up with its RTSP server (which registers the alarm text
// sink), the real motion detector, the alarm's soft timer and the client layer.
// A box moved in the scene raises nothing outside a plan period; inside an
// all-day period it raises one alarm: the prompt, one cloud event 0 and the text
// "TYPE=MOTIONDETECT; DATE=...;" on interleaved channel 99 to a raw TCP client.
// Paused, the running detector raises nothing; resumed, a second alarm within
// the interval sends its text but no second event.
#include "rtsp_clients.h"
#include "rtsp_test_support.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_control.h"
#include "tk_app_hooks.h"
#include "tk_app_media_rtsp.h"
#include "tk_app_stream.h"
#include "tk_base64.h"
#include "tk_client_hooks.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_jco_status.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_soft_timer.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_clock.h"
#include "tk_wallclock.h"
#include "tov_timer.h"

#include "misim.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <thread>

namespace {

std::mutex mu;
std::vector<int> events;
std::vector<std::pair<uint32_t, int>> prompts;

int post_event(int type, const char *)
{
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(type);
    return 0;
}
void prompt(uint32_t code, int type)
{
    std::lock_guard<std::mutex> lock(mu);
    prompts.push_back({code, type});
}
size_t event_count(void)
{
    std::lock_guard<std::mutex> lock(mu);
    return events.size();
}

// The cells around the box's path watched (columns 5..14, rows 5..11), as the
// settings hold them (one literal group of 50 bytes).
std::string path_cells(void)
{
    unsigned char packed[51] = {49};
    for (int row = 5; row <= 11; row++)
        for (int col = 5; col <= 14; col++) {
            int k = row * 22 + col;
            packed[1 + k / 8] |= 0x80 >> (k % 8);
        }
    size_t n = 0;
    char *t = tk_base64_encode(packed, sizeof packed, &n);
    std::string s(t, n);
    tk_mem_free(t);
    return s;
}

// One step of a move of the box (i counts its steps), so that the detector sees
// motion (a box that only jumps between two places becomes part of the
// background): along the watched path (440..1300 x 400..640 of 1920x1080), or
// in the bottom-right corner. Moves go back and forth by turns.
int move_count = 0;
void box_step(int i, bool watched, bool back)
{
    int step = (i * 40) % 560;
    if (watched)
        misim_object_set(1, MISIM_OBJ_BOX, back ? 1060 - step : 480 + step, 420, 200, 200, 1);
    else
        misim_object_set(1, MISIM_OBJ_BOX, 1500 + step % 200, 860, 100, 100, 1);
}

// Steps the box across for ms.
void move_box(int ms, bool watched = true)
{
    bool back = move_count++ % 2;
    TestDeadline end(ms);
    for (int i = 0; !end.passed(); i++) {
        box_step(i, watched, back);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

// The client keeps its session alive as a player does: the server ends a
// session that has sent it nothing for 40 s, and a slow host takes longer than
// that from the PLAY to the last window. Frames that come before the answer
// are kept for the next read.
void keep_alive(RtspClient &c, const std::string &session)
{
    EXPECT_EQ(c.call("GET_PARAMETER", camera_url("stream1"), "Session: " + session + "\r\n").status, 200)
        << "the session is gone";
}

// Texts on channel 99 that come within ms (video frames are skipped).
std::vector<std::string> read_texts(RtspClient &c, int ms)
{
    std::vector<std::string> got;
    TestDeadline end(ms);
    unsigned char ch;
    std::string data;
    while (!end.passed() && c.readFrame(ch, data, std::max(end.left_ms(), 1)))
        if (ch == 99)
            got.push_back(data);
    return got;
}

// Texts on channel 99 within ms, the session kept alive first.
std::vector<std::string> texts_on_99(RtspClient &c, const std::string &session, int ms)
{
    keep_alive(c, session);
    return read_texts(c, ms);
}

// Steps the box along the watched path until a text comes on channel 99 (at
// most ms), then reads on for still_ms while the box stands still: the texts of
// both. The detector sees the motion only in the pictures the host renders,
// which a loaded host renders a second or more apart, so the box moves until
// the alarm's text shows that it was seen rather than for a fixed time. The
// windows are waits: the detector, the alarm and the server all run slower in
// a slower build.
std::vector<std::string> move_box_until_text(RtspClient &c, const std::string &session, int ms, int still_ms)
{
    bool back = move_count++ % 2;
    keep_alive(c, session);
    std::vector<std::string> got;
    TestDeadline end(ms);
    for (int i = 0; got.empty() && !end.passed(); i++) {
        box_step(i, true, back);
        TestDeadline step(150);
        got = read_texts(c, 150);
        std::this_thread::sleep_for(std::chrono::milliseconds(step.left_ms()));
    }
    std::vector<std::string> more = read_texts(c, still_ms);
    got.insert(got.end(), more.begin(), more.end());
    return got;
}

} // namespace

TEST(AlarmRtsp, MovedBoxRaisesOneMotionAlarmWithItsTextOnChannel99)
{
    ASSERT_EQ(tk_root_enter("tovapp"), 0);
    tk_app_hooks_register();
    ASSERT_EQ(tk_api_syscfg_module_init(), 0);
    for (int sel : {1, 0}) {
        tk_api_syscfg_set_video_resolution(sel, "640*368");
        tk_api_syscfg_set_video_fps(sel, 10);
    }
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_api_syscfg_set_alm_motion_detect_sensitivity(3);
    tk_api_syscfg_set_alm_motion_detect_alarm_enable(1);
    tk_api_syscfg_set_alm_motion_detect_alarm_type(2);
    tk_api_syscfg_set_alm_motion_detect_duration(1);
    tk_api_syscfg_set_alm_motion_detect_cells(path_cells().c_str());
    tk_api_syscfg_set_sys_time_zone(0);

    ASSERT_EQ(tk_hdi_sys_init(), 0);
    tk_hdi_i2c_read_sensor_type();
    ASSERT_EQ(tk_app_stream_init(), 0);
    for (int kind : {TK_APP_STREAM_MAIN, TK_APP_STREAM_SUB, TK_APP_STREAM_SNAPSHOT})
        ASSERT_EQ(tk_app_stream_start(kind), 0);
    ASSERT_EQ(tk_app_aenc_start(0), 0);
    ASSERT_EQ(tk_app_media_rtsp_start(), 0);

    // What leaves the camera: the client layer's event call and the prompt.
    static const tk_client_iot_ops iot = {nullptr, nullptr, nullptr, nullptr, nullptr, post_event};
    tk_client_iot_ops_register(&iot);
    static const tk_api_ai_alarm_hooks hooks = {nullptr, nullptr, prompt};
    tk_api_ai_alarm_hooks_register(&hooks);
    ASSERT_EQ(tk_soft_timer_init(100), 0);
    misim_set_barcode(0); // a still picture but for the box
    misim_object_clear();
    tk_api_ai_alarm_callbacks_install();
    ASSERT_EQ(tk_api_ai_prepare(), 0);
    ASSERT_EQ(tk_api_ai_md_start(), 0);
    tk_set_jco_connect_status(1); // a LAN tool attached: texts go to the RTSP clients

    RtspClient c(554);
    ASSERT_EQ(c.call("DESCRIBE", camera_url("stream1")).status, 200);
    RtspResponse setup =
        c.call("SETUP", camera_url("stream1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    const std::string session = setup.header("session").substr(0, 8);
    ASSERT_EQ(c.call("PLAY", camera_url("stream1"), "Session: " + session + "\r\n").status, 200);

    // Outside any plan period: the motion is seen, nothing is raised.
    move_box(1000);
    EXPECT_TRUE(texts_on_99(c, session, 500).empty());
    EXPECT_EQ(event_count(), 0u);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1);

    // The schedule engine opens an all-day period.
    struct timeval now;
    tk_wallclock_now(&now);
    TimerRequest req = {TOV_TIMER_MOTION, EVERYDAY_NOTIFY, 127, 1, 0};
    TimerNotifyInfo info = {};
    info.start = (uint32_t)now.tv_sec - 60, info.duration = 86400, info.argument = 1, info.request = &req;
    tk_api_ai_alarm_timer_start_callback(&info);

    move_box(1500, false);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1) << "motion in unwatched cells";
    EXPECT_EQ(event_count(), 0u);
    std::vector<std::string> texts = move_box_until_text(c, session, tk_test_wait_ms(6000), tk_test_wait_ms(3000));
    ASSERT_EQ(texts.size(), 1u) << "one alarm, one text";
    EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(TYPE=MOTIONDETECT; DATE=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d;)")))
        << texts[0];
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(events, std::vector<int>{0});
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts[0], (std::pair<uint32_t, int>{0x2000002c, 2})); // SMM_SYS_MONITOR_AREA
    }
    // Paused, the running detector raises nothing; the alarm ends (1 s, then the
    // 5 s end phase) and frees its timer.
    tk_api_ai_md_pause();
    misim_object_clear();
    TestDeadline freed(tk_test_wait_ms(15000));
    while (tk_api_ai_alarm_slot() >= 0 && !freed.passed())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(tk_api_ai_alarm_slot(), -1);
    keep_alive(c, session);
    move_box(1000);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1) << "paused";

    // Resumed, motion within the interval: a new alarm and text, no second event.
    tk_api_ai_md_resume();
    EXPECT_EQ(move_box_until_text(c, session, tk_test_wait_ms(4000), tk_test_wait_ms(2000)).size(), 1u);
    EXPECT_EQ(event_count(), 1u);

    tk_api_ai_stop_all();
    tk_api_ai_alarm_stop();
    tk_app_media_rtsp_stop();
    EXPECT_EQ(tk_app_astream_stop(0), 0);
    EXPECT_EQ(tk_app_vstream_stop(TK_APP_STREAM_SUB), 0);
    EXPECT_EQ(tk_app_vstream_stop(TK_APP_STREAM_MAIN), 0);
    EXPECT_EQ(tk_app_stream_uninit(), 0);
    tk_hdi_media_uninit();
}
