// Images that must not reach the flash: each bad kind of tools/mkimage, and the
// wrong uses of the command line, are refused with their result code before any
// byte of any partition changes. Flash faults during a burn end in result 14 with
// the boot flag still on the backup, never in a silent exit. Every case runs at
// once in a root of its own.
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "upgrade_test.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

struct Case {
    const char *name;
    Parts parts;
    std::vector<std::string> mkimage_args;
    int code;
    std::vector<std::string> argv; // tovupgrade's arguments; {} for the image file
    std::string fault;             // lines for tmp/board/mtd_faults
};

struct UpgradeRun {
    const Case *c;
    std::string root;
    std::map<std::string, std::string> flash;
    std::unique_ptr<TestProcess> process;
};

const std::string kernel = upgrade_test_bytes(30000, 11);
const std::string rootfs = upgrade_test_bytes(50000, 12);
const Parts good = {{"kernel", kernel}, {"rootfs", rootfs}};

// Builds the case's image into a copy of the test root.
UpgradeRun prepare(const Case &c, std::vector<std::string> &argv)
{
    UpgradeRun run{&c, upgrade_test_copy_root(tk_test_root(), c.name), {}, nullptr};
    argv = {tk_test_bin("tovupgrade")};
    if (c.argv.empty()) {
        std::string image = upgrade_test_image(c.name, c.parts, c.mkimage_args);
        EXPECT_FALSE(image.empty()) << c.name;
        std::string content = tk_test_read(image);
        tk_test_write(run.root + "/tmp/fw.img", content);
        argv.push_back("/tmp/fw.img");
    } else {
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    }
    // As after a hand-over, so that the verdict is written.
    tk_test_write(run.root + "/tmp/update_info", "{\"size\":1}");
    tk_test_write(run.root + "/tmp/board/mtd_faults", c.fault);
    // The system the camera runs: a burn that skipped an erase would show in it.
    tk_test_write(run.root + "/dev/mtd1", upgrade_test_bytes(40000, 21));
    tk_test_write(run.root + "/dev/mtd2", upgrade_test_bytes(60000, 22));
    run.flash = upgrade_test_flash(run.root);
    return run;
}

// Every case is prepared first and then started at once: the verdicts must be
// read before each board's reboot (13 s after the start) empties its /tmp.
std::vector<UpgradeRun> start_all(const std::vector<Case> &cases)
{
    std::vector<UpgradeRun> runs;
    std::vector<std::vector<std::string>> argvs(cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        runs.push_back(prepare(cases[i], argvs[i]));
    for (size_t i = 0; i < cases.size(); i++)
        runs[i].process = std::make_unique<TestProcess>(argvs[i], std::vector<std::string>{"TK_ROOT=" + runs[i].root});
    return runs;
}

} // namespace

TEST(UpgradeRefused, BadImagesAndArgumentsLeaveEveryPartitionUntouched)
{
    const std::vector<Case> cases = {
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
    };
    std::vector<UpgradeRun> runs = start_all(cases);
    for (UpgradeRun &run : runs) {
        SCOPED_TRACE(run.c->name);
        EXPECT_EQ(upgrade_test_wait_errcode(run.root, 12000), run.c->code) << run.process->output().substr(0, 3000);
        EXPECT_EQ(upgrade_test_info_value(run.root, "progress"), -1);
        EXPECT_TRUE(upgrade_test_flash(run.root) == run.flash) << "a partition changed";
        EXPECT_TRUE(run.process->running()) << "the board must reboot after the verdict, not exit";
    }
}

// A flash that fails under the burn: the part's failure is the verdict (14), the
// flag keeps naming the backup, and the parts after the failed one stay as they were.
TEST(UpgradeRefused, FlashFaultsEndInFourteenWithTheBackupNamed)
{
    const std::vector<Case> cases = {
        {"erase_fails", good, {}, 14, {}, "erase /dev/mtd1\n"},
        {"write_fails", good, {}, 14, {}, "write /dev/mtd1\n"},
        // The erase reports success but leaves old bits: only the read-back sees it.
        {"erase_lies", good, {}, 14, {}, "noerase /dev/mtd1\n"},
    };
    std::vector<UpgradeRun> runs = start_all(cases);
    for (UpgradeRun &run : runs) {
        SCOPED_TRACE(run.c->name);
        EXPECT_EQ(upgrade_test_wait_errcode(run.root, 12000), 14) << run.process->output().substr(0, 3000);
        EXPECT_EQ(upgrade_test_flag(run.root), "boot_partition=bak");
        EXPECT_EQ(tk_test_read(run.root + "/dev/mtd2"), run.flash["mtd2"]) << "rootfs comes after the failed kernel";
        EXPECT_TRUE(run.process->running());
    }
}
