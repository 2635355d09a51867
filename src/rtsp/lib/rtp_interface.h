// Where a sink's (or an RTCP instance's) packets go: datagrams to the UDP
// destinations of its clients, and interleaved frames on the TCP connections of
// clients that stream over RTSP. One interface may serve several clients (a shared
// audio stream); each client has one destination, keyed by its session id.
#pragma once

#include "net_socket.h"

#include <cstdint>
#include <netinet/in.h>
#include <vector>

namespace tkrtsp {

class TcpStreamSocket;

class RTPInterface {
public:
    explicit RTPInterface(Groupsock *gs) : fGS(gs) {}
    Groupsock *gs() const { return fGS; }

    void addDestination(uint32_t clientId, const struct sockaddr_in &addr);
    void addStreamSocket(uint32_t clientId, TcpStreamSocket *socket, unsigned char channel);
    void removeClient(uint32_t clientId);
    bool hasDestinations() const { return !fDests.empty(); }

    // Sends to every destination. UDP datagrams the kernel refuses count as lost;
    // false only when a TCP connection can no longer be used.
    bool sendPacket(const unsigned char *packet, unsigned size);
    // The same for one client only.
    bool sendPacketTo(uint32_t clientId, const unsigned char *packet, unsigned size);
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
    };
    bool sendTo(const Dest &d, const unsigned char *packet, unsigned size);

    Groupsock *fGS;
    std::vector<Dest> fDests;
    unsigned fLostDatagrams = 0;
};

} // namespace tkrtsp
