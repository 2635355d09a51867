// Detection settings records loaded from and saved to the settings store.
#include "tk_api_ai_setting.h"
#include "tk_api_plan.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"

#include <cstring>
#include <initializer_list>

namespace {

// A text setting into a record field; empty when the key is missing.
void get_text(int (*get)(char *, int), char *out)
{
    // Any nonzero result from the getter leaves an empty text in the field, not whatever the
    // buffer held before.
    if (get(out, TK_AI_TEXT_LEN) != 0)
        out[0] = '\0';
}

void get_plan(char *out, int kind)
{
    // The plan kind picks one detector's strategy, and a failed read leaves the plan empty.
    if (tk_api_sysset_get_time_strategy(out, TK_AI_TEXT_LEN, kind) != 0)
        out[0] = '\0';
}

// A coordinate object of the irregular settings, read by one of the readers.
template <typename R>
void get_coords(int (*get)(char *, int), int (*read)(const char *, R *), R *s)
{
    // Coordinate objects get a 1024-byte buffer of their own, because they are parsed straight
    // into the record's point fields and never stored as text.
    char text[1024];
    // When the getter fails, or the reader's result is ignored on a parse failure, the points keep
    // whatever the record held.
    if (get(text, sizeof text) == 0)
        read(text, s);
}

// The points of a line or region as the OSD's stored shape.
int save_shape(std::initializer_list<tk_osd_point> points)
{
    // The shape starts zeroed, and count grows by one per point. The callers pass two points for a
    // line and four for a region.
    tk_osd_shape shape = {};
    for (const tk_osd_point &p : points)
        shape.points[shape.count++] = p;
    return tk_osd_vg_coords_save(shape);
}

} // namespace

extern "C" {

int tk_api_ai_person_family_on(void)
{
    // A value above zero counts as on, and either face or person detection being on is enough.
    return tk_api_syscfg_get_alm_face_detect_enable() > 0 || tk_api_syscfg_get_alm_human_shape_detect_enable() > 0;
}

int tk_api_ai_vg_line_coords_save(const tk_vg_line_setting *s)
{
    // A null record gives 16; otherwise the store's result is passed on unchanged.
    return s ? save_shape({{s->x0, s->y0}, {s->x1, s->y1}}) : 16;
}

int tk_api_ai_vg_rect_coords_save(const tk_vg_rect_setting *s)
{
    return s ? save_shape({{s->x0, s->y0}, {s->x1, s->y1}, {s->x2, s->y2}, {s->x3, s->y3}}) : 16;
}

int tk_api_ai_md_get_config(tk_md_setting *s)
{
    // A null record returns TK_ERR_FAIL, and nothing is read.
    if (!s)
        return TK_ERR_FAIL;
    s->enable = tk_api_syscfg_get_alm_motion_detect_enable();
    s->m_sensitivity = tk_api_syscfg_get_alm_motion_detect_sensitivity();
    s->thresh = tk_api_syscfg_get_alm_motion_detect_thresh();
    s->alarm_enable = tk_api_syscfg_get_alm_motion_detect_alarm_enable();
    s->alarm_type = tk_api_syscfg_get_alm_motion_detect_alarm_type();
    s->white_light = tk_api_syscfg_get_alm_motion_detect_white_light();
    s->duration = tk_api_syscfg_get_alm_motion_detect_duration();
    // The cells text goes through get_text, so a missing key leaves it empty. The plan is read
    // last.
    get_text(tk_api_syscfg_get_alm_motion_detect_cells, s->cells);
    get_plan(s->plan, TK_AI_PLAN_MD);
    return 0;
}

int tk_api_ai_hd_get_config(tk_hd_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    // The person and face fields come from separate keys. The two frame switches come from
    // people_frame and face_frame keys, not alarm keys.
    s->enable = tk_api_syscfg_get_alm_human_shape_detect_enable();
    s->thresh = tk_api_syscfg_get_alm_human_shape_thresh();
    s->sensitivity = tk_api_syscfg_get_alm_human_shape_sensitivity();
    s->detect_interval = tk_api_syscfg_get_alm_human_shape_detect_interval();
    s->people_frame = tk_api_syscfg_get_people_frame_switch();
    s->alarm_enable = tk_api_syscfg_get_alm_human_shape_alarm_enable();
    s->alarm_type = tk_api_syscfg_get_alm_human_shape_alarm_type();
    s->white_light = tk_api_syscfg_get_alm_human_shape_white_light();
    s->duration = tk_api_syscfg_get_alm_human_shape_duration();
    get_text(tk_api_syscfg_get_alm_human_shape_cells, s->cells);
    s->face_enable = tk_api_syscfg_get_alm_face_detect_enable();
    s->face_sensitivity = tk_api_syscfg_get_alm_face_sensitivity();
    s->face_frame = tk_api_syscfg_get_face_frame_switch();
    get_plan(s->plan, TK_AI_PLAN_HD);
    return 0;
}

int tk_api_ai_od_get_config(tk_od_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    s->enable = tk_api_syscfg_get_alm_occlude_detect_enable();
    s->sensitivity = tk_api_syscfg_get_alm_occlude_detect_sensitivity();
    s->thresh = tk_api_syscfg_get_alm_occlude_detect_thresh();
    s->alarm_enable = tk_api_syscfg_get_alm_occlude_detect_alarm_enable();
    s->alarm_type = tk_api_syscfg_get_alm_occlude_detect_alarm_type();
    s->white_light = tk_api_syscfg_get_alm_occlude_detect_white_light();
    s->duration = tk_api_syscfg_get_alm_occlude_detect_duration();
    get_text(tk_api_syscfg_get_alm_occlude_detect_cells, s->cells);
    get_plan(s->plan, TK_AI_PLAN_OD);
    return 0;
}

int tk_api_ai_vg_line_get_config(tk_vg_line_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    s->enable = tk_api_syscfg_get_alm_vg_line_enable();
    s->sensitivity = tk_api_syscfg_get_alm_vg_line_sensitivity();
    // The line record's thresh is read from the person threshold key; no line key supplies it.
    s->thresh = tk_api_syscfg_get_alm_human_shape_thresh();
    s->indoor = tk_api_syscfg_get_alm_vg_line_indoor();
    s->blink = tk_api_syscfg_get_alm_vg_line_blink();
    s->white_light = tk_api_syscfg_get_alm_vg_line_white_light();
    s->duration = tk_api_syscfg_get_alm_vg_line_duration();
    s->atob_alarm_enable = tk_api_syscfg_get_alm_vg_line_AtoB_alarm_enable();
    s->atob_alarm_type = tk_api_syscfg_get_alm_vg_line_AtoB_alarm_type();
    s->btoa_alarm_enable = tk_api_syscfg_get_alm_vg_line_BtoA_alarm_enable();
    s->btoa_alarm_type = tk_api_syscfg_get_alm_vg_line_BtoA_alarm_type();
    // The points list is read first and then the arrow object. Each reader fills only the fields
    // it finds.
    get_coords(tk_api_syscfg_get_osd_vg_line, tk_api_ai_vg_line_list, s);
    get_coords(tk_api_syscfg_get_osd_vg_line_dir, tk_api_ai_vg_line_points, s);
    // The frame check runs after both reads, so any stored out-of-frame value is caught. The line
    // and the arrow are reset separately: an out of 2 zeroes only the arrow, and 3 zeroes both.
    int out = tk_api_ai_vg_line_outside(s);
    if (out & TK_AI_OUT_POINTS) {
        tk_log_error("rw_osd_vg_line out of the picture, default line");
        s->x0 = s->y0 = s->x1 = s->y1 = 0;
    }
    if (out & TK_AI_OUT_ARROW) {
        tk_log_error("rw_osd_vg_line_dir out of the picture, default arrow");
        s->dx0 = s->dy0 = s->dx1 = s->dy1 = 0;
    }
    // The plan is read after the coordinates, and the coordinate resets above do not affect it.
    get_plan(s->plan, TK_AI_PLAN_VG_LINE);
    return 0;
}

int tk_api_ai_vg_rect_get_config(tk_vg_rect_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    s->enable = tk_api_syscfg_get_alm_vg_rect_enable();
    s->sensitivity = tk_api_syscfg_get_alm_vg_rect_sensitivity();
    s->thresh = tk_api_syscfg_get_alm_vg_rect_thresh();
    s->indoor = tk_api_syscfg_get_alm_vg_rect_indoor();
    s->blink = tk_api_syscfg_get_alm_vg_rect_blink();
    s->leave_alarm_enable = tk_api_syscfg_get_alm_vg_rect_leave_alarm_enable();
    s->leave_alarm_type = tk_api_syscfg_get_alm_vg_rect_leave_alarm_type();
    s->enter_alarm_enable = tk_api_syscfg_get_alm_vg_rect_enter_alarm_enable();
    s->enter_alarm_type = tk_api_syscfg_get_alm_vg_rect_enter_alarm_type();
    s->white_light = tk_api_syscfg_get_alm_vg_rect_white_light();
    s->duration = tk_api_syscfg_get_alm_vg_rect_duration();
    s->dir = tk_api_syscfg_get_alm_vg_rect_dir();
    get_coords(tk_api_syscfg_get_osd_vg_rect, tk_api_ai_vg_rect_list, s);
    // Any corner outside the frame resets all eight coordinates, not just the corner that was out.
    if (tk_api_ai_vg_rect_outside(s)) {
        tk_log_error("rw_osd_vg_rect out of the picture, default region");
        s->x0 = s->y0 = s->x1 = s->y1 = s->x2 = s->y2 = s->x3 = s->y3 = 0;
    }
    get_plan(s->plan, TK_AI_PLAN_VG_RECT);
    return 0;
}

int tk_api_ai_md_setting_save(const tk_md_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    // The cells text is saved here, but thresh and the plan are not written.
    tk_api_syscfg_set_alm_motion_detect_enable(s->enable);
    tk_api_syscfg_set_alm_motion_detect_sensitivity(s->m_sensitivity);
    tk_api_syscfg_set_alm_motion_detect_cells(s->cells);
    tk_api_syscfg_set_alm_motion_detect_alarm_enable(s->alarm_enable);
    tk_api_syscfg_set_alm_motion_detect_alarm_type(s->alarm_type);
    tk_api_syscfg_set_alm_motion_detect_white_light(s->white_light);
    tk_api_syscfg_set_alm_motion_detect_duration(s->duration);
    return 0;
}

int tk_api_ai_hd_setting_save(const tk_hd_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    // Only the sensitivity is written. Enable, cells, alarm fields and every face field keep their
    // stored values.
    tk_api_syscfg_set_alm_human_shape_sensitivity(s->sensitivity);
    return 0;
}

int tk_api_ai_od_setting_save(const tk_od_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    // The occlusion record saves its cells as the motion record does, and leaves thresh and the
    // plan alone.
    tk_api_syscfg_set_alm_occlude_detect_enable(s->enable);
    tk_api_syscfg_set_alm_occlude_detect_sensitivity(s->sensitivity);
    tk_api_syscfg_set_alm_occlude_detect_alarm_enable(s->alarm_enable);
    tk_api_syscfg_set_alm_occlude_detect_alarm_type(s->alarm_type);
    tk_api_syscfg_set_alm_occlude_detect_white_light(s->white_light);
    tk_api_syscfg_set_alm_occlude_detect_duration(s->duration);
    tk_api_syscfg_set_alm_occlude_detect_cells(s->cells);
    return 0;
}

int tk_api_ai_vg_line_setting_save(const tk_vg_line_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    // Coordinates and the arrow are not saved here; tk_api_ai_vg_line_coords_save stores the
    // line's points.
    tk_api_syscfg_set_alm_vg_line_enable(s->enable);
    tk_api_syscfg_set_alm_vg_line_sensitivity(s->sensitivity);
    tk_api_syscfg_set_alm_vg_line_indoor(s->indoor);
    tk_api_syscfg_set_alm_vg_line_blink(s->blink);
    tk_api_syscfg_set_alm_vg_line_AtoB_alarm_enable(s->atob_alarm_enable);
    tk_api_syscfg_set_alm_vg_line_AtoB_alarm_type(s->atob_alarm_type);
    tk_api_syscfg_set_alm_vg_line_BtoA_alarm_enable(s->btoa_alarm_enable);
    tk_api_syscfg_set_alm_vg_line_BtoA_alarm_type(s->btoa_alarm_type);
    tk_api_syscfg_set_alm_vg_line_white_light(s->white_light);
    tk_api_syscfg_set_alm_vg_line_duration(s->duration);
    return 0;
}

int tk_api_ai_vg_rect_setting_save(const tk_vg_rect_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    // The region direction is saved last, and the corners go through tk_api_ai_vg_rect_coords_save
    // instead.
    tk_api_syscfg_set_alm_vg_rect_enable(s->enable);
    tk_api_syscfg_set_alm_vg_rect_sensitivity(s->sensitivity);
    tk_api_syscfg_set_alm_vg_rect_indoor(s->indoor);
    tk_api_syscfg_set_alm_vg_rect_blink(s->blink);
    tk_api_syscfg_set_alm_vg_rect_leave_alarm_enable(s->leave_alarm_enable);
    tk_api_syscfg_set_alm_vg_rect_leave_alarm_type(s->leave_alarm_type);
    tk_api_syscfg_set_alm_vg_rect_enter_alarm_enable(s->enter_alarm_enable);
    tk_api_syscfg_set_alm_vg_rect_enter_alarm_type(s->enter_alarm_type);
    tk_api_syscfg_set_alm_vg_rect_white_light(s->white_light);
    tk_api_syscfg_set_alm_vg_rect_duration(s->duration);
    tk_api_syscfg_set_alm_vg_rect_dir(s->dir);
    return 0;
}

} // extern "C"
