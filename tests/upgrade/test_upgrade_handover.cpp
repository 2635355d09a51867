// The whole hand-over, as an uploader does it: the writer puts a built image into
// the segment and waits; tovupgrade burns it, reports, removes the segment and
// reboots the board.
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_upgrade_handover.h"
#include "upgrade_handover_reader.h"
#include "upgrade_test.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <regex>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// The "burn prog:N" values tovupgrade reported, in order.
std::vector<int> burn_progress(const std::string &output)
{
    std::vector<int> values;
    std::regex re("burn prog:([0-9]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), re); it != std::sregex_iterator(); ++it)
        values.push_back(std::stoi((*it)[1]));
    return values;
}

} // namespace

TEST(UpgradeHandover, WriterHandsOverAndTovupgradeBurnsFlipsFlagAndReboots)
{
    const std::string root = tk_test_root();
    const std::string kernel = upgrade_test_bytes(70000, 1), rootfs = upgrade_test_bytes(150001, 2);
    // The part named "logo" is not a partition of this board: skipped.
    std::string image_path =
        upgrade_test_image("good", {{"kernel", kernel}, {"logo", "xyz"}, {"rootfs", rootfs}});
    ASSERT_FALSE(image_path.empty());
    std::string image = tk_test_read(image_path);
    auto before = upgrade_test_flash(root);
    ASSERT_EQ(upgrade_test_flag(root), "boot_partition=major");
    size_t board_lines = tk_test_board_log(root).size();

    ASSERT_EQ(updating_flag_create(), 0);
    EXPECT_EQ(updating_flag_create(), -1) << "a second uploader must find the upgrade running";
    ASSERT_EQ(shm_image_attach(), 0);
    for (size_t at = 0; at < image.size(); at += 4096)
        ASSERT_EQ(shm_image_append(image.data() + at, std::min<size_t>(4096, image.size() - at)), 0);
    ASSERT_EQ(shm_image_finish(), 0);
    EXPECT_EQ(tk_test_read(root + "/tmp/update_info"), "{\"size\":" + std::to_string(image.size()) + "}" + '\0');
    struct shmid_ds ds;
    int id = shmget(SHM_IMAGE_KEY, 0, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);

    TestProcess upgrade({tk_test_bin("tovupgrade")});
    EXPECT_EQ(update_flag_write_and_wait(), 16);
    EXPECT_EQ(tk_test_read(root + "/tmp/update_flag"), std::string("1234", 5));

    // The verdict, read before the reboot empties /tmp.
    EXPECT_EQ(upgrade_test_info_value(root, "errcode"), 1);
    EXPECT_EQ(upgrade_test_info_value(root, "progress"), 100);
    EXPECT_EQ(upgrade_test_info_value(root, "size"), (int)image.size());
    EXPECT_TRUE(upgrade_test_part_holds(root, 1, kernel));
    EXPECT_TRUE(upgrade_test_part_holds(root, 2, rootfs));
    EXPECT_EQ(upgrade_test_flag(root), "boot_partition=major");
    for (const char *other : {"mtd0", "mtd3", "mtd4", "mtd5", "mtd7"})
        EXPECT_EQ(tk_test_read(root + "/dev/" + other), before[other]) << other << " is no part of the image";
    EXPECT_EQ(shmget(SHM_IMAGE_KEY, 0, 0), -1) << "the segment must be removed after use";
    EXPECT_EQ(errno, ENOENT);

    ASSERT_TRUE(upgrade.wait_exit(30000));
    std::string out = upgrade.output();
    // The flag went to the backup before the first erase and back after the last write.
    size_t bak = out.find("set system flag to bak success"), kern = out.find("write system1 kernel");
    size_t major = out.find("set system flag to major success");
    EXPECT_TRUE(bak != std::string::npos && kern != std::string::npos && major != std::string::npos && bak < kern &&
                kern < major)
        << out.substr(0, 4000);
    EXPECT_NE(out.find("01:Update success!"), std::string::npos);
    std::vector<int> progress = burn_progress(out);
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); i++)
        EXPECT_GE(progress[i], progress[i - 1]) << "progress went back at report " << i;
    EXPECT_GE(progress.back(), 95);
    EXPECT_LT(progress.back(), 100);

    // tovupgrade started the reboot in the background; the board may take a moment.
    bool rebooted = false;
    for (int waited = 0; !rebooted && waited < 15000; waited += 100) {
        for (const TestBoardEvent &e : tk_test_board_log(root, board_lines))
            rebooted |= e.event == "reboot (busybox reboot)";
        usleep(100000);
    }
    EXPECT_TRUE(rebooted);
    // The board logs the reboot before it empties /tmp.
    bool emptied = false;
    for (int waited = 0; !emptied && waited < 10000; waited += 100) {
        emptied = !tk_test_exists(root + "/tmp/update_info");
        if (!emptied)
            usleep(100000);
    }
    EXPECT_TRUE(emptied) << "a reboot empties /tmp";
}

// The segment holds SHM_IMAGE_SIZE bytes: an append that would pass its end
// copies nothing and fails; what still fits is taken.
TEST(UpgradeHandover, AppendPastTheSegmentEndIsRefused)
{
    const std::string almost(SHM_IMAGE_SIZE - 1, 'a');
    ASSERT_EQ(shm_image_attach(), 0);
    ASSERT_EQ(shm_image_append(almost.data(), almost.size()), 0);
    EXPECT_EQ(shm_image_append("xy", 2), 16);
    EXPECT_EQ(shm_image_append("b", 1), 0);
    EXPECT_EQ(shm_image_append("c", 1), 16);
    std::string held = tk_test_shm_read(SHM_IMAGE_KEY, SHM_IMAGE_SIZE);
    ASSERT_EQ(held.size(), (size_t)SHM_IMAGE_SIZE);
    EXPECT_EQ(held.back(), 'b') << "no byte of a refused append may land";
    EXPECT_EQ(shm_image_abandon(), 0);
}

// Nothing usable handed over: no size, or a size past the segment's end (a stale
// or forged /tmp/update_info). The verdict is 19, nothing is read out of bounds
// and the segment is removed.
TEST(UpgradeHandover, MissingOrOversizedSizeEndsWithNineteen)
{
    int serial = 0;
    for (const char *info : {"{}", "{\"size\":20000000}"}) {
        SCOPED_TRACE(info);
        const std::string root = upgrade_test_copy_root(tk_test_root(), "nineteen" + std::to_string(serial++));
        ASSERT_EQ(shm_image_attach(), 0);
        ASSERT_EQ(shm_image_append("abc", 3), 0);
        ASSERT_EQ(shm_image_finish(), 0);
        tk_test_write(root + "/tmp/update_info", info);
        TestProcess upgrade({tk_test_bin("tovupgrade")}, {"TK_ROOT=" + root});
        EXPECT_EQ(upgrade_test_wait_errcode(root, 120000), 19) << upgrade.output();
        EXPECT_EQ(upgrade_test_info_value(root, "progress"), -1);
        EXPECT_EQ(shmget(SHM_IMAGE_KEY, 0, 0), -1);
    }
}

// A segment another local user left under the hand-over's key first, open to all
// or owned by someone else: the writer puts no byte of the image into it (it gets
// a segment of its own), and tovupgrade takes no image out of one (it removes it).
TEST(UpgradeHandover, SegmentNotTheCamerasOwnIsNeverUsed)
{
    const struct {
        const char *name;
        int mode;
        unsigned owner;
    } cases[] = {{"open to all", 0666, (unsigned)geteuid()}, {"another user's", 0600, 65534}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int planted = tk_test_shm_plant(SHM_IMAGE_KEY, SHM_IMAGE_SIZE, c.mode, c.owner);
        ASSERT_GE(planted, 0);
        auto *view = static_cast<const char *>(shmat(planted, nullptr, SHM_RDONLY));
        ASSERT_NE(view, (void *)-1);
        ASSERT_EQ(shm_image_attach(), 0);
        ASSERT_EQ(shm_image_append("abc", 3), 0);
        EXPECT_EQ(std::string(view, 3), std::string(3, '\0')) << "the image went into the planted segment";
        shmdt(view);
        int id = shmget(SHM_IMAGE_KEY, 0, 0);
        EXPECT_NE(id, planted);
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.shm_perm.uid, geteuid());
        EXPECT_EQ(shm_image_abandon(), 0);

        planted = tk_test_shm_plant(SHM_IMAGE_KEY, SHM_IMAGE_SIZE, c.mode, c.owner);
        ASSERT_GE(planted, 0);
        void *addr = nullptr;
        int reader_id = -1;
        EXPECT_EQ(get_share_update_addr(&addr, &reader_id), -1);
        EXPECT_EQ(shmget(SHM_IMAGE_KEY, 0, 0), -1) << "the reader leaves the planted segment in place";
    }
}

// /tmp is open to every program: a link planted as a hand-over file is not
// followed, by the writer nor by tovupgrade, so nothing is written through it.
TEST(UpgradeHandover, LinksPlantedInTmpAreNotFollowed)
{
    const std::string root = upgrade_test_copy_root(tk_test_root(), "links");
    const std::string victim = root + "/data/victim";
    tk_test_write(victim, "{\"size\":1}");
    unlink((root + "/tmp/update_info").c_str());
    ASSERT_EQ(symlink(victim.c_str(), (root + "/tmp/update_info").c_str()), 0);
    std::string image = upgrade_test_image("links", {{"kernel", "abc"}}, {"--bad", "digest"});
    tk_test_write(root + "/tmp/fw.img", tk_test_read(image));

    TestProcess upgrade({tk_test_bin("tovupgrade"), "/tmp/fw.img"}, {"TK_ROOT=" + root});
    ASSERT_TRUE(upgrade.wait_output("13:MD5 not match!", 60000)) << upgrade.output();
    usleep(500000);
    EXPECT_EQ(tk_test_read(victim), "{\"size\":1}");

    // The writer, in this process (on the test's own root).
    const std::string own = tk_test_root();
    for (const char *file : {"/tmp/update_info", "/tmp/updating", "/tmp/update_flag"}) {
        unlink((own + file).c_str());
        ASSERT_EQ(symlink(victim.c_str(), (own + file).c_str()), 0);
    }
    EXPECT_EQ(updating_flag_create(), -1);
    ASSERT_EQ(shm_image_attach(), 0);
    EXPECT_EQ(shm_image_finish(), 16);
    EXPECT_EQ(tk_test_read(victim), "{\"size\":1}");
    for (const char *file : {"/tmp/update_info", "/tmp/updating", "/tmp/update_flag"})
        unlink((own + file).c_str());
    shmctl(shmget(SHM_IMAGE_KEY, 0, 0), IPC_RMID, nullptr);
}
