// Property sets from the cloud (kit event 8): the received object's first member
// selects a structured handling (plans, detection, picture, light and video
// objects, a few members of their own), which must then be its only member; any
// other object goes member by member to the setter, and the cache follows what
// the setter took. A set is checked whole before anything of it is applied: a
// member the camera does not take, or a value it cannot hold as sent, refuses
// it (-1) with nothing stored and nothing echoed. Runs on "iot_client_task".
#include "iot_client_property.h"

#include "iot_msg_mask.h"
#include "iot_msg_setting.h"
#include "iot_property_cache.h"
#include "iot_property_texts.h"
#include "tk_conv.h"
#include "tk_json.h"
#include "tk_json_exact.h"
#include "tk_log.h"
#include "tk_setting_limits.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

/* Members of their own */

// A cruise path: an array of points {x, y, idx}, each a whole number, whose text
// fits the cruise file whole (the file refuses a longer one without a word).
bool cruise_path_fits(const cJSON *member, const char *text)
{
    if (!cJSON_IsArray(member)) {
        tk_log_error("cruise path is no array, refused");
        return false;
    }
    for (const cJSON *point = member->child; point; point = point->next) {
        if (!cJSON_IsObject(point) || !iot_prop_only_keys(point, {"x", "y", "idx"}))
            return false;
        long long n = 0;
        for (const cJSON *v = point->child; v; v = v->next)
            if (!cJSON_IsNumber(v) || !tk_conv_whole_number(v->valuedouble, INT_MIN, INT_MAX, &n)) {
                tk_log_error("cruise point %s is not a whole number, refused", v->string);
                return false;
            }
    }
    const size_t frame = strlen("{\"rw_ptz_cruise_path\":}\n");
    if (strlen(text) + frame > TK_SYSCFG_WORK_BUF_LEN - 2) {
        tk_log_error("cruise path of %zu characters does not fit, refused", strlen(text));
        return false;
    }
    return true;
}

// Whether the path is the one the camera shows the cloud (none, [], when
// nothing is stored): a path sent back as it was read stores nothing different.
bool cruise_path_held(const cJSON *member)
{
    std::vector<char> held(IOT_CRUISE_PATH_TEXT);
    if (iot_client_cruise_path_json(held.data(), (int)held.size()) != 0)
        return false;
    std::unique_ptr<cJSON, json_free> path(tk_json_parse(held.data()));
    return path && cJSON_Compare(path.get(), member, 1);
}

int cruise_path(const iot_prop_request &, const cJSON *member)
{
    std::unique_ptr<char, decltype(&cJSON_free)> path(cJSON_Print(member), cJSON_free);
    if (!path) {
        tk_log_error("json print error.");
        return -1;
    }
    if (!cruise_path_fits(member, path.get()))
        return -1;
    tk_log_debug("path:%s", path.get());
    if (cruise_path_held(member))
        tk_log_info("cruise path unchanged");
    else
        tk_api_syscfg_set_ptz_cruise_path(path.get());
    return IOT_PROP_ECHO;
}

// The longest zone name the camera reads back whole.
const size_t kZoneNameMax = 255;

// A time zone: an offset within 14 hours of UTC, the zone list's number and a
// name, each a whole number or a text the camera keeps as sent.
bool time_zone_fits(const cJSON *member)
{
    if (!iot_prop_only_keys(member, {"offset", "id", "name"}))
        return false;
    const cJSON *offset = cJSON_GetObjectItemCaseSensitive(member, "offset");
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(member, "id");
    const cJSON *name = cJSON_GetObjectItemCaseSensitive(member, "name");
    if (offset &&
        !(cJSON_IsNumber(offset) && tk_limit_fits_number(TK_LIMIT_CLOUD_TIME_ZONE, offset->valuedouble, nullptr)))
        return false;
    if (id && !(cJSON_IsNumber(id) && tk_limit_fits_number(TK_LIMIT_CLOUD_TIME_ZONE_ID, id->valuedouble, nullptr)))
        return false;
    if (name && !(cJSON_IsString(name) && strlen(name->valuestring) <= kZoneNameMax)) {
        tk_log_error("time zone name is no text of at most %zu bytes, refused", kZoneNameMax);
        return false;
    }
    return true;
}

int new_time_zone(const iot_prop_request &, const cJSON *member)
{
    if (!time_zone_fits(member)) {
        tk_log_error("time zone not set");
        return -1;
    }
    const cJSON *offset = cJSON_GetObjectItemCaseSensitive(member, "offset");
    if (offset) {
        long long ms = (long long)offset->valuedouble;
        tk_api_syscfg_set_sys_time_zone(ms);
        char text[64];
        snprintf(text, sizeof text, "{\"%s\":%lld}", "TimeZone", ms);
        iot_client_post_property(text, (int)strlen(text) + 1);
        tk_log_info("%s", text);
    }
    if (const cJSON *id = cJSON_GetObjectItemCaseSensitive(member, "id"))
        tk_api_syscfg_set_sys_time_zone_id((int)id->valuedouble);
    if (const cJSON *name = cJSON_GetObjectItemCaseSensitive(member, "name"))
        tk_api_syscfg_set_sys_time_zone_name(name->valuestring);
    return IOT_PROP_ECHO;
}

/* The member table */

enum member_type { ANY, ARRAY, OBJECT };

typedef int (*member_fn)(const iot_prop_request &, const cJSON *member);

struct member_row {
    const char *name;
    member_type type;
    member_fn handle;
};

const member_row members[] = {
    {"AlarmNotifyPlan", ARRAY, iot_prop_plan},
    {"VGLineDetectPlan", ARRAY, iot_prop_plan},
    {"VGRectDetectPlan", ARRAY, iot_prop_plan},
    {"HumanDetectPlan", ARRAY, iot_prop_plan},
    {"MotionDetectPlan", ARRAY, iot_prop_plan},
    {"OcclusionDetectPlan", ARRAY, iot_prop_plan},
    {"ShutdownPlan", ARRAY, iot_prop_plan},
    {"NightModePlan", ARRAY, iot_prop_plan},
    {"CruisePath", ANY, cruise_path},
    {"NewTimeZone", OBJECT, new_time_zone},
    {"VGLineDetect", OBJECT, iot_prop_vgline},
    {"VGRectDetect", OBJECT, iot_prop_vgrect},
    {"HumanDetect", OBJECT, iot_prop_human},
    {"OcclusionDetect", OBJECT, iot_prop_occlusion},
    {"MotionDetect", OBJECT, iot_prop_motion},
    {"FillLight", OBJECT, iot_prop_fill_light},
    {"Image", OBJECT, iot_prop_image},
    {"Light", OBJECT, iot_prop_light},
    {"Video", ARRAY, iot_prop_video},
};

bool type_fits(member_type type, const cJSON *item)
{
    switch (type) {
    case ARRAY:
        return cJSON_IsArray(item);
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

// Each member to the setter, once every one of them has been found to fit; the
// cache takes the value the setter applied. 0, or -1 when a member does not fit
// (nothing applied) or could not be applied.
int set_each(tk_iot_client *client, const cJSON *doc)
{
    std::vector<std::pair<const char *, int>> values;
    for (const cJSON *m = doc->child; m; m = m->next) {
        int v = 0;
        if (!iot_prop_setter_fits(m->string, m, &v))
            return -1;
        values.emplace_back(m->string, v);
    }
    int rc = 0;
    for (const auto &value : values) {
        int taken = 0;
        if (iot_prop_set(client, value.first, value.second, &taken))
            iot_client_property_cache_update(value.first, std::to_string(taken).c_str());
        else
            rc = -1;
    }
    return rc;
}

// The payload as an object the camera reads as sent: JSON with nothing after
// it, UTF-8 throughout, no text cut short by a NUL, no member named twice at any
// depth (tk_json_as_sent). NULL otherwise.
cJSON *parse_payload(const std::string &text)
{
    if (!tk_json_depth_fits(text.c_str(), text.size(), TK_JSON_DEPTH_MAX))
        return nullptr;
    std::unique_ptr<cJSON, json_free> doc(cJSON_ParseWithOpts(text.c_str(), nullptr, 1));
    if (!doc || !cJSON_IsObject(doc.get()) || !doc->child || !tk_json_as_sent(doc.get(), text.c_str(), text.size()))
        return nullptr;
    return doc.release();
}

} // namespace

void iot_prop_echo(const iot_prop_request &req)
{
    iot_client_kit_post(req.client->devid, req.text, req.length, 1);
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

bool iot_prop_only_keys(const cJSON *obj, std::initializer_list<const char *> keys)
{
    for (const cJSON *m = obj->child; m; m = m->next) {
        bool known = false;
        for (const char *key : keys)
            known = known || strcmp(m->string, key) == 0;
        if (!known) {
            tk_log_error("\"%.40s\" is not a member the camera takes, refused", m->string);
            return false;
        }
    }
    return true;
}

bool iot_prop_limited(const cJSON *obj, const char *key, tk_limit limit, iot_prop_int *out)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    *out = iot_prop_int{};
    if (!item)
        return true;
    long long n = 0;
    if (!cJSON_IsNumber(item)) {
        tk_log_error("%s is no number, refused", key);
        return false;
    }
    if (!tk_limit_fits_number(limit, item->valuedouble, &n))
        return false;
    *out = {true, (int)n};
    return true;
}

bool iot_prop_reported_only(const cJSON *obj, const char *key, int reported)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!item || (cJSON_IsNumber(item) && item->valuedouble == reported))
        return true;
    tk_log_error("%s is always %d here, refused", key, reported);
    return false;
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
    std::string text = payload && payload_len > 0 ? std::string(payload, (size_t)payload_len) : "";
    // JSON has no NUL: NULs closing the text end it, any other refuses it.
    size_t end = text.size();
    bool whole = tk_conv_text_end(text.data(), text.size(), &end);
    text.resize(end);
    tk_log_info("[SET EVENT] Property Set Received, Devid: %d, Request: %s", devid,
                iot_msg_masked_text(text.c_str()).c_str());
    tk_iot_client *client = iot_client_require();
    if (!client)
        return TK_ERR_FAIL;
    if (iot_client_power_off()) {
        tk_log_info("power off");
        return TK_ERR_FAIL;
    }
    // Only an object has named members; anything else is refused whole.
    std::unique_ptr<cJSON, json_free> doc(whole ? parse_payload(text) : nullptr);
    if (!doc) {
        tk_log_error("[SET EVENT] value parse error");
        return -1;
    }
    iot_prop_request req = {client, text.c_str(), (int)text.size(), doc.get()};
    const cJSON *first = doc->child;
    const member_row *row = find_member(first);
    if (!row)
        return set_each(client, doc.get());
    if (first->next) {
        tk_log_error("[SET EVENT] %s comes with other members, refused", row->name);
        return -1;
    }
    int rc = row->handle(req, first);
    if (rc == IOT_PROP_ECHO)
        iot_prop_echo(req);
    return rc == IOT_PROP_ECHO || rc == IOT_PROP_QUIET ? 0 : rc;
}

extern "C" int iot_client_set_property(const char *name, const char *value)
{
    tk_iot_client *client = iot_client_require();
    if (!client)
        return TK_ERR_FAIL;
    std::unique_ptr<cJSON, json_free> text(cJSON_CreateString(value ? value : ""));
    int v = 0;
    if (!iot_prop_setter_fits(name ? name : "", text.get(), &v))
        return -1;
    return iot_prop_set(client, name, v) ? 0 : -1;
}
