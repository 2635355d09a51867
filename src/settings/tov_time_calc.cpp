// Date-time arithmetic for the clock and the schedules: Gregorian day counts,
// weekdays (1 Monday .. 7 Sunday) and records without a date.
#include "tov_time.h"

#include <cstring>

namespace {

bool leap_year(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int month_days(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12, because it indexes the table directly.
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

} // namespace

void tov_TIME_from_tm(tov_date_time *rec, const struct tm *tm)
{
    rec->year = (uint16_t)(tm->tm_year + 1900);
    rec->month = (uint8_t)(tm->tm_mon + 1);
    rec->day = (uint8_t)tm->tm_mday;
    rec->hour = (uint8_t)tm->tm_hour;
    rec->minute = (uint8_t)tm->tm_min;
    rec->second = (uint8_t)tm->tm_sec;
    // The first day, 1970-01-01, becomes a dateless time of day. So tov_TIME_from_seconds on a
    // value under 86400 gives a record that tov_TIME_to_seconds reads back through its day-count
    // branch.
    if (rec->year == 1970 && rec->month == 1 && rec->day == 1) {
        rec->year = rec->month = rec->day = 0;
        rec->weekday = 0;
    } else {
        rec->weekday = tm->tm_wday == 0 ? 7 : tm->tm_wday;
    }
}

void tov_TIME_from_seconds(tov_date_time *rec, time_t utc_seconds)
{
    struct tm tm;
    if (!gmtime_r(&utc_seconds, &tm)) {
        memset(rec, 0, sizeof *rec);
        return;
    }
    tov_TIME_from_tm(rec, &tm);
}

uint32_t tov_TIME_to_seconds(const tov_date_time *rec)
{
    if (!rec)
        return 0;
    uint32_t tod = rec->hour * 3600u + rec->minute * 60u + rec->second;
    if (!rec->year || !rec->month)
        return rec->day * 86400u + tod;
    uint32_t y = rec->year, m = rec->month;
    // Moving January and February to the end of the previous year puts the leap day last in the
    // year. The day sums then need no leap test.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    m -= 2; // March is 1, February 12
    // The constant makes 1970-01-01 day 0: y = 1969 and m = 11 give 718685 + 492 - 19 + 4 + 336 +
    // 1 = 719499.
    uint32_t days = 365 * y + y / 4 - y / 100 + y / 400 + 367 * m / 12 + rec->day - 719499;
    return days * 86400u + tod;
}

int tov_TIME_weekday(int year, int month, int day)
{
    int y = year, m = month;
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    // Yields 1 for Monday through 7 for Sunday. For 1970-01-01 the sum is 2481, and 2481 % 7 + 1 =
    // 4, a Thursday.
    return (day + 2 * m + (3 * m + 3) / 5 + y + y / 4 - y / 100 + y / 400) % 7 + 1;
}

void tov_TIME_add_second(tov_date_time *rec)
{
    if (++rec->second < 60)
        return;
    rec->second = 0;
    if (++rec->minute < 60)
        return;
    rec->minute = 0;
    if (++rec->hour < 24)
        return;
    rec->hour = 0;
    if (!rec->year) { // a time of day counts days
        rec->day++;
        return;
    }
    if (++rec->day > month_days(rec->year, rec->month)) {
        rec->day = 1;
        if (++rec->month > 12) {
            rec->month = 1;
            rec->year++;
        }
    }
    rec->weekday = tov_TIME_weekday(rec->year, rec->month, rec->day);
}

int tov_TIME_zone_index(long long zone_ms)
{
    // Division truncates toward zero, so any half-hour part is dropped. +8 h (28800000 ms) gives
    // 9, and -5 h gives 35.
    return 25 - 2 * (int)(zone_ms / 3600000);
}
