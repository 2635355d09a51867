// Base64 encoding and a lenient decoder: it validates nothing, but never reads or
// writes outside the buffers whatever the text holds.
#include "tk_base64.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstring>

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character of the alphabet to its 6-bit value by range, e.g. 'a' gives 26 and '/' gives
// 63; "=" and any other byte read as 0, so decoding never fails on a character.
unsigned sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return (unsigned)(c - 'A');
    if (c >= 'a' && c <= 'z')
        return (unsigned)(c - 'a') + 26;
    if (c >= '0' && c <= '9')
        return (unsigned)(c - '0') + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0; // "=" and anything else
}

// Only compares windows that lie wholly within length, so a text with no terminating NUL is never
// read past its end.
bool holds(const char *text, size_t length, const char *what)
{
    size_t n = strlen(what);
    for (size_t i = 0; i + n <= length; i++)
        if (memcmp(text + i, what, n) == 0)
            return true;
    return false;
}

} // namespace

char *tk_base64_encode(const unsigned char *data, size_t length, size_t *out_length)
{
    if (!data && length)
        return nullptr;
    // Four characters for each started group of three bytes, e.g. length 4 gives (6 / 3) x 4 = 8;
    // the extra byte holds the NUL.
    size_t n = (length + 2) / 3 * 4;
    char *out = static_cast<char *>(tk_mem_malloc(n + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    // The last group may hold only one or two bytes; the missing bytes stay 0 in group, and their
    // character positions become '='.
    for (size_t i = 0; i < length; i += 3) {
        size_t left = length - i;
        uint32_t group = (uint32_t)data[i] << 16;
        if (left > 1)
            group |= (uint32_t)data[i + 1] << 8;
        if (left > 2)
            group |= data[i + 2];
        out[o++] = alphabet[(group >> 18) & 63];
        out[o++] = alphabet[(group >> 12) & 63];
        out[o++] = left > 1 ? alphabet[(group >> 6) & 63] : '=';
        out[o++] = left > 2 ? alphabet[group & 63] : '=';
    }
    out[o] = '\0';
    if (out_length)
        *out_length = n;
    return out;
}

unsigned char *tk_base64_decode(const char *text, size_t length, size_t *out_length)
{
    if (!text)
        length = 0;
    // Four characters decode to at most three bytes, so length + 1 always holds the output, and
    // the zeroing leaves a NUL after the data.
    unsigned char *out = static_cast<unsigned char *>(tk_mem_malloc(length + 1));
    if (!out) {
        tk_log_error("MALLOC ERROR.");
        return nullptr;
    }
    memset(out, 0, length + 1);
    // Characters after the last full group of four are dropped.
    size_t groups = length / 4, o = 0;
    for (size_t g = 0; g < groups; g++) {
        const char *p = text + 4 * g;
        uint32_t v = sextet(p[0]) << 18 | sextet(p[1]) << 12 | sextet(p[2]) << 6 | sextet(p[3]);
        out[o++] = (unsigned char)(v >> 16);
        out[o++] = (unsigned char)(v >> 8);
        out[o++] = (unsigned char)v;
    }
    // Padding counts wherever "==" or "=" occurs in the text, not only at its end; e.g. "TWE="
    // decodes three bytes, finds "=", and reports 2.
    size_t cut = holds(text, length, "==") ? 2 : holds(text, length, "=") ? 1 : 0;
    // Keeps the count from wrapping below zero, e.g. "==" alone has no group, so o is 0 and the
    // answer is 0.
    size_t n = o > cut ? o - cut : 0;
    tk_log_error("str_len:%d", (int)n);
    if (out_length)
        *out_length = n;
    return out;
}
