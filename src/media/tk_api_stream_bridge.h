// The media bridge as the camera uses it. Producer side: one handle owning the
// platform's MediaBridge, the encoded streams in fixed slots (video 0..2, audio
// 3..4) and every frame posted with its 32-byte header. Consumer side: sessions
// that read one video and optionally one audio stream back out of the bridge,
// from the first video key frame on, and hand each frame to a send callback on
// their own thread "tk_media_bridge sender".
#pragma once

#include <cstdint>

#define TK_STREAM_BRIDGE_MAGIC 0x146789u
#define TK_BRIDGE_VIDEO_SLOTS 3
#define TK_BRIDGE_AUDIO_FIRST 3
#define TK_BRIDGE_AUDIO_SLOTS 2

struct tk_stream_bridge;
class esSndlist;

// Record of the video-information get and set operations.
struct tk_bridge_video_info {
    int reserved; // neither read nor written
    int codec;    // 10 H.264, 11 H.265
    int width;
    int height;
    int frame_rate;
    int last;
};

// A frame read back out of the bridge: frame type 0 key, 1 P, 10 audio; pts in ms;
// data points at the payload. The session's start tag comes back unchanged. The
// result is ignored.
typedef int (*tk_bridge_send_cb)(void *ctx, int slot, int codec, int frame_type, uint64_t pts, int start_tag,
                                 const uint8_t *data, int length);

extern "C" {

/* Producer side: -1 with "input magic number[0x%x] incorrect!!!" on a bad handle. */
tk_stream_bridge *tk_api_stream_bridge_init(void);
void tk_api_stream_bridge_uninit(void);
// The slot taken (0..2 video, 3..4 audio), or -1.
int tk_api_stream_bridge_reg_video_stream(tk_stream_bridge *handle, const char *name, int codec, int width,
                                          int height, int frame_rate, int last);
int tk_api_stream_bridge_reg_audio_stream(tk_stream_bridge *handle, const char *name, int codec, int sample_rate,
                                          int a, int b, int c);
int tk_api_stream_bridge_unreg_video_stream(tk_stream_bridge *handle, int slot);
int tk_api_stream_bridge_unreg_audio_stream(tk_stream_bridge *handle, int slot);
int tk_api_stream_bridge_set_video_info(tk_stream_bridge *handle, int slot, const tk_bridge_video_info *info);
int tk_api_stream_bridge_get_video_info(tk_stream_bridge *handle, int slot, tk_bridge_video_info *info);
// frame_type as the encoded-frame record: 0 I, 1 P, 10 audio. -1 on a bad handle or
// frame type, 0 when the bridge had no free body (the frame is dropped), else the
// number of sessions that took the frame.
int tk_api_stream_bridge_post_frame(tk_stream_bridge *handle, int slot, int codec, int frame_type,
                                    const uint8_t *data, uint32_t length, uint64_t pts);
// The parameter sets handed to a video slot's stream information (length 0: none
// yet). Copies up to size bytes and returns the length.
int tk_api_stream_bridge_param_sets(tk_stream_bridge *handle, int slot, uint8_t *buf, int size);

/* Consumer side. */
esSndlist *tk_api_stream_bridge_creat_session(tk_stream_bridge *handle, tk_bridge_send_cb cb, void *ctx);
// -1 for a null session.
int tk_api_stream_bridge_start_session(esSndlist *session, int start_tag, int video_slot, int audio_slot);
int tk_api_stream_bridge_stop_session(esSndlist *session);
void tk_api_stream_bridge_destroy_session(esSndlist *session);

} // extern "C"
