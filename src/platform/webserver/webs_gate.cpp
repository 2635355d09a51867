// The door of the engine: every connection is accepted here and held until its
// whole head came (looked at with MSG_PEEK, so that nothing of it is read), and
// only then handed to libmicrohttpd, which reads it from the socket as if it had
// accepted the connection itself. A head whose framing libmicrohttpd would take
// wrongly (webs_head.cpp) is answered here, once, and closed. One address's share
// of connections (those held here and those libmicrohttpd has) and the head's
// time are kept here too. All of it runs on the loop thread.
#include "webs_internal.h"
#include "tk_log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// A head larger than this is refused: the page's requests carry a few hundred
// bytes of head, a long query a few KiB.
const size_t HEAD_MAX = 16 * 1024;
// A refused head's connection is read and thrown away until the client closes
// it, at most this long: closed with unread bytes, the kernel would reset it and
// the client might lose the answer.
const int64_t LINGER_MS = 2000;

struct held {
    sockaddr_in from;
    int64_t due_ms;        // the head's deadline, or the linger's end
    bool answered = false; // refused: only lingering
};

int epoll_fd = -1, listen_fd = -1;
std::unordered_map<int, held> waiting;    // by descriptor
std::unordered_map<uint32_t, int> shares; // connections of each address, here and libmicrohttpd's
int connections = 0;                      // all of them
char head_buf[HEAD_MAX];

// What the client sent is read and dropped; false once it closed (or failed).
bool drain(int fd)
{
    for (;;) {
        ssize_t n = recv(fd, head_buf, sizeof head_buf, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// Closed without a reply: what came is read first, so that the client sees the
// end of the connection rather than a reset.
void forget(int fd)
{
    auto h = waiting.find(fd);
    if (h == waiting.end())
        return;
    webs_share_give(h->second.from.sin_addr.s_addr);
    waiting.erase(h);
    drain(fd);
    close(fd); // also leaves the epoll set
}

const char *reason_phrase(int status)
{
    return status == 413 ? "Content Too Large" : status == 431 ? "Request Header Fields Too Large" : "Bad Request";
}

// The one answer to a head that may not go on; the connection lingers.
void refuse(int fd, held &h, int status, const char *why)
{
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &h.from.sin_addr, ip, sizeof ip);
    tk_log_error("request from %s refused (%d): %s", ip, status, why);
    std::string body = std::string(why) + "\n";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                        "\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    bool open = drain(fd);
    if (!open || send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 || shutdown(fd, SHUT_WR) != 0) {
        forget(fd);
        return;
    }
    h.answered = true;
    h.due_ms = webs_now_ms() + LINGER_MS;
}

// The whole head is in: libmicrohttpd takes the connection over.
void hand_over(int fd, held h)
{
    waiting.erase(fd);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    webs_share_give(h.from.sin_addr.s_addr); // libmicrohttpd's notice of the start takes it again
    if (MHD_add_connection(webs_state.daemon, fd, (const sockaddr *)&h.from, sizeof h.from) != MHD_YES)
        tk_log_error("connection not taken over: %s", strerror(errno)); // libmicrohttpd closed it
}

// New bytes of a held connection: its head whole, sound or not, or more to wait for.
// True when it was answered here.
bool look(int fd)
{
    auto it = waiting.find(fd);
    if (it == waiting.end())
        return false;
    held &h = it->second;
    if (h.answered) {
        if (!drain(fd))
            forget(fd);
        return false;
    }
    ssize_t n = recv(fd, head_buf, sizeof head_buf, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        forget(fd); // gone before its head came
        return false;
    }
    if (n < 0)
        return false;
    size_t end = webs_head_end(head_buf, (size_t)n);
    if (!end) {
        if ((size_t)n < sizeof head_buf)
            return false;
        refuse(fd, h, 431, "the request's head is too large");
        return true;
    }
    webs_head_verdict v = webs_head_check(head_buf, end);
    if (!v.status) {
        hand_over(fd, h);
        return false;
    }
    refuse(fd, h, v.status, v.why);
    return true;
}

// At most a round of them at a time, so that a flood of connections leaves the
// loop time for the rest. A round also ends with a head answered here: its
// client, answered at once, may close and come again before the round is over,
// and the close must be seen (its share given back) before the next accept.
void accept_all(void)
{
    for (int round = 0; round < 256; round++) {
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        int fd = accept4(listen_fd, (sockaddr *)&from, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                tk_log_debug("accept: %s", strerror(errno)); // out of descriptors: the next look retries
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // One more than the address's share, or than all may hold: closed at once.
        if (from.sin_family != AF_INET || !webs_share_take(from.sin_addr.s_addr)) {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            tk_log_debug("connection from %s closed at once: over its address's share or the engine's", ip);
            close(fd);
            continue;
        }
        held h;
        h.from = from;
        h.due_ms = webs_now_ms() + WEBS_HEAD_TIME_MS;
        waiting[fd] = h;
        epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET; // each new arrival once: a peek leaves the bytes there
        ev.data.fd = fd;
        if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            forget(fd);
            continue;
        }
        if (look(fd)) // the head may be there already
            return;
    }
}

} // namespace

bool webs_share_take(uint32_t addr)
{
    int &n = shares[addr];
    if (n >= WEBS_CONNECTIONS_PER_ADDRESS || connections >= WEBS_CONNECTIONS_MAX) {
        if (!n)
            shares.erase(addr);
        return false;
    }
    n++;
    connections++;
    return true;
}

void webs_share_give(uint32_t addr)
{
    auto s = shares.find(addr);
    if (s == shares.end())
        return;
    connections--;
    if (--s->second <= 0)
        shares.erase(s);
}

int webs_gate_open(int fd)
{
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        tk_log_error("cannot watch the listening socket: %s", strerror(errno));
        if (epoll_fd >= 0)
            close(epoll_fd);
        epoll_fd = -1;
        return -1;
    }
    listen_fd = fd;
    return 0;
}

int webs_gate_fd(void) { return epoll_fd; }

void webs_gate_run(void)
{
    epoll_event events[64];
    int n = epoll_wait(epoll_fd, events, 64, 0);
    for (int i = 0; i < n; i++) {
        if (events[i].data.fd == listen_fd)
            accept_all();
        else
            look(events[i].data.fd);
    }
}

int64_t webs_gate_sweep(int64_t now, int64_t next)
{
    std::vector<int> late;
    for (const auto &w : waiting)
        if (now >= w.second.due_ms)
            late.push_back(w.first);
        else if (w.second.due_ms < next)
            next = w.second.due_ms;
    for (int fd : late) {
        tk_log_debug("connection dropped: %s",
                     waiting[fd].answered ? "its answer was given" : "its head did not come in time");
        forget(fd);
    }
    return next;
}

void webs_gate_close(void)
{
    while (!waiting.empty())
        forget(waiting.begin()->first);
    if (listen_fd >= 0)
        close(listen_fd);
    if (epoll_fd >= 0)
        close(epoll_fd);
    listen_fd = epoll_fd = -1;
}
