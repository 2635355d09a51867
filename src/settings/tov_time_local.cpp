// Local time: UTC plus "rw_sys_time_zone". Week plans are kept as a local time of
// day on a weekday and turned into UTC times of the current week and back.
#include "tov_time.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

long tov_TIME_zone_seconds(void)
{
    long long ms = tk_api_syscfg_get_sys_time_zone();
    // A -1 from the configuration is read as no offset. Milliseconds are truncated to whole
    // seconds.
    return ms == -1 ? 0 : (long)(ms / 1000);
}

void tov_TIME_local_record(tov_date_time *rec, time_t utc_seconds)
{
    tov_TIME_from_seconds(rec, utc_seconds + tov_TIME_zone_seconds());
}

int tov_TIME_relative_time_to_utc_time(uint32_t *out, int seconds_of_day, int weekday)
{
    long zone = tov_TIME_zone_seconds();
    struct timeval now;
    tk_wallclock_now(&now);
    time_t local = now.tv_sec + zone;
    struct tm tm;
    gmtime_r(&local, &tm);
    int today = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    tk_log_info("secs:%d to hours:%d minutes:%d secs:%d", seconds_of_day, seconds_of_day / 3600,
                seconds_of_day % 3600 / 60, seconds_of_day % 60);
    // days runs from -6 to 6. It is 6 only when Sunday is asked on a Monday, and that Sunday is
    // taken as yesterday.
    int days = weekday - today;
    if (days == 6) {
        tk_log_info("today is first day of the week");
        days = -1;
    }
    // Floor modulo keeps midnight right even when local is negative.
    time_t midnight = local - (local % 86400 + 86400) % 86400;
    if (out)
        *out = (uint32_t)(midnight + (time_t)days * 86400 + seconds_of_day - zone);
    return 0;
}

int tov_TIME_utc_to_relative_time(int *seconds_of_day, int *weekday, uint32_t utc_seconds)
{
    // Shifting by the zone and breaking the result down as UTC yields local fields without using
    // the process time zone.
    time_t local = (time_t)utc_seconds + tov_TIME_zone_seconds();
    struct tm tm;
    gmtime_r(&local, &tm);
    if (seconds_of_day)
        *seconds_of_day = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (weekday)
        *weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    return 0;
}
