// The live and pre-buffer windows on the simulated camera: viewers' commands go
// the whole way (client layer, dispatch, "sm", window, media bridge or pre-event
// buffer, client layer, Link Visual stand-in), and the test looks at what each
// viewer slot receives.
#include "service_win_env.h"

#include "iot_msg_setting.h"
#include "tk_api_client.h"
#include "tk_app_msg.h"
#include "tk_app_service_win.h"
#include "tk_app_stream.h"
#include "tk_app_sysset.h"
#include "tk_smallwin.h"
#include "tk_syscfg_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

const testing::Environment *const env = (service_win_env_register(), nullptr);

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string iframe_line(int kind)
{
    return "tk_hdi_venc_acquire_iframe venc_handle:" + std::to_string(tk_app_stream_handle_get(kind));
}

// The video frames of a slot from index from on.
std::vector<SeenFrame> video_from(intptr_t slot, size_t from)
{
    std::vector<SeenFrame> all = frames_of(slot), out;
    for (size_t i = from; i < all.size(); i++)
        if (all[i].type != TK_FRAME_TYPE_AUDIO)
            out.push_back(all[i]);
    return out;
}

// After a consumer change: the first frame of the new stream's width is a key
// frame, and nothing of another width follows it.
void expect_switched_to(intptr_t slot, size_t from, int width)
{
    std::vector<SeenFrame> v = video_from(slot, from);
    size_t first = 0;
    while (first < v.size() && v[first].width != width)
        first++;
    ASSERT_LT(first, v.size()) << "no frame of width " << width;
    EXPECT_EQ(v[first].type, TK_FRAME_TYPE_KEY) << "the new stream starts with a key frame";
    for (size_t i = first; i < v.size(); i++)
        EXPECT_EQ(v[i].width, width) << "frame " << i;
}

bool frames_stopped(intptr_t slot)
{
    int n = video_frames(slot);
    sleep_ms(600);
    return video_frames(slot) == n;
}

} // namespace

// A viewer's live start binds a consumer that begins with a key frame of the
// chosen stream; a resolution change replaces it and asks the new stream for a
// key frame; key-frame requests follow the session's resolution; a stop ends it.
TEST(LiveWindow, StartResolutionKeyFrameStop)
{
    const intptr_t slot = 0;
    int h = viewer_arrives(slot);
    ASSERT_GE(h, 4);
    const std::string main_iframe = iframe_line(TK_APP_KIND_MAIN), sub_iframe = iframe_line(TK_APP_KIND_SUB);
    const std::string release = "---->> tk_app_live_start release p_bridge_session:";
    take_reports();

    int asked = log_count(main_iframe);
    deliver(slot, live_msg(100, TK_RES_1080));
    EXPECT_NE(tk_api_get_bridge(h, TK_SERVICE_LIVE), nullptr) << "the consumer is bound for the live service";
    EXPECT_EQ(tk_api_client_session_is_live(h), 1);
    EXPECT_EQ(log_count(main_iframe) - asked, 1) << "a key frame asked of the main stream";
    EXPECT_EQ(tk_api_syscfg_get_sys_resolution(), TK_RES_1080);
    std::vector<Report> reports = take_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, TK_REPORT_VIDEO_QUALITY);
    EXPECT_EQ(reports[0].value, TK_RES_1080);
    ASSERT_TRUE(wait_video(slot, 10));
    std::vector<SeenFrame> got = frames_of(slot);
    EXPECT_EQ(got[0].type, TK_FRAME_TYPE_KEY) << "the first frame the viewer gets";
    expect_switched_to(slot, 0, kMainWidth);

    // Resolution 2: the consumer is replaced by one on the sub stream.
    size_t mark = frames_of(slot).size();
    int released = log_count(release);
    asked = log_count(sub_iframe);
    deliver(slot, live_msg(103, TK_RES_720));
    EXPECT_EQ(log_count(release) - released, 1);
    EXPECT_EQ(log_count(sub_iframe) - asked, 1) << "a key frame asked of the sub stream";
    EXPECT_EQ(tk_api_syscfg_get_sys_resolution(), TK_RES_720);
    ASSERT_TRUE(wait_video(slot, (int)mark + 10));
    expect_switched_to(slot, mark, kSubWidth);

    // A key-frame request at resolution 2 goes to the sub stream.
    asked = log_count(sub_iframe);
    int main_asked = log_count(main_iframe);
    deliver(slot, live_msg(102, 0));
    EXPECT_EQ(log_count(sub_iframe) - asked, 1);
    EXPECT_EQ(log_count(main_iframe) - main_asked, 0);

    // Resolution 9 is no resolution: the consumer reads the sub stream, and a
    // key-frame request is refused.
    int errors = log_count("---->> session resolution is error");
    deliver(slot, live_msg(103, 9));
    deliver(slot, live_msg(102, 0));
    EXPECT_EQ(log_count("---->> session resolution is error") - errors, 1);

    // Stop: unbound, no service, no more frames.
    deliver(slot, live_msg(101, 0));
    EXPECT_EQ(tk_api_get_bridge(h, TK_SERVICE_LIVE), nullptr);
    EXPECT_EQ(tk_api_client_session_is_live(h), 0);
    EXPECT_TRUE(frames_stopped(slot));
    int not_live = log_count("---->> session  is not live status");
    deliver(slot, live_msg(102, 0));
    EXPECT_EQ(log_count("---->> session  is not live status") - not_live, 1);
    int no_consumer = log_count("bind bridge session fail");
    deliver(slot, live_msg(101, 0));
    EXPECT_EQ(log_count("bind bridge session fail") - no_consumer, 1) << "a second stop finds nothing to stop";
    viewer_leaves(slot);
}

// The window's destroy closes every live session through its own queue.
TEST(LiveWindow, DestroyClosesEveryLiveViewer)
{
    int a = viewer_arrives(1), b = viewer_arrives(2);
    deliver(1, live_msg(100, TK_RES_1080));
    deliver(2, live_msg(100, TK_RES_480));
    ASSERT_TRUE(wait_video(1, 5));
    ASSERT_TRUE(wait_video(2, 5));
    expect_switched_to(2, 0, kSubWidth);

    post_and_sync(TK_WIN_LIVE, SMM_LIVE_DESTROY, 0);
    for (int h : {a, b}) {
        EXPECT_EQ(tk_api_get_bridge(h, TK_SERVICE_LIVE), nullptr) << "session " << h;
        EXPECT_EQ(tk_api_client_session_is_live(h), 0) << "session " << h;
    }
    EXPECT_TRUE(frames_stopped(1));
    EXPECT_TRUE(frames_stopped(2));
    viewer_leaves(1);
    viewer_leaves(2);
}

// The pre-event stream belongs to the session that started it: a second start
// from any session is refused, and so is another session's stop; the owner's
// stop, the power-off close and the destroy end it. A viewer that left without
// a stop does not keep it for ever.
TEST(PreBufferWindow, OneOwnerAtATime)
{
    const intptr_t a_slot = 5, b_slot = 6;
    int a = viewer_arrives(a_slot), b = viewer_arrives(b_slot);
    ASSERT_GE(a, 4);
    ASSERT_GE(b, 4);
    const std::string busy = "-->tk_app_prebuffer_start: in_started is 1";

    deliver(a_slot, prebuffer_msg(127));
    EXPECT_EQ(tk_app_prebuffer_owner(), a);
    ASSERT_TRUE(wait_video(a_slot, 10)) << "the buffered frames, then the live ones";
    EXPECT_EQ(video_from(a_slot, 0)[0].type, TK_FRAME_TYPE_KEY);

    int refused = log_count(busy);
    deliver(b_slot, prebuffer_msg(127));
    deliver(a_slot, prebuffer_msg(127));
    EXPECT_EQ(log_count(busy) - refused, 2) << "a second start, from any session";
    EXPECT_EQ(tk_app_prebuffer_owner(), a);

    int not_owner = log_count("does not own the stream");
    deliver(b_slot, prebuffer_msg(128));
    EXPECT_EQ(log_count("does not own the stream") - not_owner, 1);
    EXPECT_EQ(tk_app_prebuffer_owner(), a);
    int n = video_frames(a_slot);
    EXPECT_TRUE(wait_video(a_slot, n + 5)) << "the owner's stream goes on";
    EXPECT_EQ(video_frames(b_slot), 0);

    deliver(a_slot, prebuffer_msg(128));
    EXPECT_EQ(tk_app_prebuffer_owner(), -1);
    EXPECT_TRUE(frames_stopped(a_slot));
    int idle = log_count("-->tk_app_prebuffer_stop in_started is 0");
    deliver(a_slot, prebuffer_msg(128));
    EXPECT_EQ(log_count("-->tk_app_prebuffer_stop in_started is 0") - idle, 1);

    // The power-off path closes with no session (p1 0): the owner's stream ends.
    deliver(b_slot, prebuffer_msg(127));
    EXPECT_EQ(tk_app_prebuffer_owner(), b);
    ASSERT_TRUE(wait_video(b_slot, 5));
    post_and_sync(TK_WIN_PREBUFFER, SMM_PREBUFFER_CLOSE, 0);
    EXPECT_EQ(tk_app_prebuffer_owner(), -1);
    EXPECT_TRUE(frames_stopped(b_slot));

    // A close naming another session leaves the owner's stream alone; one naming
    // the owner ends it.
    deliver(a_slot, prebuffer_msg(127));
    post_and_sync(TK_WIN_PREBUFFER, SMM_PREBUFFER_CLOSE, (uintptr_t)b);
    EXPECT_EQ(tk_app_prebuffer_owner(), a);
    post_and_sync(TK_WIN_PREBUFFER, SMM_PREBUFFER_CLOSE, (uintptr_t)a);
    EXPECT_EQ(tk_app_prebuffer_owner(), -1);

    // The owner's viewer goes away without a stop: the next viewer is served.
    deliver(a_slot, prebuffer_msg(127));
    EXPECT_EQ(tk_app_prebuffer_owner(), a);
    viewer_leaves(a_slot);
    deliver(b_slot, prebuffer_msg(127));
    EXPECT_EQ(tk_app_prebuffer_owner(), b);
    frames_clear(b_slot);
    EXPECT_TRUE(wait_video(b_slot, 5));
    post_and_sync(TK_WIN_PREBUFFER, SMM_PREBUFFER_DESTROY, 0);
    EXPECT_EQ(tk_app_prebuffer_owner(), -1);
    viewer_leaves(b_slot);
}

// Last, since the camera stays off: power-off from the cloud ends every live view
// and the pre-event stream, through the live window's destroy and the pre-buffer
// window's close.
TEST(ServiceWindows, PowerOffEndsLiveAndPreEvent)
{
    int live = viewer_arrives(7), pre = viewer_arrives(8);
    deliver(7, live_msg(100, TK_RES_1080));
    deliver(8, prebuffer_msg(127));
    ASSERT_TRUE(wait_video(7, 5));
    ASSERT_EQ(tk_app_prebuffer_owner(), pre);
    take_main_posts();

    auto *off = static_cast<iot_msg_setting *>(create_iot_msg(IOT_MSG_SETTING));
    off->set_msg_head("03", "MD031", "00000000", 121, 0, 0);
    off->power_switch = 0;
    off->timerenable = 1;
    deliver(kCloudSub, off);

    EXPECT_EQ(tk_api_get_bridge(live, TK_SERVICE_LIVE), nullptr);
    EXPECT_EQ(tk_app_prebuffer_owner(), -1);
    EXPECT_TRUE(frames_stopped(7));
    EXPECT_TRUE(frames_stopped(8));
    bool shutdown = false;
    for (const Posted &p : take_main_posts())
        shutdown = shutdown || p.code == SMM_SYS_SHUTDOWN;
    EXPECT_TRUE(shutdown);
    EXPECT_TRUE(take_replies().empty()) << "power control sends no reply";
}
