// The property map, its defaults and the report text of one entry.
#include "iot_property_cache.h"

#include "tk_json.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// This text is both the AlarmNotifyPlan default and the return of
// iot_client_property_full_day_plan, so the two always agree.
const char k_full_day_plan[] = "[{\"DayOfWeek\":0,\"BeginTime\":0,\"EndTime\":86399, \"Enable\":1, "
                               "\"RepeatDays\":\"mon,tue,wed,thu,fri,sat,sun\"}]";
const char k_new_time_zone[] =
    "{\"id\":78,\"name\":\"(UTC+08:00)北京，重庆，香港特别行政区，乌鲁木齐\",\"offset\": 28800000}";

// Insert order; a later duplicate ("StatusLightSwitch") never replaces the first.
const char *const k_defaults[][2] = {
    {"MicSwitch", "0"},
    {"SpeakerSwitch", "0"},
    {"StatusLightSwitch", "0"},
    {"DayNightMode", "0"},
    {"StreamVideoQuality", "2"},
    {"SubStreamVideoQuality", "0"},
    {"ImageFlipState", "0"},
    {"EncryptSwitch", "1"},
    {"AlarmSwitch", "0"},
    {"MotionDetectSensitivity", "0"},
    {"AlarmSoundLevel", "0"},
    {"VoiceDetectionSensitivity", "0"},
    {"AlarmFrequencyLevel", "0"},
    {"AlarmNotifyPlan", k_full_day_plan},
    {"ShutdownPlan", " "},
    {"StorageStatus", "0"},
    {"StorageTotalCapacity", "0.0"},
    {"StorageRemainCapacity", "0.0"},
    {"StorageRecordMode", "0"},
    {"CruiseMode", "0"},
    {"MonitoringMode", "0"},
    {"NetworkType", "1"},
    {"LensCover", "0"},
    {"WifiQuality", "5"},
    {"WifiSSID", "\"none\""}, // quoted: a bare none is no JSON value
    {"IpV4", ""},
    {"TimeZone", "28800000"},
    {"CruisePath", "[{\"x\":421,\"y\":200,\"idx\":0},{\"x\":501,\"y\":200,\"idx\":1}]"},
    {"PtzStepInterval", "100"},
    {"InfantCryDetectSensitivity", "0"},
    {"FaceDetectSensitivity", "0"},
    {"PeopleDetectSensitivity", "0"},
    {"MovingObjectTracking", "0"},
    {"CruiseInterval", "900000"},
    {"SpeakerVolume", "80"},
    {"MicVolume", "80"},
    {"WDRswitch", "1"},
    {"NewTimeZone", k_new_time_zone},
    {"SN", "\"\""},
    {"DeviceId", "\"\""},
    {"DeviceType", "\"\""},
    {"Model", "\"\""},
    {"FaceFrameSwitch", "1"},
    {"PeopleFrameSwitch", "1"},
    {"ShutdownSwitch", "0"},
    {"ErrorLightSwitch", "1"},
    {"StatusLightSwitch", "1"},
    {"OtaBurnProgress", "0"},
    {"OtaStatusCode", "-1"},
    {"OtaStatus", "0"},
    {"PTZCurrentLocation", "{\"X\":405,\"Y\":154,\"XPercentage\":200,\"YPercentage\":80}"},
    {"PreRecordSupport", "1"},
    {"CruisesSwitch", "0"},
    {"PtzOperationMode", "1"},
    {"IpcVersion", "\"\""},
    {"DeviceAbility", "{\"motionTrack\":1}"},
    {"VGLineDetect", ""},
    {"VGRectDetect", ""},
    {"MotionDetect", ""},
    {"HumanDetect", ""},
    {"OcclusionDetect", ""},
    {"FillLight", ""},
    {"Image", ""},
    {"Light", ""},
    {"Video", ""},
    {"VideoOption", ""},
    {"NightModePlan", ""},
    {"DeviceStatus", "1"},
};

// iot_client_property_is_lv_service matches these as prefixes, in this order.
const char *const k_lv_services[] = {
    "TriggerPicCapture", "StartVoiceIntercom", "StopVoiceIntercom", "StartVod",
    "StartVodByTime",    "StopVod",            "QueryRecordList",   "StartP2PStreaming",
    "StartPushStreaming", "StopPushStreaming", "QueryRecordTimeList", "QueryMonthRecord",
};

// Both texts are stored as JSON. An empty value never parses, so it is never reported and never
// counted as untold.
struct entry {
    std::string value;  // the last known value
    std::string posted; // the value its last post told the cloud, as cJSON prints it; empty before one
};

struct cache {
    std::mutex mu;
    // std::map keeps names in byte order, which is also the order visit hands them out.
    std::map<std::string, entry> values;
};

void fill_defaults(std::map<std::string, entry> &values)
{
    // Clearing first drops every value and every posted text, so after a reset every entry with a
    // parseable value counts as untold.
    values.clear();
    for (const auto &pair : k_defaults)
        values.emplace(pair[0], entry{pair[1], ""});
}

// Made on first use, so that a caller before main finds it built.
cache &the_cache()
{
    // The static pointer is initialised once, thread-safely under C++11 rules. The cache is never
    // deleted, so it stays usable during static destruction.
    static cache *c = [] {
        cache *made = new cache;
        fill_defaults(made->values);
        return made;
    }();
    return *c;
}

bool blank(const char *text)
{
    // An empty text has no character to reject, so it counts as blank.
    for (; *text; text++)
        if (!strchr(" \t\r\n", *text))
            return false;
    return true;
}

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
typedef std::unique_ptr<cJSON, json_free> json_ptr;

// A value as JSON, or null for one that is empty, blank or no JSON (never posted).
json_ptr parsed(const std::string &value)
{
    // Blank texts are filtered out first, so tk_json_parse never sees "" or whitespace alone.
    return json_ptr(blank(value.c_str()) ? nullptr : tk_json_parse(value.c_str()));
}

// Whether the cloud's last post of the entry shows its value (numbers compared
// as numbers, members in any order): "0.0" and 0 mean the same.
bool posted_shows(const entry &e)
{
    json_ptr value = parsed(e.value), posted = parsed(e.posted);
    // Example: value "0.0" and posted "0" both parse to the number 0 and compare equal. An empty
    // posted text parses to null, and the result is false.
    return value && posted && cJSON_Compare(value.get(), posted.get(), 1);
}

} // namespace

int iot_client_property_cache_init(int create)
{
    cache &c = the_cache();
    std::lock_guard<std::mutex> lock(c.mu);
    // Either way the posted texts are lost. init(1) rebuilds fresh entries; init(0) leaves the map
    // empty, so update fails for every name until init(1).
    if (create)
        fill_defaults(c.values);
    else
        c.values.clear();
    return 0;
}

int iot_client_property_cache_update(const char *name, const char *value)
{
    if (!name || !value)
        return -1;
    cache &c = the_cache();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.values.find(name);
    if (it == c.values.end())
        return -1;
    // Only the value changes and posted is kept, so the entry becomes untold when the new value
    // means something other than the last post.
    it->second.value = value;
    return 0;
}

int iot_client_property_cache_get(const char *name, char *buf, int len)
{
    if (!name || !buf || len <= 0)
        return -1;
    cache &c = the_cache();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.values.find(name);
    if (it == c.values.end())
        return -1;
    // snprintf cuts the value to len - 1 characters, yet the call still returns 0, so a cut value
    // looks the same as a whole one.
    snprintf(buf, len, "%s", it->second.value.c_str());
    return 0;
}

const char *iot_client_property_full_day_plan(void)
{
    return k_full_day_plan;
}

int iot_client_property_cache_count(void)
{
    cache &c = the_cache();
    std::lock_guard<std::mutex> lock(c.mu);
    // Counts distinct names. After init(1) that is one fewer than the rows of k_defaults, because
    // the repeated name is stored once.
    return (int)c.values.size();
}

namespace {

// Visits the entries that pass with the lock released, on a copy.
int visit(iot_property_visit_fn fn, void *arg, bool (*pass)(const entry &))
{
    // Names and values are copied under the lock and fn runs after it is released. fn may
    // therefore call update or get without locking the non-recursive mutex twice. Changes made in
    // the meantime are not seen by this visit.
    std::vector<std::pair<std::string, std::string>> copy;
    {
        cache &c = the_cache();
        std::lock_guard<std::mutex> lock(c.mu);
        for (const auto &e : c.values)
            if (pass(e.second))
                copy.emplace_back(e.first, e.second.value);
    }
    for (const auto &e : copy)
        fn(e.first.c_str(), e.second.c_str(), arg);
    // The count returned is the number of calls made to fn.
    return (int)copy.size();
}

} // namespace

int iot_client_property_cache_foreach(iot_property_visit_fn fn, void *arg)
{
    return visit(fn, arg, [](const entry &) { return true; });
}

int iot_client_property_cache_foreach_untold(iot_property_visit_fn fn, void *arg)
{
    // Example: value "80" counts when posted is "" or "70". It does not count when posted is
    // "80.0".
    return visit(fn, arg, [](const entry &e) { return parsed(e.value) && !posted_shows(e); });
}

void iot_client_property_cache_posted(const char *text)
{
    // A null text, a text that fails to parse, or a JSON array or scalar changes nothing.
    json_ptr post(text ? tk_json_parse(text) : nullptr);
    if (!cJSON_IsObject(post.get()))
        return;
    cache &c = the_cache();
    std::lock_guard<std::mutex> lock(c.mu);
    for (const cJSON *m = post->child; m; m = m->next) {
        // Members that name no entry are skipped; nothing is ever added to the map here.
        auto it = c.values.find(m->string);
        if (it == c.values.end())
            continue;
        // Printing the member alone gives its value without its name, so for {"MicVolume":70}
        // posted becomes "70".
        std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_PrintUnformatted(m), cJSON_free);
        if (!printed)
            continue;
        it->second.posted = printed.get();
        // A value the cloud was told is the last known one, unless the cache
        // holds it already (kept as it stands: "0.0" stays "0.0").
        if (!posted_shows(it->second))
            it->second.value = it->second.posted;
    }
}

char *iot_client_property_report_text(const char *name, const char *value)
{
    if (!name || !value || blank(value))
        return nullptr;
    // The value is parsed only as a check and then freed. The report carries the original text,
    // not the parsed form.
    cJSON *check = tk_json_parse(value);
    if (!check)
        return nullptr;
    cJSON_Delete(check);
    cJSON *report = cJSON_CreateObject();
    // Raw: the value goes out as it stands ("0.0" stays "0.0").
    if (!report || !cJSON_AddRawToObject(report, name, value)) {
        cJSON_Delete(report);
        return nullptr;
    }
    // Example: name "MicVolume" with value "80" gives {"MicVolume":80}. The object is freed, and
    // only the printed text is returned.
    char *text = cJSON_PrintUnformatted(report);
    cJSON_Delete(report);
    return text;
}

int iot_client_property_is_lv_service(const char *service_id)
{
    if (!service_id)
        return 0;
    for (const char *name : k_lv_services)
        if (strncmp(service_id, name, strlen(name)) == 0)
            return 1;
    return 0;
}

const char *const *iot_client_property_lv_services(int *count)
{
    if (count)
        *count = (int)(sizeof k_lv_services / sizeof k_lv_services[0]);
    return k_lv_services;
}
