// The command socket: the task "tk_onvif_task" listens on 127.0.0.1:7654 (the
// daemon runs on the camera itself; nothing on the network may reach these
// commands) and runs one command per connection. Also the start and stop of the
// whole ONVIF side.
#include "tk_onvif_cmd.h"
#include "tk_onvif_internal.h"
#include "tk_onvif_sock.h"

#include "tk_log.h"
#include "tk_os.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Cleared by tk_onvif_stop to end the task's loop; set by tk_onvif_task_start before the task is
// created.
std::atomic<int> run_flag{0};
std::atomic<bool> started{false}; // QZ_ONVIF_INIT ran: there is something to stop
long onvif_task = -1;

void set_int(int fd, int level, int option, int value)
{
    setsockopt(fd, level, option, &value, sizeof value);
}

void linger_zero(int fd)
{
    // Linger on with 0 s: close() drops unsent data and resets the connection instead of leaving
    // it in TIME_WAIT.
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int tk_onvif_listen_open(const char *service)
{
    struct addrinfo hints = {}, *list = nullptr;
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Binds only the IPv4 loopback address, so the port cannot be reached from another host.
    if (getaddrinfo("127.0.0.1", service, &hints, &list) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo *a = list; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            tk_sleep_ms(3000);
            continue;
        }
        // SO_REUSEADDR lets a restarted listener bind the port while earlier connections to it are
        // still closing.
        tk_sock_set_opts(fd, 1, 0, 0, 0, 0);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        tk_sock_close(&fd);
    }
    freeaddrinfo(list);
    if (fd < 0)
        return -1;
    if (tk_sock_listen(fd, 1024) != 0) {
        tk_sock_close(&fd);
        return -1;
    }
    set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    set_int(fd, SOL_SOCKET, SO_SNDBUF, 4096);
    set_int(fd, SOL_SOCKET, SO_RCVBUF, 4096);
    set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    linger_zero(fd);
    return fd;
}

bool from_loopback(const struct sockaddr_in &peer)
{
    return peer.sin_family == AF_INET && (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

void serve_connection(int fd)
{
    set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    linger_zero(fd);
    tk_sock_set_opts(fd, 0, 3000, 3000, 6144, 6144);
    int on = 1;
    // FIONBIO makes the socket non-blocking, so the receive and send below rely on their own retry
    // budgets.
    ioctl(fd, FIONBIO, &on);
    uint8_t head[TK_ONVIF_HEADER_LEN];
    tk_onvif_cmd_header h;
    // The full header must arrive and decode; its length check keeps the payload read within the
    // handler's buffer.
    if (tk_sock_recv_all(fd, head, sizeof head, 1) == (int)sizeof head && tk_onvif_header_decode(head, sizeof head, &h) == 0)
        QZ_ONVIF_ParseListenPacket(fd, &h);
    else
        tk_log_error("!!!!!!!!!! TaskTcpListen recv accept head error\n");
}

void QZ_ONVIF_COMM_Task(void *)
{
    tk_log_error("Start QZ_ONVIF_COMM_Task.......\n");
    int listen_fd = -1;
    while (run_flag.load() && !tk_task_stop_requested()) {
        if (listen_fd < 0 && (listen_fd = tk_onvif_listen_open(std::to_string(TK_ONVIF_PORT).c_str())) < 0) {
            tk_log_error("!!!!!!!!!! qz_onvif_msg -------------- create socket err!\n");
            tk_sleep_ms(100);
            continue;
        }
        // The 3 s time-out bounds how long a cleared run_flag or a stop request waits to be seen.
        int r = tk_sock_select(&listen_fd, 1, 1, 3000);
        if (r < 0) {
            tk_log_error("!!!!!!!!!!!!!!! qz_onvif_msg select error %s\n", strerror(errno));
            tk_sock_close(&listen_fd);
            continue;
        }
        if (r == 0) {
            tk_sleep_ms(10);
            continue;
        }
        struct sockaddr_in peer = {};
        socklen_t len = sizeof peer;
        int fd = tk_sock_accept(listen_fd, reinterpret_cast<struct sockaddr *>(&peer), &len);
        if (fd < 0) {
            tk_log_error("!!!!!!!!!!!TaskTcpListen accept error %s\n", strerror(errno));
            tk_sleep_ms(10);
            continue;
        }
        // Connections are served one at a time on this task, each closed after its single command,
        // served or refused.
        if (from_loopback(peer))
            serve_connection(fd);
        else
            tk_log_error("onvif command from outside the camera refused");
        tk_sock_close(&fd);
    }
    tk_sock_close(&listen_fd);
}

// Whether a set carries exactly what its get answers now (a record read and
// sent back): it is answered as taken and not carried out, as it would store
// again values the record shows converted or not at all (an off detection's
// threshold, a sensitivity, a line's arrow, a region's winding, an overlay's
// pixel).
bool holds_already(const tk_onvif_cmd *cmd, const uint8_t *payload)
{
    // Only a set naming a get can match; a get whose reply exceeds the payload buffer is not
    // compared, as memcmp reads reply_len payload bytes.
    const tk_onvif_cmd *get = cmd->get_code ? tk_onvif_cmd_find(cmd->get_code) : nullptr;
    if (!get || get->reply_len > TK_ONVIF_PAYLOAD_MAX)
        return false;
    std::vector<uint8_t> now(get->reply_len, 0);
    // The get's handler takes the incoming payload as input and writes its current answer; without
    // a handler the payload is compared against zeros.
    if (get->handler)
        get->handler(payload, now.data());
    return memcmp(payload, now.data(), now.size()) == 0;
}

} // namespace

int QZ_ONVIF_ParseListenPacket(int fd, const tk_onvif_cmd_header *h)
{
    // Always TK_ONVIF_PAYLOAD_MAX zeroed bytes, so handlers reading fixed offsets see 0 past the
    // received length; h->length was bounded by tk_onvif_header_decode.
    std::vector<uint8_t> payload(TK_ONVIF_PAYLOAD_MAX, 0);
    if (h->length > 0 && tk_sock_recv_all(fd, payload.data(), h->length, 1) != (int)h->length) {
        tk_log_error("!!!!!!!! TaskTcpListen recv accept head error\n");
        return -1;
    }
    // An unknown code is still answered, with a header of length 0 and no payload.
    const tk_onvif_cmd *cmd = tk_onvif_cmd_find(h->code);
    uint32_t reply_len = cmd ? cmd->reply_len : 0;
    std::vector<uint8_t> reply(reply_len, 0);
    // The set runs before the handler, so the reply reports the state after the change; a refused
    // set sends no reply at all.
    if (cmd && cmd->set && holds_already(cmd, payload.data())) {
        tk_log_info("%s: the settings it carries are held already", cmd->name);
    } else if (cmd && cmd->set && !cmd->set(payload.data())) {
        tk_log_error("%s refused: nothing changed", cmd->name);
        return -1;
    }
    if (cmd && cmd->handler)
        cmd->handler(payload.data(), reply.data());
    tk_onvif_cmd_header out = {TK_ONVIF_MAGIC, h->code, reply_len, 0};
    uint8_t head[TK_ONVIF_HEADER_LEN];
    tk_onvif_header_encode(&out, head);
    int gave_up = 0;
    // A short send shows as a count below the length: -1 for the header, -2 for the payload.
    if (QZ_Tcp_NoBlock_Send(fd, head, sizeof head, &gave_up) != (int)sizeof head) {
        tk_log_error("###### QZ_ONVIF_ParseListenPacket send header error");
        return -1;
    }
    if (reply_len && QZ_Tcp_NoBlock_Send(fd, reply.data(), reply_len, &gave_up) != (int)reply_len) {
        tk_log_error("###### QZ_ONVIF_ParseListenPacket send data error");
        return -2;
    }
    return 0;
}

int tk_onvif_task_start(void)
{
    // run_flag must be set before the task starts, or its loop would end at once.
    run_flag = 1;
    if (tk_task_create(&onvif_task, "tk_onvif_task", QZ_ONVIF_COMM_Task, nullptr, 0, 256 * 1024, 64) != 0) {
        tk_log_error("tk_onvif_task_create ip_time_task erro!");
        onvif_task = -1;
        return -1;
    }
    return 0;
}

int QZ_ONVIF_INIT(void)
{
    tk_log_error("@@@@@@@@ QZ_ONVIF_INIT -------------------\n");
    // Set first so tk_onvif_stop undoes a start even when a part below failed; their results are
    // unchecked and the answer is always 0.
    started = true;
    QZ_ONVIF_Discovery_Init();
    tk_onvif_task_start();
    tk_onvif_event_start();
    tk_onvif_watch_start();
    return 0;
}

void tk_onvif_stop(void)
{
    // exchange lets only one caller through, so a second or concurrent stop returns at once.
    if (!started.exchange(false))
        return;
    tk_onvif_event_stop();
    // For a network type with a route plan, this stops discovery, signals the daemon to send Bye
    // and moves the multicast route.
    tk_onvif_net_changed();
    run_flag = 0;
    tk_onvif_watch_stop();
    // The command task goes last: cancelled, destroyed, then marked gone with -1.
    if (onvif_task >= 0) {
        tk_task_cancel(onvif_task);
        tk_task_destroy(onvif_task);
        onvif_task = -1;
    }
}
