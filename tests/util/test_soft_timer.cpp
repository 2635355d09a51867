// Soft timers on the real soft tick: first delay and period, the tick fixed by the
// first caller, re-adding a deleted timer, callbacks that change timers, the 128
// slots, and independence from the time of day.
#include "tk_soft_timer.h"
#include "tk_wallclock.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

struct fire_log {
    std::mutex m;
    std::vector<uint64_t> times;
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m);
        return times.size();
    }
    std::vector<uint64_t> copy()
    {
        std::lock_guard<std::mutex> lock(m);
        return times;
    }
};

void record(void *arg)
{
    fire_log *log = static_cast<fire_log *>(arg);
    std::lock_guard<std::mutex> lock(log->m);
    log->times.push_back(tk_monotonic_ms());
}

class SoftTimer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The first caller's 100 ms gives a tick of 120 ms; neither a finer nor a
        // coarser tick asked for later changes it.
        ASSERT_EQ(tk_soft_timer_init(100), 0);
        ASSERT_EQ(tk_soft_timer_init(20), 0);
        ASSERT_EQ(tk_soft_timer_init(1000), 0);
    }
};

// A timer with a 1 ms period fires on every soft tick, so its gaps are the tick.
TEST_F(SoftTimer, TheFirstCallerFixesTheTick)
{
    static fire_log log;
    int slot = tk_soft_timer_add("every tick", record, &log);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(tk_soft_timer_modify(slot, 0, 1), 0);
    for (int i = 0; i < 100 && log.size() < 12; i++)
        usleep(100000);
    tk_soft_timer_del(slot);
    auto t = log.copy();
    ASSERT_GE(t.size(), 6u);
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < t.size(); i++)
        gaps.push_back(t[i] - t[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    // A loaded machine only stretches gaps; 40 ms (the later 20 ms) or 1020 ms
    // (the later 1000 ms) stay far from the median.
    EXPECT_GE(gaps[gaps.size() / 2], 100u) << "a later, finer tick shortened it";
    EXPECT_LE(gaps[gaps.size() / 2], 500u) << "a later, coarser tick lengthened it";
}

TEST_F(SoftTimer, FirstDelayPeriodAndSilence)
{
    static fire_log once, periodic, idle;
    int s_once = tk_soft_timer_add("once", record, &once);
    int s_periodic = tk_soft_timer_add("periodic", record, &periodic);
    int s_idle = tk_soft_timer_add("idle", record, &idle);
    ASSERT_TRUE(s_once >= 0 && s_periodic >= 0 && s_idle >= 0);
    uint64_t start = tk_monotonic_ms();
    ASSERT_EQ(tk_soft_timer_modify(s_once, 500, 0), 0);
    ASSERT_EQ(tk_soft_timer_modify(s_periodic, 0, 200), 0);
    // The time of day jumps far ahead: soft timers do not notice.
    struct timeval future = {(time_t)3400000000, 0};
    tk_wallclock_pin(&future);
    usleep(1700000);
    auto o = once.copy(), p = periodic.copy();
    uint64_t slept = tk_monotonic_ms() - start;
    tk_wallclock_pin(nullptr);

    ASSERT_EQ(o.size(), 1u) << "a first delay fires once";
    EXPECT_GE(o[0] - start, 460u);
    EXPECT_LE(o[0] - start, 560u + 400) << "a loaded machine runs it late, never early";
    ASSERT_GE(p.size(), 5u);
    EXPECT_LE(p.size(), slept / 200 + 1) << "never more often than every 200 ms";
    // Half a tick either way: one late call moves the mean, a wrong rounding
    // (120 or 360) is still told apart.
    EXPECT_NEAR((double)(p.back() - p.front()) / (p.size() - 1), 240, 60) << "200 ms on a 120 ms tick";
    EXPECT_EQ(idle.size(), 0u) << "added but never modified";

    ASSERT_EQ(tk_soft_timer_modify(s_periodic, 0, 0), 0);
    size_t n = periodic.size();
    usleep(400000);
    EXPECT_EQ(periodic.size(), n) << "(0, 0) silences it";
    for (int s : {s_once, s_periodic, s_idle})
        tk_soft_timer_del(s);
}

TEST_F(SoftTimer, ReAddingADeletedTimerFiresOncePerPeriod)
{
    static fire_log log;
    int slot = -1;
    for (int i = 0; i < 100; i++) {
        slot = tk_soft_timer_add("again", record, &log);
        ASSERT_GE(slot, 0);
        if (i < 99) {
            ASSERT_EQ(tk_soft_timer_del(slot), 0);
        }
    }
    ASSERT_EQ(tk_soft_timer_modify(slot, 0, 300), 0);
    usleep(1500000);
    tk_soft_timer_del(slot);
    auto t = log.copy();
    ASSERT_GE(t.size(), 3u);
    EXPECT_LE(t.size(), 5u) << "one call per period, not one per add";
    for (size_t i = 1; i < t.size(); i++)
        EXPECT_GE(t[i] - t[i - 1], 300u);
}

std::atomic<int> chain_fires{0}, chained_slot{-1};
int chain_slot = -1;
fire_log chained;

// Deletes itself and adds another timer from inside the tick.
void self_deleting(void *)
{
    chain_fires++;
    tk_soft_timer_del(chain_slot);
    chained_slot = tk_soft_timer_add("chained", record, &chained);
    tk_soft_timer_modify(chained_slot, 100, 0);
}

TEST_F(SoftTimer, CallbacksMayDeleteAndAddTimers)
{
    chain_slot = tk_soft_timer_add("self", self_deleting, nullptr);
    ASSERT_GE(chain_slot, 0);
    ASSERT_EQ(tk_soft_timer_modify(chain_slot, 0, 100), 0);
    usleep(900000);
    EXPECT_EQ(chain_fires, 1);
    EXPECT_EQ(chained.size(), 1u);
    tk_soft_timer_del(chained_slot);
}

TEST_F(SoftTimer, SlotsAndArgumentsAreChecked)
{
    static fire_log log;
    EXPECT_EQ(tk_soft_timer_add("null", nullptr, nullptr), -1);
    std::vector<int> slots;
    for (int s; (s = tk_soft_timer_add(std::string(80, 'n').c_str(), record, &log)) >= 0;)
        slots.push_back(s);
    EXPECT_EQ(slots.size(), 128u) << "the 129th add gets -1";
    for (int bad : {-1, 128, 1000}) {
        EXPECT_EQ(tk_soft_timer_modify(bad, 10, 10), 16);
        EXPECT_EQ(tk_soft_timer_del(bad), 16);
    }
    for (int s : slots)
        tk_soft_timer_del(s);
}

} // namespace
