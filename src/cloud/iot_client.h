// The camera's side of the cloud thing model: one client record, its opening and
// login on the thing-model kit, the thread "iot_client_task" that drives the kit,
// the kit's callbacks (connection, property sets, service requests, event
// replies, time, firmware), the posting of properties and events, the report
// helpers the rest of tovapp calls when a setting changes, and the cloud
// firmware download.
//
// Threads: the kit's callbacks run on "iot_client_task", and so does the look
// for changes after each yield (the cloud is told every value it was not, once
// a settings file was written); the report helpers run on their callers'
// threads and call the kit directly. iot_client_free stops the
// task (and waits for it), so the callbacks use the record freely; every other
// thread reads or writes the record only under a short hold (iot_client_ref),
// which free waits for before it frees the record. The record's flags are
// single words, each written by one side.
//
// Every entry point logs "iot client not init." and answers 16 without a record.
#pragma once

#include "tk_client_hooks.h"
#include "tov_timer.h"
#include "tk_os.h"

#include <cstdint>
#include <shared_mutex>

class iot_msg;

extern "C" {


// Events passed to the event callback (the session layer's
// tk_api_client_iot_event_handle).
enum {
    IOT_CLIENT_EV_CONNECTED = 0,
    IOT_CLIENT_EV_BIND = 2,
    IOT_CLIENT_EV_UNBIND = 3,
    IOT_CLIENT_EV_DISCONNECTED = 4,
    IOT_CLIENT_EV_UPGRADE_START = 10,      // download starts, automatic-upgrade flag clear
    IOT_CLIENT_EV_AUTO_UPGRADE_START = 11, // download starts, automatic-upgrade flag set
    IOT_CLIENT_EV_UPGRADE_DONE = 12,       // upgrade finished with result 1, flag clear
    IOT_CLIENT_EV_UPGRADE_FAILED = 13,
};

typedef struct tk_iot_client {
    int32_t devid;       // IOT_Linkkit_Open's id
    int32_t connected;   // kit event 1 .. event 3
    int32_t initialised; // kit event 17 for this device
    int32_t running;     // "iot_client_task" runs
    tk_client_iot_event_fn event_cb;
    tk_client_msg_handler msg_handler;
    char product_key[21];
    char product_secret[65]; // stays empty
    char device_name[33];
    char device_secret[65];
    int32_t alarm_switch; // copy of "rw_alm_enable"
    int32_t ptz_x_range;
    int32_t ptz_y_range;
    int32_t upgrade_running; // set when a download starts; services are refused while set
    int32_t auto_upgrade;    // 1 after open; "OtaStatus" 1 clears it
    int32_t ota_timer;       // soft-timer slot of "ota timer", -1 when none
} tk_iot_client;

// ---- the record and the kit (iot_client.cpp) ----
// Opens the record and the kit. Never from a thread holding the record.
// credential: "product key,device name,device secret". 0, 1 (a comma missing)
// or 16 (no memory, or the kit refused the device).
int iot_client_open(const char *credential, int unused, tk_client_iot_event_fn event_cb, void *unused_arg);
int iot_client_set_msg_handler(tk_client_msg_handler handler);
// IOT_Linkkit_Connect, then the task "iot_client_task" once. 0 or 16.
int iot_client_connect(void);
// Stops the task, waits for the holds on the record, closes the kit, frees the
// record. 0. Never from a kit callback or under a hold.
int iot_client_free(void);
// The record, or NULL after logging "iot_client not inited.". Off the kit's
// callbacks the pointer stays good only under a hold (iot_client_ref).
tk_iot_client *iot_client_get(void);
// The same, logging "iot client not init." (the check of every kit callback and
// entry point).
tk_iot_client *iot_client_require(void);
// Hands msg to the message handler; the receiver owns it. Without a handler or
// message: "params error." (and msg is freed).
void iot_client_deliver_msg(tk_iot_client *client, iot_msg *msg);
// Every property post goes out through here: IOT_Linkkit_Report of text (size
// bytes; the text ends at a NUL within them). When the kit took it, the cache
// notes what the cloud was told of each property it names, and with look_again
// set "iot_client_task" looks for changes once more (a post may tell the cloud
// a value older than the one stored). The kit's message id, or negative.
int iot_client_kit_post(int devid, const char *text, int size, int look_again);
// iot_client_kit_post of text (size bytes) to the record's device. 0, or 16
// without a record.
int iot_client_post_property(const char *text, int size);
// {"name":value} posted with its NUL counted, as the echoes and the firmware
// status go. 0, or 16.
int iot_client_post_short(const char *name, int value);
// The event to the application's callback given at open, if any.
void iot_client_raise_event(tk_iot_client *c, int event);
int iot_client_set_time_cb(tk_client_time_fn cb);
tk_client_time_fn iot_client_time_cb(void);
// Power-off flag = (on == 0): while set, property sets and every service but
// "PowerControl" are refused.
int iot_client_set_power_state(int on);
int iot_client_power_off(void);
int iot_client_query_timestamp(void);

// ---- kit callbacks (iot_client_callbacks.cpp, iot_client_service.cpp) ----
// Registers the eleven callbacks with the kit, in the kit-event order of the
// client's table.
void iot_client_register_callbacks(void);
// Kit event 1: refreshes the property cache (and the record's alarm switch),
// posts every entry, tells the live-view kit, raises event 0.
int iot_client_on_connected(void);
// The record's part of the cache refresh: 16 without a record, else the cache
// rebuilt from the settings and the record's alarm switch set from it.
int iot_client_refresh_properties(void);
// On "iot_client_task" while connected, after a settings or timer file was
// written or a property posted: the cache refreshed, then every entry posted
// (as the connection posts it) whose value the cloud was not last told. 0, or
// 16 without a record.
int iot_client_post_changes(void);
// Test seam: with 0 "iot_client_task" no longer looks for changes, so that
// tests of the property-set handler and the report helpers alone see only what
// those post (no application takes their messages there); 1, the default,
// again. The program never calls it.
void iot_client_set_change_posts(int on);
// Service ids are whole names; a shorter or longer id matches none.
int user_service_request_event_handler(int devid, const char *request_id, int request_id_len,
                                       const char *service_id, int service_id_len, const char *payload,
                                       int payload_len, char **response, int *response_len);

// ---- events (iot_client_event.cpp) ----
// type 0..2, 7..11 alarm picture; 3, 4 "Error"; 5 "P2PSignalUpstream";
// 6 "PicUploadResult"; 12 the time query only. An alarm picture is posted only
// when the snapshot succeeded. Type 5's text is a JSON value, type 6's the
// picture post's result as a decimal text. Other types: logged, 16.
int iot_client_post_event(int type, const char *text);

// ---- reports (iot_client_report.cpp) ----
int tk_api_client_iot_report_number_property(int type, int value);
int iot_client_report_detect_param(int kind);
int iot_client_report_int_property(const char *name, int value);
int iot_client_report_day_night_mode(void);
int iot_client_report_fill_light(void);
int iot_client_report_night_mode_plan(void);
int iot_client_report_image_flip(void);
int iot_client_report_video(void);
int iot_client_report_image(void);

// ---- property sets (iot_client_property_*.cpp, iot_client_setter.cpp) ----
int iot_client_on_property_set(int devid, const char *payload, int payload_len);
// 0 when handled, 16 without a record, non-zero for a name outside the table.
int iot_client_set_property(const char *name, const char *value);
// Start callback of the "NightModePlan" schedule: logs the period only.
int iot_client_night_plan_cb(TimerNotifyInfo *info);

// ---- cloud firmware download (iot_client_ota.cpp) ----
// Body of the task "update_task" (created by the firmware callback).
void update_task_proc(void *version);
void iot_client_ota_timeout(void);

} // extern "C"

// A short look at the record from a thread other than "iot_client_task" (the
// report helpers, "update_task", the login): while it is held, iot_client_free
// waits before it frees the record, and after the free a new look finds none
// (null, logged "iot client not init."). Only the record's own fields are read
// or written under it: the kit, the application and the timers are called with
// the values copied out, so no other lock is ever taken under it (only the
// log's), and looks never nest.
class iot_client_ref {
public:
    iot_client_ref();
    iot_client_ref(const iot_client_ref &) = delete;
    iot_client_ref &operator=(const iot_client_ref &) = delete;
    operator tk_iot_client *() const { return client_; }
    tk_iot_client *operator->() const { return client_; }

private:
    std::shared_lock<std::shared_mutex> hold_;
    tk_iot_client *client_;
};
