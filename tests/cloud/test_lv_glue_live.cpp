// Cloud viewers on the in-process camera: the live-view glue with the kit
// stand-in, the real session layer, command dispatch, live and pre-buffer
// windows, media bridge and pre-event buffer over the simulated chip. A viewer
// started on the stand-in's viewer side goes the application's whole way (slot,
// P2P event, session, notice, window, media-bridge consumer or pre-event sender,
// p2p session, glue, kit) and its stream file must decode in FFmpeg.
//
// The stand-in's viewer side exists only inside the process that runs the kit,
// and the cloud client that would carry a viewer's request into tovapp is not in
// this build, so the camera runs in this test program.
#include "service_win_env.h"

#include "lvsim.h"
#include "media_test_support.h"
#include "session_manager.h"
#include "tk_api_client.h"
#include "tk_app_stream.h"
#include "tk_client_hooks.h"
#include "tk_lv.h"
#include "tk_syscfg_keys.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

using namespace tk_cloud;

namespace {

const testing::Environment *const env = (service_win_env_register(), nullptr);

std::string stream_file(int service_id)
{
    return lvsim_path(("stream_" + std::to_string(service_id) + ".mkv").c_str());
}

// "codec,width,height,frames" per video stream, "codec,rate,channels,frames" per
// audio stream, one line each.
std::string probe(const std::string &file)
{
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_name,width,height,sample_rate,channels,nb_read_frames", "-of", "csv=p=0",
                           file},
                          &out),
              0)
        << out;
    return out;
}

std::string decode_errors(const std::string &file)
{
    std::string out;
    int rc = tk_test_run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, &out);
    return rc == 0 ? out : "rc " + std::to_string(rc) + ": " + out;
}

// The frames of the line that starts with prefix ("h264,1280,720,"), or -1.
int frames_in(const std::string &probe_text, const std::string &prefix)
{
    std::istringstream in(probe_text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return atoi(line.c_str() + prefix.size());
    return -1;
}

// The frames the glue took per slot, counted on their way from the session layer.
std::atomic<int> sent_video[TK_LV_SLOTS], sent_audio[TK_LV_SLOTS];
tk_client_lv_ops counting_ops;

int counting_send(intptr_t handle, const tk_media_frame_info *frame, const uint8_t *data, int length)
{
    int rc = tk_lv_client_ops()->stream_send(handle, frame, data, length);
    if (rc == 0 && length > 0 && handle >= 0 && handle < TK_LV_SLOTS)
        (frame->frame_type == TK_FRAME_TYPE_AUDIO ? sent_audio : sent_video)[handle]++;
    return rc;
}

void counts_clear(intptr_t slot)
{
    sent_video[slot] = 0;
    sent_audio[slot] = 0;
}

bool wait_sent(intptr_t slot, int video, int audio)
{
    return wait_until([&] { return sent_video[slot] >= video && sent_audio[slot] >= audio; }, 15000);
}

std::string kit_trace()
{
    return tk_test_read(lvsim_path("kit.log"));
}

// The session the session layer bound to the viewer's slot.
int session_of_slot(intptr_t slot)
{
    return session_manager::get_instance()->find_handle(slot);
}

class LvGlueLive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The environment installed a stand-in of its own; the real glue replaces
        // it, with the frames it takes counted.
        counting_ops = *tk_lv_client_ops();
        counting_ops.stream_send = counting_send;
        tk_client_lv_ops_register(&counting_ops);
        ASSERT_EQ(tk_app_stream_start(TK_APP_STREAM_SNAPSHOT), 0);
        tk_api_syscfg_set_sys_resolution(TK_RES_1080);
        ASSERT_EQ(tk_client_lv()->init("pk1,cam1,s3cret-of-the-camera", tk_api_client_p2p_event_handle, nullptr), 0);
        tk_client_lv()->set_callback(tk_api_client_iot_msg_handle);
    }
    static void TearDownTestSuite() { tk_client_lv()->deinit(); }
};

} // namespace

// A live viewer gets the main stream's video and the audio; its key-frame request
// restarts the stream without a new file; when it leaves its session is freed.
TEST_F(LvGlueLive, LiveViewerGetsTheCameraStream)
{
    const intptr_t slot = 0; // the first viewer of the program
    counts_clear(slot);
    int id = lvsim_viewer_start(LV_STREAM_LIVE, nullptr);
    ASSERT_GT(id, 0);
    ASSERT_EQ(lvsim_sync(5000), 0);
    int session = session_of_slot(slot);
    ASSERT_GE(session, 4) << "a viewer session for the slot";
    EXPECT_TRUE(wait_until([&] { return tk_api_client_session_is_live(session) == 1; }, 5000));
    EXPECT_TRUE(wait_sent(slot, 20, 20));
    lv_stream_cmd_param p{};
    ASSERT_EQ(lvsim_viewer_command(id, LV_CMD_IFRAME, &p), 0);
    ASSERT_EQ(lvsim_sync(5000), 0);
    EXPECT_TRUE(wait_sent(slot, sent_video[slot] + 10, 0));

    ASSERT_EQ(lvsim_viewer_stop(id), 0);
    ASSERT_EQ(lvsim_sync(5000), 0);
    EXPECT_TRUE(wait_until([&] { return tk_api_client_session_is_live(session) == 0; }, 5000));
    EXPECT_EQ(session_of_slot(slot), -1) << "the session was freed";
    EXPECT_EQ(tk_lv_wait_session(slot, 0, 0, 0), TK_LV_SESSION_FREED);

    std::string streams = probe(stream_file(id));
    EXPECT_GE(frames_in(streams, "h264,1280,720,"), 20) << streams;
    EXPECT_GE(frames_in(streams, "pcm_alaw,8000,1,"), 20) << streams;
    EXPECT_EQ(decode_errors(stream_file(id)), "");
    EXPECT_EQ(tk_test_count(kit_trace(), "lv_stream_start_service " + std::to_string(id) + " 2000 video=0/25"), 2)
        << "the start and the key-frame restart";
}

// A pre-event viewer gets the pre-event buffer's recording, video and audio, and
// the kit hears once that the buffered part is out.
TEST_F(LvGlueLive, PreEventViewerGetsTheBuffer)
{
    const intptr_t slot = 0;
    counts_clear(slot);
    int id = lvsim_viewer_start(LV_STREAM_PRE_EVENT, nullptr);
    ASSERT_GT(id, 0);
    ASSERT_EQ(lvsim_sync(5000), 0);
    std::string complete = "lv_stream_send_pre_complete " + std::to_string(id) + " rc=0";
    EXPECT_TRUE(wait_until([&] { return kit_trace().find(complete) != std::string::npos; }, 15000));
    EXPECT_TRUE(wait_sent(slot, 10, 10));
    ASSERT_EQ(lvsim_viewer_stop(id), 0);
    ASSERT_EQ(lvsim_sync(5000), 0);
    sm_sync();

    std::string streams = probe(stream_file(id));
    EXPECT_GE(frames_in(streams, "h264,1280,720,"), 10) << streams;
    EXPECT_GE(frames_in(streams, "pcm_alaw,8000,1,"), 10) << streams;
    EXPECT_EQ(decode_errors(stream_file(id)), "");
    EXPECT_EQ(tk_test_count(kit_trace(), complete), 1);
}

// A picture the cloud asks for: the main stream's JPEG snapshot reaches the kit.
TEST_F(LvGlueLive, PictureForTheCloud)
{
    int before = (int)tk_test_dir_names(lvsim_path(""), "pic_").size();
    ASSERT_EQ(lvsim_trigger_picture("t-9"), 0);
    ASSERT_EQ(lvsim_sync(10000), 0);
    std::string pic = lvsim_path(("pic_" + std::to_string(before + 1) + ".jpg").c_str());
    ASSERT_TRUE(tk_test_exists(pic));
    std::string out;
    ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                           pic},
                          &out),
              0);
    EXPECT_EQ(out, "mjpeg\n");
    EXPECT_EQ(log_count("trigger_id:t-9 success"), 1);
}
