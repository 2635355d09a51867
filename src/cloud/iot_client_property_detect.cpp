// The five detection objects set by the cloud ("VGLineDetect", "VGRectDetect",
// "HumanDetect", "OcclusionDetect", "MotionDetect"). Each starts from the stored
// record, so a key the cloud leaves out keeps its value; the keys present
// overwrite it; the family rule switches the other side off (and reports what it
// switched off); the record then goes through detection control and the time
// strategy to the schedule engine, whose switch follows the detection's. An
// object the camera cannot hold as sent (a number that is not whole or outside
// its range, a text where a number belongs or the reverse, a cells grid that
// does not encode, a plan the schedule engine refuses or, when it brings none, a
// stored one the engine does not read, a line or region with a point outside
// the picture, a member the object does not have) is refused whole before
// anything is stored. An object sent back as it was reported stores nothing
// different.
#include "iot_client_property.h"

#include "iot_property_texts.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_control.h"
#include "tk_api_plan.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"
#include "tov_timer.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <tuple>

namespace {

/* Key tables: a number of the object and the record field it goes to. */

template <typename S> struct key_row {
    const char *key;
    void (*set)(S &, int);
    int range; // TK_AI_RANGE_*
};

template <typename S, typename T, T S::*F> void put(S &s, int v)
{
    s.*F = (T)v;
}

#define KEY(S, key, f, range) {key, put<S, decltype(S::f), &S::f>, TK_AI_RANGE_##range}

template <typename S, size_t N> void take_keys(const cJSON *obj, S &s, const key_row<S> (&rows)[N])
{
    for (const key_row<S> &row : rows) {
        int v = 0;
        if (iot_prop_number(obj, row.key, &v)) {
            tk_log_info("%s %d", row.key, v);
            row.set(s, v);
        }
    }
}

// Numbers an object reports as constants (iot_property_texts.cpp): the camera
// keeps nothing for them, so a set takes only the reported value (an object sent
// back) and refuses any other, which it would answer and not hold. A key the
// object does not report at all ("outdoor") is refused whatever its value.
struct fixed_key {
    const char *key;
    int reported; // INT_MIN: not reported
};

bool fixed_keys_fit(const cJSON *obj, std::initializer_list<fixed_key> keys)
{
    for (const fixed_key &f : keys) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, f.key);
        if (!item)
            continue;
        long long n = 0;
        if (f.reported == INT_MIN || !cJSON_IsNumber(item) ||
            !tk_conv_whole_number(item->valuedouble, f.reported, f.reported, &n)) {
            tk_log_error("%s: the camera keeps none of its own, only %d is taken", f.key, f.reported);
            return false;
        }
    }
    return true;
}

// "mbdesc", the grid text of the cells, into the stored (packed) form; the
// object was refused before when it does not encode. Cells the stored text
// already shows keep that text: it may pack them otherwise (the shipped one
// packs 50 bytes, the encoder 54), and a grid sent back stores nothing different.
void take_cells(const cJSON *obj, char *cells)
{
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "mbdesc");
    if (!cJSON_IsString(grid))
        return;
    tk_log_info("mbdesc %s", grid->valuestring);
    char packed[TK_AI_TEXT_LEN] = "", shown[IOT_MD_GRID_TEXT + 1] = "", stored[TK_AI_TEXT_LEN] = "";
    if (!iot_client_md_cells_encode(grid->valuestring, packed))
        return;
    iot_client_md_cells_decode(cells, shown);
    if (shown[0] && iot_client_md_cells_encode(shown, stored) && strcmp(stored, packed) == 0)
        return;
    snprintf(cells, TK_AI_TEXT_LEN, "%s", packed);
}

// Every member of the object is one it has: a key of its table or one of more
// (its texts, the constants it reports). A name twice was refused with the
// payload.
template <typename S, size_t N>
bool keys_known(const cJSON *obj, const key_row<S> (&rows)[N], std::initializer_list<const char *> more)
{
    for (const cJSON *m = obj->child; m; m = m->next) {
        bool known = false;
        for (const key_row<S> &row : rows)
            known = known || strcmp(row.key, m->string) == 0;
        for (const char *key : more)
            known = known || strcmp(key, m->string) == 0;
        if (!known) {
            tk_log_error("\"%.40s\" is not a member of the object, refused", m->string);
            return false;
        }
    }
    return true;
}

// The points go to the shapes file (and the picture) when they move, or when
// the set switches the detection on, which draws them. Points sent back as the
// object shows them keep the stored shape as it is (no shape reads as points
// at 0).
template <typename S> bool points_to_save(const S &now, const S &stored, bool moved)
{
    return moved || (now.enable > 0 && stored.enable <= 0);
}

// The strategy a set stores with the detection's new switch, or nullptr when it
// leaves the schedule as it is. The kind's plan as shown (its stored strategy
// as the engine reads it) sent back with the switch as it was changes nothing,
// so the object sent back as posted leaves the schedule as it is (its own
// switch may lag behind a family rule's, which the object does not show). An
// object without a plan, or with an empty one, stores the held plan again as
// the engine reads it: the schedule follows the switch, so a detection switched
// on opens its plan.
const char *strategy_of(const cJSON *obj, int enable, int enable_before, const char *shown)
{
    const cJSON *strategy = cJSON_GetObjectItemCaseSensitive(obj, "timestrategy");
    if (!cJSON_IsString(strategy))
        return "";
    tk_log_info("timestrategy %s ", strategy->valuestring);
    if (enable == enable_before && strcmp(strategy->valuestring, shown) == 0)
        return nullptr;
    return strategy->valuestring;
}

// Whether the schedule takes what strategy_of gave: a held plan stored again
// must be one the engine reads.
bool strategy_fits(const char *strategy, int kind)
{
    return !strategy || tk_api_sysset_time_strategy_fits(strategy, kind);
}

// Starts or stops the kind's plan periods with the new enable.
void take_strategy(const char *strategy, int kind, int enable)
{
    if (strategy && tk_api_sysset_set_time_strategy(strategy, kind, enable, tk_api_ai_alarm_timer_start_callback))
        tk_log_error("plan of kind %d not stored", kind);
}

// The enable the object carries, when it carries one.
bool enable_of(const cJSON *obj, int *enable)
{
    return iot_prop_number(obj, "enable", enable);
}

// Person and face detection off, reported; the shapes and boxes they drew go.
void person_off_cleared(void)
{
    tk_api_syscfg_set_alm_face_detect_enable(0);
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
    iot_client_report_detect_param(TK_AI_PLAN_HD);
    tk_osd_draw_boxes_entry();
}

const char kUnreadPlan[] = "no plan of its own, and a stored one the engine does not read";

// An object refused whole: nothing is stored, and instead of the echo the cloud
// gets the object as it stays.
int refuse(int kind, const char *why)
{
    tk_log_error("detection %d: %s, not set", kind, why);
    iot_client_report_detect_param(kind);
    return -1;
}

// A number the object carries is a whole number (a fraction or a text where a
// number belongs is not) within the range its field takes.
bool number_fits(const cJSON *obj, const char *key, int range)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!item)
        return true;
    long long n = 0;
    if (!cJSON_IsNumber(item) || !tk_conv_whole_number(item->valuedouble, INT_MIN, INT_MAX, &n)) {
        tk_log_error("%s is no whole number", key);
        return false;
    }
    return tk_api_ai_value_fits(range, n, key);
}

// A text member ("mbdesc", "timestrategy"), when present, is a text.
bool text_fits(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!item || cJSON_IsString(item))
        return true;
    tk_log_error("%s is no text", key);
    return false;
}

// Whether the object is one the camera holds as sent: every number of the
// table and the enable in range, the cells grid encoding (where the kind keeps
// cells), the plan one the schedule engine takes (an empty one keeps it).
template <typename S, size_t N> bool object_fits(const cJSON *obj, const key_row<S> (&rows)[N], bool cells)
{
    for (const key_row<S> &row : rows)
        if (!number_fits(obj, row.key, row.range))
            return false;
    if (!number_fits(obj, "enable", TK_AI_RANGE_SWITCH) || !text_fits(obj, "mbdesc") || !text_fits(obj, "timestrategy"))
        return false;
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "mbdesc");
    char packed[TK_AI_TEXT_LEN];
    if (cells && cJSON_IsString(grid) && !iot_client_md_cells_encode(grid->valuestring, packed))
        return false;
    const cJSON *plan = cJSON_GetObjectItemCaseSensitive(obj, "timestrategy");
    return !cJSON_IsString(plan) || !plan->valuestring[0] || tov_TIMER_strategy_check(plan->valuestring) == 0;
}

const key_row<tk_vg_line_setting> line_keys[] = {
    KEY(tk_vg_line_setting, "level", sensitivity, LEVEL3),
    KEY(tk_vg_line_setting, "enable", enable, SWITCH),
    KEY(tk_vg_line_setting, "indoor", indoor, SWITCH),
    KEY(tk_vg_line_setting, "blink", blink, SWITCH),
    KEY(tk_vg_line_setting, "AtoB_alarm_enable", atob_alarm_enable, SWITCH),
    KEY(tk_vg_line_setting, "AtoB_alarm_type", atob_alarm_type, ALARM_TYPE),
    KEY(tk_vg_line_setting, "BtoA_alarm_enable", btoa_alarm_enable, SWITCH),
    KEY(tk_vg_line_setting, "BtoA_alarm_type", btoa_alarm_type, ALARM_TYPE),
    KEY(tk_vg_line_setting, "white_light", white_light, SWITCH),
    KEY(tk_vg_line_setting, "duration", duration, DURATION),
    KEY(tk_vg_line_setting, "x0", x0, POINT),
    KEY(tk_vg_line_setting, "y0", y0, POINT),
    KEY(tk_vg_line_setting, "x1", x1, POINT),
    KEY(tk_vg_line_setting, "y1", y1, POINT),
    KEY(tk_vg_line_setting, "dx0", dx0, POINT),
    KEY(tk_vg_line_setting, "dy0", dy0, POINT),
    KEY(tk_vg_line_setting, "dx1", dx1, POINT),
    KEY(tk_vg_line_setting, "dy1", dy1, POINT),
};

const key_row<tk_vg_rect_setting> rect_keys[] = {
    KEY(tk_vg_rect_setting, "enable", enable, SWITCH),
    KEY(tk_vg_rect_setting, "level", sensitivity, LEVEL3),
    KEY(tk_vg_rect_setting, "indoor", indoor, SWITCH),
    KEY(tk_vg_rect_setting, "blink", blink, SWITCH),
    KEY(tk_vg_rect_setting, "leave_alarm_type", leave_alarm_type, ALARM_TYPE),
    KEY(tk_vg_rect_setting, "leave_alarm_enable", leave_alarm_enable, SWITCH),
    KEY(tk_vg_rect_setting, "enter_alarm_type", enter_alarm_type, ALARM_TYPE),
    KEY(tk_vg_rect_setting, "enter_alarm_enable", enter_alarm_enable, SWITCH),
    KEY(tk_vg_rect_setting, "white_light", white_light, SWITCH),
    KEY(tk_vg_rect_setting, "dir", dir, DIR),
    KEY(tk_vg_rect_setting, "duration", duration, DURATION),
    KEY(tk_vg_rect_setting, "x0", x0, POINT),
    KEY(tk_vg_rect_setting, "y0", y0, POINT),
    KEY(tk_vg_rect_setting, "x1", x1, POINT),
    KEY(tk_vg_rect_setting, "y1", y1, POINT),
    KEY(tk_vg_rect_setting, "x2", x2, POINT),
    KEY(tk_vg_rect_setting, "y2", y2, POINT),
    KEY(tk_vg_rect_setting, "x3", x3, POINT),
    KEY(tk_vg_rect_setting, "y3", y3, POINT),
};

const key_row<tk_hd_setting> human_keys[] = {
    KEY(tk_hd_setting, "enable", enable, SWITCH),
    KEY(tk_hd_setting, "level", sensitivity, LEVEL3),
    KEY(tk_hd_setting, "drag", people_frame, SWITCH),
    KEY(tk_hd_setting, "alarm_type", alarm_type, ALARM_TYPE),
    KEY(tk_hd_setting, "alarm_enable", alarm_enable, SWITCH),
    KEY(tk_hd_setting, "white_light", white_light, SWITCH),
    KEY(tk_hd_setting, "duration", duration, DURATION),
};

const key_row<tk_od_setting> occlusion_keys[] = {
    KEY(tk_od_setting, "level", sensitivity, LEVEL),
    KEY(tk_od_setting, "alarm_enable", alarm_enable, SWITCH),
    KEY(tk_od_setting, "alarm_type", alarm_type, ALARM_TYPE),
    KEY(tk_od_setting, "white_light", white_light, SWITCH),
    KEY(tk_od_setting, "duration", duration, DURATION),
};

const key_row<tk_md_setting> motion_keys[] = {
    KEY(tk_md_setting, "alarm_enable", alarm_enable, SWITCH),
    KEY(tk_md_setting, "alarm_type", alarm_type, ALARM_TYPE),
    KEY(tk_md_setting, "white_light", white_light, SWITCH),
    KEY(tk_md_setting, "duration", duration, DURATION),
};

// The person record's own settings: detection control keeps only its
// sensitivity.
void human_store(const cJSON *obj, const tk_hd_setting &s)
{
    struct {
        const char *key;
        int (*set)(int);
        int value;
    } const stores[] = {
        {"level", tk_api_syscfg_set_alm_human_shape_sensitivity, s.sensitivity},
        {"alarm_type", tk_api_syscfg_set_alm_human_shape_alarm_type, s.alarm_type},
        {"alarm_enable", tk_api_syscfg_set_alm_human_shape_alarm_enable, s.alarm_enable},
        {"white_light", tk_api_syscfg_set_alm_human_shape_white_light, s.white_light},
        {"duration", tk_api_syscfg_set_alm_human_shape_duration, s.duration},
    };
    int v = 0;
    for (const auto &st : stores)
        if (iot_prop_number(obj, st.key, &v))
            st.set(st.value);
    if (cJSON_IsString(cJSON_GetObjectItemCaseSensitive(obj, "mbdesc")))
        tk_api_syscfg_set_alm_human_shape_cells(s.cells);
}

} // namespace

int iot_prop_vgline(const iot_prop_request &, const cJSON *obj)
{
    if (!object_fits(obj, line_keys, false) || !fixed_keys_fit(obj, {{"thresh", 0}}) ||
        !keys_known(obj, line_keys, {"thresh", "timestrategy"}))
        return refuse(TK_AI_PLAN_VG_LINE, "a value it cannot hold");
    tk_vg_line_setting s = {};
    tk_api_ai_vg_line_get_config(&s);
    const tk_vg_line_setting stored = s;
    take_keys(obj, s, line_keys);
    if (tk_api_ai_vg_line_outside(&s))
        return refuse(TK_AI_PLAN_VG_LINE, "points out of the picture");
    const char *plan = strategy_of(obj, s.enable, stored.enable, stored.plan);
    if (!strategy_fits(plan, TK_AI_PLAN_VG_LINE))
        return refuse(TK_AI_PLAN_VG_LINE, kUnreadPlan);
    int enable = 0;
    if (enable_of(obj, &enable)) {
        tk_api_syscfg_set_alm_vg_line_enable(enable);
        if (enable > 0) {
            if (!tk_api_ai_person_family_on()) {
                tk_api_syscfg_set_alm_vg_rect_enable(0);
                iot_client_report_detect_param(TK_AI_PLAN_VG_RECT);
                tk_api_ai_mode_switch(1);
            } else {
                tk_api_syscfg_set_alm_vg_rect_enable(0);
                tk_api_syscfg_set_alm_face_detect_enable(0);
                tk_api_syscfg_set_alm_human_shape_detect_enable(0);
                tk_api_ai_mode_switch(1);
                iot_client_report_detect_param(TK_AI_PLAN_HD);
            }
        }
    }
    bool moved = std::tie(s.x0, s.y0, s.x1, s.y1) != std::tie(stored.x0, stored.y0, stored.x1, stored.y1);
    if (points_to_save(s, stored, moved))
        tk_api_ai_vg_line_coords_save(&s);
    take_strategy(plan, TK_AI_PLAN_VG_LINE, s.enable);
    tk_api_ai_vg_line_set(&s);
    return IOT_PROP_ECHO;
}

int iot_prop_vgrect(const iot_prop_request &, const cJSON *obj)
{
    if (!object_fits(obj, rect_keys, false) || !fixed_keys_fit(obj, {{"thresh", 0}}) ||
        !keys_known(obj, rect_keys, {"thresh", "timestrategy"}))
        return refuse(TK_AI_PLAN_VG_RECT, "a value it cannot hold");
    tk_vg_rect_setting s = {};
    tk_api_ai_vg_rect_get_config(&s);
    const tk_vg_rect_setting stored = s;
    take_keys(obj, s, rect_keys);
    if (tk_api_ai_vg_rect_outside(&s))
        return refuse(TK_AI_PLAN_VG_RECT, "points out of the picture");
    const char *plan = strategy_of(obj, s.enable, stored.enable, stored.plan);
    if (!strategy_fits(plan, TK_AI_PLAN_VG_RECT))
        return refuse(TK_AI_PLAN_VG_RECT, kUnreadPlan);
    int enable = 0;
    if (enable_of(obj, &enable)) {
        tk_api_syscfg_set_alm_vg_rect_enable(enable);
        if (enable > 0) {
            tk_api_syscfg_set_alm_vg_line_enable(0);
            if (tk_api_ai_person_family_on()) {
                tk_api_syscfg_set_alm_face_detect_enable(0);
                tk_api_syscfg_set_alm_human_shape_detect_enable(0);
                tk_api_ai_mode_switch(1);
                iot_client_report_detect_param(TK_AI_PLAN_HD);
            } else {
                iot_client_report_detect_param(TK_AI_PLAN_VG_LINE);
                tk_api_ai_mode_switch(1);
            }
        }
    }
    bool moved = std::tie(s.x0, s.y0, s.x1, s.y1, s.x2, s.y2, s.x3, s.y3) !=
                 std::tie(stored.x0, stored.y0, stored.x1, stored.y1, stored.x2, stored.y2, stored.x3, stored.y3);
    if (points_to_save(s, stored, moved))
        tk_api_ai_vg_rect_coords_save(&s);
    take_strategy(plan, TK_AI_PLAN_VG_RECT, s.enable);
    tk_api_ai_vg_rect_set(&s);
    return IOT_PROP_ECHO;
}

int iot_prop_human(const iot_prop_request &req, const cJSON *obj)
{
    if (!object_fits(obj, human_keys, true) ||
        !fixed_keys_fit(obj, {{"screenenable", 0}, {"blink", 0}, {"indoor", 0}, {"humandistance", 0}, {"thresh", 0},
                              {"outdoor", INT_MIN}}) ||
        !keys_known(obj, human_keys,
                    {"mbdesc", "timestrategy", "screenenable", "blink", "indoor", "humandistance", "thresh"}))
        return refuse(TK_AI_PLAN_HD, "a value it cannot hold");
    tk_hd_setting s = {};
    tk_api_ai_hd_get_config(&s);
    int old_enable = tk_api_syscfg_get_alm_human_shape_detect_enable();
    take_keys(obj, s, human_keys);
    const char *plan = strategy_of(obj, s.enable, old_enable, s.plan);
    if (!strategy_fits(plan, TK_AI_PLAN_HD))
        return refuse(TK_AI_PLAN_HD, kUnreadPlan);
    take_cells(obj, s.cells);
    human_store(obj, s);
    int enable = 0;
    if (enable_of(obj, &enable)) {
        tk_api_syscfg_set_alm_human_shape_detect_enable(enable);
        tk_api_syscfg_set_alm_face_detect_enable(enable);
        s.face_enable = (int8_t)enable;
        if (enable > 0) {
            // The motion family goes off, each detection reported as it goes.
            const struct {
                int (*set)(int);
                int kind;
            } others[] = {{tk_api_syscfg_set_alm_vg_line_enable, TK_AI_PLAN_VG_LINE},
                          {tk_api_syscfg_set_alm_vg_rect_enable, TK_AI_PLAN_VG_RECT},
                          {tk_api_syscfg_set_alm_motion_detect_enable, TK_AI_PLAN_MD},
                          {tk_api_syscfg_set_alm_occlude_detect_enable, TK_AI_PLAN_OD}};
            for (const auto &o : others) {
                o.set(0);
                iot_client_report_detect_param(o.kind);
            }
            if (old_enable == 0)
                tk_api_ai_mode_switch(0);
        }
    }
    take_strategy(plan, TK_AI_PLAN_HD, s.enable);
    tk_api_ai_hd_set(&s);
    iot_prop_echo(req);
    tk_osd_draw_boxes_entry();
    return IOT_PROP_QUIET;
}

int iot_prop_occlusion(const iot_prop_request &req, const cJSON *obj)
{
    if (!object_fits(obj, occlusion_keys, true) || !fixed_keys_fit(obj, {{"thresh", 0}}) ||
        !keys_known(obj, occlusion_keys, {"enable", "mbdesc", "timestrategy", "thresh"}))
        return refuse(TK_AI_PLAN_OD, "a value it cannot hold");
    tk_od_setting s = {};
    tk_api_ai_od_get_config(&s);
    const int stored = tk_api_syscfg_get_alm_occlude_detect_enable();
    int enable = s.enable;
    const bool sets_enable = enable_of(obj, &enable);
    const char *plan = strategy_of(obj, enable, stored, s.plan);
    if (!strategy_fits(plan, TK_AI_PLAN_OD))
        return refuse(TK_AI_PLAN_OD, kUnreadPlan);
    // The echo goes out before the change is applied (and only for an object
    // that is taken).
    iot_prop_echo(req);
    if (sets_enable) {
        tk_api_syscfg_set_alm_occlude_detect_enable(enable);
        if (stored == 0 && enable == 1)
            tk_api_ai_mode_switch(1);
        if (enable == 1 && tk_api_ai_person_family_on())
            person_off_cleared();
        s.enable = (int8_t)enable;
    }
    take_keys(obj, s, occlusion_keys);
    take_cells(obj, s.cells);
    take_strategy(plan, TK_AI_PLAN_OD, s.enable);
    tk_api_ai_od_set(&s);
    return IOT_PROP_QUIET;
}

int iot_prop_motion(const iot_prop_request &, const cJSON *obj)
{
    // "level" is taken as the motion sensitivity the camera keeps (the web's too).
    if (!object_fits(obj, motion_keys, true) || !number_fits(obj, "level", TK_AI_RANGE_LEVEL) ||
        !fixed_keys_fit(obj, {{"indoor", 0}, {"thresh", 0}, {"blink", 1}}) ||
        !keys_known(obj, motion_keys, {"enable", "level", "mbdesc", "timestrategy", "indoor", "thresh", "blink"}))
        return refuse(TK_AI_PLAN_MD, "a value it cannot hold");
    tk_md_setting s = {};
    tk_api_ai_md_get_config(&s);
    const int stored = tk_api_syscfg_get_alm_motion_detect_enable();
    int enable = s.enable;
    const bool sets_enable = enable_of(obj, &enable);
    const char *plan = strategy_of(obj, enable, stored, s.plan);
    if (!strategy_fits(plan, TK_AI_PLAN_MD))
        return refuse(TK_AI_PLAN_MD, kUnreadPlan);
    if (sets_enable) {
        tk_log_info("enable %d last_enable:%d", enable, stored);
        if (enable == 1 && tk_api_ai_person_family_on())
            person_off_cleared();
        tk_api_syscfg_set_alm_motion_detect_enable(enable);
        if (stored == 0 && enable == 1)
            tk_api_ai_mode_switch(1);
        s.enable = (int8_t)enable;
    }
    int level = 0;
    if (iot_prop_number(obj, "level", &level)) {
        tk_log_info("m_sensitivity %d", level);
        s.m_sensitivity = level;
    }
    take_cells(obj, s.cells);
    tk_log_info("setting.m_md_cells %s", s.cells);
    take_keys(obj, s, motion_keys);
    take_strategy(plan, TK_AI_PLAN_MD, s.enable);
    tk_api_ai_md_set(&s);
    return IOT_PROP_ECHO;
}
