// MD5 in the structure of RFC 1321: 64-byte blocks, four rounds of sixteen steps.
#include "tk_md5.h"

#include <cstdio>
#include <cstring>

namespace {

// Sixty-four additive constants, one per step of the transform and indexed by the step number i.
const uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
const unsigned shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The first padding byte is 0x80, a single 1 bit, and the rest are zero; tk_md5_final takes only
// as many bytes as it needs.
const unsigned char padding[64] = {0x80};

// Each shift amount in the table is between 4 and 23, so n is never 0 and x >> 32 never happens.
uint32_t rotate_left(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

} // namespace

void tk_md5_init(tk_md5_ctx *ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void tk_md5_update(tk_md5_ctx *ctx, const unsigned char *input, size_t length)
{
    // Bytes already waiting in buffer: the bit count divided by 8, modulo 64. For example, 416
    // bits gives 52.
    size_t index = (ctx->count[0] >> 3) & 0x3F;
    // The length is added as one 64-bit value so that a carry out of the low word reaches
    // count[1].
    uint64_t bits = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + ((uint64_t)length << 3);
    ctx->count[0] = (uint32_t)bits;
    ctx->count[1] = (uint32_t)(bits >> 32);

    // With index 52 and length 100: part is 12, which fills and hashes the buffer; the loop then
    // hashes input[12..75] straight from input, and the last 24 bytes wait in buffer at 0 (152 =
    // 2*64 + 24).
    size_t part = 64 - index, i = 0;
    if (length >= part) {
        memcpy(&ctx->buffer[index], input, part);
        tk_md5_transform(ctx->state, ctx->buffer);
        for (i = part; i + 63 < length; i += 64)
            tk_md5_transform(ctx->state, &input[i]);
        index = 0;
    }
    if (length > i)
        memcpy(&ctx->buffer[index], &input[i], length - i);
}

void tk_md5_final(unsigned char digest[16], tk_md5_ctx *ctx)
{
    unsigned char bits[8];
    // The length is encoded before padding, because the padding updates advance count.
    tk_md5_encode(bits, ctx->count, 8);
    size_t index = (ctx->count[0] >> 3) & 0x3f;
    // Pads to 56 mod 64 so that the 8 length bytes end a block. Index 52 needs 4 bytes; index 60
    // needs 60 (60+60+8 = 128).
    size_t pad = index < 56 ? 56 - index : 120 - index;
    tk_md5_update(ctx, padding, pad);
    tk_md5_update(ctx, bits, 8);
    tk_md5_encode(digest, ctx->state, 16);
    // Wipes the context, so it must go through tk_md5_init again before reuse.
    memset(ctx, 0, sizeof *ctx);
}

void tk_md5_transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    tk_md5_decode(x, block, 64);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; i++) {
        // Each group of sixteen steps uses its own mixing function and its own order of message
        // words.
        unsigned round = i / 16, word;
        uint32_t f;
        switch (round) {
        case 0: f = (b & c) | (~b & d); word = i; break;
        case 1: f = (b & d) | (c & ~d); word = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; word = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); word = (7 * i) % 16; break;
        }
        // Registers rotate one place per step, so the new value lands in b.
        uint32_t next = b + rotate_left(a + f + sine_table[i] + x[word], shifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the running state rather than replacing it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void tk_md5_encode(unsigned char *output, const uint32_t *input, size_t length)
{
    for (size_t i = 0, j = 0; j < length; i++, j += 4) {
        output[j] = (unsigned char)(input[i] & 0xff);
        output[j + 1] = (unsigned char)((input[i] >> 8) & 0xff);
        output[j + 2] = (unsigned char)((input[i] >> 16) & 0xff);
        output[j + 3] = (unsigned char)((input[i] >> 24) & 0xff);
    }
}

void tk_md5_decode(uint32_t *output, const unsigned char *input, size_t length)
{
    for (size_t i = 0, j = 0; j < length; i++, j += 4)
        output[i] = (uint32_t)input[j] | ((uint32_t)input[j + 1] << 8) | ((uint32_t)input[j + 2] << 16) |
                    ((uint32_t)input[j + 3] << 24);
}

void tk_md5_hex_string(const char *text, char out[33])
{
    // A NULL text hashes the empty message.
    if (!out)
        return;
    tk_md5_ctx ctx;
    unsigned char digest[16];
    tk_md5_init(&ctx);
    if (text)
        tk_md5_update(&ctx, reinterpret_cast<const unsigned char *>(text), strlen(text));
    tk_md5_final(digest, &ctx);
    // Size 3 writes two digits and a NUL; the last pair leaves the NUL at out[32].
    for (int i = 0; i < 16; i++)
        snprintf(out + 2 * i, 3, "%02x", digest[i]);
}
