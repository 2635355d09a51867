// tovapp starting while the board still has a card mounted from its previous run
// (a USB disk, which the old mount-table filter missed): the stale-folder clean-up
// removes the leftover folder and leaves the card and its files alone.
#include "card_image.h"
#include "tk_plat_mount.h"

#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

TEST(FsRestart, MountedCardKeepsItsFiles)
{
    std::string usb = tk_test_tmpdir() + "/usb.img";
    card_make(usb, "vfat", {{"clip.txt", "usb"}});
    card_insert(usb, "sda1");
    // What the monitor of the previous run left: the card on disk_1 with a new
    // file on it, and an empty leftover disk_0 holding a stray file.
    ASSERT_EQ(mkdir(in_root("/mnt/disk_1").c_str(), 0777), 0);
    ASSERT_EQ(tk_plat_mount("/dev/sda1", "/mnt/disk_1", "vfat", 0xC0ED0000, ""), 0);
    tk_test_write(in_root("/mnt/disk_1/rec.txt"), "recorded");
    ASSERT_EQ(mkdir(in_root("/mnt/disk_0").c_str(), 0777), 0);
    tk_test_write(in_root("/mnt/disk_0/stale.log"), "old");

    TestProcess app({tk_test_bin("tovapp")});
    ASSERT_TRUE(app.wait_output("file iamge task pid", 60000)) << app.output();
    EXPECT_FALSE(tk_test_exists(in_root("/mnt/disk_0"))) << "stale folders go before the task runs";
    EXPECT_EQ(tk_test_read(in_root("/mnt/disk_1/rec.txt")), "recorded");
    EXPECT_EQ(tk_test_read(in_root("/mnt/disk_1/clip.txt")), "usb");
    EXPECT_EQ(tk_test_read(in_root("/proc/mounts")), "/dev/sda1 /mnt/disk_1 vfat rw,relatime 0 0\n");
    app.send(SIGKILL);
}
