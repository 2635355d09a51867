// TCP helpers shared by the command socket and the event notifier.
#include "tk_onvif_sock.h"

#include "tk_log.h"
#include "tk_os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

bool retryable(int err)
{
    return err == EINTR || err == EAGAIN || err == EWOULDBLOCK;
}

void set_ms(int fd, int option, int ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 gives {1, 500000}.
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void set_int(int fd, int level, int option, int value)
{
    setsockopt(fd, level, option, &value, sizeof value);
}

int nonblocking(int fd)
{
    // -1 when the flags cannot be read; otherwise the existing flags are kept and O_NONBLOCK is
    // added.
    int flags = fcntl(fd, F_GETFL, 0);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits for a non-blocking connect; true when it completed without error.
bool connect_wait(int fd, int timeout_ms)
{
    // Asks only for writability, which is how a pending connect reports its end; a time-out or
    // another answer gives false, and SO_ERROR tells a refused connection from a made one.
    int r = tk_sock_select(&fd, 1, 2, timeout_ms);
    if (r != (fd + 0x20000))
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

} // namespace

int tk_sock_set_opts(int fd, int reuse, int send_ms, int recv_ms, int sndbuf, int rcvbuf)
{
    if (fd < 0)
        return -1;
    // These tune keepalive probing only; callers such as serve_connection switch SO_KEEPALIVE on.
    // setsockopt results are unchecked, so a valid fd always gets 0.
    set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, 5);
    set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
    set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
    if (reuse)
        set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (send_ms) {
        set_ms(fd, SO_SNDTIMEO, send_ms);
        set_ms(fd, SO_RCVTIMEO, recv_ms);
    }
    if (sndbuf)
        set_int(fd, SOL_SOCKET, SO_SNDBUF, sndbuf);
    if (rcvbuf)
        set_int(fd, SOL_SOCKET, SO_RCVBUF, rcvbuf);
    return 0;
}

int tk_sock_listen(int fd, int backlog)
{
    if (fd < 0)
        return -1;
    // A non-numeric $LISTENQ gives 0 through atoi.
    if (const char *env = getenv("LISTENQ"))
        backlog = atoi(env);
    return listen(fd, backlog);
}

int tk_sock_accept(int fd, struct sockaddr *addr, socklen_t *len)
{
    if (fd < 0)
        return -1;
    int c;
    // ECONNABORTED means a queued connection was aborted before it was taken, so the next one is
    // tried; other errors return -1 with errno kept.
    do {
        c = accept(fd, addr, len);
    } while (c < 0 && errno == ECONNABORTED);
    return c;
}

int tk_sock_connect(const char *, const char *, const char *host, const char *service, int timeout_ms)
{
    if (!host || !service)
        return -1;
    struct addrinfo hints = {}, *list = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, service, &hints, &list) != 0)
        return -1;
    int fd = -1;
    // A socket() failure waits 3 s before the next address; a failed connect closes the socket,
    // which resets fd to -1, so running out of addresses answers -1.
    for (struct addrinfo *a = list; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            tk_sleep_ms(3000);
            continue;
        }
        // The returned socket stays non-blocking, which is why the send and receive helpers here
        // retry EAGAIN.
        nonblocking(fd);
        set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && connect_wait(fd, timeout_ms)))
            break;
        tk_sock_close(&fd);
    }
    freeaddrinfo(list);
    return fd;
}

int tk_sock_recv_all(int fd, void *buf, size_t n, int wait)
{
    if (fd < 0 || !buf)
        return -1;
    size_t got = 0;
    int retries = 0;
    // The retry budget spans the whole call, about 5 s of 10 ms sleeps; once spent, the partial
    // count returns, so callers compare it with n. A closed peer answers -1 even after some bytes
    // arrived.
    while (got < n) {
        ssize_t r = recv(fd, static_cast<char *>(buf) + got, n - got, 0);
        if (r == 0)
            return -1;
        if (r < 0) {
            if (!retryable(errno))
                return -1;
            if (++retries > 500)
                break;
            tk_sleep_ms(10);
            continue;
        }
        got += (size_t)r;
        if (!wait)
            break;
    }
    return (int)got;
}

int QZ_Tcp_NoBlock_Send(int fd, const void *data, size_t length, int *gave_up)
{
    if (fd < 0 || (!data && length))
        return -1;
    size_t sent = 0;
    int retries = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
        ssize_t r = send(fd, static_cast<const char *>(data) + sent, length - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += (size_t)r;
            continue;
        }
        if (r == 0) {
            tk_log_error("QZ_Tcp_NoBlock_Send send ret 0");
            return -1;
        }
        if (!retryable(errno)) {
            tk_log_error("QZ_Tcp_NoBlock_Send send err");
            return -1;
        }
        // After 2000 cumulative retries the bytes sent so far are answered, which callers tell
        // apart from length; length 0 sends nothing and answers 0.
        if (++retries > 2000) {
            if (gave_up)
                *gave_up = 1;
            return (int)sent;
        }
        tk_sleep_ms(1);
    }
    return (int)length;
}

int tk_sock_select(const int *fds, int count, int flags, int timeout_ms)
{
    if (!fds || count <= 0)
        return -1;
    for (;;) {
        // The sets are rebuilt on every pass because select overwrites them, and an EINTR restart
        // begins a fresh full time-out.
        fd_set rd, wr, ex;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        int top = -1;
        for (int i = 0; i < count; i++) {
            // Descriptor 0 and those at or beyond FD_SETSIZE are skipped; with none left the
            // answer is -1.
            if (fds[i] <= 0 || fds[i] >= FD_SETSIZE)
                continue;
            if (flags & 1)
                FD_SET(fds[i], &rd);
            if (flags & 2)
                FD_SET(fds[i], &wr);
            if (flags & 4)
                FD_SET(fds[i], &ex);
            top = fds[i] > top ? fds[i] : top;
        }
        if (top < 0)
            return -1;
        struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        int r = select(top + 1, &rd, &wr, &ex, &tv);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r;
        // Array order decides first, then read before write before error: fd 7 readable gives
        // 0x10007.
        for (int i = 0; i < count; i++) {
            if (fds[i] <= 0 || fds[i] >= FD_SETSIZE)
                continue;
            if (FD_ISSET(fds[i], &rd))
                return fds[i] + 0x10000;
            if (FD_ISSET(fds[i], &wr))
                return fds[i] + 0x20000;
            if (FD_ISSET(fds[i], &ex))
                return fds[i] + 0x40000;
        }
        return 0;
    }
}

int tk_sock_writable(int fd)
{
    if (fd < 0)
        return 0;
    // A zero time-out polls without blocking.
    if (tk_sock_select(&fd, 1, 2, 0) != (fd + 0x20000))
        return 0;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

void tk_sock_close(int *fd)
{
    // Setting *fd to -1 makes a second close of the same variable do nothing.
    if (fd && *fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}
