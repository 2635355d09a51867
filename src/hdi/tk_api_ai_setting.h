// Detection settings records: what the web, LAN, cloud and ONVIF paths fill or
// read for each detector, how a record is loaded from and saved to the settings
// store, and how it maps to the detectors' own parameters. The mappings are pure
// so that start-up and a change at run time give a detector the same values.
#pragma once

#include "tk_hdi_md.h"
#include "tk_hdi_pd.h"

#include <cstdint>

extern "C" {

#define TK_AI_TEXT_LEN 128 // cells and plan texts, with their NUL

// Plan kinds of the detectors' strategies.
enum { TK_AI_PLAN_MD = 5, TK_AI_PLAN_HD = 6, TK_AI_PLAN_VG_LINE = 7, TK_AI_PLAN_VG_RECT = 8, TK_AI_PLAN_OD = 9 };

typedef struct {
    int8_t enable;
    int32_t m_sensitivity;
    int32_t thresh;
    int32_t alarm_enable, alarm_type, white_light, duration;
    char cells[TK_AI_TEXT_LEN];
    char plan[TK_AI_TEXT_LEN];
} tk_md_setting;

typedef struct {
    int8_t enable;
    int32_t thresh, sensitivity, detect_interval, people_frame;
    uint8_t alarm_enable, alarm_type, white_light, duration;
    char cells[TK_AI_TEXT_LEN];
    int8_t face_enable;
    int32_t face_sensitivity;
    int32_t face_frame;
    char plan[TK_AI_TEXT_LEN];
} tk_hd_setting;

typedef struct {
    int8_t enable;
    int16_t sensitivity;
    int32_t thresh;
    int8_t alarm_enable, alarm_type, white_light, duration;
    char cells[TK_AI_TEXT_LEN];
    char plan[TK_AI_TEXT_LEN];
} tk_od_setting;

typedef struct {
    int8_t enable;
    int16_t sensitivity;
    int32_t thresh;
    int8_t indoor, blink, white_light, duration;
    int8_t atob_alarm_enable, atob_alarm_type, btoa_alarm_enable, btoa_alarm_type;
    int32_t x0, y0, x1, y1;     // the line
    int32_t dx0, dy0, dx1, dy1; // its direction arrow
    char plan[TK_AI_TEXT_LEN];
} tk_vg_line_setting;

typedef struct {
    int8_t enable;
    int16_t sensitivity;
    int32_t thresh;
    int8_t indoor, blink;
    int8_t leave_alarm_enable, leave_alarm_type, enter_alarm_enable, enter_alarm_type;
    int8_t white_light, duration;
    int32_t x0, y0, x1, y1, x2, y2, x3, y3;
    int8_t dir; // 0 enter, 1 leave, 2 both
    char plan[TK_AI_TEXT_LEN];
} tk_vg_rect_setting;

// Sensitivity mappings. Motion and occlusion: a stored level 0..5 becomes
// level x 20 + 20; a larger number is already a detector value and passes
// unchanged (some callers hand over the value, others the level).
int tk_api_ai_md_value(int sensitivity);
// Line and region: 10 for 1 (and below), 60 for 2, 100 for 3 or more.
int tk_api_ai_vg_value(int sensitivity);
// Person and face: 1 -> 0, 2 -> 1, 3 -> 2, anything else 1.
int tk_api_ai_pd_level(int sensitivity);

// What a record's number takes from the web and the cloud (the ranges the pages
// offer; a field the detectors keep narrower is narrower still): a number
// outside it is refused rather than stored altered.
enum {
    TK_AI_RANGE_POINT,      // a coordinate: the frame decides (tk_api_ai_*_outside)
    TK_AI_RANGE_SWITCH,     // 0 or 1
    TK_AI_RANGE_LEVEL,      // motion and occlusion sensitivity, 0..5
    TK_AI_RANGE_LEVEL3,     // person, line and region sensitivity, 1..3
    TK_AI_RANGE_THRESH,     // 0..100
    TK_AI_RANGE_ALARM_TYPE, // the alarm sound or one of the eight prompts, 0..8
    TK_AI_RANGE_DURATION,   // alarm seconds, 1..127
    TK_AI_RANGE_DIR,        // region direction, 0..2
};
// 1 when value lies in the range; else 0, logged with the number's name.
int tk_api_ai_value_fits(int range, long long value, const char *name);

// Records to detector parameters.
tk_hdi_md_param tk_api_ai_md_param(const tk_md_setting *s);
int tk_api_ai_od_value(const tk_od_setting *s);
tk_hdi_vg_config tk_api_ai_vg_line_config(const tk_vg_line_setting *s);
tk_hdi_vg_config tk_api_ai_vg_rect_config(const tk_vg_rect_setting *s);
tk_pd_fd_config tk_api_ai_pd_fd_config(const tk_hd_setting *s);

// Coordinate texts. The list readers take "posx"/"posy" of the first two (line)
// or four (region) "list" entries and stop at the first missing one; the points
// reader takes "dir_point0_x" .. "dir_point1_y". 0, or 16 ("coords_str failed")
// when the text is not JSON; points not read keep their values.
int tk_api_ai_vg_line_list(const char *text, tk_vg_line_setting *s);
int tk_api_ai_vg_line_points(const char *text, tk_vg_line_setting *s);
int tk_api_ai_vg_rect_list(const char *text, tk_vg_rect_setting *s);
// Which parts of a record lie outside the 1920x1080 frame (edges included): the
// line's two points or the region's four corners (TK_AI_OUT_POINTS), the line's
// direction arrow (TK_AI_OUT_ARROW); 0 when every point lies in it.
enum { TK_AI_OUT_POINTS = 1, TK_AI_OUT_ARROW = 2 };
int tk_api_ai_vg_line_outside(const tk_vg_line_setting *s);
int tk_api_ai_vg_rect_outside(const tk_vg_rect_setting *s);
// The direction arrow as the "rw_osd_vg_line_dir" object: 0, or 16 when it does
// not fit in len.
int tk_api_ai_vg_line_dir_json(const tk_vg_line_setting *s, char *buf, int len);

// Loading from the store (settings, coordinates and the plan text): 0, or 16 for
// a null record. The line record's thresh is the person threshold. Stored points
// outside the frame load as the default (all 0), logged: the line, the arrow and
// the region each on its own.
int tk_api_ai_md_get_config(tk_md_setting *s);
int tk_api_ai_hd_get_config(tk_hd_setting *s);
int tk_api_ai_od_get_config(tk_od_setting *s);
int tk_api_ai_vg_line_get_config(tk_vg_line_setting *s);
int tk_api_ai_vg_rect_get_config(tk_vg_rect_setting *s);

// Saving what a set operation stores (thresh, plan and coordinates are not part
// of it; of the person record only the sensitivity is): 0, or 16 for null.
int tk_api_ai_md_setting_save(const tk_md_setting *s);
int tk_api_ai_hd_setting_save(const tk_hd_setting *s);
int tk_api_ai_od_setting_save(const tk_od_setting *s);
int tk_api_ai_vg_line_setting_save(const tk_vg_line_setting *s);
int tk_api_ai_vg_rect_setting_save(const tk_vg_rect_setting *s);

// The family rule's question: is person or face detection on in the store?
int tk_api_ai_person_family_on(void);
// The line's two or the region's four points as the OSD's stored shape: 0, or
// 16 for null.
int tk_api_ai_vg_line_coords_save(const tk_vg_line_setting *s);
int tk_api_ai_vg_rect_coords_save(const tk_vg_rect_setting *s);

} // extern "C"
