// The JCP motion, occlusion and person detection sets and their alarm options.
// Person detection and the video detectors never run together: switching one
// side on switches the other side's settings off, as each set below does.
#include "tk_jcp_internal.h"

#include "tk_api_ai_control.h"
#include "tk_api_ai_setting.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_setting_limits.h"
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

// A grid option over the stored cells (in and out): true when it changes them.
// The listed grid changes nothing (the stored text may be another packing of
// it); a text that is no grid refuses the set.
bool grid_opt(tk_jcp_opts &o, char *cells, size_t cap)
{
    std::string grid;
    if (!tk_jcp_opt(o.text, "-mbdesc", &grid, 512))
        return false;
    grid = tk_jcp_cut(grid, " ;");
    if (!grid.empty() && grid.back() == ',')
        grid.pop_back();
    if (grid == tk_jcp_grid_from_cells(cells))
        return false;
    return tk_jcp_check(o, tk_jcp_grid_to_cells(grid, cells, cap), "mbdesc");
}

// A switch (0 or 1) over *value when carried.
void switch_opt(tk_jcp_opts &o, const char *name, int *value)
{
    int v = 0;
    if (tk_jcp_whole(o, name, &v) && tk_jcp_ai_fits(o, TK_AI_RANGE_SWITCH, v, name))
        *value = v;
}

// A threshold 0..100 that differs from the listed one: true with *value and its
// level by the command's table.
bool thresh_opt(tk_jcp_opts &o, const char *name, int listed, int table, int *value, int *level)
{
    if (!tk_jcp_changed(o, name, listed, value) || !tk_jcp_ai_fits(o, TK_AI_RANGE_THRESH, *value, name))
        return false;
    *level = tk_jcp_level(table, *value);
    return true;
}

} // namespace

void tk_jcp_mdmbcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    tk_md_setting rec{};
    tk_api_ai_md_get_config(&rec);
    std::string plan;
    if (!tk_jcp_strategy_opt(o, "-timestrategy ", false, &plan) || plan.empty())
        plan = tk_jcp_strategy_get(TK_AI_PLAN_MD);
    grid_opt(o, rec.cells, sizeof rec.cells);
    int enable = rec.enable, thresh = 0, level = rec.m_sensitivity, v = 0;
    switch_opt(o, "-enable", &enable);
    bool new_thresh =
        thresh_opt(o, "-thresh", tk_api_syscfg_get_alm_motion_detect_thresh() & 0xff, TK_JCP_LEVEL_MD, &thresh, &level);
    // A level carried beside overrides the threshold's.
    if (tk_jcp_whole(o, "-level", &v) && (v == rec.m_sensitivity || tk_jcp_ai_fits(o, TK_AI_RANGE_LEVEL, v, "level")))
        level = v;
    rec.enable = (int8_t)(enable == 1 ? 1 : 0);
    // The schedule follows the switch; it goes first, so that one the engine
    // cannot take leaves everything as it was.
    if (!o.ok || !tk_jcp_strategy_set(plan, TK_AI_PLAN_MD, rec.enable))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    if (new_thresh)
        tk_api_syscfg_set_alm_motion_detect_thresh(thresh);
    rec.m_sensitivity = level;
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
        tk_api_syscfg_set_alm_motion_detect_enable(0);
    }
    bool held = tk_jcp_detector_held("tk_api_ai_md_set", tk_api_ai_md_set(&rec), rec.enable);
    tk_jcp_report_detect(TK_AI_PLAN_MD);
    tk_jcp_reply_text(out, held ? TK_JCP_OK : TK_JCP_ERROR);
}

void tk_jcp_ca2mdcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    int on = 0;
    bool has = tk_jcp_alarm_options(o, true, &on);
    if (!o.ok)
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_md_setting rec{};
    tk_api_ai_md_get_config(&rec);
    if (has) {
        rec.alarm_enable = on;
        tk_api_syscfg_set_alm_motion_detect_alarm_enable(on);
    }
    bool held = tk_jcp_detector_held("tk_api_ai_md_set", tk_api_ai_md_set(&rec), rec.enable);
    tk_jcp_report_detect(TK_AI_PLAN_MD);
    tk_jcp_reply_text(out, held ? TK_JCP_OK : TK_JCP_ERROR);
}

void tk_jcp_vmaskalarmcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    tk_od_setting rec{};
    tk_api_ai_od_get_config(&rec);
    // Options the set does not carry keep their stored values.
    int enable = rec.enable, thresh = 0, level = rec.sensitivity;
    switch_opt(o, "-enable ", &enable);
    int listed = tk_api_syscfg_get_alm_occlude_detect_thresh();
    bool new_thresh = thresh_opt(o, "-thresh ", listed < 0 ? 50 : listed, TK_JCP_LEVEL_HD, &thresh, &level);
    std::string plan;
    if (!tk_jcp_strategy_opt(o, "-timestrategy ", true, &plan) || plan.empty())
        plan = tk_jcp_strategy_get(TK_AI_PLAN_OD);
    if (!o.ok || !tk_jcp_strategy_set(plan, TK_AI_PLAN_OD, enable))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    if (rec.enable == 0 && enable == 1) {
        person_face_off();
        tk_api_syscfg_set_alm_occlude_detect_enable(1);
        tk_jcp_report_detect(TK_AI_PLAN_HD);
        check("tk_api_ai_mode_switch", tk_api_ai_mode_switch(1));
    }
    if (new_thresh) {
        tk_api_syscfg_set_alm_occlude_detect_thresh(thresh);
        rec.sensitivity = (int16_t)level;
        tk_api_syscfg_set_alm_occlude_detect_sensitivity(level);
    }
    rec.enable = (int8_t)enable;
    bool held = tk_jcp_detector_held("tk_api_ai_od_set", tk_api_ai_od_set(&rec), rec.enable);
    tk_jcp_report_detect(TK_AI_PLAN_OD);
    tk_jcp_reply_text(out, held ? TK_JCP_OK : TK_JCP_ERROR);
}

namespace {

// A person-detection set over the stored values: only what it carries changes.
// The level is its own option (1..3), not derived from the distance, so that a
// distance alone keeps the sensitivity and a list sent back changes nothing.
struct hd_request {
    int enable, screen, thresh, level, distance;
    bool new_screen, new_thresh, new_level, new_distance, has_grid;
    std::string plan;
};

bool hd_read(const std::string &t, tk_hd_setting *rec, hd_request *r)
{
    tk_jcp_opts o = tk_jcp_opts_of(t);
    int thresh = tk_api_syscfg_get_alm_human_shape_thresh();
    *r = hd_request{rec->enable, rec->people_frame, thresh, rec->sensitivity,
                    tk_api_syscfg_get_alm_human_shape_humandistance(), false, false, false, false, false, ""};
    switch_opt(o, "-enable ", &r->enable);
    r->new_screen = tk_jcp_changed(o, "-screenenable ", rec->people_frame, &r->screen) &&
                    tk_jcp_ai_fits(o, TK_AI_RANGE_SWITCH, r->screen, "screenenable");
    r->new_thresh = tk_jcp_changed(o, "-thresh ", thresh < 0 ? 50 : thresh, &r->thresh) &&
                    tk_jcp_ai_fits(o, TK_AI_RANGE_THRESH, r->thresh, "thresh");
    r->new_level = tk_jcp_changed(o, "-level ", rec->sensitivity, &r->level) &&
                   tk_jcp_ai_fits(o, TK_AI_RANGE_LEVEL3, r->level, "level");
    r->new_distance = tk_jcp_changed(o, "-humandistance ", r->distance, &r->distance) &&
                      tk_jcp_ai_fits(o, TK_AI_RANGE_THRESH, r->distance, "humandistance");
    tk_jcp_fixed(o, "-drag ", 0);
    tk_jcp_fixed(o, "-outdoor ", 1);
    r->has_grid = grid_opt(o, rec->cells, sizeof rec->cells);
    if (!tk_jcp_strategy_opt(o, "-timestrategy ", true, &r->plan) || r->plan.empty())
        r->plan = tk_jcp_strategy_get(TK_AI_PLAN_HD);
    return o.ok;
}

// Person detection on switches the video detectors off.
void hd_enable(const hd_request &r, tk_hd_setting *rec)
{
    if (rec->enable == 0 && r.enable == 1) {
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
        rec->enable = (int8_t)r.enable;
        tk_api_syscfg_set_alm_human_shape_detect_enable(rec->enable);
    }
}

} // namespace

void tk_jcp_humandetectcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_hd_setting rec{};
    tk_api_ai_hd_get_config(&rec);
    hd_request r{};
    // The schedule follows the switch; it goes first, so that one the engine
    // cannot take leaves everything as it was.
    if (!hd_read(rq.text, &rec, &r) || !tk_jcp_strategy_set(r.plan, TK_AI_PLAN_HD, r.enable))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    if (r.new_thresh) {
        tk_api_syscfg_set_alm_human_shape_thresh(r.thresh);
        rec.thresh = r.thresh;
        tk_log_info("set hd Thresh:%d", r.thresh);
    }
    if (r.has_grid)
        tk_api_syscfg_set_alm_human_shape_cells(rec.cells);
    if (r.new_distance)
        tk_api_syscfg_set_alm_human_shape_humandistance(r.distance);
    if (r.new_screen) {
        tk_api_syscfg_set_people_frame_switch(r.screen);
        tk_api_syscfg_set_face_frame_switch(r.screen);
        rec.people_frame = rec.face_frame = r.screen;
        check("tk_api_ai_osd_frame_enable", tk_api_ai_osd_frame_enable(r.screen));
        tk_jcp_hooks_get().report_int("FaceFrameSwitch", r.screen);
        tk_jcp_hooks_get().report_int("PeopleFrameSwitch", r.screen);
    }
    hd_enable(r, &rec);
    if (r.new_level) {
        rec.sensitivity = r.level;
        tk_api_syscfg_set_alm_human_shape_sensitivity(r.level);
    }
    tk_jcp_report_detect(TK_AI_PLAN_HD);
    bool held = tk_jcp_detector_held("tk_api_ai_hd_set", tk_api_ai_hd_set(&rec), rec.enable);
    tk_jcp_reply_text(out, held ? TK_JCP_OK : TK_JCP_ERROR);
}

void tk_jcp_ca2humandetectcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_hd_setting rec{};
    tk_api_ai_hd_get_config(&rec);
    // Options the set does not carry keep their stored values.
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    int interval = 0, sounden = 0;
    bool new_interval = tk_jcp_changed(o, "-interval ", rec.detect_interval < 1 ? 10 : rec.detect_interval,
                                       &interval) &&
                        tk_jcp_check(o, tk_limit_fits(TK_LIMIT_JCP_INTERVAL, interval), "interval");
    bool new_sound = tk_jcp_alarm_options(o, false, &sounden);
    if (!o.ok)
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    if (new_interval) {
        rec.detect_interval = interval;
        tk_api_syscfg_set_alm_human_shape_detect_interval(interval);
    }
    if (new_sound) {
        rec.alarm_enable = (uint8_t)sounden;
        tk_api_syscfg_set_alm_human_shape_alarm_enable(rec.alarm_enable);
    }
    bool held = tk_jcp_detector_held("tk_api_ai_hd_set", tk_api_ai_hd_set(&rec), rec.enable);
    tk_jcp_report_detect(TK_AI_PLAN_HD);
    tk_jcp_reply_text(out, held ? TK_JCP_OK : TK_JCP_ERROR);
}
