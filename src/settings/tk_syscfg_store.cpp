// Single-key reads and writes of the settings files. Every access reads the
// whole file, looks up or changes one key, and for a write replaces the file, all
// under the one store mutex.
#include "tk_syscfg_internal.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Handle of the store mutex, bad (-1) until tk_syscfg_mutex_create succeeds; each single-key
// access holds it across its whole read and write.
std::atomic<tk_handle> store_mutex{(tk_handle)-1};
// Set by tk_syscfg_freeze and never cleared here; from then on tk_syscfg_writable refuses every
// write.
std::atomic<bool> frozen{false};

// Indexed by the setting code; slot 0 is empty so codes 1 to 7 map straight to their files.
const char *const code_paths[] = {
    nullptr,
    "/data/config/ro_config.json",
    "/data/config/user/rw_config.json",
    "/data/config/user/rw_wifi_config.json",
    "/data/config/user/rw_ptz_config.json",
    "/tmp/ro_device_info.json",
    "/data/config/user/rw_factory_config.json",
    "/data/config/user/rw_img_config.json",
};

// Logs both error lines for a code with no file, so callers only test for NULL.
const char *code_path_logged(int code)
{
    const char *path = tk_api_syscfg_path(code);
    if (!path) {
        tk_log_error("Read config file failed, syscfg_type:%d.", code);
        tk_log_error("tk_api_syscfg_read_config_file error.");
    }
    return path;
}

// Copies the string value of key in root when it fits len; 0 or 16.
int copy_value(const cJSON *root, const char *key, char *buf, int len)
{
    const cJSON *item = cJSON_GetObjectItem(root, key);
    if (!cJSON_IsString(item))
        return TK_ERR_FAIL;
    // The value must fit with its terminator: with len 32 a 31-character value is copied, a
    // 32-character one is refused and buf is left untouched.
    if (strlen(item->valuestring) >= (size_t)len) {
        tk_log_error("Buffer len is  too short name:%s", key);
        return TK_ERR_FAIL;
    }
    strcpy(buf, item->valuestring);
    return 0;
}

// Parses the whole file for one lookup and frees the tree whatever the result; an unreadable file
// fails the same way as a missing key.
int get_from(const char *path, const char *key, char *buf, int len)
{
    cJSON *root = tk_syscfg_read_json(path);
    if (!root)
        return TK_ERR_FAIL;
    int rc = copy_value(root, key, buf, len);
    cJSON_Delete(root);
    return rc;
}

// Matches password or secret in any case, so ClientSecret is masked too; array members have no key
// and are never masked themselves.
bool hidden_key(const char *key)
{
    return key && (strcasestr(key, "password") || strcasestr(key, "secret"));
}

void redact(cJSON *node)
{
    // next is saved first because the replace frees the current item; masked values are not
    // descended into, all others at any depth.
    cJSON *next = nullptr;
    for (cJSON *item = node ? node->child : nullptr; item; item = next) {
        next = item->next;
        if (hidden_key(item->string))
            cJSON_ReplaceItemInObjectCaseSensitive(node, item->string, cJSON_CreateString("***"));
        else
            redact(item);
    }
}

} // namespace

// A second call keeps the existing mutex and returns true; false only when the OS mutex cannot be
// made.
bool tk_syscfg_mutex_create(void)
{
    if (!TK_HANDLE_BAD(store_mutex.load()))
        return true;
    tk_handle m;
    if (tk_mutex_create(&m) != TK_OK)
        return false;
    store_mutex = m;
    return true;
}

// Blocks with no time limit; fails, logged, before the mutex exists, so callers must check it
// before touching a file.
bool tk_syscfg_lock(void)
{
    tk_handle m = store_mutex.load();
    if (TK_HANDLE_BAD(m)) {
        tk_log_error("settings store used before tk_api_syscfg_module_init");
        return false;
    }
    return tk_mutex_lock(m, TK_WAIT_FOREVER) == TK_OK;
}

void tk_syscfg_unlock(void)
{
    tk_mutex_unlock(store_mutex.load());
}

int tk_syscfg_rw_file_lock(void)
{
    // Serialises writers of the read-write config across processes; O_NOFOLLOW refuses a symbolic
    // link in its place. Returns the descriptor for tk_syscfg_rw_file_unlock, or -1 with nothing
    // left open.
    int fd = open(tk_path(TK_SYSCFG_RW_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        tk_log_error("lock %s failed", TK_SYSCFG_RW_LOCK_FILE);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

void tk_syscfg_rw_file_unlock(int fd)
{
    if (fd >= 0)
        close(fd); // closing the only descriptor releases the flock
}

bool tk_syscfg_frozen(void) { return frozen; }
void tk_syscfg_freeze(void) { frozen = true; }

bool tk_syscfg_writable(const char *what)
{
    if (frozen)
        tk_log_error("settings are being reset, %s not set", what);
    return !frozen;
}

char *tk_syscfg_print_redacted(const cJSON *root)
{
    // Masks a deep copy so the caller's tree stays intact; the caller frees the returned text.
    cJSON *copy = cJSON_Duplicate(root, 1);
    redact(copy);
    char *text = cJSON_Print(copy);
    cJSON_Delete(copy);
    return text;
}

const char *tk_api_syscfg_path(int code)
{
    return code >= 1 && code <= 7 ? code_paths[code] : nullptr;
}

int tk_api_syscfg_single_get(int code, const char *key, char *buf, int len)
{
    if (!key || !buf || len <= 0) {
        tk_log_error("syscfg single get error: params error.");
        return TK_ERR_FAIL;
    }
    const char *path = code_path_logged(code);
    if (!path || !tk_syscfg_lock())
        return TK_ERR_FAIL;
    int rc = get_from(path, key, buf, len);
    tk_syscfg_unlock();
    return rc;
}

int tk_api_syscfg_single_set_checked(int code, const char *key, const char *text)
{
    if (!key || !text) {
        tk_log_error("syscfg single set error: params error.");
        return TK_ERR_FAIL;
    }
    const char *path = code_path_logged(code);
    if (!path || !tk_syscfg_lock())
        return TK_ERR_FAIL;
    int rc = TK_ERR_FAIL;
    // Writable first: taking the file lock creates its file, and nothing may be
    // created under /data once its reset began.
    bool writable = tk_syscfg_writable(key);
    // Only the read-write config takes the cross-process file lock, after the store mutex; it is
    // released before that mutex.
    int file_lock = writable && code == TK_SYSCFG_RW_CONFIG ? tk_syscfg_rw_file_lock() : -1;
    cJSON *root = nullptr;
    bool can_write = writable && (code != TK_SYSCFG_RW_CONFIG || file_lock >= 0);
    // An unreadable file leaves rc at 16 and creates no value; cJSON_Delete below accepts the NULL
    // root.
    if (can_write && (root = tk_syscfg_read_json(path)) != nullptr) {
        cJSON *value = cJSON_CreateString(text);
        // cJSON_GetObjectItem matches case-insensitively, so setting Foo over a stored foo
        // replaces it instead of adding a second key.
        cJSON *old = cJSON_GetObjectItem(root, key);
        // Replacing through the stored name keeps the key's spelling and place.
        if (old)
            cJSON_ReplaceItemInObjectCaseSensitive(root, old->string, value);
        else
            cJSON_AddItemToObject(root, key, value);
        rc = tk_syscfg_write_json(path, root);
    }
    cJSON_Delete(root);
    tk_syscfg_rw_file_unlock(file_lock);
    tk_syscfg_unlock();
    return rc;
}

int tk_api_syscfg_single_set(int code, const char *key, const char *text)
{
    // Returns 0 whatever the checked write did; callers needing the outcome use
    // tk_api_syscfg_single_set_checked.
    tk_api_syscfg_single_set_checked(code, key, text);
    return 0;
}

int tk_api_syscfg_default_get(int code, const char *key, char *buf, int len)
{
    // Only the read-write and image configs have default files; the code is checked before the
    // arguments, the reverse of tk_api_syscfg_single_get, though both fail with 16.
    const char *path = code == TK_SYSCFG_RW_CONFIG ? "/etc/rw_config_default.json"
                       : code == TK_SYSCFG_RW_IMG  ? "/etc/rw_img_config_default.json"
                                                   : nullptr;
    if (!path) {
        tk_log_error("Read config file failed, syscfg_type:%d.", code);
        return TK_ERR_FAIL;
    }
    if (!key || !buf || len <= 0) {
        tk_log_error("syscfg single get error: params error.");
        return TK_ERR_FAIL;
    }
    if (!tk_syscfg_lock())
        return TK_ERR_FAIL;
    int rc = get_from(path, key, buf, len);
    tk_syscfg_unlock();
    return rc;
}
