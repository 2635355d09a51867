// Power cuts during a burn: the board's flash lets tovupgrade make N changes
// (erases and writes) and the power fails in the next one, for N across the whole
// burn. Whatever N, the boot flag names a complete system: the main one only when
// it is wholly old or wholly new, the backup only while it is intact, and no
// system only when the cut hit the flag's own partition.
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "upgrade_test.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <unistd.h>

namespace {

const std::string kernel = upgrade_test_bytes(20000, 31);
const std::string rootfs = upgrade_test_bytes(30001, 32);

struct Board {
    std::string root;
    std::map<std::string, std::string> initial;
    std::set<std::string> states_seen; // "<flag> <device cut>"
};

enum class Outcome { cut, complete, other };

// One burn with the power failing after n changes; checks what the cut left.
Outcome burn_with_cut(Board &b, long n)
{
    SCOPED_TRACE("power cut after " + std::to_string(n) + " flash changes");
    upgrade_test_flash_restore(b.root, b.initial);
    tk_test_write(b.root + "/tmp/board/mtd_faults", "powercut " + std::to_string(n) + "\n");
    size_t board_lines = tk_test_board_log(b.root).size();
    TestProcess upgrade({tk_test_bin("tovupgrade"), "/tmp/fw.img"});
    for (int waited = 0; waited < 60000 && upgrade.running(); waited += 20) {
        if (upgrade.output().find("set system flag to major success") != std::string::npos)
            return Outcome::complete;
        usleep(20000);
    }
    if (upgrade.running() || upgrade.term_signal() != SIGKILL) {
        ADD_FAILURE() << "tovupgrade did not die in the cut\n" << upgrade.output().substr(0, 3000);
        return Outcome::other;
    }
    std::string cut_dev;
    std::regex re("power cut during a change of (/dev/mtd[0-9]) after ([0-9]+) flash changes");
    for (const TestBoardEvent &e : tk_test_board_log(b.root, board_lines)) {
        std::smatch m;
        if (std::regex_search(e.event, m, re)) {
            cut_dev = m[1];
            EXPECT_EQ(std::stol(m[2]), n);
        }
    }
    EXPECT_FALSE(cut_dev.empty()) << "the board log names no cut";

    std::string flag = upgrade_test_flag(b.root);
    auto unchanged = [&](int mtd) {
        std::string name = "mtd" + std::to_string(mtd);
        return tk_test_read(b.root + "/dev/" + name) == b.initial[name];
    };
    if (flag == "boot_partition=major") {
        bool old_main = unchanged(1) && unchanged(2);
        bool new_main = upgrade_test_part_holds(b.root, 1, kernel) && upgrade_test_part_holds(b.root, 2, rootfs);
        EXPECT_TRUE(old_main || new_main) << "the flag names a half-written main system (cut in " << cut_dev << ")";
    } else if (flag == "boot_partition=bak") {
        EXPECT_TRUE(unchanged(3) && unchanged(4)) << "the flag names a changed backup system";
    } else {
        EXPECT_EQ(cut_dev, "/dev/mtd6") << "the flag was lost outside its own erase and write: '" << flag << "'";
    }
    b.states_seen.insert(flag + " " + cut_dev);
    return Outcome::cut;
}

} // namespace

TEST(UpgradePowerCut, BootFlagNeverNamesAHalfWrittenSystem)
{
    Board b{tk_test_root(), {}, {}};
    // The camera runs an old main system; the backup holds a system of its own.
    tk_test_write(b.root + "/dev/mtd1", upgrade_test_bytes(25000, 41));
    tk_test_write(b.root + "/dev/mtd2", upgrade_test_bytes(35000, 42));
    tk_test_write(b.root + "/dev/mtd3", upgrade_test_bytes(35000, 43));
    tk_test_write(b.root + "/dev/mtd4", upgrade_test_bytes(25000, 44));
    std::string image = upgrade_test_image("fw", {{"kernel", kernel}, {"rootfs", rootfs}});
    ASSERT_FALSE(image.empty());
    tk_test_write(b.root + "/tmp/fw.img", tk_test_read(image));
    b.initial = upgrade_test_flash(b.root);

    // Every change at the start and the end (the flag's moves), every fifth between.
    const long step = 5;
    long complete_at = -1;
    for (long n = 0; n < 2000 && complete_at < 0; n += n < 6 ? 1 : step) {
        Outcome o = burn_with_cut(b, n);
        ASSERT_NE(o, Outcome::other);
        if (o == Outcome::complete)
            complete_at = n;
    }
    ASSERT_GT(complete_at, 0) << "the burn never completed";
    for (long n = complete_at - 1; n > complete_at - step - 2 && n >= 6; n--)
        EXPECT_EQ(burn_with_cut(b, n), Outcome::cut);

    // The loop cut both main partitions while the flag named the backup, and the
    // flag's own moves.
    for (const char *state : {"boot_partition=bak /dev/mtd1", "boot_partition=bak /dev/mtd2",
                              "boot_partition=major /dev/mtd6", "boot_partition=bak /dev/mtd6"})
        EXPECT_TRUE(b.states_seen.count(state)) << state;
}
