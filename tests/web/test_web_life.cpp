// tkwebserver's life cycle: arguments, the registration with tovapp, the port
// (guarded from its first answer on; 80 when the stored one is held elsewhere),
// the default user file, the signals.
#include "tk_test_clock.h"
#include "tk_test_http_sink.h"
#include "web_test.h"
#include "urpc_server.h"

#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::vector<std::string> web_argv(void)
{
    return {tk_test_bin("tkwebserver"), "/vendor/web/www", "/vendor/web/config/route.txt"};
}

// Runs before any RPC server exists in this sandbox.
TEST(WebLife, NeedsTwoArgumentsAndTovapp)
{
    std::string out;
    EXPECT_EQ(tk_test_run({tk_test_bin("tkwebserver"), "/vendor/web/www"}, &out), 255);
    EXPECT_NE(out.find("usage:"), std::string::npos) << out;

    std::string root = tk_test_make_root("no_tovapp");
    auto start = std::chrono::steady_clock::now();
    TestProcess web(web_argv(), {"TK_ROOT=" + root});
    ASSERT_TRUE(web.wait_exit(60000));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(web.exit_code(), 255);
    EXPECT_GE(waited, 3.5) << "the registration's time-out";
    EXPECT_NE(web.output().find("web sever init failed"), std::string::npos) << web.output();
}

class WebLifeServed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { web_rpc_standin_start(); }
};

TEST_F(WebLifeServed, PortFromTheUserSettings)
{
    struct {
        const char *name;
        std::string config;
        int port;
    } cases[] = {
        {"p8080", web_config(8080, "1"), 8080},
        {"p0", web_config(0, "1"), 80},
        {"p70000", web_config(70000, "1"), 80},
        {"pword", "{\"rw_net_web_port\": \"80x\"}", 80},
        {"pnumber", "{\"rw_net_web_port\": 8081}", 80},
        {"pnokey", "{}", 80},
        {"pbroken", "{\"rw_net_web_port\": \"8080\"", 80},
    };
    WebRun run = web_start("port", WebOptions{nullptr, 80, false}); // no settings file: 80
    EXPECT_EQ(web_get(run.url("/login.html")).status, 200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run.web->send(SIGTERM);
        ASSERT_TRUE(run.web->wait_exit(60000));
        tk_test_write(run.root + "/data/config/user/rw_config.json", c.config);
        web_restart(run, c.port);
        EXPECT_EQ(web_get(run.url("/login.html")).status, 200);
    }
}

// A stored port another program holds (as the RTSP server's tunnel holds 555)
// would lock the pages out at every start: the program serves on 80, says why,
// and names the port it serves on to the network page. Only when 80 is held too
// does it end as it always did.
TEST_F(WebLifeServed, AStoredPortHeldElsewhereServesOn80)
{
    TestHttpSink other(8091, "404 Not Found");
    ASSERT_EQ(other.port(), 8091);
    std::string config = web_config(8091, "1");
    WebRun run = web_start("held_port", WebOptions{config.c_str(), 80, false});
    Http page = web_get(run.url("/login.html"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("name=\"passwd2\""), std::string::npos) << page.body;
    EXPECT_NE(run.logs().find("cannot listen on port 8091: Address already in use"), std::string::npos) << run.logs();
    EXPECT_NE(run.logs().find("port 8091 cannot be opened: serving on port 80"),
              std::string::npos)
        << run.logs();
    std::string jar = tk_test_tmpdir() + "/held_port.jar";
    ASSERT_EQ(web_code(web_post(run.url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    EXPECT_EQ(web_get(run.url("/action/netInfo/get"), jar).header("x-web-port"), "80");
    run.web->send(SIGTERM);
    ASSERT_TRUE(run.web->wait_exit(60000));
    EXPECT_EQ(run.web->exit_code(), 0);

    TestHttpSink other80(80, "404 Not Found");
    ASSERT_EQ(other80.port(), 80);
    TestProcess web(web_argv(), {"TK_ROOT=" + run.root});
    ASSERT_TRUE(web.wait_exit(60000));
    EXPECT_EQ(web.exit_code(), 255);
    EXPECT_NE(web.output().find("webslisten error. Exiting."), std::string::npos) << web.output();
}

TEST_F(WebLifeServed, SignalsAndTheDefaultUserFile)
{
    std::string config = web_config(8090, "1");
    WebRun run = web_start("signals", WebOptions{config.c_str(), 8090, false});
    // The working user file is a copy of the shipped one.
    std::string shipped = run.file("/vendor/web/config/auth.txt");
    EXPECT_NE(shipped.find("user name=admin password=" + web_md5("admin:tovcam:907183")), std::string::npos);
    EXPECT_EQ(run.file("/data/config/user/auth.txt"), shipped);

    run.web->send(SIGUSR2);
    usleep(300 * 1000);
    EXPECT_TRUE(run.web->running());
    EXPECT_EQ(web_get(run.url("/login.html")).status, 200);
    run.web->send(SIGTERM);
    ASSERT_TRUE(run.web->wait_exit(60000));
    EXPECT_EQ(run.web->exit_code(), 0);

    // A working file that exists is left alone.
    tk_test_write(run.root + "/data/config/user/auth.txt",
                  "user name=admin password=" + web_md5("admin:tovcam:other") + " roles=administrator\n");
    web_restart(run, 8090);
    std::string jar = tk_test_tmpdir() + "/signals.jar";
    EXPECT_EQ(web_code(web_post(run.url("/action/login"), "uname2=admin&passwd2=other", jar)), "S0000");
    run.web->send(SIGINT);
    ASSERT_TRUE(run.web->wait_exit(60000));
    EXPECT_EQ(run.web->exit_code(), 0);
}

// A request that comes at the first moment the port is open meets the login
// check like any later one: the program is held there (the preloaded
// web_listen_hold, as a busy machine may hold it) while curl asks for a page,
// an action and a state change from a foreign page; they are answered once the
// program goes on, each as it would be later.
TEST_F(WebLifeServed, TheFirstAnswerOfThePortHasTheLoginCheck)
{
    std::string root = tk_test_make_root("first_answer");
    tk_test_write(root + "/data/config/user/rw_config.json", web_config(8090, "1"));
    std::string hold = tk_test_tmpdir() + "/first_answer_hold";
    ASSERT_EQ(tk_test_run({"/bin/mkdir", "-p", hold}), 0);
    WebRun run;
    run.root = root;
    run.port = 8090;
    run.web.reset(new TestProcess(web_argv(), {"TK_ROOT=" + root, "LD_PRELOAD=" TK_WEB_LISTEN_HOLD,
                                               "TK_TEST_HOLD_DIR=" + hold}));
    tk_test_wait_until([&] { return tk_test_exists(hold + "/held") || !run.web->running(); }, 60000);
    ASSERT_TRUE(tk_test_exists(hold + "/held")) << "never held where the port opens:\n" << run.logs();
    ASSERT_TRUE(web_wait_listening(8090, 1000));

    auto page = std::async(std::launch::async, [&] { return web_get(run.url("/main.html")); });
    auto action = std::async(std::launch::async,
                             [&] { return web_post(run.url("/action/main/pwdManager"), "passwd=907183&newpasswd=x"); });
    auto foreign = std::async(std::launch::async, [&] {
        return web_curl({"-H", "Origin: http://evil.example", "--data", "uname2=admin&passwd2=907183",
                         run.url("/action/login")});
    });
    auto index = std::async(std::launch::async, [&] { return web_get(run.url("/")); });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // all of them at the open port
    tk_test_write(hold + "/release", "");
    Http got = page.get();
    EXPECT_EQ(got.status, 302) << got.headers << got.body;
    EXPECT_EQ(got.header("location"), "/");
    got = action.get();
    EXPECT_EQ(got.status, 401) << got.body;
    got = foreign.get();
    EXPECT_EQ(got.status, 403) << got.body;
    EXPECT_EQ(index.get().header("location"), "/login.html");

    // The program goes on as after any start.
    std::string jar = tk_test_tmpdir() + "/first_answer.jar";
    EXPECT_EQ(web_code(web_post(run.url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    EXPECT_EQ(web_get(run.url("/main.html"), jar).status, 200);
    run.web->send(SIGTERM);
    ASSERT_TRUE(run.web->wait_exit(60000));
    EXPECT_EQ(run.web->exit_code(), 0);
}

} // namespace
