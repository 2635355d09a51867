// Week plans: a set of weekdays at a local time of day becomes one EVERYWEEK event
// per day of the current week, and a strategy text becomes a week-hour entry.
#include "tov_timer.h"
#include "tov_time.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_timer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int tov_TIMER_weekday_starts(uint32_t start, int week_flags, uint32_t starts[7])
{
    int time_of_day = 0;
    tov_TIME_utc_to_relative_time(&time_of_day, nullptr, start);
    tk_log_info("relative time:%d\n", time_of_day);
    int n = 0;
    for (int weekday = 1; weekday <= 7; weekday++) {
        if (!(week_flags & (1 << (weekday - 1))))
            continue;
        tov_TIME_relative_time_to_utc_time(&starts[n], time_of_day, weekday);
        tk_log_info("new time:%lu\n", (unsigned long)starts[n]);
        n++;
    }
    return n;
}

int tov_TIMER_add_weekdays(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb)
{
    if (!request || request->notify_type != AUTO_DEFINE_NOTIFY)
        return TK_ERR_FAIL;
    uint32_t starts[7];
    int days = tov_TIMER_weekday_starts(start, request->week_flags, starts);
    int rc = 0;
    request->notify_type = EVERYWEEK_NOTIFY;
    for (int i = 0; i < days; i++) {
        int r = tov_TIMER_add_event(starts[i], duration, request, cb);
        if (r != 0)
            rc = r;
    }
    return rc;
}

int tov_TIMER_add_this_week(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb)
{
    if (!request)
        return TK_ERR_FAIL;
    if (request->notify_type == AUTO_DEFINE_NOTIFY)
        return tov_TIMER_add_weekdays(start, duration, request, cb);
    int time_of_day = 0, weekday = 1;
    tov_TIME_utc_to_relative_time(&time_of_day, &weekday, start);
    uint32_t this_week = 0;
    tov_TIME_relative_time_to_utc_time(&this_week, time_of_day, weekday);
    return tov_TIMER_add_event(this_week, duration, request, cb);
}

namespace {

// The seven masks of a strategy text as the engine reads them: by place, Sunday
// first, each pair's day number skipped and anything after the seventh mask
// ignored. Masks are unsigned: the all-hours mask has bit 31 set. False when it
// does not hold seven pairs.
bool strategy_masks(const char *strategy, uint32_t masks[7])
{
    const char *p = strategy;
    for (int pair = 0; pair < 7; pair++) {
        char *end;
        strtol(p, &end, 10);
        if (end == p || *end != ':')
            return false;
        p = end + 1;
        errno = 0;
        unsigned long long mask = strtoull(p, &end, 10);
        if (end == p || *p == '-' || errno == ERANGE || mask > 0xFFFFFFFFull)
            return false;
        masks[pair] = (uint32_t)mask;
        p = end;
        if (pair < 6) {
            if (*p != ',')
                return false;
            p++;
        }
    }
    return true;
}

} // namespace

int tov_TIMER_strategy_hours(const char *strategy, uint8_t hours[TOV_TIMER_WEEK_HOURS])
{
    if (!strategy || !hours)
        return TK_ERR_FAIL;
    memset(hours, 0, TOV_TIMER_WEEK_HOURS);
    uint32_t masks[7];
    if (!strategy_masks(strategy, masks))
        return TK_ERR_FAIL;
    for (int pair = 0; pair < 7; pair++) {
        int weekday = pair == 0 ? 7 : pair;
        for (int h = 0; h < 24; h++)
            hours[(weekday - 1) * 24 + h] = (masks[pair] >> h) & 1;
    }
    return 0;
}

int tov_TIMER_strategy_as_read(const char *strategy, char *out, size_t len)
{
    uint32_t masks[7];
    if (!strategy || !out || !strategy_masks(strategy, masks))
        return TK_ERR_FAIL;
    char text[TK_TIMER_STRATEGY_LEN];
    int n = snprintf(text, sizeof text, "0:%u,1:%u,2:%u,3:%u,4:%u,5:%u,6:%u", (unsigned)masks[0],
                     (unsigned)masks[1], (unsigned)masks[2], (unsigned)masks[3], (unsigned)masks[4],
                     (unsigned)masks[5], (unsigned)masks[6]);
    if (n < 0 || (size_t)n >= len)
        return TK_ERR_FAIL;
    memcpy(out, text, (size_t)n + 1);
    return 0;
}

namespace {

// A run of decimal digits at *p, at most max, into *value; no sign, blank or
// anything else: the engine's reader would take "+5" or " 5" and stop at "1xyz".
bool whole_digits(const char **p, unsigned long long max, unsigned long long *value)
{
    const char *s = *p;
    unsigned long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (unsigned)(*s - '0');
        if (v > max)
            return false;
    }
    if (s == *p)
        return false;
    *p = s;
    *value = v;
    return true;
}

// Exactly seven day:mask pairs and nothing after them, naming the days 0..6 in
// their order. The engine reads a pair's day from its place, so a number other
// than its place (a day out of order, outside the week or named twice) or an
// eighth pair says something the plan would not do.
bool strategy_days_in_place(const char *strategy)
{
    const char *p = strategy;
    for (unsigned long long pair = 0; pair < 7; pair++) {
        unsigned long long day = 0, mask = 0;
        if (!whole_digits(&p, 6, &day) || day != pair || *p++ != ':' || !whole_digits(&p, 0xFFFFFFFFull, &mask))
            return false;
        if (*p != (pair < 6 ? ',' : '\0'))
            return false;
        p++;
    }
    return true;
}

} // namespace

int tov_TIMER_strategy_check(const char *strategy)
{
    uint8_t hours[TOV_TIMER_WEEK_HOURS];
    // The timer file keeps the text itself: a longer one would come back cut.
    if (tov_TIMER_strategy_hours(strategy, hours) != 0 || strlen(strategy) >= TK_TIMER_STRATEGY_LEN ||
        !strategy_days_in_place(strategy)) {
        tk_log_error("strategy [%.160s] is not seven day:mask pairs of the days 0..6 in order", strategy ? strategy : "(null)");
        return TK_ERR_FAIL;
    }
    return 0;
}

int tov_TIMER_add_strategy(const char *strategy, TimerRequest *request, TimerNotifyFunc cb)
{
    uint8_t hours[TOV_TIMER_WEEK_HOURS];
    if (tov_TIMER_strategy_hours(strategy, hours) != 0) {
        tk_log_error("strategy [%s] is not seven day:mask pairs", strategy ? strategy : "(null)");
        return TK_ERR_FAIL;
    }
    return tov_TIMER_add_week_entry(hours, request, cb);
}

int tov_TIMER_set_strategy(const char *strategy, int kind, int argument, TimerNotifyFunc cb)
{
    uint8_t hours[TOV_TIMER_WEEK_HOURS];
    if (tov_TIMER_strategy_hours(strategy, hours) != 0) {
        tk_log_error("strategy [%s] is not seven day:mask pairs", strategy ? strategy : "(null)");
        return TK_ERR_FAIL;
    }
    TimerRequest request = {kind, 0, 0, argument, 0};
    if (tov_TIMER_store_strategy(strategy, &request) != 0)
        return TK_ERR_FAIL;
    return tov_TIMER_add_week_entry(hours, &request, cb);
}
