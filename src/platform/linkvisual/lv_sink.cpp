// Per-viewer Matroska writer (see lv_sink.h).
#include "lv_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <vector>

namespace {

// The kit's sample-rate index.
const int k_sample_rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct track {
    AVStream *stream = nullptr;
    // Starts at -1, so a first frame at 0 ms passes the "not back in time" check.
    int64_t last = -1; // last time stamp written (ms from the file's start)
    int frames = 0;
};

} // namespace

// Holds the parameters until the first usable frame; fmt stays null until then, and failed, once
// set, makes every later write return LV_ERR_IO.
struct lv_sink {
    std::string path;
    AVFormatContext *fmt = nullptr;
    bool has_video = false, has_audio = false;
    lv_video_param video{};
    lv_audio_param audio{};
    AVCodecID audio_codec = AV_CODEC_ID_NONE;
    bool started = false, failed = false;
    // Written frames get times relative to this, so the file starts at 0.
    uint64_t base = 0; // time stamp of the file's first frame
    track v, a;
};

namespace {

// PCM with sample_bits 1 becomes signed 16-bit little-endian, 0 unsigned 8-bit; AAC and unknown
// formats give NONE, and their audio is dropped.
AVCodecID audio_codec_of(const lv_audio_param &p)
{
    switch (p.format) {
    case LV_AUDIO_G711A: return AV_CODEC_ID_PCM_ALAW;
    case LV_AUDIO_PCM: return p.sample_bits ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
    default: return AV_CODEC_ID_NONE; // AAC needs its configuration record: not kept
    }
}

int sample_rate_of(const lv_audio_param &p)
{
    int n = sizeof k_sample_rates / sizeof k_sample_rates[0];
    // The index picks from the table, e.g. 8 gives 16000 and 11 gives 8000; an index outside it
    // falls back to 8000.
    return p.sample_rate >= 0 && p.sample_rate < n ? k_sample_rates[p.sample_rate] : 8000;
}

// The parameter sets of an Annex-B key frame, through FFmpeg's filter.
std::vector<uint8_t> parameter_sets(AVCodecID codec, const uint8_t *data, int length)
{
    // Empty on any failure, which makes add_video, and so the sink's start, fail.
    std::vector<uint8_t> out;
    const AVBitStreamFilter *filter = av_bsf_get_by_name("extract_extradata");
    AVBSFContext *bsf = nullptr;
    if (!filter || av_bsf_alloc(filter, &bsf) < 0)
        return out;
    bsf->par_in->codec_id = codec;
    AVPacket *pkt = av_packet_alloc();
    if (pkt && av_bsf_init(bsf) >= 0 && av_new_packet(pkt, length) >= 0) {
        memcpy(pkt->data, data, length);
        if (av_bsf_send_packet(bsf, pkt) >= 0 && av_bsf_receive_packet(bsf, pkt) >= 0) {
            size_t size = 0;
            // The new-extradata side data holds the parameter sets found in the frame.
            uint8_t *side = av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
            if (side)
                out.assign(side, side + size);
        }
    }
    // Both free calls accept null, so this one path cleans up after every failure above.
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    return out;
}

// The picture size from the key frame's sequence parameters (the muxer needs it).
bool picture_size(AVCodecID codec, const uint8_t *data, int length, int *width, int *height)
{
    AVCodecParserContext *parser = av_parser_init(codec);
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    *width = *height = 0;
    if (parser && ctx) {
        uint8_t *out = nullptr;
        int out_len = 0;
        std::vector<uint8_t> copy(data, data + length);
        // Zeroed padding past the frame, since the parser may read beyond its end.
        copy.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_parser_parse2(parser, ctx, &out, &out_len, copy.data(), length, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        // The parser holds a frame back until it sees the next one: flush it.
        av_parser_parse2(parser, ctx, &out, &out_len, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        *width = parser->width;
        *height = parser->height;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    // False when either size is unknown; add_video then fails.
    return *width > 0 && *height > 0;
}

AVStream *add_video(lv_sink *s, const uint8_t *key_frame, int length)
{
    // Any codec value other than H265 is written as H264.
    AVCodecID id = s->video.codec == LV_VIDEO_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    std::vector<uint8_t> sets = parameter_sets(id, key_frame, length);
    int width, height;
    if (sets.empty() || !picture_size(id, key_frame, length, &width, &height))
        return nullptr;
    AVStream *st = avformat_new_stream(s->fmt, nullptr);
    if (!st)
        return nullptr;
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = id;
    st->codecpar->width = width;
    st->codecpar->height = height;
    // Padded and zeroed as FFmpeg expects; codecpar owns it, and it is freed with the context.
    st->codecpar->extradata = (uint8_t *)av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!st->codecpar->extradata)
        return nullptr;
    memcpy(st->codecpar->extradata, sets.data(), sets.size());
    st->codecpar->extradata_size = (int)sets.size();
    // Millisecond time base is asked for; the muxer may change it in write_header, which is why
    // write_frame rescales.
    st->time_base = AVRational{1, 1000};
    if (s->video.fps > 0)
        st->avg_frame_rate = AVRational{s->video.fps, 1};
    return st;
}

AVStream *add_audio(lv_sink *s)
{
    AVStream *st = avformat_new_stream(s->fmt, nullptr);
    if (!st)
        return nullptr;
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = s->audio_codec;
    par->sample_rate = sample_rate_of(s->audio);
    av_channel_layout_default(&par->ch_layout, s->audio.channel ? 2 : 1);
    par->bits_per_coded_sample = av_get_bits_per_sample(s->audio_codec);
    // E.g. 16-bit stereo: 16 * 2 / 8 = 4 bytes per block.
    par->block_align = par->bits_per_coded_sample * par->ch_layout.nb_channels / 8;
    st->time_base = AVRational{1, 1000};
    return st;
}

// Opens the file once the first frame that can start it is here.
bool start(lv_sink *s, const uint8_t *key_frame, int length, uint64_t timestamp)
{
    // On any later failure fmt stays in the sink, and lv_sink_close frees it.
    if (avformat_alloc_output_context2(&s->fmt, nullptr, "matroska", s->path.c_str()) < 0)
        return false;
    if (s->has_video && !(s->v.stream = add_video(s, key_frame, length)))
        return false;
    // An audio track is added only for a codec it can keep, with or without video.
    if (s->audio_codec != AV_CODEC_ID_NONE && !(s->a.stream = add_audio(s)))
        return false;
    if (avio_open(&s->fmt->pb, s->path.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    if (avformat_write_header(s->fmt, nullptr) < 0)
        return false;
    s->started = true;
    // The first frame's time becomes the base, so its own packet is written at 0.
    s->base = timestamp;
    return true;
}

int write_frame(lv_sink *s, track &t, const uint8_t *data, int length, bool key, uint64_t timestamp)
{
    // E.g. audio stamped before the key frame that started the file is skipped with 0.
    if (timestamp < s->base)
        return 0; // older than the file's start: the viewer never sees it
    int64_t ts = (int64_t)(timestamp - s->base);
    // E.g. last 500 and a new frame computing 480: it is written at 501.
    if (ts <= t.last)
        ts = t.last + 1; // a restarted or rewound source must not go back in time
    AVPacket *pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, length) < 0) {
        av_packet_free(&pkt);
        return LV_ERR_IO;
    }
    memcpy(pkt->data, data, length);
    pkt->stream_index = t.stream->index;
    pkt->pts = pkt->dts = av_rescale_q(ts, AVRational{1, 1000}, t.stream->time_base);
    if (key)
        pkt->flags |= AV_PKT_FLAG_KEY;
    int rc = av_interleaved_write_frame(s->fmt, pkt);
    av_packet_free(&pkt);
    // A failed write marks the sink failed; every later video or audio call returns LV_ERR_IO.
    if (rc < 0) {
        s->failed = true;
        return LV_ERR_IO;
    }
    t.last = ts;
    t.frames++;
    return 0;
}

} // namespace

// Null only when there is neither video nor audio; nothing reaches the disk until the first usable
// frame, and the caller must release the sink with lv_sink_close.
lv_sink *lv_sink_open(const std::string &path, const lv_video_param *video, const lv_audio_param *audio)
{
    if (!video && !audio)
        return nullptr;
    lv_sink *s = new lv_sink;
    s->path = path;
    if (video) {
        s->has_video = true;
        s->video = *video;
    }
    if (audio) {
        s->has_audio = true;
        s->audio = *audio;
        s->audio_codec = audio_codec_of(*audio);
    }
    return s;
}

int lv_sink_video(lv_sink *s, const uint8_t *data, int length, bool key, uint64_t timestamp_ms)
{
    if (!s->has_video || s->failed)
        return s->failed ? LV_ERR_IO : 0;
    if (!s->started) {
        // Frames before the first key frame are dropped with 0, because starting needs a key
        // frame's parameter sets and picture size.
        if (!key)
            return 0;
        if (!start(s, data, length, timestamp_ms)) {
            s->failed = true;
            return LV_ERR_IO;
        }
    }
    return write_frame(s, s->v, data, length, key, timestamp_ms);
}

int lv_sink_audio(lv_sink *s, const uint8_t *data, int length, uint64_t timestamp_ms)
{
    if (!s->has_audio || s->audio_codec == AV_CODEC_ID_NONE || s->failed)
        return s->failed ? LV_ERR_IO : 0;
    if (!s->started) {
        // With a video track, audio waits for the video key frame to start the file and is dropped
        // until then.
        if (s->has_video)
            return 0;
        if (!start(s, nullptr, 0, timestamp_ms)) {
            s->failed = true;
            return LV_ERR_IO;
        }
    }
    // Audio packets are all marked key, as each can be decoded alone.
    return write_frame(s, s->a, data, length, true, timestamp_ms);
}

int lv_sink_video_frames(const lv_sink *s) { return s ? s->v.frames : 0; }
int lv_sink_audio_frames(const lv_sink *s) { return s ? s->a.frames : 0; }

void lv_sink_close(lv_sink *s)
{
    if (!s)
        return;
    if (s->fmt) {
        // A trailer only for a file that started and never failed; a failed file is closed without
        // it.
        if (s->started && !s->failed)
            av_write_trailer(s->fmt);
        // The output is closed before the context is freed, since freeing the context does not
        // close it.
        if (s->fmt->pb)
            avio_closep(&s->fmt->pb);
        avformat_free_context(s->fmt);
    }
    delete s;
}
