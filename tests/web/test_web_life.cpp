// tkwebserver's life cycle: arguments, the registration with tovapp, the port,
// the default user file, the signals.
#include "web_test.h"
#include "urpc_server.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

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

} // namespace
