// The server's life cycle and its thread "urpc_server_msg_task": one message at
// a time from the socket, handled, answered to its sender. Stopping shuts the
// socket down, which ends a blocked receive at once; the port is released with
// it and opened again by the next start.
#include "tk_log.h"
#include "tk_os.h"
#include "tk_udpmsg.h"
#include "urpc_internal.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char SERVER_ADDRESS[] = "127.0.0.1";

struct server_state {
    bool inited = false;
    int sock = -1;
    bool running = false; // the thread exists and is not yet joined
    pthread_t thread;
    std::atomic<bool> stop{false};
    char *buffer = nullptr;
};
server_state server;

int socket_open(void)
{
    server.sock = tk_udp_socket_open(SERVER_ADDRESS, URPC_SERVER_PORT, 1);
    return server.sock < 0 ? TK_ERR_FAIL : TK_OK;
}

void socket_close(void)
{
    if (server.sock >= 0)
        close(server.sock);
    server.sock = -1;
}

// Handles the message in the buffer from sender and answers it.
void serve(const struct sockaddr_in &from)
{
    uint32_t a = ntohl(from.sin_addr.s_addr);
    char sender[16];
    snprintf(sender, sizeof sender, "%d.%d.%d.%d", (int)(a >> 24), (int)(a >> 16 & 255), (int)(a >> 8 & 255),
             (int)(a & 255));
    int port = ntohs(from.sin_port);
    tk_log_info("%s", sender);
    // The socket is bound to 127.0.0.1, but a local socket bound to another
    // address of this host can still send to it.
    if (a != INADDR_LOOPBACK) {
        tk_log_error("drop message from %s:%d: not a local program", sender, port);
        return;
    }
    urpc_reply reply = urpc_handle_payload(server.buffer, port);
    tk_udpmsg_send(server.sock, sender, port, reply.text, reply.len);
    tk_mem_free(reply.owned);
}

void *msg_task(void *)
{
    prctl(PR_SET_NAME, "urpc_server_msg_task");
    tk_log_info("urpc_server_msg_task start");
    while (!server.stop) {
        struct sockaddr_in from;
        memset(&from, 0, sizeof from);
        socklen_t from_len = sizeof from;
        memset(server.buffer, 0, URPC_BUFFER_SIZE);
        int rc = tk_udpmsg_recv(server.sock, server.buffer, URPC_BUFFER_SIZE, &from, &from_len);
        if (rc == TK_ERR_BUFSIZE)
            tk_log_error("fatal error has not enough buffer");
        else if (rc == TK_OK)
            serve(from);
    }
    tk_log_info("msg task exit");
    return nullptr;
}

} // namespace

int urpc_server_init(void)
{
    if (server.inited) {
        tk_log_info("already inited");
        return TK_OK;
    }
    server.inited = true; // so that deinit undoes a part-done init
    server.stop = false;
    server.buffer = static_cast<char *>(tk_mem_malloc(URPC_BUFFER_SIZE));
    if (server.buffer)
        memset(server.buffer, 0, URPC_BUFFER_SIZE);
    if (!server.buffer || socket_open() != TK_OK || urpc_clients_init() != TK_OK) {
        tk_log_error("init failed!");
        urpc_server_deinit();
        return TK_ERR_FAIL;
    }
    return TK_OK;
}

int urpc_server_start(void)
{
    if (!server.inited) {
        tk_log_error("pls call server init first");
        return TK_ERR_NOINIT;
    }
    if (server.running)
        return TK_OK;
    if (server.sock < 0 && socket_open() != TK_OK)
        return TK_ERR_FAIL;
    server.stop = false;
    int rc = pthread_create(&server.thread, nullptr, msg_task, nullptr);
    if (rc != 0) {
        tk_log_error("create urpc_server_msg_task failed: %s", strerror(rc));
        return TK_ERR_FAIL;
    }
    server.running = true;
    return TK_OK;
}

void urpc_server_stop(void)
{
    if (!server.running)
        return;
    server.stop = true;
    // Ends a receive that is waiting: it returns at once with nothing.
    shutdown(server.sock, SHUT_RDWR);
    pthread_join(server.thread, nullptr);
    server.running = false;
    socket_close();
}

void urpc_server_deinit(void)
{
    if (!server.inited)
        return;
    urpc_server_stop();
    socket_close();
    tk_mem_free(server.buffer);
    server.buffer = nullptr;
    urpc_clients_free();
    server.inited = false;
}
