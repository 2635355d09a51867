// Process-wide services of the core: the build revision, the flags that ask for a
// reboot and mark a firmware upgrade, the open-file watch, and the entry points of
// services that later modules provide (controlled reboot, storage monitor).
#pragma once

extern "C" {

const char *tk_version_svn_path(void);
int tk_version_svn_number(void);

// Set once, never cleared.
void tk_pub_upgrading_set(void);
int tk_pub_upgrading_get(void);
// Notes the request in the persistent log and sets the flag the main loop reads.
void tk_pub_set_reboot(const char *caller, int line);
int tk_pub_reboot_requested(void);
// The controlled reboot (type 0) through the registered service.
int tk_pub_reboot(const char *caller, int line);

// Counts consecutive checks of /proc/sys/fs/file-nr above 1024 allocated handles;
// 1 once the count exceeds 3, else 0.
int tov_get_socket_num(void);

// Starts the storage monitor through the registered service; 0.
int tk_storage_start(void);

// Services of later modules. Until one registers, the call logs that the service
// is absent. NULL restores that default.
typedef int (*tk_pub_reboot_fn)(const char *caller, int line, int type);
typedef int (*tk_storage_start_fn)(void);
void tk_pub_reboot_register(tk_pub_reboot_fn fn);
void tk_storage_start_register(tk_storage_start_fn fn);

} // extern "C"
