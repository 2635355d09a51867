// tkwebserver beside the real tovapp: it registers with tovapp's RPC server,
// reads the settings file tovapp's store made, and rewrites the login mode in it
// keeping every other key.
#include "tk_app_test.h"
#include "web_test.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(WebTovapp, LoginBesideTovapp)
{
    AppRun app = app_start("tovapp");
    ASSERT_TRUE(app.app->wait_output("start-up step: sensor", 60000)) << app.log();
    WebRun web;
    web.root = app.root;
    web_restart(web, 80); // the shipped "rw_net_web_port"
    std::string jar = tk_test_tmpdir() + "/tovapp.jar";
    // Shipped "rw_net_web_login_mode" "1": the password is asked for.
    EXPECT_EQ(web_code(web_post(web.url("/action/login"), "uname2=admin&passwd2=wrong", jar)), "S0501");
    EXPECT_EQ(web_code(web_post(web.url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    EXPECT_EQ(web_code(web_post(web.url("/action/main/pwdManager"), "passwd=907183&passwdUsed=0", jar)), "S0000");
    // The rewritten file is read again: a login now needs no password.
    EXPECT_EQ(web_code(web_post(web.url("/action/login"), "uname2=admin&passwd2=wrong", jar)), "S0000");
    std::string config = tk_test_read(app.root + "/data/config/user/rw_config.json");
    EXPECT_NE(config.find("\"rw_net_web_login_mode\":\t\"0\""), std::string::npos);
    EXPECT_NE(config.find("\"rw_net_web_port\":\t\"80\""), std::string::npos) << "every other key kept";

    web.web->send(SIGTERM);
    ASSERT_TRUE(web.web->wait_exit(10000));
    EXPECT_EQ(web.web->exit_code(), 0);
    app.app->send(SIGTERM);
    ASSERT_TRUE(app.app->wait_exit(30000));
    EXPECT_EQ(app.app->exit_code(), 0);
}

} // namespace
