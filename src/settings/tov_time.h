// The camera's clock: date-time records and their arithmetic, the clock set from
// the time servers (SNTP) or the cloud, local time by the configured zone.
// The kernel clock holds UTC; local time is UTC plus "rw_sys_time_zone".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tk_os.h"

extern "C" {

// weekday 1 Monday .. 7 Sunday; year, month, day (and weekday) 0 for a time of day,
// whose day field may then hold a day count.
struct tov_date_time {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    int weekday;
};

// Source handed to the set-time callback: the clock came from the network (a time
// server or the cloud).
enum { TOV_TIME_SRC_NET = 2 };

typedef void (*tov_time_cb)(void *context, int source, const tov_date_time *rec);

// The date-time of the last setting, advanced every second; guarded by
// dvbtime_mutex_id.
extern tov_date_time utc_data_time;
extern tk_handle dvbtime_mutex_id;
// 1 once the clock has been set since start.
extern std::atomic<uint8_t> time_status;
extern int tov_time_source;

// Once: mutex, the one-second clock tick, the SNTP task, the zone check. An
// invalid zone is refused and logged but leaves the module running. 0, or 16 when
// the mutex, tick or task cannot be made (a later call makes what is missing).
int tov_TIME_init(void *context);
// Checks a zone index (0 none, 1..49: UTC+12 .. UTC-12 in half hours): 0 or 16.
int tov_TIME_Set_Zone(int index, int unused, int remainder_ms);
void tov_TIME_set_callback(tov_time_cb cb, void *context);
// 0 when the clock has been set since start, else 16.
int tov_TIME_is_set(void);
// The current UTC date and time: 0, or 16 when not started or rec is NULL.
int tov_TIME_get_now(tov_date_time *rec);
int64_t tov_TIME_now_ms(void);
int64_t tov_TIME_monotonic_ms(void);
// Registers the cloud time callback and starts "ip_time_task" (once).
int tov_TIME_start_sntp(void);
// The cloud client's time callback: ms since the epoch (0 is ignored). Always 0.
int tov_TIME_set_from_cloud(int64_t ms);
// Records a setting of the clock: utc_data_time, time_status, the callback.
void tov_TIME_apply(const tov_date_time *rec);
void tov_TIME_set_local(const tov_date_time *rec, int source);

// The cloud client's side of the clock. Until the cloud module registers them,
// the defaults log that there is no cloud client.
typedef int (*tov_time_cloud_cb)(int64_t ms);
typedef int (*tov_time_set_cb_fn)(tov_time_cloud_cb cb);
typedef int (*tov_time_query_fn)(void);
// NULL restores a default.
void tov_TIME_client_hooks_register(tov_time_set_cb_fn set_time_cb, tov_time_query_fn query_time);

/* Date arithmetic */
void tov_TIME_from_seconds(tov_date_time *rec, time_t utc_seconds);
void tov_TIME_from_tm(tov_date_time *rec, const struct tm *tm);
uint32_t tov_TIME_to_seconds(const tov_date_time *rec);
int tov_TIME_weekday(int year, int month, int day);
// Advances a record by one second, carrying into the date.
void tov_TIME_add_second(tov_date_time *rec);
// Zone index 25 - 2h for an offset in ms east of UTC (h whole hours, toward zero).
int tov_TIME_zone_index(long long zone_ms);

/* Local time */
// "rw_sys_time_zone" in seconds east of UTC (0 when it cannot be read).
long tov_TIME_zone_seconds(void);
// out = the UTC time of the given local time of day on weekday 1..7 of this week
// (a weekday 6 days ahead is taken as yesterday). Always 0.
int tov_TIME_relative_time_to_utc_time(uint32_t *out, int seconds_of_day, int weekday);
// The local time of day and weekday (1..7, may be NULL) of a UTC time. Always 0.
int tov_TIME_utc_to_relative_time(int *seconds_of_day, int *weekday, uint32_t utc_seconds);
// The local record of a UTC time (for log lines).
void tov_TIME_local_record(tov_date_time *rec, time_t utc_seconds);

} // extern "C"
