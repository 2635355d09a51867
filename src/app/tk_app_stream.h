// The application's side of the media pipeline: the encoder settings, the
// encoders, the media bridge, the pre-event buffer and the media dispatch are set
// up at start-up; the main, sub and snapshot video channels and the audio channel
// are opened and their streams registered with the bridge. The frame callbacks put
// every frame on the wall clock, keep each stream's time stamps rising, and hand
// the frame to the bridge and the dispatch.
#pragma once

#include "tk_hdi_frame.h"
#include "tk_hdi_media.h"

#include <cstdint>

extern "C" {

// Stream kinds of tk_app_stream_start (rows of the stream table).
enum { TK_APP_STREAM_MAIN = 0, TK_APP_STREAM_SUB = 1, TK_APP_STREAM_SNAPSHOT = 2 };
// Stream kinds as the table rows record them (the lookups take these).
enum { TK_APP_KIND_SUB = 1, TK_APP_KIND_MAIN = 3 };

// Encoder settings, encoders, audio encoder, bridge, pre-event buffer, dispatch:
// 0, or the failing step's code (16 for the bridge and the pre-event buffer).
int tk_app_stream_init(void);
// Opens and starts the video channel of kind 0, 1 or 2 (2: opened only) and
// registers its stream: 0, 1 for a kind above 3, 16 for kind 3 or a failure.
int tk_app_stream_start(int kind);
// Clears the frame callback, unregisters the stream, stops and destroys the channel.
int tk_app_vstream_stop(int kind);
// The audio channel and its stream: 0, 1 for a type above 109, 16 above 3 or on failure.
int tk_app_aenc_start(int type);
int tk_app_astream_stop(int type);
// Detaches, stops and closes the pre-event buffer (the bridge stays).
int tk_app_stream_uninit(void);

// The frame callbacks of the video and audio channels.
int tk_app_venc_notify(tk_hdi_frame *frame);
int tk_app_aenc_notify(tk_hdi_frame *frame);
// The clock is known (again): the next main key frame sets the offset between
// the encoders' time stamps and the wall clock.
void tk_app_stream_time_resync(void);

int tk_app_vstream_acquire_iframe(int handle);
// Resolution 1 -> 3, 2 -> 2, 3 -> 1, else 0, with the current network type.
int tk_app_set_venc_handle_resolution(int handle, int resolution);
// Mirror/flip mode 0..3 on both channels, then stored in the settings.
int app_set_image_inversion(int mode);
int tk_app_venc_mirror_set(int handle, int mode);
// The encoder control callback: a stream thread reports a codec change (10, 11).
void tk_app_venc_ctrl_cb(int codec);
// The network-status callback of the stream side: a new address (2, or 3) makes
// WS-Discovery announce the camera again.
void tk_app_media_net_cb(int *status);

/* Table lookups; rows are compared in the order main, sub, snapshot. */
int tk_app_stream_handle_get(int kind);        // kind 3 or 1 -> encoder handle, -1 when none
int tk_app_stream_id_by_handle(int handle);    // bridge stream id, -1 when none
int tk_app_stream_id_by_kind(int kind);        // bridge stream id, -1 when none
int tk_app_stream_kind_by_handle(int handle);  // 3 or 1, 0 when none
int tk_app_astream_id_by_handle(int handle);   // -1 when none
int tk_app_astream_id_by_codec(int codec);     // -1 when none

/* Stored encoder settings of a stream (selector 1 main, 0 sub), clamped: a frame
   rate of 0 or above the sensor's 25 becomes 25, 4 or less 5; a bitrate outside
   16..2048 (main) or 16..1024 (sub) becomes 1536 (2048 for sensor type 4) or 1024;
   a key-frame interval above 200 becomes 100, 4 or less 5. */
void tk_app_stream_settings_get(int sel, int sensor_type, tk_hdi_stream_ctrl *out);
int tk_app_stream_fps_clamp(int fps);
int tk_app_stream_bitrate_clamp(int sel, int sensor_type, int kbps);
int tk_app_stream_gop_clamp(int gop);
// The next time stamp of a stream whose last one was last (0: none yet): ts, or
// last + 10 when ts does not rise.
uint64_t tk_app_stream_ts_next(uint64_t last, uint64_t ts);

// The RTSP server's start and stop, restarted around a codec change; registered
// by the RTSP server, logged as absent until then.
void tk_app_stream_rtsp_register(int (*start)(void), void (*stop)(void));

} // extern "C"
