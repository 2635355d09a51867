// Shared inside the settings store: whole-file JSON reads and atomic writes, the
// store lock, and the start-up steps' helpers.
#pragma once

#include "tk_syscfg.h"

#include <cjson/cJSON.h>
#include <string>

// Files are read whole; a settings file never comes near this size, and a write
// that would pass it is refused, so no stored value can make a file unreadable.
#define TK_SYSCFG_FILE_MAX (1024 * 1024)

// Reads the whole file; false (logged) when it cannot be read or is too long.
bool tk_syscfg_read_text(const char *path, std::string *text);
// Reads and parses; NULL (logged) when the file cannot be read or parsed.
cJSON *tk_syscfg_read_json(const char *path);
// Prints with cJSON's formatted printer and replaces the file with the text and
// its NUL. 0 or 16.
int tk_syscfg_write_json(const char *path, const cJSON *root);
// Replaces the file atomically: temporary file, fsync, rename, fsync of the folder.
int tk_syscfg_write_bytes(const char *path, const char *data, size_t len);
// Removes temporary files that a killed writer left beside the settings files.
void tk_syscfg_remove_stale_temps(const char *dir);

// The store mutex, created by start-up; false (logged) before it exists.
bool tk_syscfg_lock(void);
void tk_syscfg_unlock(void);
bool tk_syscfg_mutex_create(void);
// Held across every rewrite of rw_config.json (see TK_SYSCFG_RW_LOCK_FILE).
int tk_syscfg_rw_file_lock(void);
void tk_syscfg_rw_file_unlock(int fd);
// True once the data partition is being reset: writes are refused from then on.
bool tk_syscfg_frozen(void);
void tk_syscfg_freeze(void);
// False (logged with what) while frozen.
bool tk_syscfg_writable(const char *what);

// Copy of root for debug dumps, with the values of password and secret keys hidden.
char *tk_syscfg_print_redacted(const cJSON *root);

// The device-information file, rebuilt at every start.
int tk_api_ro_device_info_syscfg_init(void);
