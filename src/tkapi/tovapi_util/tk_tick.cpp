// Tick timers: 25 slots served by the task "TickCB", which sleeps until the nearest
// expiry of a running timer (or without limit when none runs). Time is measured on
// the monotonic clock, so setting the time of day neither fires nor stretches them.
// Callbacks run on "TickCB" with the table held: they must not call tk_tick_*.
#include "tk_os.h"
#include "tk_log.h"
#include "tk_wallclock.h"

#include <mutex>

namespace {

enum { TICK_FREE = 0, TICK_CREATED = 1, TICK_STOPPED = 2, TICK_RUNNING = 3 };

struct tk_tick_timer {
    int state;
    uint8_t one_shot;
    uint32_t period;
    uint32_t remaining; // ms to go, as of the last pass or start
    uint64_t due;       // monotonic ms of the next expiry while running
    tk_tick_cb cb;
    uintptr_t arg;
    char name[16];
};

std::once_flag tick_once;
tk_tick_timer tick_table[TK_TICK_MAX];
tk_handle sem_crit, sem_tick, sem_table;
uint64_t tick_base_ms;
long tick_task_id = -1;

bool slot_ok(long slot)
{
    if (slot < 0 || slot >= TK_TICK_MAX) {
        tk_log_error("the error tick id ");
        return false;
    }
    return true;
}

// One pass of the table: fire every running timer that is due and return the wait
// until the next expiry (-1 when none runs). Each timer keeps its own due time, so
// a timer started while the task waits for another one counts from its own start.
long tick_pass(uint64_t now)
{
    uint64_t wait = UINT64_MAX;
    for (long i = 0; i < TK_TICK_MAX; i++) {
        tk_tick_timer &t = tick_table[i];
        if (t.state != TICK_RUNNING)
            continue;
        if (t.due <= now) {
            t.cb(i, t.arg, 2);
            if (t.one_shot)
                t.state = TICK_STOPPED;
            // The next expiry counts from this one, not from the late wake-up, so
            // a periodic timer keeps its period and catches up after a short
            // stall; after a long one it starts afresh instead of firing in a burst.
            t.due += t.period;
            if (t.due + 1000 <= now)
                t.due = now + t.period;
        }
        t.remaining = t.due > now ? (uint32_t)(t.due - now) : 0;
        if (t.state == TICK_RUNNING && t.remaining < wait)
            wait = t.remaining;
    }
    return wait == UINT64_MAX ? -1 : (long)wait;
}

void tk_tick_task(void *)
{
    long wait = -1;
    while (!tk_task_stop_requested()) {
        int rc = tk_sem_wait_timeout(sem_tick, wait);
        if (rc != TK_OK && rc != TK_ERR_TIMEOUT) {
            tk_log_error("Can't get timer callback semaphore, 0x%4lx", (unsigned long)rc);
            continue;
        }
        if (tk_sem_wait(sem_table) != TK_OK) {
            tk_log_error("ERROR ");
            wait = 16;
            continue;
        }
        wait = tick_pass(tk_monotonic_ms());
        if (tk_sem_post(sem_table) != TK_OK) {
            tk_log_error("ERROR ");
            wait = 16;
        }
    }
}

void tick_start_service(void)
{
    tick_base_ms = tk_monotonic_ms();
    tk_sem_create(&sem_crit, "CRIT", 1);
    tk_sem_create(&sem_tick, "TICK", 0);
    tk_sem_create(&sem_table, "TICTBL", 1);
    if (tk_task_create(&tick_task_id, "TickCB", tk_tick_task, nullptr, 0, 0x20000, 64) != TK_OK)
        tk_log_error("can not create task for tick");
}

// Runs f on the slot with the table held; f returns the result code.
template <typename F> int with_slot(long slot, F f)
{
    if (!slot_ok(slot))
        return TK_ERR_PARAM;
    tk_tick_init();
    tk_sem_wait(sem_table);
    int rc = f(tick_table[slot]);
    tk_sem_post(sem_table);
    return rc;
}

} // namespace

void tk_tick_init(void)
{
    std::call_once(tick_once, tick_start_service);
}

int tk_tick_create(long *out_slot, tk_tick_cb cb, uintptr_t arg)
{
    if (!out_slot || !cb)
        return TK_ERR_PARAM;
    *out_slot = -1;
    tk_tick_init();
    tk_sem_wait(sem_table);
    for (long i = 0; i < TK_TICK_MAX; i++) {
        tk_tick_timer &t = tick_table[i];
        if (t.state != TICK_FREE)
            continue;
        t = tk_tick_timer{};
        t.state = TICK_CREATED;
        snprintf(t.name, sizeof t.name, "Tick-0x%lx", i);
        t.cb = cb;
        t.arg = arg;
        *out_slot = i;
        tk_sem_post(sem_table);
        return TK_OK;
    }
    tk_sem_post(sem_table);
    tk_log_error("ERROR ");
    return TK_ERR_FAIL;
}

int tk_tick_set(long slot, uint8_t one_shot, uint32_t period_ms)
{
    bool restart = false;
    int rc = with_slot(slot, [&](tk_tick_timer &t) {
        if (t.state == TICK_FREE) {
            tk_log_error("the tick id %ld is not create ", slot);
            return TK_ERR_PARAM;
        }
        restart = t.state == TICK_RUNNING;
        t.period = period_ms;
        t.remaining = period_ms;
        t.one_shot = one_shot;
        t.state = TICK_STOPPED;
        return TK_OK;
    });
    if (rc == TK_OK && restart)
        rc = tk_tick_start(slot);
    return rc;
}

int tk_tick_start(long slot)
{
    int rc = with_slot(slot, [&](tk_tick_timer &t) {
        if (t.state == TICK_FREE) {
            tk_log_error("the tick id %ld not create ", slot);
            return TK_ERR_PARAM;
        }
        if (t.state == TICK_CREATED) {
            tk_log_error("the tick id %ld not set param ", slot);
            return TK_ERR_PARAM;
        }
        t.remaining = t.period;
        t.due = tk_monotonic_ms() + t.period;
        t.state = TICK_RUNNING;
        return TK_OK;
    });
    if (rc == TK_OK)
        tk_sem_post(sem_tick); // the tick task recomputes its wait
    return rc;
}

int tk_tick_stop(long slot)
{
    return with_slot(slot, [&](tk_tick_timer &t) {
        if (t.state == TICK_RUNNING) {
            t.state = TICK_STOPPED;
            t.remaining = t.period;
        }
        return TK_OK;
    });
}

int tk_tick_get_ms(uint32_t *out_ms)
{
    if (!out_ms) {
        tk_log_error("param is NULL!");
        return TK_ERR_FAIL;
    }
    tk_tick_init();
    *out_ms = (uint32_t)(tk_monotonic_ms() - tick_base_ms);
    return TK_OK;
}

int tk_tick_elapsed_ms(const struct timeval *since, uint32_t *out_ms)
{
    if (!since || !out_ms)
        return TK_ERR_FAIL;
    struct timeval now;
    tk_wallclock_now(&now);
    long long ms = (long long)(now.tv_sec - since->tv_sec) * 1000 + (now.tv_usec - since->tv_usec) / 1000;
    *out_ms = (uint32_t)ms;
    return TK_OK;
}

uint32_t tk_tick_diff_ms(uint32_t earlier, uint32_t later)
{
    return later - earlier;
}
