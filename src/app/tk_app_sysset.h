// The settings actions behind the settings window and the system operations of
// the application: the controlled reboot, the factory reset, cache drop, power
// control with the task "tk_app_sysset", the schedule timers' start callbacks and
// the command mailbox read by an outside process.
#pragma once

#include "tk_app_dispatch.h"
#include "tov_timer.h"

#include <cstdint>

extern "C" {

/* Settings actions: run on "sm", each answers through tk_app_iot_reply. */
int tk_app_sysset_set_access_mode(int session, const char *msg_id, int mode);
int tk_app_sysset_set_password(int session, const char *old_password, const char *new_password,
                               const char *msg_id);
int tk_app_sysset_set_image_inversion(int session, const char *msg_id, int mode);
int tk_app_sysset_set_md_enable(int session, const char *msg_id, int value);
int tk_app_sysset_set_md_level(int session, const char *msg_id, int value);
int tk_app_sysset_get_ability(int session, const char *msg_id);
int tk_app_sysset_get_config(int session, const char *msg_id);
int tk_app_sysset_get_alarm_plan(int session, const char *msg_id);
// Both take over the body's timer list and free it on every path.
int tk_app_sysset_set_alarm_plan(int session, const char *msg_id, tk_app_timer_body *body);
int tk_app_sysset_set_pvr_timer(int session, const char *msg_id, tk_app_timer_body *body);
// Power control: a non-zero switch powers on (a reboot, unless already on); 0
// powers off until switched on. timer_enable arms the power-on watch. Returns 0.
int tk_app_sysset_power_control(int power_switch, int timer_enable);

// Sets the power state on, registers the power-off callback and starts the task
// "tk_app_sysset", which every 200 ms restarts a camera powered off for a period
// once its power-on time has passed. 0, or the task creation's failure.
int tk_app_sysset(void);
// The power-off callback that the shutdown timer calls with the period (seconds):
// the camera stops serving and comes back 30 s before the period ends.
typedef void (*tk_app_shutdown_cb)(uint32_t duration_s);
void tk_api_sysset_set_shutdown_cb(tk_app_shutdown_cb cb);
// The power-on time of a powered-off camera (UTC seconds, 0 none) and the state.
uint64_t tk_app_sysset_poweron_time(void);
int tk_app_sysset_is_power_on(void);

/* Schedule timers: the start callback of each timer kind (NULL for kinds 1, 10
   and others), given to the plan loader. */
TimerNotifyFunc tk_api_sysset_timer_start_callback_get(int kind);
int tk_api_sysset_ircut_timer_start_callback(TimerNotifyInfo *info);
int tk_api_sysset_shutdown_timer_start_callback(TimerNotifyInfo *info);
int tk_api_sysset_reboot_timer_start_callback(TimerNotifyInfo *info);
// Given to plan entries whose kind has no action here: logs the entry only.
int tk_api_sysset_plan_unsupported_cb(TimerNotifyInfo *info);

// Type 1: SMM_SYS_UPGRADING (p1 1, p2 1); 2: SMM_SYS_UPGRADED; 0: 0x2000001d.
void tk_app_upgrade_notify(int type);

// Reboot types: 0 plain, 1 waits for a running upgrade, 2 does not tell the cloud.
enum { TK_REBOOT_PLAIN = 0, TK_REBOOT_AFTER_UPGRADE = 1, TK_REBOOT_QUIET = 2 };

// Persistent-log line, sync, cloud status, watchdog reboot in 2 s, board reboot.
// Returns 16 when the board is still running afterwards.
int tk_api_sysset_reboot(const char *caller, int line, int type);
void tk_app_sysset_reset_to_factory_default(void);
int tk_api_flash_data_reset(void);
int tk_api_sync_drop_caches(void);

// The command mailbox: System V shared memory key 5566, 516 bytes
// {int32 pending; char text[512]}, created 0600; the outside reader clears
// pending. Writers of this process take turns under one lock.
#define TK_SHM_CMD_KEY 5566
#define TK_SHM_CMD_TEXT 512
typedef struct tk_shm_cmd {
    int32_t pending;
    char text[TK_SHM_CMD_TEXT];
} tk_shm_cmd;

void tk_api_shm_cmd_init(void);
void tk_api_shm_cmd_deinit(void);
// Mode 0 "upload_log_auto", mode 1 "upload_log_manual&<phone>" (an empty phone
// gives "upload_log_manual&"; none, or another mode, an empty text). The phone
// must be digits with an optional leading "+", at most 20 digits: otherwise 1
// and nothing is written. 16 while the previous command is still pending, else 0
// (also when the mailbox is not attached: logged).
int tk_api_upload_log(int mode, const char *phone);
// Loads the plans (once), writes "boot_completed" and reports "DeviceStatus" 1
// twice; 16 while the mailbox is busy (the main loop calls again), 0 once sent.
int tk_api_boot_completed_notify(void);
int tk_api_is_boot_completed(void);

// Services of later modules that these operations call; until one registers,
// the call logs that the service is absent.
// The cloud's number properties: 0 stream quality, 1 image flip, 3 "DeviceStatus".
enum { TK_REPORT_VIDEO_QUALITY = 0, TK_REPORT_IMAGE_FLIP = 1, TK_REPORT_DEVICE_STATUS = 3 };
typedef int (*tk_app_number_report_fn)(int type, int value);
typedef int (*tk_app_plan_load_fn)(void); // loads the timer-file plans
void tk_app_register_number_report(tk_app_number_report_fn fn);
int tk_app_number_report(int type, int value);
void tk_app_sysset_register_plan_load(tk_app_plan_load_fn fn);

} // extern "C"
