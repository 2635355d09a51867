// The main window (256, "tk_main_win") and the notification task
// "tk_app_alarm_notify": system messages become notification records (LED
// pattern, voice prompt, cloud and P2P notice bits), carried out one at a time,
// the high-priority list ahead of the normal one.
#pragma once

#include "tk_smallwin.h"

#include <cstdint>

extern "C" {

enum {
    TK_NOTIFY_LED = 1,
    TK_NOTIFY_VOICE = 2,
    TK_NOTIFY_IOT = 4,
    TK_NOTIFY_P2P = 8,
};
#define TK_NOTIFY_LIST_HIGH 2

typedef struct tk_app_alarm_notify_record {
    uint8_t action;   // TK_NOTIFY_* bits
    int32_t list;     // TK_NOTIFY_LIST_HIGH, anything else: normal
    int32_t prompt;   // with TK_NOTIFY_VOICE
    int32_t led_state; // with TK_NOTIFY_LED: tk_app_led_state 0..18
} tk_app_alarm_notify_record;

#define TK_APP_LED_STATES 19

// The LED call's arguments of a state (an unknown state: enabled, no colour).
typedef struct tk_app_led_args {
    int enable;
    int colour;
    uint32_t duration_ms;
    int blink;
    uint32_t period_ms;
} tk_app_led_args;
tk_app_led_args tk_app_led_state_args(int state);

void tk_app_main_win_create(void);
void tk_app_main_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                          tk_smallwin_word p3, tk_smallwin_word p4);

// Lists, microphone volume, the task. 0, 16 without lists, or the task's result.
int tk_app_alarm_notify(void);
// Copies the record into the high or normal list: 0 or 16.
int tk_app_alarm_notify_push(const tk_app_alarm_notify_record *record);
void tk_app_alarm_notify_uninit(void);

// Voice prompts have no player on this board; a test may watch them here.
typedef void (*tk_app_prompt_fn)(int prompt);
void tk_app_prompt_register(tk_app_prompt_fn fn);

} // extern "C"
