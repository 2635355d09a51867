// The server on the camera's LAN (tools/sandbox --peer): another host reaches
// the camera's address, but not the RPC server, which only local programs hear.
#include "tk_test_process.h"
#include "urpc_test_util.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <thread>

namespace {

const char CAMERA[] = "192.168.77.2";

std::string peer_send(const std::string &port, const std::string &text, int *status)
{
    std::string out;
    *status = tk_test_peer_run(std::string(URPC_TEST_PEER) + " send " + CAMERA + " " + port + " '" + text + "'", &out);
    return out;
}

TEST(UrpcLan, AHostOnTheLanGetsNoAnswer)
{
    ASSERT_TRUE(tk_test_has_peer()) << "run under tools/sandbox --peer";
    ASSERT_EQ(system((std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin; ip addr add ") + CAMERA +
                      "/24 dev eth0 && ip link set eth0 up")
                         .c_str()),
              0);
    // The link is up once the peer reaches the camera.
    bool reached = false;
    for (int i = 0; i < 50 && !reached; i++)
        reached = tk_test_peer_run(std::string("/bin/busybox ping -c 1 -W 1 ") + CAMERA + " >/dev/null") == 0;
    ASSERT_TRUE(reached);

    // A framed exchange from the LAN works with a socket that listens on all
    // addresses ...
    int any = tk_udp_socket_open("0.0.0.0", 7899, 1);
    ASSERT_GE(any, 0);
    std::thread echo([any] {
        char buf[64];
        struct sockaddr_in from;
        socklen_t len = sizeof from;
        if (tk_udpmsg_recv(any, buf, sizeof buf, &from, &len) == 0)
            tk_udpmsg_send(any, inet_ntoa(from.sin_addr), ntohs(from.sin_port), "pong", 4);
    });
    int status = -1;
    std::string out = peer_send("7899", "ping", &status);
    echo.join();
    close(any);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("reply: pong"), std::string::npos) << out;

    // ... but not with the RPC server, registered or not.
    ASSERT_EQ(urpc_server_init(), 0);
    ASSERT_EQ(urpc_server_start(), 0);
    RecordingClient web("w");
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    ASSERT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 0);
    for (const std::string &text : {registration("webserver", "7833"), std::string("{\"cmd\":134}")}) {
        SCOPED_TRACE(text);
        out = peer_send(std::to_string(URPC_SERVER_PORT), text, &status);
        EXPECT_EQ(status, 3) << out;
        EXPECT_NE(out.find("no reply"), std::string::npos) << out;
    }
    EXPECT_EQ(web.count(), 0u);
    EXPECT_EQ(Sock(7833).exchange("local"), "w:local") << "local programs are served";
    urpc_server_deinit();
}

} // namespace
