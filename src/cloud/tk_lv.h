// The camera's side of the live-view kit (Link Visual): cloud viewers watch live
// video, stored recordings and the pre-event buffer, and talk back. Each viewer's
// stream takes one of 20 slots; the slot index is the sub handle of the viewer's
// p2p session. The kit's callbacks add and remove slots, tell the session layer
// (P2P events 1 added, 3 removed) and hand the application start and stop
// commands as iot_msg messages; the media side's senders push frames back out
// through tk_lv_stream_send, retried within a window when the kit refuses them.
//
// Threads: the kit raises its callbacks on its own thread; the media bridge's
// sender threads and the pre-event sender call tk_lv_stream_send. One mutex
// guards the slots (a leaf: no callback, kit call or log to the application runs
// under it); the talk-back decode buffer has a mutex of its own, also a leaf.
// The slots are a fixed array that is never freed, and a sender works on a copy
// taken under the mutex and writes back only to the same viewer, so a viewer
// leaving while its frames are in flight costs at most those frames.
#pragma once

#include "tk_client_hooks.h"

#include <cstdint>

extern "C" {

#define TK_LV_SLOTS 20

// Slot stream types.
enum { TK_LV_TYPE_LIVE = 0, TK_LV_TYPE_PLAYBACK = 1, TK_LV_TYPE_PRE_EVENT = 5 };

// Results of tk_lv_wait_session.
#define TK_LV_SESSION_FREED 20

// credential: "product key,device name,device secret". Takes the slots, the P2P
// event callback and its argument, and starts the kit. 0; 1 for a credential
// that does not split into its three parts within their limits; 16 when the kit
// refuses to start (logged; the caller goes on without live view).
int tk_lv_init(const char *credential, int unused, tk_client_p2p_event_fn p2p_cb, void *arg);
// Stops the kit and frees the talk-back buffer. 0.
int tk_lv_deinit(void);
// The message callback that takes the notices to the application (and owns them).
int tk_lv_set_callback(tk_client_msg_handler cb);

// One frame for the viewer of slot handle: 0 when sent (or deliberately skipped),
// 1 for a handle naming no slot in use, 16 when the kit refused it past its window
// or the slot's type takes no frames. A zero length (a consumer's start) is 0.
int tk_lv_stream_send(intptr_t handle, const tk_media_frame_info *frame, const uint8_t *data, int length);
// Polls every 20 ms until the slot is freed: TK_LV_SESSION_FREED, 11 after
// timeout_ms or without tk_lv_init, 1 for a handle outside 0..19.
int tk_lv_wait_session(intptr_t handle, int unused1, int unused2, long timeout_ms);

// The table the session layer calls (registered by tk_app_hooks_register).
const tk_client_lv_ops *tk_lv_client_ops(void);

// The talk-back samples of the last data the viewer sent (16-bit, decoded from
// A-law): copies at most *len bytes into out; *len is the bytes copied. 0, or 16
// when nothing has been decoded since the talk-back began.
int tk_lv_talk_samples(int16_t *out, int *len);

} // extern "C"
