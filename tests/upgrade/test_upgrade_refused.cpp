// Images that must not reach the flash: each bad kind of tools/mkimage, and the
// wrong uses of the command line, are refused with their result code before any
// byte of any partition changes. Flash faults during a burn end in result 14 with
// the boot flag still on the backup, never in a silent exit. Every case runs at
// once in a root of its own.
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "upgrade_test.h"

#include <gtest/gtest.h>

namespace {

const std::string kernel = upgrade_test_bytes(30000, 11);
const std::string rootfs = upgrade_test_bytes(50000, 12);
const UpgradeParts good = {{"kernel", kernel}, {"rootfs", rootfs}};

} // namespace

TEST(UpgradeRefused, BadImagesAndArgumentsLeaveEveryPartitionUntouched)
{
    const std::vector<UpgradeCase> cases = {
        {"magic", good, {"--magic", "other firmware"}, 15, {}, ""},
        {"model", good, {"--model", "PX519"}, 8, {}, ""},
        {"hardware", good, {"--hw", "SSC336_V10"}, 9, {}, ""},
        {"sizes", good, {"--bad", "sizes"}, 15, {}, ""},
        {"count", good, {"--bad", "count"}, 15, {}, ""},
        {"digest", good, {"--bad", "digest"}, 13, {}, ""},
        {"truncated", good, {"--bad", "truncated"}, 15, {}, ""},
        {"short", good, {"--bad", "short"}, 15, {}, ""},
        {"unknown_only", {{"logo", kernel}}, {}, 15, {}, ""},
        // The loader partition holds 256 KiB.
        {"too_big", {{"kernel", kernel}, {"loader", upgrade_test_bytes(262145, 13)}}, {}, 15, {}, ""},
        {"two_arguments", {}, {}, 17, {"/tmp/a.img", "/tmp/b.img"}, ""},
        {"missing_file", {}, {}, 5, {"/tmp/none.img"}, ""},
        // A partition that cannot be opened is found by the check, not by the burn.
        {"device_unusable", good, {}, 15, {}, "open /dev/mtd2\n"},
        {"one_partition_twice", {{"kernel", kernel}, {"kernel", rootfs}}, {}, 15, {}, ""},
        // An 8 MiB board has no backup system; its mtd3 is the data partition.
        {"backup_on_8m", {{"rootfs2", kernel}}, {}, 15, {}, "", UpgradeBoard::flash8},
        // The backup boots (an earlier burn failed): its partition is not written
        // under it.
        {"backup_under_use", {{"rootfs2", kernel}}, {}, 14, {}, "", UpgradeBoard::flash16_bak},
        // The image's model must begin with the whole device model.
        {"model_prefix_short", good, {"--model", "PX"}, 8, {}, "", UpgradeBoard::flash16, "PX4"},
    };
    std::vector<UpgradeRun> runs = upgrade_test_start_all(cases);
    std::vector<UpgradeVerdict> verdicts = upgrade_test_verdicts(runs, 120000);
    for (size_t i = 0; i < runs.size(); i++) {
        UpgradeRun &run = runs[i];
        SCOPED_TRACE(run.c->name);
        EXPECT_EQ(verdicts[i].errcode, run.c->code) << run.process->output().substr(0, 3000);
        EXPECT_EQ(verdicts[i].progress, -1);
        EXPECT_TRUE(upgrade_test_flash(run.root) == run.flash) << "a partition changed";
        EXPECT_TRUE(upgrade_test_awaits_reboot(*run.process)) << "the board must reboot after the verdict, not exit";
    }
}

// A flash that fails under the burn: the part's failure is the verdict (14), the
// flag keeps naming the backup, and the parts after the failed one stay as they were.
TEST(UpgradeRefused, FlashFaultsEndInFourteenWithTheBackupNamed)
{
    const std::vector<UpgradeCase> cases = {
        {"erase_fails", good, {}, 14, {}, "erase /dev/mtd1\n"},
        {"write_fails", good, {}, 14, {}, "write /dev/mtd1\n"},
        // The erase reports success but leaves old bits: only the read-back sees it.
        {"erase_lies", good, {}, 14, {}, "noerase /dev/mtd1\n"},
    };
    std::vector<UpgradeRun> runs = upgrade_test_start_all(cases);
    std::vector<UpgradeVerdict> verdicts = upgrade_test_verdicts(runs, 120000);
    for (size_t i = 0; i < runs.size(); i++) {
        UpgradeRun &run = runs[i];
        SCOPED_TRACE(run.c->name);
        EXPECT_EQ(verdicts[i].errcode, 14) << run.process->output().substr(0, 3000);
        EXPECT_EQ(upgrade_test_flag(run.root), "boot_partition=bak");
        EXPECT_EQ(tk_test_read(run.root + "/dev/mtd2"), run.flash["mtd2"]) << "rootfs comes after the failed kernel";
        EXPECT_TRUE(upgrade_test_awaits_reboot(*run.process));
    }
}
