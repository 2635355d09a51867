// Helpers of the media-layer tests: the stream settings, the video pipeline
// brought up through the media layer as the stream set-up does it, the frames
// the channels deliver, and what a decoder and a bitstream scan make of them.
#pragma once

#include "mi_test_pipeline.h"
#include "tk_hdi_frame.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Enters the test root as a program of the camera does (PATH gets the board's
// tool stand-ins first) and creates the settings files.
void hdi_test_enter(const char *program);

struct HdiStreams {
    std::string main_res, sub_res, codec; // "1280*720", "320*240", "H264"
    int main_fps, sub_fps, gop, main_kbps, sub_kbps;
};
void hdi_store_streams(const HdiStreams &s);

// System, sensor, pools, pipeline, then the main, sub and snapshot channels
// opened, their frames recorded and their threads started.
void hdi_media_up(void);
void hdi_media_down(void);

struct HdiFrame {
    int handle, type, codec;
    uint64_t pts;
    uint64_t arrived_ms; // monotonic
    std::vector<uint8_t> data;
};
int hdi_record_frame(tk_hdi_frame *f);
void hdi_frames_clear(void);
std::vector<HdiFrame> hdi_frames(void);
// Frames of one stream handle from the list.
std::vector<HdiFrame> hdi_frames_of(const std::vector<HdiFrame> &all, int handle);
// Waits until pred holds for the recorded frames; false after timeout_ms.
bool hdi_frames_wait(const std::function<bool(const std::vector<HdiFrame> &)> &pred, int timeout_ms);

// NAL unit types of an Annex-B access unit (H.264: 5 bits, H.265: 6 bits).
std::vector<int> hdi_nal_types(const std::vector<uint8_t> &au, int codec);
bool hdi_is_idr(const HdiFrame &f);
// Decodes the frames in order with the decoder of codec (one picture per frame).
std::vector<Decoded> hdi_decode(const std::vector<HdiFrame> &frames, int codec);
double hdi_mean(const std::vector<unsigned char> &plane);
// Mean distance of the chroma samples from neutral grey.
double hdi_chroma_spread(const Decoded &d);
