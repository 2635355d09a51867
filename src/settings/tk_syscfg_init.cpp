// Start-up of the settings store: every settings file, in a fixed order, from its
// /etc default (the model variant of the product, or a cloud copy that carries a
// higher "version"), or from a built-in default.
#include "tk_json.h"
#include "tk_syscfg_internal.h"
#include "tk_hdi_flash.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_product.h"
#include "tk_root.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loader that tk_api_syscfg_module_init runs after the files exist. While it is null,
// timer_init_default runs instead. It is atomic so that registering and loading it from different
// threads is not a data race.
std::atomic<tk_syscfg_timer_init_fn> timer_init_fn{nullptr};
// Handler that tk_api_syscfg_set_zone forwards to. While it is null, set_zone_default answers
// instead.
std::atomic<tk_syscfg_set_zone_fn> set_zone_fn{nullptr};

// label names the folder in the failure line "<label> dir not ready.".
bool make_dir(const char *dir, const char *label)
{
    // A folder that already exists (EEXIST) counts as ready, so every start after the first passes
    // here. The mode 0755 applies only when the folder is created.
    if (mkdir(tk_path(dir).c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    tk_log_error("%s dir not ready.", label);
    return false;
}

bool file_exists(const char *path)
{
    // F_OK tests only that the path exists, not that it can be read. A file that exists but cannot
    // be read still fails later in tk_syscfg_read_text.
    return access(tk_path(path).c_str(), F_OK) == 0;
}

// A settings file is good when it parses as a JSON object ("{}" included).
bool tk_api_syscfg_parse_check(const char *path)
{
    std::string text;
    // Settings files are stored with a trailing NUL, and strlen stops there. A file holding "{}"
    // plus its NUL measures 2 and passes; an empty or one-character file is rejected without being
    // parsed.
    if (!file_exists(path) || !tk_syscfg_read_text(path, &text) || strlen(text.c_str()) < 2)
        return false;
    cJSON *root = tk_json_parse(text.c_str());
    // The parsed tree is dumped only at log level 3 or above. It goes through the redacting
    // printer so that password and secret values stay out of the debug log.
    if (root && tk_tbx_get_log_level() >= 3) {
        char *dump = tk_syscfg_print_redacted(root);
        tk_log_debug("sysconf parse:\n %s", dump ? dump : "");
        cJSON_free(dump);
    }
    // cJSON_IsObject is false for a NULL tree. So a parse failure, and valid JSON that is an
    // array, string or number, all count as broken.
    bool good = cJSON_IsObject(root);
    cJSON_Delete(root);
    return good;
}

// The "version" of a default or cloud copy as a number; false when it has none.
bool read_version(const char *path, long *version)
{
    // A missing or unreadable file gives NULL. cJSON_GetObjectItem then returns NULL, and the
    // result is false.
    cJSON *root = tk_syscfg_read_json(path);
    const cJSON *item = cJSON_GetObjectItem(root, "version");
    // The version must be a JSON string: a numeric "version" counts as none. atol turns "12" into
    // 12 and text that does not start with digits into 0.
    bool ok = cJSON_IsString(item);
    if (ok)
        *version = atol(item->valuestring);
    cJSON_Delete(root);
    return ok;
}

// The model variant when it reads and is not empty, else the plain default.
const char *variant_or(const char *variant, const char *plain)
{
    std::string text;
    // A null variant means the product has no model-specific default.
    if (!variant)
        return plain;
    // The variant is chosen only when it exists, reads and is not empty. Otherwise the failure is
    // logged and the plain default is used.
    if (file_exists(variant) && tk_syscfg_read_text(variant, &text) && !text.empty())
        return variant;
    tk_log_error("read %s failed.", variant);
    return plain;
}

int write_text(const char *target, const std::string &text)
{
    // size() + 1 writes the terminating NUL too, which keeps the on-disk format that
    // tk_api_syscfg_parse_check measures with strlen.
    int rc = tk_syscfg_write_bytes(target, text.c_str(), text.size() + 1);
    if (rc != 0)
        tk_log_error("write %s failed.", target);
    return rc;
}

// Installs the default, or the cloud copy when both carry a version and the
// cloud's is higher.
int install_default(const char *label, const char *def, const char *cloud, const char *target)
{
    long def_version = 0, cloud_version = 0;
    // Without a version in the default, the step fails even when a newer cloud copy exists.
    if (!read_version(def, &def_version)) {
        tk_log_error("read js version %s failed.", def);
        return TK_ERR_FAIL;
    }
    tk_log_debug("read js version %ld.", def_version);
    bool use_cloud = false;
    // A missing cloud copy, or one without a version, leaves use_cloud false. Example: default 3
    // and cloud 5 installs the cloud copy; default 3 and cloud 3 installs the default, because the
    // cloud copy must be strictly higher.
    if (cloud && file_exists(cloud) && read_version(cloud, &cloud_version)) {
        tk_log_debug("read cloud js version %ld.", cloud_version);
        use_cloud = cloud_version > def_version;
    }
    // use_cloud is printed as 0 or 1.
    tk_log_info("%s use_js : %ld user %s config!!!", label, (long)use_cloud, use_cloud ? "cloud" : "local");
    const char *chosen = use_cloud ? cloud : def;
    std::string text;
    if (!tk_syscfg_read_text(chosen, &text)) {
        tk_log_error("read %s failed.", chosen);
        return TK_ERR_FAIL;
    }
    if (strcmp(target, tk_api_syscfg_path(TK_SYSCFG_RW_CONFIG)) == 0) { // shared with tkwebserver
        // When the file lock cannot be taken, nothing is written and the step reports TK_ERR_FAIL.
        int lock = tk_syscfg_rw_file_lock();
        int rc = lock >= 0 ? write_text(target, text) : TK_ERR_FAIL;
        tk_syscfg_rw_file_unlock(lock);
        return rc;
    }
    return write_text(target, text);
}

int write_builtin(const char *target, cJSON *root)
{
    // Takes ownership of root: it is deleted whether the write succeeds or not. A null root,
    // meaning a failed build, makes the step fail.
    int rc = root ? tk_syscfg_write_json(target, root) : TK_ERR_FAIL;
    cJSON_Delete(root);
    return rc;
}

int ro_init(void)
{
    // Only product kind 23 tries a variant file. If that variant is missing or empty, the plain
    // default is used.
    const char *def = tk_product_kind_is(23)
                          ? variant_or("/etc/ro_config_default_PX519.json", "/etc/ro_config_default.json")
                          : "/etc/ro_config_default.json";
    return install_default("ro config", def, "/data/config/cloud/ro_config_cloud.json",
                           tk_api_syscfg_path(TK_SYSCFG_RO_CONFIG));
}

int rw_init(void)
{
    // Both folders must exist before the install, and the failure of either stops this step. The
    // later targets under /data/config/user rely on this step having made that folder.
    if (!make_dir("/data/config/user", "user") || !make_dir("/data/config/cloud", "cloud"))
        return TK_ERR_FAIL;
    int kind = tk_product_kind();
    // Example: kind 2 selects the RIP variant. If that file is empty, variant_or falls back to
    // /etc/rw_config_default.json. Kinds not listed go straight to the plain default.
    const char *variant = kind == 17              ? "/etc/rw_config_default_Alert.json"
                          : kind == 1 || kind == 2 ? "/etc/rw_config_default_RIP.json"
                          : kind == 18             ? "/etc/rw_config_default_Double_light.json"
                                                   : nullptr;
    return install_default("rw config", variant_or(variant, "/etc/rw_config_default.json"),
                           "/data/config/cloud/rw_config_cloud.json", tk_api_syscfg_path(TK_SYSCFG_RW_CONFIG));
}

int img_init(void)
{
    // This file has no model variant. Its default still needs a "version" to be installed.
    return install_default("rw img config", "/etc/rw_img_config_default.json",
                           "/data/config/cloud/rw_img_config_cloud.json", tk_api_syscfg_path(TK_SYSCFG_RW_IMG));
}

int wifi_init(void)
{
    // Built-in contents: {"rw_wifi_cur_ssid":"","rw_wifi_list":[]}. If root is NULL,
    // cJSON_AddArrayToObject returns NULL, so that check also catches a failed create.
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "rw_wifi_cur_ssid", "");
    if (!cJSON_AddArrayToObject(root, "rw_wifi_list")) {
        tk_log_error("read WIFI default failed.");
        cJSON_Delete(root);
        return TK_ERR_FAIL;
    }
    return write_builtin(tk_api_syscfg_path(TK_SYSCFG_RW_WIFI), root);
}

int ptz_init(void)
{
    const char *def = tk_product_kind_is(23)
                          ? variant_or("/etc/rw_ptz_config_default_PX519.json", "/etc/rw_ptz_config_default.json")
                          : "/etc/rw_ptz_config_default.json";
    // Unlike install_default, there is no cloud copy and no version check here: the chosen default
    // is copied as it stands.
    std::string text;
    if (!tk_syscfg_read_text(def, &text)) {
        tk_log_error("read %s failed.", def);
        return TK_ERR_FAIL;
    }
    return write_text(tk_api_syscfg_path(TK_SYSCFG_RW_PTZ), text);
}

int cruise_init(void)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) {
        tk_log_error("cJSON_CreateObject failed.\n");
        return TK_ERR_FAIL;
    }
    // The cruise path starts as an empty string. It is written to TK_SYSCFG_CRUISE_FILE directly,
    // not through tk_api_syscfg_path.
    cJSON_AddStringToObject(root, "rw_ptz_cruise_path", "");
    return write_builtin(TK_SYSCFG_CRUISE_FILE, root);
}

int factory_init(void)
{
    cJSON *root = cJSON_CreateObject();
    // Each of the three keys starts as "none". If the create failed, the adds do nothing and
    // write_builtin reports the null root.
    for (const char *key : {"rw_factory_runtime", "rw_factory_button", "rw_factory_wifi"})
        cJSON_AddStringToObject(root, key, "none");
    return write_builtin(tk_api_syscfg_path(TK_SYSCFG_RW_FACTORY), root);
}

int irregular_init(void)
{
    std::string text;
    // The /etc default is copied as it stands: no model variant, cloud copy or version applies.
    if (!tk_syscfg_read_text("/etc/rw_irregular_default.json", &text)) {
        tk_log_error("read %s failed.", "/etc/rw_irregular_default.json");
        return TK_ERR_FAIL;
    }
    return write_text(TK_SYSCFG_IRREGULAR_FILE, text);
}

// One start-up step. name is used in the start and end debug lines, and failure is the text logged
// when run returns nonzero.
struct file_step {
    const char *name;
    const char *target; // restored only when missing or broken; NULL: always
    int (*run)(void);
    const char *failure;
};

// Steps run in this order. rw_init comes before the later steps because it creates
// /data/config/user, where their targets live. The ro step has no target, so it is reinstalled at
// every start.
const file_step file_steps[] = {
    {"tk_api_ro_syscfg_init", nullptr, ro_init, "tk_api_ro_syscfg_init failed."},
    {"tk_api_rw_syscfg_init", "/data/config/user/rw_config.json", rw_init, "tk_api_rw_syscfg_init failed."},
    {"tk_api_rw_img_syscfg_init", "/data/config/user/rw_img_config.json", img_init, "tk_api_rw_img_syscfg_init failed."},
    {"tk_api_wifi_syscfg_init", "/data/config/user/rw_wifi_config.json", wifi_init, "tk_api_wifi_syscfg_init failed."},
    {"tk_api_rw_ptz_syscfg_init", "/data/config/user/rw_ptz_config.json", ptz_init, "tk_api_rw_syscfg_init failed."},
    {"tk_api_rw_cruise_path_syscfg_init", TK_SYSCFG_CRUISE_FILE, cruise_init, "tk_api_rw_cruise_path_syscfg_init failed."},
    {"tk_api_rw_factory_syscfg_init", "/data/config/user/rw_factory_config.json", factory_init, "tk_api_rw_factory_syscfg_init failed."},
    {"tk_api_rw_irregular_syscfg_init", TK_SYSCFG_IRREGULAR_FILE, irregular_init, "tk_api_rw_irregular_syscfg_init failed."},
};

int timer_init_default(void)
{
    tk_log_info("no schedule-file loader registered, schedules not loaded");
    return 0;
}

// unused is ignored here, as it is by the fallback. Only the index and the remainder are logged.
int set_zone_default(int index, int unused, int remainder_ms)
{
    tk_log_info("no time module registered, zone index %d (%d ms) not applied", index, remainder_ms);
    return 0;
}

// Under the store lock, so that a write already running is complete before the
// data partition is erased.
void frozen_for_reset(void)
{
    // The freeze happens even if the lock could not be taken. Unlock is called only when the lock
    // was actually held.
    bool locked = tk_syscfg_lock();
    tk_syscfg_freeze();
    if (locked)
        tk_syscfg_unlock();
}

} // namespace

// Returns 0 on every path: each failure is only logged.
int tk_api_syscfg_files_init(void)
{
    tk_log_debug("tk_api_syscfg_files_init start");
    // The store mutex must exist before any step or accessor takes tk_syscfg_lock.
    if (!tk_syscfg_mutex_create()) {
        tk_log_error("malloc failed.");
        return 0;
    }
    // /data/config must exist before its temporaries are cleared and before its user and cloud
    // subfolders are made.
    if (!make_dir("/data/config", "/data/config"))
        return 0;
    // Leftover temporaries are cleared before any step writes.
    for (const char *dir : {"/data/config", "/data/config/user", "/tmp"})
        tk_syscfg_remove_stale_temps(dir);
    // The device-information file is rebuilt at every start. A failure there does not stop the
    // other files.
    if (tk_api_ro_device_info_syscfg_init() != 0)
        tk_log_error("tk_api_ro_device_info_syscfg_init failed.");
    // A failed file does not keep the later ones from being created.
    for (const file_step &step : file_steps) {
        // A target that parses as a JSON object is kept as the user left it. A missing target, or
        // one holding, say, "[]", is rebuilt from its default.
        if (step.target && tk_api_syscfg_parse_check(step.target))
            continue;
        tk_log_debug("%s start", step.name);
        if (step.run() != 0)
            tk_log_error("%s", step.failure);
        tk_log_debug("%s end", step.name);
    }
    tk_log_debug("tk_api_syscfg_files_init end");
    return 0;
}

int tk_api_syscfg_module_init(void)
{
    static std::once_flag hook_once;
    // The flash-reset hook is added once, even when module init is called again.
    std::call_once(hook_once, [] { tk_hdi_flash_data_reset_hook_add(frozen_for_reset); });
    if (tk_api_syscfg_files_init() != 0)
        tk_log_error("json init failed.");
    char version[64];
    // Runs after the files exist, so both files are in place. Each start copies the software
    // version from the device information into rw_config as rw_product_sw_ver; the version must
    // fit in 64 bytes.
    if (tk_api_syscfg_single_get(TK_SYSCFG_RO_DEVICE_INFO, "ro_product_sw_ver", version, sizeof version) == 0)
        tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_product_sw_ver", version);
    // The pointer is loaded once, so the null test and the call use the same value.
    tk_syscfg_timer_init_fn timer_init = timer_init_fn.load();
    if ((timer_init ? timer_init : timer_init_default)() != 0)
        tk_log_error("tk_api_syscfg_timer_init  failed.");
    return 0;
}

void tk_api_syscfg_timer_init_register(tk_syscfg_timer_init_fn fn)
{
    // May be called before or after module init. Passing null brings back the default.
    timer_init_fn = fn;
}

void tk_api_syscfg_set_zone_register(tk_syscfg_set_zone_fn fn)
{
    set_zone_fn = fn;
}

int tk_api_syscfg_set_zone(int index, int unused, int remainder_ms)
{
    tk_syscfg_set_zone_fn fn = set_zone_fn.load();
    // Falls back to set_zone_default while no handler is registered, forwarding all three
    // arguments.
    return (fn ? fn : set_zone_default)(index, unused, remainder_ms);
}
