// Plans set by the cloud: each plan member goes to the schedule engine with its
// timer kind and start callback, once the camera has finished booting (the
// plans are loaded then). A plan the engine cannot hold as sent
// (tk_api_plan_fits) is refused before anything changes and is not echoed, so
// the cloud keeps showing the old one.
#include "iot_client_property.h"

#include "iot_property_cache.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_control.h"
#include "tk_api_plan.h"
#include "tk_client_hooks.h"
#include "tk_json.h"
#include "tk_log.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

int is_boot_completed(void) { return tk_client_sys()->is_boot_completed(); }
TimerNotifyFunc shutdown_callback(void) { return tk_client_sys()->shutdown_timer_start; }
TimerNotifyFunc alarm_callback(void) { return tk_api_ai_timer_start_callback; }
TimerNotifyFunc detect_callback(void) { return tk_api_ai_alarm_timer_start_callback; }
TimerNotifyFunc night_callback(void) { return iot_client_night_plan_cb; }

// What an empty plan array means.
enum empty_plan {
    EMPTY_SET,       // handed on as it is (no periods)
    EMPTY_FULL_DAY,  // every hour of every day
    EMPTY_UNCHANGED, // nothing changes
};

struct plan_row {
    const char *name;
    int kind;
    TimerNotifyFunc (*callback)(void);
    empty_plan empty;
    bool pause_alarms; // the alarm plan restarts the detectors' alarm periods
    const char *waiting; // log while the boot is not completed
    const char *failed;  // log when the engine refuses the plan
};

const char kAlarmWait[] = "systerm is not bootcompleted, can't set alarm plan, waiting...";
const char kCruiseWait[] = "systerm is not bootcompleted, can't set cruise plan, waiting...";
const char kAlarmFailed[] = "set alarm plan failed.";

const plan_row plans[] = {
    {"AlarmNotifyPlan", 0, alarm_callback, EMPTY_FULL_DAY, true, kAlarmWait, kAlarmFailed},
    {"VGLineDetectPlan", 7, detect_callback, EMPTY_UNCHANGED, false, kAlarmWait, kAlarmFailed},
    {"VGRectDetectPlan", 8, detect_callback, EMPTY_UNCHANGED, false, kAlarmWait, kAlarmFailed},
    {"HumanDetectPlan", 6, detect_callback, EMPTY_UNCHANGED, false, kAlarmWait, kAlarmFailed},
    {"MotionDetectPlan", 5, detect_callback, EMPTY_UNCHANGED, false, kAlarmWait, kAlarmFailed},
    {"OcclusionDetectPlan", 9, detect_callback, EMPTY_UNCHANGED, false, kAlarmWait, kAlarmFailed},
    {"ShutdownPlan", 3, shutdown_callback, EMPTY_SET, false, kCruiseWait, "set shutdown plan failed."},
    {"NightModePlan", 2, night_callback, EMPTY_SET, false, kCruiseWait, "set night mode plan failed."},
};

const int kNotifyWeekdays = 6;

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// The full-day plan as the alarm plan, reported as such. 0, or -1.
int set_full_day(const plan_row &row)
{
    tk_log_info("No plan, set full plan");
    const char *full = iot_client_property_full_day_plan();
    tk_log_info("set alarm plan:%s", full);
    std::string text = std::string("{\"") + row.name + "\":" + full + "}";
    std::unique_ptr<cJSON, json_free> doc(tk_json_parse(text.c_str()));
    if (!doc || !cJSON_IsArray(doc->child)) {
        tk_log_error("[SET EVENT] value parse error");
        return -1;
    }
    if (tk_api_plan_set(doc.get(), row.kind, kNotifyWeekdays, row.callback()) != 0) {
        tk_log_error("%s", row.failed);
        return -1;
    }
    // The size counts the terminating NUL.
    iot_client_post_property(text.c_str(), (int)text.size() + 1);
    return IOT_PROP_QUIET;
}

} // namespace

int iot_prop_plan(const iot_prop_request &req, const cJSON *member)
{
    const plan_row *row = nullptr;
    for (const plan_row &r : plans)
        if (strcmp(r.name, member->string) == 0)
            row = &r;
    if (!row) {
        tk_log_error("cJSON_GetObjectItem failed.");
        return -1;
    }
    if (!is_boot_completed()) {
        tk_log_error("%s", row->waiting);
        return -1;
    }
    // A plan the engine cannot hold whole is refused before anything changes
    // (the detections are not paused, the old plan stays).
    if (!tk_api_plan_fits(req.doc, row->kind)) {
        tk_log_error("%s", row->failed);
        return -1;
    }
    if (row->pause_alarms) {
        tk_api_ai_md_pause();
        tk_api_ai_bcd_pause();
        tk_api_ai_pd_pause();
        tk_api_ai_fd_pause();
    }
    if (cJSON_GetArraySize(member) == 0 && row->empty != EMPTY_SET) {
        if (row->empty == EMPTY_FULL_DAY)
            return set_full_day(*row);
        tk_log_info("No plan, set full plan");
        return IOT_PROP_QUIET;
    }
    if (tk_api_plan_set(req.doc, row->kind, kNotifyWeekdays, row->callback()) != 0) {
        tk_log_error("%s", row->failed);
        return -1;
    }
    return IOT_PROP_ECHO;
}

extern "C" int iot_client_night_plan_cb(TimerNotifyInfo *info)
{
    if (!info)
        return 0;
    tk_log_info("This plan notifytype[%d] not supported,start[%d] end[%u] duration[%u]", info->notify_type,
                (int)info->start, info->start + info->duration, info->duration);
    return 0;
}
