// The web login record: user, password and whether a login must match them. It
// is kept in an owner-only file replaced atomically, so a password set once still
// holds after a restart. Without a readable file the built-in record holds:
// "admin" with "907183", no login required.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "tk_json.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_syscfg.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char kUserKey[] = "username", kPasswdKey[] = "passwd", kRequiredKey[] = "required";

void builtin(tk_setting_login *rec)
{
    memset(rec, 0, sizeof *rec);
    snprintf(rec->passwd, sizeof rec->passwd, "907183");
    snprintf(rec->username, sizeof rec->username, "admin");
}

bool copy_text(const cJSON *root, const char *key, char *out, size_t size)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsString(item) || strlen(item->valuestring) >= size)
        return false;
    snprintf(out, size, "%s", item->valuestring);
    return true;
}

} // namespace

void tk_setting_login_load(tk_setting_login *rec)
{
    builtin(rec);
    if (access(tk_path(TK_SETTING_WEB_LOGIN_FILE).c_str(), F_OK) != 0)
        return;
    char text[512] = "";
    if (tk_api_syscfg_read_config_file(TK_SETTING_WEB_LOGIN_FILE, text, sizeof text) != 0)
        return;
    cJSON *root = tk_json_parse(text);
    tk_setting_login read = {};
    const cJSON *required = cJSON_GetObjectItemCaseSensitive(root, kRequiredKey);
    if (copy_text(root, kUserKey, read.username, sizeof read.username) &&
        copy_text(root, kPasswdKey, read.passwd, sizeof read.passwd) && cJSON_IsNumber(required)) {
        read.required = required->valueint ? 1 : 0;
        // An all-empty record counts as none, like one never written.
        if (read.username[0] || read.passwd[0] || read.required)
            *rec = read;
    } else {
        tk_log_error("%s unreadable, the built-in login holds", TK_SETTING_WEB_LOGIN_FILE);
    }
    cJSON_Delete(root);
}

int tk_setting_login_save(const tk_setting_login *rec)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, kUserKey, rec->username);
    cJSON_AddStringToObject(root, kPasswdKey, rec->passwd);
    cJSON_AddNumberToObject(root, kRequiredKey, rec->required);
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    int rc = text ? tk_api_syscfg_write_config_file(TK_SETTING_WEB_LOGIN_FILE, text, (int)strlen(text)) : 16;
    cJSON_free(text);
    if (rc != 0)
        tk_log_error("web login not stored");
    return rc;
}
