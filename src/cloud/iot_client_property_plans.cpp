// Plans set by the cloud: each plan member goes to the schedule engine with its
// timer kind and start callback, once the camera has finished booting (the
// plans are loaded then). A plan the engine cannot hold as sent
// (tk_api_plan_fits) is refused before anything changes and is not echoed, so
// the cloud keeps showing the old one; one the camera holds already (a plan
// sent back as it was shown) is taken and changes nothing.
#include "iot_client_property.h"

#include "iot_property_cache.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_control.h"
#include "tk_api_plan.h"
#include "tk_client_hooks.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tov_timer.h"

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
typedef std::unique_ptr<cJSON, json_free> json_ptr;

// The full-day plan as a set of the row's member: what an empty alarm plan asks
// for, and what the camera shows while it has no alarm plan. NULL when it does
// not parse.
json_ptr full_day_plan(const plan_row &row)
{
    std::string text = std::string("{\"") + row.name + "\":" + iot_client_property_full_day_plan() + "}";
    json_ptr doc(tk_json_parse(text.c_str()));
    if (!doc || !cJSON_IsArray(doc->child)) {
        tk_log_error("[SET EVENT] value parse error");
        return nullptr;
    }
    return doc;
}

// Whether the camera holds the plan of doc already, as the cloud was shown it:
// its entries are the plan's periods, or, for the alarm plan while it has
// none, the plan sent is the full day reported then (an empty one asks for the
// full day to be set).
bool plan_held(const plan_row &row, const cJSON *doc, bool empty)
{
    long count = -1;
    if (row.empty == EMPTY_FULL_DAY && !empty && tov_TIMER_count(row.kind, &count) == 0 && count == 0) {
        json_ptr full = full_day_plan(row);
        return full && cJSON_Compare(full->child, doc->child, 1);
    }
    return tk_api_plan_held(doc, row.kind, kNotifyWeekdays) == 1;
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
    bool empty = cJSON_GetArraySize(member) == 0;
    if (empty && row->empty == EMPTY_UNCHANGED) {
        tk_log_info("No plan, set full plan");
        return IOT_PROP_QUIET;
    }
    json_ptr full;
    const cJSON *doc = req.doc;
    if (empty && row->empty == EMPTY_FULL_DAY) {
        tk_log_info("No plan, set full plan");
        tk_log_info("set alarm plan:%s", iot_client_property_full_day_plan());
        if (!(full = full_day_plan(*row)))
            return -1;
        doc = full.get();
    }
    // A plan sent back as the camera showed it changes nothing: its timer file
    // keeps its bytes and the detections run on.
    if (plan_held(*row, doc, empty)) {
        tk_log_info("%s: held already, nothing changes", row->name);
    } else {
        if (row->pause_alarms) {
            tk_api_ai_md_pause();
            tk_api_ai_bcd_pause();
            tk_api_ai_pd_pause();
            tk_api_ai_fd_pause();
        }
        if (tk_api_plan_set(doc, row->kind, kNotifyWeekdays, row->callback()) != 0) {
            tk_log_error("%s", row->failed);
            return -1;
        }
    }
    if (!full)
        return IOT_PROP_ECHO;
    // The full-day plan is reported as such; the size counts the terminating NUL.
    std::string text = std::string("{\"") + row->name + "\":" + iot_client_property_full_day_plan() + "}";
    iot_client_post_property(text.c_str(), (int)text.size() + 1);
    return IOT_PROP_QUIET;
}

extern "C" int iot_client_night_plan_cb(TimerNotifyInfo *info)
{
    if (!info)
        return 0;
    tk_log_info("This plan notifytype[%d] not supported,start[%d] end[%u] duration[%u]", info->notify_type,
                (int)info->start, info->start + info->duration, info->duration);
    return 0;
}
