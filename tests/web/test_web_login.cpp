// tkwebserver's routes, login and password change, driven with curl as the
// browser against the real program.
#include "tk_os.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "urpc_server.h"
#include "web_test.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const int PORT = 8090;

// Every action but "login", and whether it changes state (POST only).
const struct {
    const char *path; // after /action/
    bool post_only;
} ACTIONS[] = {
    {"main/home", false},           {"main/pwdManager", true},        {"sysConfig/basicInfo", true},
    {"sysConfig/sysReset", true},   {"imgSettings/get", false},       {"imgSettings/set", true},
    {"osdSettings/get", false},     {"osdSettings/set", true},        {"privacyMask/get", false},
    {"privacyMask/set", true},      {"video/videoConfigGet", false},  {"video/videoConfigSet", true},
    {"video/audioConfigGet", false}, {"video/audioConfigSet", true},  {"video/nightConfigGet", false},
    {"video/nightConfigSet", true}, {"netInfo/get", false},           {"netInfo/set", true},
    {"remote/get", false},          {"MotionDetect/get", false},      {"MotionDetect/set", true},
    {"HumanDetect/get", false},     {"HumanDetect/set", true},        {"VGLineDetect/get", false},
    {"VGLineDetect/set", true},     {"VGRectDetect/get", false},      {"VGRectDetect/set", true},
    {"OcclusionDetect/get", false}, {"OcclusionDetect/set", true},    {"4GnetInfo/get", false},
    {"4GnetInfo/set", true},        {"4GnetSignal/get", false},       {"status", false},
    {"sysctrl?cmd=set2", true},     {"update%25?t=1", false},
};

class WebLogin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { web_rpc_standin_start(); }

    WebRun start(const std::string &name, const char *mode, bool verbose = false)
    {
        std::string config = web_config(PORT, mode);
        WebOptions o;
        o.config = config.c_str();
        o.port = PORT;
        o.verbose_log = verbose;
        return web_start(name, o);
    }
    std::string jar(const std::string &name) { return tk_test_tmpdir() + "/" + name + ".jar"; }
    std::string login(const WebRun &run, const std::string &password, const std::string &jar_file)
    {
        return web_code(web_post(run.url("/action/login"), "uname2=admin&passwd2=" + password, jar_file));
    }
};

TEST_F(WebLogin, EveryRouteButTheLoginPageNeedsASession)
{
    WebRun run = start("routes", "1");
    struct {
        const char *method, *path;
        int status;
        const char *location;
    } cases[] = {
        {"GET", "/main.html", 302, "/"},
        {"GET", "/login.html", 200, nullptr},
        {"GET", "/login.js", 200, nullptr},
        {"GET", "/favicon.ico", 200, nullptr}, // every page's icon, the login page's too
        {"GET", "/", 302, "/login.html"},
        {"POST", "/action/main/pwdManager", 401, nullptr},
        {"GET", "/action/status", 401, nullptr},
        {"GET", "/?jcpcmd=status", 302, "/"},
        {"POST", "/?jcpcmd=status", 401, nullptr},
        {"POST", "/upload/firmware", 401, nullptr},
        {"GET", "/%2e%2e/config/auth.txt", 302, "/"},
        {"GET", "/nothing.html", 302, "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        Http h = std::string(c.method) == "GET" ? web_get(run.url(c.path)) : web_post(run.url(c.path), "a=b");
        EXPECT_EQ(h.status, c.status) << h.headers << h.body;
        if (c.location) {
            EXPECT_EQ(h.header("location"), c.location);
        }
        EXPECT_EQ(h.body.find("user name="), std::string::npos);
        EXPECT_EQ(h.body.find("\"code\""), std::string::npos);
    }
    for (const auto &a : ACTIONS) {
        SCOPED_TRACE(a.path);
        EXPECT_EQ(web_get(run.url(std::string("/action/") + a.path)).status, 401);
        EXPECT_EQ(web_post(run.url(std::string("/action/") + a.path), "a=b").status, 401);
    }
    EXPECT_NE(web_get(run.url("/login.html")).body.find("passwd2"), std::string::npos);
    EXPECT_EQ(web_get(run.url("/favicon.ico")).header("content-type"), "image/x-icon");
    EXPECT_EQ(web_post(run.url("/action/login"), "uname2=admin&passwd2=" + std::string(70000, 'a')).status, 413);

    // A session opens the pages, never a file outside the document root.
    std::string j = jar("routes");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 200);
    for (const char *path : {"/%2e%2e/config/auth.txt", "/../config/auth.txt", "/..%2fconfig/auth.txt"}) {
        Http h = web_get(run.url(path), j);
        EXPECT_NE(h.status, 200) << path;
        EXPECT_EQ(h.body.find("user name="), std::string::npos) << path;
    }
}

TEST_F(WebLogin, StateChangingActionsRefuseGet)
{
    WebRun run = start("get", "1");
    std::string j = jar("get");
    Http h = web_get(run.url("/action/login?uname2=admin&passwd2=907183"), j);
    EXPECT_EQ(h.status, 405);
    EXPECT_EQ(h.header("allow"), "POST");
    EXPECT_EQ(web_jar_session(j), "") << "a refused login makes no session";

    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    std::string users = run.file("/data/config/user/auth.txt");
    h = web_get(run.url("/action/main/pwdManager?passwd=907183&newpasswd=x&passwdUsed=0"), j);
    EXPECT_EQ(h.status, 405);
    for (const auto &a : ACTIONS) {
        SCOPED_TRACE(a.path);
        h = web_get(run.url(std::string("/action/") + a.path), j);
        if (a.post_only) {
            EXPECT_EQ(h.status, 405);
            EXPECT_EQ(h.header("allow"), "POST");
        } else {
            EXPECT_EQ(h.status, 200) << "a read is relayed";
        }
    }
    // The same rule through the "jcpcmd" query: a link cannot reset the camera.
    h = web_get(run.url("/?jcpcmd=sysctrl&cmd=set2"), j);
    EXPECT_EQ(h.status, 405);
    EXPECT_EQ(web_get(run.url("/?jcpcmd=update%25&t=1"), j).status, 200);
    h = web_get(run.url("/?jcpcmd=status"), j); // a command that changes nothing may be read
    EXPECT_EQ(web_code(h), "S0000");
    EXPECT_EQ(run.file("/data/config/user/auth.txt"), users);
    EXPECT_NE(run.file("/data/config/user/rw_config.json").find("\"rw_net_web_login_mode\":\t\"1\""),
              std::string::npos);
}

// Login mode × password: the reply and whether the session then opens a
// protected page and a protected action.
TEST_F(WebLogin, LoginMatrix)
{
    enum file { SETTINGS, NONE, BIG, JUNK, HUGE };
    struct {
        const char *name, *mode; // mode nullptr: key absent
        file kind;
        const char *password, *code;
        bool opens;
    } cases[] = {
        {"m1right", "1", SETTINGS, "907183", "S0000", true},   {"m1wrong", "1", SETTINGS, "9071830", "S0501", false},
        {"m0right", "0", SETTINGS, "907183", "S0000", true},   {"m0wrong", "0", SETTINGS, "nope", "S0000", true},
        {"mxright", nullptr, SETTINGS, "907183", "S0000", true}, {"mxwrong", nullptr, SETTINGS, "", "S0000", true},
        {"m-1wrong", "-1", SETTINGS, "nope", "S0501", false},
        // A file that cannot be read asks for the password, never opens.
        {"nofile", "0", NONE, "wrong", "S0501", false},      {"nofileright", "0", NONE, "907183", "S0000", true},
        {"junk", "0", JUNK, "wrong", "S0501", false},        {"huge", "0", HUGE, "wrong", "S0501", false},
        {"bigfile", "1", BIG, "wrong", "S0501", false}, // more than a small buffer's worth of settings
    };
    WebRun run = start("matrix", "1"); // the mode is read at each login
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = run.root + "/data/config/user/rw_config.json";
        const std::string settings = web_config(PORT, c.mode);
        if (c.kind == NONE)
            unlink(config.c_str());
        else if (c.kind == BIG)
            tk_test_write(config, "{\"rw_osd_text\": \"" + std::string(20000, 'x') + "\", \"rw_net_web_login_mode\": \"1\"}");
        else if (c.kind == JUNK)
            tk_test_write(config, settings.substr(0, settings.size() / 2));
        else if (c.kind == HUGE) // the mode "0" after more than 1 MiB of settings
            tk_test_write(config, "{\"rw_osd_text\": \"" + std::string(1024 * 1024, 'x') + "\", \"rw_net_web_login_mode\": \"0\"}");
        else
            tk_test_write(config, settings);
        std::string j = jar(c.name);
        // An id the browser brings to the login (planted by someone else) must
        // not be the one after it.
        const std::string before = "00112233445566778899aabbccddeeff";
        tk_test_write(j, "127.0.0.1\tFALSE\t/\tFALSE\t0\ttk_session\t" + before + "\n");
        Http h = web_post(run.url("/action/login"), std::string("uname2=admin&passwd2=") + c.password, j);
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.header("content-type"), "application/json;charset=UTF-8");
        EXPECT_EQ(web_code(h), c.code) << h.headers << h.body;
        EXPECT_NE(h.body.find("\"rsp_name\":\t\"TK_WEB_LOGIN_R\""), std::string::npos) << h.body;
        EXPECT_EQ(web_get(run.url("/main.html"), j).status, c.opens ? 200 : 302) << tk_test_read(j);
        Http st = web_get(run.url("/action/status"), j);
        EXPECT_EQ(web_code(st), c.opens ? "S0000" : "") << st.headers << st.body;
        if (c.opens) {
            std::string cookie = h.header("set-cookie");
            EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
            EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
            EXPECT_NE(web_jar_session(j), before) << "the session is renewed at login";
            std::string old = jar(std::string(c.name) + "_old");
            tk_test_write(old, "127.0.0.1\tFALSE\t/\tFALSE\t0\ttk_session\t" + before + "\n");
            EXPECT_EQ(web_get(run.url("/main.html"), old).status, 302) << "the id before the login opens nothing";
        }
    }
}

// Failed logins make no session, so however many come (each from its own
// address, below any throttle), the logged-in browser's session stays.
TEST_F(WebLogin, FailedLoginsCannotPushALoggedInBrowserOut)
{
    WebRun run = start("flood", "1");
    std::string j = jar("flood");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    std::string failed = jar("flood_failed");
    EXPECT_EQ(login(run, "wrong", failed), "S0501");
    EXPECT_EQ(web_jar_session(failed), "") << "a failed login makes no session";

    std::vector<WebRequest> logins;
    for (int i = 0; i < 200; i++)
        logins.push_back({run.url("/action/login"), "uname2=admin&passwd2=" + std::to_string(i), "",
                          "127.0.1." + std::to_string(i + 1)});
    std::vector<WebReply> replies = web_batch(logins);
    ASSERT_EQ(replies.size(), logins.size());
    for (size_t i = 0; i < replies.size(); i++)
        EXPECT_EQ(web_code(replies[i]), "S0501") << logins[i].from << " " << replies[i].status;
    EXPECT_EQ(web_code(web_get(run.url("/action/status"), j)), "S0000") << "the session still answers";
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 200);
}

// Request targets that are not a path of this server are answered, not
// dropped: "*" and another host's absolute URI with 400; an absolute URI that
// names this server is its path.
// The whole answer to one request sent at once over a raw socket.
std::string raw_answer(const std::string &request)
{
    int fd = tk_test_tcp_connect(PORT);
    if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
        if (fd >= 0)
            close(fd);
        return "";
    }
    timeval bound = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string answer;
    tk_test_read_fd(fd, answer);
    close(fd);
    return answer;
}

TEST_F(WebLogin, TargetsOtherThanAPathAreAnswered)
{
    WebRun run = start("targets", "1");
    const struct {
        const char *line;
        const char *status;
    } cases[] = {
        {"OPTIONS * HTTP/1.1", "HTTP/1.1 400 "},
        {"GET http://other.example/login.html HTTP/1.1", "HTTP/1.1 400 "},
        {"GET http://127.0.0.1:8090/login.html HTTP/1.1", "HTTP/1.1 200 "},
        {"GET /%00login.html HTTP/1.1", "HTTP/1.1 400 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string answer = raw_answer(std::string(c.line) + "\r\nHost: 127.0.0.1:8090\r\n\r\n");
        EXPECT_EQ(answer.compare(0, strlen(c.status), c.status), 0) << answer;
    }
}

// A head whose framing is in doubt (a Content-Length that is not a plain number,
// two that differ, a blank before a field's colon, a folded field, two Host
// fields) is refused, with exactly one answer on the connection, and nothing of
// the request is carried out; one of sound framing is served.
TEST_F(WebLogin, HeadsOfDoubtfulFramingGetOneAnswer)
{
    WebRun run = start("framing", "1");
    const std::string login = "uname2=admin&passwd2=907183"; // 27 bytes
    const struct {
        const char *fields;
        const char *status;
    } cases[] = {
        {"Content-Length: +27", "400"},
        {"Content-Length: -1", "400"},
        {"Content-Length: 0x1b", "400"},
        {"Content-Length: 27, 27", "400"},
        {"Content-Length:  27 ", "400"},
        {"Content-Length: 27abc", "400"},
        {"Content-Length: ", "400"},
        {"Content-Length: 99999999999999999999", "413"},
        {"Content-Length: 27\r\nContent-Length: 26", "400"},
        {"Transfer-Encoding : chunked\r\nContent-Length: 27", "400"},
        {"Content-Length : 27", "400"},
        {"X-Note: a\r\n b\r\nContent-Length: 27", "400"},
        {"Host: 127.0.0.2\r\nContent-Length: 27", "400"},
        {"Content-Length: 27\r\nContent-Length: 27", "200"},
        {"Content-Length: 0027", "200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields);
        std::string answer = raw_answer("POST /action/login HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\n" +
                                        std::string(c.fields) + "\r\n\r\n" + login);
        EXPECT_EQ(answer.compare(0, 13, std::string("HTTP/1.1 ") + c.status + " "), 0) << answer;
        EXPECT_EQ(tk_test_count(answer, "HTTP/1."), 1) << answer;
        bool served = strcmp(c.status, "200") == 0;
        EXPECT_EQ(answer.find("Set-Cookie: tk_session=") != std::string::npos, served) << answer;
    }
    EXPECT_TRUE(run.web->running());
}

// The camera answers only to the names it is reached by on its own network: a
// page of another site that points its own name at the camera's address (DNS
// rebinding) sends that name as Host and a matching Origin, and gets neither a
// login nor anything else. A request without Host (HTTP/1.0) is served.
TEST_F(WebLogin, OnlyTheCamerasOwnNamesAreServed)
{
    WebRun run = start("hosts", "1");
    const struct {
        const char *host;
        bool served;
    } cases[] = {
        {"127.0.0.1:8090", true},        {"192.168.77.2", true},        {"[::1]:8090", true},
        {"camera", true},                {"camera:8090", true},         {"localhost:8090", true},
        {"camera.local:8090", true},     {"CAMERA.LOCAL.", true},       {"cam.lan", true},
        {"cam.home.arpa", true},         {"cam.internal", true},        {"cam.localdomain", true},
        {"evil.example", false},         {"evil.example:8090", false},  {"evil.example.", false},
        {"192.168.77.2.evil.example", false}, {"camera.local.evil.example", false},
        {"localhost.evil.example", false}, {"camera:80x", false},        {"cam_era.local", false},
    };
    const std::string login = "uname2=admin&passwd2=907183";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        std::string answer = raw_answer("POST /action/login HTTP/1.1\r\nHost: " + std::string(c.host) +
                                        "\r\nOrigin: http://" + c.host +
                                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                        std::to_string(login.size()) + "\r\n\r\n" + login);
        EXPECT_EQ(answer.compare(0, 13, c.served ? "HTTP/1.1 200 " : "HTTP/1.1 403 "), 0) << answer;
        EXPECT_EQ(answer.find("Set-Cookie: tk_session=") != std::string::npos, c.served) << answer;
        if (!c.served)
            EXPECT_NE(answer.find("answers only to its address or a name of its own network"), std::string::npos)
                << answer;
    }
    std::string answer = raw_answer("GET /login.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.compare(0, 13, "HTTP/1.1 200 "), 0) << answer;
}

// Clients that open a connection and never finish their request hold nobody
// else up: the next browser is answered at once, and each of them is cut off.
TEST_F(WebLogin, HalfOpenClientsHoldNobodyUp)
{
    WebRun run = start("halfopen", "1");
    std::vector<int> idle;
    for (int i = 0; i < 4; i++) {
        int fd = tk_test_tcp_connect(PORT);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "GET / HTTP/1.1\r\n", 16), 16);
        idle.push_back(fd);
    }
    int64_t start = tk_test_now_ms();
    Http h = web_get(run.url("/login.html"));
    int64_t waited = tk_test_now_ms() - start;
    EXPECT_EQ(h.status, 200) << "after " << waited << " ms";
    RecordProperty("login_page_ms_beside_4_half_open", (int)waited);
    // The server ends each of them (an error reply at most, then EOF) instead
    // of waiting for it forever.
    for (int fd : idle) {
        timeval bound = {20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
        }
        EXPECT_EQ(n, 0) << "still held open";
        close(fd);
    }
}

// A client that sends its request head at once (or a byte at a time too) and
// then its body step bytes every gap_ms (an idle one sends nothing at all, or
// only the start of a head), from an address of its own.
struct SlowClient {
    std::string from, path, body; // path "" for an idle connection
    std::string partial;          // for an idle one: sent at once, then nothing more
    std::string headers = "Content-Type: application/x-www-form-urlencoded\r\n";
    long long length = -1; // the Content-Length given, -1 for the body's
    int gap_ms = 1000;
    size_t step = 1;
    bool slow_head = false;
    bool chunked = false; // the body goes in chunks (as given) instead of with its length
    int fd = -1;
    std::string out; // what goes a byte at a time
    size_t sent = 0;
    int64_t opened_ms = 0, next_ms = 0, closed_ms = 0;
    std::string received;

    bool open(uint16_t port)
    {
        fd = tk_test_tcp_connect_from(from, port);
        if (fd < 0)
            return false;
        opened_ms = next_ms = tk_test_now_ms();
        closed_ms = 0;
        sent = 0;
        received.clear();
        std::string given = chunked ? "Transfer-Encoding: chunked"
                                    : "Content-Length: " + std::to_string(length >= 0 ? length : (long long)body.size());
        std::string head =
            path.empty() ? "" : "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + given + "\r\n\r\n";
        out = slow_head ? head + body : body;
        if (head.empty())
            head = partial;
        if (!slow_head && !head.empty() && send(fd, head.data(), head.size(), MSG_NOSIGNAL) != (ssize_t)head.size())
            shut();
        return fd >= 0;
    }
    // One turn: what came back, and a body byte when one is due. False once the
    // server has closed the connection (an end or a reset).
    bool turn(int64_t now)
    {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            received.append(buf, (size_t)n);
        bool open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (open && sent < out.size() && now >= next_ms) {
            size_t n = std::min(step, out.size() - sent);
            ssize_t put = send(fd, &out[sent], n, MSG_NOSIGNAL | MSG_DONTWAIT);
            open = put > 0 || (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            sent += put > 0 ? (size_t)put : 0;
            next_ms = now + gap_ms;
        }
        if (!open)
            closed_ms = now;
        return open;
    }
    void shut()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// Slow clients held open on a thread of their own: each connection the server
// lets go is opened again at once (for two minutes at most).
class SlowCrowd {
public:
    SlowCrowd(uint16_t port, std::vector<SlowClient> clients) : clients_(std::move(clients))
    {
        thread_ = std::thread([this, port] { run(port); });
    }
    ~SlowCrowd()
    {
        stop_ = true;
        thread_.join();
        for (SlowClient &c : clients_)
            c.shut();
    }
    int reopened() const { return reopened_; }

private:
    void run(uint16_t port)
    {
        const int64_t end = tk_test_now_ms() + 120000;
        while (!stop_ && tk_test_now_ms() < end) {
            for (SlowClient &c : clients_) {
                if (c.fd < 0 && !c.open(port))
                    continue;
                if (!c.turn(tk_test_now_ms())) {
                    c.shut();
                    reopened_++;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::vector<SlowClient> clients_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
};

// Fifty connections of one address that send a login's body a byte a second
// and fifty that send nothing, each opened again as soon as the server lets it
// go, hold nobody else up: a login and a settings read from another address
// are answered at once, again and again while they last.
TEST_F(WebLogin, SlowSendersOfOneAddressHoldNobodyUp)
{
    WebRun run = start("slow", "1");
    const pid_t pid = run.web->pid();
    WebSettingsAnswered answering;
    std::vector<SlowClient> crowd(100);
    for (size_t i = 0; i < crowd.size(); i++) {
        crowd[i].from = "127.0.0.1";
        if (i % 2 == 0) {
            crowd[i].path = "/action/login";
            crowd[i].body = std::string(1000, 'a');
        }
    }
    std::string j = jar("slow");
    int64_t worst = 0;
    int reopened = 0;
    {
        SlowCrowd attack(PORT, crowd);
        std::this_thread::sleep_for(std::chrono::seconds(3)); // all of them connected, some already let go
        // Four rounds over a quarter of a minute: past the time the first
        // bodies had to come in, and past the next ones'.
        for (int round = 0; round < 4; round++) {
            SCOPED_TRACE(round);
            int64_t start = tk_test_now_ms();
            Http in = web_curl({"--interface", "127.0.0.2", "--data", "uname2=admin&passwd2=907183",
                                run.url("/action/login")}, j);
            int64_t login_ms = tk_test_now_ms() - start;
            ASSERT_EQ(web_code(in), "S0000") << in.status << " after " << login_ms << " ms";
            start = tk_test_now_ms();
            Http got = web_curl({"--interface", "127.0.0.2", run.url("/action/imgSettings/get")}, j);
            int64_t read_ms = tk_test_now_ms() - start;
            EXPECT_EQ(got.body, WEB_SETTINGS_REPLY) << got.status << " after " << read_ms << " ms";
            EXPECT_LT(login_ms, tk_test_wait_ms(4000));
            EXPECT_LT(read_ms, tk_test_wait_ms(4000));
            worst = std::max(worst, std::max(login_ms, read_ms));
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        reopened = attack.reopened();
    }
    RecordProperty("worst_answer_ms_beside_the_crowd", (int)worst);
    RecordProperty("crowd_connections_let_go", reopened);
    EXPECT_GT(reopened, 100) << "the server lets them go";
    EXPECT_EQ(run.web->pid(), pid);
    EXPECT_EQ(login(run, WEB_DEFAULT_PASSWORD, jar("slow_after")), "S0000");
}

// Floods of connections from other addresses, each opened again as soon as the
// server lets it go, hold nobody up: 300 that send nothing from each of four
// addresses, then 100 that send the start of a head and nothing more from each
// of four. Each address keeps only a few (the rest are closed at once), and
// those are let go at the head's 2 s; a login and a settings read from another
// address answer within 2 s, every time.
TEST_F(WebLogin, FloodsOfConnectionsHoldNobodyUp)
{
    struct rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0) << "room for the crowds' connections";
    WebRun run = start("flood", "1");
    const pid_t pid = run.web->pid();
    WebSettingsAnswered answering;
    const struct {
        const char *name;
        int per_address;
        const char *partial;
    } floods[] = {
        {"silent", 300, ""},
        {"partial heads", 100, "POST /action/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le"},
    };
    for (const auto &f : floods) {
        SCOPED_TRACE(f.name);
        std::vector<SlowClient> crowd;
        for (const char *from : {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23"})
            for (int i = 0; i < f.per_address; i++) {
                SlowClient c;
                c.from = from;
                c.partial = f.partial;
                crowd.push_back(c);
            }
        int64_t worst = 0;
        int reopened = 0;
        {
            SlowCrowd attack(PORT, crowd);
            std::this_thread::sleep_for(std::chrono::seconds(3)); // past the first heads' time
            WebProbes other(run);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            other.wait_pairs(5, 60000);
            worst = other.expect_answered(5);
            reopened = attack.reopened();
        }
        EXPECT_GT(reopened, 4 * f.per_address) << "the server lets them go";
        RecordProperty(std::string("worst_login_and_read_ms_beside_") + (f.partial[0] ? "partial" : "silent"),
                       (int)worst);
    }
    EXPECT_EQ(run.web->pid(), pid);
}

// Sends the slow clients' bytes (turns turn_ms apart) until the server has
// closed every connection or the bound passes.
void run_until_closed(std::vector<SlowClient> &clients, int bound_ms, int turn_ms = 50)
{
    const int64_t end = tk_test_now_ms() + bound_ms;
    for (size_t open = clients.size(); open && tk_test_now_ms() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(turn_ms)))
        for (SlowClient &c : clients)
            if (c.fd >= 0 && !c.turn(tk_test_now_ms())) {
                c.shut();
                open--;
            }
}

// How long the server held the connection open (until now while it still does).
int64_t held_ms(const SlowClient &c) { return (c.closed_ms ? c.closed_ms : tk_test_now_ms()) - c.opened_ms; }

// A request that has not come whole within its time (the head 2 s, the body 10 s
// after it) is dropped: the server closes the connection without carrying it
// out. A body answered unread (too large; the upload's without a session) is
// read on only that long, then the connection is closed too. A body that comes
// slowly but in time is taken. A body in chunks, whose time could not be held,
// is refused at once.
TEST_F(WebLogin, RequestsThatDoNotComeInTimeAreDropped)
{
    WebRun run = start("trickle", "1");
    const std::string login_form = "uname2=admin&passwd2=907183";
    struct {
        const char *from, *path;
        std::string body;
        int gap_ms;
        bool slow_head, chunked;
        const char *answer; // the reply's start; nullptr: none but the drop's
        int within_ms;      // the server's own bound on when it closes
    } cases[] = {
        {"127.0.0.3", "/action/login", login_form, 1000, false, false, nullptr, 10000},
        {"127.0.0.4", "/action/login", std::string(100000, 'a'), 1000, false, false, "HTTP/1.1 413 ", 10000},
        {"127.0.0.5", "/upload/sysConfig/uploadSystem", std::string(1000000, 'a'), 1000, false, false,
         "HTTP/1.1 401 ", 10000},
        {"127.0.0.6", "/action/login", login_form, 150, false, false, "HTTP/1.1 200 ", 10000},
        {"127.0.0.7", "/action/login", login_form, 100, true, false, nullptr, 2000},
        {"127.0.0.9", "/action/login", "1b\r\n" + login_form + "\r\n0\r\n\r\n", 1000, false, true, "HTTP/1.1 411 ", 0},
    };
    std::vector<SlowClient> clients;
    for (const auto &c : cases) {
        SlowClient client;
        client.from = c.from;
        client.path = c.path;
        client.body = c.body;
        client.gap_ms = c.gap_ms;
        client.slow_head = c.slow_head;
        client.chunked = c.chunked;
        ASSERT_TRUE(client.open(PORT)) << c.from;
        clients.push_back(client);
    }
    run_until_closed(clients, 10000 + tk_test_wait_ms(20000));
    for (size_t i = 0; i < clients.size(); i++) {
        SlowClient &c = clients[i];
        SCOPED_TRACE(c.from);
        EXPECT_NE(c.closed_ms, 0) << "still open after " << held_ms(c) << " ms, " << c.sent << " bytes sent";
        EXPECT_LT(held_ms(c), cases[i].within_ms + tk_test_wait_ms(4000)) << c.sent << " bytes sent";
        RecordProperty(std::string("held_ms_from_") + c.from, (int)held_ms(c));
        if (cases[i].answer) {
            EXPECT_EQ(c.received.compare(0, strlen(cases[i].answer), cases[i].answer), 0) << c.received;
        } else {
            EXPECT_EQ(c.received.find("\"code\""), std::string::npos) << c.received;
            EXPECT_EQ(c.received.find("Set-Cookie"), std::string::npos) << c.received;
            EXPECT_LT(c.sent, c.out.size());
        }
        c.shut();
    }
    EXPECT_NE(clients[3].received.find("\"S0000\""), std::string::npos) << clients[3].received;
}

// At most four requests of one address wait for their bodies at once: of five
// that trickle theirs, one is refused at once (503) and four are held until
// their time is up; another address's request beside them is held too.
TEST_F(WebLogin, OneAddressWaitsForFourBodiesAtMost)
{
    WebRun run = start("readers", "1");
    std::vector<SlowClient> clients(6);
    for (size_t i = 0; i < clients.size(); i++) {
        SlowClient &c = clients[i];
        c.from = i < 5 ? "127.0.0.10" : "127.0.0.11";
        c.path = "/action/login";
        c.body = std::string(100, 'a');
        ASSERT_TRUE(c.open(PORT)) << i;
    }
    run_until_closed(clients, 10000 + tk_test_wait_ms(20000));
    int refused = 0;
    for (size_t i = 0; i < clients.size(); i++) {
        SlowClient &c = clients[i];
        SCOPED_TRACE(i);
        EXPECT_NE(c.closed_ms, 0);
        bool busy = c.received.compare(0, 13, "HTTP/1.1 503 ") == 0;
        if (busy) {
            refused++;
            EXPECT_LT(held_ms(c), tk_test_wait_ms(2000)) << "refused at once";
        } else {
            EXPECT_GE(held_ms(c), 5000) << c.received;
            EXPECT_LT(held_ms(c), 10000 + tk_test_wait_ms(4000));
        }
        EXPECT_EQ(busy && i == 5, false) << "the other address is not refused";
        c.shut();
    }
    EXPECT_EQ(refused, 1);
}

// The upload's body has 1 s more for every 64 KiB of it that came: a drip (the
// head and a part's header at once under a length of 11 MB, then a byte every
// 1.9 s) is dropped after 10 s, a body coming at half that rate once it is 20 s
// late, each without an answer; a login and a settings read from another
// address are answered at once all the while.
TEST_F(WebLogin, AnUploadBodyKeepsAFloorRate)
{
    WebRun run = start("upload_rate", "1");
    WebSettingsAnswered answering;
    std::string j = jar("upload_rate");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    const std::string part = "--zz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
    struct {
        const char *from;
        int gap_ms;
        size_t step;
        int at_least_ms, within_ms;
    } cases[] = {
        {"127.0.0.8", 1900, 1, 9500, 12000},
        {"127.0.0.12", 500, 16 * 1024, 18000, 22000},
    };
    std::vector<SlowClient> clients;
    for (const auto &k : cases) {
        SlowClient c;
        c.from = k.from;
        c.path = "/upload/sysConfig/uploadSystem";
        c.headers = "Cookie: tk_session=" + web_jar_session(j) + "\r\nContent-Type: multipart/form-data; boundary=zz\r\n";
        c.body = std::string(2 * 1024 * 1024, 'a');
        c.length = 11599872;
        c.gap_ms = k.gap_ms;
        c.step = k.step;
        ASSERT_TRUE(c.open(PORT));
        ASSERT_EQ(send(c.fd, part.data(), part.size(), MSG_NOSIGNAL), (ssize_t)part.size());
        c.next_ms += k.gap_ms;
        clients.push_back(c);
    }
    // Another address logs in and reads, again and again, while they come.
    WebProbes other(run);
    run_until_closed(clients, 22000 + tk_test_wait_ms(8000), 20);
    RecordProperty("worst_login_and_read_ms", (int)other.expect_answered(5));
    for (size_t i = 0; i < clients.size(); i++) {
        SlowClient &c = clients[i];
        SCOPED_TRACE(c.from);
        EXPECT_NE(c.closed_ms, 0) << "still open after " << held_ms(c) << " ms, " << c.sent << " bytes sent";
        EXPECT_GE(held_ms(c), cases[i].at_least_ms) << c.sent << " bytes sent";
        EXPECT_LT(held_ms(c), cases[i].within_ms + tk_test_wait_ms(1000)) << c.sent << " bytes sent";
        RecordProperty(std::string("held_ms_from_") + c.from, (int)held_ms(c));
        EXPECT_EQ(c.received.find("HTTP/1.1 2"), std::string::npos) << c.received;
        c.shut();
    }
    EXPECT_EQ(web_code(web_get(run.url("/action/status"), j)), "S0000") << "the next request is answered";
}

// Wrong passwords from one address are slowed after a few: the login is closed
// to it for a while (429 with Retry-After, nothing checked), and the right
// password gets in once the wait is over and clears the count. Other
// addresses are not affected.
TEST_F(WebLogin, LoginGuessesAreSlowed)
{
    WebRun run = start("guess", "1");
    std::vector<WebRequest> guesses(100, WebRequest{run.url("/action/login"), "uname2=admin&passwd2=000000", "", "127.0.2.1"});
    int64_t start = tk_test_now_ms();
    std::vector<WebReply> replies = web_batch(guesses);
    int64_t took = tk_test_now_ms() - start;
    ASSERT_EQ(replies.size(), guesses.size());
    int checked = 0;
    for (size_t i = 0; i < replies.size(); i++) {
        SCOPED_TRACE(i);
        if (i < 5) { // the free ones
            EXPECT_EQ(web_code(replies[i]), "S0501");
        }
        if (replies[i].status == 200) {
            checked++;
        } else {
            EXPECT_EQ(replies[i].status, 429) << replies[i].body;
            EXPECT_GE(replies[i].retry_after, 1);
            EXPECT_LE(replies[i].retry_after, 60);
        }
    }
    EXPECT_LE(checked, 10) << "of 100 in " << took << " ms";
    RecordProperty("passwords_checked_of_100", checked);
    RecordProperty("ms_for_100", (int)took);
    EXPECT_EQ(login(run, "000000", jar("guess_other")), "S0501") << "another address is not slowed";

    // The right password, retried as the page would, opens once the wait ends.
    WebRequest right{run.url("/action/login"), "uname2=admin&passwd2=907183", jar("guess"), "127.0.2.1"};
    int64_t refused_at = tk_test_now_ms();
    WebReply r;
    ASSERT_TRUE(tk_test_wait_until([&] { return (r = web_batch({right})[0]).status != 429; }, 70000));
    EXPECT_EQ(web_code(r), "S0000") << "after " << tk_test_now_ms() - refused_at << " ms";
    EXPECT_EQ(web_get(run.url("/main.html"), jar("guess")).status, 200);
    std::vector<WebReply> again = web_batch(std::vector<WebRequest>(5, WebRequest{run.url("/action/login"),
                                                                    "uname2=admin&passwd2=1", "", "127.0.2.1"}));
    for (const WebReply &a : again)
        EXPECT_EQ(web_code(a), "S0501") << "the count starts afresh: " << a.status;
}

// A state-changing POST sent by another site's page is refused before any
// action runs; the camera's own pages (same origin) and clients without an
// Origin (curl) are served.
TEST_F(WebLogin, PostsFromForeignPagesAreRefused)
{
    WebRun run = start("origin", "1");
    std::string j = jar("origin");
    const std::string own = "http://127.0.0.1:" + std::to_string(PORT);
    for (const std::string &foreign : {std::string("http://evil.example"), std::string("null"), own + "0",
                                       "https://127.0.0.1:" + std::to_string(PORT), std::string("http://127.0.0.1")}) {
        SCOPED_TRACE(foreign);
        Http h = web_curl({"-H", "Origin: " + foreign, "--data", "uname2=admin&passwd2=907183", run.url("/action/login")}, j);
        EXPECT_EQ(h.status, 403) << h.body;
        EXPECT_EQ(web_jar_session(j), "");
    }
    Http h = web_curl({"-H", "Origin: " + own, "--data", "uname2=admin&passwd2=907183", run.url("/action/login")}, j);
    ASSERT_EQ(web_code(h), "S0000") << h.status << h.body;
    std::string users = run.file("/data/config/user/auth.txt");
    for (const char *path : {"/action/main/pwdManager", "/action/sysConfig/sysReset", "/upload/firmware"}) {
        SCOPED_TRACE(path);
        h = web_curl({"-H", "Origin: http://evil.example", "--data", "passwd=907183&newpasswd=x&rebootForce=1", run.url(path)}, j);
        EXPECT_EQ(h.status, 403) << h.body;
    }
    EXPECT_EQ(run.file("/data/config/user/auth.txt"), users);
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 200) << "still logged in: nothing ran";
    h = web_curl({"-H", "Origin: http://evil.example", run.url("/action/status")}, j);
    EXPECT_EQ(web_code(h), "S0000") << "a read is not a POST";
}

std::string user_file_of_20_lines(void)
{
    std::string text;
    for (int i = 0; i < 20; i++) {
        if (i == 11)
            text += "user name=admin password=b7bacf7cc6c8fb5d472a4029967435ba roles=administrator\n";
        else if (i % 3 == 0)
            text += "user name=viewer" + std::to_string(i) + " password=" + std::string(32, 'a' + i % 6) + " roles=viewer\n";
        else if (i == 4)
            text += "# " + std::string(300, 'x') + " admin in a long comment\n";
        else
            text += "role name=r" + std::to_string(i) + " abilities=view,manage,admin\n";
    }
    return text;
}

TEST_F(WebLogin, PasswordChangeKeepsEveryOtherLineAndEndsSessions)
{
    WebRun run = start("pwd", "1", true);
    std::string users = user_file_of_20_lines();
    std::string auth = run.root + "/data/config/user/auth.txt";
    tk_test_write(auth, users);
    run.web.reset();
    web_restart(run, PORT); // loads the 20-line file

    std::string j = jar("pwd"), other = jar("pwd_other");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, other), "S0000");
    std::string old_session = web_jar_session(j);

    // A wrong current password changes nothing.
    Http h = web_post(run.url("/action/main/pwdManager"), "passwd=wrong&newpasswd=Secret-42", j);
    EXPECT_EQ(web_code(h), "S0501");
    EXPECT_EQ(tk_test_read(auth), users);

    h = web_post(run.url("/action/main/pwdManager"), "passwd=907183&newpasswd=Secret-42", j);
    EXPECT_EQ(web_code(h), "S0000") << h.body;
    std::string expected = users;
    size_t at = expected.find("b7bacf7cc6c8fb5d472a4029967435ba");
    expected.replace(at, 32, web_md5("admin:tovcam:Secret-42"));
    EXPECT_EQ(tk_test_read(auth), expected);
    struct stat st;
    ASSERT_EQ(stat(auth.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(tk_test_dir_names(run.root + "/data/config/user", ".tmp").empty());
    EXPECT_NE(run.file("/data/config/user/rw_config.json").find("\"rw_net_web_login_mode\":\t\"0\""),
              std::string::npos)
        << "no passwdUsed stores 0";
    EXPECT_NE(run.file("/data/config/user/rw_config.json").find("\"rw_sys_time_zone\""), std::string::npos);

    // Every session of the old password is over.
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 302);
    EXPECT_EQ(web_get(run.url("/main.html"), other).status, 302);
    tk_test_write(j, "127.0.0.1\tFALSE\t/\tFALSE\t0\ttk_session\t" + old_session + "\n");
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 302);

    // With password login back on, only the new password opens.
    tk_test_write(run.root + "/data/config/user/rw_config.json", web_config(PORT, "1"));
    EXPECT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0501");
    EXPECT_EQ(login(run, "Secret-42", j), "S0000");
    // The new password survives a restart.
    run.web->send(SIGTERM);
    ASSERT_TRUE(run.web->wait_exit(60000));
    web_restart(run, PORT);
    EXPECT_EQ(login(run, "Secret-42", j), "S0000");

    // No password or digest in any log line.
    std::string logs = run.logs();
    EXPECT_NE(logs.find("uname:admin"), std::string::npos) << "the verbose log is on";
    for (const std::string &secret : {std::string("907183"), std::string("Secret-42"), web_md5("admin:tovcam:Secret-42"),
                                      std::string("b7bacf7cc6c8fb5d472a4029967435ba")})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(WebLogin, PasswordChangeWithPasswordLoginAndStoreLock)
{
    WebRun run = start("lock", nullptr);
    std::string j = jar("lock");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    std::string config = run.root + "/data/config/user/rw_config.json";
    std::string before = tk_test_read(config);

    // While another writer holds the store's lock, the change waits for it.
    int lock = open((run.root + "/data/config/user/rw_config.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    TestProcess post({"/usr/bin/curl", "-s", "-b", j, "--data", "passwd=907183&passwdUsed=1", run.url("/action/main/pwdManager")});
    usleep(1500 * 1000);
    EXPECT_EQ(tk_test_read(config), before) << "written without the lock";
    EXPECT_TRUE(post.running());
    close(lock);
    ASSERT_TRUE(post.wait_exit(60000));
    EXPECT_NE(post.output().find("S0000"), std::string::npos) << post.output();
    std::string after = tk_test_read(config);
    EXPECT_NE(after.find("\"rw_net_web_login_mode\":\t\"1\""), std::string::npos) << after;
    EXPECT_EQ(after.back(), '\0') << "the settings store's form: text and a NUL";
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 302) << "the change logs out";
    EXPECT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000") << "no new password: the old one stays";
}

// A user file that lost its admin line (edited behind the running program):
// the change fails (the current password was right) and nothing is overwritten.
TEST_F(WebLogin, UserFileWithoutAdminLineIsRefused)
{
    WebRun run = start("noadmin", "1");
    std::string j = jar("noadmin");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    std::string auth = run.root + "/data/config/user/auth.txt";
    std::string users = "user name=guest password=" + web_md5("guest:tovcam:907183") + " roles=viewer\n"
                        "role name=viewer abilities=view\n";
    tk_test_write(auth, users);
    std::string config = run.file("/data/config/user/rw_config.json");
    Http h = web_post(run.url("/action/main/pwdManager"), "passwd=907183&newpasswd=x&passwdUsed=0", j);
    EXPECT_EQ(web_code(h), "S0400");
    EXPECT_EQ(tk_test_read(auth), users);
    EXPECT_EQ(run.file("/data/config/user/rw_config.json"), config);
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 200) << "nothing changed, still logged in";
}

// A password is the bytes sent: "error" is a password like any other, and one
// holding a NUL byte is refused whole (the file unchanged) rather than cut.
TEST_F(WebLogin, PasswordsAreTakenAsSent)
{
    WebRun run = start("asSent", "1");
    std::string j = jar("asSent");
    std::string auth = run.root + "/data/config/user/auth.txt";
    auto change = [&](const std::string &form) {
        return web_code(web_post(run.url("/action/main/pwdManager"), form, j));
    };
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    const std::string users = tk_test_read(auth), config = run.file("/data/config/user/rw_config.json");
    // A new password too long for its digest is refused as well, not taken for a wrong current one.
    for (const std::string &form : {std::string("passwd=907183&newpasswd=a%00b&passwdUsed=1"),
                                    std::string("passwd=907183&newpasswd=%00&passwdUsed=1"),
                                    "passwd=907183&newpasswd=" + std::string(1020, 'p') + "&passwdUsed=1"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(change(form), "S0400");
        EXPECT_EQ(tk_test_read(auth), users);
        EXPECT_EQ(run.file("/data/config/user/rw_config.json"), config);
        EXPECT_EQ(web_get(run.url("/main.html"), j).status, 200) << "a refused change keeps the session";
    }
    // A current password cut at a NUL byte is not the password.
    EXPECT_EQ(change("passwd=907183%00zzz&newpasswd=x&passwdUsed=1"), "S0501");
    EXPECT_EQ(tk_test_read(auth), users);
    // (Fewer than five failed logins, which would slow the next.)
    for (const char *password : {"a%00zzz", "907183%00zzz"})
        EXPECT_EQ(login(run, password, jar("other")), "S0501") << password;

    ASSERT_EQ(change("passwd=907183&newpasswd=error&passwdUsed=1"), "S0000");
    EXPECT_NE(tk_test_read(auth), users);
    EXPECT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0501");
    EXPECT_EQ(login(run, "error", j), "S0000");
    // With the password "error", a login or change without a password opens nothing.
    EXPECT_EQ(web_code(web_post(run.url("/action/login"), "uname2=admin", jar("none"))), "S0501");
    EXPECT_EQ(web_code(web_post(run.url("/action/main/pwdManager"), "newpasswd=x&passwdUsed=1", j)), "S0501");
    EXPECT_EQ(login(run, "error", j), "S0000");
}

// Bodies nested far deeper than any record: refused by tkwebserver itself, which
// keeps running (the same process answers after them) and sends nothing on.
TEST_F(WebLogin, DeeplyNestedBodiesAreRefusedAndTheServerStays)
{
    WebRun run = start("nested", "1");
    std::string j = jar("nested");
    ASSERT_EQ(login(run, WEB_DEFAULT_PASSWORD, j), "S0000");
    const pid_t pid = run.web->pid();
    auto nested = [](int depth, const char *open, const char *close, const char *inner) {
        std::string text;
        for (int i = 0; i < depth; i++)
            text += open;
        text += inner;
        for (int i = 0; i < depth; i++)
            text += close;
        return text;
    };
    const std::string bodies[] = {
        nested(999, "[", "]", ""),
        nested(5000, "[", "]", ""),
        nested(999, "{\"a\":", "}", "1"),
        "{\"list\":" + nested(999, "[", "]", "") + "}",
        "{\"privacyMask\":1,\"list\":[{\"x\":" + nested(800, "[", "]", "") + "}]}",
        // A NUL before, between or inside the deep part: the body reaches past it.
        std::string(1, '\0') + nested(999, "[", "]", ""),
        std::string(1, '\0') + nested(5000, "[", "]", ""),
        std::string(1, '\0') + nested(999, "{\"a\":", "}", "1"),
        nested(999, "[", "", "") + std::string(1, '\0') + nested(999, "", "]", ""),
        nested(500, "[", "", "") + std::string(1, '\0') + nested(499, "[", "]", "") + nested(500, "", "]", ""),
        "[\"" + std::string(1, '\0') + "\"," + nested(999, "[", "]", "") + "]",
        "{\"privacyMask\":1}" + std::string(1, '\0') + nested(999, "[", "]", ""),
    };
    for (const char *action : {"privacyMask/set", "video/videoConfigSet", "sysConfig/sysReset"}) {
        for (const std::string &body : bodies) {
            SCOPED_TRACE(std::string(action) + " " + body.substr(0, 24));
            size_t mark = run.web->output().size();
            Http h = web_post_json(run.url(std::string("/action/") + action), body, j);
            EXPECT_EQ(h.status, 200);
            EXPECT_EQ(web_code(h), "S0400") << h.body;
            EXPECT_EQ(web_last_request(run, mark), "") << "nothing goes to tovapp";
            ASSERT_TRUE(run.web->running());
            EXPECT_EQ(run.web->pid(), pid);
        }
    }
    EXPECT_EQ(web_get(run.url("/main.html"), j).status, 200) << "the session is still there";
}

} // namespace
