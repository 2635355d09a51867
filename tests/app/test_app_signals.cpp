// tovapp as a process on fresh roots: the stop signals at several moments of
// start-up and in the main loop, the watchdog release, the crash reboot (also with a stalled console)
// and the upgrade flag. Waits are bounds for a slow, loaded machine.
#include "tk_app_test.h"
#include "tk_test_clock.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Start-up waits about 21 s for a network before the main loop runs; five ASan
// cameras starting at once on a loaded 2-core machine may take minutes.
const int boot_ms = 300000;
// The orderly crash reboot takes a few seconds, the forced one comes 20 s after
// the crash; the board's watchdog would reset it only after 150 s.
const int crash_reboot_ms = 100000;

// tovapp whose console is a FIFO that the test reads only until start-up is over,
// then fills and leaves: every thread that prints blocks, holding stdout's lock.
struct StalledConsole {
    AppRun run;
    std::string fifo;
    int reader = -1;
    std::string seen;

    explicit StalledConsole(const std::string &name)
    {
        run.root = tk_test_make_root(name);
        fifo = tk_test_tmpdir() + "/" + name + ".console";
        mkfifo(fifo.c_str(), 0600);
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        run.app = std::make_unique<TestProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", tk_test_bin("tovapp"), fifo},
            std::vector<std::string>{"TK_ROOT=" + run.root});
    }
    ~StalledConsole()
    {
        if (reader >= 0)
            close(reader);
    }
    bool read_until(const std::string &text, int timeout_ms)
    {
        for (int waited = 0; seen.find(text) == std::string::npos; waited += 100) {
            if (waited > timeout_ms)
                return false;
            struct pollfd p = {reader, POLLIN, 0};
            poll(&p, 1, 100);
            char buf[4096];
            ssize_t n;
            while ((n = read(reader, buf, sizeof buf)) > 0)
                seen.append(buf, (size_t)n);
        }
        return true;
    }
    // Fills the FIFO through a non-blocking opening of its own, so tovapp's stays blocking.
    void stall()
    {
        int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(w, 0);
        std::string junk(4096, '.');
        while (write(w, junk.data(), junk.size()) > 0 || errno == EINTR) {
        }
        EXPECT_EQ(errno, EAGAIN);
        close(w);
    }
};

// The board's first reset after a crash: the reboot command or the watchdog. The
// orderly reboot sets the watchdog to 2 s, waits 2 s and runs the command, so on a
// loaded machine the watchdog's reset may come first. With the console stalled, each
// log line of the orderly reboot may wait for a lock, and the crash watch runs the
// command after 20 s unless the orderly reboot has armed the watchdog by then. All
// of these come long before the watchdog's usual 150 s, beyond the callers' wait.
void expect_crash_reboot(const AppRun &r)
{
    std::string boots = r.board("board.log");
    size_t at = boots.find("reboot (");
    ASSERT_NE(at, std::string::npos) << boots;
    std::string first = boots.substr(at, boots.find('\n', at) - at);
    if (first.find("reboot (watchdog)") == std::string::npos) {
        EXPECT_NE(first.find("reboot (busybox reboot -f)"), std::string::npos) << boots << r.board("commands.log");
    }
}

// A stop at any moment of start-up waits for the step under way (or the pause it
// is in), and start-up goes no further: nothing is taken down while it is still
// being brought up. Each camera gets its stop as soon as its log shows the moment.
TEST(AppRun, StopDuringStartUpWaitsForTheStepUnderWay)
{
    const struct {
        const char *name;
        const char *moment;
        int sig;
    } moments[] = {
        {"sysinit", "start-up step: system initialisation", SIGTERM},
        {"streams", "start-up step: streams", SIGINT},
        {"daynight", "start-up step: day and night", SIGTERM},
        {"netwait", "wait....net connect", SIGINT},
        {"detectors", "start-up step: detectors", SIGTERM},
    };
    std::vector<AppRun> runs(std::size(moments));
    for (size_t i = 0; i < runs.size(); i++) {
        runs[i].sleep_scale = kAppFastSleep;
        runs[i].root = tk_test_make_root(std::string("stop_") + moments[i].name);
    }
    for (AppRun &r : runs)
        app_restart(r);
    std::vector<bool> sent(runs.size());
    TestDeadline boot(boot_ms);
    for (size_t left = runs.size(); left > 0 && !boot.passed(); usleep(10000))
        for (size_t i = 0; i < runs.size(); i++)
            if (!sent[i] && runs[i].log().find(moments[i].moment) != std::string::npos) {
                runs[i].app->send(moments[i].sig);
                sent[i] = true;
                left--;
            }

    for (size_t i = 0; i < runs.size(); i++) {
        const char *name = moments[i].name;
        ASSERT_TRUE(sent[i]) << name << ": " << runs[i].log();
        ASSERT_TRUE(runs[i].app->wait_exit(60000)) << name << ": " << runs[i].log();
        EXPECT_EQ(runs[i].app->exit_code(), 0) << name << ": " << runs[i].log();
        std::string log = runs[i].log();
        size_t stop = log.find("Terminating Program");
        ASSERT_NE(stop, std::string::npos) << name << ": " << log;
        EXPECT_NE(log.find("tk_app_main_destroy finished", stop), std::string::npos) << name;
        std::string after = log.substr(stop);
        for (const char *startup : {"start-up step: ", "wait....", "App init ok"})
            EXPECT_EQ(after.find(startup), std::string::npos) << name << ": start-up went on beside the stop:\n"
                                                              << after;
    }
}

TEST(AppRun, SignalsCrashAndUpgradeFlag)
{
    // Five cameras at once: each waits out the network on its own, on a short
    // clock but for the one stopped during that wait.
    AppRun wdt = app_start("wdt", {}, kAppFastSleep), segv = app_start("segv", {}, kAppFastSleep),
           flag = app_start("flag", {}, kAppFastSleep), early = app_start("early");
    StalledConsole stalled("stalled");

    // SIGINT during start-up (the network wait) still stops in order.
    ASSERT_TRUE(early.app->wait_output("wait....net connect", boot_ms));
    early.app->send(SIGINT);
    ASSERT_TRUE(early.app->wait_exit(60000)) << early.log();
    EXPECT_EQ(early.app->exit_code(), 0);

    for (AppRun *r : {&wdt, &segv, &flag})
        ASSERT_TRUE(r->app->wait_output("App init ok", boot_ms)) << r->log();
    ASSERT_TRUE(stalled.read_until("App init ok", boot_ms)) << stalled.seen;
    stalled.stall();

    // SIGRTMIN+2 releases the watchdog and the camera lives on.
    wdt.app->send(SIGRTMIN + 2);
    // The crash handler reports and the board reboots; with the console stalled too.
    segv.app->send(SIGSEGV);
    stalled.run.app->send(SIGSEGV);
    // An upgrade takes over: the main loop ends and the program follows 10 s later.
    tk_test_write(flag.root + "/tmp/update_flag", "1234");

    ASSERT_TRUE(flag.app->wait_output("tk_app_mian return", 60000)) << flag.log();

    ASSERT_TRUE(segv.app->wait_exit(crash_reboot_ms)) << segv.log();
    EXPECT_EQ(segv.app->term_signal(), SIGKILL) << "ended by the board's reboot";
    EXPECT_NE(segv.board("board.log").find("reboot"), std::string::npos);
    EXPECT_NE(segv.syslog().find("Error Program Get SEGMENT Fault"), std::string::npos) << segv.syslog();
    std::string calls = segv.board("commands.log");
    EXPECT_NE(calls.find("dmesg"), std::string::npos) << calls;
    EXPECT_NE(segv.board("watchdog.log").find("timeout 2 s"), std::string::npos);
    expect_crash_reboot(segv);

    ASSERT_TRUE(stalled.run.app->wait_exit(crash_reboot_ms)) << stalled.run.board("board.log");
    EXPECT_EQ(stalled.run.app->term_signal(), SIGKILL);
    expect_crash_reboot(stalled.run);

    EXPECT_TRUE(wait_file_text(wdt.root + "/tmp/board/watchdog.log", "disable", 30000)) << wdt.board("watchdog.log");
    EXPECT_TRUE(wdt.app->running());
    EXPECT_NE(wdt.syslog().find("disable_watchdog!!!!! signal=["), std::string::npos);
    // Two stop signals in a row: the stop runs once and ends with 0.
    wdt.app->send(SIGTERM);
    wdt.app->send(SIGTERM);
    ASSERT_TRUE(wdt.app->wait_exit(60000));
    EXPECT_EQ(wdt.app->exit_code(), 0);
    size_t first = wdt.log().find("Terminating Program");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(wdt.log().find("Terminating Program", first + 1), std::string::npos);

    ASSERT_TRUE(flag.app->wait_exit(60000));
    EXPECT_EQ(flag.app->exit_code(), 0);
}

} // namespace
