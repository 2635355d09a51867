// Util timers on the real 20 ms tick: the period rule (n / 20 + 1) x 20 ms, one-shot
// timers and their restart, the 64 slots and handle checks.
#include "tk_util_timer.h"
#include "tk_wallclock.h"

#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Whole milliseconds would truncate start and expiry apart, making an expiry on
// time look up to 1 ms early.
double now_ms()
{
    return (double)tk_monotonic_us() / 1000.0;
}

struct fire_log {
    std::mutex m;
    std::vector<double> times; // ms, to the microsecond
    std::vector<uint32_t> flags;
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m);
        return times.size();
    }
};

void record(tk_handle, void *data, uint32_t flags)
{
    fire_log *log = static_cast<fire_log *>(data);
    std::lock_guard<std::mutex> lock(log->m);
    log->times.push_back(now_ms());
    log->flags.push_back(flags);
}

void wait_for(fire_log &log, size_t n, int timeout_ms)
{
    for (int i = 0; i < timeout_ms / 5 && log.size() < n; i++)
        usleep(5000);
}

class UtilTimer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tk_util_timer_init(), 0); }
};

TEST_F(UtilTimer, PeriodsFollowTheTickRule)
{
    static fire_log slow, fast;
    tk_handle h_slow = tk_util_timer_alloc(record, &slow, "slow");
    tk_handle h_fast = tk_util_timer_alloc(record, &fast, nullptr);
    ASSERT_EQ(util_timer_set(h_slow, 1000, 0), 0);
    ASSERT_EQ(util_timer_set(h_fast, 1, 0), 0);
    double start = now_ms();
    ASSERT_EQ(tk_util_timer_start(h_slow), 0);
    ASSERT_EQ(tk_util_timer_start(h_fast), 0);
    wait_for(slow, 5, 8000);
    tk_util_timer_stop(h_fast);
    tk_util_timer_stop(h_slow);

    std::lock_guard<std::mutex> l1(slow.m), l2(fast.m);
    ASSERT_EQ(slow.times.size(), 5u);
    // Expiry k is due (N + 1) * k ticks of 20 ms after the start, 1020 ms a period
    // for 1000 ms (the start may fall a tick short of a tick's end). A loaded machine
    // may run an expiry late, which the next one does not inherit; none is early.
    for (size_t i = 0; i < slow.times.size(); i++) {
        double due = 1020.0 * (i + 1), at = slow.times[i] - start;
        EXPECT_GE(at, due - 20) << "expiry " << i << ": 1000 ms fires every 1020 ms, never sooner";
        EXPECT_LT(at, due + 1020) << "expiry " << i << ": late by less than a period";
    }
    ASSERT_GT(fast.times.size(), 50u);
    EXPECT_NEAR((fast.times.back() - fast.times.front()) / (fast.times.size() - 1), 40, 4)
        << "1 ms fires every 40 ms";
    tk_util_timer_free(h_slow);
    tk_util_timer_free(h_fast);
}

TEST_F(UtilTimer, OneShotFiresOnceThenRestartsPeriodically)
{
    static fire_log log;
    tk_handle h = tk_util_timer_alloc(record, &log, "once");
    ASSERT_EQ(util_timer_set(h, 100, 1), 0);
    ASSERT_EQ(tk_util_timer_start(h), 0);
    wait_for(log, 1, 2000);
    usleep(400000);
    ASSERT_EQ(log.size(), 1u) << "a one-shot fires once";
    EXPECT_EQ(log.flags[0] & (TK_UTIL_TIMER_ONESHOT | TK_UTIL_TIMER_RUNNING),
              (uint32_t)(TK_UTIL_TIMER_ONESHOT | TK_UTIL_TIMER_RUNNING));

    // Stopped long enough for the countdown to run out: the restart fires on the
    // first tick, then every 120 ms, no longer one-shot.
    double restart = now_ms();
    ASSERT_EQ(tk_util_timer_start(h), 0);
    wait_for(log, 4, 2000);
    tk_util_timer_stop(h);
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_GE(log.times.size(), 4u);
    EXPECT_LT(log.times[1] - restart, 80);
    EXPECT_NEAR((log.times[3] - log.times[1]) / 2, 120, 30);
    EXPECT_EQ(log.flags[2] & TK_UTIL_TIMER_ONESHOT, 0u);
    tk_util_timer_free(h);
}

TEST_F(UtilTimer, SlotsAndHandlesAreChecked)
{
    static fire_log log;
    EXPECT_EQ(tk_util_timer_alloc(nullptr, &log, "none"), 0u);
    std::vector<tk_handle> handles;
    for (tk_handle h; (h = tk_util_timer_alloc(record, &log, "t")) != 0;)
        handles.push_back(h);
    ASSERT_EQ(handles.size(), 64u) << "the 65th allocation is refused";
    for (size_t i = 0; i < handles.size(); i++)
        EXPECT_EQ(handles[i], 0x56780000u + i);

    tk_handle h = handles[5];
    for (uint32_t bad : {0u, 600001u})
        EXPECT_EQ(util_timer_set(h, bad, 0), -1) << bad;
    EXPECT_EQ(tk_util_timer_start(h), -1) << "not configured yet";
    EXPECT_EQ(util_timer_set(h, 600000, 0), 0);
    for (tk_handle bad : {(tk_handle)0x12340005, (tk_handle)0x56780040, (tk_handle)0})
        EXPECT_EQ(util_timer_set(bad, 100, 0) | tk_util_timer_start(bad) | tk_util_timer_free(bad), -1) << bad;

    ASSERT_EQ(tk_util_timer_free(handles[3]), 0);
    EXPECT_EQ(tk_util_timer_free(handles[3]), -1) << "already free";
    EXPECT_EQ(util_timer_set(handles[3], 100, 0), -1);
    EXPECT_EQ(tk_util_timer_alloc(record, &log, nullptr), (tk_handle)0x56780003);
    for (tk_handle x : handles)
        tk_util_timer_free(x);
    EXPECT_EQ(log.size(), 0u);
}

} // namespace
