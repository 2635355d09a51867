// The detection picture: pre-processing port 3 at 352x288 bound to scaler
// channel 2, whose output port 0 feeds the video detectors (bound to their
// channels) and the person detector (which takes pictures from it). Both use
// one path: each user holds at most one reference, the first reference builds
// the path, the last one takes it down, so neither tears it down under the
// other. While the person detector holds it the scaler keeps pictures for a
// caller (user depth 3); otherwise none (user depth 0).
// Lock: the path mutex, innermost (taken under the video detection mutex).
#pragma once

#include "mi_sys.h"

extern "C" {

enum {
    TK_HDI_DETECT_W = 352,
    TK_HDI_DETECT_H = 288,
    TK_HDI_DETECT_DIVP = 2,     // scaler channel
    TK_HDI_DETECT_VPE_PORT = 3, // pre-processing port of channel 0
};

// The users of the path.
enum { TK_HDI_DETECT_USER_VDF = 0, TK_HDI_DETECT_USER_PD = 1 };

// Takes the user's reference, building the path when it is the first: 0 (also
// when the user held one already), or the failing chip code (nothing is left
// half built).
int tk_hdi_detect_path_acquire(int user);
// Gives the user's reference back, taking the path down with the last: 0, or 1
// when the user held none.
int tk_hdi_detect_path_release(int user);
// 1 while the path is built.
int tk_hdi_detect_path_built(void);

// Scaler channel 2, output port 0.
MI_SYS_ChnPort_t tk_hdi_detect_port(void);

} // extern "C"
