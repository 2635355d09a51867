// The host root: path mapping, the /proc fall-back, program registration and the
// root's shared clock offset.
#include "tk_root.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(Root, PathsMapUnderTheRoot)
{
    const std::string &root = tk_test_root();
    EXPECT_EQ(tk_path("/data/syslog"), root + "/data/syslog");
    EXPECT_EQ(tk_path("/tmp/log_1_0.log"), root + "/tmp/log_1_0.log");
    EXPECT_EQ(tk_path("relative/file"), "relative/file");
    EXPECT_EQ(tk_path("/proc/sys/fs/file-nr"), root + "/proc/sys/fs/file-nr") << "the root's own copy";
    EXPECT_EQ(tk_path("/proc/meminfo"), "/proc/meminfo") << "falls back to the machine's /proc";
}

TEST(Root, EnterPutsBoardToolsFirstAndRegisters)
{
    ASSERT_EQ(tk_root_enter("test_root"), 0);
    std::string path = getenv("PATH");
    EXPECT_EQ(path.rfind(tk_test_root() + "/bin:", 0), 0u) << path;
    std::string entry = tk_test_root() + "/tmp/board/procs/" + std::to_string(getpid());
    EXPECT_EQ(tk_test_read(entry), "test_root\n");
}

TEST(Root, ClockOffsetIsSharedThroughTheRoot)
{
    struct timeval now, later, seen;
    tk_wallclock_now(&now);
    later = {now.tv_sec + 3600, now.tv_usec};
    ASSERT_EQ(tk_wallclock_set(&later), 0);
    tk_wallclock_now(&seen);
    EXPECT_NEAR((double)seen.tv_sec, (double)later.tv_sec, 1.0);
    // Another program of the root maps the same bytes.
    std::string bytes = tk_test_read(tk_test_root() + "/tmp/board/rtc_offset");
    ASSERT_EQ(bytes.size(), sizeof(int64_t));
    int64_t offset;
    memcpy(&offset, bytes.data(), sizeof offset);
    EXPECT_NEAR((double)offset, 3600e6, 2e6);
    EXPECT_EQ(tk_wallclock_set(nullptr), -1);
    // Seconds whose microseconds overflow 64 bits are refused, not wrapped.
    struct timeval huge = {(time_t)(INT64_MAX / 1000000), 0};
    EXPECT_EQ(tk_wallclock_set(&huge), -1);
    tk_wallclock_set(&now);
}

} // namespace
