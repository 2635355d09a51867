/*
 * Opens and binds the library's IPv4 sockets and reads back their ports and local addresses.
 * bindSocket is the shared step for both the TCP listener and each UDP socket of an RTP/RTCP pair.
 * It creates them non-blocking and close-on-exec, and binds them to ReceivingInterfaceAddr.
 * allocateUdpPortPair walks even ports upward and hands the two bound descriptors to Groupsock
 * objects, which close them when deleted.
 */
#include "net_socket.h"

#include "tk_live_log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tkrtsp {

// Read by every bind in this file, so it must be set before sockets are created; INADDR_ANY
// accepts on every interface.
in_addr_t ReceivingInterfaceAddr = INADDR_ANY;

namespace {

int bindSocket(int type, uint16_t port)
{
    // Non-blocking from creation, so these descriptors need no later fcntl call.
    int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // SO_REUSEADDR is set only for TCP, so a restarted listener can bind a port with connections
    // still in TIME_WAIT. UDP binds stay exclusive, which is how allocateUdpPortPair sees a busy
    // port.
    if (type == SOCK_STREAM) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = ReceivingInterfaceAddr;
    // On a busy or non-local address the descriptor is closed here, so callers only ever see -1.
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int setupStreamSocket(uint16_t port, int backlog)
{
    int fd = bindSocket(SOCK_STREAM, port);
    if (fd < 0)
        return -1;
    if (listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reports the port the kernel chose after a bind to port 0.
uint16_t getSocketPort(int socketNum)
{
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    if (getsockname(socketNum, (struct sockaddr *)&addr, &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool makeSocketNonBlocking(int socketNum)
{
    int flags = fcntl(socketNum, F_GETFL, 0);
    return flags >= 0 && fcntl(socketNum, F_SETFL, flags | O_NONBLOCK) == 0;
}

void increaseSendBufferTo(int socketNum, int size)
{
    setsockopt(socketNum, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

std::string addressText(const struct sockaddr_in &addr)
{
    // Pre-filled so the result stays readable text if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

std::string localAddressText(int socketNum)
{
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    if (getsockname(socketNum, (struct sockaddr *)&addr, &len) != 0)
        return "0.0.0.0";
    return addressText(addr);
}

Groupsock::~Groupsock()
{
    // Placeholders built with -1 own no descriptor and close nothing.
    if (fSocketNum >= 0)
        ::close(fSocketNum);
}

bool allocateUdpPortPair(uint16_t startPort, Groupsock *&rtp, Groupsock *&rtcp)
{
    rtp = rtcp = nullptr;
    // startPort & ~1u rounds down to an even port, so 6971 starts at 6970. The loop stops once
    // port + 1 would pass 65535, so the last pair tried is 65534/65535. A uint32_t counter cannot
    // wrap on port += 2.
    for (uint32_t port = startPort & ~1u; port + 1 <= 65535; port += 2) {
        int rtpFd = bindSocket(SOCK_DGRAM, (uint16_t)port);
        if (rtpFd < 0)
            continue;
        // If the odd port is busy, the even one is released and the next pair is tried, so a
        // returned pair is always consecutive.
        int rtcpFd = bindSocket(SOCK_DGRAM, (uint16_t)(port + 1));
        if (rtcpFd < 0) {
            ::close(rtpFd);
            continue;
        }
        // Video key frames leave as a burst of packets: give them room, and count
        // a datagram the kernel still refuses as lost rather than failing the client.
        increaseSendBufferTo(rtpFd, 512 * 1024);
        // From here the two Groupsocks own the descriptors and the caller must delete both.
        rtp = new Groupsock(rtpFd, (uint16_t)port);
        rtcp = new Groupsock(rtcpFd, (uint16_t)(port + 1));
        return true;
    }
    tk_live_fprintf(stderr, "allocateUdpPortPair: no free port pair from %u\n", startPort);
    return false;
}

} // namespace tkrtsp
