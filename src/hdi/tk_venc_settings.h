// The stored encoder settings of the main and sub streams: read, changed by a
// settings request, and applied through the stream threads' control code.
#pragma once

#include "tk_hdi_media.h"

#include <cstdint>

extern "C" {

// Change mask bits of tk_venc_param.
enum {
    TK_VENC_CHG_RESOLUTION = 0x02,
    TK_VENC_CHG_CODEC = 0x04,
    TK_VENC_CHG_FPS = 0x08,
    TK_VENC_CHG_BITRATE = 0x10,
    TK_VENC_CHG_BITRATE_MODE = 0x20,
    TK_VENC_CHG_GOP = 0x40,
};

typedef struct tk_venc_param {
    uint8_t change_mask;
    uint8_t stream;      // 1 main, 0 sub
    char resolution[32]; // "%d*%d"
    int codec;           // 10 H.264, 11 H.265
    int fps;
    int bitrate;         // kbps
    int bitrate_mode;    // 0 constant, 1 variable, 2 smart
    int gop;
} tk_venc_param;

// params[0] main, params[1] sub, from the stored keys (def != 0: the defaults).
int tk_venc_params_load(tk_venc_param params[2], int def);
// The stored settings in the form the encoders take (resolution checked).
int QZ_GetVedioMainStreamParam2(int ignored, tk_hdi_stream_ctrl *out);
int QZ_GetVedioMinStreamParam2(int ignored, tk_hdi_stream_ctrl *out);
// Whether the camera can hold what each block's change mask names: a resolution
// its stream offers (tk_hdi_resolution_list_text, as "W*H" or as the list's
// label), a codec, frame rate, bit rate, rate mode and key interval within
// tk_setting_limits.h. 1, or 0 (logged).
int tk_venc_params_fit(const tk_venc_param params[2]);
// Stores a request of two blocks and sets the stream threads' control code; a
// request that does not fit (tk_venc_params_fit) is refused whole: 16, nothing
// stored or applied.
int tk_api_venc_set(const tk_venc_param params[2]);
// Rebuilds the encoders from the stored settings with codec 10 or 11.
int tk_venc_apply_current(int codec);

} // extern "C"
