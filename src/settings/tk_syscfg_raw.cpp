// The settings files that hold raw JSON (the cruise path, the detection and cover
// shapes), the camera ability document, and the plain file helpers.
#include "tk_json.h"
#include "tk_syscfg_internal.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Copies the formatted print of item into buf when it fits; 0 or 16.
int copy_printed(const cJSON *item, const char *name, char *buf, int len)
{
    char *text = cJSON_Print(item);
    if (!text) {
        tk_log_error("cJSON_Print get buffer failed.");
        return TK_ERR_FAIL;
    }
    size_t need = strlen(text);
    int rc = TK_ERR_FAIL;
    if (need < (size_t)len) {
        memcpy(buf, text, need + 1);
        rc = 0;
    } else {
        tk_log_error("Buffer len is  too short name:%s need size:%lu", name, (unsigned long)need + 1);
    }
    cJSON_free(text);
    return rc;
}

bool is_json(const char *text)
{
    cJSON *value = text ? tk_json_parse(text) : nullptr;
    cJSON_Delete(value);
    return value != nullptr;
}

} // namespace

int tk_api_syscfg_cruise_get(const char *key, char *buf, int len)
{
    if (!buf || len <= 0 || !tk_syscfg_lock())
        return 0;
    cJSON *root = tk_syscfg_read_json(TK_SYSCFG_CRUISE_FILE);
    const cJSON *item = cJSON_GetObjectItem(root, "rw_ptz_cruise_path");
    if (root && !item)
        tk_log_error("json find failed p_name:%s", key ? key : "");
    if (item) {
        // Into a copy first: the caller's buffer stays untouched on failure.
        std::vector<char> out(len);
        if (copy_printed(item, key ? key : "", out.data(), len) == 0)
            memcpy(buf, out.data(), len);
    }
    cJSON_Delete(root);
    tk_syscfg_unlock();
    return 0;
}

// The file holds the object and its terminating NUL, as every settings file.
// Text that is not JSON, or longer than the file may be, is refused instead of
// being cut into a file that the next start would throw away.
int tk_api_syscfg_cruise_set(const char *key, const char *json)
{
    if (!key || !is_json(json)) {
        tk_log_error("value not json %s ", json ? json : "(null)");
        return 0;
    }
    std::vector<char> file(TK_SYSCFG_WORK_BUF_LEN, '\0');
    int n = snprintf(file.data(), file.size(), "{\"%s\":%s}\n", key, json);
    if (n < 0 || n > TK_SYSCFG_WORK_BUF_LEN - 2) {
        tk_log_error("cruise path of %d characters does not fit, not stored", n);
        return 0;
    }
    if (!tk_syscfg_lock())
        return 0;
    if (tk_syscfg_writable(key) && tk_syscfg_write_bytes(TK_SYSCFG_CRUISE_FILE, file.data(), (size_t)n + 1) != 0)
        tk_log_error("write config file failed.");
    tk_syscfg_unlock();
    return 0;
}

int tk_api_syscfg_irregular_get(const char *key, char *buf, int len)
{
    if (!key || !buf || len <= 0 || !tk_syscfg_lock())
        return 0;
    cJSON *root = tk_syscfg_read_json(TK_SYSCFG_IRREGULAR_FILE);
    const cJSON *item = cJSON_GetObjectItem(root, key);
    if (cJSON_IsObject(item)) {
        std::vector<char> out(len);
        if (copy_printed(item, key, out.data(), len) == 0)
            memcpy(buf, out.data(), len);
    }
    cJSON_Delete(root);
    tk_syscfg_unlock();
    return 0;
}

int tk_api_syscfg_irregular_set(const char *key, const char *json)
{
    cJSON *value = json ? tk_json_parse(json) : nullptr;
    if (!key || !value) {
        tk_log_error("value not json %s ", json ? json : "(null)");
        cJSON_Delete(value);
        return 0;
    }
    if (!tk_syscfg_lock()) {
        cJSON_Delete(value);
        return 0;
    }
    cJSON *root = tk_syscfg_writable(key) ? tk_syscfg_read_json(TK_SYSCFG_IRREGULAR_FILE) : nullptr;
    if (root) {
        cJSON *old = cJSON_GetObjectItem(root, key);
        if (old)
            cJSON_ReplaceItemInObjectCaseSensitive(root, old->string, value);
        else
            cJSON_AddItemToObject(root, key, value);
        value = nullptr;
        tk_syscfg_write_json(TK_SYSCFG_IRREGULAR_FILE, root);
    }
    cJSON_Delete(value);
    cJSON_Delete(root);
    tk_syscfg_unlock();
    return 0;
}

int tk_api_syscfg_ability_get(const char *name, char *buf, int len)
{
    if (!buf || len <= 0)
        return 0;
    cJSON *root = tk_syscfg_read_json(TK_SYSCFG_ABILITY_FILE);
    if (root)
        copy_printed(root, name ? name : "", buf, len);
    cJSON_Delete(root);
    return 0;
}

int tk_api_syscfg_read_config_file(const char *path, char *buf, int size)
{
    FILE *f = path && buf && size > 0 ? fopen(tk_path(path).c_str(), "rb") : nullptr;
    if (!f) {
        perror("fopen");
        tk_log_error("config file open failed:%s", path ? path : "(null)");
        return TK_ERR_FAIL;
    }
    size_t n = fread(buf, 1, (size_t)size - 1, f);
    buf[n] = '\0';
    fclose(f);
    return 0;
}

int tk_api_syscfg_write_config_file(const char *path, const char *data, int len)
{
    if (!path || !data || len < 0) {
        tk_log_error("create file failed");
        return TK_ERR_FAIL;
    }
    return tk_syscfg_write_bytes(path, data, (size_t)len);
}
