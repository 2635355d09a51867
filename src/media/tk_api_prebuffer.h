// Pre-event buffer: the last packets of the main video and the audio in a ring
// PacketQueue. When a recording starts, its thread "tk_pre_recoder" sends the
// buffered packets from the first main-stream key frame on, one per 2 ms, and
// then follows the live packets as they arrive, through a send callback.
#pragma once

#include <cstdint>
#include <pthread.h>

struct AVPacket;
struct tk_prebuffer;

#define TK_PREBUFFER_MAGIC 0x55aaa55au

// codec 10, 11 or 105; frame_type 0 key, 1 P, 10 audio; ts in ms; live 1 once the
// buffered packets have all been sent. A result < 0 is a failed send.
typedef int (*tk_prebuffer_send_cb)(void *ctx, int codec, int frame_type, uint64_t ts, int live, const uint8_t *data,
                                    int length);

extern "C" {

extern pthread_mutex_t prebuffer_mutex;

// A buffer of maxpackets packets with its thread running idle; null on failure.
tk_prebuffer *tk_api_prebuffer_open(int maxpackets);
void tk_api_prebuffer_close(tk_prebuffer *handle);
// Only while idle: 0, or -1 (sending, or a handle that is not open).
int tk_api_prebuffer_set_callback(tk_prebuffer *handle, tk_prebuffer_send_cb cb, void *ctx);
// Start asks for sending, stop for idle and waits (at most about 5 s) until the
// thread is idle. 0, or -1 for a handle that is not open.
int tk_api_prebuffer_start(tk_prebuffer *handle);
int tk_api_prebuffer_stop(tk_prebuffer *handle);
// Queues a new reference to the packet; the caller keeps its own.
int tk_api_prebuffer_put(tk_prebuffer *handle, AVPacket *pkt);
// The buffer opened last (null when closed).
tk_prebuffer *tk_api_prebuffer_get(void);

} // extern "C"
