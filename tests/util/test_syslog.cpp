// Persistent system log: the line, the configuration, whole lines and the size
// limit with two writing processes, the record lock across processes (bounded
// after a crash); the reboot and upgrade flags and the hooks of later services;
// the open-file watch; the system-information task.
#include "tk_log.h"
#include "tk_pub.h"
#include "tk_sysinfo.h"
#include "tk_syslog.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string root_file(const char *path) { return tk_test_root() + path; }
std::string syslog_text(void) { return tk_test_read(root_file("/data/syslog")); }

// Writes the configuration file (none for an empty text) and has the writer read it.
void configure(const std::string &text)
{
    // Removing the old file first means an empty text leaves no configuration file at all, so the
    // writer falls back to its defaults instead of keeping the last test's settings.
    unlink(root_file("/data/param/syslog.cfg").c_str());
    if (!text.empty())
        tk_test_write(root_file("/data/param/syslog.cfg"), text);
    // The writer only picks up a changed file when asked to read it again, which is why every
    // change here is followed by this call.
    tk_syslog_read_config();
}

class Syslog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with no log file and no configuration; TearDown clears the
        // configuration again so later suites see the defaults.
        unlink(root_file("/data/syslog").c_str());
        configure("");
    }
    void TearDown() override { configure(""); }
};

TEST_F(Syslog, LevelZeroWritesTheLineOtherLevelsPrint)
{
    // The zone and the pinned clock fix the stamp in the expected text; the half second is dropped
    // because the stamp shows whole seconds only.
    setenv("TZ", "UTC", 1);
    tzset();
    struct timeval t = {1623110400, 500000}; // 2021-06-08 00:00:00.5 UTC
    tk_wallclock_pin(&t);
    // Each line ends once, with the message's own line end or one added.
    tk_syslog(0, "power on [%s]\n", "x");
    tk_syslog(0, "stream %s", "failed");
    // Only level 0 goes to the file; higher levels are printed to stdout, and an empty message
    // still prints its added line end, as the lone "\n" in the expected text shows.
    testing::internal::CaptureStdout();
    tk_syslog(3, "progress %d\n", 3);
    tk_syslog(2, "startStream clientSessionId=%u ", 7u);
    tk_syslog(2, "%s", "");
    tk_syslog(2, "request:\n%s\n", "CSeq: 1\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "progress 3\nstartStream clientSessionId=7 \n\nrequest:\nCSeq: 1\r\n");
    // A file line is the stamp, a space, the level name padded to eight characters ("emerg" plus
    // three spaces) and the message.
    std::string first = "2021-06-08 00:00:00 emerg   power on [x]\n2021-06-08 00:00:00 emerg   stream failed\n";
    EXPECT_EQ(syslog_text(), first);

    // A 3000-byte message is cut: 1022 bytes of stamp and text plus the line end make 1023 bytes
    // in the file, 1024 with the terminating NUL.
    tk_syslog(0, "%s", std::string(3000, 'L').c_str());
    // Unpinning here lets the later tests run on the real clock.
    tk_wallclock_pin(nullptr);
    std::string cut = syslog_text().substr(first.size());
    EXPECT_EQ(cut.size(), 1023u) << "a line is at most 1024 bytes with its NUL";
    EXPECT_EQ(cut.find('\n'), 1022u) << "and ends with its line end";

    struct stat st;
    ASSERT_EQ(stat(root_file("/data/syslog").c_str(), &st), 0);
    // Only the permission bits are compared: the file is created readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Syslog, ConfigurationSetsLimitSwitchAndResult)
{
    // With a 100-byte limit, 60 bytes already in the file plus the 50-byte line make 110, so the
    // writer empties the file before writing rather than exceeding the limit.
    configure("memsize=100\n");
    tk_test_write(root_file("/data/syslog"), std::string(59, 'o') + "\n");
    // 19 stamp bytes, a space, 8 for the padded level, 21 letters and the line end make 50 bytes.
    std::string line = "2000-01-01 00:00:00 emerg   " + std::string(21, 'n') + "\n"; // 50 bytes
    tk_syslog_write(line.c_str(), line.size());
    EXPECT_EQ(syslog_text(), line) << "emptied first, then exactly the new line";

    // A '#' line is skipped, and with logpri=-1 not even a level-0 message reaches the file.
    configure("# camera log\nlogpri=-1\n");
    tk_syslog(0, "nowhere\n");
    EXPECT_EQ(syslog_text(), line);

    struct {
        std::string config;
        int result;
        const char *printed;
        tk_syslog_config values;
    } cases[] = {
        {"", 0, "[tov_api_syslog 56] not exits log file\n", {32768, 0, 3}},
        {"memsize=4096\nlogmode=1\n", -1, "memsize 4096 logMode 1 logPri 3 FileNum 1\n", {4096, 1, 3}},
        {" logpri=2\nmemsize=65536\n", 0, "memsize 65536 logMode 0 logPri 2 FileNum 4\n", {65536, 0, 2}},
    };
    for (auto &c : cases) {
        configure(c.config);
        testing::internal::CaptureStdout();
        // tk_syslog_init returns 0 without a configuration file and with the 65536 case, but -1
        // for the logmode=1 case, whose values are still taken.
        EXPECT_EQ(tk_syslog_init(), c.result) << c.config;
        std::string out = testing::internal::GetCapturedStdout();
        // Position 0 means the printed text begins with the expected first line, whatever follows
        // it.
        EXPECT_EQ(out.find(c.printed), 0u) << out;
        // The "OK" message appears exactly when init returns 0.
        EXPECT_EQ(out.find("Syslog mem file system is OK!") != std::string::npos, c.result == 0) << out;
        tk_syslog_config got = tk_syslog_get_config();
        EXPECT_EQ(got.memsize, c.values.memsize);
        EXPECT_EQ(got.logmode, c.values.logmode);
        EXPECT_EQ(got.logpri, c.values.logpri);
    }
}

TEST_F(Syslog, TwoProcessesLeaveWholeLinesWithinTheLimit)
{
    configure("memsize=4096\n");
    // Two separate processes write at once, so only the writer's cross-process coordination can
    // keep their lines whole and the file under 4096 bytes.
    TestProcess a({TK_CORE_HELPER, "syslog-lines", "A", "500"});
    TestProcess b({TK_CORE_HELPER, "syslog-lines", "B", "500"});
    ASSERT_TRUE(a.wait_exit(30000) && b.wait_exit(30000));
    EXPECT_EQ(a.exit_code(), 0) << a.output();
    EXPECT_EQ(b.exit_code(), 0) << b.output();

    std::string text = syslog_text();
    EXPECT_LE(text.size(), 4096u);
    ASSERT_FALSE(text.empty());
    // A line end as the last byte shows no line was left half written when the file was emptied or
    // the writers stopped.
    EXPECT_EQ(text.back(), '\n');
    std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d emerg   ([AB])-(\d{4}) x{40})");
    std::istringstream in(text);
    int lines = 0, last[2] = {-1, -1};
    for (std::string l; std::getline(in, l); lines++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << "torn line: " << l;
        // Index 0 holds the last number seen from writer A, index 1 from writer B.
        int &prev = last[m[1] == "B"];
        EXPECT_GT(std::stoi(m[2]), prev) << "lines of one writer stay in order";
        prev = std::stoi(m[2]);
    }
    // Each line is 76 bytes, so at most 53 fit under 4096; more than 40 shows the emptying keeps
    // most of what was written.
    EXPECT_GT(lines, 40);
}

// Empties the system log and takes its record lock as another program would:
// the descriptor that holds it, or -1.
static int hold_empty_syslog(void)
{
    tk_test_write(root_file("/data/syslog"), "");
    int fd = open(root_file("/data/syslog").c_str(), O_RDWR);
    // A zeroed l_start and l_len lock the whole file, however far it grows.
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    // F_SETLKW blocks until the lock is granted; on failure the descriptor is closed so the caller
    // only ever holds -1 or a locked file.
    if (fd >= 0 && fcntl(fd, F_SETLKW, &lk) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Syslog, WriterWaitsWhileAnotherProcessHoldsTheLock)
{
    int fd = hold_empty_syslog();
    ASSERT_GE(fd, 0);

    TestProcess writer({TK_CORE_HELPER, "syslog-one", "after-the-lock"});
    ASSERT_TRUE(writer.wait_output("writing", 60000));
    // After the helper says it is writing, 600 ms with the process still alive and the file still
    // empty show it is blocked on the lock.
    usleep(600000);
    EXPECT_TRUE(writer.running()) << "the writer waits for the lock";
    EXPECT_EQ(syslog_text().find("after-the-lock"), std::string::npos);

    // POSIX record locks held by this process drop as soon as it closes a descriptor of the file.
    close(fd); // releases the lock
    ASSERT_TRUE(writer.wait_exit(60000));
    EXPECT_NE(syslog_text().find("emerg   after-the-lock\n"), std::string::npos);
}

// After a crash the line still gets in while another program holds the lock for good.
TEST_F(Syslog, CrashedWriterDoesNotWaitForTheLockForGood)
{
    int fd = hold_empty_syslog();
    ASSERT_GE(fd, 0);

    TestProcess writer({TK_CORE_HELPER, "syslog-crashed", "crash-line"});
    // The lock is never released before this check, so an exit within 30 s shows the crashed
    // writer's wait is bounded.
    EXPECT_TRUE(writer.wait_exit(30000)) << "still waiting for the lock";
    EXPECT_NE(syslog_text().find("emerg   crash-line\n"), std::string::npos);
    close(fd);
}

int hook_calls;
std::string hook_caller;
int hook_line, hook_type;
int reboot_hook(const char *caller, int line, int type)
{
    hook_calls++;
    hook_caller = caller;
    hook_line = line;
    hook_type = type;
    // A distinct return value lets the test see that tk_pub_reboot passes the hook's result
    // through.
    return 5;
}
int storage_hook(void)
{
    hook_calls++;
    return 0;
}

TEST_F(Syslog, FlagsVersionAndServiceHooks)
{
    EXPECT_STREQ(tk_version_svn_path(), "svn://unknow");
    EXPECT_EQ(tk_version_svn_number(), 0);
    EXPECT_EQ(tk_pub_upgrading_get(), 0);
    tk_pub_upgrading_set();
    EXPECT_EQ(tk_pub_upgrading_get(), 1);

    EXPECT_EQ(tk_pub_reboot_requested(), 0);
    // Setting the reboot flag also writes an emerg line naming the caller and its line as
    // "[caller_line]".
    tk_pub_set_reboot("tk_test", 42);
    EXPECT_EQ(tk_pub_reboot_requested(), 1);
    EXPECT_NE(syslog_text().find(" emerg   [tk_test_42],TOV_PUB_SetRebootDVS\n"), std::string::npos);

    hook_calls = 0;
    // Without a registered reboot service the call fails with -1, while tk_storage_start returns 0
    // without calling anything, as hook_calls staying 0 shows.
    EXPECT_EQ(tk_pub_reboot("tk_test", 7), -1) << "no reboot service yet";
    EXPECT_EQ(tk_storage_start(), 0);
    EXPECT_EQ(hook_calls, 0);
    tk_pub_reboot_register(reboot_hook);
    tk_storage_start_register(storage_hook);
    EXPECT_EQ(tk_pub_reboot("tk_test", 7), 5);
    EXPECT_EQ(hook_caller, "tk_test");
    EXPECT_EQ(hook_line, 7);
    EXPECT_EQ(hook_type, 0);
    EXPECT_EQ(tk_storage_start(), 0);
    // Two calls: one from the reboot hook, one from the storage hook.
    EXPECT_EQ(hook_calls, 2);
    // Registering nullptr removes a hook, so the reboot call fails again.
    tk_pub_reboot_register(nullptr);
    tk_storage_start_register(nullptr);
    EXPECT_EQ(tk_pub_reboot("tk_test", 8), -1);
}

TEST(OpenFileWatch, FourChecksAboveTheLimitInARow)
{
    struct {
        int handles;
        int result;
    } checks[] = {{1025, 0}, {1025, 0}, {1025, 0}, {1025, 1}, {5000, 1}, {1024, 0}, {2000, 0},
                  {2000, 0}, {512, 0},  {2000, 0}, {2000, 0}, {2000, 0}, {2000, 1}};
    std::string file = root_file("/proc/sys/fs/file-nr");
    for (auto &c : checks) {
        // Only the first field, the number of open handles, changes; the check counts consecutive
        // readings above 1024, so 1024 itself resets the run.
        tk_test_write(file, std::to_string(c.handles) + "\t0\t65536\n");
        // The fourth reading above 1024 in a row returns 1 and further high readings keep
        // returning 1 (5000); a reading at or below 1024 restarts the count, so the last run of
        // 2000s reaches 1 only on its fourth.
        EXPECT_EQ(tov_get_socket_num(), c.result) << c.handles;
    }
    // A low count is left behind so later checks start from a normal reading.
    tk_test_write(file, "512\t0\t65536\n");
}

TEST(SystemInfo, LoadFromTwoSamples)
{
    tk_cpu_times before = {100, 5, 50, 1000, 10, 1, 1};
    tk_cpu_times after = {130, 5, 60, 1060, 10, 1, 1};
    // Between the samples the first field rises by 30, the third by 10 and the fourth by 60, a
    // total of 100; the 40 outside the fourth field give 40.0.
    EXPECT_DOUBLE_EQ(tk_sysinfo_cpu_load(&before, &after), 40.0);
    // Identical samples give a total difference of zero, which yields 0.0.
    EXPECT_DOUBLE_EQ(tk_sysinfo_cpu_load(&before, &before), 0.0);
    tk_cpu_times big = {5000000000ULL, 0, 0, 9000000000ULL, 0, 0, 0};
    tk_cpu_times big_after = {5000000050ULL, 0, 0, 9000000150ULL, 0, 0, 0};
    // The busy field rises by 50 and the fourth by 150, so 50 of 200 is 25.0, with counters that
    // only fit in 64 bits.
    EXPECT_DOUBLE_EQ(tk_sysinfo_cpu_load(&big, &big_after), 25.0) << "counters past 2^32";
}

// Runs the "print_sys" body as a task for ms and returns what it logged meanwhile.
std::string print_sys_for(int ms)
{
    std::string log = root_file("/tmp/log_") + std::to_string(getpid()) + "_0.log";
    // Only text written after this offset counts, so earlier runs in the same log are ignored.
    size_t before = tk_test_read(log).size();
    long id = -1;
    EXPECT_EQ(tk_task_create(&id, "print_sys", printsysinfo, nullptr, 0, 0x20000, 40), TK_OK);
    // Polls every 50 ms, for at most ms / 50 rounds, until the memory line appears in the new
    // text.
    for (int i = 0; i < ms / 50 && tk_test_read(log).find("the mem is", before) == std::string::npos; i++)
        usleep(50000);
    // The task is cancelled and destroyed before returning, so the next call starts a fresh one.
    tk_task_cancel(id);
    tk_task_destroy(id);
    return tk_test_read(log).substr(before);
}

TEST(SystemInfo, PrintSysLogsMemoryLoadAndTemperatureFromLevelTwo)
{
    tk_test_write(root_file("/proc/meminfo"), "MemTotal:  1000 kB\nMemFree:  500 kB\nMemAvailable:  700 kB\n"
                                              "Buffers:  20 kB\nCached:  30 kB\nSwapCached:  0 kB\n");
    // The cpu line is fixed, so every sample the task takes is the same and the load reads 0.00.
    tk_test_write(root_file("/proc/stat"), "cpu  10 0 10 80 0 0 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0 0 0\n");
    mkdir(root_file("/sys/class").c_str(), 0755);
    mkdir(root_file("/sys/class/mstar").c_str(), 0755);
    mkdir(root_file("/sys/class/mstar/msys").c_str(), 0755);
    tk_test_write(root_file("/sys/class/mstar/msys/TEMP_R"), "51");

    tk_tbx_set_log_level(1);
    EXPECT_EQ(print_sys_for(1500).find("the mem is"), std::string::npos) << "level 1 logs nothing";
    tk_tbx_set_log_level(2);
    std::string logged = print_sys_for(5000);
    // The "add" figure is free plus buffers plus cached: 500 + 20 + 30 = 550.
    EXPECT_NE(logged.find("the mem is: total 1000KB vaild 700KB free 500KB buffer 20kB cache 30KB add 550kB cpu is "
                          "0.00 temp 51"),
              std::string::npos)
        << logged;
    for (const char *f : {"/proc/meminfo", "/proc/stat"})
        unlink(root_file(f).c_str());
}

} // namespace
