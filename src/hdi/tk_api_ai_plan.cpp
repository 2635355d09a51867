// Plan periods of the detection kinds: the schedule engine opens one (and resumes
// the kind's alarms when the kind is enabled), the plans close them, and a
// change of picture or view holds motion events back for an interval.
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_alarm_internal.h"
#include "tk_api_ai_control.h"
#include "tk_api_ai_state.h"

#include "tk_log.h"
#include "tk_syscfg_keys.h"

namespace {

tk_ai_state &st(void)
{
    return tk_ai_state_get();
}

// The period end is stored even when motion detection is disabled; only the resume depends on the
// enable.
void open_md(int end)
{
    st().md.plan_end = end;
    if (tk_api_syscfg_get_alm_motion_detect_enable() > 0) {
        tk_log_info("tk_api_ai_md_resume ");
        tk_api_ai_md_resume();
    }
}

// Face and person share one period end; the face resume comes before the ends are stored, the
// person resume after.
void open_pd_fd(int end)
{
    if (tk_api_syscfg_get_alm_face_detect_enable() > 0)
        tk_api_ai_fd_resume();
    st().hd.face_plan_end = end;
    st().hd.person_plan_end = end;
    if (tk_api_syscfg_get_alm_human_shape_detect_enable() > 0)
        tk_api_ai_pd_resume();
}

void open_line(int end)
{
    st().line.plan_end = end;
    if (tk_api_syscfg_get_alm_vg_line_enable() > 0)
        tk_api_ai_vg_line_resume();
}

void open_rect(int end)
{
    st().rect.plan_end = end;
    if (tk_api_syscfg_get_alm_vg_rect_enable() > 0)
        tk_api_ai_vg_rect_resume();
}

void open_od(int end)
{
    st().od.plan_end = end;
    if (tk_api_syscfg_get_alm_occlude_detect_enable() > 0)
        tk_api_ai_od_resume();
}

// Maps each schedule kind to its period opener and its plan-end clear; kinds not listed are
// ignored by both public entry points.
const struct {
    int kind;
    void (*open)(int end);
    void (*clear)(void);
} plan_kinds[] = {
    {TOV_TIMER_MOTION, open_md, tk_api_ai_md_plan_end_clear},
    {TOV_TIMER_PD_FD, open_pd_fd, tk_api_ai_hd_plan_end_clear},
    {TOV_TIMER_VG_LINE, open_line, tk_api_ai_vg_line_plan_end_clear},
    {TOV_TIMER_VG_RECT, open_rect, tk_api_ai_vg_rect_plan_end_clear},
    {TOV_TIMER_OD, open_od, tk_api_ai_od_plan_end_clear},
};

} // namespace

extern "C" {

int tk_api_ai_alarm_timer_start_callback(TimerNotifyInfo *info)
{
    // An enable word of 0 opens no period.
    if (!info || info->argument == 0)
        return 0;
    // End is start plus duration in unsigned 32-bit seconds, e.g. start 1000 and duration 3600
    // give 4600, then stored as an int.
    uint32_t end = info->start + info->duration;
    tk_log_info("--------ai timer callback start[%d] end[%u] duration[%u]----------", (int)info->start, end,
                info->duration);
    // Without a request, the start is logged but no kind is opened.
    if (!info->request)
        return 0;
    for (const auto &p : plan_kinds)
        if (p.kind == info->request->kind)
            p.open((int)end);
    return 0;
}

// Only logs; it opens no period.
int tk_api_ai_timer_start_callback(TimerNotifyInfo *)
{
    tk_log_info("CHIP_ssc335");
    return 0;
}

// A plan end of 0 marks that no period is open for the kind.
void tk_api_ai_md_plan_end_clear(void) { st().md.plan_end = 0; }
void tk_api_ai_hd_plan_end_clear(void)
{
    st().hd.person_plan_end = 0;
    st().hd.face_plan_end = 0;
}
void tk_api_ai_vg_line_plan_end_clear(void) { st().line.plan_end = 0; }
void tk_api_ai_vg_rect_plan_end_clear(void) { st().rect.plan_end = 0; }
void tk_api_ai_od_plan_end_clear(void) { st().od.plan_end = 0; }

// The sound-event detector's plan end belongs to that detector, which this
// build does not have.
void tk_api_ai_plan_end_clear_all(void)
{
    tk_api_ai_md_plan_end_clear();
    tk_api_ai_hd_plan_end_clear();
}

void tk_api_ai_plan_end_clear_kind(int kind)
{
    // The alarm kind clears motion and person/face via clear_all, not every kind.
    if (kind == TOV_TIMER_ALARM) {
        tk_api_ai_plan_end_clear_all();
        return;
    }
    for (const auto &p : plan_kinds)
        if (p.kind == kind)
            p.clear();
}

void tk_api_ai_ipc_action(int action)
{
    static const char *const names[] = {"TK_IPC_ACTION_IRCUT_CHANGE", "TK_IPC_ACTION_PTZ_MOTON",
                                        "TK_IPC_ACTION_IMAGE_INVERSION"};
    // An action outside 0..2 is logged as "null" but still handled.
    tk_log_info("recv ipc action:%s", action >= 0 && action < 3 ? names[action] : "null");
    // Every action, known or not, restarts the motion interval from now, so motion events are held
    // back for the next interval.
    st().md.last_event = tk_ai_now_s();
}

} // extern "C"
