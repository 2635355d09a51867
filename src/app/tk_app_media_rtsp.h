// The application's RTSP side: the camera's server opened with its sessions
// "md0_0" (main video and audio), "md0_1" (sub video and audio) and the playback
// session, fed by the media dispatch; stopped and started again around a codec
// change. The callbacks that the streams give the server live here too.
#pragma once

#include "rtsp_server.h" // tk_rtsp_cmd_handler
#include "tk_rtsp_playback.h"

#include <cstdint>

extern "C" {

// Opens and starts the server once: 0, 16 on a failure (logged).
int tk_app_media_rtsp_start(void);
void tk_app_media_rtsp_stop(void);
// Around a codec change: the stop remembers whether the server ran, and the start
// starts it again only then (a server not yet started stays so).
void tk_app_media_rtsp_restart_stop(void);
int tk_app_media_rtsp_restart_start(void);

// The handler of the RTSP method "CMD", registered by the command module before
// the server starts; without it "CMD" gets an empty answer.
void tk_app_media_rtsp_cmd_handler_register(tk_rtsp_cmd_handler handler);

// The alarm-text sink: the text goes to every video client over TCP while the
// server exists.
void tk_app_media_rtsp_send_by_extra_channel(const char *text, int length);

// Callbacks of the streams (on the server's event-loop thread).
void OnSendErrorCb(void *arg, unsigned int client_id);
void tk_app_media_rtsp_localplayback_start(void *arg, unsigned int client_id);
void tk_app_media_rtsp_localplayback_stop(void *arg, unsigned int client_id);
void tk_app_media_rtsp_localplayback_pause(void *arg, unsigned int client_id);
void tk_app_media_rtsp_localplayback_seek(void *arg, unsigned int client_id, int64_t timestamp);

// The playback bridge's message builders ("rtsp_playback" messages with the
// command code and its fields), registered by the hooks.
extern const tk_rtsp_playback_msg_ops tk_app_playback_msg_ops;

} // extern "C"
