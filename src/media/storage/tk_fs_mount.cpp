// One device at a time: the folder, the file systems in their order (each tried
// twice), and the way back.
#include "tk_fs_mount.h"
#include "tk_fs_scan.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_plat_mount.h"
#include "tk_root.h"
#include "tk_syscall.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kMountDirs = 4;
const unsigned long kMountFlags = 0xC0ED0000; // the mount magic alone: read-write

// Tries every file system on the folder; true with rec filled in on success.
bool mount_on(tk_storage_info *rec, const char *dir)
{
    for (const tk_fs_type &t : tk_fs_types) {
        for (int attempt = 0; attempt < 2; attempt++) {
            if (tk_plat_mount(rec->dev_path, dir, t.name, kMountFlags, t.options) == 0) {
                tk_log_error("success mount the dev %s fs is %s mount is %s", rec->dev_path, t.name, dir);
                rec->fs_code = t.code;
                snprintf(rec->mount_point, sizeof rec->mount_point, "%s", dir);
                return true;
            }
            tk_log_error("mount failed!error: %s file system: %s device_ptr: %s mount_ptr: %s", strerror(errno),
                         t.name, rec->dev_path, dir);
            if (attempt == 0)
                tk_plat_umount2(dir, 0);
        }
    }
    return false;
}

} // namespace

int tk_fs_mount_device(tk_storage_info *rec, char *tried)
{
    for (int n = 0; n < kMountDirs; n++) {
        char dir[TK_FS_TEXT];
        snprintf(dir, sizeof dir, "%s%s%d", "/mnt/", "disk_", n);
        if (mkdir(tk_path(dir).c_str(), 0777) != 0) {
            tk_log_error("mkdir failed!%s", dir);
            continue;
        }
        tk_sleep_ms(200); // let the device settle
        tk_syscall(TK_SYSCALL_MODE_WAIT, "ls /dev/mmcblk*", 3000);
        tk_log_error("try to mount %s in %s ", rec->dev_path, dir);
        if (mount_on(rec, dir))
            return 1;
        rec->fs_code = TK_FS_OTHER;
        rmdir(tk_path(dir).c_str());
        tk_log_error("rm the dir %s dev is %s ", dir, rec->dev_path);
        tk_log_error("not success mount the dev %s ", rec->dev_path);
        *tried = dir[strlen(dir) - 1];
        return -1;
    }
    return 0;
}

void tk_fs_umount_device(const tk_storage_info *rec)
{
    // Whatever its file system (ext4 included): a mounted device is unmounted.
    if (rec->state != TK_FS_MOUNTED)
        return;
    if (tk_plat_umount2(rec->mount_point, 0) != 0) {
        tk_plat_umount2(rec->mount_point, MNT_FORCE | MNT_DETACH);
        tk_log_error("force to unmount the %s\n", rec->mount_point);
    } else {
        tk_log_error("unmount the %s sucesss. \n", rec->mount_point);
    }
    rmdir(tk_path(rec->mount_point).c_str());
}
