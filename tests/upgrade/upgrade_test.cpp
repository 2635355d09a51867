/*
 * Helpers that set up and watch tovupgrade runs on copied test roots, where each flash partition
 * is a plain file under dev/mtdN. prepare builds each case's root, image and seeded update_info,
 * then snapshots the partitions. upgrade_test_start_all starts the processes only after every root
 * is ready. upgrade_test_verdicts then polls each root's /tmp/update_info every 50 ms until an
 * errcode appears. The partition readers compare what was burned against erased 0xFF flash.
 */
#include "upgrade_test.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <unistd.h>

std::string upgrade_test_bytes(size_t length, unsigned seed)
{
    // A fixed seed makes the bytes repeat from run to run; each character takes the low eight bits
    // of one draw.
    std::mt19937 gen(seed);
    std::string out(length, '\0');
    for (char &c : out)
        c = (char)(gen() & 0xFF);
    return out;
}

std::string upgrade_test_image(const std::string &name, const std::vector<std::pair<std::string, std::string>> &parts,
                               const std::vector<std::string> &args)
{
    // The image and part files are named after name in the shared temp directory, so two calls
    // with the same name overwrite each other's files.
    std::string image = tk_test_tmpdir() + "/" + name + ".img";
    std::vector<std::string> argv{tk_test_tool("mkimage")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-o", image});
    // Part i is written to name.partI and reaches mkimage as NAME=FILE; for example, a first part
    // {"kernel", bytes} becomes kernel=<tmp>/name.part0.
    for (size_t i = 0; i < parts.size(); i++) {
        std::string file = tk_test_tmpdir() + "/" + name + ".part" + std::to_string(i);
        tk_test_write(file, parts[i].second);
        argv.push_back(parts[i].first + "=" + file);
    }
    std::string out;
    // mkimage's output is captured and dropped; any nonzero exit gives "" instead of a path.
    return tk_test_run(argv, &out, {}, {}, 180000) == 0 ? image : "";
}

std::map<std::string, std::string> upgrade_test_flash(const std::string &root)
{
    std::map<std::string, std::string> flash;
    // The keys are bare names such as mtd3, the same keys upgrade_test_flash_restore writes back
    // under dev.
    for (const std::string &name : tk_test_dir_names(root + "/dev", "mtd"))
        flash[name] = tk_test_read(root + "/dev/" + name);
    return flash;
}

void upgrade_test_flash_restore(const std::string &root, const std::map<std::string, std::string> &flash)
{
    // Only partitions in the snapshot are rewritten; a partition file created after the snapshot
    // is left as it is.
    for (const auto &[name, content] : flash)
        tk_test_write(root + "/dev/" + name, content);
}

std::string upgrade_test_read_part(const std::string &root, int mtd, size_t length)
{
    std::string content = tk_test_read(root + "/dev/mtd" + std::to_string(mtd));
    // The file is padded with 0xFF up to length and then cut to length. A 10-byte file read at
    // length 96 gives its 10 bytes plus 86 bytes of 0xFF, and a longer file is cut short.
    content.resize(std::max(length, content.size()), '\xff');
    return content.substr(0, length);
}

bool upgrade_test_part_holds(const std::string &root, int mtd, const std::string &data)
{
    std::string content = tk_test_read(root + "/dev/mtd" + std::to_string(mtd));
    // A file shorter than data, or one whose start differs from data, fails at once.
    if (content.size() < data.size() || content.compare(0, data.size(), data) != 0)
        return false;
    // The search starts at data.size(), so only the tail is checked; a file exactly equal to data
    // has no tail and passes.
    return content.find_first_not_of('\xff', data.size()) == std::string::npos;
}

std::string upgrade_test_flag(const std::string &root)
{
    // The flag is bytes 64..95 of mtd6, read as erased flash where the file is short; on a
    // flash16_bak root this gives "boot_partition=bak".
    std::string flag = upgrade_test_read_part(root, 6, 96).substr(64);
    size_t end = 0;
    // The loop stops at the first byte outside '!'..'~', so the 0xFF padding after the flag text
    // ends it.
    while (end < flag.size() && flag[end] > ' ' && flag[end] < 127)
        end++;
    return flag.substr(0, end);
}

std::string upgrade_test_copy_root(const std::string &root, const std::string &name)
{
    std::string dir = tk_test_tmpdir() + "/" + name;
    // A failed copy is reported, but the path is still returned and the case goes on.
    EXPECT_EQ(tk_test_run({"/bin/cp", "-a", root, dir}, nullptr, {}, {}, 180000), 0) << "copy of " << root;
    return dir;
}

int upgrade_test_info_value(const std::string &root, const std::string &key)
{
    std::string text = tk_test_read(root + "/tmp/update_info");
    std::smatch m;
    // The key is placed into the pattern as it is, and the first "key": followed by an integer
    // (which may be negative) wins; for example, {"errcode": 0} gives 0.
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":\\s*(-?[0-9]+)")))
        return -1;
    return std::stoi(m[1]);
}

int upgrade_test_wait_errcode(const std::string &root, int timeout_ms)
{
    // waited counts sleeps, not elapsed time, so a 1000 ms timeout allows at most 20 reads, and
    // the wait runs a little longer than timeout_ms.
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        int code = upgrade_test_info_value(root, "errcode");
        if (code != -1)
            return code;
        usleep(50000);
    }
    return -1;
}

namespace {

// mkroot's partitions rearranged as an 8 MiB board's: mtd0..mtd3 as they were
// (mtd3 now the data partition, holding the data file system), the factory
// partition as mtd4, no loader information.
void make_flash8(const std::string &root)
{
    // This table replaces the root's /proc/mtd, so the tools see five partitions in place of the
    // copied root's layout.
    tk_test_write(root + "/proc/mtd", "dev:    size   erasesize  name\n"
                                      "mtd0: 00040000 00010000 \"loader\"\n"
                                      "mtd1: 00200000 00010000 \"kernel\"\n"
                                      "mtd2: 00300000 00010000 \"rootfs\"\n"
                                      "mtd3: 00200000 00010000 \"data\"\n"
                                      "mtd4: 00010000 00010000 \"factory\"\n");
    // Both copies must come before the unlinks below: mtd3 takes mtd5's data file system and mtd4
    // takes mtd7's factory content.
    tk_test_write(root + "/dev/mtd3", tk_test_read(root + "/dev/mtd5"));
    tk_test_write(root + "/dev/mtd4", tk_test_read(root + "/dev/mtd7"));
    // Removing mtd6 leaves the root with no boot flag partition at all.
    for (const char *gone : {"/dev/mtd5", "/dev/mtd6", "/dev/mtd7"})
        unlink((root + gone).c_str());
}

UpgradeRun prepare(const UpgradeCase &c, std::vector<std::string> &argv)
{
    // Each case gets its own copy of the test root named c.name, so cases in one batch need
    // distinct names; the process stays null until upgrade_test_start_all.
    UpgradeRun run{&c, upgrade_test_copy_root(tk_test_root(), c.name), {}, nullptr};
    if (!c.device_model.empty()) {
        std::string out;
        // Rebuilding with --model changes only the copy; a failure is reported and the case goes
        // on.
        EXPECT_EQ(tk_test_mkroot(run.root, {"--model", c.device_model}, &out), 0) << out;
    }
    // argv is filled through the caller's reference. The image is passed by its path inside the
    // root, while the file itself is written under run.root.
    argv = {tk_test_bin("tovupgrade")};
    if (c.argv.empty()) {
        std::string image = upgrade_test_image(c.name, c.parts, c.mkimage_args);
        EXPECT_FALSE(image.empty()) << c.name;
        tk_test_write(run.root + "/tmp/fw.img", tk_test_read(image));
        argv.push_back("/tmp/fw.img");
    } else {
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    }
    // This overwrites any update_info the copied root carried, so no earlier errcode can be read
    // as this run's verdict.
    tk_test_write(run.root + "/tmp/update_info", "{\"size\":1}");
    // The fault file is written even when fault is empty, replacing any fault lines left in the
    // copied root.
    tk_test_write(run.root + "/tmp/board/mtd_faults", c.fault);
    // The system the camera runs: a burn that skipped an erase would show in it.
    tk_test_write(run.root + "/dev/mtd1", upgrade_test_bytes(40000, 21));
    tk_test_write(run.root + "/dev/mtd2", upgrade_test_bytes(60000, 22));
    // The board changes come after the seeded mtd1 and mtd2 writes, so flash8 keeps those two
    // partitions as seeded.
    if (c.board == UpgradeBoard::flash8)
        make_flash8(run.root);
    if (c.board == UpgradeBoard::flash16_bak)
        tk_test_write(run.root + "/dev/mtd6", std::string(64, '\xff') + "boot_partition=bak");
    // The snapshot is taken last, so run.flash holds exactly what tovupgrade starts from, board
    // changes included.
    run.flash = upgrade_test_flash(run.root);
    return run;
}

} // namespace

std::vector<UpgradeRun> upgrade_test_start_all(const std::vector<UpgradeCase> &cases)
{
    std::vector<UpgradeRun> runs;
    std::vector<std::vector<std::string>> argvs(cases.size());
    // Every root is prepared before any process starts, so all runs begin close together and are
    // watched in one polling loop.
    for (size_t i = 0; i < cases.size(); i++)
        runs.push_back(prepare(cases[i], argvs[i]));
    for (size_t i = 0; i < cases.size(); i++)
        runs[i].process = std::make_unique<TestProcess>(argvs[i], std::vector<std::string>{"TK_ROOT=" + runs[i].root});
    return runs;
}

std::vector<UpgradeVerdict> upgrade_test_verdicts(const std::vector<UpgradeRun> &runs, int timeout_ms)
{
    std::vector<UpgradeVerdict> verdicts(runs.size());
    size_t pending = runs.size();
    for (int waited = 0; pending && waited < timeout_ms; waited += 50) {
        for (size_t i = 0; i < runs.size(); i++) {
            // A run whose errcode has already been seen is skipped, so its first verdict is kept
            // even after its /tmp is emptied.
            if (verdicts[i].errcode != -1)
                continue;
            verdicts[i].errcode = upgrade_test_info_value(runs[i].root, "errcode");
            if (verdicts[i].errcode != -1) {
                // progress is read in the same pass as errcode; if it is absent it stays -1.
                verdicts[i].progress = upgrade_test_info_value(runs[i].root, "progress");
                pending--;
            }
        }
        usleep(50000);
    }
    return verdicts;
}

bool upgrade_test_awaits_reboot(TestProcess &process)
{
    // A process that is still running, or one ended by SIGKILL, counts; a normal exit or any other
    // signal does not.
    return process.running() || process.term_signal() == SIGKILL;
}
