// Rebuilds the property cache from the settings store each time the cloud
// connects, in a fixed order. Numbers are stored as decimal text, texts from the
// settings as JSON strings made by cJSON (an SSID with quotes or a newline stays
// one valid string), objects as the builders print them.
#include "iot_property_cache.h"
#include "iot_property_texts.h"

#include "tk_api_plan.h"
#include "tk_daynight.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_syscfg_keys.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Timer kinds passed to tk_api_plan_get for the alarm, IR-cut and shutdown plans.
enum { PLAN_ALARM = 0, PLAN_IRCUT = 2, PLAN_SHUTDOWN = 3 };

// Stored unchanged as VideoOption at the end of each refresh, without the parse check that
// put_json makes.
const char k_video_option[] =
    "[{\"name\": \"main\",\"encode\":\"H264,H265\",\"resolution\":\"2304*1296,1920*1080,1280*960,1280*720\",\"fps\": "
    "\"10,25\",\"ratecontrol\": \"VBR,CBR,INTE\",\"bitrate\":\"128,4906\",\"gop\":\"1,120\",\"default\":\"0,1\"},{"
    "\"name\": \"second\",\"encode\":\"H264,H265\",\"resolution\": \"640*480,640*368,352*288\",\"fps\":\"10,25\","
    "\"ratecontrol\":\"VBR,CBR,INTE\",\"bitrate\":\"64,2048\",\"gop\": \"1,120\",\"default\":\"0,1\"}]";

void put_number(const char *name, long long value)
{
    char text[32];
    // Writes decimal text, e.g. -1 becomes "-1". update silently drops a name that is not in the
    // cache map, so every name used in this file must be one of the defaults.
    snprintf(text, sizeof text, "%lld", value);
    iot_client_property_cache_update(name, text);
}

// A text as a JSON string.
void put_string(const char *name, const char *value)
{
    char text[IOT_PROPERTY_TEXT_MAX];
    // cJSON escapes the text, so ab"c is stored as "ab\"c" with its quotes. Nothing is stored when
    // printing fails.
    if (iot_property_print(cJSON_CreateString(value), text, sizeof text) == 0)
        iot_client_property_cache_update(name, text);
}

void put_setting_text(const char *name, int (*getter)(char *, int))
{
    char value[256] = "";
    // A failed getter stores the empty JSON string "", which still parses and is reported.
    if (getter(value, sizeof value) != 0)
        value[0] = '\0';
    put_string(name, value);
}

// A JSON text from elsewhere is stored only when it parses.
bool put_json(const char *name, const char *text)
{
    // A text that does not parse leaves the entry's earlier value in place.
    cJSON *check = tk_json_parse(text);
    if (!check)
        return false;
    cJSON_Delete(check);
    iot_client_property_cache_update(name, text);
    return true;
}

void put_object(const char *name, int (*builder)(char *, int), const char *log_format = nullptr)
{
    char text[IOT_PROPERTY_TEXT_MAX];
    // A failing builder leaves the earlier value. The optional format logs the text before it is
    // stored.
    if (builder(text, sizeof text) != 0)
        return;
    if (log_format)
        tk_log_debug(log_format, text);
    iot_client_property_cache_update(name, text);
}

struct number_row {
    const char *name;
    int (*get)(void);
};

// Each table's rows are stored in order, with each getter's int written as decimal text.
const number_row k_numbers_1[] = {
    {"AlarmSwitch", tk_api_syscfg_get_alm_enable},
    {"InfantCryDetectSensitivity", tk_api_syscfg_get_alm_baby_cry_sensitivity},
    {"FaceDetectSensitivity", tk_api_syscfg_get_alm_face_detect_enable},
    {"PeopleDetectSensitivity", tk_api_syscfg_get_alm_human_shape_detect_enable},
};
const number_row k_numbers_3[] = {
    {"MotionDetectSensitivity", tk_api_syscfg_get_alm_motion_detect_sensitivity},
    {"AlarmFrequencyLevel", tk_api_syscfg_get_alm_freq_level},
    {"ImageFlipState", tk_api_syscfg_get_sys_picture_flip_enable},
    {"CruiseMode", tk_api_syscfg_get_ptz_cruise_mode},
    {"MonitoringMode", tk_api_syscfg_get_sys_monitoring_mode},
    {"NetworkType", tk_api_syscfg_get_network_type},
};
const number_row k_numbers_10[] = {
    {"FaceFrameSwitch", tk_api_syscfg_get_face_frame_switch},
    {"PeopleFrameSwitch", tk_api_syscfg_get_people_frame_switch},
    {"ShutdownSwitch", tk_api_syscfg_get_shutdown_switch},
    {"ErrorLightSwitch", tk_api_syscfg_get_error_light_switch},
    {"StatusLightSwitch", tk_api_syscfg_get_status_light_switch},
};

template <size_t N> void put_numbers(const number_row (&table)[N])
{
    for (const auto &row : table)
        put_number(row.name, row.get());
}

int day_night_mode(int ir_cut_mode)
{
    // IR-cut modes 0, 1, 2, 3 map to 2, 1, 0, 3, and anything else gives 2. Example: mode 0 stores
    // DayNightMode "2".
    static const int modes[] = {2, 1, 0, 3};
    return ir_cut_mode >= 0 && ir_cut_mode <= 3 ? modes[ir_cut_mode] : 2;
}

// The camera keeps a volume as a level 0..10; the cloud counts 0..100.
int volume_percent(int level)
{
    // The level is clamped to 0..10 first: 7 gives 70, 15 gives 100, -3 gives 0.
    return (level < 0 ? 0 : level > 10 ? 10 : level) * 10;
}

int video_quality(int resolution)
{
    // Resolutions 4, 2 and 1 give qualities 2, 1 and 0. Any other resolution gives -1, stored as
    // "-1".
    switch (resolution) {
    case 4: return 2;
    case 2: return 1;
    case 1: return 0;
    default: return -1;
    }
}

// The plan of a timer kind, when it is a JSON text; false when none.
bool plan_text(int kind, std::string &out)
{
    char buf[1024] = "";
    // A nonzero return means no plan. The buffer holds at most 1023 characters of plan text.
    if (tk_api_plan_get(buf, sizeof buf, kind) != 0)
        return false;
    out = buf;
    return true;
}

void put_plans_alarm_and_shutdown(void)
{
    std::string plan;
    // An alarm plan of nine characters or fewer is left out. The cache then keeps its earlier
    // plan, which after init(1) is the full-day default.
    if (plan_text(PLAN_ALARM, plan) && plan.size() > 9) {
        tk_log_debug("alarm plan_list:%s", plan.c_str());
        put_json("AlarmNotifyPlan", plan.c_str());
    } else {
        tk_log_debug("No plan, set full plan in sysset");
    }
    // The shutdown plan is stored whenever it reads and parses, with no length test.
    if (plan_text(PLAN_SHUTDOWN, plan))
        put_json("ShutdownPlan", plan.c_str());
}

void put_cruise_path(void)
{
    char path[IOT_CRUISE_PATH_TEXT];
    // The path is stored as the builder returns it, without a parse check.
    if (iot_client_cruise_path_json(path, sizeof path) == 0)
        iot_client_property_cache_update("CruisePath", path);
}

// The ability file as one JSON string: every quote, backslash and newline escaped.
void put_ability(void)
{
    char text[2049] = "";
    // "re" opens the file read-only with close-on-exec. A file that cannot be opened leaves the
    // earlier value.
    FILE *f = fopen(tk_path("/etc/ro_camera_ability.json").c_str(), "re");
    if (!f)
        return;
    // At most 2048 bytes are read, so a longer file is cut. The text goes out as one JSON string,
    // not as a parsed object.
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    put_string("DeviceAbility", text);
}

void put_time_zone(void)
{
    char name[256] = "";
    // An unreadable name becomes empty rather than keeping stale buffer content.
    if (tk_api_syscfg_get_sys_time_zone_name(name, sizeof name) != 0)
        name[0] = '\0';
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "id", tk_api_syscfg_get_sys_time_zone_id());
    cJSON_AddStringToObject(o, "name", name);
    // offset comes from the same getter that TimeZone is stored from.
    cJSON_AddNumberToObject(o, "offset", (double)tk_api_syscfg_get_sys_time_zone());
    char text[IOT_PROPERTY_TEXT_MAX];
    if (iot_property_print(o, text, sizeof text) == 0)
        iot_client_property_cache_update("NewTimeZone", text);
}

// A position as a percentage of its range; a range of 0 or less (unset or
// unreadable) gives 0 rather than a division by zero or a negative share.
int percent_of(int value, int range) { return range > 0 ? (int)((float)value * 100 / (float)range) : 0; }

void put_ptz_location(void)
{
    int x = tk_api_syscfg_get_ptz_position_x(), y = tk_api_syscfg_get_ptz_position_y();
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "X", x);
    cJSON_AddNumberToObject(o, "Y", y);
    // Example: X 405 with an x range of 810 gives XPercentage 50. The share is computed in float
    // and cut toward zero.
    cJSON_AddNumberToObject(o, "XPercentage", percent_of(x, tk_api_syscfg_get_ro_ptz_position_x_range()));
    cJSON_AddNumberToObject(o, "YPercentage", percent_of(y, tk_api_syscfg_get_ro_ptz_position_y_range()));
    char text[IOT_PROPERTY_TEXT_MAX];
    if (iot_property_print(o, text, sizeof text) == 0)
        iot_client_property_cache_update("PTZCurrentLocation", text);
}

void put_lights(void)
{
    tk_photosensitive_parm p{};
    // If the parameters cannot be read, neither Light nor FillLight changes.
    if (tk_api_get_photosensitive_parm(&p, 0) != 0)
        return;
    // auto_adj 0 gives mode 1 and any other value gives 0. The same mode goes into both brightness
    // modes, while irbrightness is always 50.
    int mode = p.auto_adj == 0 ? 1 : 0;
    cJSON *light = cJSON_CreateObject();
    cJSON_AddNumberToObject(light, "brightnessmode", mode);
    cJSON_AddNumberToObject(light, "brightness", p.brightness);
    cJSON_AddNumberToObject(light, "irbrightnessmode", mode);
    cJSON_AddNumberToObject(light, "irbrightness", 50);
    char text[IOT_PROPERTY_TEXT_MAX];
    if (iot_property_print(light, text, sizeof text) == 0)
        iot_client_property_cache_update("Light", text);
    // text is reused for FillLight once Light has been stored.
    cJSON *fill = cJSON_CreateObject();
    cJSON_AddNumberToObject(fill, "duration", p.fill_duration);
    cJSON_AddNumberToObject(fill, "mode", p.fill_mode);
    if (iot_property_print(fill, text, sizeof text) == 0) {
        tk_log_debug("light_fill : %s", text);
        iot_client_property_cache_update("FillLight", text);
    }
}

} // namespace

int iot_client_property_cache_refresh(void)
{
    // Each put locks the cache on its own, so a reader on another thread may see a partly
    // refreshed map. A put that fails keeps the entry's earlier value.
    put_numbers(k_numbers_1);
    put_number("DayNightMode", day_night_mode(tk_api_syscfg_get_sys_ir_cut_mode()));
    put_numbers(k_numbers_3);
    put_setting_text("WifiSSID", tk_api_syscfg_get_wifi_cur_ssid);
    put_setting_text("IpV4", tk_api_syscfg_get_network_ip_addr);
    put_number("LensCover", tk_api_syscfg_get_ptz_lens_cover());
    put_number("WifiQuality", tk_api_syscfg_get_wifi_ap_strength());
    put_number("TimeZone", tk_api_syscfg_get_sys_time_zone());
    put_plans_alarm_and_shutdown();
    put_number("StorageRecordMode", tk_api_syscfg_get_pvr_recording_mode());
    put_number("AlarmSoundLevel", tk_api_syscfg_get_alm_sound_mode());
    put_cruise_path();
    put_ability();
    put_number("MovingObjectTracking", tk_api_syscfg_get_alm_track_enable());
    put_number("CruiseInterval", tk_api_syscfg_get_ptz_cruise_interval());
    put_number("SpeakerVolume", volume_percent(tk_api_syscfg_get_sys_speaker_volume(0)));
    put_number("MicVolume", volume_percent(tk_api_syscfg_get_sys_mic_volume(0)));
    put_number("PtzStepInterval", tk_api_syscfg_get_ro_ptz_step_interval());
    put_number("WDRswitch", tk_api_syscfg_get_sys_wide_dynamic_enable());
    put_time_zone();
    put_setting_text("SN", tk_api_syscfg_get_ro_product_sn);
    put_setting_text("Model", tk_api_syscfg_get_ro_product_model_ver);
    put_numbers(k_numbers_10);
    // Main and sub stream both get the quality of the one resolution setting.
    int quality = video_quality(tk_api_syscfg_get_sys_resolution());
    put_number("StreamVideoQuality", quality);
    put_number("SubStreamVideoQuality", quality);
    put_ptz_location();
    put_setting_text("IpcVersion", tk_api_syscfg_get_ro_product_sw_ver);
    put_number("MicSwitch", tk_api_syscfg_get_sys_mic_enable(0));
    put_object("VGLineDetect", iot_client_vgline_json);
    put_object("VGRectDetect", iot_client_vgrect_json);
    put_object("MotionDetect", iot_client_md_json, "PROPERTY_MOTION_DETECT : %s");
    put_object("HumanDetect", iot_client_hd_json, "PROPERTY_HUMAN_DETECT : %s");
    put_object("OcclusionDetect", iot_client_od_json, "PROPERTY_OCCLUSION_DETECT : %s");
    std::string night;
    // The night plan goes through put_json, so a text that does not parse is skipped.
    if (plan_text(PLAN_IRCUT, night))
        put_json("NightModePlan", night.c_str());
    put_object("Image", iot_client_image_json);
    put_lights();
    put_object("Video", iot_client_video_json);
    iot_client_property_cache_update("VideoOption", k_video_option);
    // Always returns 0, whatever the individual puts did.
    return 0;
}
