// System operations of the application: the controlled reboot, the factory reset,
// cache drop, and the command mailbox read by an outside process.
#pragma once

#include <cstdint>

extern "C" {

// Reboot types: 0 plain, 1 waits for a running upgrade, 2 does not tell the cloud.
enum { TK_REBOOT_PLAIN = 0, TK_REBOOT_AFTER_UPGRADE = 1, TK_REBOOT_QUIET = 2 };

// Persistent-log line, sync, cloud status, watchdog reboot in 2 s, board reboot.
// Returns 16 when the board is still running afterwards.
int tk_api_sysset_reboot(const char *caller, int line, int type);
void tk_app_sysset_reset_to_factory_default(void);
int tk_api_flash_data_reset(void);
int tk_api_sync_drop_caches(void);

// The command mailbox: System V shared memory key 5566, 516 bytes
// {int32 pending; char text[512]}; the outside reader clears pending.
#define TK_SHM_CMD_KEY 5566
#define TK_SHM_CMD_TEXT 512
typedef struct tk_shm_cmd {
    int32_t pending;
    char text[TK_SHM_CMD_TEXT];
} tk_shm_cmd;

void tk_api_shm_cmd_init(void);
void tk_api_shm_cmd_deinit(void);
// Mode 0 "upload_log_auto", mode 1 "upload_log_manual&<phone>". 16 while the
// previous command is still pending, else 0.
int tk_api_upload_log(int mode, const char *phone);
int tk_api_boot_completed_notify(void);
int tk_api_is_boot_completed(void);

// Services of later modules that these operations call; until one registers,
// the call logs that the service is absent.
typedef void (*tk_app_status_report_fn)(int device_status); // cloud "DeviceStatus"
typedef int (*tk_app_plan_load_fn)(void);                   // loads the timer-file plans
void tk_app_sysset_register_status_report(tk_app_status_report_fn fn);
void tk_app_sysset_register_plan_load(tk_app_plan_load_fn fn);

} // extern "C"
