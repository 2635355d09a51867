// tovapp as a process on fresh roots: the stop signals during start-up and in the
// main loop, the watchdog release, the crash reboot and the upgrade flag.
#include "tk_app_test.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Start-up waits about 21 s for a network before the main loop runs.
const int boot_ms = 60000;

TEST(AppRun, SignalsCrashAndUpgradeFlag)
{
    // Four cameras at once: each waits out the network on its own.
    AppRun wdt = app_start("wdt"), segv = app_start("segv"), flag = app_start("flag"), early = app_start("early");

    // SIGINT during start-up (the network wait) still stops in order.
    ASSERT_TRUE(early.app->wait_output("wait....net connect", 20000));
    early.app->send(SIGINT);
    ASSERT_TRUE(early.app->wait_exit(10000)) << early.log();
    EXPECT_EQ(early.app->exit_code(), 0);

    for (AppRun *r : {&wdt, &segv, &flag})
        ASSERT_TRUE(r->app->wait_output("App init ok", boot_ms)) << r->log();

    // SIGRTMIN+2 releases the watchdog and the camera lives on.
    wdt.app->send(SIGRTMIN + 2);
    // The crash handler reports and the board reboots.
    segv.app->send(SIGSEGV);
    // An upgrade takes over: the main loop ends and the program follows 10 s later.
    tk_test_write(flag.root + "/tmp/update_flag", "1234");

    ASSERT_TRUE(flag.app->wait_output("tk_app_mian return", 3000)) << flag.log();

    ASSERT_TRUE(segv.app->wait_exit(15000)) << segv.log();
    EXPECT_EQ(segv.app->term_signal(), SIGKILL) << "ended by the board's reboot";
    EXPECT_NE(segv.board("board.log").find("reboot"), std::string::npos);
    EXPECT_NE(segv.syslog().find("Error Program Get SEGMENT Fault"), std::string::npos) << segv.syslog();
    std::string calls = segv.board("commands.log");
    EXPECT_NE(calls.find("dmesg"), std::string::npos) << calls;
    EXPECT_NE(calls.find("busybox reboot -f"), std::string::npos) << calls;
    EXPECT_NE(segv.board("watchdog.log").find("timeout 2 s"), std::string::npos);

    EXPECT_TRUE(wait_file_text(wdt.root + "/tmp/board/watchdog.log", "disable", 5000)) << wdt.board("watchdog.log");
    EXPECT_TRUE(wdt.app->running());
    EXPECT_NE(wdt.syslog().find("disable_watchdog!!!!! signal=["), std::string::npos);
    // Two stop signals in a row: the stop runs once and ends with 0.
    wdt.app->send(SIGTERM);
    wdt.app->send(SIGTERM);
    ASSERT_TRUE(wdt.app->wait_exit(10000));
    EXPECT_EQ(wdt.app->exit_code(), 0);
    size_t first = wdt.log().find("Terminating Program");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(wdt.log().find("Terminating Program", first + 1), std::string::npos);

    ASSERT_TRUE(flag.app->wait_exit(15000));
    EXPECT_EQ(flag.app->exit_code(), 0);
}

} // namespace
