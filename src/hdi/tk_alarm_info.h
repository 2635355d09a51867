// The alarm record that detection hands to the sound-and-light alarm, the ONVIF
// events, the RTSP extra channel and the cloud: which kind of alarm it is.
#pragma once

#include <stdint.h>

extern "C" {

enum {
    TOVALARM_MOTION = 0,
    TOVALARM_HUMAN = 3,   // person or face
    TOVALARM_VG_LINE = 4, // line crossing
    TOVALARM_VG_RECT = 5, // region intrusion
    TOVALARM_OCCLUDE = 6,
    TOVALARM_MANUAL = 7, // the cloud's "ActivateAlarm"
};

// Direction of a region intrusion (kind 5 only).
enum { TOVALARM_DIR_ANY = 0, TOVALARM_DIR_ENTER = 1, TOVALARM_DIR_LEAVE = 2 };

typedef struct {
    int32_t event_type;
    int32_t direction;
} tk_alarm_info;

} // extern "C"
