// tovapp's RPC server over real loopback sockets: registration and routing, the
// "no callback" answers, request sizes, senders that are not local programs,
// its life cycle and a prompt stop.
#include "tk_log.h"
#include "urpc_test_util.h"

#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock since t0, for the stop and deinit time limits.
long ms_since(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Names of this process's threads.
std::vector<std::string> thread_names(void)
{
    std::vector<std::string> names;
    // Each entry of /proc/self/task is one thread of this process, and its comm file holds that
    // thread's name; when the directory cannot be opened, the loop never runs and the list is
    // empty.
    DIR *d = opendir("/proc/self/task");
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        // Skips the "." and ".." entries.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    if (d)
        closedir(d);
    return names;
}

// Whether the server's thread is there (as seen within 1 s: a new thread names
// itself first thing).
bool server_thread_runs(bool expected)
{
    // Polls up to 100 times, 10 ms apart, about 1 s in all. On a match it returns the state seen;
    // on timeout it returns !expected, so the caller's EXPECT_TRUE(...(true)) or
    // EXPECT_FALSE(...(false)) fails.
    for (int i = 0; i < 100; i++) {
        bool found = false;
        for (const std::string &n : thread_names())
            found |= n == "urpc_server_msg"; // the kernel keeps 15 characters of the name
        if (found == expected)
            return found;
        usleep(10000);
    }
    return !expected;
}

class UrpcServer : public testing::Test {
protected:
    void SetUp() override
    {
        tk_tbx_set_log_level(3); // the log's every line
        ASSERT_EQ(urpc_server_init(), 0);
        ASSERT_EQ(urpc_server_start(), 0);
    }
    void TearDown() override
    {
        // Deinit runs before the fixture and its clients_ are destroyed, so the server's thread is
        // gone before any callback target is freed.
        urpc_server_deinit();
        tk_tbx_set_log_level(2);
    }
    // A recording client that outlives the server's thread.
    RecordingClient &client(const std::string &tag = "", bool short_reply = false)
    {
        // Each client sits behind its own unique_ptr, so the address handed to urpc_set_callback
        // stays valid when the vector grows.
        clients_.push_back(std::make_unique<RecordingClient>(tag, short_reply));
        return *clients_.back();
    }

private:
    std::vector<std::unique_ptr<RecordingClient>> clients_;
};

// Each step sends text from a local port and expects a reply and a log line;
// before, when set, changes the server's clients first.
struct Step {
    // Shown through SCOPED_TRACE when an expectation of the step fails.
    const char *what;
    std::function<void()> before;
    // The local port the step's socket is bound to; once a registration has stored a port, the
    // server routes messages from it to that client.
    uint16_t from;
    std::string text;
    std::string reply;
    // Text that must appear in the log captured around the exchange; nullptr skips that check.
    const char *log;
};

TEST_F(UrpcServer, RegistrationStoresThePortThatRoutesRequests)
{
    RecordingClient &web = client("web"), &other = client("other");
    auto add_clients = [&] {
        ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
        ASSERT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 0);
        ASSERT_EQ(urpc_client_add(2, "other"), 0);
        ASSERT_EQ(urpc_set_callback(2, &other, RecordingClient::callback), 0);
    };
    // A webserver message whose cmd_name is not reg, so it is passed on as a request rather than
    // stored.
    const std::string get = "{\"service_type\":\"webserver\",\"cmd_name\":\"get\"}";
    const std::string no_port = "{\"service_type\":\"webserver\",\"cmd_name\":\"reg\",\"ip\":\"127.0.0.1\"}";
    const std::string unknown_type = registration("nvr", "7833");
    // The steps share the server's state and must run in order. The first registration finds no
    // client and stores nothing, so r0 gets "no callback" and r1 from 7833 goes to the last added
    // client, other; reordering the table changes every later expectation.
    const Step steps[] = {
        {"registration before any client is answered", nullptr, 7833, registration("webserver", "7833"), "success",
         "client add failed because server did not register"},
        {"and stored nothing", nullptr, 7833, "r0", "no callback", "has no callback"},
        {"an unregistered sender goes to the client added last", add_clients, 7833, "r1", "other:r1", nullptr},
        {"registration after the client was added", nullptr, 7833, registration("webserver", "7833"), "success",
         "webserver register"},
        {"now 7833 reaches webserver", nullptr, 7833, "r2", "web:r2", nullptr},
        {"any other port the last client", nullptr, 7900, "r3", "other:r3", nullptr},
        {"onvif without an entry only logs", nullptr, 7834, registration("onvif", "7834"), "success",
         "client add failed because server did not register"},
        {"and its port stays unknown", nullptr, 7834, "r4", "other:r4", nullptr},
        {"registration without a port", nullptr, 7901, no_port, "success", "cjson error"},
        {"registration with a port that is no number", nullptr, 7901, registration("webserver", "78x3"), "success",
         "cjson error"},
        {"neither changed the entry", nullptr, 7833, "r5", "web:r5", nullptr},
        {"an unknown service type is a request", nullptr, 7900, unknown_type, "other:" + unknown_type,
         "did not support"},
        {"so is text that is not JSON", nullptr, 7900, "not json", "other:not json", "param error or msg error"},
        {"and a command other than reg", nullptr, 7833, get, "web:" + get, "webserver type"},
        {"the port comes from the text, not the sender", nullptr, 7902, registration("webserver", "7835"), "success",
         nullptr},
        {"so 7835 reaches webserver", nullptr, 7835, "r6", "web:r6", nullptr},
        {"and 7833 no longer does", nullptr, 7833, "r7", "other:r7", nullptr},
    };
    // A fresh socket and log capture per step tie each reply and log line to the step that caused
    // it; the socket closes at the end of the iteration, so its port is free for later steps.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.before)
            s.before();
        Sock sock(s.from);
        LogCapture log;
        EXPECT_EQ(sock.exchange(s.text), s.reply);
        if (s.log) {
            EXPECT_TRUE(log.has(s.log)) << log.text();
        }
    }
    // Only messages routed to webserver appear: r2, r5 and get from 7833, then r6 from 7835.
    EXPECT_EQ(web.seen(), (std::vector<std::string>{"r2", "r5", get, "r6"}));
}

// The web server's settings requests carry the service type "setting": each is
// a request for the web server's callback, which the log shows as a debug line,
// not as an error.
TEST_F(UrpcServer, ASettingsRequestIsARequestNotAnError)
{
    RecordingClient &web = client("web");
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    ASSERT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 0);
    Sock sock(7833);
    ASSERT_EQ(sock.exchange(registration("webserver", "7833")), "success");
    // The service type "setting" is not a registration, so this goes to the client of the sender's
    // registered port.
    const std::string request = "{\"service_type\":\"setting\",\"msg_id\":\"1\",\"cmd_name\":\"TK_IMG_PARAM_GET\"}";
    LogCapture log;
    EXPECT_EQ(sock.exchange(request), "web:" + request);
    // The regex requires the "did not support" line at debug level, tagged {D}, and the next
    // expectation requires that no {E} line appears at all.
    EXPECT_TRUE(std::regex_search(log.text(), std::regex(R"(\[\{D\} [^\]]*\] did not support\n)"))) << log.text();
    EXPECT_EQ(log.text().find("[{E} "), std::string::npos) << log.text();
}

TEST_F(UrpcServer, NoCallbackIsAnsweredAsElevenBytes)
{
    Sock sock(7833);
    ASSERT_TRUE(sock.send("hello"));
    // The raw datagrams: the header, then exactly the 11 bytes.
    char buf[64];
    ASSERT_TRUE(sock.readable(3000));
    ASSERT_EQ(recv(sock.fd(), buf, sizeof buf, 0), 10);
    // Must equal udpmsg_header(13): TK_UDPMSG_START, the length field 13 with its low byte first,
    // and two zero bytes.
    EXPECT_EQ(std::string(buf, 10), udpmsg_header(13));
    ASSERT_TRUE(sock.readable(3000));
    ASSERT_EQ(recv(sock.fd(), buf, sizeof buf, 0), 11);
    EXPECT_EQ(std::string(buf, 11), "no callback");

    // A client with an empty tag records the request but leaves no reply.
    RecordingClient &silent = client();
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    {
        LogCapture log;
        EXPECT_EQ(sock.exchange("x"), "no callback") << "an entry without callback";
        EXPECT_TRUE(log.has("has no callback"));
    }
    ASSERT_EQ(urpc_set_callback(1, &silent, RecordingClient::callback), 0);
    // A callback that returns 0 without setting *reply is answered the same as a missing callback.
    EXPECT_EQ(sock.exchange("y"), "no callback") << "a callback that left no reply";
    EXPECT_EQ(silent.seen(), std::vector<std::string>{"y"});
}

TEST_F(UrpcServer, ClientsAreAddedOnceAndCallbacksMayChangeThem)
{
    RecordingClient &a = client("a"), &b = client("b"), &late = client("late");
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    ASSERT_EQ(urpc_client_add(2, "b"), 0);
    ASSERT_EQ(urpc_client_add(1, "again"), 0); // id 1 exists: not added, not moved to the tail
    ASSERT_EQ(urpc_set_callback(1, &a, RecordingClient::callback), 0);
    ASSERT_EQ(urpc_set_callback(2, &b, RecordingClient::callback), 0);
    {
        LogCapture log;
        // An id that was never added is refused with 16 and logged.
        EXPECT_EQ(urpc_set_callback(99, &a, RecordingClient::callback), 16);
        EXPECT_TRUE(log.has("99 has not register yet"));
    }
    Sock sock(7900);
    // Port 7900 never registered, so the message goes to the client added last; getting b proves
    // the second add of id 1 did not move that client to the tail.
    EXPECT_EQ(sock.exchange("1"), "b:1");

    // The callback runs with no lock held: it can add a client, which becomes
    // the last one.
    static RecordingClient *late_client = &late;
    auto adder = [](void *, const char *, char **reply) -> int {
        urpc_client_add(3, "late");
        urpc_set_callback(3, late_client, RecordingClient::callback);
        *reply = static_cast<char *>(tk_mem_malloc(6));
        memcpy(*reply, "added", 6);
        return 0;
    };
    // adder ignores its argument, so none is passed.
    ASSERT_EQ(urpc_set_callback(2, nullptr, adder), 0);
    EXPECT_EQ(sock.exchange("2"), "added");
    // Client 3 was added during the previous callback and is now last, so a message from
    // unregistered port 7900 reaches it.
    EXPECT_EQ(sock.exchange("3"), "late:3");
}

TEST_F(UrpcServer, RequestsUpToTheBufferAreServedLongerOnesDropped)
{
    // short_reply answers with the request's length, which keeps the reply small for a request of
    // almost a whole buffer.
    RecordingClient &web = client("w", true);
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    ASSERT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 0);
    Sock sock(7833);
    // URPC_BUFFER_SIZE - 1 bytes, the length the expected reply "w:10239" reports.
    std::string largest(URPC_BUFFER_SIZE - 1, 'x');
    EXPECT_EQ(sock.exchange(largest), "w:10239");
    {
        LogCapture log;
        // One byte more than that: the server logs and sends nothing, and the 1000 ms wait keeps
        // the test short.
        EXPECT_EQ(sock.exchange(std::string(URPC_BUFFER_SIZE, 'y'), 1000), NO_REPLY);
        EXPECT_TRUE(log.has("fatal error has not enough buffer")) << log.text();
    }
    // The payload left behind is dropped, not taken for a header.
    EXPECT_EQ(sock.exchange("after"), "w:5");
    // Exactly two requests reached the callback; the oversized one never did.
    std::vector<std::string> seen = web.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0] == largest) << "the request reached the callback whole";
    EXPECT_EQ(seen[1], "after");
}

// A local socket bound to another address of this host can reach 127.0.0.1:7832;
// the server drops what it sends.
TEST_F(UrpcServer, MessagesFromOtherAddressesOfThisHostAreDropped)
{
    ASSERT_EQ(system("PATH=/usr/sbin:/usr/bin:/sbin:/bin ip addr add 10.9.8.7/32 dev lo"), 0);
    RecordingClient &web = client("w");
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    ASSERT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 0);

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(7833);
    inet_pton(AF_INET, "10.9.8.7", &a.sin_addr);
    ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof a), 0);
    {
        LogCapture log;
        ASSERT_EQ(tk_udpmsg_send(fd, "127.0.0.1", URPC_SERVER_PORT, "hello", 5), 0);
        struct pollfd p = {fd, POLLIN, 0};
        // poll returning 0 means nothing arrived within 1 s.
        EXPECT_EQ(poll(&p, 1, 1000), 0) << "no reply";
        EXPECT_TRUE(log.has("drop message from 10.9.8.7:7833")) << log.text();
    }
    close(fd);
    EXPECT_EQ(web.count(), 0u);
    EXPECT_EQ(Sock(7833).exchange("local"), "w:local") << "local programs are still served";
}

TEST(UrpcServerLife, StopsPromptlyAndStartsAgain)
{
    // Before init, both calls return 13.
    EXPECT_EQ(urpc_server_start(), 13) << "before init";
    EXPECT_EQ(urpc_client_add(1, "webserver"), 13);
    ASSERT_EQ(urpc_server_init(), 0);
    EXPECT_EQ(urpc_server_init(), 0) << "a second init changes nothing";
    ASSERT_EQ(urpc_server_start(), 0);
    EXPECT_TRUE(server_thread_runs(true));
    // Gives the thread time to reach its wait for a header, the state the stop must interrupt.
    usleep(100000);

    auto t0 = Clock::now();
    urpc_server_stop(); // the thread waits for a header
    EXPECT_LT(ms_since(t0), 1000);
    EXPECT_FALSE(server_thread_runs(false));
    {
        // Binding the server port succeeds only if the stopped server closed its socket; leaving
        // the scope frees the port again before the restart.
        Sock taken(URPC_SERVER_PORT);
        EXPECT_GE(taken.fd(), 0) << "a stopped server holds no port";
    }

    // Start works again after stop without another init.
    ASSERT_EQ(urpc_server_start(), 0);
    RecordingClient web("w");
    ASSERT_EQ(urpc_client_add(1, "webserver"), 0);
    ASSERT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 0);
    Sock sock(7833);
    EXPECT_EQ(sock.exchange("again"), "w:again");

    ASSERT_TRUE(sock.send_raw(udpmsg_header(7))); // the thread now waits for its payload
    usleep(100000);
    t0 = Clock::now();
    // Deinit must also end, within 1 s, a thread that is stuck between a header and its payload.
    urpc_server_deinit();
    EXPECT_LT(ms_since(t0), 1000);
    EXPECT_FALSE(server_thread_runs(false));
    // After deinit this returns 13, as it does before init.
    EXPECT_EQ(urpc_set_callback(1, &web, RecordingClient::callback), 13) << "clients went with the server";
}

TEST(UrpcServerLife, APortInUseFailsInitAndLeavesNothing)
{
    {
        // Holding the server port makes the bind in init fail.
        Sock squatter(URPC_SERVER_PORT);
        ASSERT_GE(squatter.fd(), 0);
        LogCapture log;
        // Init returns 16 and logs both lines; start then returns 13, as if init had never run.
        EXPECT_EQ(urpc_server_init(), 16);
        EXPECT_TRUE(log.has("bind  socket error")) << log.text();
        EXPECT_TRUE(log.has("init failed!"));
        EXPECT_EQ(urpc_server_start(), 13);
    }
    // The squatter closed at the end of its scope, so this init succeeds; the failed one left
    // nothing behind.
    ASSERT_EQ(urpc_server_init(), 0);
    ASSERT_EQ(urpc_server_start(), 0);
    // No client was added, so this message is answered "no callback".
    EXPECT_EQ(Sock(7833).exchange("x"), "no callback");
    urpc_server_deinit();
}

} // namespace
