// The JCP motion, occlusion and person detection sets and their alarm options.
// Person detection and the video detectors never run together: switching one
// side on switches the other side's settings off, as each set below does.
#include "tk_jcp_internal.h"

#include "tk_api_ai_control.h"
#include "tk_api_ai_setting.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>

namespace {

bool person_or_face_on(void)
{
    return tk_api_syscfg_get_alm_human_shape_detect_enable() == 1 || tk_api_syscfg_get_alm_face_detect_enable() == 1;
}

void person_face_off(void)
{
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
    tk_api_syscfg_set_alm_face_detect_enable(0);
}

void check(const char *what, int ret)
{
    if (ret != 0)
        tk_log_error("[%s] failed (%d)", what, ret);
}

// "-timestrategy" of at most cap - 1 characters, in stored form.
bool strategy_opt(const std::string &text, size_t cap, bool all_off_is_all_day, std::string *out)
{
    std::string v;
    if (!tk_jcp_opt(text, "-timestrategy ", &v, cap))
        return false;
    size_t end = v.find(",;");
    *out = tk_jcp_strategy_clean(end == std::string::npos ? v : v.substr(0, end), all_off_is_all_day);
    return true;
}

// An option every set reads the same way: absent ones keep *value.
void int_opt(const std::string &text, const char *name, int *value)
{
    if (!tk_jcp_opt_int(text, name, value))
        printf("===>>>error: [%s_L%d]\n", __func__, __LINE__);
}

} // namespace

void tk_jcp_mdmbcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    const std::string &t = rq.text;
    std::string plan;
    bool has_plan = strategy_opt(t, 512, false, &plan);
    if (has_plan && !tk_jcp_strategy_ok(plan))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_md_setting rec{};
    tk_api_ai_md_get_config(&rec);
    // A grid that is not one refuses the set before anything is stored.
    std::string grid;
    bool has_grid = tk_jcp_opt(t, "-mbdesc", &grid, 512);
    if (has_grid && !tk_jcp_grid_to_cells(tk_jcp_cut(grid, " ;"), rec.cells, sizeof rec.cells))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    int v;
    if (tk_jcp_opt_int(t, "-enable", &v))
        rec.enable = (int8_t)(v == 1);
    if (tk_jcp_opt_int(t, "-thresh", &v)) {
        int level = tk_jcp_level(TK_JCP_LEVEL_MD, v);
        if (level > 0) {
            tk_api_syscfg_set_alm_motion_detect_thresh(v);
            rec.m_sensitivity = level;
        } else {
            tk_log_error("mdmbcfg: thresh %d out of range", v);
        }
    }
    if (tk_jcp_opt_int(t, "-level", &v) && v >= 0 && v <= 3)
        rec.m_sensitivity = v;
    if (rec.enable == 1) {
        tk_log_info("switch on motion_detect_module");
        if (person_or_face_on()) {
            person_face_off();
            tk_jcp_report_detect(TK_AI_PLAN_HD);
            check("tk_osd_draw_boxes_entry", tk_osd_draw_boxes_entry());
        }
        bool was_off = tk_api_syscfg_get_alm_motion_detect_enable() != 1;
        tk_api_syscfg_set_alm_motion_detect_enable(1);
        if (was_off)
            check("tk_api_ai_mode_switch", tk_api_ai_mode_switch(1));
    } else {
        rec.enable = 0;
        tk_api_syscfg_set_alm_motion_detect_enable(0);
    }
    if (has_plan)
        tk_jcp_strategy_set(plan, TK_AI_PLAN_MD, rec.enable);
    check("tk_api_ai_md_set", tk_api_ai_md_set(&rec));
    // The schedule follows the switch.
    tk_jcp_strategy_set(tk_jcp_strategy_get(TK_AI_PLAN_MD), TK_AI_PLAN_MD, rec.enable);
    tk_jcp_report_detect(TK_AI_PLAN_MD);
    tk_jcp_reply_text(out, TK_JCP_OK);
}

void tk_jcp_ca2mdcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_md_setting rec{};
    tk_api_ai_md_get_config(&rec);
    int on;
    if (tk_jcp_sounden(rq.text, &on)) {
        rec.alarm_enable = on;
        tk_api_syscfg_set_alm_motion_detect_alarm_enable(on);
    }
    check("tk_api_ai_md_set", tk_api_ai_md_set(&rec));
    tk_jcp_report_detect(TK_AI_PLAN_MD);
    tk_jcp_reply_text(out, TK_JCP_OK);
}

void tk_jcp_vmaskalarmcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    const std::string &t = rq.text;
    int enable = 0, thresh = 0; // absent ones count as 0
    tk_jcp_opt_int(t, "-enable ", &enable);
    tk_jcp_opt_int(t, "-thresh ", &thresh);
    std::string plan;
    strategy_opt(t, 256, true, &plan);
    if (!tk_jcp_strategy_ok(plan))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_od_setting rec{};
    tk_api_ai_od_get_config(&rec);
    enable = enable == 1;
    if (rec.enable == 0 && enable == 1) {
        person_face_off();
        tk_api_syscfg_set_alm_occlude_detect_enable(1);
        tk_jcp_report_detect(TK_AI_PLAN_HD);
        check("tk_api_ai_mode_switch", tk_api_ai_mode_switch(1));
    }
    int level = tk_jcp_level(TK_JCP_LEVEL_HD, thresh);
    if (level > 0) {
        tk_api_syscfg_set_alm_occlude_detect_thresh(thresh);
        rec.sensitivity = (int16_t)level;
        tk_api_syscfg_set_alm_occlude_detect_sensitivity(level);
    } else {
        tk_log_error("vmaskalarmcfg: thresh %d out of range", thresh);
    }
    rec.enable = (int8_t)enable;
    check("tk_api_ai_od_set", tk_api_ai_od_set(&rec));
    tk_jcp_strategy_set(plan, TK_AI_PLAN_OD, rec.enable);
    tk_jcp_report_detect(TK_AI_PLAN_OD);
    tk_jcp_reply_text(out, TK_JCP_OK);
}

namespace {

// A person-detection request: the stored values with the request's options over them.
struct hd_request {
    int enable, screen, thresh, level, distance;
    bool has_grid;
    std::string grid, plan;
};

hd_request hd_parse(const std::string &t, const tk_hd_setting &rec)
{
    hd_request r{rec.enable, rec.people_frame, tk_api_syscfg_get_alm_human_shape_thresh(), rec.sensitivity,
                 tk_api_syscfg_get_alm_human_shape_humandistance(), false, "", tk_jcp_strategy_get(TK_AI_PLAN_HD)};
    int_opt(t, "-enable ", &r.enable);
    int_opt(t, "-screenenable ", &r.screen);
    int_opt(t, "-thresh ", &r.thresh);
    int_opt(t, "-level ", &r.level); // read, but the level follows the distance
    int_opt(t, "-humandistance ", &r.distance);
    r.has_grid = tk_jcp_opt(t, "-mbdesc ", &r.grid, 512);
    r.grid = tk_jcp_cut(r.grid, " ;");
    strategy_opt(t, 256, true, &r.plan);
    return r;
}

// Person detection on switches the video detectors off.
void hd_enable(const hd_request &r, tk_hd_setting *rec)
{
    if (rec->enable == 0 && r.enable >= 1) {
        rec->enable = 1;
        tk_api_syscfg_set_alm_human_shape_detect_enable(1);
        tk_api_syscfg_set_alm_motion_detect_enable(0);
        tk_api_syscfg_set_alm_occlude_detect_enable(0);
        tk_api_syscfg_set_alm_vg_rect_enable(0);
        tk_api_syscfg_set_alm_vg_line_enable(0);
        for (int kind : {TK_AI_PLAN_MD, TK_AI_PLAN_OD, TK_AI_PLAN_VG_LINE, TK_AI_PLAN_VG_RECT})
            tk_jcp_report_detect(kind);
        check("tk_api_ai_mode_switch", tk_api_ai_mode_switch(0));
    } else {
        rec->enable = (int8_t)(r.enable >= 1);
        tk_api_syscfg_set_alm_human_shape_detect_enable(rec->enable);
    }
}

} // namespace

void tk_jcp_humandetectcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_hd_setting rec{};
    tk_api_ai_hd_get_config(&rec);
    hd_request r = hd_parse(rq.text, rec);
    if (!tk_jcp_strategy_ok(r.plan) || (r.has_grid && !tk_jcp_grid_to_cells(r.grid, rec.cells, sizeof rec.cells)))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    if (r.thresh >= 0 && r.thresh <= 100) {
        tk_api_syscfg_set_alm_human_shape_thresh(r.thresh);
        rec.thresh = r.thresh;
        tk_log_info("set hd Thresh:%d", r.thresh);
    }
    if (r.has_grid)
        tk_api_syscfg_set_alm_human_shape_cells(rec.cells);
    if (r.distance >= 0 && r.distance <= 100)
        tk_api_syscfg_set_alm_human_shape_humandistance(r.distance);
    int screen = r.screen == 1;
    tk_api_syscfg_set_people_frame_switch(screen);
    tk_api_syscfg_set_face_frame_switch(screen);
    rec.people_frame = rec.face_frame = screen;
    check("tk_api_ai_osd_frame_enable", tk_api_ai_osd_frame_enable(screen));
    tk_jcp_hooks_get().report_int("FaceFrameSwitch", screen);
    tk_jcp_hooks_get().report_int("PeopleFrameSwitch", screen);
    hd_enable(r, &rec);
    int level = tk_jcp_level(TK_JCP_LEVEL_HD, r.distance);
    if (level > 0) {
        rec.sensitivity = level;
        tk_api_syscfg_set_alm_human_shape_sensitivity(level);
    }
    tk_jcp_strategy_set(r.plan, TK_AI_PLAN_HD, rec.enable);
    tk_jcp_report_detect(TK_AI_PLAN_HD);
    check("tk_api_ai_hd_set", tk_api_ai_hd_set(&rec));
    tk_jcp_reply_text(out, TK_JCP_OK);
}

void tk_jcp_ca2humandetectcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    int interval = 0, sounden = 0; // absent ones count as 0
    int_opt(rq.text, "-interval ", &interval);
    int_opt(rq.text, "-sounden ", &sounden);
    interval = interval < 0 ? 0 : interval > 3600 ? 3600 : interval;
    tk_hd_setting rec{};
    tk_api_ai_hd_get_config(&rec);
    rec.detect_interval = interval;
    tk_api_syscfg_set_alm_human_shape_detect_interval(interval);
    rec.alarm_enable = (uint8_t)(sounden != 0);
    tk_api_syscfg_set_alm_human_shape_alarm_enable(rec.alarm_enable);
    check("tk_api_ai_hd_set", tk_api_ai_hd_set(&rec));
    tk_jcp_report_detect(TK_AI_PLAN_HD);
    tk_jcp_reply_text(out, TK_JCP_OK);
}
