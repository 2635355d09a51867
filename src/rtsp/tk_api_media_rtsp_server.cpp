// The C interface of the camera's RTSP server. live_rtsp_mutex serialises the
// calls; start, stop and close take it only to fetch the server and wait for the
// event loop under a lock of their own, and a client removal made on the event
// loop itself (a source's send-error callback) takes neither, so the loop can
// never wait for a caller that waits for the loop.
#include "tk_api_media_rtsp_server.h"
#include "tk_codec.h"

#include "tk_log.h"
#include "tk_rtsp_live_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
}

// Exported through the header. open and with_server hold it for a whole call. start and stop hold
// it only while they read the server pointer.
pthread_mutex_t live_rtsp_mutex = PTHREAD_MUTEX_INITIALIZER;

// An entry whose name starts with a zero byte is free. snprintf keeps at most 127 characters of a
// longer name and always terminates it.
struct rtsp_bound_session {
    char name[128];
    tkrtsp::ServerMediaSession *session;
};

// The server pointer is atomic because close swaps it out under the mutex while remove_client
// reads it without the mutex. The sessions array has the same length as the server's own session
// table.
struct rtsp_server_context {
    std::atomic<LiveRTSPServer *> server{nullptr};
    rtsp_bound_session sessions[LiveRTSPServer::kSessions] = {};
};

namespace {

// Start, stop and close of any server, one at a time.
std::mutex lifecycle_mutex;

// op(server) under live_rtsp_mutex; -1 without a server.
template <class Op> int with_server(rtsp_server_context *ctx, Op op)
{
    // The mutex is held until op returns. close clears the pointer under this same mutex, so a
    // server that op received cannot be deleted while op is running.
    pthread_mutex_lock(&live_rtsp_mutex);
    LiveRTSPServer *server = ctx ? ctx->server.load() : nullptr;
    int ret = server ? op(server) : -1;
    pthread_mutex_unlock(&live_rtsp_mutex);
    return ret;
}

LiveRTSPServer *server_for_lifecycle(rtsp_server_context *ctx)
{
    // The mutex is released before the pointer is returned, so the caller can wait for the event
    // loop without holding it. The caller's lifecycle_mutex stops close from deleting the server
    // during that wait.
    pthread_mutex_lock(&live_rtsp_mutex);
    LiveRTSPServer *server = ctx ? ctx->server.load() : nullptr;
    pthread_mutex_unlock(&live_rtsp_mutex);
    return server;
}

// The RTP payload type of a G.711 codec number: 0 for mu-law (104), else 8.
int payload_type_of(int codec)
{
    // For example, 104 gives 0 (PCMU) and 105 gives 8. Every other value also gives 8.
    return codec == TK_HDI_CODEC_G711U ? 0 : 8;
}

} // namespace

rtsp_server_context *tk_api_media_rtsp_server_open(const char *bind_address, int rtsp_port, int http_port)
{
    // The server's thread is started inside createRtspServer and begins held. If creation fails,
    // that server is deleted and the result is null.
    pthread_mutex_lock(&live_rtsp_mutex);
    auto *server = new LiveRTSPServer();
    rtsp_server_context *ctx = nullptr;
    if (server->createRtspServer(bind_address, rtsp_port, http_port) == 0) {
        ctx = new rtsp_server_context();
        ctx->server = server;
        tk_log_info("rtsp_server_context creat %p", (void *)ctx);
    } else {
        delete server;
    }
    pthread_mutex_unlock(&live_rtsp_mutex);
    return ctx;
}

int tk_api_media_rtsp_server_start(rtsp_server_context *ctx)
{
    tk_log_info("tk_api_media_rtsp_server_start %p", (void *)ctx);
    // lifecycle_mutex is held for the whole call, so a close from another thread waits until
    // startRtspServer has finished waiting for the loop.
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
    LiveRTSPServer *server = server_for_lifecycle(ctx);
    return server ? server->startRtspServer() : -1;
}

int tk_api_media_rtsp_server_stop(rtsp_server_context *ctx)
{
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
    LiveRTSPServer *server = server_for_lifecycle(ctx);
    int ret = server ? server->stopRtspServer() : -1;
    tk_log_info("tk_api_media_rtsp_server_stop %p", (void *)ctx);
    return ret;
}

int tk_api_media_rtsp_server_close(rtsp_server_context *ctx)
{
    if (!ctx)
        return -1;
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
    pthread_mutex_lock(&live_rtsp_mutex);
    // From here every call with this context finds no server.
    LiveRTSPServer *server = ctx->server.exchange(nullptr);
    pthread_mutex_unlock(&live_rtsp_mutex);
    // stopRtspServer holds the loop first. closeRtspServer then ends and joins the thread before
    // the server is deleted.
    if (server) {
        server->stopRtspServer();
        server->closeRtspServer();
        delete server;
    }
    tk_log_info("tk_api_media_rtsp_server_close %p", (void *)ctx);
    // The context is freed in both cases. The result is -1 only when the context no longer had a
    // server, for example on a second close.
    delete ctx;
    return server ? 0 : -1;
}

int tk_api_media_rtsp_server_set_callback(rtsp_server_context *ctx, tk_rtsp_cmd_handler handler)
{
    return with_server(ctx, [&](LiveRTSPServer *s) {
        s->setCmdHandler(handler);
        return 0;
    });
}

int tk_api_media_rtsp_server_send_extra(rtsp_server_context *ctx, const char *text, int length)
{
    if (!text || length < 0)
        return -1;
    return with_server(ctx, [&](LiveRTSPServer *s) {
        s->sendExtraData(text, length);
        return 0;
    });
}

int tk_api_media_rtsp_server_creat_audio_stream(rtsp_server_context *ctx, const rtsp_audio_info *info,
                                                const rtsp_audio_info *second)
{
    // Only codecs 105 and 103 are accepted. A mu-law input (104) is refused here, although 104 is
    // still valid for second.
    if (!info || (info->codec != TK_HDI_CODEC_G711A && info->codec != 103))
        return -1;
    // The converter always delivers 8 kHz, whatever the encoder runs at.
    rtsp_audio_format in = {info->streamid, payload_type_of(info->codec), 8000, info->channels,
                            info->bitrate_kbps * 1000, info->bytes_per_sample * 8};
    // out differs from in only in payload type. For example, an A-law input with a mu-law second
    // gives in PT 8 and out PT 0.
    rtsp_audio_format out = in;
    if (second)
        out.payload_type = payload_type_of(second->codec);
    return with_server(ctx, [&](LiveRTSPServer *s) {
        tk_log_info("tk_api_media_rtsp_server_creat_audio_stream %p mStreamid=%d mSampleRate=%d mChannelNum=%d "
                    "mBitsPerSample=%d mBitRate=%d mCodeid=%d",
                    (void *)ctx, in.streamid, in.sample_rate, in.channels, in.bits_per_sample, in.bitrate,
                    out.payload_type);
        return s->addAudioStream(in, out);
    });
}

int tk_api_media_rtsp_server_creat_video_stream(rtsp_server_context *ctx, const rtsp_video_info *info,
                                                const rtsp_video_callbacks *callbacks)
{
    if (!info)
        return -1;
    rtsp_video_info v = *info;
    // Only TK_HDI_CODEC_H264 becomes 264. Every other codec value becomes 265.
    v.codec = info->codec == TK_HDI_CODEC_H264 ? 264 : 265;
    // Null callbacks become an all-zero set, so no callback is ever called.
    rtsp_video_callbacks cb = callbacks ? *callbacks : rtsp_video_callbacks{};
    return with_server(ctx, [&](LiveRTSPServer *s) {
        tk_log_info("tk_api_media_rtsp_server_creat_video_stream %p mStreamid=%d mCodecNum=%d mWidth=%d mHeight=%d",
                    (void *)ctx, v.streamid, v.codec, v.width, v.height);
        return s->addVideoStream(v, cb);
    });
}

int tk_api_media_rtsp_server_bind_sms(rtsp_server_context *ctx, const char *name, int audio_streamid,
                                      int video_streamid)
{
    if (!name)
        return -1;
    return with_server(ctx, [&](LiveRTSPServer *s) {
        tk_log_info("tk_api_media_rtsp_server_bind_sms %p audiostreamid=%d,videostreamid=%d", (void *)ctx,
                    audio_streamid, video_streamid);
        tkrtsp::ServerMediaSession *sms = s->addServerMediaSession(name, audio_streamid, video_streamid);
        if (!sms)
            return -1;
        // The session is recorded in the first free entry. When no entry is free it stays
        // unrecorded, and the call still returns 0.
        for (auto &b : ctx->sessions) {
            if (b.name[0] == '\0') {
                snprintf(b.name, sizeof b.name, "%s", name);
                b.session = sms;
                break;
            }
        }
        return 0;
    });
}

int tk_api_media_rtsp_server_push_frame(rtsp_server_context *ctx, int streamid, int frame_type, const uint8_t *data,
                                        int length, int64_t pts_ms, int64_t dts_ms)
{
    int ret = with_server(ctx, [&](LiveRTSPServer *s) {
        // Frame types 0 and 10 mark key frames. The result of pushFrame is passed through as the
        // result of this call.
        return s->pushFrame(streamid, data, length, pts_ms, dts_ms, frame_type == 0 || frame_type == 10);
    });
    // The message is printed only when the failure came from a missing context or server, not when
    // pushFrame itself refused the frame.
    if (ret != 0 && (!ctx || !ctx->server.load()))
        printf("rtsp_server_context=%s\n", ctx ? "rtspServer=NULL" : "server_context==NULL");
    return ret;
}

int tk_api_media_rtsp_server_push_packet(rtsp_server_context *ctx, AVPacket *pkt)
{
    return with_server(ctx, [&](LiveRTSPServer *s) { return s->pushPacket(pkt); });
}

int tk_api_media_rtsp_server_remove_client(rtsp_server_context *ctx, unsigned int client_id)
{
    tk_log_info("tk_api_media_rtsp_server_remove_client id=%u\n", client_id);
    // The pointer is read without live_rtsp_mutex. On the loop thread, taking the mutex could wait
    // for a caller that is itself waiting for the loop.
    LiveRTSPServer *server = ctx ? ctx->server.load() : nullptr;
    int ret;
    if (!server) {
        ret = -1;
    } else if (server->onLoopThread()) {
        // A source's send-error callback: the loop must not wait for the mutex,
        // whose holder may be waiting for the loop.
        server->removeClient(client_id);
        ret = 0;
    } else {
        // Off the loop thread the removal is posted to the loop, and the call returns without
        // waiting for it.
        ret = with_server(ctx, [&](LiveRTSPServer *s) {
            s->removeClient(client_id);
            return 0;
        });
    }
    if (ret != 0)
        printf("return failed rtsp_server_context=%p rtspServer=%p\n", (void *)ctx, (void *)server);
    return ret;
}
