// Helpers of the settings tests: the settings files of the test root, read and
// changed directly (not through the store under test).
#pragma once

#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <cstring>
#include <map>
#include <memory>
#include <string>

// The store's files by the names the key table uses.
inline const std::map<std::string, std::string> &settings_files()
{
    static const std::map<std::string, std::string> files = {
        {"ro_config", "/data/config/ro_config.json"},
        {"rw_config", "/data/config/user/rw_config.json"},
        {"rw_wifi_config", "/data/config/user/rw_wifi_config.json"},
        {"rw_ptz_config", "/data/config/user/rw_ptz_config.json"},
        {"ro_device_info", "/tmp/ro_device_info.json"},
        {"rw_factory_config", "/data/config/user/rw_factory_config.json"},
        {"rw_img_config", "/data/config/user/rw_img_config.json"},
        {"rw_cruise_config", "/data/config/user/rw_cruise_config.json"},
        {"rw_irregular", "/data/config/user/rw_irregular.json"},
    };
    return files;
}

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Parses a file of a root (the test root when root is empty); null when it does not.
inline Json json_file(const std::string &path, const std::string &root = "")
{
    std::string text = tk_test_read((root.empty() ? tk_test_root() : root) + path);
    return Json(cJSON_Parse(text.c_str()));
}

// The string value of key in a file, or "<missing>".
inline std::string json_value(const std::string &path, const std::string &key, const std::string &root = "")
{
    Json j = json_file(path, root);
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(j.get(), key.c_str());
    return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

// Writes a JSON document the way the store does: formatted, with its NUL.
inline void json_write(const std::string &path, const cJSON *root, const std::string &root_dir = "")
{
    char *text = cJSON_Print(root);
    tk_test_write((root_dir.empty() ? tk_test_root() : root_dir) + path, std::string(text, strlen(text) + 1));
    cJSON_free(text);
}
