// JCP "vgrect" (region intrusion) and "vgline" (line crossing) with their alarm
// options: points in the 1920 x 1080 frame, switches, sensitivity, schedule,
// and the shape drawn on the picture.
#include "tk_jcp_internal.h"

#include "tk_api_ai_control.h"
#include "tk_api_ai_setting.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"

#include <cctype>
#include <cstdio>

namespace {

const size_t kCap = 128;

void check(const char *what, int ret)
{
    if (ret != 0)
        printf("[%s:%d] set %s FAILED\n", __func__, __LINE__, what);
}

// A coordinate option: x in 0..1920, y in 0..1080; others are logged and ignored.
void point_opt(const std::string &t, const char *name, int32_t *field, bool is_x)
{
    int v;
    if (!tk_jcp_opt_int(t, name, &v, 0, kCap))
        return;
    if (v < 0 || v > (is_x ? 1920 : 1080)) {
        std::string upper;
        for (const char *c = name + 1; *c; c++)
            upper += (char)toupper((unsigned char)*c);
        printf("[%s:%d] set TK_JCO_VG_%s FAILED\n", __func__, __LINE__, upper.c_str());
        return;
    }
    *field = v;
}

// A switch or choice 0..max; others are logged and ignored.
void choice_opt(const std::string &t, const char *name, int8_t *field, int max)
{
    int v;
    if (!tk_jcp_opt_int(t, name, &v, 0, kCap))
        return;
    if (v < 0 || v > max) {
        printf("[%s:%d] %s %d out of range\n", __func__, __LINE__, name, v);
        return;
    }
    *field = (int8_t)v;
}

// "-thresh": the threshold key, and the level into the sensitivity key and *level.
void thresh_opt(const std::string &t, int (*set_thresh)(int), int (*set_level)(int), int16_t *level)
{
    int v;
    if (!tk_jcp_opt_int(t, "-thresh", &v, 0, kCap))
        return;
    int l = tk_jcp_level(TK_JCP_LEVEL_VG, v);
    if (l < 0) {
        printf("[%s:%d] thresh %d out of range\n", __func__, __LINE__, v);
        return;
    }
    set_thresh(v);
    set_level(l);
    *level = (int16_t)l;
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

void draw(std::initializer_list<tk_osd_point> points)
{
    tk_osd_shape s{};
    s.color = 1;
    for (const tk_osd_point &p : points)
        s.points[s.count++] = p;
    if (tk_osd_vg_coords_save(s) != 0)
        tk_log_error("tk_osd_vg_coords_save failed");
}

bool strategy(const std::string &t, std::string *plan)
{
    std::string v;
    if (!tk_jcp_opt(t, "-timestrategy", &v, kCap))
        return false;
    *plan = tk_jcp_strategy_clean(v, false);
    return true;
}

// A set whose "-timestrategy" could not be stored is refused before it changes anything.
bool strategy_fits(const std::string &t)
{
    std::string plan;
    return !strategy(t, &plan) || tk_jcp_strategy_ok(plan);
}

void vgrect_set(const std::string &t)
{
    tk_vg_rect_setting r{};
    tk_api_ai_vg_rect_get_config(&r);
    const struct {
        const char *name;
        int32_t tk_vg_rect_setting::*field;
        bool x;
    } points[] = {{"-x0", &tk_vg_rect_setting::x0, true},  {"-y0", &tk_vg_rect_setting::y0, false},
                  {"-x1", &tk_vg_rect_setting::x1, true},  {"-y1", &tk_vg_rect_setting::y1, false},
                  {"-x2", &tk_vg_rect_setting::x2, true},  {"-y2", &tk_vg_rect_setting::y2, false},
                  {"-x3", &tk_vg_rect_setting::x3, true},  {"-y3", &tk_vg_rect_setting::y3, false}};
    for (const auto &p : points)
        point_opt(t, p.name, &(r.*p.field), p.x);
    choice_opt(t, "-enable", &r.enable, 1);
    choice_opt(t, "-blink", &r.blink, 1);
    choice_opt(t, "-indoor", &r.indoor, 1);
    choice_opt(t, "-dir", &r.dir, 2);
    thresh_opt(t, tk_api_syscfg_set_alm_vg_rect_thresh, tk_api_syscfg_set_alm_vg_rect_sensitivity, &r.sensitivity);
    std::string plan;
    if (strategy(t, &plan)) {
        tk_jcp_strategy_set(plan, TK_AI_PLAN_VG_RECT, r.enable);
        tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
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
        draw({{r.x0, r.y0}, {r.x1, r.y1}, {r.x2, r.y2}, {r.x3, r.y3}});
    }
    check("tk_api_ai_vg_set", tk_api_ai_vg_rect_set(&r));
    tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
}

void vgline_set(const std::string &t)
{
    tk_vg_line_setting l{};
    tk_api_ai_vg_line_get_config(&l);
    const struct {
        const char *name;
        int32_t tk_vg_line_setting::*field;
        bool x;
    } points[] = {{"-x0", &tk_vg_line_setting::x0, true},    {"-y0", &tk_vg_line_setting::y0, false},
                  {"-x1", &tk_vg_line_setting::x1, true},    {"-y1", &tk_vg_line_setting::y1, false},
                  {"-dx0", &tk_vg_line_setting::dx0, true},  {"-dy0", &tk_vg_line_setting::dy0, false},
                  {"-dx1", &tk_vg_line_setting::dx1, true},  {"-dy1", &tk_vg_line_setting::dy1, false}};
    for (const auto &p : points)
        point_opt(t, p.name, &(l.*p.field), p.x);
    choice_opt(t, "-enable", &l.enable, 1);
    choice_opt(t, "-blink", &l.blink, 1);
    choice_opt(t, "-indoor", &l.indoor, 1);
    thresh_opt(t, tk_api_syscfg_set_alm_vg_line_thresh, tk_api_syscfg_set_alm_vg_line_sensitivity, &l.sensitivity);
    std::string plan;
    if (strategy(t, &plan)) {
        tk_jcp_strategy_set(plan, TK_AI_PLAN_VG_LINE, l.enable);
        tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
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
        draw({{l.x0, l.y0}, {l.x1, l.y1}});
    }
    check("tk_api_ai_vg_line_set", tk_api_ai_vg_line_set(&l));
    tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
}

} // namespace

void tk_api_jcp_rtsp_vgrect_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (tk_jcp_own_action(rq.text, "vgrect", &from)) {
    case TK_JCP_LIST:
        return tk_jcp_vgrect_list(out);
    case TK_JCP_SET:
        if (!strategy_fits(rq.text))
            return tk_jcp_reply_text(out, TK_JCP_ERROR);
        vgrect_set(rq.text);
        return tk_jcp_reply_text(out, TK_JCP_OK);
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
        if (!strategy_fits(rq.text))
            return tk_jcp_reply_text(out, TK_JCP_ERROR);
        vgline_set(rq.text);
        return tk_jcp_reply_text(out, TK_JCP_OK);
    default:
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
}

void tk_jcp_ca2vgrectcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_vg_rect_setting r{};
    tk_api_ai_vg_rect_get_config(&r);
    int on;
    if (tk_jcp_sounden(rq.text, &on)) {
        r.enter_alarm_enable = r.leave_alarm_enable = (int8_t)on;
        tk_api_syscfg_set_alm_vg_rect_enter_alarm_enable(on);
        tk_api_syscfg_set_alm_vg_rect_leave_alarm_enable(on);
    }
    check("tk_api_ai_vg_rect_set", tk_api_ai_vg_rect_set(&r));
    tk_jcp_report_detect(TK_AI_PLAN_VG_RECT);
    tk_jcp_reply_text(out, TK_JCP_OK);
}

void tk_jcp_ca2vglinecfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_vg_line_setting l{};
    tk_api_ai_vg_line_get_config(&l);
    int on;
    if (tk_jcp_sounden(rq.text, &on)) {
        l.atob_alarm_enable = l.btoa_alarm_enable = (int8_t)on;
        tk_api_syscfg_set_alm_vg_line_AtoB_alarm_enable(on);
        tk_api_syscfg_set_alm_vg_line_BtoA_alarm_enable(on);
    }
    check("tk_api_ai_vg_line_set", tk_api_ai_vg_line_set(&l));
    tk_jcp_report_detect(TK_AI_PLAN_VG_LINE);
    tk_jcp_reply_text(out, TK_JCP_OK);
}
