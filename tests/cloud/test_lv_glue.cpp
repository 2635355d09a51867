// The live-view glue against the kit stand-in: viewers started through the
// stand-in's viewer side reach the glue's callbacks on the kit's thread; what the
// glue tells the session layer (P2P events) and the application (notices) is
// recorded here, and what it hands the kit lands in the stand-in's files, read
// back with ffprobe. Frames are real H.264 pictures.
#include "iot_msg_media.h"
#include "lvsim.h"
#include "media_test_support.h"
#include "tk_log.h"
#include "tk_lv.h"
#include "tk_lv_internal.h"
#include "tk_syscfg.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Notice {
    intptr_t handle;
    std::string service;
    int cmd;
    int channel;
    std::string text;
};
struct P2pEvent {
    intptr_t index;
    int event;
};

std::mutex seen_mutex;
std::vector<Notice> notices;
std::vector<P2pEvent> events;

int on_msg(intptr_t handle, iot_msg *msg)
{
    std::lock_guard<std::mutex> hold(seen_mutex);
    iot_msg_head *h = msg->get_msg_head();
    notices.push_back({handle, h->service_type, h->cmd, h->channel, msg->toString()});
    delete msg;
    return 0;
}

int on_p2p(void *, intptr_t index, int event)
{
    std::lock_guard<std::mutex> hold(seen_mutex);
    events.push_back({index, event});
    return 0;
}

template <typename T> std::vector<T> take(std::vector<T> &from)
{
    std::lock_guard<std::mutex> hold(seen_mutex);
    std::vector<T> out;
    out.swap(from);
    return out;
}

void kit_sync()
{
    ASSERT_EQ(lvsim_sync(5000), 0);
}

// A number of a notice's JSON text (NaN when absent).
double json_number(const std::string &text, const char *key)
{
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    double v = cJSON_IsNumber(item) ? item->valuedouble : NAN;
    cJSON_Delete(root);
    return v;
}

std::string json_text(const std::string &text, const char *key)
{
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    std::string v = cJSON_IsString(item) ? item->valuestring : "<absent>";
    cJSON_Delete(root);
    return v;
}

// A viewer starts; the slot index the glue gave it (-1: none), after its
// callbacks ran.
intptr_t start_viewer(int type, const lv_stream_param *param, int *service_id)
{
    take(events);
    *service_id = lvsim_viewer_start(type, param);
    EXPECT_GT(*service_id, 0);
    EXPECT_EQ(lvsim_sync(5000), 0);
    std::vector<P2pEvent> e = take(events);
    if (e.size() != 1 || e[0].event != TK_P2P_EVENT_ADDED)
        return -1;
    return e[0].index;
}

std::string kit_trace()
{
    return tk_test_read(lvsim_path("kit.log"));
}

tk_media_frame_info video_info(const TestFrame &f, int64_t ts)
{
    tk_media_frame_info info{};
    info.timestamp = ts;
    info.frame_type = f.key ? TK_FRAME_TYPE_KEY : TK_FRAME_TYPE_P;
    info.params.video = tk_bridge_video_info{0, f.codec, 160, 120, 25, 256};
    return info;
}

tk_media_frame_info audio_info(int64_t ts)
{
    tk_media_frame_info info{};
    info.timestamp = ts;
    info.frame_type = TK_FRAME_TYPE_AUDIO;
    info.params.audio = tk_audio_params{0, TK_AUDIO_CODEC_G711A, 8000, 2, 1, 64};
    return info;
}

int send_video(intptr_t handle, const TestFrame &f, int64_t ts, uint8_t prebuffer_flag = 0)
{
    tk_media_frame_info info = video_info(f, ts);
    info.prebuffer_flag = prebuffer_flag;
    return tk_lv_stream_send(handle, &info, f.data.data(), (int)f.data.size());
}

// Packets of the stand-in's file of a viewer: "K" for a key frame, "_" else,
// per stream ("v:K__K a:...").
std::string packets_of(int service_id)
{
    std::string file = lvsim_path(("stream_" + std::to_string(service_id) + ".mkv").c_str());
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                           "packet=flags", "-of", "csv=p=0", file},
                          &out),
              0)
        << out;
    std::string flags;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            flags += line[0] == 'K' ? 'K' : '_';
    return flags;
}

const int64_t kT0 = 1900000000000LL;

class LvGlue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        iot_msg_cmd_list_init();
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        // Room at the kit for more viewers than the glue has slots.
        tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_live_max_num", "25");
        tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_vod_max_num", "6");
        tk_api_syscfg_single_set(TK_SYSCFG_RW_IMG, "rw_video_codec_master", "H264");
        ASSERT_EQ(tk_lv_init("pk1,cam1,s3cret-of-the-camera", 0, on_p2p, nullptr), 0);
        tk_lv_set_callback(on_msg);
        frames = encode_frames(10, 160, 120, 15, 5); // key frames at 0, 5, 10
        ASSERT_EQ(frames.size(), 15u);
    }
    static void TearDownTestSuite() { tk_lv_deinit(); }
    void SetUp() override
    {
        take(notices);
        take(events);
    }

    static std::vector<TestFrame> frames;
};
std::vector<TestFrame> LvGlue::frames;

} // namespace

// Twenty viewers take the twenty slots; the 21st gets no slot, so neither a
// stream nor a notice. Each leaving viewer frees its slot (the session layer's
// wait ends) and stops its stream at the application.
TEST_F(LvGlue, TwentySlotsAndNoMore)
{
    std::vector<int> ids;
    for (int i = 0; i < 21; i++)
        ids.push_back(lvsim_viewer_start(LV_STREAM_LIVE, nullptr));
    kit_sync();
    std::vector<P2pEvent> e = take(events);
    std::vector<Notice> n = take(notices);
    ASSERT_EQ(e.size(), 20u);
    ASSERT_EQ(n.size(), 20u);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(e[i].index, i);
        EXPECT_EQ(e[i].event, TK_P2P_EVENT_ADDED);
        EXPECT_EQ(n[i].handle, i) << "the notice follows its slot's event";
        EXPECT_EQ(n[i].service, "live");
        EXPECT_EQ(n[i].cmd, 100);
    }
    std::string trace = kit_trace();
    EXPECT_EQ(trace.find("lv_stream_start_service " + std::to_string(ids[20]) + " "), std::string::npos)
        << "the 21st viewer's stream is not started";
    EXPECT_NE(trace.find("lv_stream_start_service " + std::to_string(ids[19]) + " 2000 video=0/25 audio=1/11/1/0 "
                         "value=10000 rc=0"),
              std::string::npos)
        << trace;
    EXPECT_EQ(tk_lv_wait_session(3, 0, 0, 0), TK_ERR_TIMEOUT) << "slot 3 is in use";
    EXPECT_EQ(tk_lv_wait_session(20, 0, 0, 0), TK_ERR_PARAM);

    for (int id : ids)
        lvsim_viewer_stop(id);
    kit_sync();
    e = take(events);
    n = take(notices);
    ASSERT_EQ(e.size(), 20u);
    ASSERT_EQ(n.size(), 20u);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(e[i].event, TK_P2P_EVENT_REMOVED);
        EXPECT_EQ(n[i].cmd, 101);
        EXPECT_EQ(n[i].handle, e[i].index) << "the stop comes before the slot goes";
    }
    EXPECT_EQ(tk_lv_wait_session(3, 0, 0, 1000), TK_LV_SESSION_FREED);
    uint8_t byte = 0;
    tk_media_frame_info info = audio_info(kT0);
    EXPECT_EQ(tk_lv_stream_send(3, &info, &byte, 1), TK_ERR_PARAM) << "a freed slot takes no frames";
}

// Where a playback starts, from the request: a storage file "file_<n>" at offset s
// starts at (n + s) * 1000 ms in 64 bits, any other name at the offset; by time,
// at (start + offset) * 1000 with the length as the stream's start value. A
// storage request without parameters takes no slot.
TEST_F(LvGlue, PlaybackStartPositions)
{
    struct Row {
        const char *what;
        int type;
        lv_stream_param param;
        double start_time; // -1: no slot, no notice
        const char *start_value;
    } rows[] = {
        {"file past 32 bits", LV_STREAM_STORAGE_FILE, {"file_4000000", 0, 0, 300, 7}, 4000300000.0, "value=10000"},
        {"file with a small number", LV_STREAM_STORAGE_FILE, {"file_12", 0, 0, 5, 0}, 17000.0, "value=10000"},
        {"another name", LV_STREAM_STORAGE_FILE, {"rec.mp4", 0, 0, 5, 0}, 5000.0, "value=10000"},
        {"by time", LV_STREAM_BY_TIME, {"", 1000, 1600, 30, 0}, 1030000.0, "value=600"},
        {"by time past 32 bits", LV_STREAM_BY_TIME, {"", 4000000, 4000060, 2, 0}, 4000002000.0, "value=60"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int id = 0;
        intptr_t slot = start_viewer(r.type, &r.param, &id);
        ASSERT_GE(slot, 0);
        std::vector<Notice> n = take(notices);
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].service, "local_playback");
        EXPECT_EQ(n[0].cmd, 104);
        EXPECT_EQ(json_number(n[0].text, "start_time"), r.start_time) << n[0].text;
        EXPECT_EQ(json_text(n[0].text, "speed"), "1.00x");
        EXPECT_NE(kit_trace().find("lv_stream_start_service " + std::to_string(id) + " 2000 video=0/25 audio=1/11/1/0 " +
                                   r.start_value + " rc=0"),
                  std::string::npos);
        lvsim_viewer_stop(id);
        kit_sync();
        n = take(notices);
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].cmd, 105);
        std::vector<P2pEvent> e = take(events);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].event, TK_P2P_EVENT_REMOVED);
    }

    int id = lvsim_viewer_start(LV_STREAM_STORAGE_FILE, nullptr);
    kit_sync();
    EXPECT_TRUE(take(events).empty()) << "no slot for a request without parameters";
    EXPECT_TRUE(take(notices).empty());
    lvsim_viewer_stop(id);
    kit_sync();
    EXPECT_TRUE(take(events).empty());
    // All twenty slots are still free.
    for (intptr_t h = 0; h < TK_LV_SLOTS; h++)
        EXPECT_EQ(tk_lv_wait_session(h, 0, 0, 0), TK_LV_SESSION_FREED) << h;
}

// A playback sends nothing before the viewer's start command; with key frames
// only it skips P frames (answering 0); its refused frames are retried within 20
// ms (one retry), a live stream's not at all. The commands reach the
// application as notices.
TEST_F(LvGlue, PlaybackFramesAndCommands)
{
    lv_stream_param param{"file_100", 0, 0, 0, 50};
    int id = 0;
    intptr_t slot = start_viewer(LV_STREAM_STORAGE_FILE, &param, &id);
    ASSERT_GE(slot, 0);
    take(notices);
    EXPECT_EQ(send_video(slot, frames[0], 100000), TK_ERR_FAIL) << "before the viewer's start";

    struct Command {
        int cmd;
        lv_stream_cmd_param p;
        int notice; // 0: none
        const char *field, *value;
    } commands[] = {
        {LV_CMD_START, {0, 1, 0}, 0, nullptr, nullptr},
        {LV_CMD_PAUSE, {0, 1, 0}, 106, nullptr, nullptr},
        {LV_CMD_RESUME, {0, 1, 0}, 107, nullptr, nullptr},
        {LV_CMD_SEEK, {2500, 1, 0}, 104, "start_time", "102500"},
        {LV_CMD_SET_PARAM, {0, 4, 1}, 104, "speed", "4.00x"},
        {LV_CMD_IFRAME, {0, 4, 1}, 0, nullptr, nullptr},
    };
    for (const Command &c : commands) {
        SCOPED_TRACE(c.cmd);
        ASSERT_EQ(lvsim_viewer_command(id, c.cmd, &c.p), 0);
        kit_sync();
        std::vector<Notice> n = take(notices);
        ASSERT_EQ(n.size(), c.notice ? 1u : 0u);
        if (!c.notice)
            continue;
        EXPECT_EQ(n[0].cmd, c.notice);
        EXPECT_EQ(n[0].handle, slot);
        if (c.field) {
            double num = json_number(n[0].text, c.field);
            std::string got = std::isnan(num) ? json_text(n[0].text, c.field) : std::to_string((long long)num);
            EXPECT_EQ(got, c.value) << n[0].text;
        }
    }
    // Key frames only (the last set param): P frames are skipped, key frames sent.
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(send_video(slot, frames[i], 100000 + (int64_t)i * 40), 0) << i;
    // A refused frame: one retry after 20 ms, so one refusal is survived, two are not.
    lvsim_refuse_frames(id, 1);
    EXPECT_EQ(send_video(slot, frames[0], 101000), 0);
    lvsim_refuse_frames(id, 2);
    EXPECT_EQ(send_video(slot, frames[0], 101040), TK_ERR_FAIL);
    lvsim_viewer_stop(id);
    kit_sync();
    EXPECT_EQ(packets_of(id), "KKKK") << "three key frames and the retried one";

    // Live: no retry. A key-frame request goes to the application and restarts
    // the stream on the kit with the next frame (the file goes on).
    int live_id = 0;
    intptr_t live = start_viewer(LV_STREAM_LIVE, nullptr, &live_id);
    ASSERT_GE(live, 0);
    take(notices);
    EXPECT_EQ(send_video(live, frames[0], kT0), 0);
    lvsim_refuse_frames(live_id, 1);
    EXPECT_EQ(send_video(live, frames[1], kT0 + 40), TK_ERR_FAIL);
    EXPECT_EQ(send_video(live, frames[2], kT0 + 80), 0);
    lv_stream_cmd_param none{};
    ASSERT_EQ(lvsim_viewer_command(live_id, LV_CMD_IFRAME, &none), 0);
    kit_sync();
    std::vector<Notice> n = take(notices);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].cmd, 102);
    EXPECT_EQ(n[0].handle, live);
    std::string start_line = "lv_stream_start_service " + std::to_string(live_id) + " 2000 ";
    EXPECT_EQ(tk_test_count(kit_trace(), start_line), 1);
    EXPECT_EQ(send_video(live, frames[5], kT0 + 200), 0);
    EXPECT_EQ(send_video(live, frames[6], kT0 + 240), 0);
    EXPECT_EQ(tk_test_count(kit_trace(), start_line), 2) << "one restart for one request";
    lvsim_viewer_stop(live_id);
    kit_sync();
    EXPECT_EQ(packets_of(live_id), "K_K_");
}

// A pre-event stream: after a failed video send it drops P frames until the next
// key frame; the buffered part's end is told to the kit once.
TEST_F(LvGlue, PreEventDropsUntilTheNextKeyFrame)
{
    int id = 0;
    intptr_t slot = start_viewer(LV_STREAM_PRE_EVENT, nullptr, &id);
    ASSERT_GE(slot, 0);
    std::vector<Notice> n = take(notices);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].service, "prebuffer");
    EXPECT_EQ(n[0].cmd, 127);
    EXPECT_EQ(n[0].channel, 3);

    ASSERT_EQ(send_video(slot, frames[0], kT0), 0);
    // The frames that follow are late (more than half a second behind real time
    // counted from the first key frame), so each gets one try only.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    lvsim_refuse_frames(id, 1);
    EXPECT_EQ(send_video(slot, frames[1], kT0 + 40), TK_ERR_FAIL);
    for (size_t i = 2; i < frames.size(); i++)
        EXPECT_EQ(send_video(slot, frames[i], kT0 + (int64_t)i * 40, i >= 12), 0) << i;
    uint8_t alaw[160];
    memset(alaw, 0xd5, sizeof alaw);
    tk_media_frame_info a = audio_info(kT0 + 600);
    a.prebuffer_flag = 1;
    EXPECT_EQ(tk_lv_stream_send(slot, &a, alaw, sizeof alaw), 0);
    lvsim_viewer_stop(id);
    kit_sync();
    EXPECT_EQ(packets_of(id), "KK____K____") << "frames 2..4 dropped after the failure of 1";
    EXPECT_EQ(tk_test_count(tk_test_log_text(), "drop 4 frame end"), 1);
    EXPECT_EQ(tk_test_count(kit_trace(), "lv_stream_send_pre_complete " + std::to_string(id) + " rc=0"), 1);
    n = take(notices);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].cmd, 128);
}

// A viewer that only talks gets a live slot of its own: its A-law comes out
// equal to FFmpeg's decode, the device's audio frames go to its talk-back (its
// video nowhere), and the slot ends with the talk.
TEST_F(LvGlue, TalkOnlyViewer)
{
    std::vector<uint8_t> alaw;
    for (int round = 0; round < 5; round++)
        for (int code = 0; code < 256; code++)
            alaw.push_back((uint8_t)(code ^ (round * 37)));
    std::string in = tk_test_tmpdir() + "/in.alaw";
    std::string raw = tk_test_tmpdir() + "/out.raw";
    tk_test_write(in, std::string(alaw.begin(), alaw.end()));
    std::string out;
    ASSERT_EQ(tk_test_run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "alaw", "-ar", "8000", "-ac", "1", "-i",
                           in, "-f", "s16le", "-y", raw},
                          &out),
              0)
        << out;
    std::string expected = tk_test_read(raw);
    ASSERT_EQ(expected.size(), 2 * alaw.size());

    lv_audio_param peer = {LV_AUDIO_G711A, 11, 1, 0};
    int id = lvsim_viewer_talk_start(0, &peer);
    ASSERT_GT(id, 0);
    kit_sync();
    std::vector<P2pEvent> e = take(events);
    ASSERT_EQ(e.size(), 1u);
    intptr_t slot = e[0].index;
    std::vector<Notice> n = take(notices);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].cmd, 100) << "a live start for the talking viewer";

    std::string decoded;
    for (size_t at = 0; at < alaw.size(); at += 160) {
        int len = (int)std::min<size_t>(160, alaw.size() - at);
        ASSERT_EQ(lvsim_viewer_talk_data(id, alaw.data() + at, len), 0);
        kit_sync();
        int16_t samples[160];
        int bytes = sizeof samples;
        ASSERT_EQ(tk_lv_talk_samples(samples, &bytes), 0);
        ASSERT_EQ(bytes, 2 * len);
        decoded.append(reinterpret_cast<const char *>(samples), (size_t)bytes);
    }
    EXPECT_TRUE(decoded == expected) << "the decode differs from FFmpeg's";

    uint8_t voice[160];
    memset(voice, 0x55, sizeof voice);
    for (int i = 0; i < 10; i++) {
        tk_media_frame_info a = audio_info(kT0 + i * 20);
        EXPECT_EQ(tk_lv_stream_send(slot, &a, voice, sizeof voice), 0);
    }
    EXPECT_EQ(send_video(slot, frames[0], kT0), 0) << "taken and dropped";

    ASSERT_EQ(lvsim_viewer_talk_stop(id), 0);
    kit_sync();
    e = take(events);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].event, TK_P2P_EVENT_REMOVED);
    n = take(notices);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].cmd, 101);
    EXPECT_EQ(tk_lv_wait_session(slot, 0, 0, 0), TK_LV_SESSION_FREED);
    int16_t s[4];
    int bytes = sizeof s;
    EXPECT_EQ(tk_lv_talk_samples(s, &bytes), TK_ERR_FAIL) << "the buffer goes with the talk";
    EXPECT_FALSE(tk_test_exists(lvsim_path(("stream_" + std::to_string(id) + ".mkv").c_str())));
    ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_name,sample_rate,channels,nb_read_frames", "-of", "csv=p=0",
                           lvsim_path(("talk_" + std::to_string(id) + ".mka").c_str())},
                          &out),
              0)
        << out;
    EXPECT_EQ(out, "pcm_alaw,8000,1,10\n");

    // Talk-back in a format the device cannot decode: nothing is decoded.
    lv_audio_param pcm = {LV_AUDIO_PCM, 11, 1, 0};
    id = lvsim_viewer_talk_start(0, &pcm);
    kit_sync();
    ASSERT_EQ(lvsim_viewer_talk_data(id, alaw.data(), 160), 0);
    kit_sync();
    bytes = sizeof s;
    EXPECT_EQ(tk_lv_talk_samples(s, &bytes), TK_ERR_FAIL);
    lvsim_viewer_talk_stop(id);
    kit_sync();
    take(events);
    take(notices);
}

// The talk-back formats: only A-law is decoded; a format or rate outside the
// kit's tables leaves nothing decoded.
TEST_F(LvGlue, TalkBackFormats)
{
    struct Row {
        const char *what;
        lv_audio_param peer;
        bool decoded;
    } rows[] = {
        {"A-law 8 kHz", {LV_AUDIO_G711A, 11, 1, 0}, true},
        {"A-law 16 kHz stereo", {LV_AUDIO_G711A, 8, 1, 1}, true},
        {"PCM", {LV_AUDIO_PCM, 11, 1, 0}, false},
        {"AAC", {LV_AUDIO_AAC, 11, 1, 0}, false},
        {"rate index past the table", {LV_AUDIO_G711A, 13, 1, 0}, false},
    };
    int id = 0;
    intptr_t slot = start_viewer(LV_STREAM_LIVE, nullptr, &id);
    ASSERT_GE(slot, 0);
    const uint8_t alaw[4] = {0xd5, 0x55, 0x2a, 0xaa};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(lvsim_viewer_talk_start(id, &r.peer), id);
        kit_sync();
        ASSERT_EQ(lvsim_viewer_talk_data(id, alaw, sizeof alaw), 0);
        kit_sync();
        int16_t samples[4];
        int bytes = sizeof samples;
        EXPECT_EQ(tk_lv_talk_samples(samples, &bytes), r.decoded ? 0 : TK_ERR_FAIL);
        EXPECT_EQ(bytes, r.decoded ? 8 : 0);
        ASSERT_EQ(lvsim_viewer_talk_stop(id), 0);
        kit_sync();
    }
    EXPECT_TRUE(take(events).empty()) << "the live viewer keeps its slot across its talks";
    lvsim_viewer_stop(id);
    kit_sync();
}

// A credential that does not split into key, name and secret within their
// limits is refused before the kit is touched; the secret is never logged.
TEST_F(LvGlue, CredentialsAndLogLines)
{
    struct Row {
        const char *what;
        std::string credential;
        const char *log;
    } rows[] = {
        {"no comma", "pk1", " not find apilicense"},
        {"one comma", "pk1,cam1", " not find apilicense"},
        {"product key of 21", std::string(21, 'k') + ",cam1,secret", "parma size too small"},
        {"device name of 33", "pk1," + std::string(33, 'n') + ",secret", "parma size too small"},
        {"secret of 65", "pk1,cam1," + std::string(65, 's'), "parma size too small"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int before = tk_test_count(tk_test_log_text(), r.log);
        EXPECT_EQ(tk_lv_init(r.credential.c_str(), 0, on_p2p, nullptr), TK_ERR_PARAM);
        EXPECT_EQ(tk_test_count(tk_test_log_text(), r.log), before + 1);
    }
    EXPECT_EQ(tk_test_count(tk_test_log_text(), "s3cret-of-the-camera"), 0);
    EXPECT_EQ(tk_test_count(kit_trace(), "s3cret-of-the-camera"), 0);
    // The kit's own lines: errors and warnings to the error log, others to the
    // debug log (not kept at this level), verbose ones dropped.
    ali_log_cb(2, "kit.c", 1, "kit error %d", 7);
    ali_log_cb(3, "kit.c", 2, "kit warning %s", "x");
    ali_log_cb(6, "kit.c", 3, "kit verbose");
    std::string log = tk_test_log_text();
    for (const char *text : {"] ali::kit error 7", "] ali::kit warning x"}) {
        size_t at = log.find(text);
        ASSERT_NE(at, std::string::npos) << text;
        size_t line = log.rfind('\n', at);
        EXPECT_EQ(log.compare(line == std::string::npos ? 0 : line + 1, 4, "[{E}"), 0) << text;
    }
    EXPECT_EQ(tk_test_count(log, "kit verbose"), 0);
}
