// Host stand-in for the board's MTD flash. Each partition is a file under the root
// (<root>/dev/mtdN) listed with its size and erase size in <root>/proc/mtd, as the
// kernel lists them. Bytes past the end of a partition file read as erased (0xFF),
// so a fresh root keeps only what was programmed. Writes behave like NOR flash:
// they can only clear bits. A fault file lets tests make operations fail.
#include "tk_plat_mtd.h"
#include "board_sim.h"
#include "tk_root.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct tk_plat_mtd {
    int fd;
    std::string dev;
    tk_plat_mtd_info info;
};

namespace {

// "/dev/mtd7" with prefix "/dev/mtd" gives 7; anything else -1.
int mtd_number(const char *dev, const char *prefix)
{
    size_t n = strlen(prefix);
    if (!dev || strncmp(dev, prefix, n) != 0 || !dev[n] || strlen(dev + n) > 3)
        return -1;
    int num = 0;
    for (const char *p = dev + n; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        num = num * 10 + (*p - '0');
    }
    return num;
}

// The partition's line of /proc/mtd: "mtd7: 00010000 00010000 \"factory\"".
bool mtd_geometry(int num, tk_plat_mtd_info *info)
{
    std::ifstream in(tk_path("/proc/mtd"));
    std::string line;
    while (std::getline(in, line)) {
        int n;
        unsigned size, erasesize;
        if (sscanf(line.c_str(), "mtd%d: %x %x", &n, &size, &erasesize) == 3 && n == num) {
            *info = {};
            info->type = TK_PLAT_MTD_NORFLASH;
            info->size = size;
            info->erasesize = erasesize;
            info->writesize = 1;
            return erasesize != 0 && size % erasesize == 0;
        }
    }
    return false;
}

// Lines "<operation> <device>" in <root>/tmp/board/mtd_faults arm a fault:
// open, read, write or erase fail with EIO; noerase makes an erase report success
// while the flash keeps its content. "powercut N" is a fault of the whole board.
bool fault_armed(const char *op, const std::string &dev)
{
    std::ifstream in(tk_path("/tmp/board/mtd_faults"));
    std::string want = std::string(op) + " " + dev, line;
    while (std::getline(in, line))
        if (line == want)
            return true;
    return false;
}

// "powercut N" in the fault file: the power fails during the process's erase or
// write after the N-th. Counted per process, since power is lost by the board.
long powercut_after(void)
{
    std::ifstream in(tk_path("/tmp/board/mtd_faults"));
    std::string line;
    while (std::getline(in, line)) {
        long n;
        char extra;
        if (sscanf(line.c_str(), "powercut %ld %c", &n, &extra) == 1 && n >= 0)
            return n;
    }
    return -1;
}

long flash_changes = 0;

// True when this erase or write is the one the power fails in.
bool power_fails_now(void)
{
    long after = powercut_after();
    return after >= 0 && ++flash_changes > after;
}

// The board loses power: the process ends at once, as everything on the board does.
[[noreturn]] void power_off(const std::string &dev)
{
    board_sim_log("power cut during a change of %s after %ld flash changes", dev.c_str(), flash_changes - 1);
    raise(SIGKILL);
    _exit(137);
}


off_t file_length(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Fills [from, to) of the partition file with 0xFF.
bool fill_erased(int fd, off_t from, off_t to)
{
    std::vector<unsigned char> ff(4096, 0xFF);
    while (from < to) {
        size_t n = (size_t)(to - from) < ff.size() ? (size_t)(to - from) : ff.size();
        ssize_t w = pwrite(fd, ff.data(), n, from);
        if (w <= 0)
            return false;
        from += w;
    }
    return true;
}

// Reads len bytes at offset; what lies past the file's end is erased flash.
bool flash_read(int fd, unsigned char *buf, size_t len, off_t offset)
{
    size_t got = 0;
    while (got < len) {
        ssize_t r = pread(fd, buf + got, len - got, offset + (off_t)got);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += (size_t)r;
    }
    memset(buf + got, 0xFF, len - got);
    return true;
}

int fail(int err)
{
    errno = err;
    return -1;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Removes everything inside dir, keeping dir itself.
bool empty_folder(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = dir + "/" + e->d_name;
        if (nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            ok = false;
    }
    closedir(d);
    return ok;
}

// The host's stand-in for a jffs2 image is a tar archive: unpacks it into dir.
bool unpack_image(const std::vector<unsigned char> &image, const std::string &dir)
{
    std::string tmp = tk_path("/tmp/board/mount.") + std::to_string(getpid()) + ".img";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, image.data(), image.size()) == (ssize_t)image.size();
    close(fd);
    if (ok) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("tar", "tar", "-x", "--no-same-owner", "-C", dir.c_str(), "-f", tmp.c_str(),
                   (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
    }
    unlink(tmp.c_str());
    return ok;
}

bool target_ok(const char *target)
{
    return target && target[0] == '/' && target[1] != '\0';
}

} // namespace

tk_plat_mtd *tk_plat_mtd_open(const char *dev, int writable)
{
    int num = mtd_number(dev, "/dev/mtd");
    tk_plat_mtd_info info;
    if (num < 0 || !mtd_geometry(num, &info)) {
        errno = ENOENT;
        return nullptr;
    }
    if (fault_armed("open", dev)) {
        errno = EIO;
        return nullptr;
    }
    int fd = open(tk_path(dev).c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return new tk_plat_mtd{fd, dev, info};
}

void tk_plat_mtd_close(tk_plat_mtd *mtd)
{
    if (!mtd)
        return;
    close(mtd->fd);
    delete mtd;
}

int tk_plat_mtd_get_info(tk_plat_mtd *mtd, tk_plat_mtd_info *info)
{
    if (!mtd || !info)
        return fail(EFAULT);
    *info = mtd->info;
    return 0;
}

int tk_plat_mtd_is_bad_block(tk_plat_mtd *mtd, uint32_t offset)
{
    return fail(mtd ? EOPNOTSUPP : EFAULT);
}

int tk_plat_mtd_erase(tk_plat_mtd *mtd, uint32_t start, uint32_t length)
{
    if (!mtd)
        return fail(EFAULT);
    uint32_t es = mtd->info.erasesize;
    if (start % es || length % es || (uint64_t)start + length > mtd->info.size)
        return fail(EINVAL);
    if (fault_armed("erase", mtd->dev))
        return fail(EIO);
    if (fault_armed("noerase", mtd->dev))
        return 0;
    if (power_fails_now())
        power_off(mtd->dev);
    off_t len = file_length(mtd->fd);
    if (len < 0)
        return -1;
    off_t end = (off_t)start + length;
    if (start >= len)
        return 0;
    // Erasing up to the file's end: shorten the file, the rest reads as erased.
    if (end >= len)
        return ftruncate(mtd->fd, start);
    return fill_erased(mtd->fd, start, end) ? 0 : -1;
}

ssize_t tk_plat_mtd_pread(tk_plat_mtd *mtd, void *buf, size_t len, uint32_t offset)
{
    if (!mtd || !buf)
        return fail(EFAULT);
    if (offset >= mtd->info.size)
        return 0;
    if (fault_armed("read", mtd->dev))
        return fail(EIO);
    if (len > mtd->info.size - offset)
        len = mtd->info.size - offset;
    return flash_read(mtd->fd, static_cast<unsigned char *>(buf), len, offset) ? (ssize_t)len : -1;
}

ssize_t tk_plat_mtd_pwrite(tk_plat_mtd *mtd, const void *buf, size_t len, uint32_t offset)
{
    if (!mtd || !buf)
        return fail(EFAULT);
    if (offset >= mtd->info.size)
        return fail(ENOSPC);
    if (fault_armed("write", mtd->dev))
        return fail(EIO);
    if (len > mtd->info.size - offset)
        len = mtd->info.size - offset;
    std::vector<unsigned char> cells(len);
    if (!flash_read(mtd->fd, cells.data(), len, offset))
        return -1;
    const unsigned char *data = static_cast<const unsigned char *>(buf);
    // Power lost in the middle of a write: only its first half reaches the cells.
    bool cut = power_fails_now();
    for (size_t i = 0; i < (cut ? len / 2 : len); i++)
        cells[i] &= data[i];
    off_t flen = file_length(mtd->fd);
    if (flen < 0 || (flen < (off_t)offset && !fill_erased(mtd->fd, flen, offset)))
        return -1;
    size_t done = 0;
    while (done < len) {
        ssize_t w = pwrite(mtd->fd, cells.data() + done, len - done, (off_t)offset + (off_t)done);
        if (w <= 0)
            return done ? (ssize_t)done : -1;
        done += (size_t)w;
    }
    if (cut)
        power_off(mtd->dev);
    return (ssize_t)len;
}

int tk_plat_mtd_mount(const char *source, const char *target, const char *fstype)
{
    int num = mtd_number(source, "/dev/mtdblock");
    if (num < 0)
        return fail(ENOENT);
    if (!fstype || strcmp(fstype, "jffs2") != 0)
        return fail(ENODEV);
    if (!target_ok(target))
        return fail(EINVAL);
    board_sim_log("mount %s %s %s", source, target, fstype);
    std::string dev = "/dev/mtd" + std::to_string(num);
    tk_plat_mtd *mtd = tk_plat_mtd_open(dev.c_str(), 0);
    if (!mtd)
        return -1;
    // The image is what was programmed; erased flash past it holds nothing.
    off_t len = file_length(mtd->fd);
    std::vector<unsigned char> image(len > 0 ? (size_t)len : 0);
    bool ok = len >= 0 && flash_read(mtd->fd, image.data(), image.size(), 0);
    tk_plat_mtd_close(mtd);
    std::string dir = tk_path(target);
    if (!ok || !empty_folder(dir))
        return fail(EIO);
    // Blank flash mounts as an empty file system.
    if (image.empty() || image[0] == 0xFF)
        return 0;
    return unpack_image(image, dir) ? 0 : fail(EIO);
}

int tk_plat_mtd_umount(const char *target)
{
    if (!target_ok(target))
        return fail(EINVAL);
    board_sim_log("umount %s", target);
    return 0;
}
