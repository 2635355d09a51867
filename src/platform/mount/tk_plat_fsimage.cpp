// Card images: boot sector and superblock parsing, the driver rules of the board's
// kernel, and the host tools that copy files out of an image and back in. The
// tools run directly (no shell), from fixed system folders, on the image through
// an inherited descriptor, so a renamed or replaced path cannot redirect them.
#include "tk_plat_fsimage.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

uint32_t le(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

std::string trimmed(const uint8_t *p, size_t n)
{
    std::string s(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A FAT boot sector as the kernel's vfat driver checks it.
bool probe_fat(const uint8_t *b, tk_fsimage *fs)
{
    int bps = (int)le(b + 11, 2), spc = b[13], reserved = (int)le(b + 14, 2), fats = b[16];
    bool sector_ok = bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
    if (b[510] != 0x55 || b[511] != 0xAA || !sector_ok || spc == 0 || (spc & (spc - 1)) || reserved == 0 || fats == 0)
        return false;
    uint32_t root_entries = le(b + 17, 2), fat_size = le(b + 22, 2), total = le(b + 19, 2);
    bool fat32 = fat_size == 0;
    if (fat32)
        fat_size = le(b + 36, 4);
    if (total == 0)
        total = le(b + 32, 4);
    uint32_t root_sectors = (root_entries * 32 + bps - 1) / bps;
    uint32_t meta = reserved + fats * fat_size + root_sectors;
    if (fat_size == 0 || total <= meta)
        return false;
    uint32_t clusters = (total - meta) / spc;
    fs->kind = tk_fsimage::FAT;
    fs->fat_bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
    fs->sector_size = bps;
    fs->cluster_sectors = spc;
    const uint8_t *ext = b + (fat32 ? 64 : 36); // extended boot record
    if (ext[2] == 0x29) {
        fs->volume_id = le(ext + 3, 4);
        fs->label = trimmed(ext + 7, 11);
        if (fs->label == "NO NAME")
            fs->label.clear();
    }
    return true;
}

const uint32_t kExtMagic = 0xEF53;
const uint32_t kCompatJournal = 0x4;
const uint32_t kIncompatFiletype = 0x2, kIncompatRecover = 0x4, kIncompatMetaBg = 0x10;
const uint32_t kRoCompatExt3 = 0x1 | 0x2 | 0x4; // sparse super, large file, btree dir

bool probe_ext(const uint8_t *sb, tk_fsimage *fs)
{
    if (le(sb + 56, 2) != kExtMagic)
        return false;
    fs->kind = tk_fsimage::EXT;
    fs->block_size = 1024 << le(sb + 24, 4);
    fs->compat = le(sb + 92, 4);
    fs->incompat = le(sb + 96, 4);
    fs->ro_compat = le(sb + 100, 4);
    memcpy(fs->uuid, sb + 104, 16);
    fs->label = trimmed(sb + 120, 16);
    return true;
}

// The ext variant that mke2fs should make again.
const char *ext_type(const tk_fsimage &fs)
{
    if (tk_fsimage_accepts(fs, "ext2") == 0 && !(fs.compat & kCompatJournal))
        return "ext2";
    return tk_fsimage_accepts(fs, "ext3") == 0 ? "ext3" : "ext4";
}

// The host tool's path from the system's own folders, never from PATH (the
// programs put the root's board tools first there).
std::string host_tool(const char *name)
{
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return name;
}

const int kImageFd = 9; // where the tools find the image: /proc/self/fd/9

// Runs the tool in dir with the image as descriptor kImageFd; true when it
// exits with 0.
bool run(std::vector<std::string> argv, const std::string &dir, int fd)
{
    argv[0] = host_tool(argv[0].c_str());
    std::vector<char *> args;
    for (std::string &a : argv)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    char env0[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", env1[] = "MTOOLS_SKIP_CHECK=1", env2[] = "LC_ALL=C";
    char *env[] = {env0, env1, env2, nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, kImageFd); // also clears close-on-exec
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid;
    int err = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0)
        return false;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string image_path(void)
{
    return "/proc/self/fd/" + std::to_string(kImageFd);
}

// The names in a folder, for tools that take files to copy.
std::vector<std::string> entries_of(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A descriptor that is not the one the tools use, so dup2 always copies it.
int spare_fd(int fd, int *owned)
{
    *owned = -1;
    if (fd != kImageFd)
        return fd;
    *owned = fcntl(fd, F_DUPFD_CLOEXEC, kImageFd + 1);
    return *owned;
}

} // namespace

tk_fsimage tk_fsimage_probe(int fd)
{
    tk_fsimage fs;
    uint8_t b[2048] = {};
    if (pread(fd, b, sizeof b, 0) < 1536)
        return fs;
    if (!probe_fat(b, &fs))
        probe_ext(b + 1024, &fs);
    return fs;
}

int tk_fsimage_accepts(const tk_fsimage &fs, const char *fstype)
{
    std::string t = fstype;
    if (t == "vfat")
        return fs.kind == tk_fsimage::FAT ? 0 : EINVAL;
    bool ext3_features = !(fs.incompat & ~(kIncompatFiletype | kIncompatRecover | kIncompatMetaBg)) &&
                         !(fs.ro_compat & ~kRoCompatExt3);
    if (t == "ext2")
        return fs.kind == tk_fsimage::EXT && ext3_features && !(fs.incompat & kIncompatRecover) ? 0 : EINVAL;
    if (t == "ext3")
        return fs.kind == tk_fsimage::EXT && ext3_features && (fs.compat & kCompatJournal) ? 0 : EINVAL;
    if (t == "ext4")
        return fs.kind == tk_fsimage::EXT ? 0 : EINVAL;
    return ENODEV;
}

bool tk_fsimage_extract(int fd, const tk_fsimage &fs, const std::string &dir)
{
    int owned, use = spare_fd(fd, &owned);
    bool ok = false;
    if (fs.kind == tk_fsimage::FAT)
        ok = run({"mcopy", "-s", "-p", "-m", "-n", "-i", image_path(), "::/", "."}, dir, use);
    else if (fs.kind == tk_fsimage::EXT)
        ok = run({"debugfs", "-R", "rdump / .", image_path()}, dir, use);
    if (owned >= 0)
        close(owned);
    return ok;
}

bool tk_fsimage_rebuild(int fd, const tk_fsimage &fs, const std::string &dir)
{
    int owned, use = spare_fd(fd, &owned);
    bool ok = false;
    if (fs.kind == tk_fsimage::FAT) {
        char id[16];
        snprintf(id, sizeof id, "%08X", (unsigned)fs.volume_id);
        std::vector<std::string> mkfs = {"mkfs.fat", "-F", std::to_string(fs.fat_bits), "-S",
                                         std::to_string(fs.sector_size), "-s", std::to_string(fs.cluster_sectors),
                                         "-i", id};
        if (!fs.label.empty())
            mkfs.insert(mkfs.end(), {"-n", fs.label});
        mkfs.push_back(image_path());
        ok = run(mkfs, dir, use);
        std::vector<std::string> names = entries_of(dir);
        if (ok && !names.empty()) {
            std::vector<std::string> copy = {"mcopy", "-s", "-p", "-m", "-i", image_path()};
            for (const std::string &n : names)
                copy.push_back("./" + n); // a name never reads as an option
            copy.push_back("::/");
            ok = run(copy, dir, use);
        }
    } else if (fs.kind == tk_fsimage::EXT) {
        char uuid[40];
        const uint8_t *u = fs.uuid;
        snprintf(uuid, sizeof uuid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                 u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
        std::vector<std::string> mkfs = {"mke2fs", "-F", "-q", "-t", ext_type(fs), "-b", std::to_string(fs.block_size),
                                         "-U", uuid, "-d", "."};
        if (!fs.label.empty())
            mkfs.insert(mkfs.end(), {"-L", fs.label});
        mkfs.push_back(image_path());
        ok = run(mkfs, dir, use);
    }
    if (owned >= 0)
        close(owned);
    return ok;
}
