// Util timers. The 20 ms tick only posts a message to "UTIQ"; the task "UTim" runs
// the pass over the 64 slots, so a slow callback delays later timers but never the
// tick service. Slot flags change under "UTILTIM" on both sides (the operations and
// the pass), never around a callback.
#include "tk_util_timer.h"
#include "tk_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct tk_util_timer_slot {
    uint32_t flags;
    uint32_t reload;   // ticks
    int32_t countdown; // ticks
    void *data;
    tk_util_timer_cb callback;
    char name[12];
};

tk_util_timer_slot slots[TK_UTIL_TIMER_MAX];
tk_handle sem_util = 0;
tk_handle queue_util = 0;
long tick_slot = -1;
long task_id = -1;
std::mutex init_lock;
std::atomic<bool> started{false};

// Slot index of a handle, or -1.
int slot_of(tk_handle handle)
{
    if ((handle & TK_UTIL_TIMER_MAGIC) != TK_UTIL_TIMER_MAGIC)
        return -1;
    unsigned index = handle & 0xFFFF;
    return index < TK_UTIL_TIMER_MAX ? (int)index : -1;
}

// Runs f on an allocated slot under "UTILTIM"; -1 for a bad handle or a free slot.
template <typename F> int with_allocated(tk_handle handle, F f)
{
    int i = slot_of(handle);
    if (i < 0 || !started)
        return -1;
    tk_sem_wait(sem_util);
    int rc = -1;
    if (slots[i].flags & TK_UTIL_TIMER_ALLOCATED)
        rc = f(slots[i]);
    tk_sem_post(sem_util);
    return rc;
}

// One slot of the tick pass. Returns true when the callback is due; cb, data and
// flags are then the values to call it with.
bool slot_pass(tk_util_timer_slot &s, tk_util_timer_cb *cb, void **data, uint32_t *flags)
{
    if (s.flags & TK_UTIL_TIMER_STOP_REQ)
        s.flags &= ~(TK_UTIL_TIMER_STOP_REQ | TK_UTIL_TIMER_RUNNING);
    if (s.flags & TK_UTIL_TIMER_START_REQ) {
        s.flags &= ~TK_UTIL_TIMER_START_REQ;
        s.flags |= TK_UTIL_TIMER_RUNNING;
    }
    if (!(s.flags & TK_UTIL_TIMER_ALLOCATED))
        return false;
    if (s.countdown > 0) {
        s.countdown--;
        return false;
    }
    if (!(s.flags & TK_UTIL_TIMER_RUNNING))
        return false;
    *cb = s.callback;
    *data = s.data;
    *flags = s.flags;
    s.countdown = (int32_t)s.reload;
    if (s.flags & TK_UTIL_TIMER_ONESHOT)
        s.flags &= ~(TK_UTIL_TIMER_RUNNING | TK_UTIL_TIMER_ONESHOT);
    return *cb != nullptr;
}

void tick_pass(void)
{
    for (int i = 0; i < TK_UTIL_TIMER_MAX; i++) {
        tk_util_timer_cb cb = nullptr;
        void *data = nullptr;
        uint32_t flags = 0;
        tk_sem_wait(sem_util);
        bool fire = slot_pass(slots[i], &cb, &data, &flags);
        tk_sem_post(sem_util);
        if (fire)
            cb((tk_handle)i | TK_UTIL_TIMER_MAGIC, data, flags);
    }
}

// Each step is kept when it succeeded, so a retry after a failure only redoes
// what is missing.
int service_start(void)
{
    if ((!sem_util && tk_sem_create(&sem_util, "UTILTIM", 1) != TK_OK) ||
        (!queue_util && tk_queue_create_ex(&queue_util, "UTIQ", 100, TK_QUEUE_MSG_SIZE) != TK_OK)) {
        sem_util = TK_HANDLE_BAD(sem_util) ? 0 : sem_util;
        queue_util = TK_HANDLE_BAD(queue_util) ? 0 : queue_util;
        tk_log_error("UTIMER: init failed, no enough resource\n\n");
        return TK_ERR_FAIL;
    }
    if (tick_slot < 0) {
        memset(slots, 0, sizeof slots);
        if (tk_tick_create(&tick_slot, util_timer_hwtim_callback, 0) != TK_OK ||
            tk_tick_set(tick_slot, 0, TK_UTIL_TIMER_TICK_MS) != TK_OK) {
            tk_log_error("UTIMER: init failed, no enough resource\n\n");
            return TK_ERR_FAIL;
        }
    }
    if (task_id < 0 && tk_task_create(&task_id, "UTim", util_timer_task, nullptr, 0, 0x20000, 64) != TK_OK) {
        task_id = -1;
        tk_log_error("create the util timer task failed \n");
        return TK_ERR_FAIL;
    }
    return tk_tick_start(tick_slot);
}

} // namespace

void util_timer_hwtim_callback(long slot, uintptr_t arg, int reason)
{
    static const uint32_t tick_msg[4] = {1, 0, 0, 0};
    tk_queue_send(queue_util, tick_msg, 0); // a full queue loses this tick
}

void util_timer_task(void *arg)
{
    uint32_t msg[4];
    while (!tk_task_stop_requested()) {
        if (tk_queue_receive(queue_util, msg, TK_WAIT_FOREVER) != TK_OK) {
            tk_log_error("TIMER:ERROR\n ");
            tk_sleep_ms(1000);
            continue;
        }
        if (msg[0] == 1)
            tick_pass();
    }
}

int tk_util_timer_init(void)
{
    std::lock_guard<std::mutex> lock(init_lock);
    if (started)
        return TK_OK;
    int rc = service_start();
    if (rc == TK_OK)
        started = true;
    return rc;
}

tk_handle tk_util_timer_alloc(tk_util_timer_cb cb, void *data, const char *name)
{
    if (!cb || !started)
        return 0;
    tk_handle handle = 0;
    tk_sem_wait(sem_util);
    for (int i = 0; i < TK_UTIL_TIMER_MAX; i++) {
        tk_util_timer_slot &s = slots[i];
        if (s.flags & TK_UTIL_TIMER_ALLOCATED)
            continue;
        s.flags |= TK_UTIL_TIMER_ALLOCATED;
        s.callback = cb;
        s.data = data;
        if (name)
            snprintf(s.name, sizeof s.name, "%s", name);
        else
            snprintf(s.name, sizeof s.name, "UTIL_TIM%03x", (unsigned)i);
        handle = (tk_handle)i | TK_UTIL_TIMER_MAGIC;
        break;
    }
    tk_sem_post(sem_util);
    return handle;
}

int util_timer_set(tk_handle handle, uint32_t period_ms, int one_shot)
{
    if (period_ms < 1 || period_ms > TK_UTIL_TIMER_PERIOD_MAX)
        return -1;
    return with_allocated(handle, [&](tk_util_timer_slot &s) {
        bool running = s.flags & (TK_UTIL_TIMER_RUNNING | TK_UTIL_TIMER_START_REQ);
        s.flags &= ~(TK_UTIL_TIMER_RUNNING | TK_UTIL_TIMER_START_REQ | TK_UTIL_TIMER_ONESHOT);
        uint32_t ticks = period_ms >= TK_UTIL_TIMER_TICK_MS ? period_ms / TK_UTIL_TIMER_TICK_MS : 1;
        s.reload = ticks;
        s.countdown = (int32_t)ticks;
        s.flags |= TK_UTIL_TIMER_CONFIGURED;
        if (one_shot)
            s.flags |= TK_UTIL_TIMER_ONESHOT;
        if (running)
            s.flags |= TK_UTIL_TIMER_START_REQ;
        return 0;
    });
}

int tk_util_timer_start(tk_handle handle)
{
    return with_allocated(handle, [](tk_util_timer_slot &s) {
        if (!(s.flags & TK_UTIL_TIMER_CONFIGURED))
            return -1;
        s.flags |= TK_UTIL_TIMER_START_REQ;
        return 0;
    });
}

int tk_util_timer_stop(tk_handle handle)
{
    return with_allocated(handle, [](tk_util_timer_slot &s) {
        s.flags &= ~(TK_UTIL_TIMER_START_REQ | TK_UTIL_TIMER_RUNNING);
        return 0;
    });
}

int tk_util_timer_free(tk_handle handle)
{
    return with_allocated(handle, [](tk_util_timer_slot &s) {
        s = tk_util_timer_slot{};
        return 0;
    });
}
