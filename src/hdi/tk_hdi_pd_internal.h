// Shared inside person detection: the detector's state and the crop arithmetic.
#pragma once

#include "mi_ive.h"
#include "mi_ssnn.h"
#include "mi_sys.h"
#include "tk_hdi_pd.h"

#include <atomic>
#include <mutex>

// Rectangle with inclusive edges, in pixels.
struct tk_pd_rect {
    int left, top, right, bottom;
};

// Moving area of a 44x36 threshold map (non-zero cells), widened by one cell:
// false when nothing moved.
bool tk_hdi_pd_moving_rect(const uint8_t *thr, int stride, tk_pd_rect *out);
// The crop the network sees: rect scaled from 352x288 to w x h, left and top
// even, right and bottom odd, then widened to multiples of 32 inside w x h
// (against an edge the widening goes to the other side; left and top stay even
// so that the crop's chroma lines up).
tk_pd_rect tk_hdi_pd_crop(const tk_pd_rect &moving, int w, int h);

// The detector. mu serialises init, start, stop, term; the task owns the
// network, the images and the frames while it runs (stop joins it before any
// of them is touched); the atomics are what the task and set/set_night share.
struct tk_hdi_pd_state {
    std::mutex mu;
    std::atomic<tk_hdi_pd_fd_cb> cb{nullptr};
    tk_pd_fd_config config{};
    std::atomic<int> level{1};
    std::atomic<bool> level_changed{false};
    std::atomic<int> night{0};
    std::atomic<bool> exit{false};
    bool inited = false, started = false, path_held = false;
    long task_id = -1;
    MI_SSNN_HANDLE net = 0;
    MI_SSNN_Param_t param{};
    int model = E_MI_SSNN_MODEL_PERSON_DAY;
    MI_IVE_Image_t rgb{}, rgb_keep{}, sad{}, thr{};
};
tk_hdi_pd_state &tk_hdi_pd(void);

// Creates the network with the threshold for the level (re-created: true after
// a level change) and sets it up for the day model: 0, or 16 with its log.
int tk_hdi_pd_network_create(bool recreated);
void tk_hdi_pd_task_proc(void *arg);
