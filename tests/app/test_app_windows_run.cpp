// tovapp as a process: the main window's LED patterns in the board log from boot
// to the orderly stop, and the reset key held while the camera runs, which
// resets it to factory defaults and reboots it.
#include "tk_app_test.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace {

const int boot_ms = 300000;

std::string settings_file(const AppRun &run)
{
    return run.root + "/data/config/user/rw_config.json";
}

std::string setting(const AppRun &run, const std::string &key)
{
    std::smatch m;
    std::string text = tk_test_read(settings_file(run));
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":\\s*\"([^\"]*)\"")))
        return "(missing)";
    return m[1];
}

// A root whose tovapp logs its information lines too (the windows' lines).
AppRun verbose_start(const std::string &name, unsigned sleep_scale = 1)
{
    AppRun run;
    run.sleep_scale = sleep_scale;
    run.root = tk_test_make_root(name);
    tk_test_write(run.root + "/data/tk_log_config.json", "{}");
    app_restart(run);
    return run;
}

void set_setting(const AppRun &run, const std::string &key, const std::string &value)
{
    std::string text = tk_test_read(settings_file(run));
    text = std::regex_replace(text, std::regex("(\"" + key + "\":\\s*)\"[^\"]*\""), "$1\"" + value + "\"");
    tk_test_write(settings_file(run), text);
}

// Without a network the main window shows "waiting for the network" (the first
// LED, blinking at 1200 ms); the shutdown message turns it off for good.
TEST(AppWindowsRun, LedFollowsStartUpAndGoesOffAtStop)
{
    AppRun run = verbose_start("leds");
    ASSERT_TRUE(run.app->wait_output("App init ok", boot_ms)) << run.log();
    EXPECT_NE(run.log().find("tk_app_main_win_proc: SMM_WIFI_GETSSID_WAIT"), std::string::npos) << run.log();
    EXPECT_GE(tk_test_count(run.board("board.log"), "led gpio80 on"), 2) << "the LED blinks: " << run.board("board.log");

    run.app->send(SIGTERM);
    ASSERT_TRUE(run.app->wait_exit(60000));
    EXPECT_NE(run.log().find("tk_app_main_win_proc: SMM_SYS_SHUTDOWN"), std::string::npos);
    std::string board = run.board("board.log");
    size_t last = board.rfind("led gpio80");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(board.compare(last, strlen("led gpio80 off"), "led gpio80 off"), 0) << board;
}

// The key held for 16 reports (about 4 s) while the camera runs: the main window
// asks for the factory reset, the data partition is rebuilt and the board
// reboots; the next start has the shipped settings again.
TEST(AppWindowsRun, ResetKeyHeldWhileRunningRestoresDefaults)
{
    // Three starts, none of which checks the length of a pause.
    AppRun run = verbose_start("reset", kAppFastSleep);
    ASSERT_TRUE(run.app->wait_output("App init ok", boot_ms)) << run.log();
    run.app->send(SIGTERM);
    ASSERT_TRUE(run.app->wait_exit(60000));
    ASSERT_EQ(setting(run, "rw_sys_mic_volume"), "5");
    set_setting(run, "rw_sys_mic_volume", "9");
    ASSERT_EQ(setting(run, "rw_sys_mic_volume"), "9");

    app_restart(run);
    ASSERT_TRUE(run.app->wait_output("App init ok", boot_ms)) << run.log();
    tk_test_write(run.root + "/sys/class/gpio/gpio66/value", "0");
    ASSERT_TRUE(run.app->wait_exit(30000)) << run.log();
    tk_test_write(run.root + "/sys/class/gpio/gpio66/value", "1");
    std::string log = run.log();
    EXPECT_NE(log.find("---->> tk_app_main_win_proc: SMM_KEY_RESET"), std::string::npos) << log;
    EXPECT_NE(log.find("tk_app_main_win_proc: SMM_SYS_FACTORY_DEFAULT"), std::string::npos);
    EXPECT_NE(log.find("tk_app_sysset_reset_to_factory_default ENTER"), std::string::npos);
    EXPECT_NE(run.board("board.log").find("reboot"), std::string::npos) << run.board("board.log");

    app_restart(run);
    ASSERT_TRUE(run.app->wait_output("App init ok", boot_ms)) << run.log();
    EXPECT_EQ(setting(run, "rw_sys_mic_volume"), "5") << "the shipped default is back";
}

} // namespace
