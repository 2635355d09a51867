// Service requests from the cloud: the gates (upgrade running, power off), the
// services of the live-view kit passed on to it, and a table of local services.
// A service id names a service only when it is the whole name: a shorter id
// (or an empty one) reaches nothing, so it can neither reboot the camera nor
// slip past the power-off gate; a longer one reaches nothing either.
#include "iot_client.h"

#include "iot_msg.h"
#include "iot_msg_mask.h"
#include "iot_msg_setting.h"
#include "iot_property_cache.h"
#include "linkkit_api.h"
#include "lv_api.h"
#include "tk_api_ai_alarm.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Used by both the power-off gate and the service table, so the one service that may run while the
// power is off is matched by the same exact name in both places.
const char kPowerControl[] = "PowerControl";
// Reset waits this long (4000 ms) after the data reset before it reboots.
const int kResetRebootDelayMs = 4000;
const int kResponseBytes = 128;
// The storage status stored and posted when a format is requested, before the format command is
// delivered.
const int kStorageFormatting = 3;
// Passed as reboot's third argument by the Reboot service; Reset passes kRebootQuiet instead.
const int kRebootAfterUpgrade = 1;
const int kRebootQuiet = 2;
const int kUploadManual = 1;

// Command codes written into the head of the setting messages that deliver_setting builds.
enum { CMD_TF_FORMAT = 112, CMD_CHANGE_SSID = 120, CMD_POWER_CONTROL = 121 };

// What a local service sees of its request.
struct service_request {
    // The payload is a reference to the handler's copied body, so it is valid only during the
    // service call. Of all the services, only activate_alarm writes through response and
    // response_len.
    tk_iot_client *client;
    const std::string &payload; // every byte the kit gave
    char **response;
    int *response_len;
};

typedef int (*service_fn)(const service_request &req);

/* Helpers */

bool name_is(const char *id, int id_len, const char *name)
{
    // Matches only the whole name, byte for byte over id_len, so id need not end in NUL. For
    // "Reboot": "Reboo" (5) and "RebootX" (7) fail on length, and a negative length never matches.
    return id_len >= 0 && (size_t)id_len == strlen(name) && memcmp(id, name, (size_t)id_len) == 0;
}

// The payload as a JSON object, or null after "[iot_client] JSON Parse Error".
cJSON *parse_object(const std::string &payload)
{
    // Anything but an object is refused, including a parse failure and an array. The root is
    // deleted first, which does nothing when the parse gave null.
    cJSON *root = tk_json_parse_length(payload.data(), payload.size());
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        tk_log_error("[iot_client] JSON Parse Error");
        return nullptr;
    }
    return root;
}

bool get_text(const cJSON *root, const char *key, char *out, size_t cap)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsString(item))
        return false;
    // A longer text is cut to cap - 1 bytes rather than refused; for example, a 200-byte ssid
    // keeps its first 127.
    snprintf(out, cap, "%s", item->valuestring);
    return true;
}

bool get_int(const cJSON *root, const char *key, int *out)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsNumber(item))
        return false;
    *out = item->valueint;
    return true;
}

// A setting command as the application's dispatch takes it; fill sets the
// command's fields. The console print masks passwords.
void deliver_setting(tk_iot_client *client, int cmd, void (*fill)(iot_msg_setting *, const void *), const void *arg)
{
    // If the message cannot be created, nothing is delivered, but the calling service still goes
    // on and returns 0.
    iot_msg *msg = create_iot_msg(IOT_MSG_SETTING);
    if (!msg) {
        tk_log_error("create_iot_msg failed.");
        return;
    }
    auto *setting = static_cast<iot_msg_setting *>(msg);
    // The head is set before fill runs, so fill only adds the command's own fields.
    setting->set_msg_head("03", "MD031", "00000000", cmd, 0, 0);
    fill(setting, arg);
    printf("to_string:\n%s\n", iot_msg_masked_text(setting->toString()).c_str());
    iot_client_deliver_msg(client, msg);
}

/* Local services */

void fill_format(iot_msg_setting *m, const void *) { m->tf_format = 1; }

int format_storage(const service_request &req)
{
    tk_api_syscfg_set_storage_status(kStorageFormatting);
    iot_client_post_short("StorageStatus", kStorageFormatting);
    deliver_setting(req.client, CMD_TF_FORMAT, fill_format, nullptr);
    return 0;
}

int reboot(const service_request &)
{
    tk_client_sys()->reboot("user_service_request_event_handler", __LINE__, kRebootAfterUpgrade);
    return 0;
}

int reset(const service_request &)
{
    const tk_client_sys_ops *ops = tk_client_sys();
    // The order is data reset, wait, then reboot; this handler never returns to the kit before the
    // reboot call.
    ops->data_reset();
    tk_sleep_ms(kResetRebootDelayMs);
    ops->reboot("user_service_request_event_handler", __LINE__, kRebootQuiet);
    return 0;
}

int nothing(const service_request &) { return 0; }

int reset_binding(const service_request &)
{
    // The result is only logged; the service returns 0 whether the reset report succeeds or fails.
    int reason = 2;
    if (awss_report_reset(&reason) == 0)
        tk_log_debug("awss_report_reset success.");
    else
        tk_log_error("awss_report_reset failed.");
    return 0;
}

struct wifi_args {
    char ssid[128];
    char password[128];
};

void fill_ssid(iot_msg_setting *m, const void *arg)
{
    auto *w = static_cast<const wifi_args *>(arg);
    snprintf(m->ssid, sizeof m->ssid, "%s", w->ssid);
    snprintf(m->password, sizeof m->password, "%s", w->password);
}

int change_ssid(const service_request &req)
{
    cJSON *root = parse_object(req.payload);
    if (!root)
        return -1;
    wifi_args w{};
    // Both members must be strings. The && skips the password when ssid fails, and root is freed
    // before the check so neither path leaks.
    bool ok = get_text(root, "ssid", w.ssid, sizeof w.ssid) && get_text(root, "password", w.password, sizeof w.password);
    cJSON_Delete(root);
    if (!ok) {
        tk_log_error("[iot_client] JSON Parse Error");
        return -1;
    }
    tk_log_debug("*change ssid ssid:%s, password:%s", w.ssid, "***");
    deliver_setting(req.client, CMD_CHANGE_SSID, fill_ssid, &w);
    // fill_ssid has already copied the password into the message, so the local copy is cleared
    // once delivery returns.
    memset(w.password, 0, sizeof w.password);
    return 0;
}

struct power_args {
    int power_switch, timerenable;
};

void fill_power(iot_msg_setting *m, const void *arg)
{
    auto *p = static_cast<const power_args *>(arg);
    m->power_switch = p->power_switch;
    m->timerenable = p->timerenable;
}

int power_control(const service_request &req)
{
    cJSON *root = parse_object(req.payload);
    if (!root)
        return -1;
    power_args p{};
    // Both "switch" and "timerenable" must be numbers, or nothing is delivered.
    bool ok = get_int(root, "switch", &p.power_switch) && get_int(root, "timerenable", &p.timerenable);
    cJSON_Delete(root);
    if (!ok) {
        tk_log_error("[iot_client] JSON Parse Error");
        return -1;
    }
    tk_log_debug("power_control power_switch:%d, timerenable:%d", p.power_switch, p.timerenable);
    deliver_setting(req.client, CMD_POWER_CONTROL, fill_power, &p);
    return 0;
}

int upload_log(const service_request &req)
{
    cJSON *root = parse_object(req.payload);
    if (!root)
        return -1;
    char phone[64] = "";
    bool ok = get_text(root, "PhoneNumber", phone, sizeof phone);
    cJSON_Delete(root);
    if (!ok) {
        tk_log_error("[iot_client] JSON Parse Error");
        return -1;
    }
    // The upload's return code is logged only; the service reports 0 either way.
    int rc = tk_client_sys()->upload_log(kUploadManual, phone);
    tk_log_info("upload log cmd send ret:%d", rc);
    return 0;
}

int activate_alarm(const service_request &req)
{
    tk_alarm_info info{};
    info.event_type = TOVALARM_MANUAL;
    tk_api_ai_manual_alarm(&info);
    // The alarm is already raised here. If malloc fails, the kit gets no response but the result
    // is still 0.
    char *text = static_cast<char *>(malloc(kResponseBytes)); // the kit frees it
    if (text) {
        snprintf(text, kResponseBytes, "{\"res\":\"%s\"}", "ok");
        *req.response = text;
        *req.response_len = (int)strlen(text) + 1;
        tk_log_info("*response:[%s], *response_len:%d", text, *req.response_len);
    }
    tk_log_info("TOVALARM_MANUAL end");
    return 0;
}

// Looked up in table order and the first exact name wins; an id matching no entry reaches nothing.
struct local_service {
    const char *name;
    service_fn run;
};

// In the order they are looked up.
const local_service k_services[] = {
    {"FormatStorageMedium", format_storage},
    {"Reboot", reboot},
    {"Reset", reset},
    {"GetSurroundPhoto", nothing},
    {"ResetBindingRelationship", reset_binding},
    {"ChangeWiFiSSID", change_ssid},
    {kPowerControl, power_control},
    {"UploadLog", upload_log},
    {"ActivateAlarm", activate_alarm},
};

// Checked before the local table, so a name that appears in both lists goes to the live-view kit.
bool is_lv_service(const char *id, int id_len)
{
    int count = 0;
    const char *const *names = iot_client_property_lv_services(&count);
    for (int i = 0; i < count; i++)
        if (name_is(id, id_len, names[i]))
            return true;
    return false;
}

// Hands a live-view service to the live-view kit.
int forward_to_lv(int devid, const char *request_id, int request_id_len, const char *service_id,
                  int service_id_len, const char *payload, int payload_len)
{
    // The kit gets the caller's original pointers and lengths, not the copied body.
    lv_linkkit_service_input in{devid, request_id, request_id_len, service_id, service_id_len, payload, payload_len};
    int rc = lv_linkkit_adapter(LV_ADAPTER_SERVICE, &in);
    if (rc < 0) {
        tk_log_error("[iot_client] LinkVisual process service request failed, ret = %d", rc);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

int user_service_request_event_handler(int devid, const char *request_id, int request_id_len,
                                       const char *service_id, int service_id_len, const char *payload,
                                       int payload_len, char **response, int *response_len)
{
    // A null service id or any negative length is refused before anything is logged. A null
    // payload becomes an empty body, and payload_len is then ignored.
    if (!service_id || service_id_len < 0 || request_id_len < 0 || payload_len < 0)
        return -1;
    // The id is copied by length; an embedded NUL only shortens the logged text, because name_is
    // compares the raw bytes.
    std::string id(service_id, (size_t)service_id_len);
    std::string body = payload ? std::string(payload, (size_t)payload_len) : std::string();
    // The payload may carry a Wi-Fi password: logged masked.
    tk_log_info("[USER EVENT] Service Request Received, Devid: %d, ID %.*s, Service ID: %s, Payload: %s", devid,
                request_id ? request_id_len : 0, request_id ? request_id : "", id.c_str(),
                iot_msg_masked_text(body.c_str()).c_str());
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    // The upgrade gate comes first, so even PowerControl is refused while an upgrade runs.
    if (c->upgrade_running) {
        tk_log_debug("update ,forbid action....");
        tk_log_error("is_forbid_action.");
        return TK_ERR_FAIL;
    }
    if (iot_client_power_off() && !name_is(service_id, service_id_len, kPowerControl)) {
        tk_log_error("client_iot power off");
        return TK_ERR_FAIL;
    }
    if (is_lv_service(service_id, service_id_len))
        return forward_to_lv(devid, request_id, request_id_len, service_id, service_id_len, payload, payload_len);
    for (const local_service &s : k_services)
        if (name_is(service_id, service_id_len, s.name))
            return s.run({c, body, response, response_len});
    // An unknown service id is answered with 0 and no response.
    return 0;
}

} // extern "C"
