// The viewer side of the live-view kit stand-in, for tests and tools: what a
// cloud viewer would do, and a knob to make the kit refuse frames. Every viewer
// action is queued and raised as a callback on the kit's thread, as the real kit
// does when a viewer's request arrives.
//
// Files under $TK_ROOT/tmp/lvsim/ (what viewers would receive):
//   stream_<id>.mkv  the stream of service <id>: its video and audio (Matroska)
//   talk_<id>.mka    the device's talk-back audio to the viewer of service <id>
//   pic_<n>.jpg      alarm pictures, n from 1
//   kit.log          one line per call the camera made and per callback raised
#pragma once

#include "lv_api.h"

#include <string>

extern "C" {

// A new viewer asks for a stream (LV_STREAM_*; param may be null). The service
// id the kit gave it, or LV_ERR_STATE (no kit), LV_ERR_BUSY (the viewer limit
// of its kind is reached: no callback is raised).
int lvsim_viewer_start(int type, const lv_stream_param *param);
// The viewer leaves: stop_push_streaming_cb. LV_ERR_NO_SERVICE when unknown.
int lvsim_viewer_stop(int service_id);
int lvsim_viewer_command(int service_id, int cmd, const lv_stream_cmd_param *param);
// Talk-back: service_id 0 starts a viewer that only talks (a new id, returned);
// start_voice_intercom_cb, then the metadata callback with peer.
int lvsim_viewer_talk_start(int service_id, const lv_audio_param *peer);
// LV_ERR_STATE unless the viewer's talk-back was started.
int lvsim_viewer_talk_data(int service_id, const void *data, int length);
int lvsim_viewer_talk_stop(int service_id);
// The cloud asks for a picture: trigger_pic_capture_cb.
int lvsim_trigger_picture(const char *trigger_id);

// The next n frames sent to service_id (video or audio) are refused.
void lvsim_refuse_frames(int service_id, int n);
// Waits until every queued callback has returned. 0, or -1 after timeout_ms.
int lvsim_sync(int timeout_ms);

} // extern "C"

// Path of a file of the sink folder ("stream_3.mkv"), under the root.
std::string lvsim_path(const char *name);

extern "C" {
// The cloud asks for the recording list (by_month 0) or the days of a month;
// request is passed on as it is.
int lvsim_query_records(int by_month, const char *request);
}
