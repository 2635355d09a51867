// The start callbacks of the schedule timer kinds: what "start" means for the
// night-mode, shutdown and reboot plans, and the map the plan loader asks for
// each kind's callback. They run on the schedule engine's timer task.
#include "tk_api_ai_alarm.h"
#include "tk_app_main.h"
#include "tk_app_sysset.h"
#include "tk_app_sysset_internal.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include <cstdio>

namespace {

// The shortest off period of the shutdown plan, in seconds.
const uint32_t SHUTDOWN_MIN_S = 300;

const TimerNotifyFunc start_callbacks[TOV_TIMER_KINDS] = {
    tk_api_ai_timer_start_callback,              // 0 alarm
    nullptr,                                     // 1 cruise
    tk_api_sysset_ircut_timer_start_callback,    // 2 ircut
    tk_api_sysset_shutdown_timer_start_callback, // 3 shutdown
    tk_api_sysset_reboot_timer_start_callback,   // 4 reboot
    tk_api_ai_alarm_timer_start_callback,        // 5 motion
    tk_api_ai_alarm_timer_start_callback,        // 6 pd_fd
    tk_api_ai_alarm_timer_start_callback,        // 7 vg_line
    tk_api_ai_alarm_timer_start_callback,        // 8 vg_rect
    tk_api_ai_alarm_timer_start_callback,        // 9 od
    nullptr,                                     // 10 sound
};

} // namespace

TimerNotifyFunc tk_api_sysset_timer_start_callback_get(int kind)
{
    return kind >= 0 && kind < TOV_TIMER_KINDS ? start_callbacks[kind] : nullptr;
}

int tk_api_sysset_ircut_timer_start_callback(TimerNotifyInfo *)
{
    tk_log_info("tk_api_sysset_ircut_timer_start_callback");
    return 0;
}

int tk_api_sysset_shutdown_timer_start_callback(TimerNotifyInfo *info)
{
    if (!info)
        return TK_ERR_PARAM;
    tk_log_error("shutdown_timer_start_callback, start[%d]duration[%u]", (int)info->start, info->duration);
    // The plan entry's "Enable" travels as the event's argument.
    if (!info->argument) {
        tk_log_error("timer_event starttime[%d] not enable.", (int)info->start);
        return 0;
    }
    if (tk_api_syscfg_get_shutdown_switch() != 1) {
        tk_log_debug("shutdown not enable, return");
        return 0;
    }
    if (info->duration < SHUTDOWN_MIN_S) {
        tk_log_error("durationtime %d is less than %d", (int)info->duration, (int)SHUTDOWN_MIN_S);
        return TK_ERR_FAIL;
    }
    char duration_str[16];
    snprintf(duration_str, sizeof duration_str, "%u", info->duration);
    tk_log_error("shutdown durationtime:%d, duration_str :%s", (int)info->duration, duration_str);
    return tk_app_sysset_shutdown(info->duration);
}

int tk_api_sysset_reboot_timer_start_callback(TimerNotifyInfo *)
{
    return tk_api_sysset_reboot("tk_api_sysset_reboot_timer_start_callback", __LINE__, TK_REBOOT_AFTER_UPGRADE);
}

int tk_api_sysset_plan_unsupported_cb(TimerNotifyInfo *info)
{
    if (info)
        tk_log_debug("This plan notifytype[%d] not supported,start[%d] end[%u] duration[%u]", info->notify_type,
                     (int)info->start, info->start + info->duration, info->duration);
    return 0;
}
