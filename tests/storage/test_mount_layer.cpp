// The board's mount layer on the host: card images checked as the board kernel
// would, files in and out, and nothing but image files under the root taken.
#include "card_image.h"
#include "tk_plat_mount.h"

#include "tk_test_root.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first 512 bytes of the image, or all of it when it is shorter; the write-back test compares
// these before and after.
std::string boot_sector(const std::string &image)
{
    return tk_test_read(image).substr(0, 512);
}

} // namespace

// Each refused mount must return -1 with its own errno and leave /proc/mounts empty. Then one
// mount succeeds, a repeat gets EBUSY, an unmount of an unmounted folder gets EINVAL, and a second
// unmount fails.
TEST(MountLayer, KernelAnswers)
{
    std::string img = tk_test_tmpdir() + "/k.img";
    card_make(img, "vfat", {{"a.txt", "a"}});
    card_insert(img, "mmcblk0p1");
    ASSERT_EQ(mkdir(in_root("/mnt/k").c_str(), 0777), 0);
    // ext4 and ext2 on this vfat card must give EINVAL, tntfs and fat ENODEV, and mmcblk9p1, where
    // no card was inserted, ENOENT.
    const struct {
        const char *source, *fstype;
        int err;
    } refused[] = {
        {"/dev/mmcblk0p1", "ext4", EINVAL}, {"/dev/mmcblk0p1", "ext2", EINVAL},   {"/dev/mmcblk0p1", "tntfs", ENODEV},
        {"/dev/mmcblk0p1", "fat", ENODEV},  {"/dev/mmcblk9p1", "vfat", ENOENT},
    };
    for (auto &r : refused) {
        // Cleared so that an errno left by an earlier call cannot pass the check.
        errno = 0;
        EXPECT_EQ(tk_plat_mount(r.source, "/mnt/k", r.fstype, 0, nullptr), -1) << r.fstype;
        EXPECT_EQ(errno, r.err) << r.source << " " << r.fstype;
    }
    EXPECT_EQ(tk_test_read(in_root("/proc/mounts")), "") << "nothing mounted";
    ASSERT_EQ(tk_plat_mount("/dev/mmcblk0p1", "/mnt/k", "vfat", 0, ""), 0);
    // One line per mount in the kernel's layout: source, folder, type, options, then two zeros.
    EXPECT_EQ(tk_test_read(in_root("/proc/mounts")), "/dev/mmcblk0p1 /mnt/k vfat rw,relatime 0 0\n");
    EXPECT_EQ(tk_plat_mount("/dev/mmcblk0p1", "/mnt/k", "vfat", 0, ""), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(tk_plat_umount2("/mnt/other", 0), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(tk_plat_umount2("/mnt/k", 0), 0);
    EXPECT_EQ(tk_test_read(in_root("/proc/mounts")), "");
    EXPECT_EQ(tk_plat_umount2("/mnt/k", 0), -1) << "only once";
    card_remove("mmcblk0p1");
}

// A device node that leads out of the root, or is not a regular file, is no card.
TEST(MountLayer, OnlyImageFilesAreCards)
{
    // The mount must refuse all three nodes with EACCES: a link to /dev/null, a link to a valid
    // vfat image made outside the root, and a FIFO.
    ASSERT_EQ(mkdir(in_root("/mnt/h").c_str(), 0777), 0);
    ASSERT_EQ(symlink("/dev/null", in_root("/dev/sdb1").c_str()), 0);
    std::string img = tk_test_tmpdir() + "/linked.img";
    card_make(img, "vfat", {});
    ASSERT_EQ(symlink(img.c_str(), in_root("/dev/sdc1").c_str()), 0);
    ASSERT_EQ(mkfifo(in_root("/dev/sdd1").c_str(), 0600), 0);
    for (const char *dev : {"/dev/sdb1", "/dev/sdc1", "/dev/sdd1"}) {
        EXPECT_EQ(tk_plat_mount(dev, "/mnt/h", "vfat", 0, ""), -1) << dev;
        EXPECT_EQ(errno, EACCES) << dev;
    }
    EXPECT_EQ(tk_test_read(in_root("/proc/mounts")), "");
}

// Unmounting writes the folder back into the card; the card keeps its identity.
TEST(MountLayer, UnmountWritesTheCardBack)
{
    std::string img = tk_test_tmpdir() + "/w.img";
    card_make(img, "vfat", {{"keep.txt", "old"}, {"gone.txt", "bye"}});
    card_insert(img, "mmcblk0p1");
    // Taken before mounting so the volume id and label can be compared after the write-back.
    std::string before = boot_sector(in_root("/dev/mmcblk0p1"));
    ASSERT_EQ(mkdir(in_root("/mnt/w").c_str(), 0777), 0);
    ASSERT_EQ(tk_plat_mount("/dev/mmcblk0p1", "/mnt/w", "vfat", 0, ""), 0);
    EXPECT_EQ(tk_test_read(in_root("/mnt/w/keep.txt")), "old");
    tk_test_write(in_root("/mnt/w/keep.txt"), "new");
    ASSERT_EQ(unlink(in_root("/mnt/w/gone.txt").c_str()), 0);
    ASSERT_EQ(mkdir(in_root("/mnt/w/DCIM").c_str(), 0777), 0);
    // 70000 bytes in a folder made during the mount, so the write-back has to create folders as
    // well as files.
    tk_test_write(in_root("/mnt/w/DCIM/pic.jpg"), std::string(70000, 'j'));
    ASSERT_EQ(tk_plat_umount2("/mnt/w", 0), 0);

    EXPECT_EQ(tk_test_read(in_root("/proc/mounts")), "");
    // rmdir succeeds only on an empty folder, so no file of the mount may stay behind in it.
    EXPECT_EQ(rmdir(in_root("/mnt/w").c_str()), 0) << "the folder is empty again";
    EXPECT_EQ(card_read(in_root("/dev/mmcblk0p1"), "vfat", "keep.txt"), "new");
    // "<missing>" is card_read's answer for a file that is not on the card.
    EXPECT_EQ(card_read(in_root("/dev/mmcblk0p1"), "vfat", "gone.txt"), "<missing>");
    EXPECT_EQ(card_read(in_root("/dev/mmcblk0p1"), "vfat", "DCIM/pic.jpg"), std::string(70000, 'j'));
    std::string after = boot_sector(in_root("/dev/mmcblk0p1"));
    // Bytes 39–42 and 43–53 of the boot sector, which this test labels as volume id and label,
    // must survive the rewrite.
    EXPECT_EQ(after.substr(39, 4), before.substr(39, 4)) << "volume id";
    EXPECT_EQ(after.substr(43, 11), before.substr(43, 11)) << "label";
    card_remove("mmcblk0p1");
}

// A mount hides what its folder held, as the kernel's does; files open there stay
// usable, and unmounting shows them again without putting them on the card.
TEST(MountLayer, AMountCoversWhatItsFolderHeld)
{
    std::string img = tk_test_tmpdir() + "/c.img";
    card_make(img, "vfat", {{"a.txt", "card"}});
    card_insert(img, "mmcblk0p1");
    ASSERT_EQ(mkdir(in_root("/mnt/c").c_str(), 0777), 0);
    // Opened in the bare folder before the mount, so it names the folder's own file.
    int early = open(in_root("/mnt/c/early.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(early, 0);
    ASSERT_EQ(write(early, "before ", 7), 7);
    ASSERT_EQ(tk_plat_mount("/dev/mmcblk0p1", "/mnt/c", "vfat", 0, ""), 0);
    EXPECT_EQ(tk_test_read(in_root("/mnt/c/a.txt")), "card");
    EXPECT_EQ(access(in_root("/mnt/c/early.log").c_str(), F_OK), -1) << "covered by the card";
    // The descriptor still writes to the covered file while the card is mounted over it.
    EXPECT_EQ(write(early, "during", 6), 6);
    close(early);
    ASSERT_EQ(tk_plat_umount2("/mnt/c", 0), 0);
    EXPECT_EQ(tk_test_read(in_root("/mnt/c/early.log")), "before during");
    EXPECT_EQ(access(in_root("/mnt/c/a.txt").c_str(), F_OK), -1);
    // The covered file must not have been copied into the card.
    EXPECT_EQ(card_read(in_root("/dev/mmcblk0p1"), "vfat", "early.log"), "<missing>");
    card_remove("mmcblk0p1");
}
