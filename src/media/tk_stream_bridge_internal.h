// The producer handle's layout, shared by the producer and the session code.
#pragma once

#include "media_bridge.h"
#include "tk_api_extradata.h"
#include "tk_api_stream_bridge.h"

struct tk_bridge_video_slot {
    VideoStreamInfo *info;
    tk_extradata_ctx *extractor;
    uint8_t *param_sets; // the slot's own copy of the sets last handed to info
    uint32_t param_sets_len;
    uint32_t in_use;
};

struct tk_bridge_audio_slot {
    AudioStreamInfo *info;
    uint32_t in_use;
};

struct tk_stream_bridge {
    uint32_t magic;
    MediaBridge *bridge;
    tk_bridge_video_slot video[TK_BRIDGE_VIDEO_SLOTS];
    tk_bridge_audio_slot audio[TK_BRIDGE_AUDIO_SLOTS];
};
