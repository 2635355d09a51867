// Tick timers: firing, one-shot re-arming, the wake-up of a waiting tick task,
// state errors, and independence from the time of day.
#include "tk_os.h"
#include "tk_wallclock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

struct recorder {
    std::mutex m;
    std::vector<uint64_t> times;
    long slot = -1;
    uintptr_t arg = 0;
    int reason = 0;
};

void record_fire(long slot, uintptr_t arg, int reason)
{
    recorder *r = reinterpret_cast<recorder *>(arg);
    std::lock_guard<std::mutex> lock(r->m);
    r->times.push_back(tk_monotonic_ms());
    r->slot = slot;
    r->arg = arg;
    r->reason = reason;
}

size_t fires(recorder &r)
{
    std::lock_guard<std::mutex> lock(r.m);
    return r.times.size();
}

void wait_fires(recorder &r, size_t n, int timeout_ms)
{
    for (int i = 0; i < timeout_ms / 2 && fires(r) < n; i++)
        usleep(2000);
}

// Slots are never freed, so each test takes fresh ones.
long make_timer(recorder &r)
{
    long slot = -1;
    EXPECT_EQ(tk_tick_create(&slot, record_fire, (uintptr_t)&r), TK_OK);
    return slot;
}

TEST(Tick, OneShotFiresOnceAndStartRearmsIt)
{
    static recorder r;
    long slot = make_timer(r);
    ASSERT_EQ(tk_tick_set(slot, 1, 20), TK_OK);
    ASSERT_EQ(tk_tick_start(slot), TK_OK);
    wait_fires(r, 1, 1000);
    usleep(100000);
    EXPECT_EQ(fires(r), 1u);
    EXPECT_EQ(r.slot, slot);
    EXPECT_EQ(r.arg, (uintptr_t)&r);
    EXPECT_EQ(r.reason, 2);
    ASSERT_EQ(tk_tick_start(slot), TK_OK);
    wait_fires(r, 2, 1000);
    usleep(100000);
    EXPECT_EQ(fires(r), 2u);
}

TEST(Tick, TimerStartedDuringALongWaitFiresOnTime)
{
    static recorder slow, fast;
    long s_slow = make_timer(slow), s_fast = make_timer(fast);
    ASSERT_EQ(tk_tick_set(s_slow, 1, 5000), TK_OK);
    ASSERT_EQ(tk_tick_start(s_slow), TK_OK);
    usleep(200000); // the tick task now sleeps towards the 5 s expiry
    ASSERT_EQ(tk_tick_set(s_fast, 1, 30), TK_OK);
    uint64_t t0 = tk_monotonic_ms();
    ASSERT_EQ(tk_tick_start(s_fast), TK_OK);
    wait_fires(fast, 1, 1000);
    ASSERT_EQ(fires(fast), 1u);
    long took = (long)(fast.times[0] - t0);
    EXPECT_GE(took, 28);
    EXPECT_LE(took, 80);
    EXPECT_EQ(fires(slow), 0u);
    tk_tick_stop(s_slow);
}

TEST(Tick, PeriodicTimerIgnoresSteppedWallClock)
{
    static recorder r;
    long slot = make_timer(r);
    ASSERT_EQ(tk_tick_set(slot, 0, 30), TK_OK);
    struct timeval now;
    tk_wallclock_now(&now);
    ASSERT_EQ(tk_tick_start(slot), TK_OK);
    uint64_t t0 = tk_monotonic_ms();
    // Step the camera's clock a day forward, then a day back, while it runs.
    usleep(45000);
    struct timeval ahead = {now.tv_sec + 86400, 0}, back = {now.tv_sec - 86400, 0};
    tk_wallclock_set(&ahead);
    usleep(45000);
    tk_wallclock_set(&back);
    usleep(210000);
    tk_tick_stop(slot);
    tk_wallclock_set(&now);
    long span = (long)(tk_monotonic_ms() - t0);
    size_t n = fires(r);
    // About span / 30 firings: a step counted as elapsed time would add firings at
    // once, a stalled timer would lose them. (A late firing brings the next one
    // early, so gaps alone say nothing on a loaded machine.)
    EXPECT_GE(n, (size_t)(span / 60));
    EXPECT_LE(n, (size_t)(span / 30 + 1));
}

TEST(Tick, StateErrors)
{
    static recorder r;
    long slot = make_timer(r);
    EXPECT_EQ(tk_tick_start(slot), TK_ERR_PARAM) << "created without a period";
    EXPECT_EQ(tk_tick_stop(slot), TK_OK);
    EXPECT_EQ(tk_tick_set(TK_TICK_MAX, 0, 10), TK_ERR_PARAM);
    EXPECT_EQ(tk_tick_start(TK_TICK_MAX), TK_ERR_PARAM);
    EXPECT_EQ(tk_tick_stop(-1), TK_ERR_PARAM);
    EXPECT_EQ(tk_tick_get_ms(nullptr), TK_ERR_FAIL);
    uint32_t ms = 0;
    EXPECT_EQ(tk_tick_get_ms(&ms), TK_OK);
}

TEST(Tick, TableHoldsTwentyFiveTimers)
{
    static recorder r;
    long slot = 0, last = -1;
    while (tk_tick_create(&slot, record_fire, (uintptr_t)&r) == TK_OK)
        last = slot;
    EXPECT_EQ(slot, -1) << "a failed create leaves -1";
    EXPECT_EQ(last, TK_TICK_MAX - 1) << "slots are taken lowest first up to the last one";
    EXPECT_EQ(tk_tick_set(last, 0, 10), TK_OK);
}

TEST(Tick, DiffIsModular)
{
    struct {
        uint32_t earlier, later, diff;
    } cases[] = {{5, 10, 5}, {10, 10, 0}, {0xFFFFFFF0u, 0x10, 0x20}, {10, 5, 0xFFFFFFFBu}};
    for (auto &c : cases)
        EXPECT_EQ(tk_tick_diff_ms(c.earlier, c.later), c.diff) << c.earlier << " " << c.later;
}

} // namespace
