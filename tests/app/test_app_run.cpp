// tovapp as a process on fresh roots: the start-up order, the main loop's boot
// report, the orderly stop, and the boot paths that reset to factory defaults or
// stop at a bad identity.
#include "tk_app_test.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Start-up waits about 21 s for a network before the main loop runs.
const int boot_ms = 300000;
// Bound of a wait for something that follows at once; a loaded machine stretches it.
const int event_ms = 30000;

TEST(AppRun, StartsInOrderReportsBootAndStopsOnTerm)
{
    AppRun run = app_start("order", {}, kAppFastSleep);
    TestProcess reader({tk_test_bin("tk_mailbox_reader")}, {"TK_ROOT=" + run.root});
    ASSERT_TRUE(run.app->wait_output("App init ok", boot_ms)) << run.log();

    const std::vector<std::string> expected = {
        "hooks", "signals", "version", "system initialisation",
        // inside the system initialisation
        "chip system", "gpio", "reset key hold", "data parameters", "spi and task table", "watchdog",
        "system commands", "tick and util timers", "command list", "settings store", "system settings task",
        "local rpc server", "sensor", "wide dynamic range", "ir-cut callback", "lights off", "key task",
        // the rest of start-up
        "command mailbox", "window framework", "streams", "alarm notification", "day and night", "key callback",
        "main window", "cloud event callback", "first initialisation", "storage monitor", "alarm", "detectors",
        "service windows", "cloud message callback", "osd", "start finished", "power on"};
    EXPECT_EQ(app_steps(run.log()), expected);
    std::string log = run.log();
    EXPECT_EQ(log.find("start-up step: command list (not in this build)"), std::string::npos) << "the command list is built";
    EXPECT_NE(log.find("continue net disconnect"), std::string::npos) << "no network: the wait ends after 41 pauses";
    EXPECT_NE(log.find("tk_app_first_close finished"), std::string::npos);
    EXPECT_TRUE(wait_file_text(run.root + "/data/syslog", "TOVRINAX IPC DEVICE POWER ON", event_ms));

    // The main loop reports the boot once through the mailbox.
    ASSERT_TRUE(wait_file_text(run.root + "/tmp/board/mailbox.log", "boot_completed", event_ms));

    run.app->send(SIGTERM);
    ASSERT_TRUE(run.app->wait_exit(60000)) << "the orderly stop ends";
    EXPECT_EQ(run.app->exit_code(), 0);
    EXPECT_NE(run.log().find("tk_app_main_destroy finished"), std::string::npos);
    EXPECT_TRUE(wait_file_text(run.root + "/tmp/board/mailbox.log", "upload_log_auto", event_ms));
    EXPECT_NE(run.syslog().find("exit_main!!!!! signal=[15]"), std::string::npos) << run.syslog();
}

TEST(AppRun, BootPathsResetOrStop)
{
    // No /data/param: reset to factory defaults, then the board reboots.
    // The reset paths' pauses run short; the key released after 2 s of the ten
    // one-second checks needs the real clock.
    AppRun noparam;
    noparam.sleep_scale = kAppFastSleep;
    noparam.root = tk_test_make_root("noparam");
    std::string cmd = "rm -rf '" + noparam.root + "/data/param'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    app_restart(noparam);

    // A device name of two characters: the identity check stops start-up for good.
    AppRun badid = app_start("badid", {"--name", "xy"});

    // The reset key held through all ten power-on checks resets to factory defaults;
    // one released at the third check lets start-up go on.
    AppRun held, brief;
    held.sleep_scale = kAppFastSleep;
    held.root = tk_test_make_root("held");
    brief.root = tk_test_make_root("brief");
    for (AppRun *r : {&held, &brief})
        tk_test_write(r->root + "/sys/class/gpio/gpio66/value", "0");
    app_restart(held);
    app_restart(brief);
    sleep(2);
    tk_test_write(brief.root + "/sys/class/gpio/gpio66/value", "1");

    ASSERT_TRUE(noparam.app->wait_exit(60000)) << noparam.log();
    EXPECT_EQ(noparam.app->term_signal(), SIGKILL);
    EXPECT_NE(noparam.log().find("tk_app_sysset_reset_to_factory_default ENTER"), std::string::npos);
    EXPECT_NE(noparam.board("board.log").find("reboot"), std::string::npos);

    ASSERT_TRUE(badid.app->wait_output("device_name len is too short", 60000)) << badid.log();
    sleep(2);
    EXPECT_TRUE(badid.app->running());
    EXPECT_EQ(badid.log().find("start-up step: storage monitor"), std::string::npos) << "start-up goes no further";
    EXPECT_EQ(badid.log().find("wait....net connect"), std::string::npos);

    ASSERT_TRUE(held.app->wait_exit(30000)) << held.log();
    EXPECT_NE(held.log().find("tk_app_sysset_reset_to_factory_default ENTER"), std::string::npos);
    EXPECT_NE(held.board("board.log").find("reboot"), std::string::npos);
    ASSERT_TRUE(brief.app->wait_output("start-up step: data parameters", event_ms)) << brief.log();
    EXPECT_EQ(brief.log().find("reset_to_factory_default"), std::string::npos);
    EXPECT_TRUE(brief.app->running());
}

} // namespace
