// Property sets from the cloud (kit event 8): the received object's first member
// selects a structured handling (plans, detection, picture, light and video
// objects, a few members of their own); any other object goes member by member
// to the setter, and the cache follows what the setter took. Runs on
// "iot_client_task".
#include "iot_client_property.h"

#include "iot_msg_mask.h"
#include "iot_msg_setting.h"
#include "iot_property_cache.h"
#include "linkkit_api.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

/* Members of their own */

// Recording mode: 0 none, 1 on alarms, 2 always, larger only switches it on.
int storage_record_mode(const iot_prop_request &req, const cJSON *member)
{
    int v = member->valueint;
    tk_log_info("p_sub->valueint: %d", v);
    int rc = iot_prop_deliver_setting(req.client, 113, [v](iot_msg_setting &m) {
        m.timer_enable = v < 1 ? 0 : 1;
        const char *repeat = v < 1 ? "no-repeat" : v == 1 ? "alarm" : v == 2 ? "always" : nullptr;
        if (repeat)
            snprintf(m.timer_repeat, sizeof m.timer_repeat, "%s", repeat);
        tk_log_info("convert pvr:%s", iot_msg_masked_text(m.toString()).c_str());
    });
    if (rc != 0) {
        tk_log_error("set pvr failed.");
        return -1;
    }
    return IOT_PROP_ECHO;
}

int cruise_path(const iot_prop_request &, const cJSON *member)
{
    std::unique_ptr<char, decltype(&cJSON_free)> path(cJSON_Print(member), cJSON_free);
    if (!path) {
        tk_log_error("json print error.");
        return IOT_PROP_ECHO;
    }
    tk_log_debug("path:%s", path.get());
    tk_api_syscfg_set_ptz_cruise_path(path.get());
    return IOT_PROP_ECHO;
}

// Time zones lie within 14 hours of UTC.
const double kZoneMaxMs = 14.0 * 3600 * 1000;

int new_time_zone(const iot_prop_request &, const cJSON *member)
{
    const cJSON *offset = cJSON_GetObjectItemCaseSensitive(member, "offset");
    if (cJSON_IsNumber(offset) && !(offset->valuedouble >= -kZoneMaxMs && offset->valuedouble <= kZoneMaxMs)) {
        tk_log_error("time zone offset %g is no time zone, nothing set", offset->valuedouble);
        return -1;
    }
    if (cJSON_IsNumber(offset)) {
        long long ms = (long long)offset->valuedouble;
        tk_api_syscfg_set_sys_time_zone(ms);
        char text[64];
        snprintf(text, sizeof text, "{\"%s\":%lld}", "TimeZone", ms);
        iot_client_post_property(text, (int)strlen(text) + 1);
        tk_log_info("%s", text);
    }
    int id = 0;
    if (iot_prop_number(member, "id", &id))
        tk_api_syscfg_set_sys_time_zone_id(id);
    const cJSON *name = cJSON_GetObjectItemCaseSensitive(member, "name");
    if (cJSON_IsString(name))
        tk_api_syscfg_set_sys_time_zone_name(name->valuestring);
    return IOT_PROP_ECHO;
}

/* The member table */

enum member_type { ANY, ARRAY, NUMBER, OBJECT };

typedef int (*member_fn)(const iot_prop_request &, const cJSON *member);

struct member_row {
    const char *name;
    member_type type;
    member_fn handle;
    bool echo_first; // the echo goes out before the change is applied
};

const member_row members[] = {
    {"AlarmNotifyPlan", ARRAY, iot_prop_plan, false},
    {"VGLineDetectPlan", ARRAY, iot_prop_plan, false},
    {"VGRectDetectPlan", ARRAY, iot_prop_plan, false},
    {"HumanDetectPlan", ARRAY, iot_prop_plan, false},
    {"MotionDetectPlan", ARRAY, iot_prop_plan, false},
    {"OcclusionDetectPlan", ARRAY, iot_prop_plan, false},
    {"ShutdownPlan", ARRAY, iot_prop_plan, false},
    {"NightModePlan", ARRAY, iot_prop_plan, false},
    {"StorageRecordMode", NUMBER, storage_record_mode, false},
    {"CruisePath", ANY, cruise_path, false},
    {"NewTimeZone", OBJECT, new_time_zone, false},
    {"VGLineDetect", OBJECT, iot_prop_vgline, false},
    {"VGRectDetect", OBJECT, iot_prop_vgrect, false},
    {"HumanDetect", OBJECT, iot_prop_human, false},
    {"OcclusionDetect", OBJECT, iot_prop_occlusion, true},
    {"MotionDetect", OBJECT, iot_prop_motion, false},
    {"FillLight", OBJECT, iot_prop_fill_light, false},
    {"Image", OBJECT, iot_prop_image, false},
    {"Light", OBJECT, iot_prop_light, false},
    {"Video", ARRAY, iot_prop_video, false},
};

bool type_fits(member_type type, const cJSON *item)
{
    switch (type) {
    case ARRAY:
        return cJSON_IsArray(item);
    case NUMBER:
        return cJSON_IsNumber(item);
    case OBJECT:
        return cJSON_IsObject(item);
    default:
        return true;
    }
}

const member_row *find_member(const cJSON *member)
{
    for (const member_row &row : members)
        if (strcmp(row.name, member->string) == 0 && type_fits(row.type, member))
            return &row;
    return nullptr;
}

// Each member to the setter; the cache takes the value the setter applied.
void set_each(tk_iot_client *client, const cJSON *doc)
{
    for (const cJSON *m = doc->child; m; m = m->next) {
        std::string value;
        if (cJSON_IsNumber(m))
            value = std::to_string(m->valueint);
        else if (cJSON_IsString(m))
            value = m->valuestring;
        else
            continue;
        bool applied = false;
        int taken = 0;
        if (iot_prop_set(client, m->string, value.c_str(), &applied, &taken) == 0 && applied)
            iot_client_property_cache_update(m->string, std::to_string(taken).c_str());
    }
}

} // namespace

void iot_prop_echo(const iot_prop_request &req)
{
    IOT_Linkkit_Report(req.client->devid, ITM_MSG_POST_PROPERTY, (const uint8_t *)req.text, (uint32_t)req.length);
    tk_log_info("[REPORT] Post Property:[%s]", req.text);
}

int iot_prop_deliver_setting(tk_iot_client *client, int cmd, const std::function<void(iot_msg_setting &)> &fill)
{
    auto *m = static_cast<iot_msg_setting *>(create_iot_msg(IOT_MSG_SETTING));
    if (!m) {
        tk_log_error("create_iot_msg failed.");
        return TK_ERR_FAIL;
    }
    m->set_msg_head("03", "MD031", "00000000", cmd, 0, 0);
    fill(*m);
    // The volume, switch and light commands have no name in the command list:
    // they never leave the process, so their messages have no JSON text to show
    // (printing one would only log a failed head).
    if (iot_msg_cmd_name(cmd))
        printf("to_string:\n%s\n", iot_msg_masked_text(m->toString()).c_str());
    iot_client_deliver_msg(client, m);
    return 0;
}

bool iot_prop_number(const cJSON *obj, const char *key, int *out)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsNumber(item))
        return false;
    *out = item->valueint;
    return true;
}

extern "C" int iot_client_on_property_set(int devid, const char *payload, int payload_len)
{
    std::string text = payload && payload_len > 0 ? std::string(payload, strnlen(payload, (size_t)payload_len)) : "";
    tk_log_info("[SET EVENT] Property Set Received, Devid: %d, Request: %s", devid,
                iot_msg_masked_text(text.c_str()).c_str());
    tk_iot_client *client = iot_client_require();
    if (!client)
        return TK_ERR_FAIL;
    if (iot_client_power_off()) {
        tk_log_info("power off");
        return TK_ERR_FAIL;
    }
    std::unique_ptr<cJSON, json_free> doc(cJSON_Parse(text.c_str()));
    // Only an object has named members; anything else is refused whole.
    if (!doc || !cJSON_IsObject(doc.get()) || !doc->child) {
        tk_log_error("[SET EVENT] value parse error");
        return -1;
    }
    iot_prop_request req = {client, text.c_str(), (int)text.size(), doc.get()};
    const cJSON *first = doc->child;
    const member_row *row = find_member(first);
    if (!row) {
        set_each(client, doc.get());
        return 0;
    }
    if (row->echo_first)
        iot_prop_echo(req);
    int rc = row->handle(req, first);
    if (rc == IOT_PROP_ECHO && !row->echo_first)
        iot_prop_echo(req);
    return rc == IOT_PROP_ECHO || rc == IOT_PROP_QUIET ? 0 : rc;
}

extern "C" int iot_client_set_property(const char *name, const char *value)
{
    tk_iot_client *client = iot_client_require();
    if (!client)
        return TK_ERR_FAIL;
    bool applied = false;
    return iot_prop_set(client, name ? name : "", value ? value : "", &applied);
}
