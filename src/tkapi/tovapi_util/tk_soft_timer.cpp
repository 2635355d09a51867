// Soft timers. Every slot has at most one entry in the tick's list, made when the
// slot is first taken, so the tick visits used slots once each in the order in
// which they were first taken, however often a slot is deleted and taken again.
// Callbacks run on "UTim" with the recursive mutex held and may add, modify or
// delete soft timers.
#include "tk_soft_timer.h"
#include "tk_list.h"
#include "tk_log.h"
#include "tk_util_timer.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

tk_soft_timer timers[TK_SOFT_TIMER_MAX];
std::atomic<tk_handle> timer_mutex{0}; // set once the service runs
tk_list *timer_list = nullptr;
tk_handle tick_timer = 0;
bool started = false;
std::mutex init_lock; // serialises tk_soft_timer_init

int64_t now_ms(void)
{
    return (int64_t)tk_monotonic_ms();
}

bool slot_ok(int slot)
{
    if (slot < 0 || slot >= TK_SOFT_TIMER_MAX || !timer_mutex) {
        tk_log_error("Bad params \n");
        return false;
    }
    return true;
}

int service_start(int tick)
{
    tk_util_timer_init();
    tk_handle mutex = 0;
    tick_timer = tk_util_timer_alloc(tk_soft_timer_tick, nullptr, "soft timer");
    if (!tick_timer)
        return TK_ERR_FAIL;
    if (util_timer_set(tick_timer, (uint32_t)tick, 0) != 0)
        tk_log_error("call util_timer_set!\n");
    else if (tk_mutex_create_recursive(&mutex) != TK_OK)
        tk_log_error("create timer semphore!\n");
    else if (!(timer_list = tk_list_create_ex(TK_SOFT_TIMER_MAX, tk_mem_malloc, tk_mem_free)))
        tk_log_error("no memory!\n");
    else {
        timer_mutex = mutex;
        if (tk_util_timer_start(tick_timer) == 0)
            return TK_OK;
        timer_mutex = 0;
    }
    if (!TK_HANDLE_BAD(mutex))
        tk_mutex_destroy(mutex);
    tk_list_destroy(timer_list);
    timer_list = nullptr;
    tk_util_timer_free(tick_timer);
    tick_timer = 0;
    return TK_ERR_FAIL;
}

} // namespace

int tk_soft_timer_init(int tick)
{
    // The first caller fixes the tick; later callers share it unchanged.
    std::lock_guard<std::mutex> lock(init_lock);
    if (!started && service_start(tick) != TK_OK)
        return TK_ERR_FAIL;
    started = true;
    return TK_OK;
}

int tk_soft_timer_add(const char *name, tk_soft_timer_cb callback, void *argument)
{
    if (!callback || !timer_mutex) {
        tk_log_error("Bad params \n");
        return -1;
    }
    tk_mutex_lock(timer_mutex, TK_WAIT_FOREVER);
    int slot = -1;
    for (int i = 0; i < TK_SOFT_TIMER_MAX && slot < 0; i++)
        if (!timers[i].used)
            slot = i;
    if (slot < 0) {
        tk_mutex_unlock(timer_mutex);
        tk_log_debug("max larger value, no add");
        return -1;
    }
    tk_soft_timer &t = timers[slot];
    snprintf(t.name, sizeof t.name, "%s", name ? name : "");
    t.callback = callback;
    t.argument = argument;
    t.used = 1;
    if (!t.listed) {
        if (list_append_data(timer_list, nullptr, &t) == 0)
            t.listed = 1;
        else
            tk_log_debug("add timer to list failed!\n");
    }
    tk_mutex_unlock(timer_mutex);
    return slot;
}

int tk_soft_timer_modify(int slot, int first_delay_ms, int period_ms)
{
    if (!slot_ok(slot))
        return TK_ERR_FAIL;
    tk_mutex_lock(timer_mutex, TK_WAIT_FOREVER);
    timers[slot].first_delay = first_delay_ms;
    timers[slot].period = period_ms;
    timers[slot].last_run = now_ms();
    tk_mutex_unlock(timer_mutex);
    return TK_OK;
}

int tk_soft_timer_del(int slot)
{
    if (!slot_ok(slot))
        return TK_ERR_FAIL;
    tk_mutex_lock(timer_mutex, TK_WAIT_FOREVER);
    int listed = timers[slot].listed; // the list entry stays with the slot
    timers[slot] = tk_soft_timer{};
    timers[slot].listed = listed;
    tk_mutex_unlock(timer_mutex);
    return TK_OK;
}

int tk_soft_timer_get(int slot, tk_soft_timer *out)
{
    if (!out || !slot_ok(slot))
        return TK_ERR_FAIL;
    tk_mutex_lock(timer_mutex, TK_WAIT_FOREVER);
    int used = timers[slot].used;
    if (used)
        *out = timers[slot];
    tk_mutex_unlock(timer_mutex);
    return used ? TK_OK : TK_ERR_FAIL;
}

void tk_soft_timer_tick(tk_handle handle, void *data, uint32_t flags)
{
    int64_t now = now_ms();
    tk_mutex_lock(timer_mutex, TK_WAIT_FOREVER);
    for (tk_list_node *n = tk_list_first(timer_list); n; n = tk_list_next(timer_list, n)) {
        tk_soft_timer &t = *static_cast<tk_soft_timer *>(tk_list_node_data(n));
        if (!t.used)
            continue;
        if (t.first_delay > 0 && now_ms() - t.last_run >= t.first_delay) {
            t.first_delay = 0;
            t.last_run = now;
            t.callback(t.argument);
        }
        if (t.used && t.period > 0 && now_ms() - t.last_run >= t.period) {
            t.callback(t.argument);
            t.last_run = now;
        }
    }
    tk_mutex_unlock(timer_mutex);
}
