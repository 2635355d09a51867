// G.711 (ITU-T): 16-bit linear samples to 8-bit A-law or mu-law codes and back.
// The capture task, the talk-back path and the RTSP converter share these.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define TK_G711_ALAW_SILENCE 0xD5 // the code of sample 0
#define TK_G711_ULAW_SILENCE 0xFF

uint8_t tk_g711_alaw_encode(int16_t sample);
uint8_t tk_g711_ulaw_encode(int16_t sample);
int16_t tk_g711_alaw_expand(uint8_t code);
int16_t tk_g711_ulaw_expand(uint8_t code);
// n samples to n codes; alaw 1 for A-law, 0 for mu-law.
void tk_g711_encode(int alaw, const int16_t *in, size_t n, uint8_t *out);

// Talk-back: count A-law bytes to 16-bit samples. *out_len is the capacity of out
// in bytes on entry and the bytes written on return. Below 2 x count: 16, *out_len 0.
int tk_g711_decode(int16_t *out, int *out_len, const uint8_t *alaw, int count);

} // extern "C"
