// Byte-exact reading and writing of the bridge's frame header, independent of the
// host's byte order.
#include "tk_bridge_frame_header.h"

namespace {

// Stores the low `bytes` bytes of v least significant first, whatever the host's byte order:
// 0x0102 written with bytes 2 gives 02 01.
void put_le(uint8_t *dst, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        dst[i] = (uint8_t)(v >> (8 * i));
}

// Rebuilds the value by shifting byte i up by 8*i bits, so reading 02 01 with bytes 2 gives
// 0x0102.
uint64_t get_le(const uint8_t *src, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= (uint64_t)src[i] << (8 * i);
    return v;
}

} // namespace

void tk_bridge_frame_header_write(uint8_t *dst, const tk_bridge_frame_header *h)
{
    dst[0] = h->frame_type;
    dst[1] = h->slot;
    // The cast to uint32_t keeps a negative codec's two's-complement bits, so -1 is written as FF
    // FF FF FF.
    put_le(dst + 4, (uint32_t)h->codec, 4);
    put_le(dst + 8, h->zero0, 2);
    put_le(dst + 12, h->length, 4);
    put_le(dst + 16, h->pts, 8);
    put_le(dst + 24, h->zero1, 8);
}

void tk_bridge_frame_header_read(const uint8_t *src, tk_bridge_frame_header *h)
{
    h->frame_type = src[0];
    h->slot = src[1];
    // The reader copies the reserved bytes, which the writer never sets, so they come back as
    // whatever the buffer held.
    h->reserved0[0] = src[2];
    h->reserved0[1] = src[3];
    // Going back through uint32_t to int32_t restores the sign the writer stored.
    h->codec = (int32_t)(uint32_t)get_le(src + 4, 4);
    h->zero0 = (uint16_t)get_le(src + 8, 2);
    h->reserved1[0] = src[10];
    h->reserved1[1] = src[11];
    h->length = (uint32_t)get_le(src + 12, 4);
    h->pts = get_le(src + 16, 8);
    h->zero1 = get_le(src + 24, 8);
}
