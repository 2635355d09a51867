// Mounting one storage device on a free "/mnt/disk_<n>" folder, and unmounting it.
#pragma once

#include "tk_fs_monitor.h"

// Mounts rec's device: 1 mounted (mount point and code filled in), -1 no file
// system took it (its folder removed, code TK_FS_OTHER, *tried the folder's last
// character), 0 no folder could be made.
int tk_fs_mount_device(tk_storage_info *rec, char *tried);
// Unmounts a mounted device (forcibly when it is busy) and removes its folder.
void tk_fs_umount_device(const tk_storage_info *rec);
