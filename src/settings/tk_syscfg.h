// Settings store: the camera's settings files, created at start-up from the /etc
// defaults (model variant, or a cloud copy with a higher version) and served one
// key at a time, each access a whole-file read-modify-write under one mutex.
// The per-key accessors of tk_syscfg_keys.h are its normal interface.
#pragma once

#include <cstddef>

extern "C" {

// File codes: the first argument of single get and set.
enum {
    TK_SYSCFG_RO_CONFIG = 1,      // /data/config/ro_config.json
    TK_SYSCFG_RW_CONFIG = 2,      // /data/config/user/rw_config.json
    TK_SYSCFG_RW_WIFI = 3,        // /data/config/user/rw_wifi_config.json
    TK_SYSCFG_RW_PTZ = 4,         // /data/config/user/rw_ptz_config.json
    TK_SYSCFG_RO_DEVICE_INFO = 5, // /tmp/ro_device_info.json
    TK_SYSCFG_RW_FACTORY = 6,     // /data/config/user/rw_factory_config.json
    TK_SYSCFG_RW_IMG = 7,         // /data/config/user/rw_img_config.json
};

#define TK_SYSCFG_CRUISE_FILE "/data/config/user/rw_cruise_config.json"
#define TK_SYSCFG_IRREGULAR_FILE "/data/config/user/rw_irregular.json"
#define TK_SYSCFG_ABILITY_FILE "/etc/ro_camera_ability.json"
#define TK_SYSCFG_WORK_BUF_LEN 6144 // the longest cruise file, its NUL included
// Anyone who rewrites rw_config.json (tkwebserver too) holds an exclusive flock on
// this file for the whole read-modify-write, so that no update is lost.
#define TK_SYSCFG_RW_LOCK_FILE "/data/config/user/rw_config.lock"

// Start-up (once): the settings files, "rw_product_sw_ver", the schedule files.
int tk_api_syscfg_module_init(void);
// The files alone, in their fixed order; always 0.
int tk_api_syscfg_files_init(void);
// Path of a file code, or NULL.
const char *tk_api_syscfg_path(int code);

// Copies the key's text (looked up without regard to case) when it is shorter
// than len. 0, or 16 for a bad argument, an unreadable file, a missing key, a
// value that is not text or does not fit.
int tk_api_syscfg_single_get(int code, const char *key, char *buf, int len);
// Sets the key to the text and writes the file. Always 0: a failure is logged.
int tk_api_syscfg_single_set(int code, const char *key, const char *text);
// The same with its real result, for callers that report failures: 0 or 16.
int tk_api_syscfg_single_set_checked(int code, const char *key, const char *text);
// As single get, from the plain default of code 2 or 7.
int tk_api_syscfg_default_get(int code, const char *key, char *buf, int len);

// rw_cruise_config.json: "rw_ptz_cruise_path" holds raw JSON.
int tk_api_syscfg_cruise_get(const char *key, char *buf, int len);
int tk_api_syscfg_cruise_set(const char *key, const char *json);
// rw_irregular.json: keys holding JSON objects.
int tk_api_syscfg_irregular_get(const char *key, char *buf, int len);
int tk_api_syscfg_irregular_set(const char *key, const char *json);
// The whole camera ability document.
int tk_api_syscfg_ability_get(const char *name, char *buf, int len);

// Reads at most size - 1 bytes of a file and ends them with NUL: 0 or 16.
int tk_api_syscfg_read_config_file(const char *path, char *buf, int size);
// Replaces the file with len bytes of data (temporary file, fsync, rename): 0 or 16.
int tk_api_syscfg_write_config_file(const char *path, const char *data, int len);
// How many times this process has replaced a file through the store (settings,
// timer and raw-JSON files; a file that held the bytes already is not counted):
// whoever shows settings elsewhere sees a change by this number moving.
unsigned long tk_api_syscfg_write_count(void);

// Hooks into modules built later. The schedule-file loader runs at the end of
// module init; the zone setter gets what "rw_sys_time_zone" changes to.
typedef int (*tk_syscfg_timer_init_fn)(void);
typedef int (*tk_syscfg_set_zone_fn)(int index, int unused, int remainder_ms);
void tk_api_syscfg_timer_init_register(tk_syscfg_timer_init_fn fn);
void tk_api_syscfg_set_zone_register(tk_syscfg_set_zone_fn fn);
int tk_api_syscfg_set_zone(int index, int unused, int remainder_ms);

} // extern "C"
