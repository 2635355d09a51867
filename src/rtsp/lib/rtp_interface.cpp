/*
 * Sends the RTP and RTCP packets of one stream to its destinations. Each destination is a client
 * id with either a UDP address on fGS's socket or a TCP connection and interleaved channel.
 * sendPicture is the main path: for each client allowed to receive, makeHeaders writes that
 * client's RTP headers (plus '$' framing for TCP) into fHeaders. sendPictureOverTCP or
 * sendPictureOverUDP then pairs each header with the picture's payload in iovecs, so payload bytes
 * are referenced, not copied into fHeaders. fHeaders, fIov, fOwners and fMsgs are scratch buffers
 * reused by every send.
 */
#include "rtp_interface.h"

#include "tcp_stream_socket.h"
#include "tk_live_log.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace tkrtsp {

namespace {

const unsigned kInterleaveHeaderSize = 4;
const unsigned kRtpHeaderSize = 12;
// Cap for one sendmmsg call; larger pictures take several calls.
const unsigned kMaxDatagramsPerCall = 1024;

} // namespace

void RTPInterface::addDestination(uint32_t clientId, const struct sockaddr_in &addr, RtpClient *rtp)
{
    // At most one destination per client: a new one replaces the old.
    removeClient(clientId);
    fDests.push_back(Dest{clientId, nullptr, 0, addr, rtp});
}

void RTPInterface::addStreamSocket(uint32_t clientId, TcpStreamSocket *socket, unsigned char channel, RtpClient *rtp)
{
    removeClient(clientId);
    fDests.push_back(Dest{clientId, socket, channel, {}, rtp});
}

void RTPInterface::removeClient(uint32_t clientId)
{
    fDests.erase(std::remove_if(fDests.begin(), fDests.end(), [&](const Dest &d) { return d.clientId == clientId; }),
                 fDests.end());
}

std::vector<uint32_t> RTPInterface::clientIds() const
{
    std::vector<uint32_t> ids;
    for (const Dest &d : fDests)
        ids.push_back(d.clientId);
    return ids;
}

bool RTPInterface::sendTo(const Dest &d, const unsigned char *packet, unsigned size)
{
    // Only a TCP send can return false; UDP always returns true.
    if (d.socket) {
        // A connection given up is no longer used by any stream; the send that
        // failed has reported it.
        if (d.socket->failed())
            return true;
        return d.socket->sendInterleaved(d.channel, packet, size);
    }
    if (!fGS || fGS->socketNum() < 0)
        return true;
    ssize_t n = sendto(fGS->socketNum(), packet, size, MSG_DONTWAIT | MSG_NOSIGNAL, (const struct sockaddr *)&d.addr,
                       sizeof d.addr);
    // A short or failed UDP send is counted as lost, not reported.
    if (n != (ssize_t)size)
        fLostDatagrams++;
    return true;
}

bool RTPInterface::sendPacket(const unsigned char *packet, unsigned size)
{
    bool ok = true;
    for (const Dest &d : fDests)
        ok = sendTo(d, packet, size) && ok;
    return ok;
}

bool RTPInterface::sendPacketTo(uint32_t clientId, const unsigned char *packet, unsigned size)
{
    for (const Dest &d : fDests)
        if (d.clientId == clientId)
            return sendTo(d, packet, size);
    // An unknown client is treated as sent.
    return true;
}

void RTPInterface::sendPicture(const RtpPicture &picture, unsigned char payloadType, std::vector<uint32_t> &failed)
{
    if (picture.packets.empty())
        return;
    // failed collects ids of clients whose TCP send failed, for the caller to act on.
    for (const Dest &d : fDests) {
        RtpClient *c = d.rtp;
        // A waiting client skips pictures until one marked startsStream. Its sequence numbers do
        // not advance meanwhile, so it sees no gap.
        if (!c || (c->waitingForStart && !picture.startsStream))
            continue;
        c->waitingForStart = false;
        if (d.socket) {
            // A connection given up is no longer used by any stream; the send
            // that failed has reported it.
            if (!d.socket->failed() && !sendPictureOverTCP(d, picture, payloadType))
                failed.push_back(d.clientId);
        } else {
            sendPictureOverUDP(d, picture, payloadType);
        }
        // Counted as sent either way: a lost datagram is still in the sender's count.
        for (const RtpPacketRef &p : picture.packets) {
            // Extension bytes counted in p.size are left out, so the octet count in sender reports
            // excludes them.
            c->octetCount += p.size - ((p.flags & RtpPacketRef::EXTENSION) ? TK_RTP_PTS_EXTENSION_SIZE : 0);
            c->seq++;
        }
        c->packetCount += (unsigned)picture.packets.size();
    }
}

unsigned RTPInterface::makeHeaders(const Dest &d, const RtpPicture &picture, unsigned char payloadType)
{
    unsigned head = d.socket ? kInterleaveHeaderSize + kRtpHeaderSize : kRtpHeaderSize;
    size_t n = picture.packets.size();
    // Grows only; 10 packets over TCP need 10 × 16 = 160 bytes.
    if (fHeaders.size() < n * head)
        fHeaders.resize(n * head);
    // Headers are numbered on this copy; sendPicture advances the real counters afterwards.
    RtpClient c = *d.rtp; // sequence numbers advance only once the picture has gone
    unsigned char *h = fHeaders.data();
    for (const RtpPacketRef &p : picture.packets) {
        if (d.socket) {
            unsigned size = kRtpHeaderSize + p.size;
            h[0] = '$';
            h[1] = d.channel;
            // The interleave length covers the RTP header plus payload, big-endian: a 1400-byte
            // payload gives 1412, bytes 0x05 0x84.
            h[2] = (unsigned char)(size >> 8);
            h[3] = (unsigned char)size;
            rtpWriteHeader(h + kInterleaveHeaderSize, p, c, payloadType);
        } else {
            rtpWriteHeader(h, p, c, payloadType);
        }
        c.seq++;
        h += head;
    }
    return head;
}

bool RTPInterface::sendPictureOverTCP(const Dest &d, const RtpPicture &picture, unsigned char payloadType)
{
    unsigned head = makeHeaders(d, picture, payloadType);
    size_t n = picture.packets.size();
    // Two iovecs per packet: its header in fHeaders, then its payload in the picture's buffer.
    fIov.resize(2 * n);
    fOwners.resize(2 * n);
    for (size_t i = 0; i < n; i++) {
        const RtpPacketRef &p = picture.packets[i];
        fIov[2 * i] = {&fHeaders[i * head], head};
        fOwners[2 * i] = nullptr;
        fIov[2 * i + 1] = {const_cast<unsigned char *>(p.data), p.size};
        // Each payload is paired with the chunk that holds it; headers are paired with null.
        fOwners[2 * i + 1] = &picture.chunks[p.chunk];
    }
    // errno is reset so that the logged value belongs to this send.
    errno = 0;
    if (d.socket->sendv(fIov.data(), fOwners.data(), fIov.size()))
        return true;
    tk_live_fprintf(stderr, "sendRTPorRTCPPacketOverTCP: failed! (errno %d)\n", errno);
    return false;
}

void RTPInterface::sendPictureOverUDP(const Dest &d, const RtpPicture &picture, unsigned char payloadType)
{
    if (!fGS || fGS->socketNum() < 0)
        return;
    unsigned head = makeHeaders(d, picture, payloadType);
    size_t n = picture.packets.size();
    fIov.resize(2 * n);
    fMsgs.resize(n);
    for (size_t i = 0; i < n; i++) {
        const RtpPacketRef &p = picture.packets[i];
        fIov[2 * i] = {&fHeaders[i * head], head};
        fIov[2 * i + 1] = {const_cast<unsigned char *>(p.data), p.size};
        struct msghdr &m = fMsgs[i].msg_hdr;
        m = {};
        // Every message of the batch goes to this one destination.
        m.msg_name = const_cast<struct sockaddr_in *>(&d.addr);
        m.msg_namelen = sizeof d.addr;
        m.msg_iov = &fIov[2 * i];
        m.msg_iovlen = 2;
    }
    for (size_t done = 0; done < n;) {
        unsigned batch = (unsigned)std::min(n - done, (size_t)kMaxDatagramsPerCall);
        int sent = sendmmsg(fGS->socketNum(), &fMsgs[done], batch, MSG_DONTWAIT | MSG_NOSIGNAL);
        // A partial batch advances done and the rest is retried; 0 or -1 stops.
        if (sent <= 0) {
            // The kernel takes no more now: the rest of the picture is lost.
            fLostDatagrams += (unsigned)(n - done);
            return;
        }
        done += (size_t)sent;
    }
}

void RTPInterface::sendExtraOverTCP(const char *text, int length)
{
    // Only live TCP destinations get the extra channel; UDP clients are skipped.
    for (const Dest &d : fDests)
        if (d.socket && !d.socket->failed())
            d.socket->sendInterleaved(TcpStreamSocket::kExtraChannel, (const unsigned char *)text, (unsigned)length);
}

} // namespace tkrtsp
