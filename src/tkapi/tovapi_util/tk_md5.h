// MD5 message digest (RFC 1321) and its lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct tk_md5_ctx {
    uint32_t state[4];
    uint32_t count[2]; // message length in bits, low word first
    unsigned char buffer[64];
} tk_md5_ctx;

void tk_md5_init(tk_md5_ctx *ctx);
void tk_md5_update(tk_md5_ctx *ctx, const unsigned char *input, size_t length);
void tk_md5_final(unsigned char digest[16], tk_md5_ctx *ctx);
void tk_md5_transform(uint32_t state[4], const unsigned char block[64]);
// Words to little-endian bytes and back; length in bytes, a multiple of 4.
void tk_md5_encode(unsigned char *output, const uint32_t *input, size_t length);
void tk_md5_decode(uint32_t *output, const unsigned char *input, size_t length);

// 32 lower-case hexadecimal characters and a NUL into out (33 bytes) for the
// NUL-terminated text.
void tk_md5_hex_string(const char *text, char out[33]);

} // extern "C"
