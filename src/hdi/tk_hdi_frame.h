// The encoded-frame record that every encoder thread (video and audio) hands to
// the frame callback registered for its channel, and the codes it carries.
#pragma once

#include <cstdint>

extern "C" {

enum {
    TK_HDI_FRAME_KEY = 0,    // I/IDR picture
    TK_HDI_FRAME_P = 1,      // P picture
    TK_HDI_FRAME_AUDIO = 10, // audio frame
};

enum {
    TK_HDI_CODEC_H264 = 10,
    TK_HDI_CODEC_H265 = 11,
    TK_HDI_CODEC_PCM = 100,   // 16-bit linear samples
    TK_HDI_CODEC_G711U = 104, // G.711 mu-law
    TK_HDI_CODEC_G711A = 105, // G.711 A-law
};

// The record and its data belong to the producing thread and are valid only during
// the call; a consumer that keeps a frame copies it.
typedef struct tk_hdi_frame {
    int handle;     // the producing channel's handle
    int frame_type; // TK_HDI_FRAME_*
    uint8_t *data;  // the whole access unit or audio frame
    uint32_t len;   // bytes at data
    uint64_t pts;   // milliseconds (the chip's microsecond time stamp / 1000)
    int codec;      // TK_HDI_CODEC_* of the bytes at data
} tk_hdi_frame;

// The result is ignored.
typedef int (*tk_hdi_frame_cb)(tk_hdi_frame *frame);

} // extern "C"
