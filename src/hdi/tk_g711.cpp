// G.711 as ITU-T defines it, on 16-bit samples: the 13-bit (A-law) or 14-bit
// (mu-law) magnitude is placed in one of eight segments and the four bits below the
// segment's leading one become the mantissa; a decoder returns the middle of the
// code's interval.
#include "tk_g711.h"
#include "tk_log.h"
#include "tk_os.h"

namespace {

// Largest 16-bit magnitude of each segment.
const int kSegmentEnd[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

int segment_of(int magnitude)
{
    int s = 0;
    while (s < 8 && magnitude > kSegmentEnd[s])
        s++;
    return s;
}

const int kUlawBias = 132;     // 33 on the 14-bit scale
const int kUlawClip = 0x7F7B;  // magnitude + bias stays within 15 bits

} // namespace

extern "C" {

uint8_t tk_g711_alaw_encode(int16_t sample)
{
    int magnitude = sample;
    int mask = 0xD5;
    if (sample < 0) {
        magnitude = ~sample; // one's complement: -1 is the smallest negative step
        mask = 0x55;
    }
    int seg = segment_of(magnitude);
    int code;
    if (seg >= 8)
        code = 0x7F;
    else
        code = seg << 4 | ((magnitude >> (seg < 2 ? 4 : seg + 3)) & 0x0F);
    return (uint8_t)(code ^ mask);
}

uint8_t tk_g711_ulaw_encode(int16_t sample)
{
    int magnitude = sample;
    int mask = 0xFF;
    if (sample < 0) {
        magnitude = -magnitude;
        mask = 0x7F;
    }
    if (magnitude > kUlawClip)
        magnitude = kUlawClip;
    magnitude += kUlawBias;
    int seg = segment_of(magnitude);
    int code = seg >= 8 ? 0x7F : seg << 4 | ((magnitude >> (seg + 3)) & 0x0F);
    return (uint8_t)(code ^ mask);
}

int16_t tk_g711_alaw_expand(uint8_t code)
{
    code ^= 0x55;
    int seg = (code >> 4) & 0x07;
    int value = (code & 0x0F) << 4;
    if (seg == 0)
        value += 8;
    else
        value = (value + 0x108) << (seg - 1);
    return (int16_t)((code & 0x80) ? value : -value);
}

int16_t tk_g711_ulaw_expand(uint8_t code)
{
    code = (uint8_t)~code;
    int value = (((code & 0x0F) << 3) + kUlawBias) << ((code >> 4) & 0x07);
    return (int16_t)((code & 0x80) ? kUlawBias - value : value - kUlawBias);
}

void tk_g711_encode(int alaw, const int16_t *in, size_t n, uint8_t *out)
{
    uint8_t (*encode)(int16_t) = alaw ? tk_g711_alaw_encode : tk_g711_ulaw_encode;
    for (size_t i = 0; i < n; i++)
        out[i] = encode(in[i]);
}

int tk_g711_decode(int16_t *out, int *out_len, const uint8_t *alaw, int count)
{
    if (!out || !out_len || !alaw || count < 0)
        return TK_ERR_FAIL;
    if (*out_len < 2 * count) {
        tk_log_error("g711_decode failed, out_len is too short");
        *out_len = 0;
        return TK_ERR_FAIL;
    }
    for (int i = 0; i < count; i++)
        out[i] = tk_g711_alaw_expand(alaw[i]);
    *out_len = 2 * count;
    return 0;
}

} // extern "C"
