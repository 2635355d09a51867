// Detection control: prepares the detectors, and starts, sets, pauses, resumes
// and stops each kind from its settings record. Two families never run
// together: person/face on one side, motion, occlusion, line and region on the
// other; starting one writes the other's enable settings to 0.
//
// Locks: one detection mutex serialises every control operation (callers are
// the window scheduler, the cloud, RPC and LAN threads and start-up), so that
// a switch of family never interleaves with a start or a stop. It is taken
// outside the detectors' own mutexes and never by the result callbacks.
//
// Results: 0, the detector's failure, or 16 (null record, disabled set, a line
// or region set whose points lie outside the picture: nothing of it is stored).
#pragma once

#include "tk_api_ai_setting.h"

extern "C" {

// The result callbacks prepare registers with the detectors (the alarm side
// supplies them; until then they only return 0). Null members keep the default.
typedef struct {
    tk_hdi_md_cb md;
    tk_hdi_vg_cb line, rect;
    tk_hdi_od_cb od;
    tk_hdi_pd_fd_cb pd_fd;
} tk_api_ai_callbacks;
void tk_api_ai_callbacks_register(const tk_api_ai_callbacks *cb);

int tk_api_ai_prepare(void);
int tk_api_ai_pd_fd_prepare(void);
// 0 person/face, 1 the motion family; anything else does nothing.
int tk_api_ai_mode_switch(int family);
int tk_api_ai_stop_all(void);

int tk_api_ai_md_start(void);
int tk_api_ai_md_set(const tk_md_setting *s);
int tk_api_ai_md_pause(void);
int tk_api_ai_md_resume(void);
int tk_api_ai_md_stop(void);

int tk_api_ai_pd_fd_start(int first_main);
int tk_api_ai_hd_set(const tk_hd_setting *s);
int tk_api_ai_pd_pause(void);
int tk_api_ai_pd_resume(void);
int tk_api_ai_fd_pause(void);
int tk_api_ai_fd_resume(void);
int tk_api_ai_pd_fd_stop(void);
int tk_api_ai_osd_frame_enable(int on);

int tk_api_ai_od_start(void);
int tk_api_ai_od_set(const tk_od_setting *s);
int tk_api_ai_od_pause(void);
int tk_api_ai_od_resume(void);
int tk_api_ai_od_stop(void);

int tk_api_ai_vg_line_start(void);
int tk_api_ai_vg_line_set(const tk_vg_line_setting *s);
int tk_api_ai_vg_line_pause(void);
int tk_api_ai_vg_line_resume(void);
int tk_api_ai_vg_line_stop(void);

int tk_api_ai_vg_rect_start(void);
int tk_api_ai_vg_rect_set(const tk_vg_rect_setting *s);
int tk_api_ai_vg_rect_pause(void);
int tk_api_ai_vg_rect_resume(void);
int tk_api_ai_vg_rect_stop(void);

// Sound events: the baby-cry detector has no pause or resume of its own (both
// only log); its sensitivity 1, 2 or 3 becomes level 0, 1 or 2 (others keep the
// level). aed_stop closes audio-encoder handle 0, ends the audio encoder and
// stops the detector; always 0.
typedef struct {
    int32_t sensitivity;
} tk_bcd_setting;
int tk_api_ai_bcd_pause(void);
int tk_api_ai_bcd_resume(void);
int tk_api_ai_bcd_set_sensitivity(const tk_bcd_setting *s);
int tk_api_ai_aed_stop(void);

} // extern "C"
