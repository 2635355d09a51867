// The JCP detection lists: motion, region, line, person and occlusion settings
// and their alarm options, and "alarmmanage", which lists four of them at once.
#include "tk_jcp_internal.h"

#include "tk_api_ai_setting.h"
#include "tk_api_plan.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

namespace {

// These values are read for the motion list; grid is the 18-by-22 cell text and plan is the stored
// schedule.
struct md_values {
    int enable, thresh, level;
    std::string grid, plan;
};
// These values are read for the region list: the stored rectangle setting, its threshold and its
// schedule.
struct rect_values {
    tk_vg_rect_setting r;
    int thresh;
    std::string plan;
};
// These values are read for the line list: the stored line setting, its threshold and its
// schedule.
struct line_values {
    tk_vg_line_setting l;
    int thresh;
    std::string plan;
};
// These values are read for the person list; screen is the people-frame switch and distance is the
// human distance.
struct hd_values {
    int enable, screen, thresh, level, distance;
    std::string grid, plan;
};

md_values md_read(const char *who)
{
    char cells[TK_AI_TEXT_LEN] = "";
    tk_api_syscfg_get_alm_motion_detect_cells(cells, sizeof cells);
    // Only the threshold's low byte is listed, and the motion set compares against the same masked
    // value.
    md_values v{tk_api_syscfg_get_alm_motion_detect_enable(), tk_api_syscfg_get_alm_motion_detect_thresh() & 0xff,
                tk_api_syscfg_get_alm_motion_detect_sensitivity(), tk_jcp_grid_from_cells(cells),
                tk_jcp_strategy_get(TK_AI_PLAN_MD)};
    // Each read logs the plan together with the caller's name and line.
    tk_log_error("[%s:%d] timestrategy %s\n", who, __LINE__, v.plan.c_str());
    return v;
}

rect_values rect_read(void)
{
    // Zero-initialising means any field the getter leaves unset prints as 0.
    rect_values v{};
    tk_api_ai_vg_rect_get_config(&v.r);
    v.thresh = tk_api_syscfg_get_alm_vg_rect_thresh();
    v.plan = tk_jcp_strategy_get(TK_AI_PLAN_VG_RECT);
    return v;
}

line_values line_read(void)
{
    line_values v{};
    tk_api_ai_vg_line_get_config(&v.l);
    v.thresh = tk_api_syscfg_get_alm_vg_line_thresh();
    v.plan = tk_jcp_strategy_get(TK_AI_PLAN_VG_LINE);
    return v;
}

hd_values hd_read(void)
{
    char cells[TK_AI_TEXT_LEN] = "";
    tk_api_syscfg_get_alm_human_shape_cells(cells, sizeof cells);
    int thresh = tk_api_syscfg_get_alm_human_shape_thresh();
    // A stored threshold below 0 is listed as 50, the same default the person set compares
    // against.
    return {tk_api_syscfg_get_alm_human_shape_detect_enable(), tk_api_syscfg_get_people_frame_switch(),
            thresh < 0 ? 50 : thresh, tk_api_syscfg_get_alm_human_shape_sensitivity(),
            tk_api_syscfg_get_alm_human_shape_humandistance(), tk_jcp_grid_from_cells(cells),
            tk_jcp_strategy_get(TK_AI_PLAN_HD)};
}

} // namespace

void tk_jcp_mdmbcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    md_values v = md_read("get_all_mdmbcfg");
    // The plan is followed by ",;", where the set's strategy option cuts it when the text is sent
    // back.
    tk_jcp_reply_printf(out, "[Success]enable=%d;thresh=%d;level=%d;mbdesc=%s;timestrategy=%s,;\r\n", v.enable,
                        v.thresh, v.level, v.grid.c_str(), v.plan.c_str());
}

void tk_jcp_ca2mdcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    // The interval is always reported as 5, the value the motion alarm set pins it to.
    tk_jcp_alarm_option_reply(out, 5, tk_api_syscfg_get_alm_motion_detect_alarm_enable());
}

void tk_jcp_vgrect_list(tk_jcp_reply *out)
{
    rect_values v = rect_read();
    const tk_vg_rect_setting &r = v.r;
    // The listed level comes from the rectangle setting's sensitivity, and the threshold from the
    // stored configuration.
    tk_jcp_reply_printf(out,
                        "[Success]x0=%d;y0=%d;x1=%d;y1=%d;x2=%d;y2=%d;x3=%d;y3=%d;enable=%d;blink=%d;indoor=%d;"
                        "dir=%d;thresh=%d;level=%d;timestrategy=%s,;\r\n",
                        r.x0, r.y0, r.x1, r.y1, r.x2, r.y2, r.x3, r.y3, r.enable, r.blink, r.indoor, r.dir, v.thresh,
                        r.sensitivity, v.plan.c_str());
}

void tk_jcp_ca2vgrectcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    // The alarm reads as on when either the enter alarm or the leave alarm is 1.
    int on = tk_api_syscfg_get_alm_vg_rect_leave_alarm_enable() == 1 ||
             tk_api_syscfg_get_alm_vg_rect_enter_alarm_enable() == 1;
    tk_jcp_alarm_option_reply(out, 5, on);
}

void tk_jcp_vgline_list(tk_jcp_reply *out)
{
    line_values v = line_read();
    const tk_vg_line_setting &l = v.l;
    tk_jcp_reply_printf(out,
                        "[Success]x0=%d;y0=%d;x1=%d;y1=%d;dx0=%d;dy0=%d;dx1=%d;dy1=%d;enable=%d;blink=%d;indoor=%d;"
                        "thresh=%d;level=%d;timestrategy=%s,;\r\n",
                        l.x0, l.y0, l.x1, l.y1, l.dx0, l.dy0, l.dx1, l.dy1, l.enable, l.blink, l.indoor, v.thresh,
                        l.sensitivity, v.plan.c_str());
}

void tk_jcp_ca2vglinecfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    // The alarm reads as on when either crossing direction's alarm is 1.
    int on = tk_api_syscfg_get_alm_vg_line_AtoB_alarm_enable() == 1 ||
             tk_api_syscfg_get_alm_vg_line_BtoA_alarm_enable() == 1;
    tk_jcp_alarm_option_reply(out, 5, on);
}

void tk_jcp_humandetectcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    hd_values v = hd_read();
    // drag and outdoor are always 0 and 1, the values the person set pins them to.
    tk_jcp_reply_printf(out,
                        "[Success]enable=%d;screenenable=%d;thresh=%d;level=%d;humandistance=%d;drag=0;mbdesc=%s;"
                        "timestrategy=%s,;outdoor=1;\r\n",
                        v.enable, v.screen, v.thresh, v.level, v.distance, v.grid.c_str(), v.plan.c_str());
}

void tk_jcp_ca2humandetectcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    tk_hd_setting h{};
    tk_api_ai_hd_get_config(&h);
    // An interval below 1 is listed as 10, matching the default the alarm set compares against.
    tk_jcp_alarm_option_reply(out, h.detect_interval < 1 ? 10 : h.detect_interval, h.alarm_enable);
}

void tk_jcp_vmaskalarmcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    int thresh = tk_api_syscfg_get_alm_occlude_detect_thresh();
    std::string plan = tk_jcp_strategy_get(TK_AI_PLAN_OD);
    // A plan of 10 characters or fewer is listed as all hours. This line also carries no ",;"
    // after the plan, unlike the other lists.
    if (plan.size() <= 10)
        plan = TK_PLAN_ALL_HOURS;
    tk_jcp_reply_printf(out, "[Success]enable=%d;thresh=%d;timestrategy=%s\r\n",
                        tk_api_syscfg_get_alm_occlude_detect_enable(), thresh < 0 ? 50 : thresh, plan.c_str());
}

void tk_jcp_alarmmanage_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    // The four detectors are read in turn, then listed in one reply with every key prefixed by its
    // command name; the alarm audio values are fixed.
    md_values m = md_read("tk_jcp_alarmmange_list");
    rect_values rv = rect_read();
    line_values lv = line_read();
    hd_values h = hd_read();
    const tk_vg_rect_setting &r = rv.r;
    const tk_vg_line_setting &l = lv.l;
    // The whole text is cut to the reply's size by the writer.
    tk_jcp_reply_printf(
        out,
        "[Success]mdmbcfg:enable=%d;mdmbcfg:thresh=%d;mdmbcfg:level=%d;mdmbcfg:mbdesc=%s;mdmbcfg:timestrategy=%s,;"
        "vgrect:x0=%d;vgrect:y0=%d;vgrect:x1=%d;vgrect:y1=%d;vgrect:x2=%d;vgrect:y2=%d;vgrect:x3=%d;vgrect:y3=%d;"
        "vgrect:enable=%d;vgrect:blink=%d;vgrect:indoor=%d;vgrect:dir=%d;vgrect:thresh=%d;vgrect:level=%d;"
        "vgrect:timestrategy=%s,;vgline:x0=%d;vgline:y0=%d;vgline:x1=%d;vgline:y1=%d;vgline:dx0=%d;vgline:dy0=%d;"
        "vgline:dx1=%d;vgline:dy1=%d;vgline:enable=%d;vgline:blink=%d;vgline:indoor=%d;vgline:thresh=%d;"
        "vgline:level=%d;vgline:timestrategy=%s,;humandetectcfg:enable=%d;humandetectcfg:screenenable=%d;"
        "humandetectcfg:thresh=%d;humandetectcfg:level=%d;humandetectcfg:humandistance=%d;humandetectcfg:drag=0;"
        "humandetectcfg:mbdesc=%s;humandetectcfg:timestrategy=%s,;humandetectcfg:outdoor=1;"
        "alarmaudio:alarm_type=1;alarmaudio:time=10;\r\n",
        m.enable, m.thresh, m.level, m.grid.c_str(), m.plan.c_str(), r.x0, r.y0, r.x1, r.y1, r.x2, r.y2, r.x3, r.y3,
        r.enable, r.blink, r.indoor, r.dir, rv.thresh, r.sensitivity, rv.plan.c_str(), l.x0, l.y0, l.x1, l.y1, l.dx0,
        l.dy0, l.dx1, l.dy1, l.enable, l.blink, l.indoor, lv.thresh, l.sensitivity, lv.plan.c_str(), h.enable,
        h.screen, h.thresh, h.level, h.distance, h.grid.c_str(), h.plan.c_str());
}
