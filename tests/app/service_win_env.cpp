// The in-process camera of the service windows' tests (see service_win_env.h).
#include "service_win_env.h"

#include "client_listener.h"
#include "iot_msg_media.h"
#include "media_test_support.h"
#include "session_manager.h"
#include "tk_api_stream_bridge.h"
#include "tk_app_dispatch.h"
#include "tk_app_hooks.h"
#include "tk_app_service_win.h"
#include "tk_app_stream.h"
#include "tk_app_sysset.h"
#include "tk_client_hooks.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_smallwin.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_root.h"
#include "tk_test_smallwin.h"
#include "tk_util_timer.h"
#include "tk_wallclock.h"
#include "tov_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace tk_cloud;

namespace {

// Slot handles accepted by lv_stream_send run from 0 to 19. frames_of and frames_clear index
// seen[slot] without that check, so a test's slot must stay below 20.
const int kSlots = 20;
const uint16_t kMarkerWindow = 3000;

/* The Link Visual stand-in */
std::mutex frames_mutex;
std::vector<SeenFrame> seen[kSlots];

// Records what a viewer slot received. A handle outside the slots gets 1 and nothing is recorded.
// Stream threads call it while the test thread reads, hence frames_mutex.
int lv_stream_send(intptr_t handle, const tk_media_frame_info *f, const uint8_t *, int length)
{
    if (handle < 0 || handle >= kSlots)
        return 1;
    if (length == 0)
        return 0; // a consumer's start announcement
    std::lock_guard<std::mutex> hold(frames_mutex);
    // Audio carries no video parameters, so its width is stored as 0. A main-stream video frame
    // records 1280, a sub-stream one 640.
    bool audio = f->frame_type == TK_FRAME_TYPE_AUDIO;
    seen[handle].push_back({f->frame_type, audio ? 0 : f->params.video.width, f->prebuffer_flag});
    return 0;
}

// Only the stream-send entry is set; the other four operations are null.
const tk_client_lv_ops lv_ops = {nullptr, nullptr, nullptr, lv_stream_send, nullptr};

/* Replies at the client seam */
std::mutex replies_mutex;
std::vector<Reply> replies;

void observe_send(int session, const char *text, int length)
{
    std::lock_guard<std::mutex> hold(replies_mutex);
    // strnlen stops the copy at length even without a NUL. The length is kept as sent so
    // parse_reply can check that it counts the NUL: "{}" sent with length 3 gives text of size 2.
    replies.push_back({session, std::string(text, strnlen(text, (size_t)length)), length});
}

/* The main window stand-in and the number reports */
std::mutex posts_mutex;
std::vector<Posted> main_posts;
std::vector<Report> reports;

void main_proc(tk_smallwin_window *, uint32_t code, tk_smallwin_word p1, tk_smallwin_word, tk_smallwin_word,
               tk_smallwin_word)
{
    // Creation and ticks are the window's own; skipping them leaves only what other windows posted
    // to the main window.
    if (code == SMM_CREATE || code == SMM_TICK)
        return;
    std::lock_guard<std::mutex> hold(posts_mutex);
    main_posts.push_back({code, p1});
}

// Registered as the number-report hook; it shares posts_mutex with main_proc, and take_reports
// empties it.
int record_report(int type, int value)
{
    std::lock_guard<std::mutex> hold(posts_mutex);
    reports.push_back({type, value});
    return 0;
}

class Env : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(tk_root_enter("tovapp"), 0);
        tk_app_hooks_register();
        tk_app_register_number_report(record_report);
        tk_tick_init();
        ASSERT_EQ(tk_util_timer_init(), 0);
        iot_msg_cmd_list_init();
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        tk_api_syscfg_set_sys_time_zone(kZoneMs);
        // Selector 1 is the main stream (1280*720 at 20 fps) and 0 the sub stream (640*368 at 10
        // fps). These settings are made before tk_app_stream_init starts the streams.
        for (int sel : {1, 0}) {
            tk_api_syscfg_set_video_codec(sel, "H264");
            tk_api_syscfg_set_video_resolution(sel, sel ? "1280*720" : "640*368");
            tk_api_syscfg_set_video_fps(sel, sel ? 20 : 10);
            tk_api_syscfg_set_video_gop_size(sel, 20);
            tk_api_syscfg_set_video_bitrate(sel, 512);
        }
        // The camera's clock is known, so frames reach the media bridge.
        struct timeval now = {1900000000, 0};
        ASSERT_EQ(tk_wallclock_set(&now), 0);
        ASSERT_EQ(tov_TIMER_init(), 0);

        ASSERT_EQ(tk_hdi_sys_init(), 0);
        tk_hdi_i2c_read_sensor_type();
        ASSERT_EQ(tk_app_stream_init(), 0);
        ASSERT_EQ(tk_app_stream_start(TK_APP_STREAM_MAIN), 0);
        ASSERT_EQ(tk_app_stream_start(TK_APP_STREAM_SUB), 0);
        ASSERT_EQ(tk_app_aenc_start(0), 0);
        // The stream set-up does not hand the bridge to the cloud side in this build.
        ASSERT_EQ(tk_api_set_bridge_handle(tk_api_stream_bridge_init()), 0);
        tk_app_stream_time_resync();

        tk_client_lv_ops_register(&lv_ops);
        tk_api_client_set_send_observer(observe_send);
        tk_api_client_set_event_cb(tk_app_event_handle);
        ASSERT_EQ(tk_api_client_load_stream_params(), 0);

        // The scheduler runs before any window is created. The message callback is set only once
        // the live, pre-buffer and settings windows exist. The cloud connected event comes last,
        // and sm_sync waits for what it posted.
        run_smallwin();
        tk_smallwin_create(0, TK_WIN_MAIN, "main stand-in", main_proc);
        ASSERT_TRUE(tk_test_sm_marker_create(kMarkerWindow));
        tk_app_live_win_create();
        tk_app_prebuffer_win_create();
        tk_app_sysset_win_create();
        tk_api_client_set_msg_cb(tk_app_msg_dispatch);
        ASSERT_EQ(session_manager::get_instance()->set_listener(client_listener::get_instance()), 0);
        ASSERT_EQ(tk_api_client_iot_event_handle(kCloudSub, TK_IOT_EVENT_CONNECTED), 0);
        sm_sync();
    }
};

} // namespace

void service_win_env_register(void)
{
    // gtest takes ownership of the environment and runs SetUp once before the first test.
    testing::AddGlobalTestEnvironment(new Env);
}

int viewer_arrives(intptr_t slot)
{
    EXPECT_EQ(tk_api_client_p2p_event_handle(nullptr, slot, TK_P2P_EVENT_ADDED), 0);
    // Clearing after the added event leaves out earlier frames of a previous viewer on the same
    // slot.
    frames_clear(slot);
    return session_manager::get_instance()->find_handle(slot);
}

void viewer_leaves(intptr_t slot)
{
    EXPECT_EQ(tk_api_client_p2p_event_handle(nullptr, slot, TK_P2P_EVENT_REMOVED), 0);
    sm_sync();
}

std::vector<SeenFrame> frames_of(intptr_t slot)
{
    std::lock_guard<std::mutex> hold(frames_mutex);
    return seen[slot];
}

void frames_clear(intptr_t slot)
{
    std::lock_guard<std::mutex> hold(frames_mutex);
    seen[slot].clear();
}

int video_frames(intptr_t slot)
{
    int n = 0;
    // Everything but audio counts: key, audio, P gives 2.
    for (const SeenFrame &f : frames_of(slot))
        n += f.type != TK_FRAME_TYPE_AUDIO;
    return n;
}

bool wait_video(intptr_t slot, int n, int ms)
{
    // wait_until polls the count, so frames arriving between checks are counted at the next check.
    return wait_until([&] { return video_frames(slot) >= n; }, ms);
}

// Each round also covers what the messages before it posted: three rounds cover
// a command, what its window posts (the power-off's destroy) and what that posts
// (the destroy's closes).
void sm_sync(void)
{
    // Three rounds reach two levels below the command: command, then what its window posts, then
    // what that posts. A chain one level deeper would need a fourth round.
    tk_test_sm_drain(3);
}

void deliver(intptr_t sub, iot_msg *msg)
{
    tk_api_client_iot_msg_handle(sub, msg);
    sm_sync();
    // Checked after the drain, when every window that took a parameter block has handled its
    // message.
    EXPECT_EQ(tk_app_msg_param_in_use(), 0) << "the window gave its parameter block back";
}

iot_msg *live_msg(int cmd, int resolution, int sequence)
{
    auto *m = static_cast<iot_msg_live *>(create_iot_msg(IOT_MSG_LIVE));
    m->set_msg_head("03", "MD031", "00000000", cmd, 0, 0);
    m->resolution = resolution;
    m->sequence = (uint8_t)sequence;
    return m;
}

iot_msg *prebuffer_msg(int cmd)
{
    auto *m = static_cast<iot_msg_pre_event_record *>(create_iot_msg(IOT_MSG_PREBUFFER));
    m->set_msg_head("03", "MD031", "00000000", cmd, 0, 3);
    m->sequence = 1;
    return m;
}

void post_and_sync(uint16_t window, uint32_t code, uintptr_t p1, uintptr_t p2, uintptr_t p3)
{
    tk_smallwin_post(tk_smallwin_find(window), code, p1, p2, p3, 0);
    sm_sync();
}

std::vector<Reply> take_replies(void)
{
    std::lock_guard<std::mutex> hold(replies_mutex);
    std::vector<Reply> out;
    // Swapping hands over everything captured so far and leaves the list empty, so each call
    // returns only what arrived since the previous one.
    out.swap(replies);
    return out;
}

Json parse_reply(const Reply &r)
{
    EXPECT_EQ((size_t)r.length, r.text.size() + 1) << "the text is sent with its terminating NUL";
    // A reply that is not JSON gives a null Json, which callers must check.
    return Json(cJSON_Parse(r.text.c_str()));
}

double json_num(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    // NAN compares unequal to every number, so an expectation on an absent key fails.
    return cJSON_IsNumber(item) ? item->valuedouble : NAN;
}

std::string json_str(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) ? item->valuestring : "<absent>";
}

std::vector<std::string> json_strs(const cJSON *obj, const char *key)
{
    std::vector<std::string> out;
    const cJSON *item;
    // An absent key gives a null array, over which cJSON_ArrayForEach does nothing, so the result
    // is empty. Items that are not strings keep their place as "<not a text>".
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(obj, key))
    {
        out.push_back(cJSON_IsString(item) ? item->valuestring : "<not a text>");
    }
    return out;
}

std::vector<Posted> take_main_posts(void)
{
    std::lock_guard<std::mutex> hold(posts_mutex);
    std::vector<Posted> out;
    out.swap(main_posts);
    return out;
}

std::vector<Report> take_reports(void)
{
    std::lock_guard<std::mutex> hold(posts_mutex);
    std::vector<Report> out;
    out.swap(reports);
    return out;
}

int log_count(const std::string &needle)
{
    // Counts only what tk_test_log_text returns.
    return tk_test_count(tk_test_log_text(), needle);
}
