// The client side: against tovapp's real server in another process (100
// exchanges, nothing lost or mixed up), and in this process against a scripted
// stand-in server that forges, delays and withholds replies.
#include "tk_test_process.h"
#include "urpc_client.h"
#include "urpc_test_util.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock since t0, so the timing bounds below do not move
// with wall-clock changes.
long ms_since(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The peer process registers as the web server program and checks that each reply equals
// "reply:request <i>", which only the client tagged "reply" produces; its exit code and the
// recorded requests together show that nothing was lost, misrouted or reordered.
TEST(UrpcExchange, AProgramRegistersAndExchangesAHundredRequests)
{
    ASSERT_EQ(urpc_server_init(), 0);
    ASSERT_EQ(urpc_server_start(), 0);
    // Without its registration the program's requests would go to the decoy,
    // the client added last.
    RecordingClient web("reply"), decoy("decoy");
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    ASSERT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 0);
    ASSERT_EQ(urpc_client_add(2, "decoy"), 0);
    ASSERT_EQ(urpc_set_callback(2, &decoy, RecordingClient::callback), 0);

    // Waits up to 60 s for the child; if it does not end, the test stops here without reading its
    // output.
    TestProcess peer({URPC_TEST_PEER, "exchange", "100"});
    ASSERT_TRUE(peer.wait_exit(60000));
    EXPECT_EQ(peer.exit_code(), 0) << peer.output();
    EXPECT_NE(peer.output().find("exchanged 100"), std::string::npos) << peer.output();
    std::vector<std::string> expected;
    for (int i = 0; i < 100; i++)
        expected.push_back("request " + std::to_string(i));
    EXPECT_EQ(web.seen(), expected);
    EXPECT_EQ(decoy.count(), 0u);
    urpc_server_deinit();
}

// A stand-in for the server on 127.0.0.1:7832 that answers each message it gets
// as its script says: first a forged reply from another local port, or a delay.
class ScriptedServer {
public:
    struct Answer {
        bool forge_first;
        int delay_ms;
        std::string reply;
    };
    // Members are built in declaration order and thread_ comes last, so run() starts only once the
    // script, socket, flag and mutex exist.
    explicit ScriptedServer(std::vector<Answer> script)
        : script_(std::move(script)), sock_(tk_udp_socket_open("127.0.0.1", URPC_SERVER_PORT, 1)),
          thread_([this] { run(); })
    {
    }
    // The flag is set before shutdown so that a receive woken by the shutdown ends the loop
    // instead of waiting again; the thread is joined before close so it never uses a closed
    // descriptor.
    ~ScriptedServer()
    {
        stop_ = true;
        shutdown(sock_, SHUT_RDWR);
        thread_.join();
        close(sock_);
    }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return received_;
    }

private:
    // Each received message consumes exactly one script entry, in order, while a failed receive
    // consumes none; the loop ends when the script is used up or stop_ is set.
    void run()
    {
        static char buf[URPC_BUFFER_SIZE];
        Sock forger(7999);
        for (size_t next = 0; !stop_ && next < script_.size();) {
            struct sockaddr_in from;
            socklen_t len = sizeof from;
            if (tk_udpmsg_recv(sock_, buf, sizeof buf, &from, &len) != 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mu_);
                received_.push_back(buf);
            }
            const Answer &a = script_[next++];
            // Replies go to whatever port the message came from, so the client under test must
            // receive on the port it sent from.
            int port = ntohs(from.sin_port);
            if (a.forge_first)
                forger.send("forged", (uint16_t)port);
            usleep(a.delay_ms * 1000);
            tk_udpmsg_send(sock_, "127.0.0.1", port, a.reply.data(), (int)a.reply.size());
        }
    }
    std::vector<Answer> script_;
    int sock_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> received_;
    std::thread thread_;
};

TEST(UrpcExchange, TheClientTakesRepliesOnlyFromTheServerInTime)
{
    // Kind 3 is not a registration kind the client knows, so it fails with 16.
    EXPECT_EQ(connect_register(3), 16) << "no such kind";
    {
        LogCapture log;
        auto t0 = Clock::now();
        // With nothing on the server port, the client waits about 4 s for a reply before failing,
        // hence the 3900 to 6000 ms window and the logged failure.
        EXPECT_EQ(connect_register(URPC_CLIENT_WEBSERVER), 16) << "no server runs";
        EXPECT_GE(ms_since(t0), 3900);
        EXPECT_LT(ms_since(t0), 6000);
        EXPECT_TRUE(log.has(" recv failed: no reply ")) << log.text();
    }
    char *reply = nullptr;
    EXPECT_EQ(connect_request("x", &reply), 16) << "not registered";

    // Four entries for four messages: the registration, ping 1, ping 2 and ping 3. The second
    // registration below sends nothing and so takes no entry; entry three sleeps 4.5 s, past the
    // client's 4 s wait.
    ScriptedServer server({{true, 0, "registered"}, {true, 0, "pong 1"}, {false, 4500, "late"}, {false, 0, "pong 3"}});
    {
        LogCapture log;
        // The registration text below carries port 7833, so this succeeds only if the failed
        // attempt above released that port.
        ASSERT_EQ(connect_register(URPC_CLIENT_WEBSERVER), 0) << "the failed try left the port free";
        EXPECT_TRUE(log.has("drop reply from 127.0.0.1:7999: not the server")) << log.text();
    }
    auto t0 = Clock::now();
    EXPECT_EQ(connect_register(URPC_CLIENT_WEBSERVER), 0);
    EXPECT_LT(ms_since(t0), 2000) << "a second registration sends nothing";

    EXPECT_EQ(connect_request("ping 1", &reply), 0);
    EXPECT_STREQ(reply, "pong 1") << "the forged reply was dropped";
    tk_mem_free(reply);

    t0 = Clock::now();
    EXPECT_EQ(connect_request("ping 2", &reply), 16);
    EXPECT_EQ(reply, nullptr);
    EXPECT_GE(ms_since(t0), 3900);
    // The reply "late" to ping 2 arrives about 4.5 s after it was sent, so this second of waiting
    // lets it reach the client's socket before ping 3 goes out.
    usleep(1000000); // the late reply arrives meanwhile

    EXPECT_EQ(connect_request("ping 3", &reply), 0);
    EXPECT_STREQ(reply, "pong 3") << "the late reply was not taken for this one's";
    tk_mem_free(reply);

    const std::string registration_text =
        "{ \"service_type\": \"webserver\", \"cmd_name\": \"reg\", \"port\": \"7833\", \"ip\": \"127.0.0.1\" }";
    EXPECT_EQ(server.received(), (std::vector<std::string>{registration_text, "ping 1", "ping 2", "ping 3"}));
}

} // namespace
