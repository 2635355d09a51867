// The report helpers: the rest of tovapp tells the cloud of a changed setting
// through these. Each reads the current value (settings store, object texts,
// plans) and posts one property. They run on their callers' threads (window
// scheduler, detection, JCP, ONVIF, the settings service) and post through the
// kit directly.
#include "iot_client.h"

#include "iot_property_texts.h"
#include "tk_api_plan.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int post(const std::string &text)
{
    return iot_client_post_property(text.c_str(), (int)text.size());
}

// {"name": n} as the number reports write it (name in quotes, number bare).
int post_number(const char *name, int value)
{
    char text[96];
    snprintf(text, sizeof text, "{\"%s\":%d}", name, value);
    return post(text);
}

// Cloud stream quality of a resolution code: 4 -> 2, 2 -> 1, 1 -> 0, else -1.
int quality_of(int code)
{
    return code == 4 ? 2 : code == 2 ? 1 : code == 1 ? 0 : -1;
}

// Cloud day/night mode of the stored one: 0 -> 2, 1 -> 1, 2 -> 0, 3 -> 3, else 2.
int day_night_of(int stored)
{
    return stored == 0 ? 2 : stored == 1 ? 1 : stored == 2 ? 0 : stored == 3 ? 3 : 2;
}

int report_quality(int value)
{
    int q = quality_of(value);
    post_number("StreamVideoQuality", q);
    post_number("SubStreamVideoQuality", q);
    return 0;
}

int report_flip(int value)
{
    tk_api_syscfg_set_sys_picture_flip_enable(value);
    return post_number("ImageFlipState", value);
}

struct number_row {
    int type;
    const char *name;              // posted as it is, or
    int (*report)(int value);      // a report of its own
};

const number_row number_rows[] = {
    {0, nullptr, report_quality},
    {1, nullptr, report_flip},
    {2, "PtzOperationMode", nullptr},
    {3, "DeviceStatus", nullptr},
    {4, "WifiQuality", nullptr},
    {5, "NetworkType", nullptr},
};

struct detect_row {
    int kind;
    const char *format; // the object text goes in at %s
    int (*build)(char *buf, int len);
    const char *log;
};

const detect_row detect_rows[] = {
    {5, "{\"MotionDetect\": %s}", iot_client_md_json, "motion %s"},
    {6, "{\"HumanDetect\":%s}", iot_client_hd_json, "hd %s"},
    {7, "{\"VGLineDetect\": %s}", iot_client_vgline_json, "vg line %s"},
    {8, "{\"VGRectDetect\": %s}", iot_client_vgrect_json, "vg rect %s"},
    {9, "{\"OcclusionDetect\":%s}", iot_client_od_json, "occ %s"},
};

// {"name":object} of an object text builder.
int post_object(const char *name, int (*build)(char *, int))
{
    char object[IOT_PROPERTY_TEXT_MAX] = "";
    if (build(object, sizeof object) != 0 || object[0] == '\0') {
        tk_log_error("%s: object text not built", name);
        return TK_ERR_FAIL;
    }
    return post(std::string("{\"") + name + "\":" + object + "}");
}

} // namespace

extern "C" {

int tk_api_client_iot_report_number_property(int type, int value)
{
    for (const number_row &row : number_rows) {
        if (row.type != type)
            continue;
        if (row.report)
            row.report(value);
        else
            post_number(row.name, value);
        return 0;
    }
    tk_log_error("---->>tk_api_client_iot_report_number_property [type]:[ERROR]");
    return 0;
}

int iot_client_report_detect_param(int kind)
{
    if (!iot_client_require())
        return TK_ERR_FAIL;
    for (const detect_row &row : detect_rows) {
        if (row.kind != kind)
            continue;
        char object[IOT_PROPERTY_TEXT_MAX] = "";
        if (row.build(object, sizeof object) != 0 || object[0] == '\0') {
            tk_log_error("detection kind %d: object text not built", kind);
            return TK_ERR_FAIL;
        }
        tk_log_info(row.log, object);
        char text[IOT_PROPERTY_TEXT_MAX + 32];
        snprintf(text, sizeof text, row.format, object);
        return post(text);
    }
    return 0;
}

int iot_client_report_int_property(const char *name, int value)
{
    if (!name)
        return TK_ERR_FAIL;
    char text[160];
    snprintf(text, sizeof text, "{\"%s\": %d}", name, value);
    tk_log_info("ali : %s", text);
    post(text);
    return 0;
}

int iot_client_report_day_night_mode(void)
{
    char text[64];
    snprintf(text, sizeof text, "{\"DayNightMode\": %d}", day_night_of(tk_api_syscfg_get_sys_ir_cut_mode()));
    return post(text);
}

int iot_client_report_fill_light(void)
{
    int duration = 0;
    tk_api_syscfg_get_light_fill_duration(&duration, 0);
    char mode[32] = "";
    tk_api_syscfg_get_light_fill_mode(mode, sizeof mode, 0);
    char text[96];
    snprintf(text, sizeof text, "{\"FillLight\": {\"duration\":%d,\"mode\":%d}}", duration,
             tk_conv_night_vision_from_name(mode));
    return post(text);
}

int iot_client_report_night_mode_plan(void)
{
    char plan[1024] = "";
    if (tk_api_plan_get(plan, sizeof plan, 2) != 0 || plan[0] == '\0')
        snprintf(plan, sizeof plan, "[]");
    tk_log_info("shutdown_plan_list:%s", plan);
    return post(std::string("{\"NightModePlan\": ") + plan + "}");
}

int iot_client_report_image_flip(void)
{
    char text[64];
    snprintf(text, sizeof text, "{\"ImageFlipState\": %d}", tk_api_syscfg_get_sys_picture_flip_enable());
    return post(text);
}

int iot_client_report_video(void)
{
    return post_object("Video", iot_client_video_json);
}

int iot_client_report_image(void)
{
    return post_object("Image", iot_client_image_json);
}

} // extern "C"
