// The web settings codes of the five detections (153..162): each get fills its
// record from the detection's settings as detection control reads them; each set
// overwrites what the request carries, switches off the detections of the other
// family, stores the record through detection control and the time strategy
// through the plans.
#include "tk_api_setting_internal.h"

#include "iot_property_texts.h"
#include "tk_api_ai_control.h"
#include "tk_api_client.h"
#include "tk_api_plan.h"
#include "tk_app_main.h"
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

template <typename T> void take(const detect_item &item, T &field)
{
    if (item.present)
        field = (T)item.value;
}

// The stored cells as the grid text of '0' and '1' rows; absent when the stored
// text does not decode.
void put_cells(detect_text_512 &out, const char *cells)
{
    out.text[0] = '\0';
    iot_client_md_cells_decode(cells, out.text);
    out.present = out.text[0] != '\0';
}

// A grid text back into the stored form. A grid that does not encode keeps the
// stored cells: an empty text would stop every alarm of the detection.
void take_cells(const detect_text_512 &grid, char *cells)
{
    if (!grid.present)
        return;
    char packed[TK_AI_TEXT_LEN] = "";
    tk_api_client_md_cells_encode(grid.text, packed);
    if (packed[0] == '\0') {
        tk_log_error("mbdesc not encoded, cells kept");
        return;
    }
    snprintf(cells, TK_AI_TEXT_LEN, "%s", packed);
}

void put_plan(detect_text_128 &out, const char *plan)
{
    out.present = 1;
    snprintf(out.text, sizeof out.text, "%s", plan);
}

void take_plan(const detect_text_128 &in, char *plan)
{
    if (in.present)
        snprintf(plan, TK_AI_TEXT_LEN, "%s", in.text);
}

/* The family rule */

bool person_on(void)
{
    return tk_api_syscfg_get_alm_face_detect_enable() > 0 || tk_api_syscfg_get_alm_human_shape_detect_enable() > 0;
}

// The detection's parameters go to the cloud's property (kind 5..9).
void report(int kind)
{
    char what[96];
    snprintf(what, sizeof what, "iot_client_report_detect_param (cloud report of detection kind %d)", kind);
    tk_app_absent(what);
}

void person_off(void)
{
    tk_api_syscfg_set_alm_face_detect_enable(0);
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
    report(TK_AI_PLAN_HD);
}

// Starts or stops the kind's plan periods with the new enable.
void store_plan(const char *plan, int kind, int enable)
{
    tk_api_sysset_set_time_strategy(plan, kind, enable, tk_api_sysset_timer_start_callback_get(kind));
}

// Made before anything changes, so that a reply that cannot be made changes nothing.
iot_msg_setting *set_reply(const tk_setting_request *req)
{
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}

} // namespace

/* Motion */

iot_msg_setting *tk_setting_md_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    tk_md_setting s = {};
    tk_api_ai_md_get_config(&s);
    md_param_record r = {};
    put(r.enable, s.enable);
    put(r.indoor, 0);
    put(r.thresh, s.thresh);
    put(r.level, s.m_sensitivity);
    put(r.blink, 0);
    put(r.alarm_enable, s.alarm_enable);
    put(r.alarm_type, s.alarm_type);
    put_cells(r.mbdesc, s.cells);
    put(r.white_light, s.white_light);
    put(r.duration, s.duration);
    put_plan(r.timestrategy, s.plan);
    reply->set_md_param(&r);
    return reply;
}

iot_msg_setting *tk_setting_md_set(const tk_setting_request *req)
{
    iot_msg_setting *reply = set_reply(req);
    if (!reply)
        return nullptr;
    md_param_record r = {};
    req->msg->get_md_param(&r);
    tk_md_setting s = {};
    tk_api_ai_md_get_config(&s);
    bool was_on = s.enable > 0;
    take(r.enable, s.enable);
    take(r.thresh, s.thresh);
    take(r.level, s.m_sensitivity);
    take(r.alarm_enable, s.alarm_enable);
    take(r.alarm_type, s.alarm_type);
    take(r.white_light, s.white_light);
    take(r.duration, s.duration);
    take_cells(r.mbdesc, s.cells);
    take_plan(r.timestrategy, s.plan);
    if (s.enable == 1) {
        tk_log_info("switch on motion_detect_module");
        if (person_on()) {
            person_off();
            tk_osd_draw_boxes_entry();
        }
        tk_api_syscfg_set_alm_motion_detect_enable(1);
        if (!was_on)
            tk_api_ai_mode_switch(1);
    } else {
        s.enable = 0;
        tk_api_syscfg_set_alm_motion_detect_enable(0);
    }
    tk_api_ai_md_set(&s);
    store_plan(s.plan, TK_AI_PLAN_MD, s.enable);
    report(TK_AI_PLAN_MD);
    return reply;
}

/* Person */

iot_msg_setting *tk_setting_hd_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    tk_hd_setting s = {};
    tk_api_ai_hd_get_config(&s);
    hd_param_record r = {};
    put(r.enable, s.enable);
    put(r.indoor, 0);
    put(r.thresh, s.thresh);
    put(r.level, s.sensitivity);
    put(r.screenenable, 0);
    put(r.humandistance, 0);
    put(r.drag, s.people_frame);
    put_cells(r.mbdesc, s.cells);
    put(r.blink, 0);
    put(r.alarm_enable, s.alarm_enable);
    put(r.alarm_type, s.alarm_type);
    put(r.white_light, s.white_light);
    put(r.duration, s.duration);
    put_plan(r.timestrategy, s.plan);
    reply->set_hd_param(&r);
    return reply;
}

iot_msg_setting *tk_setting_hd_set(const tk_setting_request *req)
{
    iot_msg_setting *reply = set_reply(req);
    if (!reply)
        return nullptr;
    hd_param_record r = {};
    req->msg->get_hd_param(&r);
    tk_hd_setting s = {};
    tk_api_ai_hd_get_config(&s);
    int previous = 0;
    if (r.enable.present) {
        previous = tk_api_syscfg_get_alm_human_shape_detect_enable();
        tk_api_syscfg_set_alm_human_shape_detect_enable(r.enable.value);
        tk_api_syscfg_set_alm_face_detect_enable(r.enable.value);
        s.enable = (int8_t)r.enable.value;
        s.face_enable = (int8_t)r.enable.value;
    }
    take(r.thresh, s.thresh);
    take(r.level, s.sensitivity);
    take(r.alarm_enable, s.alarm_enable);
    take(r.alarm_type, s.alarm_type);
    take(r.white_light, s.white_light);
    take(r.duration, s.duration);
    take_cells(r.mbdesc, s.cells);
    take_plan(r.timestrategy, s.plan);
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
        s.people_frame = r.drag.value;
        tk_api_syscfg_set_people_frame_switch(s.people_frame);
        tk_api_ai_osd_frame_enable(s.people_frame);
    }
    if (s.enable > 0 && previous == 0) {
        tk_api_syscfg_set_alm_motion_detect_enable(0);
        tk_api_syscfg_set_alm_occlude_detect_enable(0);
        tk_api_syscfg_set_alm_vg_rect_enable(0);
        tk_api_syscfg_set_alm_vg_line_enable(0);
        for (int kind : {TK_AI_PLAN_MD, TK_AI_PLAN_OD, TK_AI_PLAN_VG_LINE, TK_AI_PLAN_VG_RECT})
            report(kind);
        tk_api_ai_mode_switch(0);
    }
    tk_api_ai_hd_set(&s);
    store_plan(s.plan, TK_AI_PLAN_HD, s.enable);
    report(TK_AI_PLAN_HD);
    return reply;
}

/* Line crossing */

iot_msg_setting *tk_setting_vgline_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    tk_vg_line_setting s = {};
    tk_api_ai_vg_line_get_config(&s);
    vgline_param_record r = {};
    put(r.enable, s.enable);
    put(r.indoor, 0);
    put(r.thresh, s.thresh);
    put(r.level, s.sensitivity);
    put(r.blink, 0);
    put(r.x0, s.x0);
    put(r.y0, s.y0);
    put(r.x1, s.x1);
    put(r.y1, s.y1);
    put(r.dx0, s.dx0);
    put(r.dy0, s.dy0);
    put(r.dx1, s.dx1);
    put(r.dy1, s.dy1);
    put(r.AtoB_alarm_enable, s.atob_alarm_enable);
    put(r.AtoB_alarm_type, s.atob_alarm_type);
    put(r.BtoA_alarm_enable, s.btoa_alarm_enable);
    put(r.BtoA_alarm_type, s.btoa_alarm_type);
    put(r.white_light, s.white_light);
    put(r.duration, s.duration);
    put_plan(r.timestrategy, s.plan);
    reply->set_vgline_param(&r);
    return reply;
}

iot_msg_setting *tk_setting_vgline_set(const tk_setting_request *req)
{
    iot_msg_setting *reply = set_reply(req);
    if (!reply)
        return nullptr;
    vgline_param_record r = {};
    req->msg->get_vgline_param(&r);
    tk_vg_line_setting s = {};
    tk_api_ai_vg_line_get_config(&s);
    bool was_on = s.enable > 0;
    take(r.enable, s.enable);
    take(r.thresh, s.thresh);
    take(r.level, s.sensitivity);
    take(r.x0, s.x0);
    take(r.y0, s.y0);
    take(r.x1, s.x1);
    take(r.y1, s.y1);
    take(r.dx0, s.dx0);
    take(r.dy0, s.dy0);
    take(r.dx1, s.dx1);
    take(r.dy1, s.dy1);
    take(r.AtoB_alarm_enable, s.atob_alarm_enable);
    take(r.AtoB_alarm_type, s.atob_alarm_type);
    take(r.BtoA_alarm_enable, s.btoa_alarm_enable);
    take(r.BtoA_alarm_type, s.btoa_alarm_type);
    take(r.white_light, s.white_light);
    take(r.duration, s.duration);
    take_plan(r.timestrategy, s.plan);
    if (s.enable == 1 && !was_on) {
        tk_api_syscfg_set_alm_vg_rect_enable(0);
        if (person_on())
            person_off();
        report(TK_AI_PLAN_VG_RECT);
        tk_api_ai_mode_switch(1);
    }
    tk_osd_shape line = {};
    line.count = 2;
    line.points[0] = tk_osd_point{s.x0, s.y0};
    line.points[1] = tk_osd_point{s.x1, s.y1};
    tk_osd_vg_coords_save(line);
    tk_api_ai_vg_line_set(&s);
    store_plan(s.plan, TK_AI_PLAN_VG_LINE, s.enable);
    report(TK_AI_PLAN_VG_LINE);
    return reply;
}

/* Region intrusion */

iot_msg_setting *tk_setting_vgrect_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    tk_vg_rect_setting s = {};
    tk_api_ai_vg_rect_get_config(&s);
    vgrect_param_record r = {};
    put(r.enable, s.enable);
    put(r.indoor, 0);
    put(r.thresh, s.thresh);
    put(r.level, s.sensitivity);
    put(r.blink, 0);
    put(r.dir, s.dir);
    put(r.x0, s.x0);
    put(r.y0, s.y0);
    put(r.x1, s.x1);
    put(r.y1, s.y1);
    put(r.x2, s.x2);
    put(r.y2, s.y2);
    put(r.x3, s.x3);
    put(r.y3, s.y3);
    put(r.leave_alarm_enable, s.leave_alarm_enable);
    put(r.leave_alarm_type, s.leave_alarm_type);
    put(r.enter_alarm_enable, s.enter_alarm_enable);
    put(r.enter_alarm_type, s.enter_alarm_type);
    put(r.white_light, s.white_light);
    put(r.duration, s.duration);
    put_plan(r.timestrategy, s.plan);
    reply->set_vgrect_param(&r);
    return reply;
}

iot_msg_setting *tk_setting_vgrect_set(const tk_setting_request *req)
{
    iot_msg_setting *reply = set_reply(req);
    if (!reply)
        return nullptr;
    vgrect_param_record r = {};
    req->msg->get_vgrect_param(&r);
    tk_vg_rect_setting s = {};
    tk_api_ai_vg_rect_get_config(&s);
    bool was_on = s.enable > 0;
    take(r.enable, s.enable);
    take(r.thresh, s.thresh);
    take(r.level, s.sensitivity);
    take(r.dir, s.dir);
    take(r.x0, s.x0);
    take(r.y0, s.y0);
    take(r.x1, s.x1);
    take(r.y1, s.y1);
    take(r.x2, s.x2);
    take(r.y2, s.y2);
    take(r.x3, s.x3);
    take(r.y3, s.y3);
    take(r.leave_alarm_enable, s.leave_alarm_enable);
    take(r.leave_alarm_type, s.leave_alarm_type);
    take(r.enter_alarm_enable, s.enter_alarm_enable);
    take(r.enter_alarm_type, s.enter_alarm_type);
    take(r.white_light, s.white_light);
    take(r.duration, s.duration);
    take_plan(r.timestrategy, s.plan);
    if (s.enable == 1 && !was_on) {
        tk_api_syscfg_set_alm_vg_line_enable(0);
        report(TK_AI_PLAN_VG_LINE);
        if (person_on()) {
            person_off();
            tk_api_syscfg_set_alm_vg_rect_enable(1);
        }
        tk_api_ai_mode_switch(1);
    }
    tk_osd_shape region = {};
    region.count = 4;
    region.points[0] = tk_osd_point{s.x0, s.y0};
    region.points[1] = tk_osd_point{s.x1, s.y1};
    region.points[2] = tk_osd_point{s.x2, s.y2};
    region.points[3] = tk_osd_point{s.x3, s.y3};
    tk_osd_vg_coords_save(region);
    tk_api_ai_vg_rect_set(&s);
    store_plan(s.plan, TK_AI_PLAN_VG_RECT, s.enable);
    report(TK_AI_PLAN_VG_RECT);
    return reply;
}

/* Occlusion */

iot_msg_setting *tk_setting_od_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    tk_od_setting s = {};
    tk_api_ai_od_get_config(&s);
    od_param_record r = {};
    put(r.enable, s.enable);
    put(r.thresh, s.thresh);
    put(r.level, s.sensitivity);
    put(r.alarm_enable, s.alarm_enable);
    put(r.alarm_type, s.alarm_type);
    put(r.white_light, s.white_light);
    put(r.duration, s.duration);
    put_cells(r.mbdesc, s.cells);
    put_plan(r.timestrategy, s.plan);
    reply->set_od_param(&r);
    return reply;
}

iot_msg_setting *tk_setting_od_set(const tk_setting_request *req)
{
    iot_msg_setting *reply = set_reply(req);
    if (!reply)
        return nullptr;
    od_param_record r = {};
    req->msg->get_od_param(&r);
    tk_od_setting s = {};
    tk_api_ai_od_get_config(&s);
    bool was_on = s.enable > 0;
    take(r.enable, s.enable);
    take(r.thresh, s.thresh);
    take(r.level, s.sensitivity);
    take(r.alarm_enable, s.alarm_enable);
    take(r.alarm_type, s.alarm_type);
    take(r.white_light, s.white_light);
    take(r.duration, s.duration);
    take_cells(r.mbdesc, s.cells);
    take_plan(r.timestrategy, s.plan);
    if (s.enable == 1 && !was_on) {
        tk_api_syscfg_set_alm_face_detect_enable(0);
        tk_api_syscfg_set_alm_human_shape_detect_enable(0);
        tk_api_syscfg_set_alm_occlude_detect_enable(1);
        report(TK_AI_PLAN_HD);
        tk_api_ai_mode_switch(1);
    }
    tk_api_ai_od_set(&s);
    store_plan(s.plan, TK_AI_PLAN_OD, s.enable);
    report(TK_AI_PLAN_OD);
    return reply;
}
