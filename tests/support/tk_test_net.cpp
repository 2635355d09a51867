#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

struct sockaddr_in tk_test_loopback(uint16_t port)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

namespace {

// Shared by both connect entry points. When from is not null it is parsed and bound with port 0,
// so the kernel picks the local port. Any parse, bind or connect failure closes fd and returns -1
// with the failing call's errno.
int tcp_connect(const char *from, uint16_t port, int rcvbuf)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The buffer is set before connect so it is in place from the handshake on.
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in own = tk_test_loopback(0), a = tk_test_loopback(port);
    if ((from && (inet_pton(AF_INET, from, &own.sin_addr) != 1 || bind(fd, (struct sockaddr *)&own, sizeof own) != 0)) ||
        connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        // close may change errno, so it is saved and restored.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

int tk_test_tcp_connect(uint16_t port, int rcvbuf) { return tcp_connect(nullptr, port, rcvbuf); }

int tk_test_tcp_connect_from(const std::string &from, uint16_t port) { return tcp_connect(from.c_str(), port, 0); }

// Reads the IPv4 table, where ports are hex: port 8006 matches a local field ending in :1F46.
// Lines that do not parse are skipped.
bool tk_test_tcp_listening(uint16_t port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        unsigned local_port = 0, state = 0;
        char local[64], remote[64];
        // "  0: 00000000:1F46 00000000:0000 0A ..." (state 0A: listening)
        if (sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f:] %63s %x", local, remote, &state) == 3 &&
            sscanf(strchr(local, ':') + 1, "%x", &local_port) == 1 && local_port == port && state == 0x0A)
            return true;
    }
    return false;
}

int tk_test_udp_bind(uint16_t port, bool nonblocking)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in a = tk_test_loopback(port);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool tk_test_udp_send(int fd, uint16_t port, const void *data, size_t size)
{
    struct sockaddr_in a = tk_test_loopback(port);
    return sendto(fd, data, size, 0, (struct sockaddr *)&a, sizeof a) == (ssize_t)size;
}

bool tk_test_has_peer(void)
{
    const char *ns = getenv("TK_PEER_NETNS");
    return ns && *ns;
}

int tk_test_peer_run(const std::string &command, std::string *output, int timeout_ms)
{
    if (!tk_test_has_peer())
        return -1;
    // nsenter enters the namespace file named by TK_PEER_NETNS, and sh -c runs the command there.
    // Timeout and exit code handling come from tk_test_run.
    return tk_test_run({"/usr/bin/nsenter", std::string("--net=") + getenv("TK_PEER_NETNS"), "/bin/sh", "-c", command},
                       output, {}, {}, timeout_ms);
}

std::vector<std::string> tk_test_peer_netns(void)
{
    char link[64] = "";
    // The link reads like pid:[4026531836], and keeping only its digits gives the prefix
    // tkpeer-4026531836-. When readlink fails, n is -1, no digit is kept and the prefix becomes
    // tkpeer--.
    ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    std::string digits;
    for (ssize_t i = 0; i < n; i++)
        if (link[i] >= '0' && link[i] <= '9')
            digits += link[i];
    return tk_test_dir_names("/run/netns", "tkpeer-" + digits + "-");
}

bool tk_test_unix_request(const std::string &path, const std::string &text, std::string *answer, int timeout_ms)
{
    answer->clear();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts short a path longer than sun_path.
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    // 2500 ms gives 2 s and 500000 us. The timeout bounds each recv call, not the whole read.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_NOSIGNAL keeps a server that closed early from raising SIGPIPE in the test process.
    if (!text.empty())
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    // Closing the sending side tells the server the request is complete, while the answer can
    // still be read.
    shutdown(fd, SHUT_WR);
    char buf[1024];
    // Stops on the server's close, an error or a receive timeout. True is returned in all three
    // cases, with whatever arrived.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        answer->append(buf, n);
    close(fd);
    return true;
}
