// The production-test RTSP server: 192.168.12.100:8554 without tunnelling, one
// session "md0_0" with the main video (stream 1, H.265) and the microphone
// (stream 0, G.711 A-law). The context is guarded by one mutex, taken by the
// frame pushes (encoder and audio threads) and by open, start and stop.
#include "tk_factory_internal.h"

#include "tk_api_media_rtsp_server.h"
#include "tk_hdi_venc.h"
#include "tk_log.h"
#include "tk_os.h"

#include <mutex>

namespace {

// The same fixed address the network monitor gives eth0; the server listens only there.
const char kAddress[] = "192.168.12.100";
const int kAudioId = 0;
const int kVideoId = 1;

std::mutex rtsp_mutex;
rtsp_server_context *rtsp_ctx = nullptr;

// Key-frame request callback. Its arg is the encoder handle that create_streams stores as the
// callbacks' user pointer.
void request_iframe(void *arg, unsigned int)
{
    tk_hdi_venc_acquire_iframe((int)(intptr_t)arg);
}

int create_streams(rtsp_server_context *ctx)
{
    rtsp_audio_info audio = {kAudioId, TK_HDI_CODEC_G711A, 16000, 2, 1, 0};
    if (tk_api_media_rtsp_server_creat_audio_stream(ctx, &audio, nullptr) != 0)
        return TK_ERR_FAIL;
    rtsp_video_info video = {kVideoId, TK_HDI_CODEC_H265, 2304, 1296, 0};
    // The handle is read once, when the streams are made; it is -1 if the main encoder is not open
    // yet.
    void *handle = (void *)(intptr_t)tk_factory_main_handle.load();
    rtsp_video_callbacks calls = {request_iframe, nullptr, nullptr, nullptr, nullptr, handle};
    if (tk_api_media_rtsp_server_creat_video_stream(ctx, &video, &calls) != 0)
        return TK_ERR_FAIL;
    // Both streams are bound to the one session "md0_0"; any failing step returns TK_ERR_FAIL, and
    // the caller then closes ctx.
    return tk_api_media_rtsp_server_bind_sms(ctx, "md0_0", kAudioId, kVideoId) == 0 ? 0 : TK_ERR_FAIL;
}

} // namespace

int tk_factory_stream_rtsp_init(void)
{
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    // A repeat call after success returns 0 and opens no second server.
    if (rtsp_ctx)
        return 0;
    rtsp_server_context *ctx = tk_api_media_rtsp_server_open(kAddress, TK_FACTORY_RTSP_PORT, 0);
    if (!ctx) {
        tk_log_error("---->>tk_factory_stream_rtsp_init: tk_api_media_rtsp_server_open failed !!!");
        // Returns 13 for an open failure and TK_ERR_FAIL for a stream failure, so callers can tell
        // the two apart.
        return 13;
    }
    if (create_streams(ctx) != 0) {
        tk_log_error("---->>tk_factory_stream_rtsp_init: stream set-up failed");
        tk_api_media_rtsp_server_close(ctx); // nothing half made stays open
        return TK_ERR_FAIL;
    }
    rtsp_ctx = ctx;
    return 0;
}

int tk_factory_rtsp_start(void)
{
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    // Starting before a successful init fails without touching any server.
    if (!rtsp_ctx || tk_api_media_rtsp_server_start(rtsp_ctx) != 0) {
        tk_log_error("tk_api_media_rtsp_server_start failed");
        return TK_ERR_FAIL;
    }
    return 0;
}

void tk_factory_rtsp_stop(void)
{
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    if (!rtsp_ctx)
        return;
    tk_api_media_rtsp_server_stop(rtsp_ctx);
    tk_api_media_rtsp_server_close(rtsp_ctx);
    // Cleared under the lock, so later pushes drop their frames and a later init opens a fresh
    // server.
    rtsp_ctx = nullptr;
    tk_log_error("factory rtsp server stopped");
}

void tk_factory_rtsp_push(int streamid, int frame_type, const unsigned char *data, int length, long long ts)
{
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    // Runs under the same mutex as stop, so a frame never reaches a closed context; ts is passed
    // as both timestamps.
    if (rtsp_ctx)
        tk_api_media_rtsp_server_push_frame(rtsp_ctx, streamid, frame_type, data, length, ts, ts);
}
