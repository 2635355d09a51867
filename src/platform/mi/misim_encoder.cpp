// libavcodec behind the encoder channels. Presets are the cheapest ones
// (ultrafast, zero latency, one thread) so that a host runs three channels in
// real time on a fraction of a core.
#include "misim_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>
#include <mutex>

namespace misim {

bool EncoderConfig::operator==(const EncoderConfig &o) const
{
    return type == o.type && width == o.width && height == o.height && fps == o.fps && gop == o.gop &&
           bitrate_bps == o.bitrate_bps && qmin == o.qmin && qmax == o.qmax && qfactor == o.qfactor;
}

namespace {

MI_VENC_PackType_e nal_kind(MI_VENC_ModType_e type, uint8_t head)
{
    if (type == E_MI_VENC_MODTYPE_H264E) {
        switch (head & 0x1f) {
        case 1: return E_MI_VENC_NALU_PSLICE;
        case 5: return E_MI_VENC_NALU_ISLICE;
        case 6: return E_MI_VENC_NALU_SEI;
        case 7: return E_MI_VENC_NALU_SPS;
        case 8: return E_MI_VENC_NALU_PPS;
        default: return E_MI_VENC_NALU_OTHER;
        }
    }
    int t = (head >> 1) & 0x3f;
    if (t <= 9)
        return E_MI_VENC_NALU_PSLICE;
    if (t >= 16 && t <= 21)
        return E_MI_VENC_NALU_ISLICE;
    switch (t) {
    case 32: return E_MI_VENC_NALU_VPS;
    case 33: return E_MI_VENC_NALU_SPS;
    case 34: return E_MI_VENC_NALU_PPS;
    case 39:
    case 40: return E_MI_VENC_NALU_SEI;
    default: return E_MI_VENC_NALU_OTHER;
    }
}

// Position of the next 00 00 01 at or after i, or len.
size_t next_start(const uint8_t *d, size_t len, size_t i)
{
    // With fewer than three bytes left there can be no start code, so len comes back.
    for (; i + 2 < len; i++)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return len;
}

void quiet_libav(void)
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// NV12 to the planar layout libx265 and mjpeg take.
void nv12_to_planar(const Frame &f, AVFrame *out)
{
    // Rows are copied one at a time because out's linesize may exceed the width; each source row
    // is exactly w bytes.
    for (int y = 0; y < f.h; y++)
        memcpy(out->data[0] + (size_t)y * out->linesize[0], f.y() + (size_t)y * f.w, f.w);
    for (int y = 0; y < f.h / 2; y++) {
        // Each NV12 chroma row holds w bytes of interleaved U and V; for w 1920 that is 960 U and
        // 960 V samples.
        const uint8_t *uv = f.uv() + (size_t)y * f.w;
        uint8_t *u = out->data[1] + (size_t)y * out->linesize[1], *v = out->data[2] + (size_t)y * out->linesize[2];
        for (int x = 0; x < f.w / 2; x++) {
            u[x] = uv[2 * x];
            v[x] = uv[2 * x + 1];
        }
    }
}

// Used when the codec context takes NV12 itself, so both planes are copied across row by row
// unchanged.
void nv12_copy(const Frame &f, AVFrame *out)
{
    for (int y = 0; y < f.h; y++)
        memcpy(out->data[0] + (size_t)y * out->linesize[0], f.y() + (size_t)y * f.w, f.w);
    for (int y = 0; y < f.h / 2; y++)
        memcpy(out->data[1] + (size_t)y * out->linesize[1], f.uv() + (size_t)y * f.w, f.w);
}

} // namespace

void split_nal_units(const uint8_t *d, size_t len, MI_VENC_ModType_e type, Au &au)
{
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    // A four-byte start code is found at its last three bytes. Its leading zero trails the
    // previous unit and is trimmed there.
    size_t i = next_start(d, len, 0);
    while (i < len) {
        size_t body = i + 3;
        size_t end = next_start(d, len, body);
        size_t stop = end;
        // Zero bytes before the next start code belong to it, not to this unit.
        while (stop > body && d[stop - 1] == 0)
            stop--;
        // Empty units are dropped. Example: bytes 00 00 00 01 followed by two payload bytes become
        // one pack of len 6, start code included, at the offset where it begins in data.
        if (stop > body) {
            Au::Pack p{(uint32_t)au.data.size(), (uint32_t)(4 + stop - body), nal_kind(type, d[body])};
            au.data.insert(au.data.end(), kStart, kStart + 4);
            au.data.insert(au.data.end(), d + body, d + stop);
            au.packs.push_back(p);
        }
        i = end;
    }
}

bool pad_au(Au &au, MI_VENC_ModType_e type, size_t total)
{
    // Start code, the NAL header (type 12 for H.264, 38 for H.265), 0xFF bytes and
    // the stop bit: no start code can appear inside it.
    static const uint8_t kH264[] = {0, 0, 0, 1, 0x0c}, kH265[] = {0, 0, 0, 1, 0x4c, 0x01};
    const uint8_t *head = type == E_MI_VENC_MODTYPE_H264E ? kH264 : kH265;
    size_t head_len = type == E_MI_VENC_MODTYPE_H264E ? sizeof kH264 : sizeof kH265;
    if (au.data.size() + head_len + 2 > total)
        return false;
    // Example: H.264, 1000 bytes and total 1200 give a pack at offset 1000 of 200 bytes: 5 header
    // bytes, 194 bytes of 0xFF and then 0x80. Totals under 1007 return false.
    Au::Pack p{(uint32_t)au.data.size(), (uint32_t)(total - au.data.size()), E_MI_VENC_NALU_OTHER};
    au.data.insert(au.data.end(), head, head + head_len);
    au.data.resize(total - 1, 0xff);
    au.data.push_back(0x80);
    au.packs.push_back(p);
    return true;
}

std::unique_ptr<Encoder> Encoder::open(const EncoderConfig &cfg)
{
    quiet_libav();
    // Every early return below frees the half-built encoder through ~Encoder, whose libavcodec
    // free calls accept null members.
    std::unique_ptr<Encoder> e(new Encoder(cfg));
    const char *name = cfg.type == E_MI_VENC_MODTYPE_H264E   ? "libx264"
                       : cfg.type == E_MI_VENC_MODTYPE_H265E ? "libx265"
                                                             : "mjpeg";
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec || cfg.width < 16 || cfg.height < 16)
        return nullptr;
    AVCodecContext *c = e->ctx_ = avcodec_alloc_context3(codec);
    int fps = cfg.fps > 0 ? cfg.fps : 25;
    // Odd sizes round down to even, so 1921 becomes 1920, and encode then refuses frames of any
    // other size.
    c->width = cfg.width & ~1;
    c->height = cfg.height & ~1;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->thread_count = 1;
    c->max_b_frames = 0;
    if (cfg.type == E_MI_VENC_MODTYPE_JPEGE) {
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // Maps qfactor to a quantiser: 90 gives 10 / 3 = 3, 99 gives 0 and is raised to 2, and 1
        // gives 33 and is cut to 31. No qfactor gives 4.
        int q = cfg.qfactor > 0 ? (100 - cfg.qfactor) / 3 : 4;
        c->global_quality = FF_QP2LAMBDA * (q < 2 ? 2 : q > 31 ? 31 : q);
    } else {
        int gop = cfg.gop > 0 ? cfg.gop : 25;
        c->gop_size = gop;
        c->bit_rate = cfg.bitrate_bps;
        c->rc_max_rate = cfg.bitrate_bps;
        // The rate-control buffer holds one second's worth of the target rate.
        c->rc_buffer_size = cfg.bitrate_bps;
        // qmin and qmax are applied only as a valid pair; otherwise the codec's defaults stay.
        if (cfg.qmin > 0 && cfg.qmax >= cfg.qmin) {
            c->qmin = cfg.qmin;
            c->qmax = cfg.qmax;
        }
        char params[256];
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "forced-idr", "1", 0);
        if (cfg.type == E_MI_VENC_MODTYPE_H264E) {
            c->pix_fmt = AV_PIX_FMT_NV12;
            // keyint equal to min-keyint with scenecut off keeps key pictures exactly gop pictures
            // apart, and zero B frames keeps output in input order.
            snprintf(params, sizeof params, "keyint=%d:min-keyint=%d:scenecut=0:bframes=0:repeat-headers=1:aud=0",
                     gop, gop);
            av_opt_set(c->priv_data, "x264-params", params, 0);
        } else {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            snprintf(params, sizeof params,
                     "keyint=%d:min-keyint=%d:scenecut=0:bframes=0:open-gop=0:repeat-headers=1:aud=0:info=0:"
                     "log-level=error:frame-threads=1:pools=1:wpp=0:min-cu-size=16:sao=0:rdoq-level=0:psy-rd=0:aq-mode=0:rd=1:max-merge=1:subme=0:ref=1:merange=16",
                     gop, gop);
            av_opt_set(c->priv_data, "x265-params", params, 0);
        }
    }
    {
        // Encoders open on their channels' threads; libx265's start-up (its NUMA
        // look-up) is not safe from two threads at once.
        static std::mutex open_mu;
        std::lock_guard<std::mutex> lock(open_mu);
        if (avcodec_open2(c, codec, nullptr) < 0)
            return nullptr;
    }
    // The input frame is allocated once in the codec's pixel format and reused for every picture.
    e->frame_ = av_frame_alloc();
    e->pkt_ = av_packet_alloc();
    e->frame_->format = c->pix_fmt;
    e->frame_->width = c->width;
    e->frame_->height = c->height;
    if (av_frame_get_buffer(e->frame_, 0) < 0)
        return nullptr;
    return e;
}

Encoder::~Encoder()
{
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

bool Encoder::set_bitrate(int bps)
{
    // Only H.264 is changed in place; cfg_ is updated too, so config() reports the new rate.
    if (cfg_.type != E_MI_VENC_MODTYPE_H264E)
        return false;
    // libx264 picks a changed rate up at the next picture.
    ctx_->bit_rate = bps;
    ctx_->rc_max_rate = bps;
    ctx_->rc_buffer_size = bps;
    cfg_.bitrate_bps = bps;
    return true;
}

AuPtr Encoder::encode(const Frame &f, bool force_idr)
{
    // Fails on a size other than the context's, or when the frame buffer cannot be made writable
    // while libavcodec still holds it from the last picture.
    if (f.w != ctx_->width || f.h != ctx_->height || av_frame_make_writable(frame_) < 0)
        return nullptr;
    if (ctx_->pix_fmt == AV_PIX_FMT_NV12)
        nv12_copy(f, frame_);
    else
        nv12_to_planar(f, frame_);
    // pts counts pictures from 0 regardless of f.pts_us, which is copied to the Au instead.
    frame_->pts = next_pts_++;
    frame_->pict_type = force_idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame_->key_frame = force_idr;
    // mjpeg reads the quantiser from each frame's quality, so the global value is repeated on
    // every picture.
    if (ctx_->pix_fmt == AV_PIX_FMT_YUVJ420P)
        frame_->quality = ctx_->global_quality;
    if (avcodec_send_frame(ctx_, frame_) < 0)
        return nullptr;
    auto au = std::make_shared<Au>();
    au->pts_us = f.pts_us;
    au->seq = f.seq;
    // Zero-latency settings give exactly one packet per picture.
    while (avcodec_receive_packet(ctx_, pkt_) == 0) {
        au->key = au->key || (pkt_->flags & AV_PKT_FLAG_KEY);
        if (cfg_.type == E_MI_VENC_MODTYPE_JPEGE) {
            au->packs.push_back(Au::Pack{(uint32_t)au->data.size(), (uint32_t)pkt_->size, E_MI_VENC_NALU_JPEG});
            au->data.insert(au->data.end(), pkt_->data, pkt_->data + pkt_->size);
        } else {
            split_nal_units(pkt_->data, pkt_->size, cfg_.type, *au);
        }
        av_packet_unref(pkt_);
    }
    // A picture that yielded no pack, for example because no packet came out yet, returns null.
    if (au->packs.empty())
        return nullptr;
    return au;
}

} // namespace misim

// libx265 keeps a few of its parameter strings and filter buffers past
// x265_encoder_close; those are the library's, not ours.
extern "C" const char *__lsan_default_suppressions(void)
{
    // LeakSanitizer reads this string at start-up, one suppression per line.
    return "leak:libx265.so\n";
}
