// The web settings codes of the five detections (153..162): each get fills its
// record from the detection's settings as detection control reads them; each set
// overwrites what the request carries, switches off the detections of the other
// family, stores the record through detection control and the time strategy
// through the plans. A set the camera cannot hold as sent (a number outside its
// range, a cells grid that does not encode, a plan the schedule engine refuses
// or, when the set carries none, a stored one it does not read, a line or
// region with a point outside the picture, a value for a key the camera does
// not hold) is refused whole ("S0400") before anything is stored.
// Every number a set takes is stored and read back: the thresholds, the person
// distance, the line's arrow and the line's and region's indoor and blink
// switches, beside what detection control stores.
#include "tk_api_setting_internal.h"

#include "iot_client.h"
#include "iot_property_texts.h"
#include "tk_api_ai_control.h"
#include "tk_api_client.h"
#include "tk_api_plan.h"
#include "tk_app_sysset.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>

namespace {

/* Record fields */

void put(detect_item &item, int32_t value)
{
    item = detect_item{1, value};
}

// One number of a web record, the settings-record field it travels in and the
// range it takes (TK_AI_RANGE_*).
template <typename R, typename S> struct field_row {
    const char *name;
    detect_item R::*item;
    int32_t (*get)(const S &);
    void (*set)(S &, int32_t);
    int range;
};

template <typename S, typename T, T S::*F> int32_t field_get(const S &s)
{
    return s.*F;
}

template <typename S, typename T, T S::*F> void field_set(S &s, int32_t v)
{
    s.*F = (T)v;
}

#define FIELD(R, item, S, f, range)                                                                                  \
    {#item, &R::item, field_get<S, decltype(S::f), &S::f>, field_set<S, decltype(S::f), &S::f>, TK_AI_RANGE_##range}

template <typename R, typename S, size_t N> void put_all(R &r, const S &s, const field_row<R, S> (&rows)[N])
{
    for (const auto &row : rows)
        put(r.*row.item, row.get(s));
}

// Every number the request carries lies in its range.
template <typename R, typename S, size_t N> bool all_fit(const R &r, const field_row<R, S> (&rows)[N])
{
    for (const auto &row : rows)
        if ((r.*row.item).present && !tk_api_ai_value_fits(row.range, (r.*row.item).value, row.name))
            return false;
    return true;
}

// The fields the request carries overwrite the stored ones.
template <typename R, typename S, size_t N> void take_all(const R &r, S &s, const field_row<R, S> (&rows)[N])
{
    for (const auto &row : rows)
        if ((r.*row.item).present)
            row.set(s, (r.*row.item).value);
}

// The stored cells as the grid text of '0' and '1' rows; absent when the stored
// text does not decode.
void put_cells(detect_text_512 &out, const char *cells)
{
    out.text[0] = '\0';
    iot_client_md_cells_decode(cells, out.text);
    out.present = out.text[0] != '\0';
}

// A grid text back into the stored form; false for a grid that does not encode,
// which refuses the set: any cells made of it would be cells nobody chose. The
// grid of the stored cells keeps their stored text (which may pack the same
// cells otherwise), so a form read and saved unchanged stores nothing different.
bool take_cells(const detect_text_512 &grid, char *cells)
{
    if (!grid.present)
        return true;
    char packed[TK_AI_TEXT_LEN] = "", stored_grid[512] = "", stored[TK_AI_TEXT_LEN] = "";
    tk_api_client_md_cells_encode(grid.text, packed);
    if (packed[0] == '\0')
        return false;
    iot_client_md_cells_decode(cells, stored_grid);
    tk_api_client_md_cells_encode(stored_grid, stored);
    if (strcmp(packed, stored) != 0)
        snprintf(cells, TK_AI_TEXT_LEN, "%s", packed);
    return true;
}

void put_plan(detect_text_128 &out, const char *plan)
{
    out.present = 1;
    snprintf(out.text, sizeof out.text, "%s", plan);
}

// False for a plan the schedule engine refuses. None (or an empty one) keeps
// the kind's schedule, which the set stores again as the engine reads it (the
// record's plan): false when the engine does not read the stored one.
bool take_plan(const detect_text_128 &in, int kind, char *plan)
{
    const char *sent = in.present ? in.text : nullptr;
    if (!tk_api_sysset_time_strategy_fits(sent, kind))
        return false;
    if (sent && sent[0])
        snprintf(plan, TK_AI_TEXT_LEN, "%s", sent);
    return true;
}

/* The family rule */

bool person_on(void)
{
    return tk_api_ai_person_family_on() != 0;
}

// The detection's parameters go to the cloud's property (kind 5..9).
void report(int kind)
{
    iot_client_report_detect_param(kind);
}

void person_off(void)
{
    tk_api_syscfg_set_alm_face_detect_enable(0);
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
    report(TK_AI_PLAN_HD);
}

// Starts or stops the kind's plan periods with the new enable: 0, or 16 when
// the plan could not be stored.
int store_plan(const char *plan, int kind, int enable)
{
    return tk_api_sysset_set_time_strategy(plan, kind, enable, tk_api_sysset_timer_start_callback_get(kind));
}

// Made before anything changes, so that a reply that cannot be made changes nothing.
iot_msg_setting *set_reply(const tk_setting_request *req)
{
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}

iot_msg_setting *refuse(const tk_setting_request *req, int kind, const char *why)
{
    tk_log_error("detection %d: %s, set refused", kind, why);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_FAIL);
}

/* Field tables: the numbers each record carries both ways. */

using md_row = field_row<md_param_record, tk_md_setting>;
const md_row md_rows[] = {
    FIELD(md_param_record, enable, tk_md_setting, enable, SWITCH),
    FIELD(md_param_record, thresh, tk_md_setting, thresh, THRESH),
    FIELD(md_param_record, level, tk_md_setting, m_sensitivity, LEVEL),
    FIELD(md_param_record, alarm_enable, tk_md_setting, alarm_enable, SWITCH),
    FIELD(md_param_record, alarm_type, tk_md_setting, alarm_type, ALARM_TYPE),
    FIELD(md_param_record, white_light, tk_md_setting, white_light, SWITCH),
    FIELD(md_param_record, duration, tk_md_setting, duration, DURATION),
};

using hd_row = field_row<hd_param_record, tk_hd_setting>;
const hd_row hd_rows[] = {
    FIELD(hd_param_record, enable, tk_hd_setting, enable, SWITCH),
    FIELD(hd_param_record, thresh, tk_hd_setting, thresh, THRESH),
    FIELD(hd_param_record, level, tk_hd_setting, sensitivity, LEVEL3),
    FIELD(hd_param_record, drag, tk_hd_setting, people_frame, SWITCH),
    FIELD(hd_param_record, alarm_enable, tk_hd_setting, alarm_enable, SWITCH),
    FIELD(hd_param_record, alarm_type, tk_hd_setting, alarm_type, ALARM_TYPE),
    FIELD(hd_param_record, white_light, tk_hd_setting, white_light, SWITCH),
    FIELD(hd_param_record, duration, tk_hd_setting, duration, DURATION),
};

using line_row = field_row<vgline_param_record, tk_vg_line_setting>;
const line_row line_rows[] = {
    FIELD(vgline_param_record, enable, tk_vg_line_setting, enable, SWITCH),
    FIELD(vgline_param_record, thresh, tk_vg_line_setting, thresh, THRESH),
    FIELD(vgline_param_record, level, tk_vg_line_setting, sensitivity, LEVEL3),
    FIELD(vgline_param_record, indoor, tk_vg_line_setting, indoor, SWITCH),
    FIELD(vgline_param_record, blink, tk_vg_line_setting, blink, SWITCH),
    FIELD(vgline_param_record, x0, tk_vg_line_setting, x0, POINT),
    FIELD(vgline_param_record, y0, tk_vg_line_setting, y0, POINT),
    FIELD(vgline_param_record, x1, tk_vg_line_setting, x1, POINT),
    FIELD(vgline_param_record, y1, tk_vg_line_setting, y1, POINT),
    FIELD(vgline_param_record, dx0, tk_vg_line_setting, dx0, POINT),
    FIELD(vgline_param_record, dy0, tk_vg_line_setting, dy0, POINT),
    FIELD(vgline_param_record, dx1, tk_vg_line_setting, dx1, POINT),
    FIELD(vgline_param_record, dy1, tk_vg_line_setting, dy1, POINT),
    FIELD(vgline_param_record, AtoB_alarm_enable, tk_vg_line_setting, atob_alarm_enable, SWITCH),
    FIELD(vgline_param_record, AtoB_alarm_type, tk_vg_line_setting, atob_alarm_type, ALARM_TYPE),
    FIELD(vgline_param_record, BtoA_alarm_enable, tk_vg_line_setting, btoa_alarm_enable, SWITCH),
    FIELD(vgline_param_record, BtoA_alarm_type, tk_vg_line_setting, btoa_alarm_type, ALARM_TYPE),
    FIELD(vgline_param_record, white_light, tk_vg_line_setting, white_light, SWITCH),
    FIELD(vgline_param_record, duration, tk_vg_line_setting, duration, DURATION),
};

using rect_row = field_row<vgrect_param_record, tk_vg_rect_setting>;
const rect_row rect_rows[] = {
    FIELD(vgrect_param_record, enable, tk_vg_rect_setting, enable, SWITCH),
    FIELD(vgrect_param_record, thresh, tk_vg_rect_setting, thresh, THRESH),
    FIELD(vgrect_param_record, level, tk_vg_rect_setting, sensitivity, LEVEL3),
    FIELD(vgrect_param_record, indoor, tk_vg_rect_setting, indoor, SWITCH),
    FIELD(vgrect_param_record, blink, tk_vg_rect_setting, blink, SWITCH),
    FIELD(vgrect_param_record, dir, tk_vg_rect_setting, dir, DIR),
    FIELD(vgrect_param_record, x0, tk_vg_rect_setting, x0, POINT),
    FIELD(vgrect_param_record, y0, tk_vg_rect_setting, y0, POINT),
    FIELD(vgrect_param_record, x1, tk_vg_rect_setting, x1, POINT),
    FIELD(vgrect_param_record, y1, tk_vg_rect_setting, y1, POINT),
    FIELD(vgrect_param_record, x2, tk_vg_rect_setting, x2, POINT),
    FIELD(vgrect_param_record, y2, tk_vg_rect_setting, y2, POINT),
    FIELD(vgrect_param_record, x3, tk_vg_rect_setting, x3, POINT),
    FIELD(vgrect_param_record, y3, tk_vg_rect_setting, y3, POINT),
    FIELD(vgrect_param_record, leave_alarm_enable, tk_vg_rect_setting, leave_alarm_enable, SWITCH),
    FIELD(vgrect_param_record, leave_alarm_type, tk_vg_rect_setting, leave_alarm_type, ALARM_TYPE),
    FIELD(vgrect_param_record, enter_alarm_enable, tk_vg_rect_setting, enter_alarm_enable, SWITCH),
    FIELD(vgrect_param_record, enter_alarm_type, tk_vg_rect_setting, enter_alarm_type, ALARM_TYPE),
    FIELD(vgrect_param_record, white_light, tk_vg_rect_setting, white_light, SWITCH),
    FIELD(vgrect_param_record, duration, tk_vg_rect_setting, duration, DURATION),
};

using od_row = field_row<od_param_record, tk_od_setting>;
const od_row od_rows[] = {
    FIELD(od_param_record, enable, tk_od_setting, enable, SWITCH),
    FIELD(od_param_record, thresh, tk_od_setting, thresh, THRESH),
    FIELD(od_param_record, level, tk_od_setting, sensitivity, LEVEL),
    FIELD(od_param_record, alarm_enable, tk_od_setting, alarm_enable, SWITCH),
    FIELD(od_param_record, alarm_type, tk_od_setting, alarm_type, ALARM_TYPE),
    FIELD(od_param_record, white_light, tk_od_setting, white_light, SWITCH),
    FIELD(od_param_record, duration, tk_od_setting, duration, DURATION),
};

// Keys of a record that name nothing the camera holds for that detection: the
// get reports them as 0 (or not at all), so only that value is taken (a form
// read and saved unchanged), any other refused rather than answered as stored.
template <typename R> struct unheld_key {
    const char *name;
    detect_item R::*item;
    bool reported; // as 0
};

const unheld_key<md_param_record> md_unheld[] = {
    {"indoor", &md_param_record::indoor, true},
    {"blink", &md_param_record::blink, true},
    {"detect_interval", &md_param_record::detect_interval, false},
};

const unheld_key<hd_param_record> hd_unheld[] = {
    {"indoor", &hd_param_record::indoor, true},
    {"blink", &hd_param_record::blink, true},
    {"screenenable", &hd_param_record::screenenable, true},
};

template <typename R, size_t N> bool unheld_taken(const R &r, const unheld_key<R> (&keys)[N])
{
    for (const auto &k : keys) {
        const detect_item &item = r.*k.item;
        if (item.present && (!k.reported || item.value != 0)) {
            tk_log_error("%s %d: the camera holds no such setting for this detection", k.name, item.value);
            return false;
        }
    }
    return true;
}

// The get codes: the record filled from the detection's settings.
template <typename R, typename S, size_t N>
iot_msg_setting *detect_get(const tk_setting_request *req, int (*load)(S *), const field_row<R, S> (&rows)[N],
                            void (*extra)(R &, const S &), int (iot_msg_setting::*set)(const R *))
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    S s = {};
    load(&s);
    R r = {};
    put_all(r, s, rows);
    put_plan(r.timestrategy, s.plan);
    extra(r, s);
    (reply->*set)(&r);
    return reply;
}

void md_extra(md_param_record &r, const tk_md_setting &s)
{
    put(r.indoor, 0);
    put(r.blink, 0);
    put_cells(r.mbdesc, s.cells);
}

void hd_extra(hd_param_record &r, const tk_hd_setting &s)
{
    put(r.indoor, 0);
    put(r.blink, 0);
    put(r.screenenable, 0);
    put(r.humandistance, tk_api_syscfg_get_alm_human_shape_humandistance());
    put_cells(r.mbdesc, s.cells);
}

void line_extra(vgline_param_record &, const tk_vg_line_setting &) {}

void rect_extra(vgrect_param_record &, const tk_vg_rect_setting &) {}

void od_extra(od_param_record &r, const tk_od_setting &s)
{
    put_cells(r.mbdesc, s.cells);
}

// The set codes' common steps: the stored record with what the request
// carries; a request the camera cannot hold as sent refused with "S0400" while
// nothing has changed (a number outside its range, a plan the schedule engine
// refuses, the kind's own part: a grid that does not encode, a point outside
// the picture); the reply made before anything changes; the kind's own rules
// (the family switch, shapes), given the enable stored before; the record
// through detection control; the time strategy; the cloud report.
template <typename R, typename S, size_t N>
iot_msg_setting *detect_set(const tk_setting_request *req, int (iot_msg_setting::*read)(R *) const, int (*load)(S *),
                            const field_row<R, S> (&rows)[N], bool (*take_own)(const R &, S &),
                            void (*rules)(const R &, S &, int before), int (*apply)(const S *), int kind)
{
    R r = {};
    (req->msg->*read)(&r);
    S s = {};
    load(&s);
    int before = s.enable;
    if (!all_fit(r, rows))
        return refuse(req, kind, "a number outside its range");
    take_all(r, s, rows);
    if (!take_plan(r.timestrategy, kind, s.plan))
        return refuse(req, kind, "a plan the schedule cannot hold");
    if (!take_own(r, s))
        return refuse(req, kind, "cells or points it cannot hold");
    iot_msg_setting *reply = set_reply(req);
    if (!reply)
        return nullptr;
    rules(r, s, before);
    apply(&s);
    if (store_plan(s.plan, kind, s.enable) != 0) {
        tk_log_error("plan of kind %d not stored", kind);
        tk_iot_msg_set_result(reply, TK_SETTING_FAIL);
    }
    report(kind);
    return reply;
}

// The kinds' own parts: the cells of motion, person and occlusion; the points
// of a line or region, which must lie in the picture.
bool md_take(const md_param_record &r, tk_md_setting &s)
{
    return unheld_taken(r, md_unheld) && take_cells(r.mbdesc, s.cells);
}

bool hd_take(const hd_param_record &r, tk_hd_setting &s)
{
    if (r.humandistance.present && !tk_api_ai_value_fits(TK_AI_RANGE_THRESH, r.humandistance.value, "humandistance"))
        return false;
    return unheld_taken(r, hd_unheld) && take_cells(r.mbdesc, s.cells);
}

bool od_take(const od_param_record &r, tk_od_setting &s)
{
    return take_cells(r.mbdesc, s.cells);
}

// The line has no threshold of its own: its record reports the person's, so
// only that is taken.
bool line_take(const vgline_param_record &r, tk_vg_line_setting &s)
{
    if (r.thresh.present && r.thresh.value != tk_api_syscfg_get_alm_human_shape_thresh()) {
        tk_log_error("thresh %d: the line has no threshold of its own", r.thresh.value);
        return false;
    }
    return tk_api_ai_vg_line_outside(&s) == 0;
}

bool rect_take(const vgrect_param_record &, tk_vg_rect_setting &s)
{
    return tk_api_ai_vg_rect_outside(&s) == 0;
}

void md_rules(const md_param_record &r, tk_md_setting &s, int before)
{
    if (r.thresh.present)
        tk_api_syscfg_set_alm_motion_detect_thresh(s.thresh);
    if (s.enable == 1) {
        tk_log_info("switch on motion_detect_module");
        if (person_on()) {
            person_off();
            tk_osd_draw_boxes_entry();
        }
        tk_api_syscfg_set_alm_motion_detect_enable(1);
        if (before <= 0)
            tk_api_ai_mode_switch(1);
    } else {
        s.enable = 0;
        tk_api_syscfg_set_alm_motion_detect_enable(0);
    }
}

// The person record's own settings: detection control stores only the
// sensitivity of it.
void hd_store(const hd_param_record &r, const tk_hd_setting &s)
{
    if (r.enable.present) {
        tk_api_syscfg_set_alm_human_shape_detect_enable(r.enable.value);
        tk_api_syscfg_set_alm_face_detect_enable(r.enable.value);
    }
    if (r.thresh.present)
        tk_api_syscfg_set_alm_human_shape_thresh(s.thresh);
    if (r.humandistance.present)
        tk_api_syscfg_set_alm_human_shape_humandistance(r.humandistance.value);
    if (r.level.present)
        tk_api_syscfg_set_alm_human_shape_sensitivity(s.sensitivity);
    if (r.mbdesc.present)
        tk_api_syscfg_set_alm_human_shape_cells(s.cells);
    if (r.alarm_enable.present)
        tk_api_syscfg_set_alm_human_shape_alarm_enable(s.alarm_enable);
    if (r.alarm_type.present)
        tk_api_syscfg_set_alm_human_shape_alarm_type(s.alarm_type);
    if (r.white_light.present)
        tk_api_syscfg_set_alm_human_shape_white_light(s.white_light);
    if (r.duration.present)
        tk_api_syscfg_set_alm_human_shape_duration(s.duration);
    // The get reports the boxes switch as "drag": a set of it is kept too, or
    // the page would show the old value after saving.
    if (r.drag.present) {
        tk_api_syscfg_set_people_frame_switch(s.people_frame);
        tk_api_ai_osd_frame_enable(s.people_frame);
    }
}

void hd_rules(const hd_param_record &r, tk_hd_setting &s, int before)
{
    // Without "enable" in the request the previous value counts as 0.
    int previous = r.enable.present ? before : 0;
    if (r.enable.present)
        s.face_enable = s.enable;
    hd_store(r, s);
    if (s.enable > 0 && previous == 0) {
        tk_api_syscfg_set_alm_motion_detect_enable(0);
        tk_api_syscfg_set_alm_occlude_detect_enable(0);
        tk_api_syscfg_set_alm_vg_rect_enable(0);
        tk_api_syscfg_set_alm_vg_line_enable(0);
        for (int kind : {TK_AI_PLAN_MD, TK_AI_PLAN_OD, TK_AI_PLAN_VG_LINE, TK_AI_PLAN_VG_RECT})
            report(kind);
        tk_api_ai_mode_switch(0);
    }
}

// The arrow is stored whatever the line's switch: detection control stores it
// only with the line on.
void line_arrow_store(const vgline_param_record &r, const tk_vg_line_setting &s)
{
    char json[256];
    if (!(r.dx0.present || r.dy0.present || r.dx1.present || r.dy1.present))
        return;
    if (tk_api_ai_vg_line_dir_json(&s, json, sizeof json) == 0)
        tk_api_syscfg_set_osd_vg_line_dir(json);
}

void line_rules(const vgline_param_record &r, tk_vg_line_setting &s, int before)
{
    line_arrow_store(r, s);
    if (s.enable == 1 && before <= 0) {
        tk_api_syscfg_set_alm_vg_rect_enable(0);
        if (person_on())
            person_off();
        report(TK_AI_PLAN_VG_RECT);
        tk_api_ai_mode_switch(1);
    }
    tk_api_ai_vg_line_coords_save(&s);
}

void rect_rules(const vgrect_param_record &r, tk_vg_rect_setting &s, int before)
{
    if (r.thresh.present)
        tk_api_syscfg_set_alm_vg_rect_thresh(s.thresh);
    if (s.enable == 1 && before <= 0) {
        tk_api_syscfg_set_alm_vg_line_enable(0);
        report(TK_AI_PLAN_VG_LINE);
        if (person_on()) {
            person_off();
            tk_api_syscfg_set_alm_vg_rect_enable(1);
        }
        tk_api_ai_mode_switch(1);
    }
    tk_api_ai_vg_rect_coords_save(&s);
}

void od_rules(const od_param_record &r, tk_od_setting &s, int before)
{
    if (r.thresh.present)
        tk_api_syscfg_set_alm_occlude_detect_thresh(s.thresh);
    if (s.enable == 1 && before <= 0) {
        tk_api_syscfg_set_alm_face_detect_enable(0);
        tk_api_syscfg_set_alm_human_shape_detect_enable(0);
        tk_api_syscfg_set_alm_occlude_detect_enable(1);
        report(TK_AI_PLAN_HD);
        tk_api_ai_mode_switch(1);
    }
}

} // namespace

iot_msg_setting *tk_setting_md_get(const tk_setting_request *req)
{
    return detect_get(req, tk_api_ai_md_get_config, md_rows, md_extra, &iot_msg_setting::set_md_param);
}

iot_msg_setting *tk_setting_hd_get(const tk_setting_request *req)
{
    return detect_get(req, tk_api_ai_hd_get_config, hd_rows, hd_extra, &iot_msg_setting::set_hd_param);
}

iot_msg_setting *tk_setting_vgline_get(const tk_setting_request *req)
{
    return detect_get(req, tk_api_ai_vg_line_get_config, line_rows, line_extra, &iot_msg_setting::set_vgline_param);
}

iot_msg_setting *tk_setting_vgrect_get(const tk_setting_request *req)
{
    return detect_get(req, tk_api_ai_vg_rect_get_config, rect_rows, rect_extra, &iot_msg_setting::set_vgrect_param);
}

iot_msg_setting *tk_setting_od_get(const tk_setting_request *req)
{
    return detect_get(req, tk_api_ai_od_get_config, od_rows, od_extra, &iot_msg_setting::set_od_param);
}

iot_msg_setting *tk_setting_md_set(const tk_setting_request *req)
{
    return detect_set(req, &iot_msg_setting::get_md_param, tk_api_ai_md_get_config, md_rows, md_take, md_rules,
                      tk_api_ai_md_set, TK_AI_PLAN_MD);
}

iot_msg_setting *tk_setting_hd_set(const tk_setting_request *req)
{
    return detect_set(req, &iot_msg_setting::get_hd_param, tk_api_ai_hd_get_config, hd_rows, hd_take, hd_rules,
                      tk_api_ai_hd_set, TK_AI_PLAN_HD);
}

iot_msg_setting *tk_setting_vgline_set(const tk_setting_request *req)
{
    return detect_set(req, &iot_msg_setting::get_vgline_param, tk_api_ai_vg_line_get_config, line_rows, line_take,
                      line_rules, tk_api_ai_vg_line_set, TK_AI_PLAN_VG_LINE);
}

iot_msg_setting *tk_setting_vgrect_set(const tk_setting_request *req)
{
    return detect_set(req, &iot_msg_setting::get_vgrect_param, tk_api_ai_vg_rect_get_config, rect_rows, rect_take,
                      rect_rules, tk_api_ai_vg_rect_set, TK_AI_PLAN_VG_RECT);
}

iot_msg_setting *tk_setting_od_set(const tk_setting_request *req)
{
    return detect_set(req, &iot_msg_setting::get_od_param, tk_api_ai_od_get_config, od_rows, od_take, od_rules,
                      tk_api_ai_od_set, TK_AI_PLAN_OD);
}
