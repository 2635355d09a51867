// FFmpeg's own G.711 codecs as the independent reference of the audio tests, and
// a tone analyser.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Encodes mono 16-bit samples with an FFmpeg encoder ("pcm_alaw", "pcm_mulaw").
std::vector<uint8_t> ff_encode(const std::string &codec, const std::vector<int16_t> &samples);
// Decodes bytes with an FFmpeg decoder to 16-bit samples.
std::vector<int16_t> ff_decode(const std::string &codec, const std::vector<uint8_t> &bytes);

struct Tone {
    double hz;     // strongest frequency (10 Hz steps)
    double purity; // share of the signal's power at that frequency (1 for a pure tone)
    double rms;
};
Tone tone_of(const std::vector<int16_t> &samples, int rate);
// Success when the samples are a tone of hz (purity above min_purity) whose rms
// is within tolerance of rms.
testing::AssertionResult is_tone(const std::vector<int16_t> &samples, int rate, double hz, double rms,
                                 double tolerance, double min_purity = 0.9);

// A sine of hz at amplitude, n samples at rate.
std::vector<int16_t> sine(double hz, double amplitude, int n, int rate);
