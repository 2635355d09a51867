// The SD-card monitor, one poll at a time, on card images that the board's mount
// layer mounts under the test's root.
#include "card_image.h"
#include "tk_fs_monitor.h"
#include "tk_fs_monitor_internal.h"
#include "tk_fs_scan.h"
#include "tk_plat_mount.h"

#include "tk_root.h"
#include "tk_test_root.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<tk_storage_info> devices()
{
    // The monitor fills at most TK_FS_DEVICES_MAX entries and returns how many it filled; only
    // those are copied out.
    tk_storage_info d[TK_FS_DEVICES_MAX];
    int n = tk_fs_monitor_devices(d, TK_FS_DEVICES_MAX);
    return std::vector<tk_storage_info>(d, d + n);
}

std::mutex events_mu;
// Collected by on_card and drained by take_events, both under events_mu.
std::vector<std::pair<int, std::string>> events; // event, device path

void on_card(int event, const tk_storage_info *dev)
{
    std::lock_guard<std::mutex> lock(events_mu);
    events.push_back({event, dev->dev_path});
}

std::vector<std::pair<int, std::string>> take_events()
{
    std::lock_guard<std::mutex> lock(events_mu);
    // The list is copied and then cleared under the lock, so each event is returned exactly once.
    auto e = events;
    events.clear();
    return e;
}

bool listed_in_mounts(const std::string &mount_point)
{
    // The spaces on both sides make "/mnt/disk_1" not match "/mnt/disk_10".
    return tk_test_read(in_root("/proc/mounts")).find(" " + mount_point + " ") != std::string::npos;
}

std::string image(const std::string &name)
{
    return tk_test_tmpdir() + "/" + name + ".img";
}

class FsMonitor : public testing::Test {
protected:
    // The monitor is prepared once for the whole suite, and on_card is registered so that every
    // poll's card events land in events.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tk_fs_monitor_prepare(), 0);
        tk_fs_card_status_register(on_card);
    }
    void TearDown() override
    {
        // Every card out again, so each test starts from an empty board.
        tk_test_write(in_root("/proc/partitions"), "major minor  #blocks  name\n\n");
        // With an empty partition table this poll sees every card gone; take_events then drops
        // those removal events, so the next test sees only its own.
        tk_fs_monitor_poll();
        take_events();
    }
};

} // namespace

TEST(FsScan, TablesAndRules)
{
    std::string partitions = "major minor  #blocks  name\n\n"
                             "  31        0       1024 mtdblock0\n"
                             " 179        0    7761920 mmcblk0\n"
                             " 179        1    7757824 mmcblk0p1\n"
                             "   8        0     100000 sda\n"
                             "   8        1      50000 sda1\n"
                             "   8       10      50000 sda10\n"
                             "   3        0      20000 hda\n";
    std::vector<tk_fs_partition> p = tk_fs_parse_partitions(partitions);
    // The table has seven rows, but only six are expected.
    ASSERT_EQ(p.size(), 6u) << "mtdblock0 is no storage device";
    EXPECT_EQ(p[1].name, "mmcblk0p1");
    EXPECT_EQ(p[1].size, 7757824u);
    const struct {
        const char *name;
        bool wanted;
    } wanted[] = {{"mmcblk0", false}, {"mmcblk0p1", true}, {"sda", false}, {"sda1", true}, {"sda10", true}, {"hda", true}};
    for (auto &w : wanted)
        EXPECT_EQ(tk_fs_wanted(w.name, p), w.wanted) << w.name;

    std::string many = "major minor  #blocks  name\n";
    for (int i = 0; i < 20; i++)
        many += "8 " + std::to_string(i) + " 100 sd" + std::string(1, (char)('a' + i)) + "\n";
    // Twenty rows go in, and the parse is expected to keep only 15.
    EXPECT_EQ(tk_fs_parse_partitions(many).size(), 15u);

    std::vector<tk_fs_mount> m = tk_fs_parse_mounts("/dev/root / squashfs ro 0 0\nproc /proc proc rw 0 0\n"
                                                    "/dev/sda1 /mnt/disk_0 vfat rw 0 0\n"
                                                    "/dev/mmcblk0p1 /mnt/disk_1 ext4 rw 0 0\n");
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2].mount_point, "/mnt/disk_0");
    const struct {
        const char *device;
        bool storage;
    } storage[] = {{"/dev/root", false}, {"proc", false}, {"/dev/sda1", true}, {"/dev/mmcblk0p1", true},
                   {"/dev/hda1", true},  {"/dev/discs/disc0/part1", true}};
    for (auto &s : storage)
        EXPECT_EQ(tk_fs_is_storage(s.device), s.storage) << s.device;

    const struct {
        const char *fs;
        int code;
    } codes[] = {{"ext3", 0}, {"ext2", 1}, {"vfat", 2}, {"fat", 3}, {"tntfs", 4}, {"ufsd", 4},
                 {"ext4", 6}, {"ntfs3g", 4}, {"fuseblk", 4}, {"xfs", 6}};
    for (auto &c : codes)
        EXPECT_EQ(tk_fs_code_of(c.fs), c.code) << c.fs;

    // hda1 takes slot 0. mmcblk0p1 skips to slot 1 even though slot 0 is free. With 0 and 1 taken,
    // hdb1 gets 2, and with all 15 taken the result is -1.
    bool taken[15] = {};
    EXPECT_EQ(tk_fs_letter_slot("hda1", taken), 0);
    EXPECT_EQ(tk_fs_letter_slot("mmcblk0p1", taken), 1) << "'c' is kept for IDE disks";
    taken[0] = taken[1] = true;
    EXPECT_EQ(tk_fs_letter_slot("hdb1", taken), 2);
    for (bool &t : taken)
        t = true;
    EXPECT_EQ(tk_fs_letter_slot("sda1", taken), -1);
}

TEST_F(FsMonitor, VfatCardIsMountedReportedAndUnmounted)
{
    card_make(image("vfat"), "vfat", {{"hello.txt", "from the card"}});
    card_insert(image("vfat"), "mmcblk0p1");
    tk_fs_monitor_poll();

    std::vector<tk_storage_info> d = devices();
    // Only the partition becomes a device, not the disk that holds it.
    ASSERT_EQ(d.size(), 1u) << "mmcblk0 itself is not taken while its partition is listed";
    EXPECT_STREQ(d[0].dev_path, "/dev/mmcblk0p1");
    EXPECT_STREQ(d[0].mount_point, "/mnt/disk_0");
    EXPECT_EQ(d[0].fs_code, TK_FS_VFAT);
    EXPECT_EQ(d[0].state, TK_FS_MOUNTED);
    EXPECT_STREQ(d[0].drive, "d:/");
    // The default 16 MB image counted in 1 KiB blocks: 16 × 1024 = 16384.
    EXPECT_EQ(d[0].size, 16384u);
    EXPECT_EQ(take_events(), (std::vector<std::pair<int, std::string>>{{TK_FS_CARD_INSERTED, "/dev/mmcblk0p1"}}));
    EXPECT_TRUE(listed_in_mounts("/mnt/disk_0"));
    EXPECT_EQ(tk_test_read(in_root("/mnt/disk_0/hello.txt")), "from the card");
    EXPECT_EQ(tk_fs_dir_check("/mnt/disk_0"), 0);
    EXPECT_EQ(tk_access_check("/mnt/disk_0/hello.txt"), 0);

    tk_test_write(in_root("/mnt/disk_0/log_1_00.log"), "written by the camera");
    // A second poll while the card is still listed must leave the device list as it was.
    tk_fs_monitor_poll();
    EXPECT_EQ(devices().size(), 1u) << "a listed card stays as it is";

    card_remove("mmcblk0p1");
    tk_fs_monitor_poll();
    EXPECT_TRUE(devices().empty());
    EXPECT_EQ(take_events(), (std::vector<std::pair<int, std::string>>{{TK_FS_CARD_REMOVED, "/dev/mmcblk0p1"}}));
    EXPECT_FALSE(listed_in_mounts("/mnt/disk_0"));
    EXPECT_FALSE(tk_test_exists(in_root("/mnt/disk_0")));
    // These checks returned 0 while the card was mounted; once the folder is gone, both give 16.
    EXPECT_EQ(tk_fs_dir_check("/mnt/disk_0"), 16);
    EXPECT_EQ(tk_access_check("/mnt/disk_0/hello.txt"), 16);
    // Reading the image back shows that the file written through the mount reached the image by
    // the time of the unmount.
    EXPECT_EQ(card_read(in_root("/dev/mmcblk0p1"), "vfat", "log_1_00.log"), "written by the camera")
        << "the unmount wrote the card";
}

// ext cards on USB disks: each takes the first file system that accepts it, and
// each is unmounted when it goes, ext4 included.
TEST_F(FsMonitor, ExtCardsTakeTheirFileSystemAndAreUnmounted)
{
    const struct {
        const char *fs;
        int code;
    } cases[] = {{"ext2", TK_FS_EXT2}, {"ext3", TK_FS_EXT3}, {"ext4", TK_FS_OTHER}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.fs);
        card_make(image(c.fs), c.fs, {{"clip.txt", c.fs}});
        card_insert(image(c.fs), "sda1");
        tk_fs_monitor_poll();
        std::vector<tk_storage_info> d = devices();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].fs_code, c.code);
        EXPECT_EQ(d[0].state, TK_FS_MOUNTED);
        EXPECT_EQ(tk_test_read(in_root("/mnt/disk_0/clip.txt")), c.fs);

        tk_test_write(in_root("/mnt/disk_0/new.txt"), "new");
        card_remove("sda1");
        tk_fs_monitor_poll();
        EXPECT_TRUE(devices().empty());
        EXPECT_FALSE(listed_in_mounts("/mnt/disk_0"));
        EXPECT_FALSE(tk_test_exists(in_root("/mnt/disk_0")));
        // The image is read through the device path that card_insert gave it inside the root.
        EXPECT_EQ(card_read(in_root("/dev/sda1"), c.fs, "new.txt"), "new");
        EXPECT_EQ(card_read(in_root("/dev/sda1"), c.fs, "clip.txt"), c.fs);
    }
}

TEST_F(FsMonitor, CardNoFileSystemTakesLeavesNoFolder)
{
    // A 1 MiB file of zeros holds no file system, so every mount attempt fails.
    tk_test_write(image("blank"), std::string(1 << 20, '\0'));
    card_insert(image("blank"), "mmcblk1p1");
    tk_fs_monitor_poll();
    std::vector<tk_storage_info> d = devices();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, TK_FS_MOUNT_FAILED);
    // The failed card is listed under the name "disk_unknow_0", and no /mnt/disk_0 folder is made
    // for it.
    EXPECT_STREQ(d[0].mount_point, "disk_unknow_0");
    EXPECT_EQ(d[0].fs_code, TK_FS_OTHER);
    EXPECT_FALSE(tk_test_exists(in_root("/mnt/disk_0")));
    EXPECT_EQ(take_events(), (std::vector<std::pair<int, std::string>>{{TK_FS_CARD_ERROR, "/dev/mmcblk1p1"}}));
    tk_fs_monitor_poll();
    // A second poll keeps the failed card listed as it is.
    EXPECT_EQ(devices().size(), 1u) << "not tried again while it stays";

    // A second card takes the next free folder and letter.
    card_make(image("second"), "vfat", {});
    card_insert(image("second"), "mmcblk0p1");
    tk_fs_monitor_poll();
    d = devices();
    ASSERT_EQ(d.size(), 2u);
    // The failed card made no folder, so disk_0 is free for this card, while the letter moves on
    // to e:/.
    EXPECT_STREQ(d[1].mount_point, "/mnt/disk_0");
    EXPECT_STREQ(d[1].drive, "e:/");

    card_remove("mmcblk1p1");
    tk_fs_monitor_poll();
    d = devices();
    ASSERT_EQ(d.size(), 1u);
    // Removing the failed card leaves only the mounted one in the list.
    EXPECT_STREQ(d[0].dev_name, "mmcblk0p1");
}

// Start-up clean-up: stale folders go; mounted ones (any device) and folders with
// a mount below stay; links are not followed.
TEST_F(FsMonitor, StaleFoldersGoMountedOnesStay)
{
    // The setup covers each case. disk_1 is a folder with a mount on it, and disk_0 is a stale
    // folder holding a file. disk_2 holds a mount one level down, at sub. disk_9 is a link to a
    // folder outside the root, and "other" does not match the disk_ pattern.
    card_make(image("usb"), "vfat", {{"video.mp4", "keep me"}});
    card_insert(image("usb"), "sda1");
    ASSERT_EQ(mkdir(in_root("/mnt/disk_1").c_str(), 0777), 0);
    ASSERT_EQ(tk_plat_mount("/dev/sda1", "/mnt/disk_1", "vfat", 0, ""), 0) << strerror(errno);
    ASSERT_EQ(mkdir(in_root("/mnt/disk_0").c_str(), 0777), 0);
    tk_test_write(in_root("/mnt/disk_0/old.log"), "stale");
    ASSERT_EQ(mkdir(in_root("/mnt/disk_2").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(in_root("/mnt/disk_2/sub").c_str(), 0777), 0);
    card_make(image("sub"), "vfat", {{"inner.txt", "inner"}});
    card_insert(image("sub"), "sdb1");
    ASSERT_EQ(tk_plat_mount("/dev/sdb1", "/mnt/disk_2/sub", "vfat", 0, ""), 0);
    std::string outside = tk_test_tmpdir() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    tk_test_write(outside + "/precious", "x");
    ASSERT_EQ(symlink(outside.c_str(), in_root("/mnt/disk_9").c_str()), 0);
    ASSERT_EQ(mkdir(in_root("/mnt/other").c_str(), 0777), 0);

    ASSERT_EQ(tk_fs_scan_disk_dirs(), 0);
    EXPECT_FALSE(tk_test_exists(in_root("/mnt/disk_0")));
    EXPECT_EQ(tk_test_read(in_root("/mnt/disk_1/video.mp4")), "keep me");
    EXPECT_EQ(tk_test_read(in_root("/mnt/disk_2/sub/inner.txt")), "inner");
    EXPECT_EQ(tk_test_read(outside + "/precious"), "x");
    EXPECT_TRUE(tk_test_exists(in_root("/mnt/other")));

    // The monitor takes the mounted USB disk as it finds it.
    tk_fs_monitor_list_mounted();
    std::vector<tk_storage_info> d = devices();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_STREQ(d[0].dev_path, "/dev/sda1");
    EXPECT_STREQ(d[0].mount_point, "/mnt/disk_1");
    EXPECT_EQ(d[0].state, TK_FS_MOUNTED);

    // The link and the nested mount are removed by hand, so later tests start without them.
    unlink(in_root("/mnt/disk_9").c_str());
    EXPECT_EQ(tk_plat_umount2("/mnt/disk_2/sub", 0), 0);
}

TEST_F(FsMonitor, BusyCardIsForcedOff)
{
    card_make(image("busy"), "vfat", {{"a.txt", "a"}});
    card_insert(image("busy"), "mmcblk0p1");
    tk_fs_monitor_poll();
    ASSERT_EQ(devices().size(), 1u);
    int fd = open(in_root("/mnt/disk_0/a.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The open file keeps a plain unmount failing with EBUSY, so the poll below meets a busy card.
    EXPECT_EQ(tk_plat_umount2("/mnt/disk_0", 0), -1);
    EXPECT_EQ(errno, EBUSY);
    card_remove("mmcblk0p1");
    tk_fs_monitor_poll();
    // The file is closed only after the poll, so that poll has to get the card off while it is
    // still in use.
    close(fd);
    EXPECT_TRUE(devices().empty());
    EXPECT_FALSE(listed_in_mounts("/mnt/disk_0"));
    EXPECT_FALSE(tk_test_exists(in_root("/mnt/disk_0")));
    // The board log shows that the card came off by a detached unmount.
    EXPECT_NE(tk_test_read(in_root("/tmp/board/board.log")).find("umount /mnt/disk_0 (detached)"), std::string::npos);
}
