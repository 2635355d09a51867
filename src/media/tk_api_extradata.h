// Parameter-set extractor: FFmpeg's "extract_extradata" bitstream filter run over
// an H.264 or H.265 access unit, giving the SPS/PPS (and VPS) it carries.
#pragma once

#include <cstdint>

extern "C" {

typedef struct tk_extradata_ctx tk_extradata_ctx;

// codec 10 H.264, 11 H.265; null for any other codec or a filter failure.
tk_extradata_ctx *tk_api_extradata_open(int codec);
// The codec the extractor was opened for (0 for null).
int tk_api_extradata_codec(const tk_extradata_ctx *ctx);
// The parameter sets of the frame (Annex-B, three-byte start codes), or the copy
// cached by an earlier success. 0 with *out and *out_len set (the buffer belongs to
// the extractor), -1 when the frame holds none or ctx is null, -12 without memory,
// or the filter's error.
int tk_api_extradata_extract(tk_extradata_ctx *ctx, const uint8_t *data, int length, uint8_t **out, int *out_len);
// Drops the cached copy, so that the next extract looks at its frame again.
void tk_api_extradata_forget(tk_extradata_ctx *ctx);
// Accepts null.
void tk_api_extradata_close(tk_extradata_ctx *ctx);

} // extern "C"
