// tovapp as a process: its RPC server answers local programs from early
// start-up on and goes away with the orderly stop.
#include "tk_app_test.h"
#include "urpc_test_util.h"

#include <csignal>

namespace {

TEST(UrpcTovapp, ServesLocalProgramsUntilItStops)
{
    AppRun run = app_start("urpc");
    // Its log shows errors only: the step after the server's says it is up.
    ASSERT_TRUE(run.app->wait_output("start-up step: sensor", 60000)) << run.log();
    Sock web(7833);
    EXPECT_EQ(web.exchange(registration("webserver", "7833")), "success");
    EXPECT_NE(web.exchange("{}"), NO_REPLY) << "every request is answered";

    ASSERT_TRUE(run.app->wait_output("App init ok", 60000)) << run.log();
    run.app->send(SIGTERM);
    // The server goes first in the stop order, seconds before the process ends.
    ASSERT_TRUE(run.app->wait_output("enter tk_app_main_exit!!!", 60000)) << run.log();
    usleep(300000);
    EXPECT_EQ(web.exchange(registration("webserver", "7833"), 500), NO_REPLY);
    EXPECT_TRUE(run.app->running()) << "still stopping the rest";
    ASSERT_TRUE(run.app->wait_exit(60000));
    EXPECT_EQ(run.app->exit_code(), 0);
}

} // namespace
