// G.711 against FFmpeg's codecs, talk-back decoding, and the 16 kHz to 8 kHz
// converter of the RTSP audio.
#include "ff_pcm.h"
#include "tk_audio_convert.h"
#include "tk_g711.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct Law {
    const char *ffmpeg;
    uint8_t (*encode)(int16_t);
    int16_t (*expand)(uint8_t);
    int alaw;
};
const Law kLaws[] = {
    {"pcm_alaw", tk_g711_alaw_encode, tk_g711_alaw_expand, 1},
    {"pcm_mulaw", tk_g711_ulaw_encode, tk_g711_ulaw_expand, 0},
};

std::vector<int16_t> every_sample()
{
    std::vector<int16_t> v(65536);
    for (int i = 0; i < 65536; i++)
        v[i] = (int16_t)(i - 32768);
    return v;
}

std::vector<uint8_t> every_code()
{
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; i++)
        v[i] = (uint8_t)i;
    return v;
}

// Position of a code on its law's magnitude ladder (0 nearest to zero) and its sign.
int level_of(const Law &law, uint8_t code)
{
    return law.alaw ? (code ^ 0x55) & 0x7F : (uint8_t)~code & 0x7F;
}
bool positive(uint8_t code)
{
    return code & 0x80;
}

// Half the width of the decision interval of the code's segment (16-bit scale).
int half_step(const Law &law, uint8_t code)
{
    int seg = level_of(law, code) >> 4;
    if (law.alaw)
        return seg < 2 ? 8 : 8 << (seg - 1);
    return 4 << seg;
}

} // namespace

// G.711 puts each sample in the decision interval around its code's level, the
// level being what a decoder returns (here FFmpeg's). FFmpeg's encoder instead
// picks the nearest level on a 14-bit grid, so where a sample sits near the border
// of two levels, FFmpeg may choose the other of the two neighbours; anywhere else
// the two encoders must give the same code.
TEST(G711, EncoderAgreesWithFFmpegOnEverySample)
{
    std::vector<int16_t> samples = every_sample();
    for (const Law &law : kLaws) {
        SCOPED_TRACE(law.ffmpeg);
        std::vector<uint8_t> theirs = ff_encode(law.ffmpeg, samples);
        std::vector<int16_t> level = ff_decode(law.ffmpeg, every_code());
        ASSERT_EQ(theirs.size(), 65536u);
        ASSERT_EQ(level.size(), 256u);
        int neighbours = 0;
        for (int i = 0; i < 65536; i++) {
            int x = samples[i];
            uint8_t ours = law.encode((int16_t)x);
            ASSERT_EQ(positive(ours), x >= 0) << x;
            // The magnitude the law measures: one's complement for negative A-law
            // samples, and mu-law clips where magnitude plus bias would overflow.
            int m = x >= 0 ? x : law.alaw ? -x - 1 : -x;
            if (!law.alaw && m > 0x7F7B)
                m = 0x7F7B;
            int centre = std::abs(level[ours]), h = half_step(law, ours);
            ASSERT_TRUE(m >= centre - h && m < centre + h)
                << x << " coded " << std::hex << (int)ours << std::dec << " (level " << level[ours] << ")";
            if (ours == theirs[i])
                continue;
            neighbours++;
            uint8_t other = theirs[i];
            ASSERT_EQ(positive(other), positive(ours)) << x;
            ASSERT_EQ(std::abs(level_of(law, other) - level_of(law, ours)), 1) << x;
            ASSERT_GE(x, std::min(level[ours], level[other])) << x;
            ASSERT_LE(x, std::max(level[ours], level[other])) << x;
        }
        printf("%s: %d of 65536 samples lie between two levels that the encoders resolve differently\n",
               law.ffmpeg, neighbours);
    }
    EXPECT_EQ(tk_g711_alaw_encode(-32768), 0x2A);
    EXPECT_EQ(tk_g711_ulaw_encode(-32768), 0x00);
    EXPECT_EQ(tk_g711_alaw_encode(0), TK_G711_ALAW_SILENCE);
    EXPECT_EQ(tk_g711_ulaw_encode(0), TK_G711_ULAW_SILENCE);
}

TEST(G711, DecodingEqualsFFmpeg)
{
    std::vector<uint8_t> codes = every_code();
    for (const Law &law : kLaws) {
        std::vector<int16_t> theirs = ff_decode(law.ffmpeg, codes);
        ASSERT_EQ(theirs.size(), 256u);
        for (int c = 0; c < 256; c++)
            EXPECT_EQ(law.expand((uint8_t)c), theirs[c]) << law.ffmpeg << " code " << c;
    }

    // Talk-back: a buffer of A-law bytes to PCM.
    std::vector<uint8_t> talk = every_code();
    talk.insert(talk.end(), codes.rbegin(), codes.rend());
    std::vector<int16_t> pcm(talk.size() + 1, 0x7777);
    int len = (int)talk.size() * 2;
    ASSERT_EQ(tk_g711_decode(pcm.data(), &len, talk.data(), (int)talk.size()), 0);
    EXPECT_EQ(len, (int)talk.size() * 2);
    pcm.pop_back();
    EXPECT_EQ(pcm, ff_decode("pcm_alaw", talk));
    EXPECT_EQ(pcm[0xD5], 8);
    EXPECT_EQ(pcm[0x55], -8);

    len = (int)talk.size() * 2 - 1;
    EXPECT_EQ(tk_g711_decode(pcm.data(), &len, talk.data(), (int)talk.size()), 16);
    EXPECT_EQ(len, 0);
}

TEST(G711, ToneSurvivesEncodingAndDecoding)
{
    std::vector<int16_t> in = sine(1000, 3277, 16000, 16000);
    for (const Law &law : kLaws) {
        std::vector<uint8_t> coded(in.size());
        tk_g711_encode(law.alaw, in.data(), in.size(), coded.data());
        EXPECT_TRUE(is_tone(ff_decode(law.ffmpeg, coded), 16000, 1000, 3277 / std::sqrt(2.0), 60, 0.95))
            << law.ffmpeg;
    }
}

// As the RTSP server feeds it: A-law frames of 16 kHz in, 8 kHz out.
TEST(AudioConvert, HalvesTheSampleCountAndKeepsTheTone)
{
    std::vector<uint8_t> in = ff_encode("pcm_alaw", sine(1000, 6000, 32768, 16000));
    for (const Law &law : kLaws) {
        std::vector<uint8_t> out;
        for (size_t at = 0; at < in.size(); at += 512) {
            uint8_t piece[1024];
            int len = sizeof piece;
            ASSERT_EQ(tk_audio_convert(law.alaw, in.data() + at, 512, piece, &len), 0);
            if (at >= 2048) {
                EXPECT_NEAR(len, 256, 2) << "512 bytes in at " << at;
            }
            out.insert(out.end(), piece, piece + len);
        }
        EXPECT_NEAR((double)out.size(), in.size() / 2.0, 32) << law.ffmpeg;
        EXPECT_TRUE(is_tone(ff_decode(law.ffmpeg, out), 8000, 1000, 6000 / std::sqrt(2.0), 300)) << law.ffmpeg;
    }
}

TEST(AudioConvert, LongInputAndSmallOutputStayInBounds)
{
    std::vector<uint8_t> in = ff_encode("pcm_alaw", sine(1000, 6000, 5000, 16000));
    // 5000 bytes are more than the converter's buffers hold: converted in pieces.
    std::vector<uint8_t> out(4096 + 64, 0xEE);
    int len = 4096;
    ASSERT_EQ(tk_audio_convert(1, in.data(), (int)in.size(), out.data(), &len), 0);
    EXPECT_NEAR(len, 2500, 32);
    for (size_t i = 4096; i < out.size(); i++)
        ASSERT_EQ(out[i], 0xEE) << "written past the capacity at " << i;

    // A capacity of 100: never more, and the rest follows in the next calls.
    int total = 0;
    for (int call = 0; call < 40; call++) {
        std::fill(out.begin(), out.end(), 0xEE);
        len = 100;
        ASSERT_EQ(tk_audio_convert(1, in.data(), call < 4 ? 1000 : 1, out.data(), &len), 0);
        ASSERT_LE(len, 100);
        for (size_t i = 100; i < out.size(); i++)
            ASSERT_EQ(out[i], 0xEE);
        total += len;
    }
    EXPECT_NEAR(total, (4000 + 36) / 2, 40) << "what did not fit came out later";

    len = 100;
    EXPECT_EQ(tk_audio_convert(1, nullptr, 10, out.data(), &len), -1);
    EXPECT_EQ(tk_audio_convert(1, in.data(), 0, out.data(), &len), -1);
}
