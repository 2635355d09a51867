// What the tovupgrade tests share: images built by tools/mkimage, the flash of a
// root as its partition files hold it, the boot flag and the verdict in
// /tmp/update_info.
#pragma once

#include "tk_test_process.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Random bytes, different for each seed.
std::string upgrade_test_bytes(size_t length, unsigned seed);
// Writes each part to a file and runs tools/mkimage with args and NAME=FILE per
// part; the image's path, or "" when mkimage failed.
std::string upgrade_test_image(const std::string &name, const std::vector<std::pair<std::string, std::string>> &parts,
                               const std::vector<std::string> &args = {});

// Every partition file of root (dev/mtdN -> content).
std::map<std::string, std::string> upgrade_test_flash(const std::string &root);
void upgrade_test_flash_restore(const std::string &root, const std::map<std::string, std::string> &flash);
// What a partition reads: the file, then erased bytes (0xFF) to length.
std::string upgrade_test_read_part(const std::string &root, int mtd, size_t length);
// The partition holds data and nothing but erased flash after it.
bool upgrade_test_part_holds(const std::string &root, int mtd, const std::string &data);
// The 32 bytes of the boot flag, cut at the first byte that is not text.
std::string upgrade_test_flag(const std::string &root);

// A copy of root at dir (cp -a).
std::string upgrade_test_copy_root(const std::string &root, const std::string &name);
// "errcode" and "progress" of root's /tmp/update_info; -1 when absent.
int upgrade_test_info_value(const std::string &root, const std::string &key);
// Waits until root's /tmp/update_info holds an "errcode"; it, or -1 on time-out.
int upgrade_test_wait_errcode(const std::string &root, int timeout_ms);

using UpgradeParts = std::vector<std::pair<std::string, std::string>>;

// The board a case runs on.
enum class UpgradeBoard {
    flash16,     // mkroot's 16 MiB board, main system booting
    flash16_bak, // the same, booting the backup after a failed burn
    flash8,      // 8 MiB: mtd0..mtd4, data on mtd3, factory on mtd4, no boot flag
};

// One tovupgrade run on a root of its own: the image built from parts (or the
// given arguments instead of an image file), faults for the flash, the verdict.
struct UpgradeCase {
    const char *name;
    UpgradeParts parts;
    std::vector<std::string> mkimage_args;
    int code;
    std::vector<std::string> argv; // tovupgrade's arguments; {} for the image file
    std::string fault;             // lines for tmp/board/mtd_faults
    UpgradeBoard board = UpgradeBoard::flash16;
    std::string device_model = ""; // the factory identity's model; "" keeps mkroot's PX482
};

struct UpgradeRun {
    const UpgradeCase *c;
    std::string root;
    std::map<std::string, std::string> flash; // before the run
    std::unique_ptr<TestProcess> process;
};

// Prepares every case (a copy of the test root holding an old system in mtd1 and
// mtd2, the image in /tmp/fw.img, {"size":1} in /tmp/update_info so that the
// verdict is written), then starts them all at once: the verdicts must be read
// before each board's reboot (13 s after its verdict) empties its /tmp.
std::vector<UpgradeRun> upgrade_test_start_all(const std::vector<UpgradeCase> &cases);

// "errcode" and "progress" of each run's /tmp/update_info, taken the first time
// the errcode shows (-1: never within timeout_ms, or absent). All runs are
// watched at once, since each board's reboot soon empties its /tmp.
struct UpgradeVerdict {
    int errcode = -1;
    int progress = -1;
};
std::vector<UpgradeVerdict> upgrade_test_verdicts(const std::vector<UpgradeRun> &runs, int timeout_ms);
// tovupgrade did not end by itself: it still waits for the board's reboot, or
// that reboot (SIGKILL) ended it while other runs were still being watched.
bool upgrade_test_awaits_reboot(TestProcess &process);
