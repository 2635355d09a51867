// Command handlers of the detections (codes 112-121). A set stores the threshold;
// 0 switches the detection off, a positive one switches an off detection on
// after the exclusion rules (the person family and the video family never run
// together), and the sensitivity follows from the threshold. A set is checked
// whole first: a threshold outside 0..100, cells that are no packed mask, line
// or region points off the picture or a line direction other than 0, 1 and 2
// refuse it, as do, with threshold 0 (which stores no points), points other
// than the stored ones or a line direction. The line's arrow, which the camera
// draws from the line, is kept on the picture.
#include "tk_onvif_cmd.h"
#include "tk_onvif_internal.h"

#include "tk_api_ai_cells.h"
#include "tk_api_ai_control.h"
#include "tk_api_plan.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum { MD, HD, FD, OD, LINE, RECT, KINDS };

struct enable_row {
    int (*get)(void);
    int (*set)(int);
};
const enable_row enables[KINDS] = {
    {tk_api_syscfg_get_alm_motion_detect_enable, tk_api_syscfg_set_alm_motion_detect_enable},
    {tk_api_syscfg_get_alm_human_shape_detect_enable, tk_api_syscfg_set_alm_human_shape_detect_enable},
    {tk_api_syscfg_get_alm_face_detect_enable, tk_api_syscfg_set_alm_face_detect_enable},
    {tk_api_syscfg_get_alm_occlude_detect_enable, tk_api_syscfg_set_alm_occlude_detect_enable},
    {tk_api_syscfg_get_alm_vg_line_enable, tk_api_syscfg_set_alm_vg_line_enable},
    {tk_api_syscfg_get_alm_vg_rect_enable, tk_api_syscfg_set_alm_vg_rect_enable},
};

// The cloud property (detection kind) of each.
const int cloud_kinds[KINDS] = {TK_AI_PLAN_MD, TK_AI_PLAN_HD, TK_AI_PLAN_HD,
                                TK_AI_PLAN_OD, TK_AI_PLAN_VG_LINE, TK_AI_PLAN_VG_RECT};

// What switching a detection on turns off, and the family it runs in (0 person,
// 1 video).
struct exclusion_row {
    int kind;
    int off[4];
    int family;
};
const exclusion_row exclusions[] = {
    {MD, {FD, HD, -1, -1}, 1},
    {OD, {FD, HD, -1, -1}, 1},
    {HD, {MD, OD, RECT, LINE}, 0},
    {RECT, {LINE, FD, HD, -1}, 1},
    {LINE, {RECT, FD, HD, -1}, 1},
};

bool is_on(int kind)
{
    return enables[kind].get() > 0;
}

// Applies the exclusion rules when kind goes from off to on.
void switch_on(int kind)
{
    for (const exclusion_row &e : exclusions) {
        if (e.kind != kind)
            continue;
        int reported[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 4; i++) {
            int other = e.off[i];
            if (other < 0)
                continue;
            enables[other].set(0);
            // Face and person detection are one cloud property: reported once.
            int cloud_kind = cloud_kinds[other];
            if (std::find(reported, reported + 4, cloud_kind) == reported + 4) {
                reported[i] = cloud_kind;
                tk_onvif_app_report_detect(cloud_kind);
            }
        }
        enables[kind].set(1);
        tk_api_ai_mode_switch(e.family);
    }
}

// The enable a set leaves: off for 0, on for a positive threshold.
int enable_after(int kind, int thresh)
{
    if (thresh <= 0) {
        enables[kind].set(0);
        return 0;
    }
    if (!is_on(kind))
        switch_on(kind);
    return 1;
}

int sensitivity_md_hd(int t, int current)
{
    return t >= 70 && t <= 100 ? 3 : t >= 30 && t <= 69 ? 2 : t >= 10 && t <= 29 ? 1 : current;
}

int sensitivity_vg(int t)
{
    return t > 70 ? 3 : t > 30 ? 2 : 1;
}

// The kind's stored schedule, which a set stores again (as the engine reads
// it) with the new enable, must be one the engine reads: checked before
// anything is stored.
bool stored_plan_fits(int kind)
{
    return tk_api_sysset_time_strategy_fits(nullptr, kind) != 0;
}

// The kind's stored schedule with the new enable: its alarm periods open only
// while the enable is on. False when the engine did not take it.
bool strategy(const char *plan, int kind, int enable)
{
    bool ok = tk_api_sysset_set_time_strategy(plan, kind, enable, tk_onvif_app_alarm_timer_start()) == 0;
    if (!ok)
        tk_log_error("onvif: schedule of kind %d not set", kind);
    tk_onvif_app_report_detect(kind);
    return ok;
}

// An arrow point the line's direction puts off the picture is taken as the
// nearest one on it (x, or y when is_y).
long long in_frame(long long v, bool is_y)
{
    return std::max(0LL, std::min(v, (long long)(is_y ? TK_OSD_FRAME_H : TK_OSD_FRAME_W)));
}

// A threshold in range, and the kind's schedule one the engine takes.
bool thresh_fits(int t, int plan_kind)
{
    return tk_api_ai_value_fits(TK_AI_RANGE_THRESH, t, "thresh") != 0 && stored_plan_fits(plan_kind);
}

// A threshold and a cells text (codes 113 and 115): the text ends within its
// 256 bytes and is a packed mask.
bool thresh_cells_fit(const uint8_t *req, int plan_kind, int *t, std::string *cells)
{
    *t = tk_onvif_get_i32(req);
    if (!thresh_fits(*t, plan_kind))
        return false;
    if (!memchr(req + 4, 0, 256)) {
        tk_log_error("cells: no end within their 256 bytes");
        return false;
    }
    *cells = tk_onvif_get_text(req + 4, 256);
    return tk_api_ai_cells_valid(cells->c_str()) != 0;
}

// n points (x, y) from the record, each on the picture.
bool points_fit(const uint8_t *at, int n, int *p)
{
    std::vector<tk_osd_point> points(n);
    for (int i = 0; i < n; i++) {
        p[2 * i] = tk_onvif_get_i32(at + 8 * i);
        p[2 * i + 1] = tk_onvif_get_i32(at + 8 * i + 4);
        points[i] = {p[2 * i], p[2 * i + 1]};
    }
    if (tk_osd_points_in_frame(points.data(), n))
        return true;
    tk_log_error("detection points off the picture, refused");
    return false;
}

// A set with threshold 0 stores no points (and no arrow): it may carry the
// stored ones (in either order, for a region whose points the set exchanges) or
// none (all zero); other ones would be answered and not held.
bool off_keeps_points(const int *sent, const int *swapped, const int *stored, int n)
{
    static const int zero[8] = {};
    size_t bytes = sizeof(int) * 2 * n;
    if (!memcmp(sent, stored, bytes) || !memcmp(swapped, stored, bytes) || !memcmp(sent, zero, bytes))
        return true;
    tk_log_error("threshold 0 stores no points: other points than the stored ones refused");
    return false;
}

void put_point_list(uint8_t *reply, const int *v, int n)
{
    for (int i = 0; i < n; i++)
        tk_onvif_put_u32(reply + 4 * i, (uint32_t)v[i]);
}

} // namespace

void tk_get_mdalarm_config(const uint8_t *, uint8_t *reply)
{
    int thresh = tk_api_syscfg_get_alm_motion_detect_thresh();
    char cells[256] = "";
    tk_api_syscfg_get_alm_motion_detect_cells(cells, sizeof cells);
    tk_log_info("get md Thresh:%d", thresh);
    tk_log_info("get md Active_Cells:%s", cells);
    tk_onvif_put_u32(reply, (uint32_t)(is_on(MD) ? thresh : 0));
    tk_onvif_put_text(reply + 4, 256, cells);
    tk_log_info("---get md Thresh:%d", thresh);
}

bool tk_set_mdalarm_config(const uint8_t *req)
{
    int t;
    std::string cells;
    if (!thresh_cells_fit(req, TK_AI_PLAN_MD, &t, &cells))
        return false;
    tk_log_info("set md Thresh:%d", t);
    tk_log_info("set md Active_Cells:%s", cells.c_str());
    tk_api_syscfg_set_alm_motion_detect_thresh(t);
    tk_api_syscfg_set_alm_motion_detect_cells(cells.c_str());
    int enable = enable_after(MD, t);
    tk_md_setting s;
    tk_api_ai_md_get_config(&s);
    s.enable = (int8_t)enable;
    s.m_sensitivity = sensitivity_md_hd(t, s.m_sensitivity);
    tk_api_ai_md_set(&s);
    return strategy(s.plan, TK_AI_PLAN_MD, enable);
}

void tk_get_hdalarm_config(const uint8_t *, uint8_t *reply)
{
    int thresh = tk_api_syscfg_get_alm_human_shape_thresh();
    if (thresh < 1)
        thresh = 50;
    char cells[256] = "";
    tk_api_syscfg_get_alm_human_shape_cells(cells, sizeof cells);
    tk_log_info("get hd Thresh:%d", thresh);
    tk_log_info("get hd Active_Cells:%s", cells);
    tk_onvif_put_u32(reply, (uint32_t)(is_on(HD) ? thresh : 0));
    tk_onvif_put_text(reply + 4, 256, cells);
    tk_log_info("---get hd Thresh:%d", thresh);
}

bool tk_set_hdalarm_config(const uint8_t *req)
{
    int t;
    std::string cells;
    if (!thresh_cells_fit(req, TK_AI_PLAN_HD, &t, &cells))
        return false;
    tk_log_info("set hd Thresh:%d", t);
    tk_log_info("set hd Active_Cells:%s", cells.c_str());
    tk_api_syscfg_set_alm_human_shape_thresh(t);
    tk_api_syscfg_set_alm_human_shape_cells(cells.c_str());
    int enable = enable_after(HD, t);
    tk_hd_setting s;
    tk_api_ai_hd_get_config(&s);
    s.enable = (int8_t)enable;
    s.sensitivity = sensitivity_md_hd(t, s.sensitivity);
    if (t >= 10 && t <= 100)
        s.face_enable = 1;
    tk_api_ai_hd_set(&s);
    return strategy(s.plan, TK_AI_PLAN_HD, enable);
}

void tk_get_vg_rect_alarm_config(const uint8_t *, uint8_t *reply)
{
    tk_vg_rect_setting s;
    tk_api_ai_vg_rect_get_config(&s);
    tk_onvif_put_u32(reply, (uint32_t)(is_on(RECT) ? tk_api_syscfg_get_alm_vg_rect_thresh() : 0));
    const int v[] = {s.x0, s.y0, s.x1, s.y1, s.x2, s.y2, s.x3, s.y3};
    put_point_list(reply + 4, v, 8);
}

bool tk_set_vg_rect_alarm_config(const uint8_t *req)
{
    int t = tk_onvif_get_i32(req);
    int sent[8], p[8];
    if (!thresh_fits(t, TK_AI_PLAN_VG_RECT) || !points_fit(req + 4, 4, sent))
        return false;
    memcpy(p, sent, sizeof p);
    // Points 1 and 3 are exchanged for the other winding.
    if ((long long)p[0] * p[3] - (long long)p[2] * p[1] > 0) {
        std::swap(p[2], p[6]);
        std::swap(p[3], p[7]);
    }
    tk_vg_rect_setting before;
    tk_api_ai_vg_rect_get_config(&before);
    const int stored[8] = {before.x0, before.y0, before.x1, before.y1, before.x2, before.y2, before.x3, before.y3};
    if (t == 0 && !off_keeps_points(sent, p, stored, 4))
        return false;
    tk_log_info("x0=%d y0=%d x1=%d y1=%d x2=%d y2=%d x3=%d y3==%d", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    tk_api_syscfg_set_alm_vg_rect_thresh(t);
    if (t != 0) {
        tk_osd_shape shape = {};
        shape.count = 4;
        for (int i = 0; i < 4; i++)
            shape.points[i] = {p[2 * i], p[2 * i + 1]};
        tk_osd_vg_coords_save(shape);
    }
    int enable = enable_after(RECT, t);
    tk_vg_rect_setting s;
    tk_api_ai_vg_rect_get_config(&s);
    s.enable = (int8_t)enable;
    s.sensitivity = (int16_t)sensitivity_vg(t);
    tk_api_ai_vg_rect_set(&s);
    return strategy(s.plan, TK_AI_PLAN_VG_RECT, enable);
}

void tk_get_vg_line_alarm_config(const uint8_t *, uint8_t *reply)
{
    tk_vg_line_setting s;
    tk_api_ai_vg_line_get_config(&s);
    tk_onvif_put_u32(reply, (uint32_t)(is_on(LINE) ? tk_api_syscfg_get_alm_vg_line_thresh() : 0));
    const int v[] = {s.x0, s.y0, s.x1, s.y1};
    put_point_list(reply + 8, v, 4);
}

bool tk_set_vg_line_alarm_config(const uint8_t *req)
{
    int t = tk_onvif_get_i32(req);
    int dir = tk_onvif_get_i32(req + 4);
    int p[4];
    if (!thresh_fits(t, TK_AI_PLAN_VG_LINE) || !points_fit(req + 8, 2, p))
        return false;
    if (dir < 0 || dir > 2 || (t == 0 && dir != 0)) {
        tk_log_error("line direction %d with threshold %d: not 0, 1 or 2, or no arrow is stored, refused", dir, t);
        return false;
    }
    tk_vg_line_setting before;
    tk_api_ai_vg_line_get_config(&before);
    const int stored[4] = {before.x0, before.y0, before.x1, before.y1};
    if (t == 0 && !off_keeps_points(p, p, stored, 2))
        return false;
    int x0 = p[0], y0 = p[1], x1 = p[2], y1 = p[3];
    tk_log_info("x0=%d y0=%d x1=%d y1=%d", x0, y0, x1, y1);
    tk_api_syscfg_set_alm_vg_line_thresh(t);
    if (t != 0) {
        tk_osd_shape shape = {};
        shape.count = 2;
        shape.points[0] = {x0, y0};
        shape.points[1] = {x1, y1};
        tk_osd_vg_coords_save(shape);
        // The direction arrow across the line's midpoint, kept on the picture
        // like the line (a nearly level line's arrow reaches far below it).
        long long h = ((long long)x0 + x1) / 2, d = ((long long)y0 + y1) / 2;
        long long dy = llabs((long long)y0 - y1);
        long long m = dy ? 50 * llabs((long long)x0 - x1) / dy : 0;
        long long a[4] = {h, d, h, d};
        long long lo[2] = {h - 50 > 0 ? h - 50 : 0, d - m > 0 ? d - m : 0}, hi[2] = {h + 50, d + m};
        if (dir == 1) {
            a[0] = lo[0], a[1] = lo[1], a[2] = hi[0], a[3] = hi[1];
        } else if (dir == 2) {
            a[0] = hi[0], a[1] = hi[1], a[2] = lo[0], a[3] = lo[1];
        }
        for (int i = 0; i < 4; i++)
            a[i] = in_frame(a[i], i % 2);
        char json[160];
        snprintf(json, sizeof json,
                 "{\"dir_point0_x\":%lld,\"dir_point0_y\":%lld,\"dir_point1_x\":%lld,\"dir_point1_y\":%lld}", a[0],
                 a[1], a[2], a[3]);
        tk_api_syscfg_set_osd_vg_line_dir(json);
    }
    int enable = enable_after(LINE, t);
    tk_vg_line_setting s;
    tk_api_ai_vg_line_get_config(&s);
    s.enable = (int8_t)enable;
    s.sensitivity = (int16_t)sensitivity_vg(t);
    tk_api_ai_vg_line_set(&s);
    return strategy(s.plan, TK_AI_PLAN_VG_LINE, enable);
}

void tk_get_cover_alarm_config(const uint8_t *, uint8_t *reply)
{
    tk_onvif_put_u32(reply, (uint32_t)(is_on(OD) ? tk_api_syscfg_get_alm_occlude_detect_thresh() : 0));
}

bool tk_set_cover_alarm_config(const uint8_t *req)
{
    int t = tk_onvif_get_i32(req);
    if (!thresh_fits(t, TK_AI_PLAN_OD))
        return false;
    tk_api_syscfg_set_alm_occlude_detect_thresh(t);
    int enable = enable_after(OD, t);
    tk_od_setting s;
    tk_api_ai_od_get_config(&s);
    s.enable = (int8_t)enable;
    if (t > 0)
        s.sensitivity = (int16_t)((t - 1) / 20);
    tk_api_ai_od_set(&s);
    return strategy(s.plan, TK_AI_PLAN_OD, enable);
}
