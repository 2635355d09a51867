// Media dispatch: packetises each frame once, checks the timing of its stream,
// and fans the packet out to the attached consumers under dispatch_buffer_mutex.
#include "tk_api_dispatch.h"

#include "tk_api_prebuffer.h"
#include "tk_codec.h"
#include "tk_log.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavcodec/packet.h>
}

// Guards g_dispatch's magic and consumer pointers and each packet's fan-out, so a detach waits
// until an injection in progress has finished handing its packet out.
pthread_mutex_t dispatch_buffer_mutex = PTHREAD_MUTEX_INITIALIZER;

// Timing of one stream, written by its injecting thread. The video side reads
// the audio records of another thread for a diagnostic, hence atomics.
struct tk_dispatch_timing {
    std::atomic<int64_t> last_ts_us{0};
    std::atomic<int64_t> last_inject_us{0};
};

// open sets magic to mark the context usable. prebuffer and rtsp are read and written only under
// dispatch_buffer_mutex. last_audio_slot tells the video side which audio record to compare
// against.
struct tk_dispatch {
    uint32_t magic;
    tk_prebuffer *prebuffer;
    void *rtsp;
    std::atomic<int> last_audio_slot{-1};
    tk_dispatch_timing video[TK_DISPATCH_SLOTS];
    tk_dispatch_timing audio[TK_DISPATCH_SLOTS];
};

namespace {

// One instance: each open resets and returns the same object.
tk_dispatch g_dispatch;
std::atomic<tk_dispatch_rtsp_push_fn> rtsp_push{nullptr};
std::atomic<bool> rtsp_push_missing_logged{false};

// Times are microseconds, since inject multiplies its timestamps by 1000. The defaults, 50 ms for
// video and 60 ms for audio, are used when a gap is unknown or outside 1 µs..kMaxDuration.
const int64_t kDefaultVideoDuration = 50000;
const int64_t kDefaultAudioDuration = 60000;
const int64_t kMaxDuration = 1999999;
const int64_t kWarnInterval = 200000;
const int64_t kWarnAvDiff = 1000000;

bool is_open(const tk_dispatch *ctx)
{
    return ctx && ctx->magic == TK_DISPATCH_MAGIC;
}

// Sets one consumer under the dispatch mutex; the texts are "[%p] <name> " and
// "[%p] <name> failed handle is close ".
int set_consumer(tk_dispatch *ctx, const char *name, tk_prebuffer *const *pre, void *const *rtsp)
{
    tk_log_info("[%p] %s ", (void *)ctx, name);
    pthread_mutex_lock(&dispatch_buffer_mutex);
    bool open = is_open(ctx);
    if (open) {
        if (pre)
            ctx->prebuffer = *pre;
        if (rtsp)
            ctx->rtsp = *rtsp;
    }
    pthread_mutex_unlock(&dispatch_buffer_mutex);
    if (!open) {
        tk_log_error("[%p] %s failed handle is close ", (void *)ctx, name);
        return -1;
    }
    return 0;
}

// Logs an unusual gap of one stream: timestamps not 1..200 ms apart, or frames
// injected more than 200 ms apart.
void check_timing(tk_dispatch *ctx, const char *fmt, tk_dispatch_timing &rec, int slot, uint32_t length, int64_t t,
                  int64_t now)
{
    int64_t last = rec.last_ts_us.load(std::memory_order_relaxed);
    // A first frame (last 0) is only recorded. Example: last 1,000,000 and t 1,250,000 give pts_iv
    // 250,000, which is above 200,000 and so logged.
    if (last != 0) {
        int64_t inject_iv = now - rec.last_inject_us.load(std::memory_order_relaxed);
        int64_t pts_iv = t - last;
        if (pts_iv < 1 || pts_iv > kWarnInterval || inject_iv > kWarnInterval)
            tk_log_error(fmt, (void *)ctx, slot, (int)length, (long long)inject_iv, (long long)pts_iv,
                         (long long)last, (long long)t);
    }
    rec.last_ts_us.store(t, std::memory_order_relaxed);
    rec.last_inject_us.store(now, std::memory_order_relaxed);
}

} // namespace

// Consumers and timing records are reset, and magic is set last, all under the mutex, so no
// injection sees a half-reset context as open.
tk_dispatch *tk_api_dispatch_open(void)
{
    tk_dispatch *ctx = &g_dispatch;
    pthread_mutex_lock(&dispatch_buffer_mutex);
    ctx->prebuffer = nullptr;
    ctx->rtsp = nullptr;
    for (int i = 0; i < TK_DISPATCH_SLOTS; i++) {
        for (tk_dispatch_timing *rec : {&ctx->video[i], &ctx->audio[i]}) {
            rec->last_ts_us = 0;
            rec->last_inject_us = 0;
        }
    }
    ctx->last_audio_slot = -1;
    ctx->magic = TK_DISPATCH_MAGIC;
    pthread_mutex_unlock(&dispatch_buffer_mutex);
    tk_log_debug("[%p] tk_api_dispatch_open ", (void *)ctx);
    return ctx;
}

tk_dispatch *tk_api_dispatch_get(void)
{
    pthread_mutex_lock(&dispatch_buffer_mutex);
    tk_dispatch *ctx = &g_dispatch;
    pthread_mutex_unlock(&dispatch_buffer_mutex);
    return ctx;
}

int tk_api_dispatch_prebuffer_attach(tk_dispatch *ctx, tk_prebuffer *prebuffer)
{
    return set_consumer(ctx, "tk_api_dispatch_prebuffer_attach", &prebuffer, nullptr);
}

int tk_api_dispatch_prebuffer_detach(tk_dispatch *ctx)
{
    tk_prebuffer *none = nullptr;
    return set_consumer(ctx, "tk_api_dispatch_prebuffer_detach", &none, nullptr);
}

int tk_api_dispatch_rtsp_attach(tk_dispatch *ctx, void *rtsp_ctx)
{
    return set_consumer(ctx, "tk_api_dispatch_rtsp_attach", nullptr, &rtsp_ctx);
}

int tk_api_dispatch_rtsp_detach(tk_dispatch *ctx)
{
    void *none = nullptr;
    return set_consumer(ctx, "tk_api_dispatch_rtsp_detach", nullptr, &none);
}

void tk_api_dispatch_rtsp_push_register(tk_dispatch_rtsp_push_fn fn)
{
    rtsp_push = fn;
}

// Audio reads back as G.711 µ-law, PCM or else G.711 A-law. Any video frame without the H.264 flag
// reads back as H.265.
int tk_api_packet_get_codec(const AVPacket *pkt)
{
    if (pkt->flags & TK_PKT_FLAG_AUDIO)
        return (pkt->flags & TK_PKT_FLAG_ULAW)  ? TK_HDI_CODEC_G711U
               : (pkt->flags & TK_PKT_FLAG_PCM) ? TK_HDI_CODEC_PCM
                                                : TK_HDI_CODEC_G711A;
    return (pkt->flags & TK_PKT_FLAG_H264) ? TK_HDI_CODEC_H264 : TK_HDI_CODEC_H265;
}

namespace {

int audio_flags(int codec)
{
    // Audio packets are always marked key frames.
    return AV_PKT_FLAG_KEY | TK_PKT_FLAG_AUDIO | (codec == TK_HDI_CODEC_G711U ? TK_PKT_FLAG_ULAW : 0) |
           (codec == TK_HDI_CODEC_PCM ? TK_PKT_FLAG_PCM : 0);
}

} // namespace

int tk_api_dispatch_inject(tk_dispatch *ctx, int to_prebuffer, int slot, int codec, int frame_type,
                           const uint8_t *data, uint32_t length, uint64_t pts, uint64_t dts)
{
    // Rejects a slot outside 0..TK_DISPATCH_SLOTS-1, data null with a nonzero length, and lengths
    // too large for the int that av_new_packet takes.
    if (!ctx || slot < 0 || slot >= TK_DISPATCH_SLOTS || (!data && length) || length > 0x7fffffc0u) {
        tk_log_error("[%p] inject: bad slot %d or frame", (void *)ctx, slot);
        return -1;
    }
    AVPacket *pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, (int)length) < 0) { // length + 64 zeroed bytes
        av_packet_free(&pkt);
        tk_log_error("[%p] inject: no memory", (void *)ctx);
        return -1;
    }
    if (length)
        memcpy(pkt->data, data, length);
    // frame_type 10 marks audio. For video, frame_type 0 marks a key frame.
    bool audio = frame_type == 10;
    int64_t t = (int64_t)dts * 1000;
    pkt->dts = t;
    pkt->pts = (int64_t)pts * 1000;
    pkt->stream_index = slot;
    pkt->flags = audio ? audio_flags(codec)
                       : (frame_type == 0 ? AV_PKT_FLAG_KEY : 0) | (codec == TK_HDI_CODEC_H264 ? TK_PKT_FLAG_H264 : 0);
    tk_dispatch_timing &rec = audio ? ctx->audio[slot] : ctx->video[slot];
    int64_t last = rec.last_ts_us.load(std::memory_order_relaxed);
    int64_t gap = t - last;
    // Example: a previous dts of 960 and this dts of 1000 give 960,000 and 1,000,000 µs, so the
    // duration is 40,000. On a first frame or a backward step, the default applies.
    pkt->duration = last != 0 && gap >= 1 && gap <= kMaxDuration ? gap
                    : audio                                       ? kDefaultAudioDuration
                                                                  : kDefaultVideoDuration;
    int64_t now = (int64_t)tk_monotonic_us();
    if (audio) {
        check_timing(ctx, "[%p] audio::streamid=%d datalen=%d inject interval [%lld] pts interval[%lld](%lld-%lld)\n",
                     rec, slot, length, t, now);
        // Lets later video frames compare against this audio stream's latest timestamp.
        ctx->last_audio_slot = slot;
    } else {
        check_timing(ctx, "[%p] video:: streamid=%d datalen=%d inject interval [%lld] pts interval[%lld](%lld-%lld)\n",
                     rec, slot, length, t, now);
        int a_slot = ctx->last_audio_slot;
        if (a_slot >= 0) {
            int64_t a = ctx->audio[a_slot].last_ts_us.load(std::memory_order_relaxed);
            // Example: video at 5,000,000 and audio at 3,500,000 differ by 1,500,000, beyond the 1
            // s limit, so this is logged.
            int64_t diff = t - a;
            if (diff > kWarnAvDiff || diff < -kWarnAvDiff)
                tk_log_error("[%p] video:: streamid=%d  video pts  [%lld] audio pts [%lld] diff=%lld \n", (void *)ctx,
                             slot, (long long)t, (long long)a, (long long)diff);
        }
    }
    pthread_mutex_lock(&dispatch_buffer_mutex);
    if (is_open(ctx)) {
        if (ctx->rtsp) {
            // The push function is read once per packet. If it is missing, that is logged only
            // once in the process.
            tk_dispatch_rtsp_push_fn push = rtsp_push;
            if (push)
                push(ctx->rtsp, pkt);
            else if (!rtsp_push_missing_logged.exchange(true))
                tk_log_error("tk_api_media_rtsp_server_push_packet: not in this build");
        }
        if (to_prebuffer && ctx->prebuffer)
            tk_api_prebuffer_put(ctx->prebuffer, pkt);
    }
    pthread_mutex_unlock(&dispatch_buffer_mutex);
    // The packet is freed here, after both consumers have returned.
    av_packet_free(&pkt);
    return 0;
}
