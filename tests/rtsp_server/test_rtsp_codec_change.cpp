// The camera's stream set-up in-process on the simulated chip, with its RTSP
// server: a codec change made through the settings path (stored settings, the
// encoder's control code) reaches the stream set-up from the encoder's thread,
// which stops the server, rebuilds the encoders and starts the server again. A
// client that reconnects gets the new codec; twenty changes leave no descriptor
// or thread behind, and every new server binds its ports again.
#include "rtsp_clients.h"
#include "rtsp_test_support.h"
#include "tk_api_media_rtsp_server.h"
#include "tk_app_hooks.h"
#include "tk_app_media_rtsp.h"
#include "tk_app_stream.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_process.h"
#include "tk_venc_settings.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Both streams to codec 10 (H.264) or 11 (H.265), as a settings request does.
void request_codec(int codec)
{
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    for (tk_venc_param &p : params) {
        p.change_mask = TK_VENC_CHG_CODEC;
        p.codec = codec;
    }
    ASSERT_EQ(tk_api_venc_set(params), 0);
}

// The video codec that DESCRIBE of stream1 announces ("H264", "H265"), "" when
// the server does not answer.
std::string announced_codec(void)
{
    try {
        RtspClient c(554);
        RtspResponse r = c.call("DESCRIBE", camera_url("stream1"));
        for (const char *codec : {"H264", "H265"})
            if (r.status == 200 && r.body.find(std::string(" ") + codec + "/90000") != std::string::npos)
                return codec;
    } catch (const std::exception &) {
    }
    return "";
}

// NAL type of the first video packet a client gets over TCP after PLAY.
int first_nal_type(int codec)
{
    RtspClient c(554);
    if (c.call("DESCRIBE", camera_url("stream1")).status != 200)
        return -1;
    RtspResponse setup =
        c.call("SETUP", camera_url("stream1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    if (c.call("PLAY", camera_url("stream1"), "Session: " + setup.header("session").substr(0, 8) + "\r\n").status != 200)
        return -1;
    unsigned char channel;
    std::string rtp;
    // The key frame the PLAY asks for can take seconds on a loaded machine.
    while (c.readFrame(channel, rtp, 10000))
        if (channel == 0 && rtp.size() > 13) {
            unsigned char b = (unsigned char)rtp[12];
            return codec == 10 ? (b & 0x1F) : ((b >> 1) & 0x3F);
        }
    return -1;
}

} // namespace

TEST(RtspCodecChange, TwentyChangesRestartTheServer)
{
    ASSERT_EQ(tk_root_enter("tovapp"), 0);
    tk_app_hooks_register();
    ASSERT_EQ(tk_api_syscfg_module_init(), 0);
    for (int sel : {1, 0}) {
        tk_api_syscfg_set_video_codec(sel, "H265");
        tk_api_syscfg_set_video_resolution(sel, sel ? "1280*720" : "640*368");
        tk_api_syscfg_set_video_fps(sel, 10);
        tk_api_syscfg_set_video_gop_size(sel, 10);
    }
    ASSERT_EQ(tk_hdi_sys_init(), 0);
    tk_hdi_i2c_read_sensor_type();
    ASSERT_EQ(tk_app_stream_init(), 0);
    for (int kind : {TK_APP_STREAM_MAIN, TK_APP_STREAM_SUB, TK_APP_STREAM_SNAPSHOT})
        ASSERT_EQ(tk_app_stream_start(kind), 0);
    ASSERT_EQ(tk_app_aenc_start(0), 0);
    ASSERT_EQ(tk_app_media_rtsp_start(), 0);
    EXPECT_EQ(tk_app_media_rtsp_start(), 0) << "a second start changes nothing";
    EXPECT_EQ(announced_codec(), "H265");
    EXPECT_EQ(first_nal_type(11), 32) << "a client starts at the VPS of a key frame";
    sleep_ms(300);
    int fds = tk_test_count_fds(), threads = tk_test_count_threads();

    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        int codec = i % 2 == 0 ? 10 : 11;
        const char *name = codec == 10 ? "H264" : "H265";
        request_codec(codec);
        std::string got;
        for (int wait = 0; wait < 300 && got != name; wait++) {
            sleep_ms(50);
            got = announced_codec();
        }
        ASSERT_EQ(got, name) << "the server was not restarted with the new codec";
        EXPECT_EQ(first_nal_type(codec), codec == 10 ? 7 : 32) << "the reconnected client plays the new codec";
    }
    for (int i = 0; i < 40 && (tk_test_count_fds() != fds || tk_test_count_threads() != threads); i++)
        sleep_ms(50);
    EXPECT_EQ(tk_test_count_fds(), fds) << "descriptors left behind";
    EXPECT_EQ(tk_test_count_threads(), threads) << "threads left behind";
    ClientRun probe = camera_ffprobe("tcp", "stream1");
    EXPECT_EQ(probe.output, "pcm_alaw,8000,1\nhevc,1280,720\n");

    tk_app_media_rtsp_stop();
    EXPECT_EQ(tk_app_astream_stop(0), 0);
    EXPECT_EQ(tk_app_vstream_stop(TK_APP_STREAM_SUB), 0);
    EXPECT_EQ(tk_app_vstream_stop(TK_APP_STREAM_MAIN), 0);
    EXPECT_EQ(tk_app_stream_uninit(), 0);
    tk_hdi_media_uninit();
}
