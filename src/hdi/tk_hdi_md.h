// Video detection on the 352x288 detection picture: motion (VDF channel 0),
// occlusion (channel 1) and line crossing / region intrusion (channel 2). Each
// running detector has a result task ("tk_md_proc", "tk_od_proc", "tk_vg_proc")
// that polls its channel every 300 ms and calls the registered callback.
//
// Locks: every operation holds the video detection mutex for its whole length
// (the detection path's mutex nests inside it); the result tasks never take it.
// Callbacks run on the result tasks and must not call these operations: a stop
// joins the task while holding the mutex.
//
// Results: 0; 16 general failure (also before tk_hdi_md_init, "Md not init.");
// 1 for a null record; 160 for a bad mode or channel.
#pragma once

#include <cstdint>

extern "C" {

#define TK_HDI_MD_MAX_BOXES 256

typedef struct {
    int32_t x, y, width, height; // 1920x1080 frame
} tk_hdi_md_box;

// To the motion callback.
typedef struct {
    int32_t count;
    tk_hdi_md_box box[TK_HDI_MD_MAX_BOXES];
} tk_hdi_md_result;

// To the line and region callbacks.
typedef struct {
    int32_t type;      // 1 line, 2 region
    int32_t direction; // line: 1 or 2; region: 1 enter, 2 leave, 0 undetermined
} tk_hdi_vg_result;

// Line or region configuration, coordinates in 1920x1080; kept whole so that a
// later channel creation uses it.
typedef struct {
    int32_t mode; // 1 line, 2 region
    struct {
        int32_t sensitivity, indoor, count;
        int32_t x0, y0, x1, y1;     // the line
        int32_t dx0, dy0, dx1, dy1; // its direction arrow
    } line;
    struct {
        int32_t sensitivity, indoor, count;
        int32_t direction; // 0 enter, 1 leave, 2 both
        int32_t x0, y0, x1, y1, x2, y2, x3, y3;
    } rect;
} tk_hdi_vg_config;

// Motion parameters (tk_hdi_md_set).
typedef struct {
    int32_t enable;
    int32_t sensitivity; // above 69 high, 41..69 middle, else low
} tk_hdi_md_param;

typedef int (*tk_hdi_md_cb)(tk_hdi_md_result *result);
typedef int (*tk_hdi_vg_cb)(tk_hdi_vg_result *result);
typedef int (*tk_hdi_od_cb)(void *unused); // a pointer to a zero word

// Creates the mutex, and once per process numbers the channels and starts VDF.
int tk_hdi_md_init(void);
int tk_hdi_md_set_callback(tk_hdi_md_cb cb);
int tk_hdi_vg_line_set_callback(tk_hdi_vg_cb cb);
int tk_hdi_vg_rect_set_callback(tk_hdi_vg_cb cb);
int tk_hdi_od_set_callback(tk_hdi_od_cb cb);

// Motion channel, its run, the detection path and its task.
int tk_hdi_md_start(void);
int tk_hdi_md_set(const tk_hdi_md_param *param);
// Occlusion channel with the sensitivity value (v <= 40, 41..69, >= 70).
int tk_hdi_od_start(const int *sensitivity);
int tk_hdi_od_set(const int *sensitivity);
// Keeps the record and applies it to a running line/region channel.
int tk_hdi_md_vg_set(const tk_hdi_vg_config *config);
int tk_hdi_vg_line_start(void);
int tk_hdi_vg_rect_start(void);
// Stops the line/region detector and starts it in mode 1 (line) or 2 (region).
int tk_hdi_vg_set_mode(int mode);
// Stops every detector and gives the detection path back; 0.
int vdf_vpe_uinit(void);

} // extern "C"
