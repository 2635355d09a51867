// Plan conversions: cloud plan arrays to weekly schedule entries and back, the
// night-mode plan of the local services, detection strategies, and loading the
// timer files into the engine at start-up.
#include "tk_api_plan.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"
#include "tk_syscfg_timer.h"
#include "tov_time.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex plan_lock;
const int kDayS = 86400;

const char *const plan_names[TOV_TIMER_KINDS] = {
    "AlarmNotifyPlan",  "CruisePlan",      "NightModePlan",    "ShutdownPlan",        nullptr, "MotionDetectPlan",
    "HumanDetectPlan",  "VGLineDetectPlan", "VGRectDetectPlan", "OcclusionDetectPlan", nullptr};

const char *const day_names[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

/* Hooks into services built elsewhere, each with a default that says it is absent. */

int start_absent(TimerNotifyInfo *info)
{
    tk_log_info("no service for timer kind %d: start at %u for %u s not handled",
                info->request ? info->request->kind : -1, info->start, info->duration);
    return 0;
}

TimerNotifyFunc start_callback_default(int kind)
{
    return start_absent;
}

void plan_end_clear_default(int kind)
{
    tk_log_info("no detection service: plan end of kind %d not cleared", kind);
}

void light_fill_default(int begin, int end)
{
    tk_log_info("no day/night service: light timer %d-%d not set", begin, end);
}

int report_default(int kind)
{
    tk_log_info("no cloud client: detection parameters of kind %d not reported", kind);
    return TK_ERR_FAIL;
}

std::atomic<TimerNotifyFunc (*)(int)> start_callback_of{start_callback_default};
std::atomic<void (*)(int)> plan_end_clear{plan_end_clear_default};
std::atomic<void (*)(int, int)> light_fill_set{light_fill_default};
std::atomic<int (*)(int)> report_detect_param{report_default};

// The night-mode entries of the local services: what starts night mode belongs
// to the system settings, which load them with their own callback after a restart.
int plan_unsupported_cb(TimerNotifyInfo *info)
{
    tk_log_debug("This plan notifytype[%d] not supported,start[%d] end[%u] duration[%u]", info->notify_type,
                 (int)info->start, info->start + info->duration, info->duration);
    return 0;
}

bool detection_kind(int kind)
{
    return kind >= TOV_TIMER_MOTION && kind <= TOV_TIMER_OD;
}

// A plan from begin to end: an end before the begin runs into the next day.
// The times are checked first (tk_api_plan_times_valid), so nothing overflows.
uint32_t plan_duration(int begin, int end)
{
    return (uint32_t)(end >= begin ? end - begin : end - begin + kDayS);
}

std::string repeat_days_text(int flags)
{
    std::string text;
    for (int d = 0; d < 7; d++)
        if (flags & (1 << d))
            text += std::string(day_names[d]) + ",";
    return text;
}

// Fields a plan element leaves out keep the previous element's values.
struct plan_element {
    int begin = 0, end = 0, flags = 0, enable = 0;
};

// A whole number member within [lo, hi]; false for any other value.
bool read_whole(const cJSON *v, long long lo, long long hi, int *out)
{
    long long n = 0;
    if (!cJSON_IsNumber(v) || !tk_conv_whole_number(v->valuedouble, lo, hi, &n))
        return false;
    *out = (int)n;
    return true;
}

// "RepeatDays": day names separated by commas (a comma may end the text, as the
// plans read back end), each day once; an empty text names no day.
bool read_days(const cJSON *v, int *flags)
{
    if (!cJSON_IsString(v))
        return false;
    tk_log_debug("m_timer_repeat weekday:[%s]", v->valuestring);
    std::string text = v->valuestring;
    int found = 0;
    for (size_t at = 0; at < text.size();) {
        size_t comma = text.find(',', at);
        std::string name = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int day = 0;
        while (day < 7 && name != day_names[day])
            day++;
        if (day == 7 || (found & (1 << day)))
            return false;
        found |= 1 << day;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    *flags = found;
    tk_log_debug("---------bitflag:%d", found);
    return true;
}

const char *const element_keys[] = {"DayOfWeek", "BeginTime", "EndTime", "RepeatDays", "Enable"};

// False for an element that is no object, carries a member a plan does not
// have or one twice (only the first would be read), or a value the schedule
// cannot hold as sent: times the engine cannot place or that are not whole, a
// day name it does not know or one named twice, an Enable other than 0 or 1.
// "DayOfWeek" is not used (the days are "RepeatDays"), but must be a day's number.
bool read_element(const cJSON *e, plan_element *p)
{
    if (!cJSON_IsObject(e))
        return false;
    unsigned seen = 0;
    for (const cJSON *m = e->child; m; m = m->next) {
        size_t k = 0;
        while (k < sizeof element_keys / sizeof element_keys[0] && strcmp(m->string, element_keys[k]) != 0)
            k++;
        if (k == sizeof element_keys / sizeof element_keys[0] || (seen & (1u << k)))
            return false;
        seen |= 1u << k;
    }
    const cJSON *v;
    int unused = 0;
    if ((v = cJSON_GetObjectItem(e, "DayOfWeek")) && !read_whole(v, 0, 7, &unused))
        return false;
    if ((v = cJSON_GetObjectItem(e, "BeginTime")) && !read_whole(v, 0, kDayS - 1, &p->begin))
        return false;
    if ((v = cJSON_GetObjectItem(e, "EndTime")) && !read_whole(v, 0, 2 * kDayS - 1, &p->end))
        return false;
    if ((v = cJSON_GetObjectItem(e, "RepeatDays")) && !read_days(v, &p->flags))
        return false;
    if ((v = cJSON_GetObjectItem(e, "Enable")) && !read_whole(v, 0, 1, &p->enable))
        return false;
    return true;
}

// A plan array the schedule can hold whole: at most 15 elements, each one it
// can hold; false otherwise (logged).
bool read_plan(const cJSON *array, std::vector<plan_element> *plan)
{
    plan_element p;
    const cJSON *e;
    cJSON_ArrayForEach(e, array)
    {
        if (plan->size() == TK_PLAN_MAX_ITEMS) {
            tk_log_error("plan count too big.");
            return false;
        }
        if (!read_element(e, &p)) {
            tk_log_error("plan element %d: not a period the schedule can hold", (int)plan->size());
            return false;
        }
        plan->push_back(p);
    }
    return true;
}

// The kind's plan array of document, read whole; false (logged) when there is
// none or it does not fit.
bool plan_of(const cJSON *document, int kind, std::vector<plan_element> *plan)
{
    const char *name = tk_api_plan_name(kind);
    const cJSON *array = name ? cJSON_GetObjectItem(document, name) : nullptr;
    if (!cJSON_IsArray(array) || !read_plan(array, plan)) {
        tk_log_error("parse alarm plan failed.");
        return false;
    }
    return true;
}

// Ends the detection plan periods that a new plan of this kind replaces.
void clear_plan_ends(int kind)
{
    if (kind == TOV_TIMER_ALARM || detection_kind(kind))
        plan_end_clear.load()(kind);
}

// A set without a strategy keeps the kind's schedule; when that is a strategy,
// it is set again as the engine reads it with the new argument (the kind's
// switch follows it). A stored text the engine does not read refuses the set.
int set_strategy_locked(const char *strategy, int kind, int argument, TimerNotifyFunc cb)
{
    if (!detection_kind(kind) || !cb) {
        tk_log_error("strategy of kind %d refused: %s", kind, cb ? "no detection kind" : "no start callback");
        return TK_ERR_FAIL;
    }
    char stored[TK_TIMER_STRATEGY_LEN] = "";
    if (!strategy || !strategy[0]) {
        if (tov_TIMER_get_strategy(stored, sizeof stored, kind) != 0)
            return TK_ERR_FAIL;
        if (!stored[0])
            return 0;
        strategy = stored;
    }
    tov_timer_entry entry = {{kind, 0, 0, argument, 0}, 0, 0, strategy};
    return tov_TIMER_replace_kind(kind, &entry, 1, cb, clear_plan_ends);
}

int detection_enable(int kind)
{
    switch (kind) {
    case TOV_TIMER_MOTION: return tk_api_syscfg_get_alm_motion_detect_enable();
    case TOV_TIMER_PD_FD: return tk_api_syscfg_get_alm_human_shape_detect_enable();
    case TOV_TIMER_VG_LINE: return tk_api_syscfg_get_alm_vg_line_enable();
    case TOV_TIMER_VG_RECT: return tk_api_syscfg_get_alm_vg_rect_enable();
    default: return tk_api_syscfg_get_alm_occlude_detect_enable();
    }
}

} // namespace

void tk_api_plan_hooks_register(const tk_api_plan_hooks *hooks)
{
    tk_api_plan_hooks h = hooks ? *hooks : tk_api_plan_hooks{};
    start_callback_of = h.start_callback_of ? h.start_callback_of : start_callback_default;
    plan_end_clear = h.plan_end_clear ? h.plan_end_clear : plan_end_clear_default;
    light_fill_set = h.light_fill_set ? h.light_fill_set : light_fill_default;
    report_detect_param = h.report_detect_param ? h.report_detect_param : report_default;
}

const char *tk_api_plan_name(int kind)
{
    return kind >= 0 && kind < TOV_TIMER_KINDS ? plan_names[kind] : nullptr;
}

int tk_api_plan_times_valid(long long begin, long long end)
{
    return begin >= 0 && begin < kDayS && end >= 0 && end < 2 * kDayS;
}

int tk_api_plan_fits(const cJSON *document, int kind)
{
    std::vector<plan_element> plan;
    return plan_of(document, kind, &plan) ? 1 : 0;
}

int tk_api_plan_set(const cJSON *document, int kind, int notify_type, TimerNotifyFunc cb)
{
    std::lock_guard<std::mutex> guard(plan_lock);
    std::vector<plan_element> plan;
    if (!cb || !plan_of(document, kind, &plan)) {
        if (!cb)
            tk_log_error("parse alarm plan failed.");
        return TK_ERR_FAIL;
    }
    std::vector<tov_timer_entry> entries;
    for (const plan_element &p : plan) {
        tov_timer_entry e = {{kind, notify_type, p.flags, p.enable, 0}, 0, plan_duration(p.begin, p.end), nullptr};
        if (tov_TIME_relative_time_to_utc_time(&e.start, p.begin, 1) != 0) {
            tk_log_error("tov_TIME_relative_time_to_utc_time failed.");
            return TK_ERR_FAIL;
        }
        tk_log_debug("1 start:%d end:%d", p.begin, p.end);
        entries.push_back(e);
    }
    if (tov_TIMER_replace_kind(kind, entries.data(), (int)entries.size(), cb, clear_plan_ends) != 0)
        return TK_ERR_FAIL;
    for (size_t i = 0; kind == TOV_TIMER_IRCUT && i < plan.size(); i++) {
        light_fill_set.load()(plan[i].begin, plan[i].end);
        tk_log_debug("2 start:%d end:%d", plan[i].begin, plan[i].end);
    }
    return 0;
}

int tk_api_plan_held(const cJSON *document, int kind, int notify_type)
{
    std::lock_guard<std::mutex> guard(plan_lock);
    std::vector<plan_element> plan;
    long count = 0;
    if (!plan_of(document, kind, &plan) || tov_TIMER_count(kind, &count) != 0 || count != (long)plan.size())
        return 0;
    for (int i = 0; i < (int)count; i++) {
        TimerRequest request;
        uint32_t start, duration;
        if (tov_TIMER_Get_Timer_by_event_index(&request, &start, &duration, kind, i) != 0)
            return 0;
        int begin = 0;
        tov_TIME_utc_to_relative_time(&begin, nullptr, start);
        const plan_element &p = plan[(size_t)i];
        if (request.notify_type != notify_type || request.week_flags != p.flags || request.argument != p.enable ||
            begin != p.begin || duration != plan_duration(p.begin, p.end))
            return 0;
    }
    return 1;
}

int tk_api_plan_get(char *buf, int len, int kind)
{
    std::lock_guard<std::mutex> guard(plan_lock);
    long count = 0;
    int rc = tov_TIMER_count(kind, &count);
    if (rc != 0) {
        tk_log_debug("Get timer counts failed.");
        return rc;
    }
    cJSON *array = cJSON_CreateArray();
    for (int i = 0; i < count; i++) {
        TimerRequest request;
        uint32_t start, duration;
        if (tov_TIMER_Get_Timer_by_event_index(&request, &start, &duration, kind, i) != 0) {
            tk_log_error("tov_TIMER_Get_Timer_by_event_index failed.");
            continue;
        }
        int begin = 0;
        tov_TIME_utc_to_relative_time(&begin, nullptr, start);
        int64_t end = (int64_t)begin + duration;
        if (end > 86400)
            end -= 86400; // an overnight plan ends on the next day
        std::string days = repeat_days_text(request.week_flags);
        tk_log_debug("------------convert_bitflag_to_repeat_day:%s", days.c_str());
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "BeginTime", begin);
        cJSON_AddNumberToObject(o, "EndTime", (double)end);
        cJSON_AddNumberToObject(o, "DayOfWeek", 1);
        cJSON_AddStringToObject(o, "RepeatDays", days.c_str());
        cJSON_AddNumberToObject(o, "Enable", request.argument);
        cJSON_AddItemToArray(array, o);
    }
    char *text = cJSON_Print(array);
    cJSON_Delete(array);
    if (text && buf && len > 0) {
        tk_log_debug("alarm plan len:%d", (int)strlen(text));
        snprintf(buf, (size_t)len, "%s", text);
    }
    cJSON_free(text);
    return 0;
}

int tk_api_plan_set_sysset(int enable, int start, int end)
{
    std::lock_guard<std::mutex> guard(plan_lock);
    if (!tk_api_plan_times_valid(start, end)) {
        tk_log_error("night plan [%d-%d] is not a period of the day, kept", start, end);
        return TK_ERR_FAIL;
    }
    tov_timer_entry e = {{TOV_TIMER_IRCUT, AUTO_DEFINE_NOTIFY, 127, enable, 0}, 0, plan_duration(start, end), nullptr};
    int rc = tov_TIME_relative_time_to_utc_time(&e.start, start, 1);
    if (rc != 0)
        return rc;
    if (tov_TIMER_replace_kind(TOV_TIMER_IRCUT, &e, 1, plan_unsupported_cb, clear_plan_ends) != 0)
        return TK_ERR_FAIL;
    tk_log_debug("1 start:%d end:%d", start, end);
    return 0;
}

int tk_api_sysset_set_time_strategy(const char *strategy, int kind, int argument, TimerNotifyFunc cb)
{
    std::lock_guard<std::mutex> guard(plan_lock);
    return set_strategy_locked(strategy, kind, argument, cb);
}

int tk_api_sysset_time_strategy_fits(const char *strategy, int kind)
{
    if (strategy && strategy[0])
        return tov_TIMER_strategy_check(strategy) == 0;
    char held[TK_TIMER_STRATEGY_LEN];
    return tov_TIMER_get_strategy(held, sizeof held, kind) == 0;
}

int tk_api_sysset_get_time_strategy(char *buf, int len, int kind)
{
    return tov_TIMER_get_strategy(buf, len, kind);
}

int tk_api_plan_init(void)
{
    static std::mutex init_lock;
    static bool loaded;
    std::lock_guard<std::mutex> once(init_lock);
    if (loaded)
        return 0; // a second load would add every entry again
    // A boot without a network reports itself before the engine runs; the
    // plans are loaded when the engine has started, not marked as loaded now.
    if (!tov_TIMER_is_started()) {
        tk_log_error("schedule engine not started: plans not loaded yet");
        return TK_ERR_FAIL;
    }
    loaded = true;
    struct timeval now;
    tk_wallclock_now(&now);
    tk_log_info("startime:%lu ", (unsigned long)now.tv_sec);
    TimerNotifyFunc (*callback_of)(int) = start_callback_of.load();
    if (tov_TIMER_load_from_config(callback_of) != 0)
        tk_log_error("tov_TIMER_load_from_config error");
    for (int kind = 0; kind < TOV_TIMER_KINDS; kind++) {
        long count = 0;
        tov_TIMER_count(kind, &count);
        tk_log_debug("alarm plan count : %d", (int)count);
        if (!detection_kind(kind) || count > 0)
            continue;
        {
            std::lock_guard<std::mutex> guard(plan_lock);
            set_strategy_locked(TK_PLAN_ALL_HOURS, kind, detection_enable(kind), callback_of(kind));
        }
        report_detect_param.load()(kind);
    }
    return 0;
}

int tk_api_plan_start(void)
{
    return tk_api_plan_init();
}
