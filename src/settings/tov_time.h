// The camera's clock: date-time records and their arithmetic, the clock set from
// the time servers (SNTP) or the cloud, local time by the configured zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tk_os.h"

// weekday 1 Monday .. 7 Sunday; year, month, day (and weekday) 0 for a time of day,
// whose day field may then hold a day count.
struct tov_date_time {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    int weekday;
};

// Sources handed to the set-time callback.
enum { TOV_TIME_SRC_SNTP = 2 };

typedef void (*tov_time_cb)(void *context, int source, const tov_date_time *rec);

extern tov_date_time utc_data_time;
extern tk_handle dvbtime_mutex_id;
extern uint8_t time_status;

int tov_TIME_init(void *context);
int tov_TIME_Set_Zone(int index, int unused, int remainder_ms);
void tov_TIME_set_callback(tov_time_cb cb, void *context);
int tov_TIME_is_set(void);
int tov_TIME_get_now(tov_date_time *rec);
int64_t tov_TIME_now_ms(void);
int64_t tov_TIME_monotonic_ms(void);
int tov_TIME_start_sntp(void);
int tov_TIME_set_from_cloud(int64_t ms);
void tov_TIME_apply(const tov_date_time *rec);

/* Date arithmetic */
void tov_TIME_from_seconds(tov_date_time *rec, time_t utc_seconds);
void tov_TIME_from_tm(tov_date_time *rec, const struct tm *tm);
uint32_t tov_TIME_to_seconds(const tov_date_time *rec);
int tov_TIME_weekday(int year, int month, int day);
// Advances a record by one second, carrying into the date.
void tov_TIME_add_second(tov_date_time *rec);
// Zone index 1..49 (UTC+12 .. UTC-12 in half hours) for an offset in ms east of UTC.
int tov_TIME_zone_index(long zone_ms);
