// What a stream's RTP sink hands to its clients: the packets of one picture,
// made once for all clients, and each client's own header state.
//
// Payloads (with the presentation-time extension when the sink has one) lie in
// chunks of memory that the sink fills one after the other; a chunk is shared by
// reference with every connection queue that still holds part of it, so a client
// that is behind keeps only the bytes it has not yet taken, never a copy of them.
// The 12-byte RTP header is the only part that differs between clients; it is
// written per client when the picture leaves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tkrtsp {

// The presentation-time header extension placed right after the 12-byte RTP
// header (X bit set): 0xABAC, length 3 words, presentation time in ms as two
// big-endian 32-bit halves, then 00 0C 00 00. It lies with the payload in the
// shared chunks: it is the same for every client.
enum { TK_RTP_PTS_EXTENSION_PROFILE = 0xABAC, TK_RTP_PTS_EXTENSION_SIZE = 16 };

struct RtpChunk {
    static const unsigned kSize = 64 * 1024;
    unsigned char bytes[kSize];
};
typedef std::shared_ptr<RtpChunk> RtpChunkRef;

struct RtpPacketRef {
    enum { MARKER = 0x80, EXTENSION = 0x10 };
    const unsigned char *data; // in chunks[chunk] of its picture
    uint16_t size;
    uint16_t chunk;
    uint32_t timestamp; // the stream's; a client adds its own offset
    unsigned char flags;
};

struct RtpPicture {
    std::vector<RtpChunkRef> chunks;
    std::vector<RtpPacketRef> packets;
    // A client may start with this picture (a key picture, or a stream of
    // independent frames such as audio).
    bool startsStream = true;
};

// One client's view of a stream (RFC 3550 5.1): its own SSRC, random first
// sequence number and time-stamp offset, and the counts its sender reports carry.
struct RtpClient {
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t timestampOffset = 0;
    unsigned packetCount = 0;
    unsigned octetCount = 0;
    // Set at each PLAY: the client's first picture must be one it can decode.
    bool waitingForStart = false;
};

// The 12-byte RTP header of packet p for client c (payload type pt).
inline void rtpWriteHeader(unsigned char *h, const RtpPacketRef &p, const RtpClient &c, unsigned char pt)
{
    uint32_t ts = p.timestamp + c.timestampOffset;
    h[0] = (unsigned char)(0x80 | (p.flags & RtpPacketRef::EXTENSION));
    h[1] = (unsigned char)((p.flags & RtpPacketRef::MARKER) | (pt & 0x7F));
    h[2] = (unsigned char)(c.seq >> 8);
    h[3] = (unsigned char)c.seq;
    h[4] = (unsigned char)(ts >> 24);
    h[5] = (unsigned char)(ts >> 16);
    h[6] = (unsigned char)(ts >> 8);
    h[7] = (unsigned char)ts;
    h[8] = (unsigned char)(c.ssrc >> 24);
    h[9] = (unsigned char)(c.ssrc >> 16);
    h[10] = (unsigned char)(c.ssrc >> 8);
    h[11] = (unsigned char)c.ssrc;
}

} // namespace tkrtsp
