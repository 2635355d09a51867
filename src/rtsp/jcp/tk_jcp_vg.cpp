// JCP "vgrect" (region intrusion) and "vgline" (line crossing) with their alarm
// options: points in the 1920 x 1080 frame, switches, sensitivity, schedule,
// and the shape drawn on the picture.
#include "tk_jcp_internal.h"

#include "tk_api_ai_control.h"
#include "tk_api_ai_setting.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"

#include <cctype>
#include <cstdio>

namespace {

void check(const char *what, int ret)
{
    if (ret != 0)
        printf("[%s:%d] set %s FAILED\n", __func__, __LINE__, what);
}

// A coordinate option: x in 0..1920, y in 0..1080. True when it moves the point.
bool point_opt(tk_jcp_opts &o, const char *name, int32_t *field, bool is_x)
{
    int v = 0;
    tk_limit limit = is_x ? TK_LIMIT_FRAME_X : TK_LIMIT_FRAME_Y;
    if (!tk_jcp_whole(o, name, &v) || !tk_jcp_check(o, tk_limit_fits(limit, v), name))
        return false;
    bool moved = *field != v;
    *field = v;
    return moved;
}

// The point options of a record over its stored points: true when one moves.
template <typename R> struct point_row {
    const char *name;
    int32_t R::*field;
    bool x;
};
template <typename R, size_t N> bool points_opt(tk_jcp_opts &o, const point_row<R> (&rows)[N], R *rec)
{
    bool moved = false;
    for (const auto &p : rows)
        moved = point_opt(o, p.name, &(rec->*p.field), p.x) || moved;
    return moved;
}

const point_row<tk_vg_rect_setting> kRectPoints[] = {
    {"-x0", &tk_vg_rect_setting::x0, true}, {"-y0", &tk_vg_rect_setting::y0, false},
    {"-x1", &tk_vg_rect_setting::x1, true}, {"-y1", &tk_vg_rect_setting::y1, false},
    {"-x2", &tk_vg_rect_setting::x2, true}, {"-y2", &tk_vg_rect_setting::y2, false},
    {"-x3", &tk_vg_rect_setting::x3, true}, {"-y3", &tk_vg_rect_setting::y3, false}};
const point_row<tk_vg_line_setting> kLinePoints[] = {
    {"-x0", &tk_vg_line_setting::x0, true}, {"-y0", &tk_vg_line_setting::y0, false},
    {"-x1", &tk_vg_line_setting::x1, true}, {"-y1", &tk_vg_line_setting::y1, false}};
const point_row<tk_vg_line_setting> kArrowPoints[] = {
    {"-dx0", &tk_vg_line_setting::dx0, true}, {"-dy0", &tk_vg_line_setting::dy0, false},
    {"-dx1", &tk_vg_line_setting::dx1, true}, {"-dy1", &tk_vg_line_setting::dy1, false}};

// A switch or choice in its range (TK_AI_RANGE_*).
void choice_opt(tk_jcp_opts &o, const char *name, int8_t *field, int range)
{
    int v = 0;
    if (tk_jcp_whole(o, name, &v) && tk_jcp_ai_fits(o, range, v, name))
        *field = (int8_t)v;
}

// "-thresh" that differs from the listed one: the value and its level.
bool thresh_opt(tk_jcp_opts &o, int listed, int *value, int *level)
{
    if (!tk_jcp_changed(o, "-thresh", listed, value) || !tk_jcp_ai_fits(o, TK_AI_RANGE_THRESH, *value, "thresh"))
        return false;
    *level = tk_jcp_level(TK_JCP_LEVEL_VG, *value);
    return true;
}

bool person_and_face_off(void)
{
    return tk_api_syscfg_get_alm_human_shape_detect_enable() != 1 && tk_api_syscfg_get_alm_face_detect_enable() != 1;
}

void person_face_off(void)
{
    tk_api_syscfg_set_alm_face_detect_enable(0);
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
}

// The shape of a detector: saved and drawn while it is on; while it is off its
// points are stored only when the set moves them (drawn, they would replace the
// shape of the detector that is on), so that the list shows them and switching
// the detector on draws them. False when the shape was not stored.
bool shape(std::initializer_list<tk_osd_point> points, bool on, bool moved)
{
    tk_osd_shape s{};
    s.color = 1;
    for (const tk_osd_point &p : points)
        s.points[s.count++] = p;
    int ret = on ? tk_osd_vg_coords_save(s) : moved ? tk_osd_vg_coords_store(s) : 0;
    check("tk_osd_vg_coords_save", ret);
    return ret == 0;
}

// Whether the set stores the kind's schedule, which follows the detector's
// switch: with its "-timestrategy" (in stored form; one the schedule engine
// refuses refuses the set) or, without one (plan left empty), the held plan
// again as the engine reads it. Only the listed plan sent back with the switch
// as it was leaves the schedule as it is, so a list sent back changes nothing.
bool strategy(tk_jcp_opts &o, int kind, int enable, int before, std::string *plan)
{
    bool sent = tk_jcp_strategy_opt(o, "-timestrategy", false, plan);
    return !sent || enable != before || *plan != tk_jcp_strategy_get(kind);
}

// The region set, read whole before anything is stored: false when a value
// cannot be held or a setter did not take it.
bool vgrect_set(const std::string &t)
{
    tk_jcp_opts o = tk_jcp_opts_of(t);
    tk_vg_rect_setting r{};
    tk_api_ai_vg_rect_get_config(&r);
    const int before = r.enable;
    bool moved = points_opt(o, kRectPoints, &r);
    choice_opt(o, "-enable", &r.enable, TK_AI_RANGE_SWITCH);
    choice_opt(o, "-blink", &r.blink, TK_AI_RANGE_SWITCH);
    choice_opt(o, "-indoor", &r.indoor, TK_AI_RANGE_SWITCH);
    choice_opt(o, "-dir", &r.dir, TK_AI_RANGE_DIR);
    int thresh = 0, level = 0;
    bool new_thresh = thresh_opt(o, tk_api_syscfg_get_alm_vg_rect_thresh(), &thresh, &level);
    std::string plan;
    bool stores = strategy(o, TK_AI_PLAN_VG_RECT, r.enable, before, &plan);
    // The plan goes first: one the schedule engine does not take stores nothing.
    if (!o.ok || (stores && !tk_jcp_strategy_set(plan, TK_AI_PLAN_VG_RECT, r.enable)))
        return false;
    if (stores && !plan.empty())
        tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
    if (new_thresh) {
        tk_api_syscfg_set_alm_vg_rect_thresh(thresh);
        tk_api_syscfg_set_alm_vg_rect_sensitivity(level);
        r.sensitivity = (int16_t)level;
    }
    if (r.enable) {
        if (person_and_face_off()) {
            tk_api_syscfg_set_alm_vg_line_enable(0);
            tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
        } else {
            tk_api_syscfg_set_alm_vg_line_enable(0);
            person_face_off();
            tk_api_syscfg_set_alm_vg_rect_enable(1);
            tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
            tk_jcp_report_detect(TK_AI_PLAN_HD);
        }
        check("tk_api_ai_mode_switch", tk_api_ai_mode_switch(1));
    }
    bool held = shape({{r.x0, r.y0}, {r.x1, r.y1}, {r.x2, r.y2}, {r.x3, r.y3}}, r.enable, moved);
    held = tk_jcp_detector_held("tk_api_ai_vg_rect_set", tk_api_ai_vg_rect_set(&r), r.enable) && held;
    tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
    return held;
}

// The line set, read whole before anything is stored: false when a value cannot
// be held or a setter did not take it.
bool vgline_set(const std::string &t)
{
    tk_jcp_opts o = tk_jcp_opts_of(t);
    tk_vg_line_setting l{};
    tk_api_ai_vg_line_get_config(&l);
    const int before = l.enable;
    bool moved = points_opt(o, kLinePoints, &l);
    points_opt(o, kArrowPoints, &l);
    choice_opt(o, "-enable", &l.enable, TK_AI_RANGE_SWITCH);
    choice_opt(o, "-blink", &l.blink, TK_AI_RANGE_SWITCH);
    choice_opt(o, "-indoor", &l.indoor, TK_AI_RANGE_SWITCH);
    int thresh = 0, level = 0;
    bool new_thresh = thresh_opt(o, tk_api_syscfg_get_alm_vg_line_thresh(), &thresh, &level);
    std::string plan;
    bool stores = strategy(o, TK_AI_PLAN_VG_LINE, l.enable, before, &plan);
    // The plan goes first: one the schedule engine does not take stores nothing.
    if (!o.ok || (stores && !tk_jcp_strategy_set(plan, TK_AI_PLAN_VG_LINE, l.enable)))
        return false;
    if (stores && !plan.empty())
        tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
    if (new_thresh) {
        tk_api_syscfg_set_alm_vg_line_thresh(thresh);
        tk_api_syscfg_set_alm_vg_line_sensitivity(level);
        l.sensitivity = (int16_t)level;
    }
    // The direction arrow is kept beside the line, so that a list shows it back.
    char dir[256];
    if (tk_api_ai_vg_line_dir_json(&l, dir, sizeof dir) == 0)
        tk_api_syscfg_set_osd_vg_line_dir(dir);
    if (l.enable) {
        if (person_and_face_off()) {
            tk_api_syscfg_set_alm_vg_rect_enable(0);
            tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
            check("tk_api_ai_mode_switch", tk_api_ai_mode_switch(1));
        } else {
            tk_api_syscfg_set_alm_vg_rect_enable(0);
            person_face_off();
            check("tk_api_ai_mode_switch", tk_api_ai_mode_switch(1));
            tk_jcp_report_detect(TK_AI_PLAN_HD);
            tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
        }
    }
    bool held = shape({{l.x0, l.y0}, {l.x1, l.y1}}, l.enable, moved);
    held = tk_jcp_detector_held("tk_api_ai_vg_line_set", tk_api_ai_vg_line_set(&l), l.enable) && held;
    tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
    return held;
}

} // namespace

void tk_api_jcp_rtsp_vgrect_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (tk_jcp_own_action(rq.text, "vgrect", &from)) {
    case TK_JCP_LIST:
        return tk_jcp_vgrect_list(out);
    case TK_JCP_SET:
        return tk_jcp_reply_text(out, vgrect_set(rq.text) ? TK_JCP_OK : TK_JCP_ERROR);
    default:
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
}

void tk_api_jcp_rtsp_vgline_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (tk_jcp_own_action(rq.text, "vgline", &from)) {
    case TK_JCP_LIST:
        return tk_jcp_vgline_list(out);
    case TK_JCP_SET:
        return tk_jcp_reply_text(out, vgline_set(rq.text) ? TK_JCP_OK : TK_JCP_ERROR);
    default:
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
}

void tk_jcp_ca2vgrectcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    int on = 0;
    bool has = tk_jcp_alarm_options(o, true, &on);
    if (!o.ok)
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_vg_rect_setting r{};
    tk_api_ai_vg_rect_get_config(&r);
    if (has) {
        r.enter_alarm_enable = r.leave_alarm_enable = (int8_t)on;
        tk_api_syscfg_set_alm_vg_rect_enter_alarm_enable(on);
        tk_api_syscfg_set_alm_vg_rect_leave_alarm_enable(on);
    }
    bool held = tk_jcp_detector_held("tk_api_ai_vg_rect_set", tk_api_ai_vg_rect_set(&r), r.enable);
    tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
    tk_jcp_reply_text(out, held ? TK_JCP_OK : TK_JCP_ERROR);
}

void tk_jcp_ca2vglinecfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    int on = 0;
    bool has = tk_jcp_alarm_options(o, true, &on);
    if (!o.ok)
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_vg_line_setting l{};
    tk_api_ai_vg_line_get_config(&l);
    if (has) {
        l.atob_alarm_enable = l.btoa_alarm_enable = (int8_t)on;
        tk_api_syscfg_set_alm_vg_line_AtoB_alarm_enable(on);
        tk_api_syscfg_set_alm_vg_line_BtoA_alarm_enable(on);
    }
    bool held = tk_jcp_detector_held("tk_api_ai_vg_line_set", tk_api_ai_vg_line_set(&l), l.enable);
    tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
    tk_jcp_reply_text(out, held ? TK_JCP_OK : TK_JCP_ERROR);
}
