// Burns that succeed, on the boards and flag states the camera meets: where each
// part lands, and where the boot flag ends. Every case runs at once in a root of
// its own.
#include "tk_test_root.h"
#include "upgrade_test.h"

#include <gtest/gtest.h>
#include <set>

namespace {

const std::string loader = upgrade_test_bytes(9000, 51);
const std::string kernel = upgrade_test_bytes(30000, 52);
const std::string rootfs = upgrade_test_bytes(50000, 53);
const std::string rootfs2 = upgrade_test_bytes(20000, 54);
const std::string data = upgrade_test_bytes(12000, 55);

struct Expect {
    std::vector<std::pair<int, std::string>> parts; // mtd number and what it must hold
    std::string flag;                               // "" on a board without one
};

} // namespace

TEST(UpgradeBurn, PartsLandOnTheirPartitionsAndTheFlagEndsOnACompleteSystem)
{
    using B = UpgradeBoard;
    const std::vector<UpgradeCase> cases = {
        // Only the boot loader: no system changes, so the flag stays on the main one.
        {"loader_only", {{"loader", loader}}, {}, 1, {}, "", B::flash16},
        // The backup's part goes last, once the main system is whole and named.
        {"with_backup", {{"rootfs2", rootfs2}, {"kernel", kernel}, {"rootfs", rootfs}}, {}, 1, {}, "", B::flash16},
        // After a failed burn the backup boots: a whole new main system is named again...
        {"bak_whole_main", {{"kernel", kernel}, {"rootfs", rootfs}}, {}, 1, {}, "", B::flash16_bak},
        // ...half of one is not (the other half may be the failed burn's).
        {"bak_kernel_only", {{"kernel", kernel}}, {}, 1, {}, "", B::flash16_bak},
        // 8 MiB: data on mtd3, no flag anywhere.
        {"flash8_data", {{"data", data}, {"kernel", kernel}}, {}, 1, {}, "", B::flash8},
        // A device of the "QZ001" type takes an image of any model; a shorter
        // device model is a prefix the image's model must begin with.
        {"any_model_device", {{"loader", loader}}, {"--model", "ZZ9"}, 1, {}, "", B::flash16, "QZ001"},
        {"prefix_model", {{"loader", loader}}, {"--model", "PX4-lite"}, 1, {}, "", B::flash16, "PX4"},
    };
    const std::vector<Expect> expect = {
        {{{0, loader}}, "boot_partition=major"},
        {{{1, kernel}, {2, rootfs}, {3, rootfs2}}, "boot_partition=major"},
        {{{1, kernel}, {2, rootfs}}, "boot_partition=major"},
        {{{1, kernel}}, "boot_partition=bak"},
        {{{3, data}, {1, kernel}}, ""},
        {{{0, loader}}, "boot_partition=major"},
        {{{0, loader}}, "boot_partition=major"},
    };
    std::vector<UpgradeRun> runs = upgrade_test_start_all(cases);
    std::vector<UpgradeVerdict> verdicts = upgrade_test_verdicts(runs, 120000);
    for (size_t i = 0; i < runs.size(); i++) {
        const UpgradeRun &run = runs[i];
        SCOPED_TRACE(run.c->name);
        std::string out = run.process->output();
        EXPECT_EQ(verdicts[i].errcode, 1) << out.substr(0, 4000);
        EXPECT_EQ(verdicts[i].progress, 100);
        std::set<std::string> written;
        for (const auto &[mtd, content] : expect[i].parts) {
            EXPECT_TRUE(upgrade_test_part_holds(run.root, mtd, content)) << "mtd" << mtd;
            written.insert("mtd" + std::to_string(mtd));
        }
        for (const auto &[name, content] : run.flash) {
            if (!written.count(name) && name != "mtd6") {
                EXPECT_EQ(tk_test_read(run.root + "/dev/" + name), content) << name << " is no part of the image";
            }
        }
        if (expect[i].flag.empty()) {
            EXPECT_FALSE(tk_test_exists(run.root + "/dev/mtd6"));
        } else {
            EXPECT_EQ(upgrade_test_flag(run.root), expect[i].flag);
        }
    }
    // The backup's part was written only after the flag named the new main system.
    std::string out = runs[1].process->output();
    size_t major = out.find("set system flag to major success"), backup = out.find("name:rootfs2");
    EXPECT_TRUE(major != std::string::npos && backup != std::string::npos && major < backup);
}
