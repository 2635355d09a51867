// The two TCP services' common parts: a listening socket with keepalive, and a
// bounded wait for input.
#include "tk_jco_internal.h"

#include "tk_log.h"

#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A dead peer is noticed within 10 s idle plus 3 probes 10 s apart.
int tk_jco_sock_keepalive(int sock)
{
    // With these values an unanswering peer is declared dead about 40 s after the connection goes
    // idle (10 + 3 × 10).
    int on = 1, idle = 10, interval = 10, probes = 3;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        tk_log_error("keepalive set failed: %s", strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

int tk_jco_tcp_listen(uint16_t port)
{
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        tk_log_error("socket failed: %s", strerror(errno));
        return -1;
    }
    int on = 1;
    // Failures of the reuse options and of keepalive are not fatal; only socket, bind and listen
    // failures return -1.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    tk_jco_sock_keepalive(sock);
    sockaddr_in any;
    // Zeroing leaves sin_addr at INADDR_ANY, so the service listens on every interface; the
    // backlog of 1 queues a single pending connection.
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (bind(sock, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 || listen(sock, 1) != 0) {
        tk_log_error("bind or listen on %u failed: %s", port, strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

int tk_jco_wait_readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    int rc;
    // A signal restarts the wait with the full ms, so the total can exceed ms; a positive result
    // also covers error or hang-up events, which the caller meets on its next read.
    do {
        rc = poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    return rc == 0 ? 0 : 1;
}
