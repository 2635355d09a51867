// The kit's callbacks of the cloud client: connection state, the live-view
// kit's messages, property reads, event replies, the time, the firmware notice
// and event notices. They all run on "iot_client_task", inside the kit's yield.
// Service requests are iot_client_service.cpp, property sets the property-set
// module.
#include "iot_client.h"

#include "iot_property_cache.h"
#include "linkkit_api.h"
#include "lv_api.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Stack size in bytes (0x20000, i.e. 128 KiB) and priority for the "update_task" thread that
// on_fota creates; both go unchanged to tk_task_create.
const size_t kUpdateStack = 0x20000;
const int kUpdatePriority = 76;
// Substrings searched in an event notice's text. Each is checked on its own, so a notice holding
// both raises the bind event and then the unbind event.
const char kBind[] = "\"Operation\":\"Bind\"";
const char kUnbind[] = "\"Operation\":\"Unbind\"";

// The version text handed to "update_task": the kit's text lives only during
// the callback, the task runs until the camera reboots.
char update_version[64];

// Callback for the property cache's walks, with arg as the record. The report text is allocated by
// iot_client_property_report_text and freed here after the post.
void post_entry(const char *name, const char *value, void *arg)
{
    auto *c = static_cast<tk_iot_client *>(arg);
    char *text = iot_client_property_report_text(name, value);
    if (!text)
        return; // empty, blank or not JSON: nothing the cloud could take
    // look_again is 0 because this post comes from the walk of a change pass or the connection
    // post, so it must not ask "iot_client_task" for another look. The size is strlen, so the NUL
    // is not counted, unlike iot_client_post_short.
    iot_client_kit_post(c->devid, text, (int)strlen(text), 0);
    tk_log_info("[REPORT] %s", text);
    free(text);
}

int on_disconnected(void)
{
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    tk_log_info("Cloud Disconnected");
    // Cleared here and set again only by kit event 1, so "iot_client_task" posts no changes while
    // the link is down.
    c->connected = 0;
    iot_client_raise_event(c, IOT_CLIENT_EV_DISCONNECTED);
    return 0;
}

int on_link_visual(int devid, const char *service_id, int service_id_len, const char *payload, int payload_len)
{
    if (!iot_client_require())
        return TK_ERR_FAIL;
    if (!payload || payload_len <= 0)
        return 0;
    // strnlen keeps the log copy within payload_len even when the kit's text has no NUL. For
    // example, payload_len 5 over "ab\0cd" logs "ab", while the adapter still gets all 5 bytes.
    std::string text(payload, strnlen(payload, (size_t)payload_len));
    tk_log_info("devid %d payload:%s", devid, text.c_str());
    // The service input carries no request id: a null pointer with length 0.
    lv_linkkit_service_input in{devid, nullptr, 0, service_id, service_id_len, payload, payload_len};
    int rc = lv_linkkit_adapter(LV_ADAPTER_SERVICE, &in);
    if (rc < 0) {
        tk_log_error("LinkVisual process service request failed, ret = %d", rc);
        // An adapter failure reaches the kit as -1, not TK_ERR_FAIL.
        return -1;
    }
    return 0;
}

int on_property_get(int devid, const char *request)
{
    if (!iot_client_require())
        return TK_ERR_FAIL;
    tk_log_info("[GET]Property Get Received, Devid: %d, Request: %s", devid, request ? request : "");
    return 0;
}

int on_event_reply(int devid, int msgid, int code, const char *event_id, int event_id_len, const char *message,
                   int message_len)
{
    if (!iot_client_require())
        return TK_ERR_FAIL;
    // The ids are printed with their lengths because the kit's texts need not end in a NUL. A null
    // pointer prints as empty with length 0.
    tk_log_info("[VEENT REPLY] Trigger Event Reply Received, Devid: %d, Message ID: %d, Code: %d, EventID: %.*s, "
                "Message: %.*s",
                devid, msgid, code, event_id ? event_id_len : 0, event_id ? event_id : "",
                message ? message_len : 0, message ? message : "");
    return 0;
}

int on_timestamp(const char *timestamp)
{
    if (!iot_client_require())
        return TK_ERR_FAIL;
    tk_log_info("[iot_client] Current Timestamp: %s", timestamp ? timestamp : "");
    tk_client_time_fn cb = iot_client_time_cb();
    if (cb && timestamp)
        cb(strtoll(timestamp, nullptr, 10));
    return 0;
}

int on_initialized(int devid)
{
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    tk_log_info("[iot_client] Device Initialized, Devid: %d", devid);
    // Only the record's own device marks the record initialised; notices for other ids are logged
    // only.
    if (devid == c->devid)
        c->initialised = 1;
    return 0;
}

int on_fota(int type, const char *version)
{
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    // Only notice type 0 starts a download; every other type is acknowledged with 0 and nothing
    // else.
    if (type != 0)
        return 0;
    // One hand-over at a time: the running download owns the version text.
    if (c->upgrade_running) {
        tk_log_error("update_task already running, firmware notice %s ignored", version ? version : "");
        return 0;
    }
    // Set before the task exists so that a second notice arriving meanwhile is refused. It is
    // cleared again only when the task cannot be created.
    c->upgrade_running = 1;
    // Copied into static storage because the kit's text ends with this callback. Longer versions
    // are cut to 63 characters.
    snprintf(update_version, sizeof update_version, "%s", version ? version : "");
    long id = 0;
    if (tk_task_create(&id, "update_task", update_task_proc, update_version, 0, kUpdateStack, kUpdatePriority) !=
        TK_OK) {
        tk_log_error("update_task START FAIL");
        c->upgrade_running = 0; // no download runs: services stay open
        return -1;
    }
    return 0;
}

int on_event_notify(int devid, const char *payload, int payload_len)
{
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    std::string text = payload && payload_len > 0 ? std::string(payload, strnlen(payload, (size_t)payload_len)) : "";
    tk_log_info("Event Notify Received, Devid: %d, Request: %s", devid, text.c_str());
    if (text.find(kBind) != std::string::npos)
        iot_client_raise_event(c, IOT_CLIENT_EV_BIND);
    if (text.find(kUnbind) != std::string::npos)
        iot_client_raise_event(c, IOT_CLIENT_EV_UNBIND);
    // The notice is posted back as a property post, with look_again set so the task looks for
    // changes once more.
    int id = iot_client_kit_post(c->devid, text.c_str(), (int)text.size(), 1);
    tk_log_info("Post Property Message ID: %d", id);
    return 0;
}

// Pairs a kit event with its handler. The cast to iot_any_cb hides the signature, so each handler
// must match what the kit passes for that event.
struct callback_row {
    int event;
    iot_any_cb fn;
};

// The kit's callbacks, registered in this order.
const callback_row k_callbacks[] = {
    {ITE_CONNECT_SUCC, (iot_any_cb)iot_client_on_connected},
    {ITE_DISCONNECTED, (iot_any_cb)on_disconnected},
    {ITE_LINK_VISUAL, (iot_any_cb)on_link_visual},
    {ITE_SERVICE_REQUEST, (iot_any_cb)user_service_request_event_handler},
    {ITE_PROPERTY_SET, (iot_any_cb)iot_client_on_property_set},
    {ITE_PROPERTY_GET, (iot_any_cb)on_property_get},
    {ITE_REPORT_REPLY_EVENT, (iot_any_cb)on_event_reply},
    {ITE_TIMESTAMP_REPLY, (iot_any_cb)on_timestamp},
    {ITE_INITIALIZE_COMPLETED, (iot_any_cb)on_initialized},
    {ITE_FOTA, (iot_any_cb)on_fota},
    {ITE_EVENT_NOTIFY, (iot_any_cb)on_event_notify},
};

} // namespace

extern "C" {

void iot_client_register_callbacks(void)
{
    for (const callback_row &row : k_callbacks)
        IOT_RegisterCallback(row.event, row.fn);
}

int iot_client_refresh_properties(void)
{
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    iot_client_property_cache_refresh();
    // The record's copy of the alarm switch follows the value just reported.
    char value[16] = "";
    // If the cache holds no "AlarmSwitch", the record keeps its old value. Text that is not a
    // number sets 0.
    if (iot_client_property_cache_get("AlarmSwitch", value, sizeof value) == 0)
        c->alarm_switch = atoi(value);
    return 0;
}

int iot_client_post_changes(void)
{
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    iot_client_refresh_properties();
    // Refreshing first ensures the walk compares current settings against what the cloud was last
    // told, and only differing entries are posted.
    iot_client_property_cache_foreach_untold(post_entry, c);
    return 0;
}

int iot_client_on_connected(void)
{
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    tk_log_info("Cloud Connected");
    c->connected = 1;
    iot_client_refresh_properties();
    // On every connection all entries are posted, not only untold ones. The application's
    // connected event is raised last, after the cloud and the live-view kit have been told.
    iot_client_property_cache_foreach(post_entry, c);
    int rc = lv_linkkit_adapter(LV_ADAPTER_CONNECTED, nullptr);
    if (rc < 0)
        tk_log_error("LinkVisual connected notice failed, ret = %d", rc);
    iot_client_raise_event(c, IOT_CLIENT_EV_CONNECTED);
    return 0;
}

} // extern "C"
