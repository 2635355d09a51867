// The encoded-frame record: one encoded picture of a video channel, or one block
// of a microphone channel, as the producing thread hands it to the callback that
// was registered for the channel. Record and data belong to the producing thread
// and are valid only during the call; a consumer that keeps a frame copies it.
#pragma once

#include "tk_codec.h"

#include <cstdint>

extern "C" {

// Stream handles of the video channels.
enum {
    TK_HDI_VENC_MAIN = 0,
    TK_HDI_VENC_SUB = 1,
};

// frame_type
enum {
    TK_HDI_FRAME_KEY = 0, // I / IDR picture
    TK_HDI_FRAME_P = 1,
    TK_HDI_FRAME_AUDIO = 10,
};

// codec: of the picture for video records; audio records carry their channel's
// codec (TK_HDI_CODEC_PCM, _G711U, _G711A of tk_codec.h).

typedef struct tk_hdi_frame {
    int handle;     // stream handle of the producing channel
    int frame_type; // TK_HDI_FRAME_*
    uint8_t *data;  // the whole access unit, all packs in order
    uint32_t len;   // bytes at data
    uint64_t pts;   // milliseconds on the encoder's clock
    int codec;      // TK_HDI_CODEC_*: the picture's codec, or the audio channel's codec
} tk_hdi_frame;

// Runs on the channel's stream thread; the result is ignored.
typedef int (*tk_hdi_frame_cb)(tk_hdi_frame *frame);

// Sets (or with NULL clears) the frame callback of an open video channel: 0, or
// 16 when the handle has no channel.
int tk_hdi_venc_set_callback(int handle, tk_hdi_frame_cb fn);

} // extern "C"
