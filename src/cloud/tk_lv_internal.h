// Inside the live-view glue: the context with its slots, shared by the tk_lv_*
// files. See tk_lv.h for the threads and the locks.
#pragma once

#include "lv_api.h"
#include "tk_lv.h"
#include "tk_os.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// What the pre-event sender keeps between frames; written only by the one
// thread that sends the slot's frames.
struct tk_lv_pacing {
    uint8_t started = 0;        // the first frame came: first_ms is set
    uint8_t have_key = 0;       // the first key frame came: first_key_ts is set
    int32_t complete_sent = 0;  // the kit was told the buffered part is out
    uint64_t first_ms = 0;      // steady clock at the first frame
    uint64_t first_key_ts = 0;  // timestamp of the first key frame
    uint64_t last_ts = 0;       // timestamp of the last video frame
    int32_t dropping = 0;       // video waits for the next key frame
    int32_t dropped = 0;        // frames dropped while waiting
};

// A value-initialised slot is a free one.
struct tk_lv_slot {
    int32_t service_id = -1; // the kit's id of the viewer's stream, -1 when free
    int32_t stream_type = TK_LV_TYPE_LIVE;
    int32_t handle = -1; // the slot index, -1 when free
    int32_t key_request = 0; // the viewer asked for a key frame
    int32_t intercom_on = 0;
    int32_t speaker_only = 0; // the slot exists only for talk-back
    uint64_t playback_start = 0; // ms
    uint64_t position = 0;       // ms
    uint64_t playback_base = 0;  // ms
    uint8_t playback_started = 0; // the viewer's start command came
    int32_t speed = 0;
    int32_t key_only = 0; // the viewer wants key frames only
    tk_lv_pacing pacing;
};

struct tk_lv_context {
    std::mutex mutex; // guards slots
    std::atomic<bool> initialised{false};
    std::atomic<tk_client_p2p_event_fn> p2p_cb{nullptr};
    std::atomic<tk_client_msg_handler> msg_cb{nullptr};
    std::atomic<void *> p2p_arg{nullptr};
    char product_key[21] = {};
    char device_name[33] = {};
    char device_secret[65] = {};
    tk_lv_slot slots[TK_LV_SLOTS];
};

tk_lv_context &tk_lv_ctx(void);

/* Slots (tk_lv_context.cpp). Every function copies under the mutex and calls out
 * without it. */
// Takes the first free slot for service_id with the fields of init (service id
// and handle are set here), then raises P2P event 1. The index, or -1 when all
// 20 are taken.
int tk_lv_session_add(int service_id, const tk_lv_slot &init);
// A copy of the slot of service_id; false when none.
bool tk_lv_session_find(int service_id, tk_lv_slot *copy);
// Raises P2P event 3 for the slot of service_id, then frees it.
void tk_lv_session_del(int service_id);
// A copy of slot handle (0..19) in use; take_key_request also clears its pending
// key-frame request (the copy keeps it). false for a bad or free handle.
bool tk_lv_stream_session_get(intptr_t handle, tk_lv_slot *copy, bool take_key_request = false);
// Runs change on the slot of service_id under the mutex (change must not call
// out); the slot after the change in *copy. false when none.
bool tk_lv_session_update(int service_id, const std::function<void(tk_lv_slot &)> &change, tk_lv_slot *copy);
// The pre-event sender's state back into slot handle, if it still belongs to
// service_id.
void tk_lv_pacing_store(intptr_t handle, int service_id, const tk_lv_pacing &pacing);

/* Stream start (tk_lv_stream.cpp) */
// The device's audio as the kit wants it; false (out holds the defaults) when a
// setting is not supported.
bool tk_lv_device_audio(lv_audio_param *out);
// lv_stream_start_service for the slot of service_id with the device's
// parameters; a live slot always passes 10000. 0, 1 without a slot, or the kit's
// negative result.
int tk_lv_stream_start(int service_id, double start_value);

/* Notices to the application (tk_lv_notice.cpp) */
void tk_lv_notify_start(const tk_lv_slot &slot, uint64_t position_ms);
void tk_lv_notify_stop(const tk_lv_slot &slot);
void tk_lv_notify_playback_cmd(const tk_lv_slot &slot, bool pause);
void tk_lv_notify_iframe(const tk_lv_slot &slot);

/* Frames to the kit (tk_lv_send.cpp) */
// Tries once, then every 20 ms while the kit answers "busy" and the tries have
// not passed window_ms. 0, or 16 (logged).
int tk_lv_send_video(int service_id, int codec, const uint8_t *data, int length, int key, uint64_t ts,
                     int64_t window_ms);
int tk_lv_send_audio(int service_id, int codec, const uint8_t *data, int length, uint64_t ts, int64_t window_ms);

/* Talk-back (tk_lv_talk.cpp) */
void tk_lv_talk_free(void);

/* The kit's callbacks (tk_lv_callbacks.cpp, tk_lv_talk.cpp) */
int start_push_streaming_cb(int service_id, int type, const lv_stream_param *param);
int stop_push_streaming_cb(int service_id);
int on_push_streaming_cmd_cb(int service_id, int cmd, const lv_stream_cmd_param *param);
int startVoiceIntercomCallback(int service_id);
int stopVoiceIntercomCallback(int service_id);
int voice_intercom_receive_metadata_cb(int service_id, const lv_audio_param *param);
void VoiceIntercomReceiveDataCallback(const char *data, int length);
int queryStorageRecordCallback(int service_id, const char *request);
int queryStorageRecordByMonthCallback(int service_id, const char *month);
int triggerPicCaptureCallback(const char *trigger_id);
int triggerRecordCallback(int type, int duration, int pre_duration);
void ali_log_cb(int level, const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
