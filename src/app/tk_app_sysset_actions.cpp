// The settings actions behind the settings window: each applies one setting
// command or answers one query and replies through tk_app_iot_reply. They run on
// "sm", one at a time.
#include "tk_app_sysset.h"

#include "tk_api_ai_alarm.h"
#include "iot_msg_setting.h"
#include "tk_app_main.h"
#include "tk_app_msg.h"
#include "tk_app_service_win.h"
#include "tk_app_stream.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"
#include "tov_time.h"
#include "tov_timer.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char *const kWeekdayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const uint64_t kDayMs = 86400000;
const uint64_t kWeekMs = 7 * kDayMs;
const size_t kPasswordRoom = 64; // more than any password a request can carry

void reply(int session, const char *msg_id, int kind, const char *code, const char *name = "setting")
{
    tk_app_sysset_reply request{};
    request.kind = kind;
    snprintf(request.code, sizeof request.code, "%s", code);
    snprintf(request.msg_id, sizeof request.msg_id, "%s", msg_id ? msg_id : "");
    tk_app_iot_reply(name, &request, session);
}

// Stores a numeric setting and answers with the result.
int store_and_reply(int session, const char *msg_id, int (*setter)(int), int value)
{
    if (setter(value) != 0) {
        tk_log_error("Set access mode failed.");
        reply(session, msg_id, TK_SYSSET_REPLY_RESULT, "C0500");
        return TK_ERR_FAIL;
    }
    reply(session, msg_id, TK_SYSSET_REPLY_RESULT, "C0000");
    return 0;
}

// Takes the list out of the body, so that nobody frees it twice.
tk_list *take_timers(tk_app_timer_body *body)
{
    tk_list *list = body ? body->timers : nullptr;
    if (body)
        body->timers = nullptr;
    return list;
}

/* Alarm plan */

// Weekday flags of the entry's day names (one character or less: no name);
// false for a name that is no weekday.
bool weekday_flags(const iot_timer_entry &t, int *flags)
{
    *flags = 0;
    for (const char *name : t.r) {
        if (strnlen(name, sizeof t.r[0]) <= 1)
            continue;
        int day = 0;
        while (day < 7 && strncmp(name, kWeekdayNames[day], sizeof t.r[0]) != 0)
            day++;
        if (day == 7) {
            tk_log_error("alarm plan: \"%.15s\" is no weekday", name);
            return false;
        }
        *flags |= 1 << day;
    }
    return true;
}

// One list entry as a schedule: s and e are milliseconds since local midnight
// (e may pass into the next days); false when it does not convert.
bool convert_entry(const iot_timer_entry &t, tov_timer_entry *out)
{
    tk_log_info("m_timer_repeat:[%lld-%lld][%.7s]", (long long)t.s, (long long)t.e, t.on_off);
    int flags = 0;
    if (!weekday_flags(t, &flags))
        return false;
    if (t.s >= kDayMs || t.e < t.s || t.e - t.s > kWeekMs) {
        tk_log_error("alarm plan: [%llu-%llu] is not a period of a day", (unsigned long long)t.s,
                     (unsigned long long)t.e);
        return false;
    }
    uint32_t start = 0;
    if (tov_TIME_relative_time_to_utc_time(&start, (int)(t.s / 1000), 1) != 0) {
        tk_log_error("tov_TIME_relative_time_to_utc_time failed.");
        return false;
    }
    int on = strncmp(t.on_off, "on", sizeof t.on_off) == 0 ? 1 : 0;
    *out = {{TOV_TIMER_ALARM, AUTO_DEFINE_NOTIFY, flags, on, 0}, start, (uint32_t)((t.e - t.s) / 1000), nullptr};
    tk_log_info("startime:%lu durationtime:%lu flag:0x%x", (unsigned long)out->start, (unsigned long)out->duration,
                flags);
    return true;
}

bool convert_plan(tk_list *list, std::vector<tov_timer_entry> *out)
{
    for (tk_list_node *n = list ? tk_list_first(list) : nullptr; n; n = tk_list_next(list, n)) {
        auto *t = static_cast<const iot_timer_entry *>(tk_list_node_data(n));
        tov_timer_entry e{};
        if (!t || !convert_entry(*t, &e))
            return false;
        out->push_back(e);
    }
    return true;
}

} // namespace

int tk_app_sysset_set_access_mode(int session, const char *msg_id, int mode)
{
    return store_and_reply(session, msg_id, tk_api_syscfg_set_sys_access_mode, mode);
}

int tk_app_sysset_set_md_enable(int session, const char *msg_id, int value)
{
    return store_and_reply(session, msg_id, tk_api_syscfg_set_alm_motion_detect_enable, value);
}

int tk_app_sysset_set_md_level(int session, const char *msg_id, int value)
{
    return store_and_reply(session, msg_id, tk_api_syscfg_set_alm_motion_detect_sensitivity, value);
}

// The shipped default is empty: no password set yet, so any old one is taken.
// Neither password ever reaches a log line.
int tk_app_sysset_set_password(int session, const char *old_password, const char *new_password,
                               const char *msg_id)
{
    char stored[kPasswordRoom] = {};
    const char *code = "C0000";
    if (!old_password || !new_password || tk_api_syscfg_get_sys_password(stored, sizeof stored) != 0) {
        tk_log_error("Get password failed.");
        code = "C0500";
    } else if (stored[0] && strcmp(stored, old_password) != 0) {
        tk_log_error("Old password valid.");
        code = "C0510";
    } else if (tk_api_syscfg_set_sys_password(new_password) != 0) {
        tk_log_error("Get password failed.");
        code = "C0500";
    }
    memset(stored, 0, sizeof stored);
    reply(session, msg_id, TK_SYSSET_REPLY_RESULT, code);
    return strcmp(code, "C0000") == 0 ? 0 : TK_ERR_FAIL;
}

int tk_app_sysset_set_image_inversion(int session, const char *msg_id, int mode)
{
    tk_api_ai_ipc_action(TK_IPC_ACTION_IMAGE_INVERSION);
    int rc = app_set_image_inversion(mode);
    reply(session, msg_id, TK_SYSSET_REPLY_RESULT, rc == 0 ? "C0000" : "C0500");
    return rc == 0 ? 0 : TK_ERR_FAIL;
}

int tk_app_sysset_get_ability(int session, const char *msg_id)
{
    reply(session, msg_id, TK_SYSSET_REPLY_ABILITY, "C0000", "setting_ability_r");
    return 0;
}

int tk_app_sysset_get_config(int session, const char *msg_id)
{
    reply(session, msg_id, TK_SYSSET_REPLY_CONFIG, "C0000", "setting_get_config_r");
    return 0;
}

int tk_app_sysset_get_alarm_plan(int session, const char *msg_id)
{
    reply(session, msg_id, TK_SYSSET_REPLY_PLAN_LIST, "C0000");
    return 0;
}

// Every entry is converted before anything is deleted: a plan that does not
// convert leaves the stored one in place and is answered "C0500".
int tk_app_sysset_set_alarm_plan(int session, const char *msg_id, tk_app_timer_body *body)
{
    tk_list *list = take_timers(body);
    if (!list || list->count == 0)
        tk_log_debug("No timer list.");
    std::vector<tov_timer_entry> plan;
    bool converted = convert_plan(list, &plan);
    tk_list_destroy_all(list);
    // The whole plan takes the old one's place, or nothing changes.
    bool stored = converted && tov_TIMER_replace_kind(TOV_TIMER_ALARM, plan.data(), (int)plan.size(),
                                                      tk_api_sysset_timer_start_callback_get(TOV_TIMER_ALARM),
                                                      nullptr) == 0;
    reply(session, msg_id, TK_SYSSET_REPLY_PLAN_SET, stored ? "C0000" : "C0500");
    return stored ? 0 : TK_ERR_FAIL;
}

int tk_app_sysset_set_pvr_timer(int, const char *, tk_app_timer_body *body)
{
    tk_list_destroy_all(take_timers(body));
    if (!body)
        return TK_ERR_PARAM;
    static const struct {
        const char *repeat;
        int mode;
    } modes[] = {{"alarm", 1}, {"always", 2}};
    int mode = -1;
    if (body->timer_enable == 0)
        mode = 0;
    for (const auto &m : modes)
        if (mode < 0 && strncmp(body->timer_repeat, m.repeat, sizeof body->timer_repeat) == 0)
            mode = m.mode;
    if (mode < 0) {
        tk_log_error("pvr timer: repeat \"%.15s\" unknown, nothing changed", body->timer_repeat);
        return TK_ERR_FAIL;
    }
    tk_api_syscfg_set_pvr_recording_mode(mode);
    if (tk_smallwin_window *recorder = tk_smallwin_find(TK_WIN_PVR)) // no such window in this build
        tk_smallwin_post(recorder, mode == 2 ? SMM_PVR_ALWAYS : SMM_PVR_ALARM_OR_OFF, 0, 0, 0, 0);
    return 0;
}
