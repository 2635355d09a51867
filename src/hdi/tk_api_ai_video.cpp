// Detection control of the video detectors: motion, occlusion, line crossing
// and region intrusion.
#include "tk_api_ai_control.h"
#include "tk_api_ai_control_internal.h"
#include "tk_api_ai_state.h"

#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

namespace {

tk_ai_state &st(void)
{
    return tk_ai_state_get();
}

// Copies what the motion result callbacks read into the shared state; the mask is decoded and
// replaced as a whole.
void copy_md_alarm(const tk_md_setting &s)
{
    st().md.enable = s.enable;
    st().md.alarm_enable = s.alarm_enable;
    st().md.alarm_type = s.alarm_type;
    st().md.duration = s.duration;
    tk_ai_mask_set(TK_AI_MASK_MD, s.cells);
}

// Unlike the motion copy, it writes no enable word; the occlusion part has none.
void copy_od_alarm(const tk_od_setting &s)
{
    st().od.alarm_enable = s.alarm_enable;
    st().od.alarm_type = s.alarm_type;
    st().od.duration = s.duration;
    // The occlusion mask is kept but does not gate alarms.
    tk_ai_mask_set(TK_AI_MASK_OD, s.cells);
}

// Only the alarm words and the duration are copied; the line geometry goes to the detector through
// tk_api_ai_vg_line_config, not into the state.
void copy_line_alarm(const tk_vg_line_setting &s)
{
    st().line.atob.enable = s.atob_alarm_enable;
    st().line.atob.type = s.atob_alarm_type;
    st().line.btoa.enable = s.btoa_alarm_enable;
    st().line.btoa.type = s.btoa_alarm_type;
    st().line.duration = s.duration;
}

void copy_rect_alarm(const tk_vg_rect_setting &s)
{
    st().rect.enter.enable = s.enter_alarm_enable;
    st().rect.enter.type = s.enter_alarm_type;
    st().rect.leave.enable = s.leave_alarm_enable;
    st().rect.leave.type = s.leave_alarm_type;
    st().rect.duration = s.duration;
}

// Configures the line/region detector and, on a set, switches it to the mode.
int apply_vg(const tk_hdi_vg_config &config, int set_mode, const char *mode_failed)
{
    // A configuration failure is only logged: with set_mode 0 the result is always 0, and with 1
    // it is the mode switch's result alone.
    if (tk_hdi_md_vg_set(&config) != 0)
        tk_log_error("tk_hdi_md_vg_set failed.");
    if (!set_mode)
        return 0;
    int rc = tk_hdi_vg_set_mode(config.mode);
    if (rc != 0)
        tk_log_error("%s", mode_failed);
    return rc;
}

} // namespace

void tk_ai_resume_in_plan(std::atomic<int> &started, const std::atomic<int> &plan_end)
{
    struct timeval now;
    tk_wallclock_now(&now); // the plans' clock
    int end = plan_end;
    // started is only ever raised here, never cleared. A plan end of 0 means no plan, and an end
    // still ahead keeps detection on: end 1000 with now 900 sets started to 1, while end 900 with
    // now 1000 leaves it as it was.
    if (end != 0 && end > (int)now.tv_sec)
        started = 1;
}

extern "C" {

int tk_api_ai_md_start(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_log_info("tk_api_ai_md_start");
    // With motion detection off in the settings, this returns 0 without touching the detector or
    // the state.
    if (tk_api_syscfg_get_alm_motion_detect_enable() < 1) {
        tk_log_info("MD not enable.");
        return 0;
    }
    // Starting motion detection clears the stored human-shape and face enables, so those settings
    // are off whenever motion detection starts.
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
    tk_api_syscfg_set_alm_face_detect_enable(0);
    tk_md_setting s = {};
    tk_api_ai_md_get_config(&s);
    // The alarm words and the mask are written before the detector starts, so results that arrive
    // once it runs are judged with the current settings.
    copy_md_alarm(s);
    int rc = tk_hdi_md_start();
    if (rc != 0) {
        tk_log_error("tk_hdi_md_start failed.");
        return rc;
    }
    // Parameters are mapped and applied only after a successful start; a failed start returns its
    // code with nothing applied.
    tk_hdi_md_param p = tk_api_ai_md_param(&s);
    rc = tk_hdi_md_set(&p);
    if (rc != 0)
        tk_log_error("tk_hdi_md_set failed.");
    return rc;
}

int tk_api_ai_md_set(const tk_md_setting *s)
{
    if (!s) {
        tk_log_error("Params error.");
        return TK_ERR_FAIL;
    }
    tk_ai_lock lock(tk_ai_control_mutex());
    // The setting is saved and copied before enable is checked, so a disabled setting is still
    // stored.
    tk_api_ai_md_setting_save(s);
    copy_md_alarm(*s);
    tk_log_info("------------md_setting.m_sensitivity:%d", s->m_sensitivity);
    if (s->enable == 0) {
        // tk_api_ai_md_pause takes the control mutex again on this thread; the disabled case
        // clears started and reports TK_ERR_FAIL.
        tk_api_ai_md_pause();
        return TK_ERR_FAIL;
    }
    // Mapped like the start, so that a new sensitivity takes effect at once.
    tk_hdi_md_param p = tk_api_ai_md_param(s);
    int rc = tk_hdi_md_set(&p);
    if (rc != 0)
        tk_log_error("tk_hdi_md_set error.");
    // The plan check runs whatever tk_hdi_md_set returned; the result is that call's code.
    tk_ai_resume_in_plan(st().md.started, st().md.plan_end);
    return rc;
}

int tk_api_ai_md_pause(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_log_info("pasue");
    st().md.started = 0;
    return 0;
}

int tk_api_ai_md_resume(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    st().md.started = 1;
    tk_log_info("tk_api_ai_md_resume");
    return 0;
}

int tk_api_ai_md_stop(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    // Stop clears md.enable only; pause and resume are what move md.started.
    st().md.enable = 0;
    tk_log_info("stop");
    return 0;
}

int tk_api_ai_od_start(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_log_info("start.");
    if (tk_api_syscfg_get_alm_occlude_detect_enable() > 0) {
        tk_od_setting s = {};
        tk_api_ai_od_get_config(&s);
        copy_od_alarm(s);
        int value = tk_api_ai_od_value(&s);
        // A start failure is logged, and the call still returns 0.
        if (int rc = tk_hdi_od_start(&value))
            tk_log_error("tk_hdi_od_start failed, ret:%d", rc);
    } else {
        tk_log_info("OD not enable.");
    }
    tk_log_info("end.");
    return 0;
}

int tk_api_ai_od_set(const tk_od_setting *s)
{
    if (!s) {
        tk_log_error("Params error.");
        return TK_ERR_FAIL;
    }
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_api_ai_od_setting_save(s);
    copy_od_alarm(*s);
    // Unlike motion, any enable of 0 or below pauses occlusion, and both branches return 0.
    if (s->enable > 0) {
        int value = tk_api_ai_od_value(s);
        if (tk_hdi_od_set(&value) != 0)
            tk_log_error("tk_hdi_od_set failed.");
        tk_ai_resume_in_plan(st().od.started, st().od.plan_end);
    } else {
        tk_api_ai_od_pause();
    }
    return 0;
}

int tk_api_ai_od_pause(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    st().od.started = 0;
    return 0;
}

int tk_api_ai_od_resume(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    st().od.started = 1;
    return 0;
}

int tk_api_ai_od_stop(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    // Stop does the same as pause: it only clears started.
    st().od.started = 0;
    return 0;
}

int tk_api_ai_vg_line_start(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    if (tk_api_syscfg_get_alm_vg_line_enable() <= 0) {
        tk_log_info("VG LINE not enable.");
        return 0;
    }
    tk_vg_line_setting s = {};
    tk_api_ai_vg_line_get_config(&s);
    copy_line_alarm(s);
    tk_log_info("VG LINE 0.m_x %d 0.m_y %d 1.m_x %d 1.m_y %d ", s.x0, s.y0, s.x1, s.y1);
    // Start only configures the detector (set_mode 0); the mode switch happens in
    // tk_api_ai_vg_line_set. Start failures are logged, and 0 is returned.
    apply_vg(tk_api_ai_vg_line_config(&s), 0, "");
    if (int rc = tk_hdi_vg_line_start())
        tk_log_error("tk_hdi_vg_line_start failed, ret:%d", rc);
    return 0;
}

int tk_api_ai_vg_line_set(const tk_vg_line_setting *s)
{
    if (!s) {
        tk_log_error("Params error.");
        return TK_ERR_FAIL;
    }
    // A line outside the picture is refused before the lock is taken, so it is neither saved nor
    // copied into the state.
    if (tk_api_ai_vg_line_outside(s)) {
        tk_log_error("line out of the picture, not set");
        return TK_ERR_FAIL;
    }
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_api_ai_vg_line_setting_save(s);
    copy_line_alarm(*s);
    if (s->enable == 0) {
        tk_api_ai_vg_line_pause();
        return TK_ERR_FAIL;
    }
    // A negative enable or a sensitivity of 0 or less is saved along with its alarm words but
    // never reaches the detector.
    if (s->enable < 0 || s->sensitivity <= 0)
        return TK_ERR_FAIL;
    char json[256];
    // When the direction text cannot be made, the stored OSD direction keeps its old value, and
    // the setting still goes on to the detector.
    if (tk_api_ai_vg_line_dir_json(s, json, sizeof json) == 0) {
        tk_log_info("json_str : %s ", json);
        tk_api_syscfg_set_osd_vg_line_dir(json);
    } else {
        tk_log_error("coords_json == NULL");
    }
    // started is raised before the detector is configured and stays raised even if the mode switch
    // then fails.
    tk_ai_resume_in_plan(st().line.started, st().line.plan_end);
    return apply_vg(tk_api_ai_vg_line_config(s), 1, "tk_hdi_vg_set_mode line failed.");
}

int tk_api_ai_vg_line_pause(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    st().line.started = 0;
    // Pausing also calls tk_osd_draw_boxes_entry, which the rect pause does too; resume does not.
    tk_osd_draw_boxes_entry();
    return 0;
}

int tk_api_ai_vg_line_resume(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    st().line.started = 1;
    return 0;
}

int tk_api_ai_vg_line_stop(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    return 0;
}

int tk_api_ai_vg_rect_start(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    if (tk_api_syscfg_get_alm_vg_rect_enable() <= 0) {
        tk_log_info("VG RECT not enable.");
        return 0;
    }
    tk_vg_rect_setting s = {};
    tk_api_ai_vg_rect_get_config(&s);
    copy_rect_alarm(s);
    // The four corners are gathered only for the log line.
    const int32_t xy[4][2] = {{s.x0, s.y0}, {s.x1, s.y1}, {s.x2, s.y2}, {s.x3, s.y3}};
    for (int i = 0; i < 4; i++)
        tk_log_info("VG RECT point[%d] m_x %d m_y %d ", i, xy[i][0], xy[i][1]);
    apply_vg(tk_api_ai_vg_rect_config(&s), 0, "");
    if (int rc = tk_hdi_vg_rect_start())
        tk_log_error("tk_hdi_vg_rect_start failed, ret:%d", rc);
    return 0;
}

int tk_api_ai_vg_rect_set(const tk_vg_rect_setting *s)
{
    if (!s) {
        tk_log_error("Params error.");
        return TK_ERR_FAIL;
    }
    if (tk_api_ai_vg_rect_outside(s)) {
        tk_log_error("region out of the picture, not set");
        return TK_ERR_FAIL;
    }
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_api_ai_vg_rect_setting_save(s);
    copy_rect_alarm(*s);
    // This follows the same order as the line set: outside check, save, copy, then the enable and
    // sensitivity gates, the plan check and the mode switch.
    if (s->enable == 0) {
        tk_api_ai_vg_rect_pause();
        return TK_ERR_FAIL;
    }
    if (s->enable < 0 || s->sensitivity <= 0)
        return TK_ERR_FAIL;
    tk_ai_resume_in_plan(st().rect.started, st().rect.plan_end);
    return apply_vg(tk_api_ai_vg_rect_config(s), 1, "tk_hdi_vg_set_mode rect failed.");
}

int tk_api_ai_vg_rect_pause(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    st().rect.started = 0;
    tk_osd_draw_boxes_entry();
    return 0;
}

int tk_api_ai_vg_rect_resume(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    st().rect.started = 1;
    return 0;
}

int tk_api_ai_vg_rect_stop(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    // Stop clears started like pause but does not redraw the OSD boxes.
    st().rect.started = 0;
    return 0;
}

} // extern "C"
