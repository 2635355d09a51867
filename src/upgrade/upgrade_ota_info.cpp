// Reading and rewriting /tmp/update_info. /tmp is open to every program of the
// camera, so links are never followed: a link planted there cannot make this
// root-run program write elsewhere.
#include "upgrade_ota_info.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tk_root.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int ota_info_read_raw(char *buffer)
{
    std::string path = tk_path(UPDATE_INFO_FILE);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        perror("fopen");
        tk_log_error("config file open failed:%s", UPDATE_INFO_FILE);
        return -1;
    }
    ssize_t n = read(fd, buffer, UPDATE_INFO_MAX - 1);
    close(fd);
    if (n < 0)
        return -1;
    buffer[n] = '\0';
    return 0;
}

namespace {

// Writes text and its NUL to a new file beside path and renames it over path.
int replace_file(const std::string &path, const char *text)
{
    std::string tmp = path + ".new";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    size_t len = strlen(text) + 1;
    bool ok = write(fd, text, len) == (ssize_t)len;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

} // namespace

int ota_info_set_int(const char *key, int value)
{
    char raw[UPDATE_INFO_MAX];
    if (ota_info_read_raw(raw) != 0) {
        tk_log_error("read ota info file failed.\n");
        return -1;
    }
    cJSON *root = tk_json_parse(raw);
    if (!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        tk_log_error("cJSON_Parse get root failed.\n");
        return -1;
    }
    if (cJSON_GetObjectItemCaseSensitive(root, key)) {
        cJSON_ReplaceItemInObjectCaseSensitive(root, key, cJSON_CreateNumber(value));
        tk_log_info("cJSON_ReplaceItemInObject[%s]->[%d].\n", key, value);
    } else {
        cJSON_AddNumberToObject(root, key, value);
    }
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    int rc = text ? replace_file(tk_path(UPDATE_INFO_FILE), text) : -1;
    cJSON_free(text);
    if (rc != 0)
        tk_log_error("create file failed");
    return rc;
}
