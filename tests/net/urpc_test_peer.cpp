// A local program for the RPC tests, run as a process of its own:
//   urpc_test_peer exchange N             registers as the web server program,
//       then sends "request <i>" for i < N and expects "reply:request <i>"; prints
//       "exchanged N" and ends with 0, else says what went wrong and ends with 1
//       (2 when the registration failed).
//   urpc_test_peer send ADDRESS PORT TEXT sends TEXT framed from any port and
//       prints "reply: <text>" (status 0) or "no reply" (status 3) after 4 s.
#include "tk_os.h"
#include "tk_udpmsg.h"
#include "urpc_client.h"
#include "urpc_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int exchange(int count)
{
    if (connect_register(URPC_CLIENT_WEBSERVER) != 0) {
        printf("registration failed\n");
        return 2;
    }
    for (int i = 0; i < count; i++) {
        std::string request = "request " + std::to_string(i);
        char *reply = nullptr;
        int rc = connect_request(request.c_str(), &reply);
        std::string got = reply ? reply : "<none>";
        tk_mem_free(reply);
        if (rc != 0 || got != "reply:" + request) {
            printf("exchange %d: result %d, reply \"%s\"\n", i, rc, got.c_str());
            return 1;
        }
    }
    printf("exchanged %d\n", count);
    return 0;
}

int send_one(const char *address, int port, const char *text)
{
    int sock = tk_udp_socket_open(nullptr, 0, 0);
    if (sock < 0 || tk_udpmsg_send(sock, address, port, text, (int)strlen(text)) != 0)
        return 1;
    static char buf[URPC_BUFFER_SIZE];
    int rc = tk_udpmsg_recv(sock, buf, sizeof buf, nullptr, nullptr);
    close(sock);
    if (rc != 0) {
        printf("no reply\n");
        return 3;
    }
    printf("reply: %s\n", buf);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && strcmp(argv[1], "exchange") == 0)
        return exchange(atoi(argv[2]));
    if (argc == 5 && strcmp(argv[1], "send") == 0)
        return send_one(argv[2], atoi(argv[3]), argv[4]);
    fprintf(stderr, "usage: %s exchange N | send ADDRESS PORT TEXT\n", argv[0]);
    return 64;
}
