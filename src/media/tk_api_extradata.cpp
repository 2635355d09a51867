// Parameter-set extractor over FFmpeg's "extract_extradata" filter: a frame goes
// in as a packet, and the filter attaches the parameter sets it found as
// new-extradata side data to the packet that comes out.
#include "tk_api_extradata.h"
#include "tk_codec.h"

#include "tk_os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/packet.h>
}

// Per-extractor state: the filter, one packet reused for both input and output, and the cached
// parameter sets with their length. codec holds the caller's codec number (10 or 11), not the
// FFmpeg id.
struct tk_extradata_ctx {
    AVBSFContext *bsf;
    AVPacket *work;
    uint8_t *cached;
    int cached_len;
    int codec;
};

tk_extradata_ctx *tk_api_extradata_open(int codec)
{
    AVCodecID id;
    if (codec == TK_HDI_CODEC_H264) {
        id = AV_CODEC_ID_H264;
    } else if (codec == TK_HDI_CODEC_H265) {
        id = AV_CODEC_ID_HEVC;
    } else {
        printf("unknown codec %d!\n", codec);
        return nullptr;
    }
    auto *ctx = static_cast<tk_extradata_ctx *>(tk_mem_malloc(sizeof(tk_extradata_ctx)));
    if (!ctx)
        return nullptr;
    memset(ctx, 0, sizeof *ctx);
    ctx->codec = codec;
    const AVBitStreamFilter *filter = av_bsf_get_by_name("extract_extradata");
    ctx->work = av_packet_alloc();
    // Every failure path goes through close. This works on a half-built context because the memset
    // zeroed it, and because av_bsf_free and av_packet_free accept null pointers.
    if (!filter || !ctx->work || av_bsf_alloc(filter, &ctx->bsf) < 0) {
        tk_api_extradata_close(ctx);
        return nullptr;
    }
    // The filter reads par_in when av_bsf_init runs, so the codec id has to be set before init.
    ctx->bsf->par_in->codec_id = id;
    if (av_bsf_init(ctx->bsf) < 0) {
        tk_api_extradata_close(ctx);
        return nullptr;
    }
    return ctx;
}

int tk_api_extradata_codec(const tk_extradata_ctx *ctx)
{
    return ctx ? ctx->codec : 0;
}

int tk_api_extradata_extract(tk_extradata_ctx *ctx, const uint8_t *data, int length, uint8_t **out, int *out_len)
{
    if (!ctx || !data || length <= 0 || !out || !out_len)
        return -1;
    // Once a result is cached, the frame passed in is not looked at. The same buffer comes back
    // until forget clears it.
    if (ctx->cached_len > 0) {
        *out = ctx->cached;
        *out_len = ctx->cached_len;
        return 0;
    }
    // av_new_packet adds the zeroed padding the parsers read past the end.
    if (av_new_packet(ctx->work, length) < 0)
        return -12;
    memcpy(ctx->work->data, data, length);
    // On success, send takes over the packet's reference and leaves work empty. On failure the
    // reference stays with work, so it is released here.
    int ret = av_bsf_send_packet(ctx->bsf, ctx->work);
    if (ret < 0) {
        av_packet_unref(ctx->work);
        return ret;
    }
    // One packet in gives one out; drain until the filter wants more input.
    int result = -1;
    while ((ret = av_bsf_receive_packet(ctx->bsf, ctx->work)) == 0) {
        size_t size = 0;
        uint8_t *side = av_packet_get_side_data(ctx->work, AV_PKT_DATA_NEW_EXTRADATA, &size);
        // Only the first side data found is kept. The loop still drains every output packet so
        // that the filter is empty for the next call.
        if (side && size > 0 && result == -1) {
            // A zeroed tail of 64 bytes follows the copy. cached_len counts only the parameter
            // sets, not the tail.
            auto *copy = static_cast<uint8_t *>(tk_mem_malloc(size + 64));
            if (!copy) {
                result = -12;
            } else {
                memcpy(copy, side, size);
                memset(copy + size, 0, 64);
                ctx->cached = copy;
                ctx->cached_len = (int)size;
                result = 0;
            }
        }
        av_packet_unref(ctx->work);
    }
    // EAGAIN or EOF end the drain normally. Another error is returned only when no sets were
    // found. A normal end with no side data gives -1.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && result == -1)
        result = ret;
    if (result == 0) {
        *out = ctx->cached;
        *out_len = ctx->cached_len;
    }
    return result;
}

void tk_api_extradata_forget(tk_extradata_ctx *ctx)
{
    if (!ctx)
        return;
    tk_mem_free(ctx->cached);
    ctx->cached = nullptr;
    ctx->cached_len = 0;
}

void tk_api_extradata_close(tk_extradata_ctx *ctx)
{
    if (!ctx)
        return;
    av_bsf_free(&ctx->bsf);
    av_packet_free(&ctx->work);
    tk_mem_free(ctx->cached);
    tk_mem_free(ctx);
}
