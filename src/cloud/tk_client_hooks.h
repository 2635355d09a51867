// The services the client layer calls in modules built after it, reached through
// tables that those modules register (from tk_app_hooks_register, never from a
// static initialiser). Until a table is registered, and for every member left
// null, a default logs once that the service is not in this build and answers
// failure. A registered table must live as long as the process.
//
// table / function                       registered by
// tk_client_iot_ops_register             the cloud thing-model client
// tk_client_lv_ops_register              the Link Visual glue
// tk_client_sys_ops_register             the application (system operations)
// tk_api_client_register_sync_handler    the synchronous settings service
#pragma once

#include "tk_api_client.h"
#include "urpc_server.h"

#include <cstdint>

struct TimerNotifyInfo;

extern "C" {

typedef int (*tk_client_iot_event_fn)(intptr_t sub_handle, int event);
typedef int (*tk_client_msg_handler)(intptr_t sub_handle, iot_msg *msg);
typedef int (*tk_client_p2p_event_fn)(void *ctx, intptr_t sub_handle, int event);
typedef void (*tk_client_time_fn)(int64_t ms);

// The cloud thing-model client. Defaults: 16 (login fails, so the task "client"
// retries every 5 s), md_cells_encode leaves out empty.
typedef struct tk_client_iot_ops {
    int (*open)(const char *credential, tk_client_iot_event_fn event_cb);
    int (*set_msg_handler)(tk_client_msg_handler handler);
    int (*connect)(void);
    int (*free)(void);
    int (*post_property)(const char *text, int size);
    int (*post_event)(int type, const char *text);
    int (*set_power_state)(int on);
    int (*query_timestamp)(void);
    int (*set_time_cb)(tk_client_time_fn cb);
    int (*md_cells_encode)(const char *grid, char *out);
} tk_client_iot_ops;

// The Link Visual glue. Defaults: 16; wait_session 11 (time-out).
typedef struct tk_client_lv_ops {
    int (*init)(const char *credential, tk_client_p2p_event_fn event_cb, void *arg);
    int (*deinit)(void);
    int (*set_callback)(tk_client_msg_handler handler);
    int (*stream_send)(intptr_t handle, const tk_media_frame_info *frame, const uint8_t *data, int length);
    // 20 when the viewer's slot was freed, 11 after timeout_ms.
    int (*wait_session)(intptr_t handle, long timeout_ms);
} tk_client_lv_ops;

// The application's system operations that the cloud side asks for. Defaults:
// 16 (nothing happens); is_boot_completed 0 (plans from the cloud are refused).
typedef struct tk_client_sys_ops {
    // The controlled reboot (types as tk_api_sysset_reboot); 16 when the board
    // still runs afterwards.
    int (*reboot)(const char *caller, int line, int type);
    // The user data reset (tk_api_flash_data_reset).
    int (*data_reset)(void);
    // Log upload through the command mailbox: mode 0 automatic, 1 manual to phone.
    int (*upload_log)(int mode, const char *phone);
    // Flushes and drops the file caches.
    int (*drop_caches)(void);
    // 1 once the boot is reported complete (plans loaded), else 0.
    int (*is_boot_completed)(void);
    // Start callback of the shutdown plan's schedule entries.
    int (*shutdown_timer_start)(struct TimerNotifyInfo *info);
} tk_client_sys_ops;

// null: the defaults again.
void tk_client_iot_ops_register(const tk_client_iot_ops *ops);
void tk_client_sys_ops_register(const tk_client_sys_ops *ops);
void tk_client_lv_ops_register(const tk_client_lv_ops *ops);
// The RPC callback of the web program's channel; default: no reply (the RPC server
// then answers "no callback").
void tk_api_client_register_sync_handler(urpc_callback handler);

// The services as the layer calls them (registered member or default).
const tk_client_iot_ops *tk_client_iot(void);
const tk_client_lv_ops *tk_client_lv(void);
const tk_client_sys_ops *tk_client_sys(void);
// Always the same function; calls the handler registered at the time of the call.
int tk_client_sync_dispatch(void *arg, const char *request, char **reply);

} // extern "C"
