// Where a stream's (or an RTCP instance's) packets go: datagrams to the UDP
// destinations of its clients, and interleaved frames on the TCP connections of
// clients that stream over RTSP. One interface serves every client of a stream;
// each client has one destination, keyed by its session id, and (for RTP) its own
// header state. A picture leaves for each client in one call: one gathered
// sendmsg on its connection, or one sendmmsg of its datagrams.
#pragma once

#include "net_socket.h"
#include "rtp_packets.h"

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

namespace tkrtsp {

class TcpStreamSocket;

class RTPInterface {
public:
    explicit RTPInterface(Groupsock *gs) : fGS(gs) {}
    Groupsock *gs() const { return fGS; }

    // rtp: the client's header state for RTP destinations (it must outlive the
    // destination), null for RTCP ones.
    void addDestination(uint32_t clientId, const struct sockaddr_in &addr, RtpClient *rtp = nullptr);
    void addStreamSocket(uint32_t clientId, TcpStreamSocket *socket, unsigned char channel, RtpClient *rtp = nullptr);
    void removeClient(uint32_t clientId);
    bool hasDestinations() const { return !fDests.empty(); }
    std::vector<uint32_t> clientIds() const;

    // Sends to every destination. UDP datagrams the kernel refuses count as lost;
    // false only when a TCP connection can no longer be used.
    bool sendPacket(const unsigned char *packet, unsigned size);
    // The same for one client only.
    bool sendPacketTo(uint32_t clientId, const unsigned char *packet, unsigned size);
    // The picture to every RTP destination that may have it (a client waiting for
    // a picture to start with gets none before one), each with its own headers;
    // clients whose connection can no longer be used are added to failed.
    void sendPicture(const RtpPicture &picture, unsigned char payloadType, std::vector<uint32_t> &failed);
    // The text as one frame on the extra channel of every TCP destination; UDP
    // clients get nothing. Results are ignored.
    void sendExtraOverTCP(const char *text, int length);

    unsigned lostDatagrams() const { return fLostDatagrams; }

private:
    struct Dest {
        uint32_t clientId;
        TcpStreamSocket *socket; // null for UDP
        unsigned char channel;
        struct sockaddr_in addr;
        RtpClient *rtp;
    };
    bool sendTo(const Dest &d, const unsigned char *packet, unsigned size);
    // Writes d's headers for the picture into fHeaders; returns the header size.
    unsigned makeHeaders(const Dest &d, const RtpPicture &picture, unsigned char payloadType);
    bool sendPictureOverTCP(const Dest &d, const RtpPicture &picture, unsigned char payloadType);
    void sendPictureOverUDP(const Dest &d, const RtpPicture &picture, unsigned char payloadType);

    Groupsock *fGS;
    std::vector<Dest> fDests;
    unsigned fLostDatagrams = 0;
    // Scratch of the picture being sent, reused from picture to picture.
    std::vector<unsigned char> fHeaders;
    std::vector<struct iovec> fIov;
    std::vector<const RtpChunkRef *> fOwners;
    std::vector<struct mmsghdr> fMsgs;
};

} // namespace tkrtsp
