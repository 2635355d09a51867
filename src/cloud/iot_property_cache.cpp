// The property map, its defaults and the report text of one entry.
#include "iot_property_cache.h"

#include "tk_json.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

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

const char *const k_lv_services[] = {
    "TriggerPicCapture", "StartVoiceIntercom", "StopVoiceIntercom", "StartVod",
    "StartVodByTime",    "StopVod",            "QueryRecordList",   "StartP2PStreaming",
    "StartPushStreaming", "StopPushStreaming", "QueryRecordTimeList", "QueryMonthRecord",
};

struct cache {
    std::mutex mu;
    std::map<std::string, std::string> values;
};

void fill_defaults(std::map<std::string, std::string> &values)
{
    values.clear();
    for (const auto &pair : k_defaults)
        values.emplace(pair[0], pair[1]);
}

// Made on first use, so that a caller before main finds it built.
cache &the_cache()
{
    static cache *c = [] {
        cache *made = new cache;
        fill_defaults(made->values);
        return made;
    }();
    return *c;
}

bool blank(const char *text)
{
    for (; *text; text++)
        if (!strchr(" \t\r\n", *text))
            return false;
    return true;
}

} // namespace

int iot_client_property_cache_init(int create)
{
    cache &c = the_cache();
    std::lock_guard<std::mutex> lock(c.mu);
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
    it->second = value;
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
    snprintf(buf, len, "%s", it->second.c_str());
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
    return (int)c.values.size();
}

int iot_client_property_cache_foreach(iot_property_visit_fn fn, void *arg)
{
    std::vector<std::pair<std::string, std::string>> copy;
    {
        cache &c = the_cache();
        std::lock_guard<std::mutex> lock(c.mu);
        copy.assign(c.values.begin(), c.values.end());
    }
    for (const auto &entry : copy)
        fn(entry.first.c_str(), entry.second.c_str(), arg);
    return (int)copy.size();
}

char *iot_client_property_report_text(const char *name, const char *value)
{
    if (!name || !value || blank(value))
        return nullptr;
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
