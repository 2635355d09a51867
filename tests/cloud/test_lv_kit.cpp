// The live-view kit stand-in against a small glue that does what the camera's
// glue does in each callback: the contract (viewer actions -> callbacks with
// their arguments, on the kit's thread only, one at a time; calls made inside
// them), the viewer limits, and a pushed stream landing in a file that ffprobe
// and ffmpeg read.
#include "lvsim.h"
#include "media_test_support.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace {

// Guards g_calls, which the kit's thread appends to and the test thread swaps out with take_calls.
std::mutex g_mu;
// Callbacks write one formatted line each; a row of ContractTable compares its own lines and then
// clears them.
std::vector<std::string> g_calls; // what the glue saw, in order
// The number of callbacks running right now; Enter raises it on entry and lowers it on exit, so
// anything above one means two callbacks overlapped.
std::atomic<int> g_inside{0};
// Both flags are set by Enter and never cleared, so ContractTable's checks at its end cover every
// callback made up to then.
std::atomic<bool> g_wrong_thread{false};
std::atomic<bool> g_overlap{false};
// The codec on_start announces to the kit for each new service; a test sets it before starting a
// viewer, as the stream test does for H.264 and then H.265.
int g_video_codec = LV_VIDEO_H264;

// The audio format the glue gives both for stream services and for talk-back;
// CallsRefusedOutOfOrder shows that changing its rate field to 13 makes lv_stream_start_service
// refuse it.
const lv_audio_param k_audio = {LV_AUDIO_G711A, 11, 1, 0};

// Every callback: on the kit's thread, never two at once.
struct Enter {
    // Runs at the top of every callback to check the contract that callbacks run only on the
    // thread named "lv_kit" and never two at a time.
    Enter()
    {
        // 16 bytes is the most PR_GET_NAME writes, terminator included.
        char name[16] = {};
        prctl(PR_GET_NAME, name);
        if (strcmp(name, "lv_kit") != 0)
            g_wrong_thread = true;
        // The post-increment returns the old count, so a nonzero value means another callback was
        // still inside.
        if (g_inside++ != 0)
            g_overlap = true;
    }
    // Lowers the count when the callback's scope ends, however it returns.
    ~Enter() { g_inside--; }
};

// Appends under the lock because callbacks run on the kit's thread while the test thread reads.
void record(const std::string &text)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_calls.push_back(text);
}

// Returns everything recorded so far and leaves the list empty, so each call sees only what
// happened since the one before.
std::vector<std::string> take_calls()
{
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::string> out;
    out.swap(g_calls);
    return out;
}

// Answers a start request the way the camera's glue does: it starts the service from inside the
// callback and records the kit's result with the request's arguments, so the table sees both.
int on_start(int id, int type, const lv_stream_param *p)
{
    Enter e;
    std::ostringstream s;
    s << "start " << id << " " << type;
    if (p)
        s << " " << p->file_name << "/" << p->start_time << "/" << p->stop_time << "/" << p->offset << "/"
          << p->base_time;
    lv_video_param video = {g_video_codec, 25};
    // Live viewers get 10000 as the last argument and every other type 0; the kit traces it as
    // "value=", for example value=0 for the playback service 2.
    int rc = lv_stream_start_service(id, 2000, &video, &k_audio, type == LV_STREAM_LIVE ? 10000 : 0);
    s << " rc=" << rc;
    record(s.str());
    return 0;
}

int on_stop(int id)
{
    Enter e;
    record("stop " + std::to_string(id));
    return 0;
}

int on_cmd(int id, int cmd, const lv_stream_cmd_param *p)
{
    Enter e;
    std::ostringstream s;
    s << "cmd " << id << " " << cmd << " " << p->seek_time << "/" << p->speed << "/" << p->key_only;
    record(s.str());
    return 0;
}

int on_talk_start(int id)
{
    Enter e;
    // Starts talk-back from inside the callback, so the kit has to accept a call made on its own
    // thread while the callback is still running.
    record("talk_start " + std::to_string(id) + " rc=" + std::to_string(lv_voice_intercom_start(id, &k_audio)));
    return 0;
}

int on_talk_stop(int id)
{
    Enter e;
    record("talk_stop " + std::to_string(id) + " rc=" + std::to_string(lv_voice_intercom_stop(id)));
    return 0;
}

int on_meta(int id, const lv_audio_param *p)
{
    Enter e;
    std::ostringstream s;
    s << "meta " << id << " " << p->format << "/" << p->sample_rate << "/" << p->sample_bits << "/" << p->channel;
    record(s.str());
    return 0;
}

// Talk-back data arrives as raw bytes with a length, so it is copied with that length and not read
// up to a terminator.
void on_data(const char *data, int length)
{
    Enter e;
    record("data " + std::string(data, length));
}

int on_query(int id, const char *request)
{
    Enter e;
    record("query " + std::to_string(id) + " " + request);
    return 0;
}

int on_query_month(int id, const char *month)
{
    Enter e;
    record("month " + std::to_string(id) + " " + month);
    return 0;
}

int on_picture(const char *trigger)
{
    Enter e;
    static const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0xFF, 0xD9};
    // Posts the picture from inside the callback; the kit numbers it, writes pic_<n>.jpg and logs
    // the trigger, which ContractTable reads back.
    int rc = lv_post_alarm_picture(jpeg, sizeof jpeg, 0, trigger, "");
    record(std::string("pic ") + trigger + " rc=" + std::to_string(rc));
    return 0;
}

int on_record(int, int, int)
{
    Enter e;
    record("record");
    return 0;
}

// Drops the kit's log lines; the test reads the kit's own kit.log instead.
void on_log(int, const char *, int, const char *, ...) {}

// Fills every callback the kit calls; CallsRefusedOutOfOrder shows lv_init refusing a config
// without trigger_record_cb.
lv_config glue_config()
{
    lv_config c{};
    snprintf(c.product_key, sizeof c.product_key, "pk1");
    snprintf(c.device_name, sizeof c.device_name, "cam1");
    snprintf(c.device_secret, sizeof c.device_secret, "s3cret-never-logged");
    c.log_level = 5;
    c.log_dest = 2;
    c.log_cb = on_log;
    c.storage_record_mode = 2;
    c.pre_event_record = 1;
    c.start_push_streaming_cb = on_start;
    c.stop_push_streaming_cb = on_stop;
    c.on_push_streaming_cmd_cb = on_cmd;
    c.start_voice_intercom_cb = on_talk_start;
    c.stop_voice_intercom_cb = on_talk_stop;
    c.voice_intercom_receive_metadata_cb = on_meta;
    c.voice_intercom_receive_data_cb = on_data;
    c.query_storage_record_cb = on_query;
    c.query_storage_record_by_month_cb = on_query_month;
    c.trigger_pic_capture_cb = on_picture;
    c.trigger_record_cb = on_record;
    return c;
}

int service(const char *name, const std::string &payload)
{
    // Hands the kit one service request, a name and its JSON payload, through the adapter entry as
    // a cloud request, and returns the kit's result code.
    lv_linkkit_service_input in = {0, "r1", 2, name, (int)strlen(name), payload.c_str(), (int)payload.size()};
    return lv_linkkit_adapter(LV_ADAPTER_SERVICE, &in);
}

// The lines of kit.log that start with one of the prefixes, in order.
std::vector<std::string> trace(const std::vector<std::string> &prefixes)
{
    std::vector<std::string> out;
    // Keeps each line once for every prefix it starts with, so overlapping prefixes would repeat a
    // line; the prefixes passed here do not overlap.
    std::istringstream in(tk_test_read(lvsim_path("kit.log")));
    for (std::string line; std::getline(in, line);)
        for (const auto &p : prefixes)
            if (line.compare(0, p.size(), p) == 0)
                out.push_back(line);
    return out;
}

class LvKit : public ::testing::Test {
  protected:
    // Every test starts with the kit initialised but not connected, and with nothing recorded.
    void SetUp() override
    {
        lv_config c = glue_config();
        ASSERT_EQ(lv_init(&c), 0);
        // Discards whatever init recorded so a test sees only its own callbacks.
        take_calls();
    }
    // Needs the kit to be initialised, which is why tests that call lv_deinit call lv_init again
    // before they end.
    void TearDown() override { lv_deinit(); }
};

TEST_F(LvKit, ContractTable)
{
    struct Row {
        const char *what;
        std::function<int()> act;
        int rc;
        std::vector<std::string> calls;
    };
    const std::string rc0 = " rc=0";
    // Service ids count up in request order, and a refused request takes none: after the refused
    // third playback and the stop of 3, the by-time request still gets 4; the queries take 9 and
    // 10, while the picture takes none.
    const Row rows[] = {
        {"service before the cloud is connected", [] { return service("StartPushStreaming", "{}"); }, LV_ERR_STATE, {}},
        {"connected", [] { return lv_linkkit_adapter(LV_ADAPTER_CONNECTED, nullptr); }, 0, {}},
        {"live", [] { return service("StartPushStreaming", "{}"); }, 0, {"start 1 0" + rc0}},
        {"storage file",
         [] { return service("StartVod", R"({"FileName":"file_12","Offset":5,"BaseTime":100})"); },
         0,
         {"start 2 1 file_12/0/0/5/100" + rc0}},
        {"storage file without parameters", [] { return service("StartVod", "{}"); }, 0, {"start 3 1" + rc0}},
        {"a third playback viewer is refused",
         [] { return service("StartVodByTime", R"({"BeginTime":1,"EndTime":2})"); }, LV_ERR_BUSY, {}},
        {"stop", [] { return service("StopVod", R"({"ServiceId":3})"); }, 0, {"stop 3"}},
        {"by time",
         [] { return service("StartVodByTime", R"({"BeginTime":1000,"EndTime":1600,"Offset":30})"); },
         0,
         {"start 4 2 /1000/1600/30/0" + rc0}},
        {"seek",
         [] {
             // Seek to 5000 at speed 1; the callback records "cmd 4 3 5000/1/0", so LV_CMD_SEEK
             // reaches the glue as 3.
             lv_stream_cmd_param p = {5000, 1, 0};
             return lvsim_viewer_command(4, LV_CMD_SEEK, &p);
         },
         0,
         {"cmd 4 3 5000/1/0"}},
        {"key frames only",
         [] {
             lv_stream_cmd_param p = {0, 4, 1};
             return lvsim_viewer_command(4, LV_CMD_SET_PARAM, &p);
         },
         0,
         {"cmd 4 5 0/4/1"}},
        {"pre-event", [] { return service("StartPushStreaming", R"({"StreamType":3})"); }, 0, {"start 5 3" + rc0}},
        {"talk-back on a live viewer",
         [] { return service("StartVoiceIntercom", R"({"ServiceId":1,"Format":1,"SampleRate":8,"SampleBits":1})"); },
         0,
         {"talk_start 1" + rc0, "meta 1 1/8/1/0"}},
        {"talk-back data", [] { return lvsim_viewer_talk_data(1, "\xd5\xd5\x55", 3); }, 0, {"data \xd5\xd5\x55"}},
        {"talk-back stop", [] { return service("StopVoiceIntercom", R"({"ServiceId":1})"); }, 0, {"talk_stop 1" + rc0}},
        {"talk-back data after its stop", [] { return lvsim_viewer_talk_data(1, "x", 1); }, LV_ERR_STATE, {}},
        {"a viewer that only talks", [] { return service("StartVoiceIntercom", "{}"); }, 0,
         {"talk_start 6" + rc0, "meta 6 1/11/1/0"}},
        {"fourth live viewer", [] { return service("StartP2PStreaming", ""); }, 0, {"start 7 0" + rc0}},
        {"a fifth live viewer is refused", [] { return service("StartPushStreaming", "{}"); }, LV_ERR_BUSY, {}},
        {"the talking viewer leaves with its talk",
         [] { return service("StopVoiceIntercom", R"({"ServiceId":6})"); }, 0, {"talk_stop 6" + rc0}},
        {"its place is free again", [] { return service("StartPushStreaming", "{}"); }, 0, {"start 8 0" + rc0}},
        {"picture", [] { return service("TriggerPicCapture", R"({"TriggerId":"t-1"})"); }, 0, {"pic t-1" + rc0}},
        {"record list", [] { return service("QueryRecordList", R"({"Day":"20261213"})"); }, 0,
         {R"(query 9 {"Day":"20261213"})"}},
        {"month", [] { return service("QueryMonthRecord", R"({"Month":"202612"})"); }, 0, {"month 10 202612"}},
        {"unknown service", [] { return service("StartTeleport", "{}"); }, LV_ERR_PARAM, {}},
        {"payload not JSON", [] { return service("StartPushStreaming", "{\"StreamType\":"); }, LV_ERR_PARAM, {}},
        {"stream type not a viewer's", [] { return service("StartPushStreaming", R"({"StreamType":2})"); },
         LV_ERR_PARAM, {}},
        {"stop an unknown viewer", [] { return service("StopPushStreaming", R"({"ServiceId":99})"); },
         LV_ERR_NO_SERVICE, {}},
        // Numbers that are no whole number in range: never read as another one
        // (1.5 would stop viewer 1, -1 start a talk-only viewer).
        {"stop a fractional id", [] { return service("StopPushStreaming", R"({"ServiceId":1.5})"); }, LV_ERR_PARAM, {}},
        {"talk-back on a negative id", [] { return service("StartVoiceIntercom", R"({"ServiceId":-1})"); },
         LV_ERR_PARAM, {}},
        {"talk-back at a rate past the int range",
         [] { return service("StartVoiceIntercom", R"({"ServiceId":1,"SampleRate":4294967295})"); }, LV_ERR_PARAM,
         {}},
        {"stream type as text", [] { return service("StartPushStreaming", R"({"StreamType":"3"})"); }, LV_ERR_PARAM,
         {}},
        {"by time from 1e300", [] { return service("StartVodByTime", R"({"BeginTime":1e300,"EndTime":2})"); },
         LV_ERR_PARAM, {}},
        {"stop without an id", [] { return service("StopPushStreaming", "{}"); }, LV_ERR_NO_SERVICE, {}},
        {"command to an unknown viewer",
         [] {
             lv_stream_cmd_param p = {};
             return lvsim_viewer_command(42, LV_CMD_PAUSE, &p);
         },
         LV_ERR_NO_SERVICE, {}},
    };
    // Each row runs its action, waits for the kit's thread, then checks exactly which callbacks
    // came, so later rows depend on the viewers the earlier ones left.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.act(), row.rc);
        // The callbacks run on the kit's thread after the action returns, so the recorded calls
        // are read only once the kit reports it is idle.
        ASSERT_EQ(lvsim_sync(5000), 0);
        EXPECT_EQ(take_calls(), row.calls);
    }
    EXPECT_FALSE(g_wrong_thread) << "a callback ran outside the kit's thread";
    EXPECT_FALSE(g_overlap) << "two callbacks ran at once";

    // The calls the glue made inside the callbacks come right after the callback.
    std::vector<std::string> t = trace({"lv_init", "cb start_push_streaming 2", "lv_stream_start_service 2",
                                        "cb start_voice_intercom 6", "lv_voice_intercom_start 6", "cb stop_voice",
                                        "lv_voice_intercom_stop", "end 6", "lv_post_alarm_picture 1"});
    // Eleven lines: init, service 2's callback and start, two talk-back stops each with their
    // call, service 6's talk start and call, its end and the picture.
    ASSERT_EQ(t.size(), 11u) << tk_test_read(lvsim_path("kit.log"));
    // Shows the limits the rows run into: four live viewers, which include the pre-event and the
    // talk-only ones, and two playback viewers.
    EXPECT_EQ(t[0], "lv_init cam1 live=4 vod=2");
    EXPECT_EQ(t[1], "cb start_push_streaming 2 1");
    EXPECT_EQ(t[2], "lv_stream_start_service 2 2000 video=0/25 audio=1/11/1/0 value=0 rc=0");
    EXPECT_EQ(t[8], "lv_voice_intercom_stop 6 rc=0");
    EXPECT_EQ(t[9], "end 6");
    // Only the start of the picture line is fixed; the rest of it is not compared.
    EXPECT_EQ(t[10].rfind("lv_post_alarm_picture 1 type=0 trigger=t-1", 0), 0u) << t[10];
    EXPECT_EQ(tk_test_read(lvsim_path("pic_1.jpg")).substr(0, 2), "\xFF\xD8");
    // The device secret from glue_config must never appear in the kit's trace.
    EXPECT_EQ(tk_test_read(lvsim_path("kit.log")).find("s3cret"), std::string::npos);

    // After deinit nothing reaches the glue any more.
    ASSERT_EQ(lv_deinit(), 0);
    // Once the kit is down, viewers and sends are refused with LV_ERR_STATE and no callback runs.
    EXPECT_EQ(lvsim_viewer_start(LV_STREAM_LIVE, nullptr), LV_ERR_STATE);
    EXPECT_EQ(lv_stream_send_audio(1, LV_AUDIO_G711A, (const uint8_t *)"x", 1, 0), LV_ERR_STATE);
    EXPECT_TRUE(take_calls().empty());
    lv_config c = glue_config();
    // Initialise again so that TearDown's lv_deinit succeeds.
    ASSERT_EQ(lv_init(&c), 0); // for TearDown
}

TEST_F(LvKit, CallsRefusedOutOfOrder)
{
    lv_config c = glue_config();
    // SetUp has already initialised the kit, so this second init is refused.
    EXPECT_EQ(lv_init(&c), LV_ERR_STATE) << "a second init";
    c = glue_config();
    c.trigger_record_cb = nullptr;
    ASSERT_EQ(lv_deinit(), 0);
    // Each failed init leaves the kit down, which is why the deinit below is refused as well.
    EXPECT_EQ(lv_init(&c), LV_ERR_PARAM) << "a callback missing";
    c = glue_config();
    c.device_secret[0] = '\0';
    EXPECT_EQ(lv_init(&c), LV_ERR_PARAM) << "no credential";
    EXPECT_EQ(lv_deinit(), LV_ERR_STATE);
    c = glue_config();
    ASSERT_EQ(lv_init(&c), 0);
    lv_video_param v = {LV_VIDEO_H264, 25};
    // No viewer asked for service 77, so the glue cannot start it; the next call refuses the bad
    // audio before checking whether service 1 exists.
    EXPECT_EQ(lv_stream_start_service(77, 2000, &v, &k_audio, 0), LV_ERR_NO_SERVICE);
    lv_audio_param bad = k_audio;
    bad.sample_rate = 13;
    EXPECT_EQ(lv_stream_start_service(1, 2000, &v, &bad, 0), LV_ERR_PARAM);
    uint8_t frame[4] = {0, 0, 1, 0x65};
    // The kit was just initialised again, so no service 1 exists for video to go to.
    EXPECT_EQ(lv_stream_send_video(1, 0, frame, 4, 1, 0), LV_ERR_NO_SERVICE);
}

// A viewer's stream: frames pushed by a sender thread while the viewer sends
// commands, refused frames retried, then the file read by ffprobe and decoded
// by ffmpeg without an error.
TEST_F(LvKit, StreamLandsInAFileFfprobeDecodes)
{
    ASSERT_EQ(lv_linkkit_adapter(LV_ADAPTER_CONNECTED, nullptr), 0);
    // encode_frames takes 10 for H.264 and 11 for H.265, matching the kit's codec names chosen
    // below and the name ffprobe reports.
    for (int codec : {10, 11}) {
        SCOPED_TRACE(codec);
        g_video_codec = codec == 10 ? LV_VIDEO_H264 : LV_VIDEO_H265;
        std::vector<TestFrame> frames = encode_frames(codec, 320, 240, 50, 25);
        ASSERT_EQ(frames.size(), 50u);
        int id = lvsim_viewer_start(LV_STREAM_LIVE, nullptr);
        ASSERT_GT(id, 0);
        ASSERT_EQ(lvsim_sync(5000), 0);
        // Makes the kit refuse three of this viewer's frames with LV_ERR_BUSY; the sender retries
        // each one, and the count is checked to be exactly 3.
        lvsim_refuse_frames(id, 3);
        std::atomic<int> refused{0};
        // Pushes 50 video frames 40 ms apart and, after each, two audio frames 20 ms apart, so 100
        // audio frames are expected in the file.
        std::thread sender([&] {
            uint8_t alaw[160];
            memset(alaw, 0xd5, sizeof alaw);
            for (size_t i = 0; i < frames.size(); i++) {
                uint64_t ts = 1700000000000ull + i * 40;
                auto send = [&](const std::function<int()> &f) {
                    int rc;
                    while ((rc = f()) == LV_ERR_BUSY)
                        refused++;
                    EXPECT_EQ(rc, 0);
                };
                send([&] {
                    return lv_stream_send_video(id, g_video_codec, frames[i].data.data(), (int)frames[i].data.size(),
                                                frames[i].key, ts);
                });
                for (int a = 0; a < 2; a++)
                    send([&] { return lv_stream_send_audio(id, LV_AUDIO_G711A, alaw, sizeof alaw, ts + a * 20); });
            }
        });
        lv_stream_cmd_param p = {0, 1, 0};
        // The viewer's key-frame request arrives while the sender is still pushing, so commands
        // and frames cross on different threads.
        EXPECT_EQ(lvsim_viewer_command(id, LV_CMD_IFRAME, &p), 0);
        // The device talks back to the same viewer meanwhile.
        ASSERT_EQ(lv_voice_intercom_start(id, &k_audio), 0);
        uint8_t voice[160];
        memset(voice, 0x55, sizeof voice);
        for (int i = 0; i < 50; i++)
            ASSERT_EQ(lv_voice_intercom_send_audio(id, voice, sizeof voice, 5000 + i * 20), 0);
        ASSERT_EQ(lv_voice_intercom_stop(id), 0);
        // After its stop, talk-back audio for this viewer is refused while the viewer itself stays
        // up.
        EXPECT_EQ(lv_voice_intercom_send_audio(id, voice, sizeof voice, 6000), LV_ERR_STATE);
        EXPECT_EQ(lv_stream_send_pre_complete(id), LV_ERR_PARAM) << "a live viewer has no pre-event part";
        sender.join();
        // Each refused frame counts as one retry, so three refusals from the kit must make exactly
        // three.
        EXPECT_EQ(refused, 3);
        ASSERT_EQ(lvsim_viewer_stop(id), 0);
        ASSERT_EQ(lvsim_sync(5000), 0);
        // Once the viewer is stopped and the kit is idle, the service id is gone and sends to it
        // are refused.
        EXPECT_EQ(lv_stream_send_audio(id, LV_AUDIO_G711A, (const uint8_t *)"x", 1, 0), LV_ERR_NO_SERVICE);

        std::string file = lvsim_path(("stream_" + std::to_string(id) + ".mkv").c_str());
        std::string out;
        ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                               "stream=codec_name,width,height,sample_rate,channels,nb_read_frames", "-of",
                               "csv=p=0", file},
                              &out),
                  0)
            << out;
        std::string name = codec == 10 ? "h264" : "hevc";
        // The whole stream must be in the file: 50 pictures and 100 audio frames, with nothing
        // lost to the refusals or the command.
        EXPECT_EQ(out, name + ",320,240,50\npcm_alaw,8000,1,100\n");
        ASSERT_EQ(tk_test_run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, &out), 0);
        EXPECT_EQ(out, "") << "decode errors";
        std::string talk = lvsim_path(("talk_" + std::to_string(id) + ".mka").c_str());
        ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                               "stream=codec_name,sample_rate,channels,nb_read_frames", "-of", "csv=p=0", talk},
                              &out),
                  0)
            << out;
        // The device's talk-back audio goes to its own file, one frame for each of the 50 sends.
        EXPECT_EQ(out, "pcm_alaw,8000,1,50\n");
    }
    // This test compares no callbacks; what it leaves recorded is discarded.
    take_calls();
}

// A sender that keeps pushing while its viewer leaves: every frame is taken
// or refused as gone, never written after the file was finished.
TEST_F(LvKit, SenderRacesTheViewerLeaving)
{
    std::vector<TestFrame> frames = encode_frames(10, 160, 120, 1, 1);
    ASSERT_EQ(frames.size(), 1u);
    g_video_codec = LV_VIDEO_H264;
    int id = lvsim_viewer_start(LV_STREAM_PRE_EVENT, nullptr);
    ASSERT_GT(id, 0);
    ASSERT_EQ(lvsim_sync(5000), 0);
    std::atomic<int> sent{0};
    std::atomic<int> last_rc{0};
    // Sends the same key picture 40 ms apart until the kit refuses it, and keeps the code of that
    // refusal.
    std::thread sender([&] {
        for (uint64_t ts = 0;; ts += 40) {
            int rc = lv_stream_send_video(id, LV_VIDEO_H264, frames[0].data.data(), (int)frames[0].data.size(), 1, ts);
            if (rc != 0) {
                last_rc = rc;
                return;
            }
            // Marks the buffered part done after the twentieth frame while the sender keeps going
            // as a live stream.
            if (++sent == 20)
                lv_stream_send_pre_complete(id);
        }
    });
    // Waits until 40 frames were taken, so the finished file must hold at least that many.
    while (sent < 40)
        std::this_thread::yield();
    ASSERT_EQ(lvsim_viewer_stop(id), 0);
    sender.join();
    // The sender stops only on LV_ERR_NO_SERVICE, meaning a frame that arrived after the viewer
    // left was refused as gone and never written.
    EXPECT_EQ(last_rc, LV_ERR_NO_SERVICE);
    ASSERT_EQ(lvsim_sync(5000), 0);
    // A pre-event viewer reaches the glue as type 3, and its leaving as one stop, with nothing in
    // between.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"start " + std::to_string(id) + " 3 rc=0",
                                                     "stop " + std::to_string(id)}));
    EXPECT_EQ(trace({"lv_stream_send_pre_complete"}).back(),
              "lv_stream_send_pre_complete " + std::to_string(id) + " rc=0");
    std::string out;
    ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_name,nb_read_frames", "-of", "csv=p=0",
                           lvsim_path(("stream_" + std::to_string(id) + ".mkv").c_str())},
                          &out),
              0)
        << out;
    EXPECT_EQ(out.substr(0, 5), "h264,");
    // ffprobe prints "h264," and then the frame count, which is read from just past those five
    // characters.
    EXPECT_GE(atoi(out.c_str() + 5), 40);
}

} // namespace
