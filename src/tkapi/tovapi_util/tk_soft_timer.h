// Soft timers: 128 named callbacks with a first delay and a period, checked by one
// util timer (the soft tick). Times are monotonic, so setting the time of day
// neither fires nor stalls them.
#pragma once

#include "tk_os.h"

extern "C" {

#define TK_SOFT_TIMER_MAX 128
#define TK_SOFT_TIMER_NAME 64

typedef void (*tk_soft_timer_cb)(void *arg);

typedef struct tk_soft_timer {
    char name[TK_SOFT_TIMER_NAME]; // always NUL-terminated (63 characters kept)
    tk_soft_timer_cb callback;
    void *argument;
    int first_delay; // ms; fires once, then 0
    int period;      // ms; 0 for none
    int64_t last_run; // monotonic ms
    int used;
    int listed; // the slot has its entry in the tick's list
} tk_soft_timer;

// Starts the service (0, or 16 on failure). The first caller fixes the soft tick;
// later calls return 0 and change nothing.
int tk_soft_timer_init(int tick_ms);
// Slot 0..127, or -1 when the callback is NULL, the service is not started or all
// slots are used. The timer fires only after tk_soft_timer_modify.
int tk_soft_timer_add(const char *name, tk_soft_timer_cb callback, void *argument);
// Both values count from this call; (0, 0) silences the timer. 0, or 16 for a bad slot.
int tk_soft_timer_modify(int slot, int first_delay_ms, int period_ms);
int tk_soft_timer_del(int slot);
// A copy of a used slot (its name, callback, delay and period). 0, or 16 for a
// bad or free slot.
int tk_soft_timer_get(int slot, tk_soft_timer *out);

// The soft tick (a util-timer callback).
void tk_soft_timer_tick(tk_handle handle, void *data, uint32_t flags);

} // extern "C"
