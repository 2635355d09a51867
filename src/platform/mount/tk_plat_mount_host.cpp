// Host stand-in of the board's mount calls. A card is an image file under the
// root; mounting checks it as the board kernel would, copies its files into the
// mount folder and lists the mount in the root's /proc/mounts; unmounting writes
// the folder back into the image (when the card is still there), empties the
// folder and takes the line out. Nothing is ever mounted on the machine, and only
// regular files are taken as cards, so no disk of the machine can be touched.
#include "tk_plat_mount.h"
#include "tk_plat_fsimage.h"
#include "tk_plat_mount_table.h"

#include "board_sim.h"
#include "tk_root.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(int err)
{
    errno = err;
    return -1;
}

// The card behind a device node: a regular file, opened without following links.
int open_card(const char *source, int *err)
{
    int fd = open(tk_path(source).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        *err = errno == ELOOP ? EACCES : errno;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *err = EACCES; // only image files are cards here
        return -1;
    }
    return fd;
}

bool folder_empty(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    int n = 0;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            n++;
    closedir(d);
    return n == 0;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *ftw)
{
    if (ftw->level > 0)
        remove(path);
    return 0;
}

// Empties a folder without leaving it or following links.
void empty_folder(const std::string &dir)
{
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

bool under(const std::string &path, const std::string &dir)
{
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// True when some process has a file or its working folder under dir.
bool folder_in_use(const std::string &dir)
{
    DIR *procs = opendir("/proc");
    if (!procs)
        return false;
    bool busy = false;
    while (dirent *p = busy ? nullptr : readdir(procs)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        std::string base = std::string("/proc/") + p->d_name;
        char link[4096];
        ssize_t n = readlink((base + "/cwd").c_str(), link, sizeof link - 1);
        if (n > 0 && under(std::string(link, n), dir))
            busy = true;
        DIR *fds = opendir((base + "/fd").c_str());
        while (dirent *f = (busy || !fds) ? nullptr : readdir(fds)) {
            n = readlink((base + "/fd/" + f->d_name).c_str(), link, sizeof link - 1);
            busy = n > 0 && under(std::string(link, n), dir);
        }
        if (fds)
            closedir(fds);
    }
    closedir(procs);
    return busy;
}

// Where the files of a mount folder wait while a card covers them, as a kernel
// mount hides what the folder held (its open files stay usable).
std::string covered_path(const char *target)
{
    std::string name = target;
    for (char &c : name)
        if (c == '/')
            c = '_';
    return tk_path("/tmp/board/covered") + "/" + name;
}

// Moves a folder's files aside and leaves an empty folder of the same mode.
bool cover(const std::string &dir, const char *target)
{
    struct stat st;
    std::string aside = covered_path(target);
    mkdir(tk_path("/tmp/board/covered").c_str(), 0700);
    if (stat(dir.c_str(), &st) != 0 || rename(dir.c_str(), aside.c_str()) != 0)
        return false;
    if (mkdir(dir.c_str(), st.st_mode & 07777) != 0) {
        rename(aside.c_str(), dir.c_str());
        return false;
    }
    return true;
}

// Brings covered files back into the (emptied) folder, if there are any.
void uncover(const std::string &dir, const char *target)
{
    std::string aside = covered_path(target);
    if (access(aside.c_str(), F_OK) == 0 && rmdir(dir.c_str()) == 0)
        rename(aside.c_str(), dir.c_str());
}

std::string options_of(unsigned long flags, const char *data)
{
    std::string o = (flags & MS_RDONLY) ? "ro,relatime" : "rw,relatime";
    if (data && *data)
        o += std::string(",") + data;
    return o;
}

} // namespace

extern "C" {

int tk_plat_mount(const char *source, const char *target, const char *fstype, unsigned long flags, const char *data)
{
    if (!source || !target || !fstype)
        return fail(EFAULT);
    tk_mount_lock lock;
    std::vector<tk_mount_entry> table = tk_mount_table_read();
    for (const tk_mount_entry &e : table)
        if (e.target == target || e.source == source)
            return fail(EBUSY);
    std::string dir = tk_path(target);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return fail(ENOENT);
    if (!S_ISDIR(st.st_mode))
        return fail(ENOTDIR);
    int err = 0;
    int fd = open_card(source, &err);
    if (fd < 0)
        return fail(err);
    tk_fsimage fs = tk_fsimage_probe(fd);
    err = tk_fsimage_accepts(fs, fstype);
    if (err == 0 && !folder_empty(dir) && !cover(dir, target))
        err = EIO;
    if (err == 0 && !tk_fsimage_extract(fd, fs, dir)) {
        empty_folder(dir);
        uncover(dir, target);
        err = EIO;
    }
    close(fd);
    if (err == 0) {
        table.push_back({source, target, fstype, options_of(flags, data)});
        if (!tk_mount_table_write(table)) {
            empty_folder(dir);
            uncover(dir, target);
            err = EIO;
        }
    }
    board_sim_log("mount %s on %s type %s: %s", source, target, fstype, err ? strerror(err) : "ok");
    return err ? fail(err) : 0;
}

int tk_plat_umount2(const char *target, int flags)
{
    if (!target)
        return fail(EFAULT);
    tk_mount_lock lock;
    std::vector<tk_mount_entry> table = tk_mount_table_read();
    size_t i = table.size();
    while (i > 0 && table[i - 1].target != target)
        i--;
    if (i == 0)
        return fail(EINVAL);
    tk_mount_entry e = table[i - 1];
    std::string dir = tk_path(target);
    if (!(flags & MNT_DETACH) && folder_in_use(dir)) {
        board_sim_log("umount %s: busy", target);
        return fail(EBUSY);
    }
    // What the card still holds is what was written to it while mounted.
    bool read_only = e.options.compare(0, 2, "ro") == 0;
    const char *card = read_only ? "unchanged" : "gone";
    int err = 0, fd = read_only ? -1 : open_card(e.source.c_str(), &err);
    if (fd >= 0) {
        tk_fsimage fs = tk_fsimage_probe(fd);
        card = tk_fsimage_rebuild(fd, fs, dir) ? "written back" : "write-back failed";
        close(fd);
    }
    empty_folder(dir);
    uncover(dir, target);
    table.erase(table.begin() + (long)(i - 1));
    tk_mount_table_write(table);
    board_sim_log("umount %s%s: card %s", target, (flags & MNT_DETACH) ? " (detached)" : "", card);
    return 0;
}

} // extern "C"
