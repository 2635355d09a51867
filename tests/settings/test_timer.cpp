// The schedule engine on a virtual clock: the time of day is pinned and the tick
// is run directly (the engine's own 1 s tick runs too; one tick runs at a time and
// a tick at an unchanged time changes nothing, so both agree). Dated events go by
// UTC, week-hour entries by the local time of the configured zone.
#include "tk_api_plan.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syscfg_timer.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tov_time.h"
#include "tov_timer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// D is the length of one day in seconds.
const time_t D = 86400;
const time_t S = 1623052800; // Monday 2021-06-07 08:00:00 UTC

// Fire copies one callback call and the thread it ran on, so a test can tell the engine's own tick
// from a tick it ran directly.
struct Fire {
    int kind;
    uint32_t start, duration;
    int notify_type, argument;
    std::thread::id thread;
};

// The lock lets the engine's tick thread and the test's thread both add to fires.
std::mutex fires_lock;
std::vector<Fire> fires;

// This records the fields each test checks and always returns 0.
int record(TimerNotifyInfo *info)
{
    std::lock_guard<std::mutex> guard(fires_lock);
    fires.push_back({info->request->kind, info->start, info->duration, info->notify_type, info->argument,
                     std::this_thread::get_id()});
    return 0;
}

// Swapping under the lock empties the list in one step, so each take() returns only the calls
// since the previous one.
std::vector<Fire> take(void)
{
    std::lock_guard<std::mutex> guard(fires_lock);
    std::vector<Fire> out;
    out.swap(fires);
    return out;
}

void pin(time_t t)
{
    struct timeval tv = {t, 0};
    tk_wallclock_pin(&tv);
}

// The tick runs directly at a pinned time. At an unchanged time the engine's own tick adds nothing
// to what this returns.
std::vector<Fire> tick_at(time_t t)
{
    pin(t);
    tov_TIMER_tick();
    return take();
}

// The buffer is one larger than both tables together. snapshot returns the number of entries it
// wrote, and the vector is cut to that number.
std::vector<tov_timer_view> entries(void)
{
    std::vector<tov_timer_view> v(TOV_TIMER_EVENTS + TOV_TIMER_WEEK_ENTRIES + 1);
    v.resize((size_t)tov_TIMER_snapshot(v.data(), (int)v.size()));
    return v;
}

// Deleting every kind empties both tables. Fires left from earlier are discarded.
void clear_all(void)
{
    for (int kind = 0; kind < TOV_TIMER_KINDS; kind++)
        tov_TIMER_del_kind(kind);
    take();
}

class TimerEnv : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        tk_api_syscfg_set_sys_time_zone(0);
        ASSERT_EQ(tov_TIMER_init(), 0);
        // A second init also succeeds.
        EXPECT_EQ(tov_TIMER_init(), 0);
        // Until the clock has been set, dated events wait.
        TimerRequest once = {TOV_TIMER_ALARM, ONCE_NOTIFY, 0, 1, 0};
        pin(S);
        // The event starts 10 s after the pinned time, but the clock has not been set yet, so the
        // tick at S fires nothing and the entry is still held.
        ASSERT_EQ(tov_TIMER_add_event(S + 10, 60, &once, record), 0);
        EXPECT_TRUE(tick_at(S).empty());
        EXPECT_EQ(entries().size(), 1u);
        tov_date_time rec;
        tov_TIME_from_seconds(&rec, S);
        // Applying the record marks the clock as set. The same tick then fires the event, which is
        // inside its 30 s early window, and the once entry is dropped.
        tov_TIME_apply(&rec);
        EXPECT_EQ(tick_at(S).size(), 1u);
        EXPECT_TRUE(entries().empty());
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new TimerEnv);

class Timer : public testing::Test {
protected:
    // Every test starts with empty tables and ends by restoring the real clock and UTC, because
    // rows change both.
    void SetUp() override { clear_all(); }
    void TearDown() override
    {
        clear_all();
        tk_wallclock_pin(nullptr);
        tk_api_syscfg_set_sys_time_zone(0);
    }
};

struct Step {
    time_t at;
    int fires;
    time_t start;       // of the call, when it fires
    uint32_t duration;  // of the call, when it fires
};

struct Row {
    const char *what;
    long long zone_ms;
    int notify_type;      // 0: a week-hour entry of strategy
    time_t start;         // dated events: UTC start, duration 60 s
    const char *strategy; // week-hour entries
    std::vector<Step> steps;
    bool gone;            // the entry is no longer held at the end
};

TEST_F(Timer, NotifyTypesOnAVirtualClock)
{
    const time_t sat_local = 1623427200; // Saturday 2021-06-12 00:00 in UTC+8 (Friday 16:00 UTC)
    const time_t sun_utc_20 = S + 6 * D + 12 * 3600; // Sunday 20:00 UTC, Monday 04:00 in UTC+8
    const time_t M = S - 8 * 3600;                   // Monday 00:00 UTC: the early window opens the day before
    // Each row adds one entry at the time of its first step and ticks at every step. The everyday
    // row fires at S - 30 but not at S - 31 or S, and again 30 s before the next day. A once event
    // added 600 s late is dropped without firing. In the week-hour row, 16777215 has 24 bits set:
    // a tick at 36930 s (10:15:30) reports the 2670 s left in that hour, and one second before
    // midnight reports 1 s.
    const Row rows[] = {
        {"everyday: 30 s early, once, armed again after its time", 0, EVERYDAY_NOTIFY, S, nullptr,
         {{S - 31, 0}, {S - 30, 1, S, 60}, {S - 10, 0}, {S, 0}, {S + 1, 0}, {S + D - 31, 0},
          {S + D - 30, 1, S + D, 60}}, false},
        {"once: fires early, then is gone", 0, ONCE_NOTIFY, S, nullptr,
         {{S - 31, 0}, {S - 30, 1, S, 60}, {S - 29, 0}}, true},
        {"once 20 s ahead: fires at the next tick", 0, ONCE_NOTIFY, S, nullptr, {{S - 20, 1, S, 60}}, true},
        {"once 10 min past: gone without firing", 0, ONCE_NOTIFY, S - 600, nullptr, {{S, 0}}, true},
        {"everyweek: its weekday only", 0, EVERYWEEK_NOTIFY, S, nullptr,
         {{S - 30, 1, S, 60}, {S + D - 30, 0}, {S + 6 * D - 30, 0}, {S + 7 * D - 30, 1, S + 7 * D, 60}}, false},
        {"everymonth: its day of the month only", 0, EVERYMONTH_NOTIFY, S, nullptr,
         {{S - 30, 1, S, 60}, {S + D - 30, 0}, {S + 30 * D - 30, 1, S + 30 * D, 60}}, false},
        {"monday-friday: not on the weekend", 0, MONDAY_FRIDAY_NOTIFY, S, nullptr,
         {{S - 30, 1, S, 60}, {S + 1, 0}, {S + 4 * D - 30, 1, S + 4 * D, 60}, {S + 4 * D + 1, 0},
          {S + 5 * D - 30, 0}, {S + 6 * D - 30, 0},
          {S + 7 * D - 30, 1, S + 7 * D, 60}}, false},
        {"monday-friday by the UTC day: Friday 20:00 UTC is Saturday in UTC+8", 28800000, MONDAY_FRIDAY_NOTIFY,
         S + 4 * D + 12 * 3600, nullptr, {{S + 4 * D + 12 * 3600 - 30, 1, S + 4 * D + 12 * 3600, 60}}, false},
        {"everyweek by the UTC weekday: Sunday 20:00 UTC in UTC+8", 28800000, EVERYWEEK_NOTIFY, sun_utc_20,
         nullptr, {{sun_utc_20 - 30, 1, sun_utc_20, 60}, {sun_utc_20 + D - 30, 0},
                   {sun_utc_20 + 7 * D - 30, 1, sun_utc_20 + 7 * D, 60}}, false},
        {"everyday at midnight: early from the day before, once", 0, EVERYDAY_NOTIFY, M, nullptr,
         {{M - 31, 0}, {M - 30, 1, M, 60}, {M - 1, 0}, {M, 0}, {M + 1, 0}, {M + D - 11, 1, M + D, 60},
          {M + D + 2, 0}}, false},
        {"everyweek at midnight: the day it is due on decides", 0, EVERYWEEK_NOTIFY, M, nullptr,
         {{M - 30, 1, M, 60}, {M + D - 30, 0}, {M + 6 * D - 30, 0}, {M + 7 * D - 5, 1, M + 7 * D, 60}}, false},
        {"everymonth at midnight: early from the last day before", 0, EVERYMONTH_NOTIFY, M, nullptr,
         {{M - 30, 1, M, 60}, {M + D - 30, 0}, {M + 30 * D - 30, 1, M + 30 * D, 60}}, false},
        {"monday-friday at midnight: Sunday night for Monday, never Friday night", 0, MONDAY_FRIDAY_NOTIFY, M,
         nullptr, {{M - 30, 1, M, 60}, {M + 1, 0}, {M + D - 30, 1, M + D, 60}, {M + 5 * D - 30, 0}, {M + 6 * D - 30, 0},
                   {M + 7 * D - 30, 1, M + 7 * D, 60}}, false},
        {"week hours in local time: Sunday 00:xx and all of Saturday in UTC+8", 28800000, 0, 0,
         "0:1,1:0,2:0,3:0,4:0,5:0,6:16777215",
         {{sat_local - 1, 0},
          {sat_local, 1, sat_local, 3600},
          {sat_local + 1, 0},
          {sat_local + 36930, 1, sat_local + 36930, 2670}, // 10:15:30, the rest of the hour
          {sat_local + D - 1, 1, sat_local + D - 1, 1},
          {sat_local + D, 1, sat_local + D, 3600}, // Sunday 00:00 local, still Saturday in UTC
          {sat_local + D + 3600, 0},
          {sat_local + 2 * D, 0}},
         false},
        {"week hours in UTC-5: Sunday 00:xx local is Sunday 05:xx UTC", -18000000, 0, 0,
         "0:1,1:0,2:0,3:0,4:0,5:0,6:0",
         {{S + 6 * D - 8 * 3600 + 5 * 3600 - 1, 0}, {S + 6 * D - 8 * 3600 + 5 * 3600, 1, S + 6 * D - 3 * 3600, 3600}},
         false},
    };
    for (const Row &r : rows) {
        // SCOPED_TRACE labels any failure with the row's description.
        SCOPED_TRACE(r.what);
        clear_all();
        tk_api_syscfg_set_sys_time_zone(r.zone_ms);
        // Pinning before the add matters, because an add can fire at once when the time falls
        // inside the entry's period.
        pin(r.steps.front().at);
        // The argument 7 is checked on every fire, so a call that passes some other request would
        // show.
        TimerRequest request = {TOV_TIMER_ALARM, r.notify_type, 0, 7, 0};
        if (r.strategy)
            ASSERT_EQ(tov_TIMER_add_strategy(r.strategy, &request, record), 0);
        else
            ASSERT_EQ(tov_TIMER_add_event((uint32_t)r.start, 60, &request, record), 0);
        for (const Step &s : r.steps) {
            std::vector<Fire> f = tick_at(s.at);
            ASSERT_EQ((int)f.size(), s.fires) << "at " << s.at;
            if (s.fires) {
                EXPECT_EQ(f[0].start, (uint32_t)s.start) << "at " << s.at;
                EXPECT_EQ(f[0].duration, s.duration) << "at " << s.at;
                EXPECT_EQ(f[0].argument, 7);
                EXPECT_EQ(f[0].kind, TOV_TIMER_ALARM);
            }
        }
        // A row marked gone must leave no entry held after its last step.
        EXPECT_EQ(entries().empty(), r.gone);
    }
}

TEST_F(Timer, AWeeklyPeriodAddedWhileItRunsStartsAtOnce)
{
    struct Row {
        int kind;
        time_t now;
        bool at_once;
    } rows[] = {
        {TOV_TIMER_MOTION, S + 600, true},
        {TOV_TIMER_SHUTDOWN, S + 600, false}, // would switch the camera off at once
        {TOV_TIMER_MOTION, S, false},         // exactly at its start: the tick starts it
        {TOV_TIMER_MOTION, S + 3600, false},
    };
    for (const Row &r : rows) {
        clear_all();
        pin(r.now);
        TimerRequest request = {r.kind, EVERYWEEK_NOTIFY, 1, 5, 0};
        // Added at S + 600 within a 3600 s period, the event fires at once. It reports start now,
        // the 3000 s left, and ONCE_NOTIFY. At S or at S + 3600 it does not fire.
        ASSERT_EQ(tov_TIMER_add_event(S, 3600, &request, record), 0);
        std::vector<Fire> f = take();
        ASSERT_EQ(f.size(), r.at_once ? 1u : 0u) << r.kind << " " << r.now;
        if (r.at_once) {
            EXPECT_EQ(f[0].start, (uint32_t)r.now);
            EXPECT_EQ(f[0].duration, 3000u);
            EXPECT_EQ(f[0].notify_type, ONCE_NOTIFY);
            EXPECT_EQ(f[0].argument, 5);
        }
    }
}

TEST_F(Timer, WeekdaySetsBecomeOneWeeklyEventPerDay)
{
    tk_api_syscfg_set_sys_time_zone(28800000);
    pin(S + 2 * D); // Wednesday
    TimerRequest request = {TOV_TIMER_ALARM, AUTO_DEFINE_NOTIFY, 0x41, 1, 0};
    // add_event refuses a request with a weekday set with 16.
    EXPECT_EQ(tov_TIMER_add_event(S, 60, &request, record), 16) << "a weekday set needs add_weekdays";
    ASSERT_EQ(tov_TIMER_add_weekdays(S, 60, &request, record), 0);
    // add_weekdays rewrites the caller's request to EVERYWEEK_NOTIFY.
    EXPECT_EQ(request.notify_type, EVERYWEEK_NOTIFY);
    std::vector<tov_timer_view> v = entries();
    ASSERT_EQ(v.size(), 2u);
    // 16:00 local on Monday and on Sunday of this week, in start order.
    EXPECT_EQ(v[0].start, (uint32_t)S);
    EXPECT_EQ(v[1].start, (uint32_t)(S + 6 * D));
    for (const tov_timer_view &e : v) {
        EXPECT_EQ(e.notify_type, EVERYWEEK_NOTIFY);
        EXPECT_EQ(e.duration, 60u);
    }
    request.notify_type = 9; // out of range: taken as once
    ASSERT_EQ(tov_TIMER_add_event(S + 3 * D, 60, &request, record), 0);
    // Index 1 holds the new entry, since S + 3D sorts between S and S + 6D.
    EXPECT_EQ(entries()[1].notify_type, ONCE_NOTIFY);
}

TEST_F(Timer, TablesRefuseTheEntryPastTheirSize)
{
    TimerRequest request = {TOV_TIMER_SOUND, ONCE_NOTIFY, 0, 1, 0};
    pin(S);
    for (int i = 0; i < TOV_TIMER_EVENTS; i++)
        ASSERT_EQ(tov_TIMER_add_event((uint32_t)(S + D + 700 - i), 60, &request, record), 0) << i;
    EXPECT_EQ(tov_TIMER_add_event(S + D, 60, &request, record), 16);
    std::vector<tov_timer_view> v = entries();
    ASSERT_EQ(v.size(), (size_t)TOV_TIMER_EVENTS);
    for (size_t i = 1; i < v.size(); i++)
        ASSERT_LE(v[i - 1].start, v[i].start) << "kept in start order";

    uint8_t hours[TOV_TIMER_WEEK_HOURS] = {};
    for (int i = 0; i < TOV_TIMER_WEEK_ENTRIES; i++)
        ASSERT_EQ(tov_TIMER_add_week_entry(hours, &request, record), 0) << i;
    EXPECT_EQ(tov_TIMER_add_week_entry(hours, &request, record), 16);
    TimerRequest no_kind = {TOV_TIMER_KINDS, ONCE_NOTIFY, 0, 1, 0};
    // A kind one past the last and a null callback are both refused with 16.
    EXPECT_EQ(tov_TIMER_add_event(S + D, 60, &no_kind, record), 16);
    EXPECT_EQ(tov_TIMER_add_event(S + D, 60, &request, nullptr), 16);

    TimerRequest other = {TOV_TIMER_ALARM, EVERYDAY_NOTIFY, 0, 1, 0};
    tov_TIMER_del_kind(TOV_TIMER_SOUND);
    ASSERT_EQ(tov_TIMER_add_event(S + D, 60, &other, record), 0) << "deleting a kind frees its slots";
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].request.kind, TOV_TIMER_ALARM);

    // A kind's whole schedule is replaced only when all of it fits, its own
    // slots counted as free; otherwise the engine and the file stay as they were.
    auto replace = [](int kind, int n, uint32_t start, const char *strategy = nullptr) {
        TimerRequest r = {kind, strategy ? 0 : ONCE_NOTIFY, 0, 1, 0};
        std::vector<tov_timer_entry> list((size_t)n, tov_timer_entry{r, start, 60, strategy});
        return tov_TIMER_replace_kind(kind, list.data(), n, record, nullptr);
    };
    // The sound kind fills every slot that the one alarm entry leaves free.
    ASSERT_EQ(replace(TOV_TIMER_SOUND, TOV_TIMER_EVENTS - 1, S + D), 0);
    // A byte copy of the sound kind's saved file, used to prove that every refused replacement
    // leaves it unchanged.
    const std::string file = tk_test_read(tk_test_root() + "/data/config/user/timer_sound.json");
    std::vector<tov_timer_view> full = entries();
    ASSERT_EQ(full.size(), (size_t)TOV_TIMER_EVENTS);
    struct {
        const char *what;
        int kind, n;
        const char *strategy;
    } refused[] = {
        {"one more than the alarm's own slot", TOV_TIMER_ALARM, 2, nullptr},
        {"one more than the table", TOV_TIMER_SOUND, TOV_TIMER_EVENTS, nullptr},
        {"one more than the week table", TOV_TIMER_SOUND, TOV_TIMER_WEEK_ENTRIES + 1, TK_PLAN_ALL_HOURS},
        {"a strategy that does not parse", TOV_TIMER_SOUND, 1, "0:1"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(replace(r.kind, r.n, S + 2 * D, r.strategy), 16) << r.what;
        std::vector<tov_timer_view> now = entries();
        ASSERT_EQ(now.size(), full.size()) << r.what;
        for (size_t i = 0; i < now.size(); i++)
            ASSERT_EQ(now[i].start, full[i].start) << r.what;
        EXPECT_EQ(tk_test_read(tk_test_root() + "/data/config/user/timer_sound.json"), file) << r.what;
    }
    TimerRequest alien = {TOV_TIMER_ALARM, ONCE_NOTIFY, 0, 1, 0};
    tov_timer_entry mixed[] = {{request, S + D, 60, nullptr}, {alien, S + D, 60, nullptr}};
    // The whole replacement fails on a single entry of another kind.
    EXPECT_EQ(tov_TIMER_replace_kind(TOV_TIMER_SOUND, mixed, 2, record, nullptr), 16) << "an entry of another kind";
    EXPECT_EQ(tov_TIMER_replace_kind(TOV_TIMER_SOUND, mixed, 1, nullptr, nullptr), 16) << "no callback";
    EXPECT_EQ(entries().size(), full.size());
    // A full table takes a new schedule of the same size for the kind.
    ASSERT_EQ(replace(TOV_TIMER_SOUND, TOV_TIMER_EVENTS - 1, S + 2 * D), 0);
    std::vector<tov_timer_view> v2 = entries();
    ASSERT_EQ(v2.size(), (size_t)TOV_TIMER_EVENTS);
    EXPECT_EQ(v2.back().start, (uint32_t)(S + 2 * D));
}

TEST_F(Timer, StrategyTexts)
{
    struct Row {
        const char *text;
        int rc;
        int on_hours;
    } rows[] = {
        {TK_PLAN_ALL_HOURS, 0, 168}, // masks above 2^31 are read unsigned
        {"0:1,1:0,2:0,3:0,4:0,5:0,6:16777215", 0, 25},
        {"6:0,5:0,4:0,3:0,2:0,1:0,0:3", 0, 2}, // day numbers are not used
        {"0:1,1:0,2:0,3:0,4:0,5:0", 16, 0},
        {"0:1,1:0,2:0,3:0,4:0,5:0,6:-1", 16, 0},
        {"0:1,1:0,2:0,3:0,4:0,5:0,6:4294967296", 16, 0},
        {"0;1,1:0,2:0,3:0,4:0,5:0,6:0", 16, 0},
        {"", 16, 0},
    };
    for (const Row &r : rows) {
        uint8_t hours[TOV_TIMER_WEEK_HOURS];
        // Parsing reads seven pairs by position. Six pairs, a negative mask, 2^32, a wrong
        // separator or an empty text is refused.
        ASSERT_EQ(tov_TIMER_strategy_hours(r.text, hours), r.rc) << r.text;
        int on = 0;
        for (uint8_t h : hours)
            on += h;
        if (r.rc == 0) {
            EXPECT_EQ(on, r.on_hours) << r.text;
        }
    }
    uint8_t hours[TOV_TIMER_WEEK_HOURS];
    tov_TIMER_strategy_hours("6:0,5:0,4:0,3:0,2:0,1:0,0:3", hours);
    // The bits of the seventh pair land at hours[120] and hours[121], whatever day number the pair
    // carries.
    EXPECT_EQ(hours[5 * 24 + 0] + hours[5 * 24 + 1], 2) << "by position, the seventh pair is Saturday";

    // A set takes a plan only when its pairs name the seven days in their
    // places; the reading above stays for the texts already stored.
    const struct {
        const char *text;
        int rc;
    } sets[] = {
        {TK_PLAN_ALL_HOURS, 0},
        {"6:0,5:0,4:0,3:0,2:0,1:0,0:3", 16},
        {"1:1,0:0,2:0,3:0,4:0,5:0,6:1", 16},
        {"0:1,1:0,2:0,3:0,4:0,5:0,7:1", 16},
        {"0:1,0:1,0:1,0:1,0:1,0:1,0:1", 16},
        {"0:1,1:0,2:0,3:0,4:0,5:0,5:1", 16},
        {"-1:1,1:0,2:0,3:0,4:0,5:0,6:1", 16},
        {"0:1,1:0,2:0,3:0,4:0,5:0", 16},
        {"", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1,", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1xyz", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:+5", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6: 5", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,+6:5", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:4294967296", 16},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:4294967295", 0},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1 ", 16},
    };
    // The check is stricter than parsing: exactly seven pairs, days 0..6 in order, unsigned masks
    // up to 4294967295, and no sign, blank or trailing text.
    for (const auto &r : sets)
        EXPECT_EQ(tov_TIMER_strategy_check(r.text), r.rc) << r.text;

    // A stored text as the engine reads it, in the form a set takes: its first
    // seven masks by place, named 0..6; a text the engine does not read has none.
    const struct {
        const char *text, *as_read;
    } read[] = {
        {"6:0,5:0,4:0,3:0,2:0,1:0,0:3", "0:0,1:0,2:0,3:0,4:0,5:0,6:3"},
        {"1:1,0:0,2:0,3:0,4:0,5:0,6:1", "0:1,1:0,2:0,3:0,4:0,5:0,6:1"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1xyz", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:+5", "0:1,1:1,2:1,3:1,4:1,5:1,6:5"},
        {"9:007,-1:0, 2:0,3:0,4:0,5:0,6:4294967295", "0:7,1:0,2:0,3:0,4:0,5:0,6:4294967295"},
        {TK_PLAN_ALL_HOURS, TK_PLAN_ALL_HOURS},
        {"0:1,1:0,2:0,3:0,4:0,5:0", nullptr},
        {"0:1,1:0,2:0,3:0,4:0,5:0,6:-1", nullptr},
        {"0:1,1:0,2:0,3:0,4:0,5:0,6:4294967296", nullptr},
        {"x", nullptr},
        {"", nullptr},
    };
    for (const auto &r : read) {
        SCOPED_TRACE(r.text);
        char out[TK_TIMER_STRATEGY_LEN] = "untouched";
        // On refusal the output buffer is left untouched, which the "untouched" text shows.
        ASSERT_EQ(tov_TIMER_strategy_as_read(r.text, out, sizeof out), r.as_read ? 0 : 16);
        EXPECT_STREQ(out, r.as_read ? r.as_read : "untouched");
        if (!r.as_read)
            continue;
        // A rewritten text always passes the check and parses to the same 168 hours as the text it
        // came from.
        EXPECT_EQ(tov_TIMER_strategy_check(out), 0);
        uint8_t sent[TOV_TIMER_WEEK_HOURS], held[TOV_TIMER_WEEK_HOURS];
        ASSERT_EQ(tov_TIMER_strategy_hours(r.text, sent), 0);
        ASSERT_EQ(tov_TIMER_strategy_hours(out, held), 0);
        EXPECT_EQ(memcmp(sent, held, sizeof sent), 0) << "the same hours";
    }
    // The rewritten text "0:0,1:0,2:0,3:0,4:0,5:0,6:3" has 27 characters and needs 28 bytes with
    // its terminator.
    char small[27] = "untouched";
    EXPECT_EQ(tov_TIMER_strategy_as_read("6:0,5:0,4:0,3:0,2:0,1:0,0:3", small, sizeof small), 16);
    EXPECT_STREQ(small, "untouched") << "a buffer one byte short";
    char fits[28];
    EXPECT_EQ(tov_TIMER_strategy_as_read("6:0,5:0,4:0,3:0,2:0,1:0,0:3", fits, sizeof fits), 0);
}

TimerRequest follow_up = {TOV_TIMER_CRUISE, ONCE_NOTIFY, 0, 2, 0};

// This runs inside a tick and calls add and delete on the engine from there.
int adds_and_deletes(TimerNotifyInfo *info)
{
    record(info);
    tov_TIMER_add_event(info->start + 3600, 60, &follow_up, record);
    tov_TIMER_del_kind(TOV_TIMER_REBOOT);
    return 0;
}

TEST_F(Timer, ACallbackThatChangesTheSchedulesDoesNotDeadlock)
{
    pin(S - 100);
    TimerRequest once = {TOV_TIMER_ALARM, ONCE_NOTIFY, 0, 1, 0};
    TimerRequest reboot = {TOV_TIMER_REBOOT, EVERYDAY_NOTIFY, 0, 1, 0};
    ASSERT_EQ(tov_TIMER_add_event(S, 60, &once, adds_and_deletes), 0);
    ASSERT_EQ(tov_TIMER_add_event(S + 7200, 60, &reboot, record), 0);
    pin(S);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> tick = done->get_future();
    // The tick runs on a detached thread, so a deadlock shows as a timeout instead of a hung test.
    // The promise is shared, so it outlives this test if that thread never ends.
    std::thread([done] {
        tov_TIMER_tick();
        done->set_value();
    }).detach();
    if (tick.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Nothing after this could take the engine's lock: end the program.
        fprintf(stderr, "the tick deadlocked in a callback that changes the schedules\n");
        // _Exit ends the process without running destructors or atexit handlers, any of which
        // might wait on the stuck lock.
        std::_Exit(1);
    }
    // The alarm fired once. Its callback deleted the reboot entry and left only the cruise event,
    // 3600 s after the alarm's start.
    ASSERT_EQ(take().size(), 1u);
    std::vector<tov_timer_view> v = entries();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].request.kind, TOV_TIMER_CRUISE);
    EXPECT_EQ(v[0].start, (uint32_t)(S + 3600));
}

// A detection kind's period as the plans keep it: opened by the start callback,
// ended when the kind's schedule is replaced. The end comes after a tick that
// runs while the schedule is being replaced has had its chance.
std::atomic<uint32_t> open_until{0};
std::future<void> racing_tick;

// The period stays open until start plus duration.
int open_period(TimerNotifyInfo *info)
{
    open_until = info->start + info->duration;
    return 0;
}

void end_periods(int)
{
    // The tick starts while the replacement is still under way and gets up to 1 s before the
    // period is closed. The future is kept so the test can wait for it.
    racing_tick = std::async(std::launch::async, [] { tov_TIMER_tick(); });
    racing_tick.wait_for(std::chrono::seconds(1));
    open_until = 0;
}

// A week-hour entry set inside its hour opens its period at the next tick, and
// the end of the old schedule's periods never closes it: a tick that came
// between the new entries going in and that end left the kind off for the rest
// of the hour, the entry marked as fired.
TEST_F(Timer, APeriodOpenedWhileItsScheduleIsReplacedStaysOpen)
{
    // S + 600 lies inside the hour that starts at 08:00 UTC.
    pin(S + 600);
    tov_timer_entry all_hours = {{TOV_TIMER_MOTION, 0, 0, 1, 0}, 0, 0, TK_PLAN_ALL_HOURS};
    ASSERT_EQ(tov_TIMER_replace_kind(TOV_TIMER_MOTION, &all_hours, 1, open_period, end_periods), 0);
    // The racing tick must finish before the test's own tick, so the order stays fixed.
    racing_tick.wait();
    tick_at(S + 600);
    // The period stays open to the end of the hour, S + 3600, even though the old periods were
    // ended after the new entry went in.
    EXPECT_EQ(open_until, (uint32_t)(S + 3600));
}

TEST_F(Timer, AnOvernightPlanRunsFrom22To6)
{
    tk_api_syscfg_set_sys_time_zone(28800000);
    // S - 16 h is Sunday 16:00 UTC, which is Monday 00:00 in UTC+8.
    const time_t monday_local = S - 16 * 3600; // Monday 00:00 in UTC+8
    pin(monday_local + 12 * 3600);
    // BeginTime 79200 is 22:00 and EndTime 21600 is 06:00. Because the end is earlier than the
    // begin, the period runs past midnight.
    cJSON *doc = cJSON_Parse(R"({"ShutdownPlan":[{"DayOfWeek":1,"BeginTime":79200,"EndTime":21600,)"
                             R"("RepeatDays":"mon","Enable":1}]})");
    ASSERT_EQ(tk_api_plan_set(doc, TOV_TIMER_SHUTDOWN, AUTO_DEFINE_NOTIFY, record), 0);
    // The plan fires 30 s early at 22:00 local, with a duration of 28800 s that ends at 06:00 the
    // next day.
    std::vector<Fire> f = tick_at(monday_local + 22 * 3600 - 30);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].start, (uint32_t)(monday_local + 22 * 3600)) << "starts at 22:00";
    EXPECT_EQ(f[0].start + f[0].duration, (uint32_t)(monday_local + D + 6 * 3600)) << "ends at 06:00";
    char buf[512];
    // Reading the plan back gives the stored BeginTime and EndTime, not the derived period.
    ASSERT_EQ(tk_api_plan_get(buf, sizeof buf, TOV_TIMER_SHUTDOWN), 0);
    cJSON *got = cJSON_Parse(buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(got, 0), "BeginTime")->valueint, 79200);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(got, 0), "EndTime")->valueint, 21600);
    cJSON_Delete(got);

    // A detection plan set at 23:00 starts at once and runs until 06:00.
    pin(monday_local + 23 * 3600);
    // The document now also carries the same plan under MotionDetectPlan.
    cJSON_AddItemToObject(doc, "MotionDetectPlan", cJSON_Duplicate(cJSON_GetObjectItem(doc, "ShutdownPlan"), 1));
    ASSERT_EQ(tk_api_plan_set(doc, TOV_TIMER_MOTION, AUTO_DEFINE_NOTIFY, record), 0);
    // Set at 23:00, inside the period, the motion kind fires during the set, with the same 06:00
    // end.
    f = take();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].start + f[0].duration, (uint32_t)(monday_local + D + 6 * 3600));
    cJSON_Delete(doc);
}

TEST_F(Timer, TheEnginesOwnTickFiresOnTime)
{
    // With the clock unpinned, only the engine's own 1 s tick can fire this event.
    tk_wallclock_pin(nullptr);
    struct timeval now;
    tk_wallclock_now(&now);
    TimerRequest once = {TOV_TIMER_ALARM, ONCE_NOTIFY, 0, 3, 0};
    // 20 s ahead is inside the 30 s early window, so the next tick fires it. The loop waits up to
    // 50 x 100 ms.
    ASSERT_EQ(tov_TIMER_add_event((uint32_t)now.tv_sec + 20, 60, &once, record), 0);
    std::vector<Fire> f;
    for (int i = 0; i < 50 && f.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f = take();
    }
    ASSERT_EQ(f.size(), 1u) << "fires within about a second, 20 s early";
    // The call ran on the engine's thread, not on the test's.
    EXPECT_NE(f[0].thread, std::this_thread::get_id());
    EXPECT_EQ(f[0].argument, 3);
}

} // namespace
