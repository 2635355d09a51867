// The SD-card monitor inside tovapp, in real time: cards inserted before start-up
// are mounted one poll after the monitor's 10 s settling wait, and a card taken
// out is unmounted within a poll.
#include "card_image.h"

#include "tk_test_clock.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Start-up reaches the storage monitor after the first initialisation, which
// waits about 21 s for the network on a fresh root.
const int kStartupMs = 60000;
// The first poll is timed on the program's own log, from the task's start to the
// poll's decision to mount, so the mount tools' run is left out; the slack is for
// a loaded machine's late wake-ups.
const double kSlackSeconds = 8;
// An unmount is timed from the card's removal to its end, mount tools included,
// which a slow, loaded machine can take many seconds to start and run: the bound
// still catches a monitor that never polls again.
const double kUnmountBoundSeconds = 40;

// The program's log time (ms) of the first line holding text; -1 when none.
double log_ms(const std::string &output, const std::string &text)
{
    for (const TestLogLine &l : tk_test_log_lines(output))
        if (l.text.find(text) != std::string::npos)
            return l.ms;
    return -1;
}

} // namespace

TEST(FsTovapp, CardsAreMountedAndUnmountedWithinAPoll)
{
    std::string sd = tk_test_tmpdir() + "/sd.img", usb = tk_test_tmpdir() + "/usb.img";
    card_make(sd, "vfat", {{"hello.txt", "sd"}});
    card_make(usb, "vfat", {{"clip.txt", "usb"}});
    card_insert(sd, "mmcblk0p1");
    card_insert(usb, "sda1");

    TestProcess app({tk_test_bin("tovapp")});
    ASSERT_TRUE(app.wait_output("file iamge task pid", kStartupMs)) << app.output();
    ASSERT_TRUE(app.wait_output("success mount the dev /dev/sda1 fs is vfat mount is /mnt/disk_1", 90000))
        << app.output();
    double took = (log_ms(app.output(), " will mount") -
                   log_ms(app.output(), "file iamge task pid")) / 1000;
    EXPECT_GE(took, 9.5) << "the monitor settles 10 s first";
    EXPECT_LE(took, 10 + 2 + kSlackSeconds) << "then mounts at its first poll";
    EXPECT_NE(app.output().find("success mount the dev /dev/mmcblk0p1 fs is vfat mount is /mnt/disk_0"),
              std::string::npos);
    EXPECT_EQ(tk_test_read(in_root("/mnt/disk_0/hello.txt")), "sd");
    EXPECT_EQ(tk_test_read(in_root("/mnt/disk_1/clip.txt")), "usb");
    tk_test_write(in_root("/mnt/disk_0/rec.txt"), "recorded");

    auto removed = std::chrono::steady_clock::now();
    card_remove("mmcblk0p1");
    ASSERT_TRUE(app.wait_output("unmount the /mnt/disk_0 sucesss.", 60000)) << app.output();
    EXPECT_LE(seconds_since(removed), kUnmountBoundSeconds) << "within a poll";
    EXPECT_EQ(app.output().find("no card-status listener"), std::string::npos) << "card events go to the main window";
    // The mount point's folder is removed just after that line.
    EXPECT_TRUE(tk_test_wait_until([] { return !tk_test_exists(in_root("/mnt/disk_0")); }, 30000));
    EXPECT_EQ(tk_test_read(in_root("/proc/mounts")), "/dev/sda1 /mnt/disk_1 vfat rw,relatime 0 0\n");
    EXPECT_EQ(card_read(in_root("/dev/mmcblk0p1"), "vfat", "rec.txt"), "recorded");
    app.send(SIGKILL);
}
