// What the SD-card monitor reads: the kernel's partition table and mount table,
// the file systems it tries, and the rules that pick devices out of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define TK_FS_SCAN_MAX 15 // devices taken from one partition table

struct tk_fs_partition {
    std::string name; // "mmcblk0p1"
    uint32_t size;    // 1 KiB blocks
};

struct tk_fs_mount {
    std::string device, mount_point, fstype;
};

struct tk_fs_type {
    const char *name;
    const char *options; // NULL for none
    int code;
};

// The file systems in the order they are tried.
extern const tk_fs_type tk_fs_types[9];
// The code of a file-system name; TK_FS_OTHER for names not in the table.
int tk_fs_code_of(const std::string &fstype);

// Storage devices of a partition table's text (names with "hd", "sd" or "mmcblk").
std::vector<tk_fs_partition> tk_fs_parse_partitions(const std::string &text);
// Every entry of a mount table's text.
std::vector<tk_fs_mount> tk_fs_parse_mounts(const std::string &text);
// A device this monitor handles: IDE, SCSI/USB, devfs partition and MMC names.
bool tk_fs_is_storage(const std::string &device);
// False for a whole disk whose partitions are listed too ("mmcblk0" while
// "mmcblk0p1" exists, "sda" while "sda1" exists; "sda1" is kept beside "sda10").
bool tk_fs_wanted(const std::string &name, const std::vector<tk_fs_partition> &all);
// Slot of the drive-letter table (letter 'c' + slot) for a device, given which
// slots are taken; -1 when none is free. "hd" devices prefer slot 0.
int tk_fs_letter_slot(const std::string &name, const bool taken[15]);

// Up to max bytes of a system file ("/proc/partitions"); false when it cannot be read.
bool tk_fs_read_file(const char *path, std::string *text, size_t max);
