// Socket helpers: listening TCP sockets, UDP port pairs for RTP/RTCP and the
// interface address that every socket of the library binds to.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>

namespace tkrtsp {

// The address sockets bind to (network byte order); INADDR_ANY by default.
extern in_addr_t ReceivingInterfaceAddr;

// TCP listener on port (0: any free port), non-blocking, SO_REUSEADDR; -1 on failure.
int setupStreamSocket(uint16_t port, int backlog = 20);
// Port a socket is bound to (host order), 0 on failure.
uint16_t getSocketPort(int socketNum);
bool makeSocketNonBlocking(int socketNum);
void increaseSendBufferTo(int socketNum, int size);
std::string addressText(const struct sockaddr_in &addr);
// Local address of a connected socket as text ("0.0.0.0" when unknown).
std::string localAddressText(int socketNum);

// A UDP socket of the library, bound to its port; it owns the descriptor.
class Groupsock {
public:
    // socketNum -1: a placeholder without a socket (used while building SDP lines).
    Groupsock(int socketNum, uint16_t port) : fSocketNum(socketNum), fPort(port) {}
    ~Groupsock();
    Groupsock(const Groupsock &) = delete;
    Groupsock &operator=(const Groupsock &) = delete;
    int socketNum() const { return fSocketNum; }
    uint16_t port() const { return fPort; }

private:
    int fSocketNum;
    uint16_t fPort;
};

// Binds an even RTP port and the odd RTCP port above it, starting at startPort and
// skipping pairs that are busy. false when no pair is free.
bool allocateUdpPortPair(uint16_t startPort, Groupsock *&rtp, Groupsock *&rtcp);

} // namespace tkrtsp
