/*
 * Wraps FFmpeg's codecs for one-shot encoding and decoding of mono 16-bit audio, and measures a
 * block of samples for its strongest frequency, purity and RMS. open_codec sets up every context
 * the same way: 8 kHz, S16, one channel. ff_encode and ff_decode each allocate and free their own
 * frame, packet and context within one call. tone_of scans frequencies with a Goertzel filter,
 * is_tone turns its result into a gtest assertion, and sine makes test input.
 */
#include "ff_pcm.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

AVCodecContext *open_codec(const AVCodec *codec)
{
    if (!codec)
        throw std::runtime_error("codec not found");
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, 1);
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        throw std::runtime_error("codec does not open");
    return ctx;
}

} // namespace

std::vector<uint8_t> ff_encode(const std::string &name, const std::vector<int16_t> &samples)
{
    AVCodecContext *ctx = open_codec(avcodec_find_encoder_by_name(name.c_str()));
    AVFrame *frame = av_frame_alloc();
    frame->nb_samples = (int)samples.size();
    frame->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&frame->ch_layout, 1);
    av_frame_get_buffer(frame, 0);
    memcpy(frame->data[0], samples.data(), samples.size() * 2);
    AVPacket *pkt = av_packet_alloc();
    std::vector<uint8_t> out;
    // Only one send and one receive are made, so the result is the first packet the encoder
    // returns, or empty if either call fails.
    if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, pkt) == 0)
        out.assign(pkt->data, pkt->data + pkt->size);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<int16_t> ff_decode(const std::string &name, const std::vector<uint8_t> &bytes)
{
    AVCodecContext *ctx = open_codec(avcodec_find_decoder_by_name(name.c_str()));
    AVPacket *pkt = av_packet_alloc();
    // The packet is sized to the input before the bytes are copied into its data.
    av_new_packet(pkt, (int)bytes.size());
    memcpy(pkt->data, bytes.data(), bytes.size());
    AVFrame *frame = av_frame_alloc();
    std::vector<int16_t> out;
    // Receiving loops because one packet can yield several frames; it stops at the first nonzero
    // return.
    if (avcodec_send_packet(ctx, pkt) == 0)
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const int16_t *s = reinterpret_cast<const int16_t *>(frame->data[0]);
            out.insert(out.end(), s, s + frame->nb_samples);
        }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

Tone tone_of(const std::vector<int16_t> &samples, int rate)
{
    Tone t{0, 0, 0};
    size_t n = samples.size();
    if (n == 0)
        return t;
    double energy = 0;
    for (int16_t s : samples)
        energy += (double)s * s;
    t.rms = std::sqrt(energy / n);
    double best = -1;
    // Tries 50 Hz up to just below half the rate in 10 Hz steps. At 16000 that is 50 to 7990 Hz,
    // 795 frequencies, and each one is a full pass over the samples.
    for (double hz = 50; hz < rate / 2.0; hz += 10) {
        // Goertzel: the power of one frequency.
        double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
        for (int16_t x : samples) {
            double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Squared magnitude from the last two Goertzel states. The strict comparison keeps the
        // lowest frequency on a tie.
        double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > best) {
            best = power;
            t.hz = hz;
        }
    }
    // For a pure sine at one of the tried frequencies the power is about n*energy/2, so this ratio
    // comes out near 1.
    t.purity = energy > 0 ? 2 * best / (n * energy) : 0;
    return t;
}

testing::AssertionResult is_tone(const std::vector<int16_t> &samples, int rate, double hz, double rms,
                                 double tolerance, double min_purity)
{
    Tone t = tone_of(samples, rate);
    // The frequency is compared exactly, so hz must lie on the 50 + 10k grid that tone_of scans.
    if (t.hz == hz && t.purity > min_purity && std::fabs(t.rms - rms) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "a tone of " << t.hz << " Hz, purity " << t.purity << ", rms " << t.rms
                                       << " (wanted " << hz << " Hz, rms " << rms << ")";
}

std::vector<int16_t> sine(double hz, double amplitude, int n, int rate)
{
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; i++)
        v[i] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return v;
}
