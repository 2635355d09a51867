// Media dispatch: every encoded frame becomes one reference-counted FFmpeg packet
// (pts and dts in microseconds, stream_index the bridge slot, flag bit 0 key,
// flag 0x20 H.264) that the RTSP server and, for the main video and the audio,
// the pre-event buffer take references to. The timing of each stream is checked
// and gaps are logged.
//
// Lock order: dispatch_buffer_mutex, then prebuffer_mutex, then a PacketQueue's
// own mutex. Consumers' own locks are taken inside dispatch_buffer_mutex.
#pragma once

#include <cstdint>
#include <pthread.h>

struct AVPacket;
struct tk_prebuffer;

#define TK_DISPATCH_MAGIC 0x55aaa55au
// Codec marks in AVPacket flags (above FFmpeg's own flags).
#define TK_PKT_FLAG_H264 0x20
#define TK_PKT_FLAG_AUDIO 0x40 // audio packets: the next two bits name the codec
#define TK_PKT_FLAG_ULAW 0x80
#define TK_PKT_FLAG_PCM 0x100
#define TK_DISPATCH_SLOTS 10

struct tk_dispatch;

// How the dispatch hands a packet to the RTSP server: the server takes its own
// reference. Registered by the RTSP server; until then packets are not pushed.
typedef int (*tk_dispatch_rtsp_push_fn)(void *rtsp_ctx, AVPacket *pkt);

extern "C" {

extern pthread_mutex_t dispatch_buffer_mutex;

tk_dispatch *tk_api_dispatch_open(void);
tk_dispatch *tk_api_dispatch_get(void);
// 0, or -1 when the context is null or not open.
int tk_api_dispatch_prebuffer_attach(tk_dispatch *ctx, tk_prebuffer *prebuffer);
int tk_api_dispatch_prebuffer_detach(tk_dispatch *ctx);
int tk_api_dispatch_rtsp_attach(tk_dispatch *ctx, void *rtsp_ctx);
int tk_api_dispatch_rtsp_detach(tk_dispatch *ctx);
void tk_api_dispatch_rtsp_push_register(tk_dispatch_rtsp_push_fn fn);

// frame_type as the encoded-frame record (0 I, 1 P, 10 audio); pts and dts in ms.
// to_prebuffer: the frame also goes to the pre-event buffer. 0, or -1 for a null
// context or a slot outside 0..9.
int tk_api_dispatch_inject(tk_dispatch *ctx, int to_prebuffer, int slot, int codec, int frame_type,
                           const uint8_t *data, uint32_t length, uint64_t pts, uint64_t dts);

// The codec a packet of the dispatch carries: audio packets 100, 104 or 105 as their
// channel encodes; video 10 with flag 0x20, else 11.
int tk_api_packet_get_codec(const AVPacket *pkt);

} // extern "C"
