// What the cloud sends, by topic, and the event each becomes.
#include "linkkit_api.h"
#include "linkkit_event.h"

#include "tk_conv.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tk_upgrade_handover.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex notice_mutex;
lk_ota_notice notice;
bool notice_set = false;

std::string member_text(const cJSON *obj, const char *name)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
    if (cJSON_IsString(v))
        return v->valuestring;
    if (!v)
        return "";
    char *printed = cJSON_PrintUnformatted(v);
    std::string out = printed ? printed : "";
    cJSON_free(printed);
    return out;
}

// A member that must be a whole number in [lo, hi]. cJSON's valueint saturates
// and drops fractions, so the double is checked instead: anything else there
// makes the message a bad one rather than some other number.
bool member_number(const cJSON *obj, const char *name, long long lo, long long hi, long long *out)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsNumber(v) && tk_conv_whole_number(v->valuedouble, lo, hi, out);
}

// {"id": "<request id>", "params": {...}} on down/service/<Id>
bool service(const std::string &id, const std::string &payload, lk_event *e)
{
    cJSON *root = tk_json_parse_length(payload.data(), payload.size());
    bool ok = cJSON_IsObject(root) && !id.empty();
    if (ok) {
        e->id = ITE_SERVICE_REQUEST;
        e->name = id;
        e->request = member_text(root, "id");
        e->text = member_text(root, "params");
        if (e->text.empty())
            e->text = "{}";
    }
    cJSON_Delete(root);
    return ok;
}

// {"id": <message id>, "code": n, "event": "<Id>", "message": "..."}
bool event_reply(const std::string &payload, lk_event *e)
{
    cJSON *root = tk_json_parse_length(payload.data(), payload.size());
    long long id = 0, code = 0;
    // Message ids are the kit's own, from 1 up.
    bool ok = cJSON_IsObject(root) && member_number(root, "id", 1, INT_MAX, &id) &&
              member_number(root, "code", 0, INT_MAX, &code);
    if (ok) {
        e->id = ITE_REPORT_REPLY_EVENT;
        e->number = (int)id;
        e->code = (int)code;
        e->name = member_text(root, "event");
        e->text = member_text(root, "message");
    }
    cJSON_Delete(root);
    return ok;
}

// {"version", "url", "size", "sha256"}; an image larger than the hand-over
// segment could never be handed to the upgrade.
bool ota(const std::string &payload, lk_event *e)
{
    cJSON *root = tk_json_parse_length(payload.data(), payload.size());
    lk_ota_notice n;
    if (cJSON_IsObject(root)) {
        n.version = member_text(root, "version");
        n.url = member_text(root, "url");
        n.sha256 = member_text(root, "sha256");
        member_number(root, "size", 1, SHM_IMAGE_SIZE, &n.size); // else it stays 0, refused below
    }
    cJSON_Delete(root);
    if (n.version.empty() || n.url.compare(0, 8, "https://") != 0 || n.size <= 0 || n.sha256.size() != 64)
        return false;
    {
        std::lock_guard<std::mutex> lock(notice_mutex);
        notice = n;
        notice_set = true;
    }
    e->id = ITE_FOTA;
    e->number = 0;
    e->name = n.version;
    return true;
}

bool plain(int id, const std::string &payload, lk_event *e)
{
    e->id = id;
    e->text = payload;
    return true;
}

// Milliseconds since the epoch, digits only, passed on as text; the value must
// fit the 64 bits the program reads it into.
bool time_reply(const std::string &payload, lk_event *e)
{
    if (payload.empty() || payload.size() > 20 || payload.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    strtoll(payload.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    e->id = ITE_TIMESTAMP_REPLY;
    e->name = payload;
    return true;
}

bool named(int id, const std::string &name, const std::string &payload, lk_event *e)
{
    e->name = name;
    return !name.empty() && plain(id, payload, e);
}

bool starts(const std::string &topic, const char *prefix, std::string *rest)
{
    std::string p(prefix);
    if (topic.compare(0, p.size(), p) != 0)
        return false;
    *rest = topic.substr(p.size());
    return true;
}

} // namespace

bool lk_downlink_event(const std::string &topic, const std::string &payload, lk_event *out)
{
    std::string rest;
    bool ok = false;
    if (topic == "down/property/set")
        ok = plain(ITE_PROPERTY_SET, payload, out);
    else if (topic == "down/property/get")
        ok = plain(ITE_PROPERTY_GET, payload, out);
    else if (topic == "down/event/notify")
        ok = plain(ITE_EVENT_NOTIFY, payload, out);
    else if (topic == "down/time")
        ok = time_reply(payload, out);
    else if (topic == "down/event/reply")
        ok = event_reply(payload, out);
    else if (topic == "down/ota")
        ok = ota(payload, out);
    else if (starts(topic, "down/service/", &rest))
        ok = service(rest, payload, out);
    else if (starts(topic, "down/lv/", &rest))
        ok = named(ITE_LINK_VISUAL, rest, payload, out);
    if (!ok)
        tk_log_error("linkkit: dropped a message on \"%s\" (%zu bytes)", topic.c_str(), payload.size());
    return ok;
}

bool lk_ota_notice_get(lk_ota_notice *out)
{
    std::lock_guard<std::mutex> lock(notice_mutex);
    if (notice_set)
        *out = notice;
    return notice_set;
}

void lk_ota_notice_clear()
{
    std::lock_guard<std::mutex> lock(notice_mutex);
    notice_set = false;
}
