// The video encoder channels: the main and sub stream channels with one stream
// thread each ("venc_task_%d") delivering tk_hdi_frame records to the registered
// callback, their rate control and key-frame requests, the re-creation of the
// encoders when the stored encoder settings change, and JPEG snapshots.
// Stream handle 0 is encoder channel 1 (main), any other handle channel 2 (sub).
#pragma once

#include "tk_hdi_frame.h"
#include "tk_hdi_media.h"

#include <cstddef>
#include <cstdint>

extern "C" {

#define TK_HDI_CODEC_JPEG 108 // open code of the snapshot channel

// Resolution codes of tk_hdi_venc_open: 0 sub stream, 4, 5 or 6 main stream.
typedef struct tk_hdi_venc_open_param {
    int codec;      // TK_HDI_CODEC_H264, TK_HDI_CODEC_H265 or TK_HDI_CODEC_JPEG
    int resolution;
} tk_hdi_venc_open_param;

// Parameter block of tk_hdi_venc_set; only the mirror mode is applied.
typedef struct tk_hdi_venc_param {
    int reserved[6];
    int mirror_mode; // 0 normal, 1 diagonal, 2 horizontal, 3 vertical
} tk_hdi_venc_param;

// Control codes of tk_hdi_venc_ctrl_set, acted on by a stream thread.
enum {
    TK_HDI_VENC_CTRL_NONE = 0,
    TK_HDI_VENC_CTRL_RECREATE = 1, // re-create the encoders from the stored settings
    TK_HDI_VENC_CTRL_H264 = 2,     // call the control callback with 10
    TK_HDI_VENC_CTRL_H265 = 3,     // call the control callback with 11
};
typedef void (*tk_hdi_venc_ctrl_cb)(int codec);

int tk_hdi_venc_open(int *handle, const tk_hdi_venc_open_param *param);
int tk_hdi_venc_start(int handle);
// Ends the stream thread: it is joined before this returns (at most one wait).
int tk_hdi_venc_stop(int handle);
// Clears the channel's table entry (stopping its thread first).
int tk_hdi_venc_destroy_channel_p(int handle);
int tk_hdi_venc_set(int handle, const tk_hdi_venc_param *param);
int tk_hdi_venc_get(int handle, tk_hdi_venc_param *param);
int tk_hdi_venc_set_resolution(int handle, int resolution, int net_type);
// An IDR picture on the stream (0 main, 1 sub) soon: 0, or 16.
int tk_hdi_venc_acquire_iframe(int stream);
// group 0, stream 0 or 1: IDR requests after the next n frames (n 1..5, else 2).
int tk_hdi_venc_request_flags_set(int group, int stream, int n);
// Encoder channel 1 or 2 only, else 16.
int tk_hdi_venc_set_bitrate(int chn, int kbps);
int tk_hdi_venc_set_rc(int chn, unsigned max_qp, unsigned min_qp, unsigned max_iqp, unsigned min_iqp);
int tk_hdi_venc_set_rc_daynight(int chn, int gop);
void tk_hdi_venc_ctrl_set(int code);
void tk_hdi_venc_set_ctrl_callback(tk_hdi_venc_ctrl_cb fn);
// 1 once the main channel failed six times in a row (never cleared).
int tk_hdi_venc_timeout_get(void);
// The stream threads leave their loops.
void tk_hdi_venc_mark_uninit(void);
int tk_hdi_sensor_fps_get(void);

// Row 0 main, 1 and 2 sub: 0 when width x height is one of the first four sizes
// of its class; otherwise they become the class's first size and the result is -1.
int tk_hdi_resolution_check(int row, int *width, int *height);
// The row's selectable sizes as "W*H (label)," each: 0, 1 for a null buffer, 16
// when nothing was listed.
int tk_hdi_resolution_list_text(int row, char *buffer, size_t size);

// One JPEG picture of the snapshot channel into buffer: 0, or 16.
int tk_hdi_venc_catch_jpeg(uint8_t *buffer, uint32_t capacity, uint32_t *length);

// Re-creation: tk_venc_recreate compares the channels with the stored settings;
// tk_hdi_vi_vpss_restart rebuilds the encoders for the two records.
int tk_venc_recreate(void);
int tk_hdi_vi_vpss_restart(const tk_hdi_stream_ctrl *main_ctrl, const tk_hdi_stream_ctrl *sub_ctrl);

// Hooks into modules built later; each default logs that it is not in this build.
// The on-screen display follows new stream sizes after a re-creation.
void tk_hdi_venc_osd_update_register(void (*fn)(void));
// The application's network type: 0 not connected, 1 wired, 2 Wi-Fi (default 0).
void tk_hdi_net_type_register(int (*fn)(void));
int tk_hdi_net_type_get(void);

} // extern "C"
