// What the tovupgrade tests share: images built by tools/mkimage, the flash of a
// root as its partition files hold it, the boot flag and the verdict in
// /tmp/update_info.
#pragma once

#include <map>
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
