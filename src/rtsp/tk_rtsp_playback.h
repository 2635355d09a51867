// The playback bridge: an RTSP client's play, stop, pause and seek of the
// playback session become playback messages (commands 163, 164, 165, 167) for
// the session layer, on the fixed sub handle 120.
#pragma once

#include <cstdint>

class iot_msg;

extern "C" {

#define TK_RTSP_PLAYBACK_HANDLE 120
#define TK_RTSP_PLAYBACK_SESSION_KIND 4

enum {
    TK_RTSP_PLAYBACK_START = 163,
    TK_RTSP_PLAYBACK_STOP = 164,
    TK_RTSP_PLAYBACK_PAUSE = 165,
    TK_RTSP_PLAYBACK_SEEK = 167,
};

// What one command carries into its message.
typedef struct tk_rtsp_playback_cmd {
    int code;
    int has_play_fields; // start: mode, mode text, speed and sequence are set
    int mode;
    const char *mode_text;
    const char *speed;
    int sequence;
    int has_start_time; // seek: start_time is set
    int64_t start_time; // ms
} tk_rtsp_playback_cmd;

// The message layer's part: make the playback message for a command (service 6,
// head "03", "MD031", "00000000", the command code, no reply code, channel 0),
// give its text for the log, and add a session for a handle. Registered by the
// message layer; without it no message is made.
typedef struct tk_rtsp_playback_msg_ops {
    iot_msg *(*create)(const tk_rtsp_playback_cmd *cmd);
    const char *(*text)(iot_msg *msg);
    void (*session_add)(unsigned long handle, int kind);
} tk_rtsp_playback_msg_ops;

typedef int64_t (*tk_rtsp_playback_msg_cb)(unsigned long handle, iot_msg *msg);

// ops null: none.
void tk_rtsp_playback_set_msg_ops(const tk_rtsp_playback_msg_ops *ops);
// Stores the callback that receives every message; the first call also adds the
// session of handle 120.
void tk_rtsp_playback_register(tk_rtsp_playback_msg_cb callback);
// 0 when a message went to the callback, -1 otherwise.
int tk_rtsp_playback_start(int unused);
int tk_rtsp_playback_stop(int unused);
int tk_rtsp_playback_pause(void);
int tk_rtsp_playback_seek(int64_t position_ms);

} // extern "C"
