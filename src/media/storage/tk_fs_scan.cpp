// Parsing the partition and mount tables and the choices made from them; no
// state, so each rule can be checked on its own.
#include "tk_fs_scan.h"
#include "tk_fs_monitor.h"

#include "tk_log.h"
#include "tk_root.h"

#include <cctype>
#include <cstdio>
#include <sstream>

// Order is the order mount_on tries. Several names share TK_FS_NTFS, so a lookup by code finds the
// first match. An options value of "" and nullptr are passed on as they are.
const tk_fs_type tk_fs_types[9] = {
    {"ext3", nullptr, TK_FS_EXT3},
    {"ext2", nullptr, TK_FS_EXT2},
    {"vfat", "", TK_FS_VFAT},
    {"fat", "", TK_FS_FAT},
    {"tntfs", "iostreaming,nls=utf8", TK_FS_NTFS},
    {"ufsd", nullptr, TK_FS_NTFS},
    {"ext4", nullptr, TK_FS_OTHER},
    {"ntfs3g", "iocharset=utf8", TK_FS_NTFS},
    {"fuseblk", nullptr, TK_FS_NTFS},
};

// Exact comparison: "ext4" gives TK_FS_OTHER by its entry, and "tmpfs" gives TK_FS_OTHER by the
// fallback.
int tk_fs_code_of(const std::string &fstype)
{
    for (const tk_fs_type &t : tk_fs_types)
        if (fstype == t.name)
            return t.code;
    return TK_FS_OTHER;
}

std::vector<tk_fs_partition> tk_fs_parse_partitions(const std::string &text)
{
    std::vector<tk_fs_partition> out;
    std::istringstream in(text);
    std::string line;
    // The first line is taken as the header. Later lines without four fields, such as the blank
    // line after it, are skipped.
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string major, minor, name;
        unsigned long size;
        if (!(f >> major >> minor >> size >> name))
            continue;
        // A substring match anywhere in the name, so "mmcblk0" and "sda1" both pass.
        if (name.find("hd") == std::string::npos && name.find("sd") == std::string::npos &&
            name.find("mmcblk") == std::string::npos)
            continue;
        // Stops at TK_FS_SCAN_MAX (15). Any later storage entries are not read.
        if (out.size() >= TK_FS_SCAN_MAX) {
            tk_log_error("the dev num is more than %d .", TK_FS_SCAN_MAX);
            break;
        }
        out.push_back({name, (uint32_t)size});
    }
    return out;
}

std::vector<tk_fs_mount> tk_fs_parse_mounts(const std::string &text)
{
    std::vector<tk_fs_mount> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        tk_fs_mount m;
        // Only the first three fields are kept. Shorter lines are dropped.
        if (f >> m.device >> m.mount_point >> m.fstype)
            out.push_back(m);
    }
    return out;
}

bool tk_fs_is_storage(const std::string &device)
{
    for (const char *key : {"/hd", "/sd", "part", "disc", "/mmcblk"})
        if (device.find(key) != std::string::npos)
            return true;
    return false;
}

namespace {

// name + rest names a partition of the disk name: disks whose names end in a
// digit number their partitions after a "p" (mmcblk0p1), the others directly (sda1).
bool partition_of(const std::string &name, const std::string &rest)
{
    size_t i = 0;
    // Example: "mmcblk0" with rest "p1" is true, "sda" with rest "1" is true, and "sda" with rest
    // "" is false.
    if (isdigit((unsigned char)name.back())) {
        if (rest.empty() || rest[0] != 'p')
            return false;
        i = 1;
    }
    if (i >= rest.size())
        return false;
    for (; i < rest.size(); i++)
        if (!isdigit((unsigned char)rest[i]))
            return false;
    return true;
}

} // namespace

bool tk_fs_wanted(const std::string &name, const std::vector<tk_fs_partition> &all)
{
    // Example: for "sda1" beside "sda10" the rest is "0". "sda1" ends in a digit and the rest
    // lacks 'p', so "sda1" is kept.
    for (const tk_fs_partition &p : all)
        if (!name.empty() && p.name.size() > name.size() && p.name.compare(0, name.size(), name) == 0 &&
            partition_of(name, p.name.substr(name.size())))
            return false;
    return true;
}

int tk_fs_letter_slot(const std::string &name, const bool taken[15])
{
    // Slot 0 ('c') goes only to "hd" names. All others start at slot 1 ('d').
    if (name.find("hd") != std::string::npos && !taken[0])
        return 0;
    for (int i = 1; i < 15; i++)
        if (!taken[i])
            return i;
    return -1;
}

bool tk_fs_read_file(const char *path, std::string *text, size_t max)
{
    FILE *f = fopen(tk_path(path).c_str(), "r");
    if (!f)
        return false;
    // The buffer is sized to max, then cut to the bytes read. A longer file is truncated at max.
    text->assign(max, '\0');
    size_t n = fread(&(*text)[0], 1, max, f);
    fclose(f);
    text->resize(n);
    return true;
}
