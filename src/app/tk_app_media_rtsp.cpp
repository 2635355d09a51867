// The application's RTSP side: the server is opened on 554 with tunnelling on 555
// and bound to the streams of the stream table and the settings; the media
// dispatch then pushes every packet into it.
#include "tk_app_media_rtsp.h"

#include "tk_api_ai_alarm.h"

#include "tk_api_dispatch.h"
#include "tk_api_media_rtsp_server.h"
#include "tk_app_stream.h"
#include "tk_app_stream_internal.h"
#include "tk_conv.h"
#include "tk_hdi_aenc.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_rtsp_playback.h"
#include "tk_syscfg_keys.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Fixed ids of the playback pair: session "md0_10" binds audio 11 to video 10.
const int kPlaybackVideoId = 10;
const int kPlaybackAudioId = 11;

// Start and stop, one at a time. The context is read without the lock by the
// send-error callback (event-loop thread): close ends that thread before the
// context goes.
std::mutex rtsp_mutex;
// Atomic because OnSendErrorCb reads it without rtsp_mutex.
std::atomic<rtsp_server_context *> rtsp_ctx{nullptr};
// True only after every stream was created; stop_locked clears it before anything is closed.
bool rtsp_started = false;
// Indexed by stream kind; 8 bytes hold "md0_", up to three digits and the terminator.
char session_names[2][8];
// Atomic so it can be registered at any time; it takes effect at the next start.
std::atomic<tk_rtsp_cmd_handler> cmd_handler{nullptr};
// A codec change stops the server and starts it again only when it was running.
bool restart_pending = false;

// The codec name from the settings, turned into the codec of the audio sent to clients.
int audio_codec_setting(void)
{
    char text[32] = "";
    tk_api_syscfg_get_audio_codec(text, sizeof text, 0);
    return tk_conv_codec_from_name(text);
}

int sensor_type(void)
{
    int type = 0;
    tk_hdi_sensor_type_get(&type);
    return type;
}

// The start callback of a live stream: the client starts at a fresh key frame.
void request_iframe(void *arg, unsigned int)
{
    // arg is the encoder handle that create_streams stored in the callbacks.
    tk_app_vstream_acquire_iframe((int)(intptr_t)arg);
}

rtsp_video_info video_info(int id, const tk_hdi_stream_ctrl &ctrl)
{
    // Any encoder type other than H.265 is announced as H.264.
    return rtsp_video_info{id, ctrl.EncType == TK_HDI_ENC_H265 ? TK_HDI_CODEC_H265 : TK_HDI_CODEC_H264, ctrl.Width,
                           ctrl.Height, 0};
}

// Audio, main, playback and sub streams with their sessions; 0 or 16.
int create_streams(rtsp_server_context *ctx)
{
    tk_hdi_aenc_info attr{};
    // The encoder's own error code is returned here; later failures return TK_ERR_FAIL.
    int ret = tk_hdi_aenc_get(tk_app_astream.aenc_handle, &attr);
    if (ret != 0) {
        tk_log_error("tk_hdi_aenc_get failed, tov_ret:%d", ret);
        return ret;
    }
    int audio_id = tk_app_astream.stream_id;
    // The input is G.711A; bytes per sample come from bits, so 16 bits gives 2.
    rtsp_audio_info audio = {audio_id, TK_HDI_CODEC_G711A, attr.sample_rate, attr.bit_per_sample / 8, attr.channels,
                             0};
    rtsp_audio_info out = audio;
    // The output copies the input except for the codec, so the server receives both the source and
    // the target format.
    out.codec = audio_codec_setting();
    ret = tk_api_media_rtsp_server_creat_audio_stream(ctx, &audio, &out);
    if (ret != 0) {
        tk_log_error("tk_api_media_rtsp_server_creat_audio_stream failed, ret_rtsp:%d", ret);
        return TK_ERR_FAIL;
    }
    // Main first, then sub; only the main pass adds the playback streams.
    for (int kind : {TK_APP_STREAM_MAIN, TK_APP_STREAM_SUB}) {
        tk_hdi_stream_ctrl ctrl{};
        // The first argument is 1 for main and 0 for sub.
        tk_app_stream_settings_get(kind == TK_APP_STREAM_MAIN ? 1 : 0, sensor_type(), &ctrl);
        int id = tk_app_vstreams[kind].stream_id;
        rtsp_video_info video = video_info(id, ctrl);
        void *handle = (void *)(intptr_t)tk_app_vstreams[kind].venc_handle.load();
        rtsp_video_callbacks live = {request_iframe, nullptr, nullptr, nullptr, OnSendErrorCb, handle};
        ret = tk_api_media_rtsp_server_creat_video_stream(ctx, &video, &live);
        if (ret != 0) {
            tk_log_error("tk_api_media_rtsp_server_creat_video_stream failed,video_info.streamid:%d, ret_rtsp:%d", id,
                         ret);
            return TK_ERR_FAIL;
        }
        char *name = session_names[kind];
        // For example, stream id 1 gives the session "md0_1".
        snprintf(name, sizeof session_names[kind], "md0_%d", id);
        ret = tk_api_media_rtsp_server_bind_sms(ctx, name, audio_id, id);
        if (ret != 0) {
            tk_log_error("tk_api_media_rtsp_server_bind_sms failed, binder_name:%s, ret_rtsp:%d", name, ret);
            return TK_ERR_FAIL;
        }
        if (kind != TK_APP_STREAM_MAIN)
            continue;
        // The playback calls' results are not checked, so a failure there still leaves the live
        // sessions running.
        rtsp_audio_info playback_audio = audio;
        playback_audio.streamid = kPlaybackAudioId;
        tk_api_media_rtsp_server_creat_audio_stream(ctx, &playback_audio, &out);
        rtsp_video_info playback = video_info(kPlaybackVideoId, ctrl);
        rtsp_video_callbacks calls = {tk_app_media_rtsp_localplayback_start, tk_app_media_rtsp_localplayback_stop,
                                      tk_app_media_rtsp_localplayback_pause, tk_app_media_rtsp_localplayback_seek,
                                      nullptr, nullptr};
        tk_api_media_rtsp_server_creat_video_stream(ctx, &playback, &calls);
        char playback_name[8];
        snprintf(playback_name, sizeof playback_name, "md0_%d", kPlaybackVideoId);
        tk_api_media_rtsp_server_bind_sms(ctx, playback_name, kPlaybackAudioId, kPlaybackVideoId);
    }
    return 0;
}

void stop_locked(void)
{
    rtsp_started = false;
    // The exchange hands the context to exactly one caller; a second stop finds null and returns.
    rtsp_server_context *ctx = rtsp_ctx.exchange(nullptr);
    if (!ctx)
        return;
    // Detached first, so the dispatch pushes no packet into a server that is closing.
    if (tk_dispatch *dispatch = tk_app_dispatch.load())
        tk_api_dispatch_rtsp_detach(dispatch);
    // Stop comes before close, ending the event-loop thread before the context goes.
    tk_api_media_rtsp_server_stop(ctx);
    tk_api_media_rtsp_server_close(ctx);
    for (auto &name : session_names)
        name[0] = '\0';
}

} // namespace

int tk_app_media_rtsp_start(void)
{
    tk_log_error("tk_app_media_rtsp_start enter");
    // The lock is held for the whole start, so a concurrent stop or restart waits until the
    // streams are made.
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    if (rtsp_started) {
        tk_log_error("tk_app_media_rtsp_start already start");
        return 0;
    }
    tk_log_error("ip_addr: %s", "");
    rtsp_server_context *ctx = tk_api_media_rtsp_server_open(nullptr, TK_RTSP_PORT, TK_RTSP_HTTP_PORT);
    if (!ctx) {
        tk_log_error("rtsp server open failed");
        return TK_ERR_FAIL;
    }
    // Stored before the streams are made, so that stop_locked can close it on failure.
    rtsp_ctx = ctx;
    int ret = create_streams(ctx);
    if (ret != 0) {
        stop_locked(); // nothing half made stays open
        return ret;
    }
    rtsp_started = true;
    // Packets reach the server only if a dispatch exists at this moment.
    if (tk_dispatch *dispatch = tk_app_dispatch.load())
        tk_api_dispatch_rtsp_attach(dispatch, ctx);
    if (tk_rtsp_cmd_handler handler = cmd_handler.load())
        tk_api_media_rtsp_server_set_callback(ctx, handler);
    else
        tk_log_error("tk_api_jcp_rtsp_cb: not in this build");
    // Alarm text is routed through tk_app_media_rtsp_send_by_extra_channel.
    tk_api_ai_set_alarm_text_sink(tk_app_media_rtsp_send_by_extra_channel);
    ret = tk_api_media_rtsp_server_start(ctx);
    if (ret != 0) {
        tk_log_error("tk_api_media_rtsp_server_start failed, ret_rtsp:%d", ret);
        return TK_ERR_FAIL;
    }
    return 0;
}

void tk_app_media_rtsp_stop(void)
{
    tk_log_error("tk_app_media_rtsp_stop enter");
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    stop_locked();
}

void tk_app_media_rtsp_restart_stop(void)
{
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    // Records whether the server was running, so the matching restart start brings it back only in
    // that case.
    restart_pending = rtsp_started;
    if (rtsp_started) {
        tk_log_error("tk_app_media_rtsp_stop enter");
        stop_locked();
    }
}

int tk_app_media_rtsp_restart_start(void)
{
    {
        // The lock is released before tk_app_media_rtsp_start, which takes the same non-recursive
        // mutex itself.
        std::lock_guard<std::mutex> lock(rtsp_mutex);
        if (!restart_pending)
            return 0;
        // Cleared here, so a second restart start does nothing until another restart stop.
        restart_pending = false;
    }
    return tk_app_media_rtsp_start();
}

void tk_app_media_rtsp_cmd_handler_register(tk_rtsp_cmd_handler handler)
{
    cmd_handler = handler;
}

void tk_app_media_rtsp_send_by_extra_channel(const char *text, int length)
{
    // Holding the lock keeps stop_locked from closing the context during the send; with no server
    // the text is dropped.
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    if (rtsp_server_context *ctx = rtsp_ctx.load())
        tk_api_media_rtsp_server_send_extra(ctx, text, length);
}

void OnSendErrorCb(void *, unsigned int client_id)
{
    // Runs on the event-loop thread without the lock; close ends that thread before the context
    // goes.
    tk_api_media_rtsp_server_remove_client(rtsp_ctx.load(), client_id);
}

void tk_app_media_rtsp_localplayback_start(void *, unsigned int client_id)
{
    tk_log_error("tk_app_media_rtsp_localplayback_start enter, clientid:%d", (int)client_id);
    tk_rtsp_playback_start(0);
}

void tk_app_media_rtsp_localplayback_stop(void *, unsigned int client_id)
{
    tk_log_error("tk_app_media_rtsp_localplayback_stop enter, clientid:%d", (int)client_id);
    tk_rtsp_playback_stop(0);
}

void tk_app_media_rtsp_localplayback_pause(void *, unsigned int client_id)
{
    tk_log_error("tk_app_media_rtsp_localplayback_pause enter, clientid:%d", (int)client_id);
    tk_rtsp_playback_pause();
}

void tk_app_media_rtsp_localplayback_seek(void *, unsigned int client_id, int64_t timestamp)
{
    tk_log_error("tk_app_media_rtsp_localplayback_seek enter, clientid:%d, timestamp:%lld", (int)client_id,
                 (long long)timestamp);
    tk_rtsp_playback_seek(timestamp);
}
