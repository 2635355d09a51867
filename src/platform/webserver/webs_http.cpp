// The event loop over libmicrohttpd (epoll, driven from the caller's thread):
// every connection is read and written here, so a connection that sends
// nothing, or sends slowly, costs a descriptor and holds up no other. The door
// (webs_gate.cpp) accepts each connection and hands it to libmicrohttpd once
// its whole head came, within WEBS_HEAD_TIME_MS, holding one address to
// WEBS_CONNECTIONS_PER_ADDRESS connections in any phase; the body must come in
// its time (webs_body.cpp), or the connection is dropped: shut down here,
// libmicrohttpd then closes it without a reply. What may wait runs on the
// workers (webs_worker.cpp) with the connection suspended, its time not counted.
#include "webs_internal.h"
#include "tk_log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

// A connection's deadline record, from libmicrohttpd's take-over to its close
// (loop thread). Its head is whole by then (the door saw to it), so only its
// request's body has a deadline here.
struct webs_conn {
    int fd = -1;
    uint32_t addr = 0; // its address's share, given back at its close
    webs *req = nullptr; // its request once the request line came
    bool dropped = false;
};

namespace {

std::unordered_set<webs_conn *> conns;
bool stopping = false; // the workers are gone: nothing more is begun

void drop(webs_conn *t, const char *why)
{
    tk_log_debug("connection dropped: %s", why);
    t->dropped = true;
    shutdown(t->fd, SHUT_RDWR); // libmicrohttpd reads the end and closes it
}

// Drops what is late; the time until the next deadline (at most max_ms).
int64_t sweep(int64_t max_ms)
{
    int64_t now = webs_now_ms(), next = webs_gate_sweep(now, now + max_ms);
    for (webs_conn *t : conns) {
        if (t->dropped || !t->req || t->req->phase != WEBS_BODY)
            continue;
        int64_t due = webs_body_deadline(t->req);
        if (now >= due)
            drop(t, "its body did not come in time");
        else if (due < next)
            next = due;
    }
    return next - now;
}

// The request is over, answered or not.
void request_end(webs *wp)
{
    if (wp->track)
        wp->track->req = nullptr;
    webs_body_end(wp);
    if (wp->upload_started)
        webs_job_post(wp, WEBS_JOB_DONE); // its done hook may wait
    else
        webs_request_free(wp);
}

void notify_connection(void *, MHD_Connection *c, void **socket_context, MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        webs_conn *t = new webs_conn;
        const MHD_ConnectionInfo *fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        t->fd = fd ? fd->connect_fd : -1;
        const MHD_ConnectionInfo *from = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (from && from->client_addr && from->client_addr->sa_family == AF_INET)
            t->addr = ((const sockaddr_in *)from->client_addr)->sin_addr.s_addr;
        webs_share_take(t->addr); // the door gave it back as it handed the connection over
        conns.insert(t);
        *socket_context = t;
        return;
    }
    webs_conn *t = (webs_conn *)*socket_context;
    if (!t)
        return;
    if (t->req) // its request was never told complete
        request_end(t->req);
    webs_share_give(t->addr);
    conns.erase(t);
    delete t;
    *socket_context = nullptr;
}

// Called once a request line is in: the request record, with the target as sent.
void *request_new(void *, const char *uri, MHD_Connection *c)
{
    webs *wp = new webs;
    wp->conn = c;
    wp->target = uri;
    const MHD_ConnectionInfo *ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    wp->track = ci ? (webs_conn *)ci->socket_context : nullptr;
    if (wp->track)
        wp->track->req = wp;
    return wp;
}

void request_completed(void *, MHD_Connection *, void **con_cls, MHD_RequestTerminationCode)
{
    webs *wp = (webs *)*con_cls;
    *con_cls = nullptr;
    if (wp)
        request_end(wp);
}

MHD_Result job(webs *wp, webs_phase phase, webs_job_kind kind)
{
    if (stopping)
        return MHD_NO;
    wp->phase = phase;
    webs_job_post(wp, kind);
    return MHD_YES;
}

MHD_Result answer(webs *wp)
{
    MHD_Response *r = webs_reply_response(wp);
    wp->phase = WEBS_SENT;
    if (!r)
        return MHD_NO; // nothing to say: closed
    MHD_Result ok = MHD_queue_response(wp->conn, (unsigned)wp->status, r);
    MHD_destroy_response(r);
    return ok;
}

// The head is in: refused at once, decided by a worker (before any of the body
// is read), or on to the body.
MHD_Result head_in(webs *wp, const char *method)
{
    wp->method = method;
    if (!webs_request_head(wp) || !webs_body_start(wp))
        return answer(wp);
    if (wp->upload || wp->body_too_large)
        return job(wp, WEBS_HEAD_JOB, WEBS_JOB_HEAD);
    wp->phase = WEBS_BODY;
    return MHD_YES;
}

MHD_Result body_block(webs *wp, const char *data, size_t *size)
{
    size_t len = *size;
    *size = 0;
    wp->body_got += (long long)len;
    if (webs_now_ms() >= webs_body_deadline(wp))
        return MHD_NO;
    if (wp->upload && !wp->replied) {
        wp->block.assign(data, len);
        return job(wp, WEBS_BLOCK_JOB, WEBS_JOB_BLOCK);
    }
    webs_body_take(wp, data, len);
    return MHD_YES;
}

// The whole request is in.
MHD_Result body_end(webs *wp)
{
    webs_body_end(wp);
    if (wp->replied) { // answered while its body came: thrown away, the answer goes now
        wp->phase = WEBS_ANSWER;
        return answer(wp);
    }
    return job(wp, WEBS_ANSWER_JOB, WEBS_JOB_ANSWER);
}

MHD_Result access(void *, MHD_Connection *c, const char *, const char *method, const char *,
                  const char *upload_data, size_t *upload_data_size, void **con_cls)
{
    webs *wp = (webs *)*con_cls;
    if (!wp)
        *con_cls = wp = (webs *)request_new(nullptr, "", c);
    switch (wp->phase) {
    case WEBS_HEAD:
        return stopping ? MHD_NO : head_in(wp, method);
    case WEBS_HEAD_JOB: // its worker is done (libmicrohttpd resumed it)
        if (wp->replied)
            return answer(wp);
        wp->phase = WEBS_BODY;
        return MHD_YES;
    case WEBS_BLOCK_JOB:
        wp->phase = WEBS_BODY;
        break;
    case WEBS_ANSWER_JOB:
    case WEBS_ANSWER:
        return answer(wp);
    case WEBS_BODY:
        break;
    case WEBS_SENT:
        return MHD_YES;
    }
    return *upload_data_size ? body_block(wp, upload_data, upload_data_size) : body_end(wp);
}

// libmicrohttpd's own lines (a connection over an address's share among them)
// as debug lines, formatted only when those are logged: a flood makes many.
void logger(void *, const char *fmt, va_list ap) { tk_log_at(3, nullptr, 0, fmt, ap); }

// The listening socket, made here so that a port that cannot be had is
// reported with its reason.
int listen_socket(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, SOMAXCONN) != 0) {
        tk_log_error("cannot listen on port %d: %s", port, strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Room for every connection the engine may hold, and the files it sends.
void descriptors_raise(void)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= WEBS_CONNECTIONS_MAX + 64)
        return;
    r.rlim_cur = r.rlim_max < WEBS_CONNECTIONS_MAX + 64 ? r.rlim_max : WEBS_CONNECTIONS_MAX + 64;
    setrlimit(RLIMIT_NOFILE, &r);
}

// Waits for the connections (libmicrohttpd's epoll set), the door (new
// connections and heads), a finished job, the next deadline or the next look at
// the finish flag, then runs the door and libmicrohttpd.
void wait_and_run(int64_t wait_ms)
{
    MHD_UNSIGNED_LONG_LONG mhd_ms;
    if (MHD_get_timeout(webs_state.daemon, &mhd_ms) == MHD_YES && (int64_t)mhd_ms < wait_ms)
        wait_ms = (int64_t)mhd_ms;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(webs_state.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    struct pollfd fds[3] = {
        {info ? info->epoll_fd : -1, POLLIN, 0}, {webs_jobs_fd(), POLLIN, 0}, {webs_gate_fd(), POLLIN, 0}};
    if (poll(fds, 3, (int)(wait_ms > 0 ? wait_ms : 0)) > 0) {
        if (fds[1].revents & POLLIN)
            webs_jobs_fd_clear();
        if (fds[2].revents & POLLIN)
            webs_gate_run();
    }
    MHD_run(webs_state.daemon);
}

} // namespace

int webs_http_start(int port)
{
    descriptors_raise();
    int fd = listen_socket(port);
    if (fd < 0)
        return -1;
    stopping = false;
    // The door accepts the connections and hands them over (MHD_add_connection).
    webs_state.daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        access, nullptr, MHD_OPTION_EXTERNAL_LOGGER, logger, nullptr, MHD_OPTION_NOTIFY_CONNECTION, notify_connection,
        nullptr, MHD_OPTION_URI_LOG_CALLBACK, request_new, nullptr, MHD_OPTION_NOTIFY_COMPLETED, request_completed,
        nullptr, MHD_OPTION_CONNECTION_LIMIT, (unsigned)WEBS_CONNECTIONS_MAX,
        // Past the head and the body only the reply is left to go: a client
        // that takes nothing of it for this long is let go.
        MHD_OPTION_CONNECTION_TIMEOUT, (unsigned)(WEBS_BODY_TIME_MS / 1000), MHD_OPTION_END);
    if (!webs_state.daemon || webs_gate_open(fd) != 0) {
        tk_log_error("cannot serve on port %d", port);
        if (webs_state.daemon)
            MHD_stop_daemon(webs_state.daemon);
        webs_state.daemon = nullptr;
        close(fd);
        return -1;
    }
    webs_workers_start();
    return 0;
}

void webs_http_run(const std::atomic<int> *finish)
{
    const int64_t finish_look_ms = 100;
    while (!finish->load())
        wait_and_run(sweep(finish_look_ms));
}

// The request under way finishes and its reply goes (within a bound); the rest
// are closed.
void webs_http_stop(void)
{
    if (!webs_state.daemon)
        return;
    webs_gate_close(); // no new connection, and the heads not yet in are dropped
    stopping = true;
    webs_workers_stop(); // every connection is resumed
    for (webs_conn *t : conns)
        if (!t->dropped && !(t->req && t->req->phase >= WEBS_ANSWER_JOB))
            drop(t, "the server stops");
    const int64_t end = webs_now_ms() + 3000;
    while (!conns.empty() && webs_now_ms() < end)
        wait_and_run(50);
    MHD_stop_daemon(webs_state.daemon);
    webs_state.daemon = nullptr;
}
