// Hardware watchdog against the board's watchdog stand-in: arming and feeding, the
// run-down of a reboot by watchdog into a board reset, the release by signal, the
// configuration file, and the device's refusals.
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tk_watchdog.h"
#include "wdt_dev.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct event {
    // Milliseconds from mktime's local time; only differences between events are used, so the zone
    // cancels out.
    long long ms;
    std::string what;
};

// The watchdog's record: "YYYY-MM-DD hh:mm:ss.mmm what".
std::vector<event> watchdog_log(const std::string &root)
{
    std::vector<event> events;
    std::istringstream in(tk_test_board_file(root, "watchdog.log"));
    for (std::string line; std::getline(in, line);) {
        struct tm tm = {};
        int ms = 0;
        // Lines without all seven fields, or too short to hold the 24-byte stamp and its space,
        // are skipped.
        if (sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                   &tm.tm_min, &tm.tm_sec, &ms) != 7 || line.size() < 24)
            continue;
        // struct tm counts years from 1900 and months from 0.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        events.push_back({(long long)mktime(&tm) * 1000 + ms, line.substr(24)});
    }
    return events;
}

// Index of the first event with exactly this text at or after from, or -1.
long find(const std::vector<event> &ev, const std::string &what, size_t from = 0)
{
    for (size_t i = from; i < ev.size(); i++)
        if (ev[i].what == what)
            return (long)i;
    return -1;
}

size_t count(const std::vector<event> &ev, const std::string &what)
{
    size_t n = 0;
    for (auto &e : ev)
        n += e.what == what;
    return n;
}

TEST(Watchdog, RebootByWatchdogResetsTheBoardTwoSecondsLater)
{
    std::string root = tk_test_make_root("wdt_reboot");
    TestProcess app({TK_CORE_HELPER, "watchdog", "4300"}, {"TK_ROOT=" + root});
    ASSERT_TRUE(app.wait_exit(60000)) << app.output();
    // SIGKILL rather than an exit code shows the process was ended by the board reset.
    EXPECT_EQ(app.term_signal(), SIGKILL) << "the board reset ends the program";
    EXPECT_NE(app.output().find("reboot by watchdog"), std::string::npos) << app.output();

    auto ev = watchdog_log(root);
    long open = find(ev, "open"), armed = find(ev, "timeout 150 s"), enable = find(ev, "enable");
    long down = find(ev, "timeout 2 s"), expired = find(ev, "expired: no keepalive for 2 s");
    // The device is opened, given a 150 s timeout and enabled before anything else.
    ASSERT_TRUE(open == 0 && armed == 1 && enable == 2) << tk_test_read(root + "/tmp/board/watchdog.log");
    ASSERT_GT(down, enable);
    // The expiry directly after the 2 s timeout shows nothing fed the device once it was cut down.
    ASSERT_EQ(expired, down + 1) << "no keep-alive after the reboot by watchdog";

    std::vector<long long> feeds;
    // Every event between enabling and the 2 s timeout must be a keep-alive, each stamped for the
    // interval checks below.
    for (long i = enable + 1; i < down; i++) {
        ASSERT_EQ(ev[i].what, "keepalive");
        feeds.push_back(ev[i].ms);
    }
    ASSERT_GE(feeds.size(), 2u);
    // The stamps are the board's, taken when it reads a line: a loaded machine
    // stretches a pause or makes one stamp late, so the bounds below are tight
    // only where a fault would show (a feeder that starts at once or feeds too
    // often, a reset before its time).
    long long first = feeds[0] - ev[enable].ms;
    EXPECT_GE(first, 1600) << "the feeder starts after 2 s";
    EXPECT_LE(first, 2000 + 1500);
    for (size_t i = 1; i < feeds.size(); i++) {
        EXPECT_GE(feeds[i] - feeds[i - 1], 700) << "one keep-alive a second";
        EXPECT_LE(feeds[i] - feeds[i - 1], 1000 + 1000);
    }
    long long reset = ev[expired].ms - ev[down].ms;
    EXPECT_GE(reset, 1800) << "reset 2 s after the last word";
    EXPECT_LE(reset, 2000 + 1000);
    EXPECT_NE(tk_test_read(root + "/tmp/board/board.log").find("reboot (watchdog)"), std::string::npos);
}

TEST(Watchdog, SignalReleasesItWithoutAReset)
{
    std::string root = tk_test_make_root("wdt_signal");
    TestProcess app({TK_CORE_HELPER, "watchdog", "0"}, {"TK_ROOT=" + root});
    ASSERT_TRUE(app.wait_output("armed", 60000)) << app.output();
    // Waits up to 4 s for the first keep-alive, so the signals arrive while the feeder is running.
    for (int i = 0; i < 40 && count(watchdog_log(root), "keepalive") == 0; i++)
        usleep(100000);
    ASSERT_GT(count(watchdog_log(root), "keepalive"), 0u);
    // Twenty signals 2 ms apart test that a burst of requests releases the device only once.
    for (int i = 0; i < 20; i++) { // a burst of requests while it feeds
        app.send(SIGRTMIN + 2);
        usleep(2000);
    }
    ASSERT_TRUE(app.wait_output("stop feed watchdog", 60000)) << app.output();
    EXPECT_NE(app.output().find("signal=" + std::to_string(SIGRTMIN + 2)), std::string::npos) << app.output();

    // The board records lines as it reads them, so the test waits up to 2 s for the close to
    // appear.
    for (int i = 0; i < 40 && find(watchdog_log(root), "close") < 0; i++)
        usleep(50000); // the board's watchdog records what it has read
    auto ev = watchdog_log(root);
    long disable = find(ev, "disable");
    ASSERT_GT(disable, 0);
    EXPECT_EQ(count(ev, "disable"), 1u);
    // The close follows the disable directly, with no keep-alive anywhere after the disable.
    EXPECT_EQ(find(ev, "close"), disable + 1);
    EXPECT_EQ(find(ev, "keepalive", disable), -1);
    usleep(1500000);
    // 1.5 s later the record has not grown, so the released watchdog is no longer fed or touched.
    EXPECT_EQ(watchdog_log(root).size(), ev.size()) << "nothing more reaches the device";
    EXPECT_TRUE(app.running());
    // No board log means the board was never reset.
    EXPECT_FALSE(tk_test_exists(root + "/tmp/board/board.log"));
}

TEST(Watchdog, ConfigurationFileKeepsItUnarmed)
{
    std::string root = tk_test_root();
    // The directory must exist for the third case's file to be written.
    mkdir((root + "/mnt/disk_0").c_str(), 0755);
    struct {
        const char *file;
        int absent;
    } cases[] = {{nullptr, 1}, {"/data/tk_watch_dog_config.json", 0}, {"/mnt/disk_0/tk_watch_dog_config.json", 0}};
    for (auto &c : cases) {
        if (c.file)
            tk_test_write(root + c.file, "{}");
        // Starting from -1 shows the call really sets the flag.
        int absent = -1;
        EXPECT_EQ(tk_tbx_watchdog_config_absent(&absent), 0);
        EXPECT_EQ(absent, c.absent) << (c.file ? c.file : "no file");
        if (c.file)
            unlink((root + c.file).c_str());
    }
}

TEST(Watchdog, DeviceRefusesOtherFilesAndASecondOpener)
{
    std::string root = tk_test_root();
    std::string plain = tk_test_tmpdir() + "/not-a-device";
    tk_test_write(plain, "");
    errno = 0;
    // A file that is not the watchdog device is refused with ENODEV.
    EXPECT_EQ(wdt_dev_open(plain.c_str()), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(wdt_dev_open((root + "/dev/missing").c_str()), -1);

    int fd = wdt_dev_open((root + "/dev/watchdog").c_str());
    ASSERT_GE(fd, 0);
    errno = 0;
    // The device takes one opener at a time; a second open fails with EBUSY until the first
    // closes.
    EXPECT_EQ(wdt_dev_open((root + "/dev/watchdog").c_str()), -1);
    EXPECT_EQ(errno, EBUSY);
    int off = WDIOS_DISABLECARD, zero = 0;
    // A zero timeout is refused.
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_SETTIMEOUT, &zero), -1);
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_GETTIMEOUT, &zero), -1);
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_SETOPTIONS, &off), 0);
    EXPECT_EQ(wdt_dev_close(fd), 0);
    fd = wdt_dev_open((root + "/dev/watchdog").c_str());
    EXPECT_GE(fd, 0) << "free again after close";
    // Disabling before the close leaves the device unarmed for other tests.
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_SETOPTIONS, &off), 0);
    wdt_dev_close(fd);
}

TEST(Watchdog, FeederStartsOnceAndStopWithoutStartReturnsAtOnce)
{
    uint64_t t0 = tk_monotonic_ms();
    // With no feeder started, the stop returns at once rather than waiting for one to end.
    tov_hdi_stopwatchDog(34);
    EXPECT_LT(tk_monotonic_ms() - t0, 1000u) << "no feeder to wait for";
    EXPECT_EQ(tov_hdi_wdt_task_start(), 0);
    testing::internal::CaptureStdout();
    // A second start returns 1 and prints that the feeder already exists, instead of starting
    // another.
    EXPECT_EQ(tov_hdi_wdt_task_start(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("watch dog already exist"), std::string::npos);
}

} // namespace
