// Util timers: 64 callbacks driven by one 20 ms tick of the tick-timer service and
// served by the task "UTim". A timer of n ms fires every (n / 20 + 1) x 20 ms.
#pragma once

#include "tk_os.h"

extern "C" {

#define TK_UTIL_TIMER_MAX 64
#define TK_UTIL_TIMER_TICK_MS 20
#define TK_UTIL_TIMER_PERIOD_MAX 600000
#define TK_UTIL_TIMER_MAGIC 0x56780000u // handle = slot index | magic

enum {
    TK_UTIL_TIMER_RUNNING = 0x01,
    TK_UTIL_TIMER_ONESHOT = 0x02,
    TK_UTIL_TIMER_ALLOCATED = 0x04,
    TK_UTIL_TIMER_CONFIGURED = 0x10,
    TK_UTIL_TIMER_START_REQ = 0x20,
    TK_UTIL_TIMER_STOP_REQ = 0x40,
};

// Called on "UTim" with the slot's flags as they were before this expiry.
typedef void (*tk_util_timer_cb)(tk_handle handle, void *data, uint32_t flags);

// Starts the service the first time; later calls return at once. A failed start
// leaves it stopped, so a later call tries again.
int tk_util_timer_init(void);
// Handle of the lowest free slot, or 0 when cb is NULL or all 64 are taken.
tk_handle tk_util_timer_alloc(tk_util_timer_cb cb, void *data, const char *name);
// Period 1..600000 ms; 0, or -1 for a bad handle, a free slot or a bad period.
int util_timer_set(tk_handle handle, uint32_t period_ms, int one_shot);
int tk_util_timer_start(tk_handle handle);
int tk_util_timer_stop(tk_handle handle);
int tk_util_timer_free(tk_handle handle);

// The tick-timer callback and the body of "UTim".
void util_timer_hwtim_callback(long slot, uintptr_t arg, int reason);
void util_timer_task(void *arg);

} // extern "C"
