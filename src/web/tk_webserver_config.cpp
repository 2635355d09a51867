// The two user settings the program reads from tovapp's settings file itself:
// the web port and the login mode. Its one write (the login mode) takes the
// settings store's lock file, so neither program loses the other's update, and
// replaces the file atomically, so tovapp never reads half a file.
#include "tk_json.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_webserver.h"

#include <cJSON.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The whole file, however the settings grow: a cut text would not parse, and
// the login would fall back to the mode without password.
const size_t CONFIG_MAX = 1024 * 1024;

cJSON *config_read(void)
{
    std::ifstream in(tk_path(WEBSERVER_RW_CONFIG), std::ios::binary);
    if (!in)
        return nullptr;
    std::string text(CONFIG_MAX + 1, '\0');
    in.read(&text[0], (std::streamsize)text.size());
    text.resize((size_t)in.gcount());
    if (text.size() > CONFIG_MAX)
        return nullptr;
    cJSON *root = tk_json_parse(text.c_str()); // stops at the store's closing NUL
    if (!root)
        tk_log_error("parse error");
    return root;
}

// The key's text, or nullptr.
const char *config_text(const cJSON *root, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A port is all digits and 1..65535.
int port_parse(const char *text)
{
    if (!text || !text[0] || strlen(text) > 5 || strspn(text, "0123456789") != strlen(text))
        return -1;
    int port = atoi(text);
    return port >= 1 && port <= 65535 ? port : -1;
}

} // namespace

int webserver_config_port(void)
{
    cJSON *root = config_read();
    int port = root ? port_parse(config_text(root, "rw_net_web_port")) : -1;
    cJSON_Delete(root);
    if (port < 0)
        port = WEBSERVER_DEFAULT_PORT;
    tk_log_info("get port:%d", port);
    return port;
}

int webserver_config_login_mode(void)
{
    cJSON *root = config_read();
    // A settings file that cannot be read says nothing about the owner's
    // choice: ask for the password rather than open the camera to anyone.
    if (!root) {
        tk_log_error("%s unreadable: password login", WEBSERVER_RW_CONFIG);
        return 1;
    }
    const char *text = config_text(root, "rw_net_web_login_mode");
    int mode = text ? atoi(text) : 0;
    cJSON_Delete(root);
    tk_log_info("get login mode:%d", mode);
    return mode;
}

int webserver_config_set_login_mode(int mode)
{
    int lock = open(tk_path(TK_SYSCFG_RW_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        tk_log_error("lock %s failed", TK_SYSCFG_RW_LOCK_FILE);
        if (lock >= 0)
            close(lock);
        return TK_ERR_FAIL;
    }
    int rc = TK_ERR_FAIL;
    cJSON *root = config_read();
    if (root) {
        std::string text = std::to_string(mode);
        cJSON *value = cJSON_CreateString(text.c_str());
        if (cJSON_GetObjectItemCaseSensitive(root, "rw_net_web_login_mode"))
            cJSON_ReplaceItemInObjectCaseSensitive(root, "rw_net_web_login_mode", value);
        else
            cJSON_AddItemToObject(root, "rw_net_web_login_mode", value);
        char *printed = cJSON_Print(root);
        if (printed) // the store's files end with a NUL, as its writer leaves them
            rc = tk_api_syscfg_write_config_file(WEBSERVER_RW_CONFIG, printed, (int)strlen(printed) + 1);
        cJSON_free(printed);
        cJSON_Delete(root);
    }
    close(lock); // releases the flock
    return rc;
}
