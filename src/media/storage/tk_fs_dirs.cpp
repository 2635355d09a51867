// Mount folders left from an earlier run, and the folder and path checks. A stale
// folder is deleted here, without a shell, and only when the mount table shows no
// mount on it or below it; the walk never leaves the folder's own file system.
#include "tk_fs_monitor.h"
#include "tk_fs_scan.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool holds_mount(const std::string &dir, const std::vector<tk_fs_mount> &table)
{
    for (const tk_fs_mount &m : table)
        if (m.mount_point == dir || m.mount_point.compare(0, dir.size() + 1, dir + "/") == 0)
            return true;
    return false;
}

int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    if (remove(path) != 0)
        tk_log_error("remove %s: %s", path, strerror(errno));
    return 0;
}

} // namespace

extern "C" {

int tk_fs_scan_disk_dirs(void)
{
    std::string text;
    tk_fs_read_file("/proc/mounts", &text, 1 << 16);
    std::vector<tk_fs_mount> table = tk_fs_parse_mounts(text);
    std::string mnt = tk_path("/mnt/");
    DIR *d = opendir(mnt.c_str());
    if (!d) {
        tk_log_error("opendir %s failed! error_no: %s", "/mnt/", strerror(errno));
        return TK_ERR_FAIL;
    }
    while (dirent *e = readdir(d)) {
        if (!strstr(e->d_name, "disk_"))
            continue;
        std::string dir = std::string("/mnt/") + e->d_name, path = tk_path(dir);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || holds_mount(dir, table))
            continue;
        tk_log_error("remove the stale folder %s", dir.c_str());
        nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    }
    closedir(d);
    return 0;
}

int tk_fs_dir_check(const char *path)
{
    DIR *d = path ? opendir(tk_path(path).c_str()) : nullptr;
    if (!d) {
        int err = errno;
        tk_log_error("cannot open directory: %s error %d %d %s \n", path ? path : "(null)", -1, err, strerror(err));
        return TK_ERR_FAIL;
    }
    closedir(d);
    return 0;
}

int tk_access_check(const char *path)
{
    return path && access(tk_path(path).c_str(), F_OK) == 0 ? 0 : TK_ERR_FAIL;
}

} // extern "C"
