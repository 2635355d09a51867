// The kit's timers ride on the soft timers; a handle is the soft-timer slot.
#include "tk_hal.h"

#include "tk_soft_timer.h"

extern "C" {

#define HAL_TIMER_TICK_MS 100

int tk_hal_timer_create(const char *name, tk_hal_timer_cb callback, void *arg)
{
    if (tk_soft_timer_init(HAL_TIMER_TICK_MS) != 0)
        return -1;
    return tk_soft_timer_add(name ? name : "linkkit", callback, arg);
}

int tk_hal_timer_start(int handle, int ms)
{
    return tk_soft_timer_modify(handle, ms, 0) == 0 ? 0 : -1;
}

int tk_hal_timer_stop(int handle)
{
    return tk_soft_timer_modify(handle, 0, 0) == 0 ? 0 : -1;
}

int tk_hal_timer_delete(int handle)
{
    return tk_soft_timer_del(handle) == 0 ? 0 : -1;
}

} // extern "C"
