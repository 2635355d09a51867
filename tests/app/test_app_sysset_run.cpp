// The system operations that end in a reboot, each run by a tk_sysset_probe
// process on a root of its own with the board's tools: the controlled reboot's
// persistent-log line and the board's reboot 2 s later, the cloud status by
// reboot type, the wait for a running upgrade (on a short clock), the watchdog
// armed for 2 s, the factory reset with writers of /data running, and the
// power-on watch after a shutdown period.
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

long ms_since(clock_type::time_point t)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

std::vector<std::string> make_roots(const std::vector<std::string> &names)
{
    tk_test_tmpdir();
    std::vector<std::string> roots(names.size());
    std::vector<std::thread> makers;
    for (size_t i = 0; i < names.size(); i++)
        makers.emplace_back([&, i] { roots[i] = tk_test_make_root(names[i]); });
    for (auto &t : makers)
        t.join();
    return roots;
}

std::unique_ptr<TestProcess> probe(const std::string &root, std::vector<std::string> args)
{
    args.insert(args.begin(), TK_SYSSET_PROBE);
    return std::make_unique<TestProcess>(args, std::vector<std::string>{"TK_ROOT=" + root});
}

std::string board(const std::string &root, const std::string &file)
{
    return tk_test_board_file(root, file);
}

// The reboot command reached the board's tool, or (on a loaded machine) the
// watchdog, armed for 2 s, reset the board first.
bool rebooted_by_tool_or_watchdog(const std::string &root)
{
    return board(root, "commands.log").find("allowed busybox reboot -f") != std::string::npos ||
           board(root, "board.log").find("reboot (watchdog)") != std::string::npos;
}

// When each of several roots first showed its reboot's persistent-log line and
// the board's reboot, in ms from start (-1: not seen).
struct RebootSeen {
    std::string root, tag;
    long line_ms = -1, reboot_ms = -1;
};

void watch_reboots(std::vector<RebootSeen> &seen, clock_type::time_point start, int timeout_ms)
{
    for (bool all = false; !all && ms_since(start) < timeout_ms; usleep(20000)) {
        all = true;
        for (RebootSeen &s : seen) {
            if (s.line_ms < 0 && tk_test_read(s.root + "/data/syslog").find("!!!!! [" + s.tag) != std::string::npos)
                s.line_ms = ms_since(start);
            if (s.reboot_ms < 0 && board(s.root, "board.log").find("reboot") != std::string::npos)
                s.reboot_ms = ms_since(start);
            all = all && s.line_ms >= 0 && s.reboot_ms >= 0;
        }
    }
}

TEST(SyssetRun, ControlledRebootByType)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *tag;   // caller and line in the persistent log
        bool status;       // "DeviceStatus" 3 reported
        int upgrade_waits; // "!!!! upging" lines
        bool real_clock;   // the 2 s before the board's reboot is real time
    } cases[] = {
        {"type0", {"reboot", "0"}, "tk_sysset_probe_42]", true, 0, true},
        {"type1", {"reboot", "1"}, "tk_sysset_probe_42]", true, 0, true},
        {"type2", {"reboot", "2"}, "tk_sysset_probe_42]", false, 0, true},
        {"reboot_plan", {"timer", "4"}, "tk_api_sysset_reboot_timer_start_callback_", true, 0, true},
        // An upgrade runs: type 1 waits 60 x 2 s first, other types do not (1/100 clock).
        {"upgrade1", {"reboot", "1", "--upgrading", "--scale", "100"}, "tk_sysset_probe_42]", true, 60, false},
        {"upgrade0", {"reboot", "0", "--upgrading", "--scale", "100"}, "tk_sysset_probe_42]", true, 0, false},
    };
    std::vector<std::string> names;
    for (const Case &c : cases)
        names.push_back(c.name);
    std::vector<std::string> roots = make_roots(names);

    std::vector<std::unique_ptr<TestProcess>> probes;
    std::vector<RebootSeen> seen;
    clock_type::time_point start = clock_type::now();
    for (size_t i = 0; i < roots.size(); i++) {
        probes.push_back(probe(roots[i], cases[i].args));
        seen.push_back({roots[i], cases[i].tag});
    }
    watch_reboots(seen, start, 60000);

    for (size_t i = 0; i < roots.size(); i++) {
        const Case &c = cases[i];
        TestProcess &p = *probes[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(p.wait_exit(60000)) << p.output();
        EXPECT_EQ(p.term_signal(), SIGKILL) << "the board's reboot ended it\n" << p.output();
        ASSERT_GE(seen[i].line_ms, 0) << tk_test_read(roots[i] + "/data/syslog");
        ASSERT_GE(seen[i].reboot_ms, 0) << board(roots[i], "board.log");
        if (c.real_clock) {
            long gap = seen[i].reboot_ms - seen[i].line_ms;
            EXPECT_GE(gap, 1900) << "the watchdog gets its 2 s before the board reboots";
            EXPECT_LE(gap, 30000) << "and then long before the watchdog's usual 150 s (a loaded machine "
                                     "delays the board's tools by seconds)";
        }
        EXPECT_TRUE(rebooted_by_tool_or_watchdog(roots[i])) << board(roots[i], "board.log");
        std::string out = p.output();
        EXPECT_EQ(out.find("number report 3 3") != std::string::npos, c.status) << out;
        EXPECT_EQ(tk_test_count(out, "!!!! upging"), c.upgrade_waits) << out;
        if (c.upgrade_waits) {
            EXPECT_GE(seen[i].line_ms, 1200) << "60 waits of 2 s on a 1/100 clock before the log line";
        }
    }
}

// The watchdog is fed until the reboot, then set to 2 s and fed no more; the
// board is reset 2 s later, by the watchdog or by the reboot tool.
TEST(SyssetRun, RebootArmsTheWatchdogForTwoSeconds)
{
    std::string root = make_roots({"watchdog"})[0];
    std::unique_ptr<TestProcess> p = probe(root, {"reboot", "0", "--watchdog"});
    ASSERT_TRUE(p->wait_exit(60000)) << p->output();
    EXPECT_EQ(p->term_signal(), SIGKILL) << p->output();
    std::string wd = board(root, "watchdog.log");
    size_t armed = wd.find("timeout 150");
    size_t two = wd.find("timeout 2 ");
    ASSERT_NE(armed, std::string::npos) << wd;
    ASSERT_NE(two, std::string::npos) << wd;
    EXPECT_LT(armed, two);
    EXPECT_NE(wd.rfind(" keepalive\n", two), std::string::npos) << "fed before";
    EXPECT_EQ(wd.find(" keepalive\n", two), std::string::npos) << "no feeding after the reboot began\n" << wd;
    EXPECT_NE(board(root, "board.log").find("reboot"), std::string::npos);
}

TEST(SyssetRun, FactoryResetRestoresDefaultsAndReboots)
{
    std::string root = make_roots({"reset"})[0];
    const std::string user = root + "/data/config/user/";
    std::unique_ptr<TestProcess> p = probe(root, {"reset"});
    ASSERT_TRUE(p->wait_output("writers running", 60000)) << p->output();
    EXPECT_NE(p->output().find("rw_shutdown_switch before the reset: 1"), std::string::npos) << p->output();
    // The writers were busy before the reset (the probe looked: the reset follows
    // the line above at once).
    EXPECT_NE(p->output().find("persistent log written"), std::string::npos) << p->output();
    EXPECT_NE(p->output().find("timer file present"), std::string::npos) << p->output();

    ASSERT_TRUE(p->wait_exit(60000)) << p->output();
    EXPECT_EQ(p->term_signal(), SIGKILL) << p->output();
    std::string out = p->output();
    EXPECT_NE(out.find("tk_app_sysset_reset_to_factory_default ENTER"), std::string::npos) << out;
    EXPECT_NE(board(root, "board.log").find("reboot"), std::string::npos);
    EXPECT_TRUE(rebooted_by_tool_or_watchdog(root)) << board(root, "board.log");
    EXPECT_EQ(out.find("number report 3 3"), std::string::npos) << "type 2: the cloud is not told";

    // They kept trying after the reset began and were refused: nothing wrote
    // /data after it was rebuilt from its default image.
    EXPECT_NE(out.find("persistent log line not written: "), std::string::npos) << out;
    EXPECT_NE(out.find("timer_reboot.json not written"), std::string::npos) << out;
    EXPECT_NE(out.find("settings are being reset"), std::string::npos) << out;
    EXPECT_FALSE(tk_test_exists(root + "/data/syslog")) << tk_test_read(root + "/data/syslog");
    EXPECT_FALSE(tk_test_exists(user + "timer_reboot.json"));
    EXPECT_FALSE(tk_test_exists(user + "rw_config.json"));
    EXPECT_TRUE(tk_test_exists(root + "/data/param"));

    // The next start has the shipped default back.
    std::string setting;
    ASSERT_EQ(tk_test_run({TK_SYSSET_PROBE, "setting"}, &setting, {"TK_ROOT=" + root}), 0) << setting;
    EXPECT_NE(setting.find("rw_shutdown_switch 0"), std::string::npos) << setting;
}

TEST(SyssetRun, PowerOnWatchRestartsAfterTheShutdownPeriod)
{
    std::string root = make_roots({"poweroff"})[0];
    std::unique_ptr<TestProcess> p = probe(root, {"poweroff"});
    ASSERT_TRUE(p->wait_output("power on 0 after 1 s", 60000)) << p->output();
    EXPECT_NE(p->output().find("off until 1623053070"), std::string::npos) << "300 s from the start, less 30";
    EXPECT_EQ(board(root, "board.log").find("reboot"), std::string::npos) << "off while the time lies ahead";

    ASSERT_TRUE(p->wait_exit(60000)) << p->output();
    EXPECT_EQ(p->term_signal(), SIGKILL) << p->output();
    std::string out = p->output();
    EXPECT_NE(out.find("will restart ,cur_utc_time:1623053071, time: 1623053070"), std::string::npos) << out;
    size_t off = out.find("number report 3 2"), reboot = out.find("number report 3 3");
    ASSERT_NE(off, std::string::npos) << out;
    ASSERT_NE(reboot, std::string::npos) << out;
    EXPECT_LT(off, reboot);
    EXPECT_NE(tk_test_read(root + "/data/syslog").find("!!!!! [sysset_poweron_handle_"), std::string::npos);
    EXPECT_NE(board(root, "board.log").find("reboot"), std::string::npos);
}

} // namespace
