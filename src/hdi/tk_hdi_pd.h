// Person detection on the 352x288 detection picture: a frame difference finds
// the moving area, the chip's person network looks only there (day model on
// RGB, night model on luma), and the persons found go to the callback as boxes
// in 352x288 coordinates. One task, "hdi_pd_fd_task", at most one cycle per
// 200 ms.
//
// Life cycle: init (network, images) -> start (task) -> stop (task joined, then
// the detection path given back) -> start again, or term (images, network and
// image engine freed; a running task is stopped first). The control operations
// are serialised by the detector's own mutex; set and set_night write words the
// task reads at the start of each cycle. The callback runs on the task and must
// not call these operations.
#pragma once

#include <cstdint>

extern "C" {

// Detection settings (person level 0, 1, 2: higher finds more).
typedef struct {
    int32_t person_enable;
    int32_t people_frame; // boxes on the picture
    int32_t person_level;
    int32_t face_enable;
    int32_t face_frame;
    int32_t face_level;
} tk_pd_fd_config;

#define TK_HDI_PD_FD_MAX_BOXES 13

typedef struct {
    int32_t x, y, width, height; // 352x288 detection picture
    int32_t reserved;
    int32_t cls; // 1 person
} tk_hdi_pd_fd_box;

typedef struct {
    int32_t flags; // 1: persons found
    int32_t reserved;
    tk_hdi_pd_fd_box box[TK_HDI_PD_FD_MAX_BOXES]; // at most 5 filled here
    int32_t count;
} tk_hdi_pd_fd_result;

typedef int (*tk_hdi_pd_fd_cb)(tk_hdi_pd_fd_result *result);

// What tk_hdi_pd_fd_init takes the callback from.
typedef struct {
    tk_hdi_pd_fd_cb callback;
} tk_hdi_pd_fd_cb_holder;

// 0; 16 with "init params error." for a null holder or callback, or when the
// network or the images cannot be made (nothing is left allocated).
int tk_hdi_pd_fd_init(const tk_hdi_pd_fd_cb_holder *holder, const tk_pd_fd_config *config);
int tk_hdi_pd_fd_term(void *unused);
int tk_hdi_pd_fd_start(void);
int tk_hdi_pd_fd_stop(void);
// Copies the settings; a new person level re-creates the network in the task.
int tk_hdi_pd_fd_set(const tk_pd_fd_config *config);
// Fills nothing; 0.
int tk_hdi_pd_fd_get(tk_pd_fd_config *config);
// 1: night (luma model); anything else: day.
int tk_hdi_pd_fd_set_night(int value);

} // extern "C"
