// The kit's plain TCP hooks: connect by name, and reads and writes bounded by a
// wall-clock deadline.
#include "tk_hal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Lookups in tcp_resolve, one second apart after the first.
#define TCP_RESOLVE_TRIES 8

// Wall-clock milliseconds for the read and write deadlines.
int64_t now_ms()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// Waits for events on fd until the deadline: 1 ready, 0 time-out, -1 error
// (errno kept; EINTR is the caller's to handle).
int wait_fd(int fd, short events, int64_t deadline)
{
    // A past deadline becomes 0, so poll checks once and returns at once.
    int64_t left = deadline - now_ms();
    if (left < 0)
        left = 0;
    struct pollfd p = {fd, events, 0};
    return poll(&p, 1, (int)left);
}

// IPv4 only. Returns a list the caller must release with freeaddrinfo, or nullptr after eight
// failed lookups.
struct addrinfo *tcp_resolve(const char *host, const char *port_text)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    for (int i = 0; i < TCP_RESOLVE_TRIES; i++) {
        if (i > 0)
            sleep(1);
        struct addrinfo *res = nullptr;
        int rc = getaddrinfo(host, port_text, &hints, &res);
        if (rc == 0)
            return res;
        // Rereads the resolver configuration before the next try.
        if (rc == EAI_AGAIN) {
            int r = res_init();
            tk_hal_prt("getaddrinfo res_init, ret is %d, errno is %d\n", r, errno);
        }
        tk_hal_prt("getaddrinfo error[%d], res: %s, host: %s, port: %s\n", i, gai_strerror(rc), host, port_text);
    }
    return nullptr;
}

} // namespace

extern "C" {

// Resolves, then tries each IPv4 address until one connects; returns that socket as the handle, or
// -1.
intptr_t tk_hal_tcp_establish(const char *host, unsigned port)
{
    if (!host)
        return -1;
    tk_hal_prt("establish tcp connection with server(host='%s', port=[%u])", host, port);
    char port_text[8];
    // Only the low 16 bits are used: 65616 becomes "80".
    snprintf(port_text, sizeof port_text, "%u", port & 0xffff);
    struct addrinfo *res = tcp_resolve(host, port_text);
    if (!res) {
        tk_hal_prt("getaddrinfo error(%d), host = '%s', port = [%d]\n", TCP_RESOLVE_TRIES, host, (int)port);
        return -1;
    }
    int fd = -1;
    for (struct addrinfo *a = res; a && fd < 0; a = a->ai_next) {
        // Entries that are not IPv4 are skipped.
        if (a->ai_family != AF_INET) {
            tk_hal_prt("socket type error");
            continue;
        }
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            tk_hal_prt("create socket error");
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            tk_hal_prt("connect error");
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) {
        tk_hal_prt("fail to establish tcp");
        return -1;
    }
    tk_hal_prt("success to establish tcp, fd=%d", fd);
    return fd;
}

// Shuts the socket down, then closes it; when shutdown fails the fd is left open and -1 is
// returned.
int tk_hal_tcp_destroy(intptr_t fd)
{
    if (shutdown((int)fd, SHUT_RDWR) != 0) {
        tk_hal_prt("shutdown error");
        return -1;
    }
    if (close((int)fd) != 0) {
        tk_hal_prt("closesocket error");
        return -1;
    }
    return 0;
}

// Waits for room before each send, within one deadline. Returns the bytes sent, which may be short
// on time-out, or -1 on a poll or send error.
int32_t tk_hal_tcp_write(intptr_t fd, const char *data, uint32_t length, uint32_t timeout_ms)
{
    int64_t deadline = now_ms() + timeout_ms;
    uint32_t sent = 0;
    while (sent < length && now_ms() <= deadline) {
        int rc = wait_fd((int)fd, POLLOUT, deadline);
        if (rc == 0) {
            tk_hal_prt("select-write timeout %d", (int)fd);
            break;
        }
        // An interrupted wait is retried while the deadline holds.
        if (rc < 0 && errno == EINTR) {
            tk_hal_prt("EINTR be caught");
            continue;
        }
        if (rc < 0) {
            tk_hal_prt("select-write fail, ret = select() = %d", rc);
            return -1;
        }
        // MSG_NOSIGNAL: a closed peer gives an error instead of SIGPIPE.
        ssize_t n = send((int)fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += (uint32_t)n;
        } else if (n == 0) {
            tk_hal_prt("No data be sent");
        } else if (errno == EINTR) {
            tk_hal_prt("EINTR be caught");
        } else {
            tk_hal_prt("send fail, ret = send() = %d", (int)n);
            return -1;
        }
    }
    return (int32_t)sent;
}

// Returns the bytes received when any arrived; otherwise 0 on time-out, -1 when the peer closed,
// -2 on an error.
int32_t tk_hal_tcp_read(intptr_t fd, char *buffer, uint32_t length, uint32_t timeout_ms)
{
    int64_t deadline = now_ms() + timeout_ms;
    uint32_t got = 0;
    int err = 0;
    while (got < length && now_ms() <= deadline) {
        int rc = wait_fd((int)fd, POLLIN, deadline);
        // Returns on time-out even with nothing read, so 0 means a quiet connection.
        if (rc == 0)
            return (int32_t)got;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0) {
            tk_hal_prt("select-recv fail");
            err = -2;
            break;
        }
        ssize_t n = recv((int)fd, buffer + got, length - got, 0);
        if (n > 0) {
            got += (uint32_t)n;
        } else if (n == 0) {
            tk_hal_prt("connection is closed");
            err = -1;
            break;
        } else if (errno == EINTR) {
            tk_hal_prt("EINTR be caught");
        } else {
            tk_hal_prt("recv fail");
            err = -2;
            break;
        }
    }
    // Bytes already read win over a later close or error.
    return got > 0 ? (int32_t)got : err;
}

} // extern "C"
