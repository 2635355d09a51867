// The live-view kit's calls, as the camera makes them: cloud viewers watch live
// video, stored recordings and the pre-event buffer, talk back, and receive alarm
// pictures. On the host this is an in-process stand-in (README.md): what a viewer
// would receive goes to files under the root.
//
// Threads: the kit raises every callback of lv_config on its own thread "lv_kit",
// one at a time, never on the thread of a call below, and holds none of its locks
// while a callback runs, so a callback may call back into the kit. lv_deinit waits
// for a running callback and must not be called from one.
#pragma once

#include <cstdint>

extern "C" {

// start_push_streaming_cb types.
enum {
    LV_STREAM_LIVE = 0,
    LV_STREAM_STORAGE_FILE = 1,
    LV_STREAM_BY_TIME = 2,
    LV_STREAM_PRE_EVENT = 3,
};

// on_push_streaming_cmd_cb commands.
enum {
    LV_CMD_START = 0,
    LV_CMD_PAUSE = 1,
    LV_CMD_RESUME = 2,
    LV_CMD_SEEK = 3,
    LV_CMD_STOP = 4,
    LV_CMD_SET_PARAM = 5,
    LV_CMD_IFRAME = 6,
};

enum { LV_VIDEO_H264 = 0, LV_VIDEO_H265 = 1 };
enum { LV_AUDIO_PCM = 0, LV_AUDIO_G711A = 1, LV_AUDIO_AAC = 2 };

// Results of the calls besides 0.
enum {
    LV_ERR_PARAM = -1,     // bad argument
    LV_ERR_STATE = -2,     // kit not initialised, or the call comes too early
    LV_ERR_NO_SERVICE = -3, // no such stream service (never started or stopped)
    LV_ERR_BUSY = -4,      // frame refused: the caller may try again
    LV_ERR_IO = -5,        // the kit could not keep the frame
};

typedef struct lv_video_param {
    int codec; // LV_VIDEO_*
    int fps;
} lv_video_param;

typedef struct lv_audio_param {
    int format;      // LV_AUDIO_*
    int sample_rate; // index: 8 = 16000 Hz, 11 = 8000 Hz (0 96000 .. 12 7350)
    int sample_bits; // 1 = 16 bit, 0 = 8 bit
    int channel;     // 1 = stereo, 0 = mono
} lv_audio_param;

// A stored-recording request. Times are seconds.
typedef struct lv_stream_param {
    char file_name[64];  // storage file (LV_STREAM_STORAGE_FILE)
    uint32_t start_time; // by time: first second
    uint32_t stop_time;  // by time: last second
    uint32_t offset;     // seconds into the recording where the viewer starts
    uint32_t base_time;  // storage file: the recording's start in the viewer's time
} lv_stream_param;

// A playback viewer's command; seek_time in ms from the start of the playback.
typedef struct lv_stream_cmd_param {
    uint32_t seek_time;
    uint32_t speed;
    uint32_t key_only;
} lv_stream_cmd_param;

typedef void (*lv_log_cb)(int level, const char *file, int line, const char *fmt, ...);

typedef struct lv_config {
    char product_key[21];
    char device_name[33];
    char device_secret[65];
    int log_level;   // the kit logs levels up to this one (1 error .. 6 verbose)
    int log_dest;    // 2: through log_cb; else the kit keeps quiet
    lv_log_cb log_cb;
    int storage_record_mode;
    int live_max_num; // live and pre-event viewers at once (0: 4)
    int vod_max_num;  // playback viewers at once (0: 2)
    int pre_event_record;
    const char *stream_save_path; // null: the kit saves nothing on its own
    int reserved[8];

    // A viewer asks for a stream; param is null for live and pre-event.
    int (*start_push_streaming_cb)(int service_id, int type, const lv_stream_param *param);
    int (*stop_push_streaming_cb)(int service_id);
    int (*on_push_streaming_cmd_cb)(int service_id, int cmd, const lv_stream_cmd_param *param);
    int (*start_voice_intercom_cb)(int service_id);
    int (*stop_voice_intercom_cb)(int service_id);
    // The viewer's talk-back audio format, before its first data.
    int (*voice_intercom_receive_metadata_cb)(int service_id, const lv_audio_param *param);
    void (*voice_intercom_receive_data_cb)(const char *data, int length);
    // request: the viewer's query as sent (JSON text).
    int (*query_storage_record_cb)(int service_id, const char *request);
    int (*query_storage_record_by_month_cb)(int service_id, const char *month);
    int (*trigger_pic_capture_cb)(const char *trigger_id);
    int (*trigger_record_cb)(int type, int duration, int pre_duration);
} lv_config;

// The adapter's input for a service request or message that the thing-model kit
// received (type LV_ADAPTER_SERVICE); texts need not be NUL-terminated.
typedef struct lv_linkkit_service_input {
    int dev_id;
    const char *request_id;
    int request_id_len;
    const char *service_id;
    int service_id_len;
    const char *payload;
    int payload_len;
} lv_linkkit_service_input;

enum { LV_ADAPTER_SERVICE = 1, LV_ADAPTER_CONNECTED = 3 };

// 0, or LV_ERR_PARAM for a missing callback or credential, LV_ERR_STATE when
// already initialised or the sink folder cannot be made.
int lv_init(const lv_config *config);
// Stops the kit: viewers end (no callbacks), files are finished. 0, or
// LV_ERR_STATE when not initialised or called from a callback.
int lv_deinit(void);

// Opens (or re-opens with new parameters, e.g. after a key-frame request) the
// stream of a viewer announced by start_push_streaming_cb. start_value: the
// playback length in ms, or what the caller passes for live (unused here).
int lv_stream_start_service(int service_id, int timeout_ms, const lv_video_param *video,
                            const lv_audio_param *audio, double start_value);
// 0 when the frame was taken; LV_ERR_BUSY when refused (try again).
int lv_stream_send_video(int service_id, int codec, const uint8_t *data, int length, int key_frame,
                         uint64_t timestamp_ms);
int lv_stream_send_audio(int service_id, int format, const uint8_t *data, int length, uint64_t timestamp_ms);
// The pre-event stream has delivered its buffered part.
int lv_stream_send_pre_complete(int service_id);

// Device-to-viewer talk-back audio.
int lv_voice_intercom_start(int service_id, const lv_audio_param *audio);
int lv_voice_intercom_send_audio(int service_id, const uint8_t *data, int length, uint64_t timestamp_ms);
int lv_voice_intercom_stop(int service_id);

// An alarm picture for the viewers' app. event_type 0: a capture the cloud asked
// for. 0 on success.
int lv_post_alarm_picture(const uint8_t *jpeg, int length, int event_type, const char *trigger_id,
                          const char *extra);

// LV_ADAPTER_CONNECTED (input null) once the cloud is connected;
// LV_ADAPTER_SERVICE (input lv_linkkit_service_input) for a viewer's service
// request, refused (LV_ERR_STATE) before LV_ADAPTER_CONNECTED. Negative on failure.
int lv_linkkit_adapter(int type, const void *input);

} // extern "C"
