// Shared inside video detection: the module state, the result task records,
// channel creation and the pieces of result processing that tests check alone.
#pragma once

#include "mi_vdf.h"
#include "tk_hdi_md.h"
#include "tk_os.h"

#include <atomic>
#include <cstdint>

enum { TK_VDF_KIND_MD = 0, TK_VDF_KIND_OD = 1, TK_VDF_KIND_VG = 2 };

// One per VDF channel (channel number = kind). The run flag is the only field
// the task and the operations share; the task loops while it is 1. The rest is
// under the module mutex.
struct tk_hdi_vdf_thread_arg {
    long task_id = -1;
    bool created = false; // the VDF channel exists
    int chn = 0;
    std::atomic<uint8_t> run{0};
    int kind = 0;
    uint16_t width = 0, height = 0;
};

// Module state. The mutex guards the plain fields; the callbacks and the words
// the result tasks read are atomics.
struct tk_hdi_vdf_state {
    tk_handle mutex = 0;
    bool inited = false;
    bool path_held = false; // this module's reference on the detection path
    std::atomic<tk_hdi_md_cb> md_cb{nullptr};
    std::atomic<tk_hdi_vg_cb> line_cb{nullptr}, rect_cb{nullptr};
    std::atomic<tk_hdi_od_cb> od_cb{nullptr};
    tk_hdi_vg_config vg_config{};
    tk_hdi_md_param md_param{};
    int vg_mode = 0;
    std::atomic<int> line_verdict{0}; // of the last line channel creation
    std::atomic<int> od_alarm{0}, od_count{0};
    tk_hdi_vdf_thread_arg arg[3];
};
tk_hdi_vdf_state &tk_hdi_vdf(void);

// Holds the module mutex for a scope.
class tk_vdf_lock {
public:
    tk_vdf_lock() { tk_mutex_lock(tk_hdi_vdf().mutex, -1); }
    ~tk_vdf_lock() { tk_mutex_unlock(tk_hdi_vdf().mutex); }
    tk_vdf_lock(const tk_vdf_lock &) = delete;
    tk_vdf_lock &operator=(const tk_vdf_lock &) = delete;
};

// The checks of a control call before it takes the mutex: 1 for a missing
// argument ("pointer == NULL!!"), 16 before init, whose mutex does not exist yet
// ("Md not init."); 0 to go on.
int tk_vdf_precheck(bool has_arg);
// Under the mutex: whether the module is initialised; logs "Md not init." when not.
bool tk_vdf_ready(void);

// Takes the video detectors' reference on the detection path once (a second
// call logs and returns 0): 0 or the chip's code. Under the mutex.
int vdf_vpe_init(void);

/* Channels (tk_hdi_md_chn.cpp) */
int create_md_chn(void);
int create_od_chn(int sensitivity);
// Line (mode 1) or region (mode 2) from the kept configuration: 0 or -1.
int create_md_od_vg_chn(int mode);
// Occlusion thresholds by sensitivity value.
void tk_hdi_od_thresholds(int sensitivity, MI_U16 *tamper, MI_U16 *block);
// 1920x1080 to the 352x288 detection picture.
MI_VDF_Point_t tk_hdi_vdf_point(int x, int y);

/* Line direction (tk_hdi_vg_dir.cpp) */
// 0 or 1 from the arrow's side of the line, 2 when the arrow is too short.
int tk_hdi_vg_judge_direction(const tk_hdi_vg_config *c);
// The two points 25 units either side of the line's middle (A, then A'), or
// (0, 0) twice with "Params error." when one falls outside 1920x1080.
void tk_hdi_vg_side_points(const tk_hdi_vg_config *c, int *ax, int *ay, int *bx, int *by);

/* Result tasks (tk_hdi_md_task.cpp) */
// Binds the scaler to the kind's channel, enables it and starts its task: 0 or 16.
int hdi_vdf_start(int kind);
// Stops and joins the task, unbinds and destroys the channel: 0 or 160.
int hdi_vdf_stop(int kind);
// Motion boxes of a 44x36 block map (one byte per 8x8 block, row-major).
void tk_hdi_md_find_boxes(const uint8_t *map, tk_hdi_md_result *out);
// Line direction of an alarm on line index 0 or 1 under the verdict.
int tk_hdi_vg_line_direction(int verdict, int line_index);
