// The kit's key-value store: /data/linkkit_kv.bin, 64 rows of two items, a key's
// row chosen by a small hash. Every operation rereads and rewrites one row under
// one mutex. A key matches an item only when the whole stored key equals it, and
// both items of a row are searched, so a deleted item 0 never hides item 1.
#include "tk_hal.h"

#include "tk_data_reset.h"
#include "tk_log.h"
#include "tk_root.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct kv_item {
    char key[TK_KV_KEY];
    uint8_t value[TK_KV_VALUE];
    int32_t length; // little-endian on every host this runs on; 0 marks a free item
};
static_assert(sizeof(kv_item) == TK_KV_ITEM, "item layout");

struct kv_row {
    kv_item item[2];
};
static_assert(sizeof(kv_row) == TK_KV_ROW, "row layout");

std::mutex kv_mutex;
bool kv_registered = false; // the data-reset stop (under kv_mutex)
bool kv_stopped = false;    // the data partition is being reset: no more writes

void kv_say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void kv_say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\r\n");
    fflush(stdout);
}

std::string kv_path() { return tk_path(TK_KV_PATH); }

// Waits for the operation in flight, then refuses writes until the reboot.
void kv_stop_for_data_reset()
{
    std::lock_guard<std::mutex> lock(kv_mutex);
    kv_stopped = true;
}

// Creates the file of 64 zero rows (0600: it may hold the kit's secrets) unless
// it exists.
bool kv_open()
{
    if (!kv_registered)
        kv_registered = tk_data_reset_hook_add(kv_stop_for_data_reset) == 0;
    std::string path = kv_path();
    if (access(path.c_str(), F_OK) == 0)
        return true;
    if (kv_stopped)
        return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    static const kv_row zero = {};
    bool ok = true;
    for (int r = 0; r < TK_KV_ROWS && ok; r++)
        ok = write(fd, &zero, sizeof zero) == (ssize_t)sizeof zero;
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok) {
        kv_say("write err");
        unlink(path.c_str());
    }
    return ok;
}

bool kv_read_row(int row, kv_row *out)
{
    int fd = open(kv_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        kv_say("open err");
        return false;
    }
    struct stat st;
    bool ok = false;
    off_t at = (off_t)row * TK_KV_ROW;
    if (fstat(fd, &st) != 0)
        kv_say("fstat err");
    else if (st.st_size < at + TK_KV_ROW)
        kv_say("read overstep");
    else if (lseek(fd, at, SEEK_SET) != at)
        kv_say("lseek err");
    else if (read(fd, out, sizeof *out) != (ssize_t)sizeof *out)
        kv_say("read err");
    else
        ok = true;
    close(fd);
    return ok;
}

bool kv_write_row(int row, const kv_row *in)
{
    if (kv_stopped) {
        tk_log_error("data partition reset, linkkit_kv.bin not written");
        return false;
    }
    int fd = open(kv_path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        kv_say("open err");
        return false;
    }
    struct stat st;
    bool ok = false;
    off_t at = (off_t)row * TK_KV_ROW;
    if (fstat(fd, &st) != 0)
        kv_say("fstat err");
    else if (st.st_size < at + TK_KV_ROW)
        kv_say("overstep st.st_size = %d location =%d cur loc=%d", (int)st.st_size, (int)at, (int)at);
    else if (lseek(fd, at, SEEK_SET) != at)
        kv_say("lseek err");
    else if (write(fd, in, sizeof *in) != (ssize_t)sizeof *in || fsync(fd) != 0)
        kv_say("kv write failed");
    else
        ok = true;
    close(fd);
    return ok;
}

bool kv_matches(const kv_item &item, const char *key)
{
    return item.length > 0 && strncmp(item.key, key, TK_KV_KEY - 1) == 0;
}

// Index of the item holding key, or -1.
int kv_find(const kv_row &row, const char *key)
{
    for (int i = 0; i < 2; i++)
        if (kv_matches(row.item[i], key))
            return i;
    return -1;
}

bool kv_key_ok(const char *key) { return key && key[0] && strlen(key) < TK_KV_KEY; }

} // namespace

extern "C" {

int tk_kv_row(const char *key)
{
    uint8_t h = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++)
        h = (uint8_t)(h * 33 + *p);
    return h % TK_KV_ROWS;
}

int tk_hal_kv_set(const char *key, const void *value, int length, int sync)
{
    (void)sync;
    if (!kv_key_ok(key) || !value || length <= 0)
        return -1;
    std::lock_guard<std::mutex> lock(kv_mutex);
    if (!kv_open()) {
        kv_say("kv_open failed");
        return -1;
    }
    int r = tk_kv_row(key);
    kv_say("hash i= %d", r);
    kv_row row;
    if (!kv_read_row(r, &row)) {
        kv_say("read kv err");
        return -1;
    }
    int i = kv_find(row, key);
    if (i < 0)
        i = row.item[0].length == 0 ? 0 : row.item[1].length == 0 ? 1 : -1;
    if (i < 0) {
        kv_say("hash row full");
        return -1;
    }
    kv_item &item = row.item[i];
    memset(&item, 0, sizeof item);
    strncpy(item.key, key, TK_KV_KEY - 1);
    int n = length < TK_KV_VALUE ? length : TK_KV_VALUE;
    memcpy(item.value, value, n);
    item.length = n;
    if (!kv_write_row(r, &row)) {
        kv_say("write_kv_item err");
        return -1;
    }
    return 0;
}

int tk_hal_kv_get(const char *key, void *buffer, int *length)
{
    if (!kv_key_ok(key) || !buffer || !length || *length <= 0)
        return -1;
    std::lock_guard<std::mutex> lock(kv_mutex);
    if (!kv_open()) {
        kv_say("kv_open failed");
        return -1;
    }
    kv_row row;
    if (!kv_read_row(tk_kv_row(key), &row))
        return -1;
    int i = kv_find(row, key);
    if (i < 0) {
        kv_say("kv key:%s not found", key);
        return -1;
    }
    // The length comes from the file, which may be damaged: never past the value.
    int stored = row.item[i].length < TK_KV_VALUE ? row.item[i].length : TK_KV_VALUE;
    int n = *length < stored ? *length : stored;
    memcpy(buffer, row.item[i].value, n);
    *length = n;
    return 0;
}

int tk_hal_kv_del(const char *key)
{
    if (!kv_key_ok(key))
        return -1;
    std::lock_guard<std::mutex> lock(kv_mutex);
    if (!kv_open()) {
        kv_say("kv_open failed");
        return -1;
    }
    int r = tk_kv_row(key);
    kv_row row;
    if (!kv_read_row(r, &row))
        return -1;
    for (kv_item &item : row.item)
        if (kv_matches(item, key))
            memset(&item, 0, sizeof item);
    return kv_write_row(r, &row) ? 0 : -1;
}

} // extern "C"
