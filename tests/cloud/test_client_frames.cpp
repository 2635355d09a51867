// Encoded frames to viewer sessions: nine viewers at once, each fed by its own
// media-bridge consumer from real H.264 frames, as the Link Visual glue and the
// live service set them up; the pre-event buffer's frames; the stream parameters
// handed with each frame; and the sessions that take no frames.
//
// The Link Visual stand-in of this test writes each viewer's frames to files of
// its own, which FFmpeg then decodes.
#include "client_listener.h"
#include "iot_msg_media.h"
#include "media_test_support.h"
#include "session_manager.h"
#include "tk_api_client.h"
#include "tk_api_dispatch.h"
#include "tk_api_prebuffer.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_syscfg.h"
#include "tk_test_clients.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tk_cloud;

namespace {

// The number of viewers in NineViewersAtOnce: they take slots 0 to 8, and the test expects session
// handles 4 to 12 in arrival order.
const int kViewers = 9;
// The size of `received`; lv_stream_send refuses any handle outside 0 to 19, so slots 15, 18 and
// 19 used by the other tests also fit.
const int kSlots = 20; // Link Visual's stream slots: the viewers' sub handles

// Compares every byte of the two blocks, so two parameter sets are the same only if all their
// bytes match, whatever member of the union was filled.
bool same(const tk_stream_params &a, const tk_stream_params &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Renders the first six 32-bit words of a parameter block as a comma list. Expected and received
// blocks both pass through it, so a mismatch prints as readable numbers instead of raw bytes.
std::string text(const tk_stream_params &p)
{
    const int32_t *w = reinterpret_cast<const int32_t *>(&p);
    std::string s;
    for (int i = 0; i < 6; i++)
        s += (i ? "," : "") + std::to_string(w[i]);
    return s;
}

// What the Link Visual stand-in received for one stream slot.
struct Received {
    // Held by take, videos, audios and close, and by the tests whenever they read or clear
    // `infos`, because frames can arrive while the test thread reads.
    std::mutex mutex;
    FILE *video = nullptr;
    FILE *audio = nullptr;
    std::string video_path, audio_path;
    // Counts of non-empty frames only; announcements are counted separately and touch none of
    // these.
    int video_frames = 0, audio_frames = 0, key_frames = 0;
    long audio_bytes = 0;
    int announcements = 0; // empty frames (a consumer's start)
    // Stays -1 until the first video frame, which then sets it; audio never sets it. The tests
    // expect a key frame here.
    int first_type = -1;
    // Starts at -1 so the first frame never counts as going back; equal timestamps in a row do not
    // count either.
    int64_t last_video_ts = -1;
    int ts_backwards = 0;
    bool have_video_params = false, have_audio_params = false;
    tk_stream_params video_params{}, audio_params{};
    int params_changed = 0; // frames whose parameters differ from the first of their kind
    // The info of every non-empty frame, audio and video, in arrival order.
    std::vector<tk_media_frame_info> infos;

    // Opens one H.264 file and one A-law file per slot under the test's temporary directory. It
    // takes no lock, so it runs before frames reach the slot. If fopen fails the pointer stays
    // null, and take still counts the frames but writes nothing.
    void open(const std::string &name)
    {
        video_path = tk_test_tmpdir() + "/" + name + ".h264";
        audio_path = tk_test_tmpdir() + "/" + name + ".alaw";
        video = fopen(video_path.c_str(), "wb");
        audio = fopen(audio_path.c_str(), "wb");
    }
    // Nulls both pointers, so frames arriving later are still counted but not written, and a
    // second close does nothing.
    void close()
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (video)
            fclose(video);
        if (audio)
            fclose(audio);
        video = audio = nullptr;
    }
    int videos()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return video_frames;
    }
    int audios()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return audio_frames;
    }
    // An empty frame only counts as an announcement. Any other frame keeps its info. The first
    // frame of each kind fixes that kind's parameters, and each later frame whose parameters
    // differ adds to params_changed.
    void take(const tk_media_frame_info *f, const uint8_t *data, int length)
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (length == 0) {
            announcements++;
            return;
        }
        infos.push_back(*f);
        // Only TK_FRAME_TYPE_AUDIO counts as audio; every other frame type goes down the video
        // path.
        bool audio_frame = f->frame_type == TK_FRAME_TYPE_AUDIO;
        bool &have = audio_frame ? have_audio_params : have_video_params;
        tk_stream_params &first = audio_frame ? audio_params : video_params;
        if (!have) {
            first = f->params;
            have = true;
        } else if (!same(first, f->params)) {
            params_changed++;
        }
        // Audio returns early, so it never sets first_type or the timestamp checks.
        if (audio_frame) {
            audio_frames++;
            audio_bytes += length;
            if (audio)
                fwrite(data, 1, (size_t)length, audio);
            return;
        }
        if (first_type < 0)
            first_type = f->frame_type;
        video_frames++;
        key_frames += f->frame_type == TK_FRAME_TYPE_KEY;
        if (f->timestamp < last_video_ts)
            ts_backwards++;
        last_video_ts = f->timestamp;
        if (video)
            fwrite(data, 1, (size_t)length, video);
    }
};

// Indexed by the stream slot, which is the viewer's sub handle in Link Visual.
Received received[kSlots];

// Stands in for Link Visual's stream send. A handle out of range returns 1 and records nothing;
// every other frame is recorded and gets 0.
int lv_stream_send(intptr_t handle, const tk_media_frame_info *frame, const uint8_t *data, int length)
{
    if (handle < 0 || handle >= kSlots)
        return 1;
    received[handle].take(frame, data, length);
    return 0;
}

// Only the stream-send entry is filled; the other entries of this record stay null.
const tk_client_lv_ops lv_ops = {nullptr, nullptr, nullptr, lv_stream_send, nullptr};

// The application: the session handle each live start came with.
std::mutex app_mutex;
// viewer_arrives clears it before each live start, so it holds the handles of one start only.
std::vector<int> live_starts;

// Records the session handle only for a "live" message with command 100. Every message gets 0.
int app_msg(const char *service, iot_msg *msg, int handle)
{
    if (strcmp(service, "live") == 0 && msg->get_msg_head()->cmd == 100) {
        std::lock_guard<std::mutex> hold(app_mutex);
        live_starts.push_back(handle);
    }
    return 0;
}

// A viewer arrives as the Link Visual glue announces it: the slot's event, then
// its live start. The session handle the application was given.
int viewer_arrives(intptr_t slot)
{
    // Announces the slot to the client layer first; the live start that follows is handled for
    // that slot.
    EXPECT_EQ(tk_api_client_p2p_event_handle(nullptr, slot, TK_P2P_EVENT_ADDED), 0);
    auto *m = static_cast<iot_msg_live *>(create_iot_msg(IOT_MSG_LIVE));
    m->set_msg_head("03", "MD031", "00000000", 100, 0, 0);
    m->resolution = 4;
    {
        std::lock_guard<std::mutex> hold(app_mutex);
        live_starts.clear();
    }
    EXPECT_EQ(tk_api_client_iot_msg_handle(slot, m), 0);
    std::lock_guard<std::mutex> hold(app_mutex);
    // Gives -1 unless exactly one live start reached the application, which makes callers'
    // ASSERT_GE(h, 4) fail.
    return live_starts.size() == 1 ? live_starts[0] : -1;
}

// The viewer leaves: the slot's event; the application stops its services.
void viewer_leaves(intptr_t slot, int handle)
{
    EXPECT_EQ(tk_api_client_p2p_event_handle(nullptr, slot, TK_P2P_EVENT_REMOVED), 0);
    // After the slot's removal the application stops every service, and the session must then be
    // free again for later tests.
    EXPECT_EQ(tk_api_client_session_stop_service(handle, TK_SERVICE_ALL), 0);
    EXPECT_EQ(session_manager::get_instance()->find_session(handle)->state, SESSION_FREE);
}

// The session handle travels as the pointer-sized context that the bridge and pre-event callbacks
// hand back.
void *ctx_of(int handle)
{
    return (void *)(intptr_t)handle;
}

// What FFmpeg makes of a file of H.264 frames: pictures decoded, and any error text.
struct Ffmpeg {
    // Stays -1 if decoding never ran; decode_h264 sets it from 0 upward.
    int pictures = -1;
    std::string errors;
    std::string stream; // "codec,width,height"
};

// FFmpeg writes one framemd5 line per decoded picture. Every non-empty line not starting with '#'
// counts as a picture, so header lines plus lines for pictures 0 and 1 give 2. `errors` is empty
// only when FFmpeg exits with 0 and prints nothing at error level.
Ffmpeg decode_h264(const std::string &path)
{
    Ffmpeg d;
    std::string md5 = path + ".md5";
    ClientRun run = tk_test_run_client("ffmpeg " + path, {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "error",
                                                          "-f", "h264", "-i", path, "-f", "framemd5", "-y", md5});
    d.errors = run.rc == 0 ? run.output : "rc " + std::to_string(run.rc) + ": " + run.output;
    std::string lines = tk_test_read(md5);
    d.pictures = 0;
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos)
            end = lines.size();
        if (end > at && lines[at] != '#')
            d.pictures++;
        at = end + 1;
    }
    ClientRun probe = tk_test_run_client("ffprobe " + path, {"/usr/bin/ffprobe", "-v", "error", "-f", "h264",
                                                             "-show_entries", "stream=codec_name,width,height", "-of",
                                                             "csv=p=0", path});
    // Keeps ffprobe's first csv line only, e.g. "h264,320,180".
    d.stream = probe.output.substr(0, probe.output.find('\n'));
    return d;
}

// Decodes the raw A-law file as 8 kHz mono into the null muxer. The result is empty when FFmpeg
// exits with 0 and prints no error; otherwise it holds the exit code and the text.
std::string decode_alaw_errors(const std::string &path)
{
    ClientRun run = tk_test_run_client("ffmpeg " + path, {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "error",
                                                          "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", path, "-f",
                                                          "null", "-"});
    return run.rc == 0 ? run.output : "rc " + std::to_string(run.rc) + ": " + run.output;
}

class Env : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        tk_client_lv_ops_register(&lv_ops);
        tk_api_client_set_msg_cb(app_msg);
        ASSERT_EQ(session_manager::get_instance()->set_listener(client_listener::get_instance()), 0);
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new Env);

// The parameters the fixture settings give (ro_config and the main stream's
// settings of the default image configuration).
const tk_audio_params kAudio = {0, TK_AUDIO_CODEC_G711A, 8000, 2, 1, 64};

} // namespace

// Only a viewer takes frames: the cloud session, a session of another kind and a
// handle naming no session give -1; without the bridge handle live video does too.
TEST(ClientFrames, OnlyViewersTakeFrames)
{
    ASSERT_EQ(tk_api_client_load_stream_params(), 0);
    // The cloud is reported connected for the rows below and reported lost after them.
    ASSERT_EQ(tk_api_client_iot_event_handle((intptr_t)0x7f0000001000, TK_IOT_EVENT_CONNECTED), 0);
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88};
    struct Row {
        int handle;
        const char *log;
    } rows[] = {{1, "---->>session class is iot_session !"},
                {2, "---->>session class is unknown ! ERROR"},
                {13, "---->>session class is unknown ! ERROR"},
                {-1, "---->>session class is unknown ! ERROR"}};
    // Each row sends live video, live audio and pre-event video. Each send returns -1 and logs the
    // row's line once, so the count grows by exactly 3.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.handle);
        int before = tk_test_count(tk_test_log_text(), r.log);
        EXPECT_EQ(tk_api_client_live_send_data(ctx_of(r.handle), 0, 10, 0, 1000, 1, frame, sizeof frame), -1);
        EXPECT_EQ(tk_api_client_live_send_data(ctx_of(r.handle), 3, 105, 10, 1000, 1, frame, sizeof frame), -1);
        EXPECT_EQ(tk_api_client_prebuffer_send_data(ctx_of(r.handle), 10, 0, 1000, 0, frame, sizeof frame), -1);
        EXPECT_EQ(tk_test_count(tk_test_log_text(), r.log) - before, 3);
    }
    EXPECT_EQ(tk_api_client_iot_event_handle((intptr_t)0x7f0000001000, TK_IOT_EVENT_DISCONNECTED), 0);

    int h = viewer_arrives(19);
    ASSERT_GE(h, 4);
    // NineViewersAtOnce sets the bridge handle, and it stays set for the process. When that test
    // has run first, this check is skipped.
    if (!tk_api_get_bridge_handle()) { // the bridge handle is set once per process
        EXPECT_EQ(tk_api_client_live_send_data(ctx_of(h), 0, 10, 0, 1000, 1, frame, sizeof frame), -1)
            << "no bridge: no stream information";
    }
    // The audio frame reaches slot 19 without a bridge, so the slot counts exactly one audio
    // frame.
    EXPECT_EQ(tk_api_client_live_send_data(ctx_of(h), 3, 105, 10, 1000, 1, frame, sizeof frame), 0)
        << "audio needs no bridge";
    EXPECT_EQ(received[19].audios(), 1);
    viewer_leaves(19, h);
}

// The audio parameters follow "ro_audio_enc_type"; an unknown codec is refused
// and its frames are not sent. The video parameters of the pre-event path follow
// the main stream's settings.
TEST(ClientFrames, StreamParametersFromTheSettings)
{
    int h = viewer_arrives(18);
    ASSERT_GE(h, 4);
    const uint8_t frame[160] = {};
    struct Row {
        const char *audio_type, *video_setting, *resolution;
        int rc;
        int audio_codec;         // -1: audio frames refused
        int video_codec;         // -1: pre-event video refused
        int width, height;
    } rows[] = {
        {"G711A", "H264", "1920*1080", 0, 105, 10, 1920, 1080},
        {"PCM", "H265", "1280*720", 0, 100, 11, 1280, 720},
        {"AAC", "H264", "640*360", 0, 102, 10, 640, 360},
        {"OPUS", "H264", "640*360", 16, -1, 10, 640, 360},
        {"G711A", "MJPEG", "640*360", 16, 105, -1, 0, 0},
        {"G711A", "H264", "wide", 16, 105, -1, 0, 0},
        {"G711A", "H264", "1920*1080", 0, 105, 10, 1920, 1080},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.audio_type) + " " + r.video_setting + " " + r.resolution);
        tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_audio_enc_type", r.audio_type);
        tk_api_syscfg_single_set(TK_SYSCFG_RW_IMG, "rw_video_codec_master", r.video_setting);
        tk_api_syscfg_single_set(TK_SYSCFG_RW_IMG, "rw_video_resolution_master", r.resolution);
        EXPECT_EQ(tk_api_client_load_stream_params(), r.rc);
        Received &got = received[18];
        {
            std::lock_guard<std::mutex> hold(got.mutex);
            got.infos.clear();
        }
        int audio_rc = tk_api_client_live_send_data(ctx_of(h), 3, 105, 10, 2000, 0, frame, sizeof frame);
        // The frame's codec replaces the stored one (a codec switch may be under way).
        int video_rc = tk_api_client_prebuffer_send_data(ctx_of(h), 11, 0, 2000, 1, frame, sizeof frame);
        EXPECT_EQ(audio_rc, r.audio_codec < 0 ? -1 : 0);
        EXPECT_EQ(video_rc, r.video_codec < 0 ? -1 : 0);
        std::lock_guard<std::mutex> hold(got.mutex);
        // One recorded frame per accepted send: 2 when both are accepted, 1 when one is refused.
        ASSERT_EQ(got.infos.size(), (size_t)((r.audio_codec >= 0) + (r.video_codec >= 0)));
        size_t i = 0;
        if (r.audio_codec >= 0) {
            tk_audio_params expected = kAudio;
            expected.codec = r.audio_codec;
            tk_stream_params p{};
            p.audio = expected;
            EXPECT_EQ(text(got.infos[i].params), text(p));
            EXPECT_EQ(got.infos[i].frame_type, 10);
            i++;
        }
        if (r.video_codec >= 0) {
            tk_stream_params p{};
            // The codec is 11 in every row because the pre-event frame is sent as 11. Width and
            // height come from the row's resolution setting.
            p.video = tk_bridge_video_info{0, 11, r.width, r.height, 25, 1536};
            EXPECT_EQ(text(got.infos[i].params), text(p));
            EXPECT_EQ(got.infos[i].prebuffer_flag, 1);
            EXPECT_EQ(got.infos[i].flag, 1);
        }
    }
    viewer_leaves(18, h);
}

// Nine viewers watch at once for ten seconds, each through its own media-bridge
// consumer bound to the live video and audio; each one's frames decode in full
// and carry the stream's parameters.
TEST(ClientFrames, NineViewersAtOnce)
{
    ASSERT_EQ(tk_api_client_load_stream_params(), 0);
    tk_stream_bridge *bridge = tk_api_stream_bridge_init();
    ASSERT_NE(bridge, nullptr);
    ASSERT_EQ(tk_api_stream_bridge_reg_video_stream(bridge, "video/320", 10, 320, 180, 25, 1), 0);
    // The audio stream is registered with index 3, the same index the audio posts below use.
    ASSERT_EQ(tk_api_stream_bridge_reg_audio_stream(bridge, "audio/g711a", 105, 8000, 1, 2, 1), 3);
    ASSERT_EQ(tk_api_set_bridge_handle(bridge), 0);
    // 250 pictures at 25 per second make the ten seconds of camera.
    std::vector<TestFrame> frames = encode_frames(10, 320, 180, 250, 25);
    ASSERT_EQ(frames.size(), 250u);

    struct Viewer {
        intptr_t slot;
        int handle;
        esSndlist *list;
    };
    std::vector<Viewer> viewers;
    for (intptr_t slot = 0; slot < kViewers; slot++) {
        received[slot].open("viewer" + std::to_string(slot));
        int h = viewer_arrives(slot);
        // Handles are given in arrival order starting at 4, so the nine viewers must get 4 to 12.
        ASSERT_EQ(h, 4 + (int)slot);
        ASSERT_EQ(tk_api_client_session_start_service(h, TK_SERVICE_LIVE, TK_RES_1080), 0);
        esSndlist *list = tk_api_stream_bridge_creat_session(bridge, tk_api_client_live_send_data, ctx_of(h));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(tk_api_bridge_bind(h, list, 0), 0);
        ASSERT_EQ(tk_api_stream_bridge_start_session(list, 1, 0, 3), 0) << "viewer " << slot << " gets a consumer";
        viewers.push_back({slot, h, list});
    }
    // n goes in as the array's capacity, 12, and comes back as the number of live sessions.
    int live[12], n = 12;
    ASSERT_EQ(tk_api_client_session_list(TK_SERVICE_LIVE, live, &n), 0);
    EXPECT_EQ(n, kViewers);

    // Ten seconds of the camera: a picture every 40 ms, 20 ms audio frames.
    std::vector<uint8_t> audio(160);
    // A fixed millisecond timestamp base. Each picture adds 40 ms, and its two audio frames sit at
    // +0 and +20.
    const uint64_t t0 = 1700000000000ull;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); i++) {
        uint64_t pts = t0 + i * 40;
        const TestFrame &f = frames[i];
        tk_api_stream_bridge_post_frame(bridge, 0, 10, f.key ? 0 : 1, f.data.data(), (uint32_t)f.data.size(), pts);
        for (int a = 0; a < 2; a++) {
            for (size_t b = 0; b < audio.size(); b++)
                audio[b] = (uint8_t)(0xd5 ^ ((i * 2 + a + b) & 0x0f));
            tk_api_stream_bridge_post_frame(bridge, 3, 105, 10, audio.data(), (uint32_t)audio.size(), pts + a * 20);
        }
        // Sleeping to an absolute deadline keeps the 40 ms pace from drifting: after frame i it
        // waits until 40·(i+1) ms after the start.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (i + 1)));
    }
    // Waits up to 10 s for every viewer to hold all 250 pictures. The result is not asserted, and
    // the check below allows up to 5 pictures missing.
    wait_until(
        [&] {
            for (const Viewer &v : viewers)
                if (received[v.slot].videos() < 250)
                    return false;
            return true;
        },
        10000);

    // Each consumer is stopped, unbound and destroyed before its viewer leaves, so no frame goes
    // to a freed session.
    for (const Viewer &v : viewers) {
        EXPECT_EQ(tk_api_get_bridge(v.handle, 0), v.list);
        tk_api_stream_bridge_stop_session(v.list);
        EXPECT_EQ(tk_api_bridge_unbind(v.handle, 0), 0);
        tk_api_stream_bridge_destroy_session(v.list);
        viewer_leaves(v.slot, v.handle);
    }

    tk_stream_params video{};
    // The parameters registered for the bridge's video stream, which every live video frame must
    // carry.
    video.video = tk_bridge_video_info{0, 10, 320, 180, 25, 1};
    tk_stream_params audio_params{};
    audio_params.audio = kAudio;
    for (const Viewer &v : viewers) {
        SCOPED_TRACE("viewer " + std::to_string(v.slot));
        Received &r = received[v.slot];
        r.close();
        // Exactly one empty frame per slot, sent when its consumer starts.
        EXPECT_EQ(r.announcements, 1) << "the consumer's start";
        EXPECT_EQ(r.first_type, TK_FRAME_TYPE_KEY);
        EXPECT_GE(r.video_frames, 245);
        EXPECT_EQ(r.ts_backwards, 0);
        // Two audio frames per picture, less a margin of 10 for frames missed at the start or end.
        EXPECT_GE(r.audio_frames, 2 * r.video_frames - 10);
        EXPECT_EQ(text(r.video_params), text(video)) << "the bridge stream's information";
        EXPECT_EQ(text(r.audio_params), text(audio_params));
        EXPECT_EQ(r.params_changed, 0);
        Ffmpeg d = decode_h264(r.video_path);
        EXPECT_EQ(d.errors, "");
        // Equality means every picture that reached the viewer decoded.
        EXPECT_EQ(d.pictures, r.video_frames) << "every picture decodes";
        EXPECT_EQ(d.stream, "h264,320,180");
        EXPECT_EQ(decode_alaw_errors(r.audio_path), "");
        // The file size equals the bytes counted, so every audio frame was written.
        EXPECT_EQ(tk_test_size(r.audio_path), r.audio_bytes);
    }
}

// The pre-event buffer's recording reaches a viewer: its buffered video from the
// first key frame on and its audio, with the main stream's parameters.
TEST(ClientFrames, PreEventVideoAndAudio)
{
    // The main stream's resolution is set to match the encoded pictures, so the pre-event
    // parameters carry 320×180.
    tk_api_syscfg_single_set(TK_SYSCFG_RW_IMG, "rw_video_resolution_master", "320*180");
    ASSERT_EQ(tk_api_client_load_stream_params(), 0);
    int h = viewer_arrives(15);
    ASSERT_GE(h, 4);
    received[15].open("prevent");
    std::vector<TestFrame> frames = encode_frames(10, 320, 180, 50, 25);
    ASSERT_EQ(frames.size(), 50u);

    tk_dispatch *d = tk_api_dispatch_open();
    ASSERT_NE(d, nullptr);
    tk_prebuffer *pb = tk_api_prebuffer_open(500);
    ASSERT_NE(pb, nullptr);
    // Attached before the injects, so the pre-event buffer keeps all the frames.
    ASSERT_EQ(tk_api_dispatch_prebuffer_attach(d, pb), 0);
    const std::vector<uint8_t> audio(160, 0xd5);
    const uint64_t t0 = 1700000100000ull;
    for (size_t i = 0; i < frames.size(); i++) {
        const TestFrame &f = frames[i];
        uint64_t pts = t0 + i * 40;
        // All 50 pictures and 50 audio frames are injected before the callback is set, so the
        // viewer gets only what the buffer replays.
        tk_api_dispatch_inject(d, 1, 0, 10, f.key ? 0 : 1, f.data.data(), (uint32_t)f.data.size(), pts, pts);
        tk_api_dispatch_inject(d, 1, 3, 105, 10, audio.data(), (uint32_t)audio.size(), pts, pts);
    }
    // The callback is set only after the buffer is filled; the start then replays the buffer to
    // the viewer's session.
    ASSERT_EQ(tk_api_prebuffer_set_callback(pb, tk_api_client_prebuffer_send_data, ctx_of(h)), 0);
    ASSERT_EQ(tk_api_prebuffer_start(pb), 0);
    Received &r = received[15];
    EXPECT_TRUE(wait_until([&] { return r.videos() >= 50 && r.audios() >= 50; }, 10000));
    // Teardown runs in reverse: stop, clear the callback, detach, close, and only then does the
    // viewer leave.
    EXPECT_EQ(tk_api_prebuffer_stop(pb), 0);
    tk_api_prebuffer_set_callback(pb, nullptr, nullptr);
    tk_api_dispatch_prebuffer_detach(d);
    tk_api_prebuffer_close(pb);
    viewer_leaves(15, h);
    r.close();

    EXPECT_EQ(r.video_frames, 50);
    EXPECT_EQ(r.audio_frames, 50);
    EXPECT_EQ(r.first_type, TK_FRAME_TYPE_KEY);
    tk_stream_params video{};
    // The main stream's settings, not the bridge's stream: the last field is 1536 here but 1 in
    // NineViewersAtOnce.
    video.video = tk_bridge_video_info{0, 10, 320, 180, 25, 1536};
    EXPECT_EQ(text(r.video_params), text(video)) << "the main stream's settings";
    tk_stream_params audio_params{};
    audio_params.audio = kAudio;
    EXPECT_EQ(text(r.audio_params), text(audio_params));
    for (const tk_media_frame_info &f : r.infos)
        EXPECT_EQ(f.prebuffer_flag, f.flag) << "a pre-event frame carries its flag twice";
    Ffmpeg dec = decode_h264(r.video_path);
    EXPECT_EQ(dec.errors, "");
    EXPECT_EQ(dec.pictures, 50);
}
