// What one viewer receives, muxed into a Matroska file with libavformat: H.264
// or H.265 video and G.711 A-law or PCM audio (AAC frames are counted, not kept).
// The file starts at the first video key frame (a viewer's player cannot show
// anything before it), or at the first audio frame of a sink without video.
// Time stamps are made to start at 0 and to rise within each track.
// Not thread-safe: the owner serialises the calls.
#pragma once

#include "lv_api.h"

#include <cstdint>
#include <string>

struct lv_sink;

// video or audio may be null (no such track). Null on failure.
lv_sink *lv_sink_open(const std::string &path, const lv_video_param *video, const lv_audio_param *audio);
// 0 when the frame was taken (kept, or skipped before the start); LV_ERR_IO
// when the muxer failed.
int lv_sink_video(lv_sink *sink, const uint8_t *data, int length, bool key, uint64_t timestamp_ms);
int lv_sink_audio(lv_sink *sink, const uint8_t *data, int length, uint64_t timestamp_ms);
// Frames written to the file, per track.
int lv_sink_video_frames(const lv_sink *sink);
int lv_sink_audio_frames(const lv_sink *sink);
// Finishes the file and frees the sink; accepts null.
void lv_sink_close(lv_sink *sink);
