// The service windows: live (512, "tk_live_win"), settings (1536,
// "tk_sysset_win") and pre-buffer (2560, "tk_prebuffer_win"). They carry out the
// commands the dispatch posts, on "sm", and answer setting commands with
// iot_msg_setting replies sent on the requesting session.
#pragma once

#include "tk_smallwin.h"

extern "C" {

void tk_app_live_win_create(void);
void tk_app_sysset_win_create(void);
void tk_app_prebuffer_win_create(void);
void tk_app_live_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                          tk_smallwin_word p3, tk_smallwin_word p4);
void tk_app_sysset_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                            tk_smallwin_word p3, tk_smallwin_word p4);
void tk_app_prebuffer_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                               tk_smallwin_word p3, tk_smallwin_word p4);

// Live: 0, 1 for session -1, 16 on failure.
int tk_app_live_start(int session, int sequence, int resolution);
int tk_app_live_stop(int session);
int tk_app_live_request_iframe(int session);
int tk_app_live_set_resolution(int session, int resolution);

// The pre-event stream goes to one session at a time, its owner: 0 or 16 (a
// second start, a stop from another session, no pre-event buffer).
int tk_app_prebuffer_start(int session, int sequence);
int tk_app_prebuffer_stop(int session);
// The session whose pre-event stream runs, or -1 (readable from any thread).
int tk_app_prebuffer_owner(void);

// Reply requests of the settings actions.
enum {
    TK_SYSSET_REPLY_RESULT = 0,     // routed as "setting", reply 212
    TK_SYSSET_REPLY_ABILITY = 1,    // "setting_ability_r", 214
    TK_SYSSET_REPLY_CONFIG = 2,     // "setting_get_config_r", 215
    TK_SYSSET_REPLY_PLAN_LIST = 3,  // "setting", 218
    TK_SYSSET_REPLY_PLAN_SET = 4,   // "setting", 219
};
typedef struct tk_app_sysset_reply {
    int32_t kind;
    char code[8]; // "C0000", "C0500", "C0510"
    char msg_id[32];
} tk_app_sysset_reply;

// Builds the reply of the request and sends it on the session (-1: nothing).
void tk_app_iot_reply(const char *name, const tk_app_sysset_reply *request, int session);

} // extern "C"
