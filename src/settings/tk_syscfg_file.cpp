// Whole-file reads and atomic replacement of the settings files. A file is
// replaced by renaming a fully written and synced temporary file over it, so a
// kill or a power cut at any moment leaves either the old or the new file.
// A temporary file has a random name, so no later writer meets a name a killed
// one left (pids repeat from boot to boot), and its writer holds a flock on it
// until the rename: the lock goes with the writer however it ends, so clean-up
// removes exactly the temporary files whose lock it can take.
#include "tk_json.h"
#include "tk_syscfg_internal.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char temp_mark[] = ".tmp.";

std::atomic<unsigned long> writes{0};

// Files holding secrets (device secrets, the camera's password, the Wi-Fi key,
// the web login) are readable by their owner only.
mode_t file_mode(const char *path)
{
    static const char *const secret_files[] = {"/tmp/ro_device_info.json", "/data/config/user/rw_config.json",
                                               "/data/config/user/rw_wifi_config.json",
                                               "/data/config/user/web_login.json"};
    for (const char *secret : secret_files)
        if (strcmp(path, secret) == 0)
            return 0600;
    return 0644;
}

bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t w = write(fd, data, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        len -= (size_t)w;
    }
    return true;
}

// The file holds exactly these bytes with its mode already: writing them again
// would change nothing, but wear the flash and leave a temporary file beside it
// for a moment, where a reader of the folder would see a file no set made.
bool holds_already(const std::string &file, mode_t mode, const char *data, size_t len)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == mode && (size_t)st.st_size == len;
    char buf[4096];
    for (size_t at = 0; same && at < len;) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, len - at));
        if (n < 0 && errno == EINTR)
            continue;
        same = n > 0 && memcmp(buf, data + at, (size_t)n) == 0;
        at += n > 0 ? (size_t)n : 0;
    }
    close(fd);
    return same;
}

void sync_folder(const std::string &file)
{
    std::string dir = file.substr(0, file.rfind('/'));
    int fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates "<file>.tmp.XXXXXX" and locks it. A clean-up may take the lock between
// the create and ours and remove the file: then the next name is tried.
int temp_create(const std::string &file, std::string *temp)
{
    for (int attempt = 0; attempt < 4; attempt++) {
        std::string name = file + temp_mark + "XXXXXX";
        int fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat held, named;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 &&
            same_file(held, named)) {
            *temp = name;
            return fd;
        }
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Removes a temporary file whose writer is gone (its lock is free).
void temp_remove_if_stale(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
        same_file(held, named))
        unlink(path.c_str());
    close(fd); // releases the lock
}

} // namespace

bool tk_syscfg_read_text(const char *path, std::string *text)
{
    FILE *f = fopen(tk_path(path).c_str(), "rb");
    if (!f) {
        perror("fopen");
        tk_log_error("config file open failed:%s", path);
        return false;
    }
    text->clear();
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && text->size() <= TK_SYSCFG_FILE_MAX)
        text->append(chunk, n);
    bool ok = !ferror(f) && text->size() <= TK_SYSCFG_FILE_MAX;
    fclose(f);
    if (!ok)
        tk_log_error("config file read failed:%s", path);
    return ok;
}

cJSON *tk_syscfg_read_json(const char *path)
{
    std::string text;
    if (!tk_syscfg_read_text(path, &text)) {
        tk_log_error("tk_api_syscfg_read_config_file error.");
        return nullptr;
    }
    cJSON *root = tk_json_parse(text.c_str());
    if (!root)
        tk_log_error("cJSON_Parse get root failed.");
    return root;
}

int tk_syscfg_write_bytes(const char *path, const char *data, size_t len)
{
    std::string file = tk_path(path), temp;
    if (holds_already(file, file_mode(path), data, len))
        return 0;
    int fd = temp_create(file, &temp);
    bool ok = fd >= 0;
    if (ok) {
        ok = fchmod(fd, file_mode(path)) == 0 && write_all(fd, data, len) && fsync(fd) == 0;
        ok = ok && rename(temp.c_str(), file.c_str()) == 0;
        ok = close(fd) == 0 && ok; // the lock holds until the rename is done
    }
    if (!ok) {
        perror("fopen");
        tk_log_error("create file failed");
        if (fd >= 0)
            unlink(temp.c_str());
        return TK_ERR_FAIL;
    }
    sync_folder(file);
    writes.fetch_add(1, std::memory_order_release);
    return 0;
}

unsigned long tk_api_syscfg_write_count(void)
{
    return writes.load(std::memory_order_acquire);
}

int tk_syscfg_write_json(const char *path, const cJSON *root)
{
    char *text = cJSON_Print(root);
    if (!text) {
        tk_log_error("cJSON_Print get buffer failed.");
        return TK_ERR_FAIL;
    }
    size_t len = strlen(text) + 1;
    int rc = TK_ERR_FAIL;
    if (len > TK_SYSCFG_FILE_MAX)
        tk_log_error("%s would grow beyond %d bytes, not written", path, TK_SYSCFG_FILE_MAX);
    else
        rc = tk_syscfg_write_bytes(path, text, len);
    cJSON_free(text);
    return rc;
}

void tk_syscfg_remove_stale_temps(const char *dir)
{
    std::string folder = tk_path(dir);
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strstr(e->d_name, temp_mark))
            temp_remove_if_stale(folder + "/" + e->d_name);
    }
    closedir(d);
}
