// The 32-byte header in front of every frame body in the media bridge. Consumers
// read bodies by this layout, so it is fixed (little-endian):
//   0 frame type (0 key, 1 P, 3 audio)   1 stream slot   2..3 reserved
//   4 codec (signed 32-bit)              8..9 zero       10..11 reserved
//   12 payload length (32-bit)           16 pts in ms (64-bit)   24 zero (64-bit)
#pragma once

#include <cstddef>
#include <cstdint>

#define TK_BRIDGE_HEADER_SIZE 32

enum {
    TK_BRIDGE_FRAME_KEY = 0,
    TK_BRIDGE_FRAME_P = 1,
    TK_BRIDGE_FRAME_AUDIO = 3,
};

struct tk_bridge_frame_header {
    uint8_t frame_type;
    uint8_t slot;
    uint8_t reserved0[2];
    int32_t codec;
    uint16_t zero0;
    uint8_t reserved1[2];
    uint32_t length;
    uint64_t pts;
    uint64_t zero1;
};
static_assert(sizeof(tk_bridge_frame_header) == TK_BRIDGE_HEADER_SIZE, "frame header is 32 bytes");
static_assert(offsetof(tk_bridge_frame_header, codec) == 4 && offsetof(tk_bridge_frame_header, zero0) == 8 &&
                  offsetof(tk_bridge_frame_header, length) == 12 && offsetof(tk_bridge_frame_header, pts) == 16 &&
                  offsetof(tk_bridge_frame_header, zero1) == 24,
              "frame header layout");

// Writes the header's fields byte by byte; the reserved bytes are left as they are.
void tk_bridge_frame_header_write(uint8_t *dst, const tk_bridge_frame_header *h);
void tk_bridge_frame_header_read(const uint8_t *src, tk_bridge_frame_header *h);
