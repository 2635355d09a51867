// /tmp/ro_device_info.json, rebuilt at every start from /etc/version.info and the
// version and identity records of the factory flash. It holds the device secret,
// so only its owner may read it, and it is never logged.
#include "tk_syscfg_internal.h"
#include "tk_hdi_flash.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cstdio>
#include <cstring>

namespace {

const char device_info_path[] = "/tmp/ro_device_info.json";

// The value after "NAME=" on the first line of /etc/version.info naming it, with
// its line end removed; false when the file or the line is missing.
bool version_info_value(const char *name, char *out, size_t size)
{
    FILE *f = fopen(tk_path("/etc/version.info").c_str(), "r");
    if (!f) {
        tk_log_error("fopen %s failed", "/etc/version.info");
        return false;
    }
    char line[128];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        const char *at = strstr(line, name);
        if (!at || strlen(at) <= strlen(name))
            continue;
        snprintf(out, size, "%s", at + strlen(name) + 1);
        out[strcspn(out, "\r\n")] = '\0';
        found = true;
    }
    fclose(f);
    return found;
}

// A NUL-terminated text of a record field, cut at the field's end.
void add_field(cJSON *info, const char *key, const unsigned char *record, int offset, int size)
{
    char text[65];
    size_t n = size - 1 < 64 ? (size_t)size - 1 : 64;
    memcpy(text, record + offset, n);
    text[n] = '\0';
    cJSON_AddStringToObject(info, key, text);
}

struct record_field {
    const char *key;
    int offset;
    int size;
};

const record_field id_keys[] = {
    {"ro_product_sn", 32, 32},
    {"ro_product_did", 64, 32},
    {"ro_product_dev_name", 96, 32},
    {"ro_product_dev_secret", 192, 64},
};

const record_field ver_keys[] = {
    {"ro_product_device_type", TK_HDI_FLASH_VER_DEVICE_TYPE, 8},
    {"ro_product_manufacturer", TK_HDI_FLASH_VER_MANUFACTURER, 32},
    {"ro_product_brand", TK_HDI_FLASH_VER_BRAND, 36},
    {"ro_product_model_ver", TK_HDI_FLASH_VER_MODEL, 8},
    {"ro_product_hw_ver", TK_HDI_FLASH_VER_HW, 44},
    {"ro_product_key", TK_HDI_FLASH_VER_PRODUCT_KEY, 348},
};

// Fills info step by step; false when a step fails (what was found stays).
bool device_info_collect(cJSON *info)
{
    char version[33];
    if (!version_info_value("SW_VERSION", version, sizeof version)) {
        tk_log_error("not find sw_version");
        tk_log_error("tk_api_read_swversion_from_file failed.");
        return false;
    }
    tk_log_info("sw_version:%s\n", version);
    cJSON_AddStringToObject(info, "ro_product_sw_ver", version);
    char chip[65];
    if (version_info_value("CHIP", chip, sizeof chip))
        cJSON_AddStringToObject(info, "ro_product_chip", chip);

    unsigned char record[TK_HDI_FLASH_INFO_LEN];
    if (tk_hdi_flash_id_info_get(record, sizeof record) == 0)
        for (const record_field &f : id_keys)
            add_field(info, f.key, record, f.offset, f.size);
    if (tk_hdi_flash_ver_info_get(record, sizeof record) != 0) {
        tk_log_error("tk_api_syscfg_single_set tk_hdi_flash_factory_ver_info_read failed.");
        return false;
    }
    for (const record_field &f : ver_keys)
        add_field(info, f.key, record, f.offset, f.size);
    return true;
}

} // namespace

int tk_api_ro_device_info_syscfg_init(void)
{
    tk_log_debug("tk_api_ro_device_info_syscfg_init start");
    if (tk_syscfg_write_bytes(device_info_path, "{}", 3) != 0) {
        tk_log_error("tk_api_syscfg_write_config_file failed.");
        return TK_ERR_FAIL;
    }
    cJSON *info = cJSON_CreateObject();
    bool ok = device_info_collect(info);
    int rc = cJSON_GetArraySize(info) > 0 ? tk_syscfg_write_json(device_info_path, info) : 0;
    cJSON_Delete(info);
    tk_log_debug("tk_api_ro_device_info_syscfg_init end");
    return ok && rc == 0 ? 0 : TK_ERR_FAIL;
}
