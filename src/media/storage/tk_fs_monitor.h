// SD-card monitor: finds storage devices (the SD card, USB or IDE disks) in the
// kernel's partition table, mounts each on "/mnt/disk_<n>" with the first file
// system that takes it, and unmounts it and removes its folder when it is gone.
// One task, "fs_task", polls every 2 s.
#pragma once

#include <cstdint>

extern "C" {

#define TK_FS_DEVICES_MAX 4 // listed devices
#define TK_FS_TEXT 128

// File-system codes.
enum {
    TK_FS_EXT3 = 0,
    TK_FS_EXT2 = 1,
    TK_FS_VFAT = 2,
    TK_FS_FAT = 3,
    TK_FS_NTFS = 4,
    TK_FS_OTHER = 6, // ext4, or none
};

// Device states.
enum {
    TK_FS_LISTED = 0,
    TK_FS_MOUNTED = 1,      // found mounted, or mounted by the monitor
    TK_FS_MOUNT_FAILED = 2, // no file system took it
};

typedef struct tk_storage_info {
    char drive[TK_FS_TEXT];       // "d:/"
    char mount_point[TK_FS_TEXT]; // "/mnt/disk_0"; "disk_unknow_<n>" when the mount failed
    char dev_name[TK_FS_TEXT];    // "mmcblk0p1"
    char dev_path[TK_FS_TEXT];    // "/dev/mmcblk0p1"
    uint32_t size;                // 1 KiB blocks
    int fs_code;
    uint8_t letter;
    int state;
} tk_storage_info;

// Removes stale mount folders and starts "fs_task"; 0, or 16 ("not create the fs
// list", "not create the fs task"). A second call does nothing.
int tk_fs_monitor_init(void);
// Removes every "/mnt/" folder named with "disk_" that is not a mount point and
// holds none; 16 when "/mnt" cannot be read.
int tk_fs_scan_disk_dirs(void);
// 0 when the folder opens, else 16.
int tk_fs_dir_check(const char *path);
// 0 when the path exists, else 16.
int tk_access_check(const char *path);

// Copies up to max listed devices into out; their number.
int tk_fs_monitor_devices(tk_storage_info *out, int max);

// Card events, for the main window's card status.
enum {
    TK_FS_CARD_INSERTED = 1, // mounted
    TK_FS_CARD_REMOVED = 2,  // gone and unmounted
    TK_FS_CARD_ERROR = 3,    // no file system took it
};
typedef void (*tk_fs_card_cb)(int event, const tk_storage_info *device);
// Until a listener registers, events are only logged. NULL restores that.
void tk_fs_card_status_register(tk_fs_card_cb cb);

} // extern "C"
