// The client layer's C interface: what the application, the media side and the
// transports (cloud client, Link Visual viewers, RTSP playback, the web program's
// RPC channel) call. Twelve sessions bind a transport's own handle (the sub
// handle) to a session handle 1..12: 1 the cloud client, 2 web, 3 ONVIF, 4..12
// Link Visual viewers. The layer records each session's services and live
// resolution, turns transport events into application events, hands messages to
// the application and sends encoded frames to viewer sessions.
//
// Threads: every function may be called from any thread. The application's event
// and message callbacks run on the caller's thread with no lock of this layer held.
#pragma once

#include "tk_api_stream_bridge.h"
#include "tk_os.h"

#include <cstdint>

class iot_msg;
class esSndlist;

extern "C" {

#define TK_CLIENT_SESSION_MAX 12

// Event sources of event_notify.
enum { TK_CLIENT_SRC_P2P = 1, TK_CLIENT_SRC_IOT = 2, TK_CLIENT_SRC_SM = 3 };
// Cloud client events (source 2).
enum {
    TK_IOT_EVENT_CONNECTED = 0,
    TK_IOT_EVENT_BIND = 2,
    TK_IOT_EVENT_UNBIND = 3,
    TK_IOT_EVENT_DISCONNECTED = 4,
    TK_IOT_EVENT_OTA_FIRST = 10, // 10..13 firmware download and upgrade
    TK_IOT_EVENT_OTA_LAST = 13,
};
// Link Visual events (source 1).
enum { TK_P2P_EVENT_ADDED = 1, TK_P2P_EVENT_REMOVED = 3, TK_P2P_EVENT_RESTART = 6 };

// Session types of a transport.
enum { TK_SESSION_TYPE_P2P = 0, TK_SESSION_TYPE_IOT = 1, TK_SESSION_TYPE_WEB = 2, TK_SESSION_TYPE_ONVIF = 3 };
// Service types: n is bit n-1 of a session's service bits; 7 is all of them.
enum {
    TK_SERVICE_NONE = 0,
    TK_SERVICE_LIVE = 1,
    TK_SERVICE_PLAYBACK = 2,
    TK_SERVICE_SPEAKER = 3,
    TK_SERVICE_ALARM = 4,
    TK_SERVICE_ALL = 7,
};
// Resolution codes at this interface (live stream kinds 1, 2, 3).
enum { TK_RES_480 = 1, TK_RES_720 = 2, TK_RES_1080 = 4 };

#define TK_FRAME_TYPE_KEY 0
#define TK_FRAME_TYPE_P 1
#define TK_FRAME_TYPE_AUDIO 10

// Audio codec codes of the stream parameters.
enum { TK_AUDIO_CODEC_PCM = 100, TK_AUDIO_CODEC_AAC = 102, TK_AUDIO_CODEC_G711A = 105 };

typedef struct tk_audio_params {
    int32_t reserved; // 0
    int32_t codec;    // 100 PCM, 102 AAC, 105 G.711 A-law
    int32_t sample_rate;
    int32_t depth_code; // 2 for 16-bit samples, else 1
    int32_t channels;
    int32_t bit_rate;
} tk_audio_params;

// Six words handed with every frame: audio parameters, or for video the bridge
// stream's information with the frame's codec in place of the stored one.
typedef union tk_stream_params {
    tk_audio_params audio;
    tk_bridge_video_info video;
} tk_stream_params;

// What a viewer session's send gets with each frame.
typedef struct tk_media_frame_info {
    int64_t timestamp; // ms
    int32_t frame_type; // 0 key, 1 P, 10 audio
    uint8_t flag;       // passed on from the frame source
    uint8_t prebuffer_flag; // a pre-event frame: the flag again (1 once the buffered frames are sent)
    tk_stream_params params;
} tk_media_frame_info;

// The application's callbacks. The message belongs to the layer: the callback
// must not keep it.
typedef int (*tk_client_event_cb)(int source, int event, int session);
typedef int (*tk_client_msg_cb)(const char *service_type, iot_msg *msg, int session);

/* Start and stop */
// Reads the device identity, starts the cloud side and the login task "client".
// The result of starting the task; with the identity unreadable the read error
// (16): the RPC channel is registered, no task is started.
int tk_api_client_init(void);
int tk_api_client_stop(void);
// Audio and main-stream video parameters from the settings; 0, or 16 when a codec
// is not supported (the other parameters are still loaded).
int tk_api_client_load_stream_params(void);
// 1 when the cloud is connected.
int tk_api_client_is_connected(void);

/* Transport entry points (registered with the transports) */
int tk_api_client_p2p_event_handle(void *ctx, intptr_t sub_handle, int event);
int tk_api_client_iot_event_handle(intptr_t sub_handle, int event);
// Delivers the message to the application and deletes it, in every case. 0 when
// it was delivered, 16 when no session is bound to the sub handle or no
// application callback is set.
int tk_api_client_iot_msg_handle(intptr_t sub_handle, iot_msg *msg);

/* The application's callbacks */
int tk_api_client_set_event_cb(tk_client_event_cb cb);
int tk_api_client_set_msg_cb(tk_client_msg_cb cb);

/* Frames to viewer sessions: 0, or -1 when the session is not a viewer or the
 * send failed. ctx carries the session handle ((void *)(intptr_t)handle), so both
 * are the media side's own callback types: the media-bridge consumer's send
 * callback (start_tag's low byte is the flag) and the pre-event buffer's. */
int tk_api_client_live_send_data(void *ctx, int stream_id, int codec, int frame_type, uint64_t pts, int start_tag,
                                 const uint8_t *data, int length);
int tk_api_client_prebuffer_send_data(void *ctx, int codec, int frame_type, uint64_t ts, int live,
                                      const uint8_t *data, int length);

/* Sessions */
// Replies do not leave the device through this layer: always 16.
int tk_api_client_session_send(int session, const char *text, int length);
// Test seam: an observer that sees every text handed to tk_api_client_session_send
// (session, text, length), on the caller's thread, before the session refuses it.
// Null removes it; the program registers none.
typedef void (*tk_client_send_observer)(int session, const char *text, int length);
void tk_api_client_set_send_observer(tk_client_send_observer observer);
int tk_api_client_session_start_service(int session, int service, int resolution);
int tk_api_client_session_stop_service(int session, int service);
// Handles of the sessions holding the service (0 or 7: any) into array; count in:
// its room (at least 12), out: how many. 0 or 16.
int tk_api_client_session_list(int service, int *array, int *count);
int tk_api_client_session_is_live(int session);
int tk_api_client_session_is_playback(int session);
int tk_api_client_session_is_speaker(int session);
int tk_api_client_session_is_alarm(int session);
int tk_api_client_session_services(int session);
// Live stream kinds as resolution codes: kind 1 gives 4, kind 3 gives 1, else -1.
int tk_api_client_live_max_kind(void);
int tk_api_client_session_resolution(int session);
// 1 when the session is the only one holding that resolution's live stream kind.
int tk_api_client_get_service_capbility(int session, int resolution);

/* Cloud client forwards */
int tk_api_client_iot_report_string(int type, const char *text, int size);
int tk_api_client_iot_post_event(int type, const char *text);
int tk_api_client_set_power_state(int on);
int tk_api_client_iot_query_time(void);
int tk_api_client_set_time_cb(void (*cb)(int64_t ms));
// 0 whatever the encoder answers: a grid it refuses leaves out empty.
int tk_api_client_md_cells_encode(const char *grid, char *out);

/* Viewer sessions and their media-bridge consumers */
// 0; 1 for a null list, a session handle of -1 or one that names no session.
int tk_api_bridge_bind(int session, esSndlist *list, int key);
// 0; 1 for handle -1; 16 when no entry matches.
int tk_api_bridge_unbind(int session, int key);
esSndlist *tk_api_get_bridge(int session, int key);
// 0, or 1 for null.
int tk_api_set_bridge_handle(tk_stream_bridge *handle);
tk_stream_bridge *tk_api_get_bridge_handle(void);

} // extern "C"
