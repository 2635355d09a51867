// The client's socket, bound to 127.0.0.1 at its kind's port, and its
// exchanges with the server. The socket is not connected (the server's absence
// shows as the receive time-out), so every reply's sender is checked instead.
#include "urpc_client.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_udpmsg.h"
#include "urpc_server.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

const char LOCALHOST[] = "127.0.0.1";

struct client_kind {
    int kind;
    int port;
    const char *registration; // sent byte for byte
};
#define URPC_TEXT(n) URPC_TEXT_(n)
#define URPC_TEXT_(n) #n
const client_kind kinds[] = {
    {URPC_CLIENT_WEBSERVER, URPC_CLIENT_WEBSERVER_PORT,
     "{ \"service_type\": \"webserver\", \"cmd_name\": \"reg\", \"port\": \"" URPC_TEXT(
         URPC_CLIENT_WEBSERVER_PORT) "\", \"ip\": \"127.0.0.1\" }"},
    {URPC_CLIENT_ONVIF, URPC_CLIENT_ONVIF_PORT,
     "{ \"service_type\": \"onvif\", \"cmd_name\": \"reg\", \"port\": \"" URPC_TEXT(
         URPC_CLIENT_ONVIF_PORT) "\", \"ip\": \"127.0.0.1\" }"},
};

struct client_state {
    bool inited = false;
    int sock = -1;
    tk_handle mutex = 0;
    char *buffer = nullptr;
    int length = URPC_BUFFER_SIZE;
};
client_state client;

const client_kind *kind_of(int kind)
{
    for (const client_kind &k : kinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

long long monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool from_server(const struct sockaddr_in &from, socklen_t len)
{
    return len >= sizeof from && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
           ntohs(from.sin_port) == URPC_SERVER_PORT;
}

// Throws away whatever waits in the socket: a reply that came after its
// request's time-out must not be taken for the next one's.
void drain(void)
{
    char scrap[16];
    while (recv(client.sock, scrap, sizeof scrap, MSG_DONTWAIT) >= 0) {
    }
}

// Waits for the server's reply into the buffer, dropping anything else, for
// at most the receive time-out in all. 0 or 16.
int reply_receive(void)
{
    long long deadline = monotonic_ms() + TK_UDP_RECV_TIMEOUT_S * 1000;
    const char *why = "no reply";
    for (long long left; (left = deadline - monotonic_ms()) > 0;) {
        struct pollfd p = {client.sock, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0)
            continue; // the loop's condition ends it at the deadline
        struct sockaddr_in from;
        socklen_t from_len = sizeof from;
        int rc = tk_udpmsg_recv(client.sock, client.buffer, client.length, &from, &from_len);
        if (rc == TK_OK && from_server(from, from_len))
            return TK_OK;
        if (rc == TK_OK) {
            char sender[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
            tk_log_error("drop reply from %s:%d: not the server", sender, ntohs(from.sin_port));
        }
        if (rc == TK_ERR_BUFSIZE)
            why = "reply too long";
    }
    tk_log_error(" recv failed: %s ", why);
    return TK_ERR_FAIL;
}

// Sends text and receives the reply into the buffer. 0 or 16.
int exchange(const char *text)
{
    drain();
    if (tk_udpmsg_send(client.sock, LOCALHOST, URPC_SERVER_PORT, text, (int)strlen(text)) != TK_OK) {
        tk_log_error("send failed");
        return TK_ERR_FAIL;
    }
    tk_log_info("send succuss");
    return reply_receive();
}

void release(void)
{
    if (client.sock >= 0)
        close(client.sock);
    client.sock = -1;
    tk_mem_free(client.buffer);
    client.buffer = nullptr;
    if (client.mutex)
        tk_mutex_destroy(client.mutex);
    client.mutex = 0;
    client.inited = false;
}

} // namespace

int connect_register(int kind)
{
    if (client.inited) {
        tk_log_info("already inited");
        return TK_OK;
    }
    const client_kind *k = kind_of(kind);
    if (!k) {
        tk_log_error("init failed! no client kind %d", kind);
        return TK_ERR_FAIL;
    }
    client.sock = tk_udp_socket_open(LOCALHOST, k->port, 1);
    client.buffer = static_cast<char *>(tk_mem_malloc(URPC_BUFFER_SIZE));
    if (client.sock < 0 || !client.buffer || tk_mutex_create(&client.mutex) != TK_OK) {
        tk_log_error("init failed!");
        release();
        return TK_ERR_FAIL;
    }
    client.inited = true;
    tk_log_info("register");
    if (exchange(k->registration) != TK_OK) {
        release();
        return TK_ERR_FAIL;
    }
    return TK_OK;
}

int connect_request(const char *request, char **reply)
{
    if (reply)
        *reply = nullptr;
    if (!client.inited || !request || !reply) {
        tk_log_error("request without registration or text");
        return TK_ERR_FAIL;
    }
    tk_mutex_lock(client.mutex, TK_WAIT_FOREVER);
    int rc = exchange(request);
    if (rc == TK_OK) {
        size_t n = strlen(client.buffer) + 1;
        *reply = static_cast<char *>(tk_mem_malloc(n));
        if (*reply) {
            memcpy(*reply, client.buffer, n);
            tk_log_debug("msg:%s", client.buffer);
        } else {
            rc = TK_ERR_FAIL;
        }
    }
    tk_mutex_unlock(client.mutex);
    return rc;
}
