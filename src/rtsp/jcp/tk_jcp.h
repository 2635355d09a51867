// JCP: the text commands with which LAN configuration tools and recorders read
// and change the camera's settings. A command arrives as the body of an RTSP
// "CMD" request on "*"; the server hands it to tk_api_jcp_rtsp_cb and sends back
// the reply text it writes.
//
// Thread: every command runs on the RTSP server's event-loop thread, one at a
// time; the module keeps no state of its own between commands besides the
// registered callbacks (atomics). The settings, detection, OSD, image, audio and
// encoder functions it calls take their own locks.
#pragma once

#include "tov_timer.h" // TimerNotifyFunc

extern "C" {

// The RTSP "CMD" handler. body: the request body (body_len bytes, need not end
// with a NUL); reply: a buffer of *reply_len bytes (2048 from the server). On
// return *reply_len is the length of the reply text, 0 when the command gets no
// reply. Returns 0.
int tk_api_jcp_rtsp_cb(const char *body, int body_len, char *reply, int *reply_len);

// Called after a "timecfg" set moved the clock (NULL: none).
void tk_jcp_set_time_callback(void (*fn)(void));

// Services of other modules that the commands use. Each member left NULL keeps
// a default that logs that the service is not wired and does nothing (0).
typedef struct tk_jcp_hooks {
    // The LAN search protocol's device texts (version, name, type, id) into buf.
    void (*device_text)(int which, char *buf, int len);
    // A key frame from the main stream's encoder: 0 or the encoder's failure.
    int (*acquire_iframe)(void);
    // Cloud reports: the "Video" property, the night-mode plan, a detection
    // kind's parameters (5..9), an integer property.
    int (*report_video)(void);
    int (*report_night_plan)(void);
    int (*report_detect)(int kind);
    int (*report_int)(const char *name, int value);
    // The alarm's schedule start callback, given with every detection schedule.
    TimerNotifyFunc alarm_timer_start;
} tk_jcp_hooks;
enum { TK_JCP_DEVVER = 0, TK_JCP_DEVNAME = 1, TK_JCP_DEVTYPE = 2, TK_JCP_DEVID = 3 };
void tk_jcp_hooks_register(const tk_jcp_hooks *hooks);

} // extern "C"
