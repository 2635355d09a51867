// Pure decoders and encoders of the command socket's records: no state, no
// calls out, so they are fuzzed on their own.
#include "tk_onvif_cmd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Reads a 16-byte little-endian header as magic, code, length and reserved, filling h even when it
// then answers -1. It answers 0 only when the magic matches and length is at most
// TK_ONVIF_PAYLOAD_MAX, the bound QZ_ONVIF_ParseListenPacket relies on when it receives length
// bytes into its fixed payload buffer.
int tk_onvif_header_decode(const uint8_t *bytes, size_t n, tk_onvif_cmd_header *h)
{
    if (!bytes || n < TK_ONVIF_HEADER_LEN)
        return -1;
    h->magic = tk_onvif_get_u32(bytes);
    h->code = tk_onvif_get_u32(bytes + 4);
    h->length = tk_onvif_get_u32(bytes + 8);
    h->reserved = tk_onvif_get_u32(bytes + 12);
    return h->magic == TK_ONVIF_MAGIC && h->length <= TK_ONVIF_PAYLOAD_MAX ? 0 : -1;
}

void tk_onvif_header_encode(const tk_onvif_cmd_header *h, uint8_t out[TK_ONVIF_HEADER_LEN])
{
    tk_onvif_put_u32(out, h->magic);
    tk_onvif_put_u32(out + 4, h->code);
    tk_onvif_put_u32(out + 8, h->length);
    tk_onvif_put_u32(out + 12, h->reserved);
}

// Little-endian whatever the host's byte order: bytes 01 02 03 04 give 0x04030201.
uint32_t tk_onvif_get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int32_t tk_onvif_get_i32(const uint8_t *p)
{
    return (int32_t)tk_onvif_get_u32(p);
}

float tk_onvif_get_float(const uint8_t *p)
{
    uint32_t bits = tk_onvif_get_u32(p);
    float f;
    // memcpy moves the bit pattern without a type-punned pointer, so the float carries the four
    // received bytes.
    memcpy(&f, &bits, sizeof f);
    return f;
}

void tk_onvif_put_u32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void tk_onvif_put_float(uint8_t *p, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    tk_onvif_put_u32(p, bits);
}

std::string tk_onvif_get_text(const uint8_t *p, size_t size)
{
    // Stops at the first NUL within size bytes; with none, all size bytes become the string.
    const void *nul = memchr(p, 0, size);
    size_t n = nul ? (size_t)(static_cast<const uint8_t *>(nul) - p) : size;
    return std::string(reinterpret_cast<const char *>(p), n);
}

void tk_onvif_put_text(uint8_t *p, size_t size, const std::string &text)
{
    // A zero-size field gets nothing, not even a terminator; otherwise text is cut to size - 1
    // bytes, so size 4 and "abcdef" store "abc" and a 0.
    if (!size)
        return;
    size_t n = std::min(text.size(), size - 1);
    memcpy(p, text.data(), n);
    p[n] = 0;
}

// Maps a 1920 x 1080 pixel point to -1..1 with y upward: px 0, 960, 1920 give -1, 0, 1, and py 0
// gives 1.
void tk_onvif_osd_to_onvif(int px, int py, float *x, float *y)
{
    *x = (float)(((double)px * 100 / 1920 - 50) / 50);
    *y = (float)((50 - (double)py * 100 / 1080) / 50);
}

bool tk_onvif_osd_from_onvif(float x, float y, int *px, int *py)
{
    // Out-of-range and non-finite input is refused before any write; the rest maps back by
    // truncation, so x 0, y 1 give px 960, py 0.
    if (!std::isfinite(x) || !std::isfinite(y) || x < -1 || x > 1 || y < -1 || y > 1)
        return false;
    *px = (int)((x * 50 + 50) * 1920 / 100);
    *py = (int)((50 - y * 50) * 1080 / 100);
    return true;
}

void tk_onvif_stream_decode(const uint8_t rec[32], tk_onvif_stream_record *s)
{
    // Bytes 0, 2, 4, 6, 7 and 28..31 are not read.
    s->stream = rec[1];
    s->codec = rec[3];
    s->rate_control = rec[5];
    s->width = tk_onvif_get_i32(rec + 8);
    s->height = tk_onvif_get_i32(rec + 12);
    s->bitrate = tk_onvif_get_i32(rec + 16);
    s->fps = tk_onvif_get_i32(rec + 20);
    s->gop = tk_onvif_get_i32(rec + 24);
}

void tk_onvif_stream_encode(const tk_onvif_stream_record *s, uint8_t rec[32])
{
    memset(rec, 0, 32);
    rec[0] = 1;
    rec[1] = s->stream;
    rec[3] = s->codec;
    rec[5] = s->rate_control;
    tk_onvif_put_u32(rec + 8, (uint32_t)s->width);
    tk_onvif_put_u32(rec + 12, (uint32_t)s->height);
    tk_onvif_put_u32(rec + 16, (uint32_t)s->bitrate);
    tk_onvif_put_u32(rec + 20, (uint32_t)s->fps);
    tk_onvif_put_u32(rec + 24, (uint32_t)s->gop);
}

void QZ_FLASH_CheckVideoEncParam(tk_onvif_stream_record *s, tk_onvif_resolution_check check)
{
    // Clamps in place: a codec other than 1 or 5 becomes 5, and the resolution check gets 0 for
    // stream 0 and 1 for any other.
    if (s->codec != 1 && s->codec != 5)
        s->codec = 5;
    if (check)
        check(s->stream == 0 ? 0 : 1, &s->width, &s->height);
    // Two steps for gop: outside 1..200 gives 100, then 1..4 rise to 5, so 0 becomes 100 but 3
    // becomes 5.
    if (s->gop < 1 || s->gop > 200)
        s->gop = 100;
    if (s->gop < 5)
        s->gop = 5;
    if (s->fps < 1 || s->fps > 25)
        s->fps = 25;
    if (s->bitrate < 16 || s->bitrate > 2048)
        s->bitrate = 1536;
    if (s->rate_control > 1)
        s->rate_control = 0;
}

bool tk_onvif_stream_unchanged_by_check(const tk_onvif_stream_record *s, tk_onvif_resolution_check check)
{
    // Runs the clamp on a copy and compares every field but stream, so true means the record
    // already lies in the clamp's ranges.
    tk_onvif_stream_record c = *s;
    QZ_FLASH_CheckVideoEncParam(&c, check);
    return c.codec == s->codec && c.width == s->width && c.height == s->height && c.gop == s->gop &&
           c.fps == s->fps && c.bitrate == s->bitrate && c.rate_control == s->rate_control;
}

tk_onvif_date tk_onvif_date_decode(const uint8_t *payload)
{
    tk_onvif_date d;
    d.hour = tk_onvif_get_i32(payload);
    d.minute = tk_onvif_get_i32(payload + 4);
    d.second = tk_onvif_get_i32(payload + 8);
    int32_t y = tk_onvif_get_i32(payload + 12);
    d.year = y >= 0 && y < 100 ? 2000 + y : -1; // a year the record cannot carry is refused
    d.month = tk_onvif_get_i32(payload + 16);
    d.day = tk_onvif_get_i32(payload + 20);
    return d;
}

bool tk_onvif_date_valid(const tk_onvif_date *d)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d->year < 2000 || d->year > 2099 || d->month < 1 || d->month > 12 || d->day < 1)
        return false;
    bool leap = d->year % 4 == 0; // 2000..2099: every fourth year
    // February's entry of 29 drops to 28 outside leap years, so 2023-02-29 fails and 2024-02-29
    // passes; a year decoded as -1 already failed above.
    int last = d->month == 2 && !leap ? 28 : days[d->month - 1];
    return d->day <= last && d->hour >= 0 && d->hour < 24 && d->minute >= 0 && d->minute < 60 && d->second >= 0 &&
           d->second < 60;
}
