// Frames for the media tests, made by the simulated chip's encoder, and small
// helpers to look at what comes out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TestFrame {
    std::vector<uint8_t> data; // one access unit, NAL units with start codes
    bool key = false;
    int codec = 10; // 10 H.264, 11 H.265
};

// count pictures of a moving picture, w x h, a key frame every gop pictures.
std::vector<TestFrame> encode_frames(int codec, int w, int h, int count, int gop);

// NAL units (without start codes) found by scanning for start codes.
std::vector<std::string> nal_units(const uint8_t *data, size_t len);
// The parameter-set NAL units (VPS, SPS, PPS) of an access unit, in order.
std::vector<std::string> param_set_nals(const std::vector<uint8_t> &au, int codec);

// Polls cond every 5 ms: true as soon as it holds, false after timeout_ms.
bool wait_until(const std::function<bool()> &cond, int timeout_ms);

// This program's log so far (both /tmp files), and how often needle occurs in it.

// Frame-rate bounds hold on a loaded machine, but not under the race detector,
// which slows the simulated chip below its frame rates.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kTimingChecks = false;
#else
inline constexpr bool kTimingChecks = true;
#endif
