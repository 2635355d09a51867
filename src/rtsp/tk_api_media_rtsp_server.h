// The camera's RTSP server as the application sees it: open a server, create its
// streams (by stream id: 0 main video, 1 sub video, 3 audio, 10 and 11 playback
// video and audio), publish sessions, register the "CMD" handler, start it, push
// encoded frames, and stop and close it again. Every call is serialised by
// live_rtsp_mutex; start, stop and close wait for the event-loop thread without
// holding it. Results: 0, or -1 for a null context, a context without server or
// a refused argument.
#pragma once

#include "tk_ports.h"

#include <cstdint>
#include <pthread.h>

#include "rtsp_server.h" // tk_rtsp_cmd_handler

struct AVPacket;

extern "C" {

#define TK_RTSP_STREAM_SLOTS 12
// The camera's server: RTSP, and RTSP tunnelled over HTTP.
#define TK_RTSP_PORT TK_PORT_RTSP
#define TK_RTSP_HTTP_PORT TK_PORT_RTSP_HTTP

typedef struct rtsp_server_context rtsp_server_context;

// codec: 105 G.711 A-law or 103 are accepted; 104 names G.711 mu-law.
typedef struct rtsp_audio_info {
    int streamid;
    int codec;
    int sample_rate;
    int bytes_per_sample;
    int channels;
    int bitrate_kbps;
} rtsp_audio_info;

// codec: 10 H.264, any other value H.265.
typedef struct rtsp_video_info {
    int streamid;
    int codec;
    int width;
    int height;
    int reserved;
} rtsp_video_info;

// Called on the event-loop thread with the RTSP client session id; a null
// callback is not called.
typedef void (*rtsp_client_cb)(void *arg, unsigned int client_id);
typedef void (*rtsp_seek_cb)(void *arg, unsigned int client_id, int64_t position_ms);

typedef struct rtsp_video_callbacks {
    rtsp_client_cb start;
    rtsp_client_cb stop;
    rtsp_client_cb pause;
    rtsp_seek_cb seek;
    rtsp_client_cb send_error;
    void *arg;
} rtsp_video_callbacks;

extern pthread_mutex_t live_rtsp_mutex;

// bind_address: a dotted address or null/empty for all interfaces; http_port 0:
// no tunnelling. Null when the server cannot be created.
rtsp_server_context *tk_api_media_rtsp_server_open(const char *bind_address, int rtsp_port, int http_port);
int tk_api_media_rtsp_server_start(rtsp_server_context *ctx);
int tk_api_media_rtsp_server_stop(rtsp_server_context *ctx);
int tk_api_media_rtsp_server_set_callback(rtsp_server_context *ctx, tk_rtsp_cmd_handler handler);
// The text goes to every client that streams video over TCP (extra channel).
int tk_api_media_rtsp_server_send_extra(rtsp_server_context *ctx, const char *text, int length);
// second: the output codec (null: as the first).
int tk_api_media_rtsp_server_creat_audio_stream(rtsp_server_context *ctx, const rtsp_audio_info *info,
                                                const rtsp_audio_info *second);
int tk_api_media_rtsp_server_creat_video_stream(rtsp_server_context *ctx, const rtsp_video_info *info,
                                                const rtsp_video_callbacks *callbacks);
// audio_streamid -1: a session with the video track only.
int tk_api_media_rtsp_server_bind_sms(rtsp_server_context *ctx, const char *name, int audio_streamid,
                                      int video_streamid);
// frame_type 0 or 10: key frame; pts and dts in ms. The data is copied.
int tk_api_media_rtsp_server_push_frame(rtsp_server_context *ctx, int streamid, int frame_type, const uint8_t *data,
                                        int length, int64_t pts_ms, int64_t dts_ms);
// The packet's stream_index is the stream id; the caller keeps its reference.
int tk_api_media_rtsp_server_push_packet(rtsp_server_context *ctx, AVPacket *pkt);
int tk_api_media_rtsp_server_remove_client(rtsp_server_context *ctx, unsigned int client_id);
int tk_api_media_rtsp_server_close(rtsp_server_context *ctx);

} // extern "C"
