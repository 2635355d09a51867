// The RTSP server's audio: G.711 A-law at 16 kHz in, G.711 at 8 kHz out.
#pragma once

#include <cstdint>

extern "C" {

// Converts count A-law bytes (16 kHz mono) to A-law (alaw_out 1) or mu-law (0) at
// 8 kHz into out. *out_len is the capacity of out in bytes on entry and the bytes
// written on return; input of any length is converted in pieces that fit the
// converter's buffers, and what does not fit out stays in the resampler for the
// next call. 0, or -1 for missing data, a zero count or a converter that cannot
// be made.
int tk_audio_convert(int alaw_out, const uint8_t *alaw, int count, uint8_t *out, int *out_len);

} // extern "C"
