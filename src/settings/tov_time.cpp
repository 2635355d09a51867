// The time module's state: start-up, the zone check, the record of the last
// setting with its one-second tick, and the clock set from the cloud. Setting the
// clock moves the camera's time of day (tk_wallclock_set), which on the host is
// the root's shared offset; the machine's clock is never touched.
#include "tov_time.h"
#include "tov_sntp.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syslog.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>
#include <mutex>

tov_date_time utc_data_time;
tk_handle dvbtime_mutex_id;
std::atomic<uint8_t> time_status{0};
int tov_time_source;

namespace {

std::mutex init_lock; // serialises tov_TIME_init against itself
bool started;
long tick_slot = -1;
std::atomic<bool> ready{false}; // the mutex exists: get_now works

std::mutex cb_lock;
tov_time_cb localtimecb;
void *gtimeConData;

void clock_tick(long slot, uintptr_t arg, int reason)
{
    if (tk_mutex_lock(dvbtime_mutex_id, -1) != TK_OK)
        return;
    tov_TIME_add_second(&utc_data_time);
    tk_mutex_unlock(dvbtime_mutex_id);
}

bool make_tick(void)
{
    if (tick_slot >= 0)
        return true;
    long slot = -1;
    tk_tick_init();
    if (tk_tick_create(&slot, clock_tick, 0) != TK_OK || tk_tick_set(slot, 0, 1000) != TK_OK ||
        tk_tick_start(slot) != TK_OK) {
        tk_log_error("create the time tick failed.");
        return false;
    }
    tick_slot = slot;
    return true;
}

// "who::settimeofday from ... to ..." with the local times before and after;
// a setting from the time servers also goes to tk_syslog (level 2: the console).
void log_set(const char *who, time_t before, time_t after, bool persistent)
{
    tov_date_time b, a;
    tov_TIME_local_record(&b, before);
    tov_TIME_local_record(&a, after);
    char line[160];
    snprintf(line, sizeof line, "%s::settimeofday from %04d-%02d-%02d %02d:%02d:%02d to %d-%d-%d %02d:%02d:%02d\n",
             who, b.year, b.month, b.day, b.hour, b.minute, b.second, a.year, a.month, a.day, a.hour, a.minute,
             a.second);
    tk_log_error("%s", line);
    if (persistent)
        tk_syslog(2, "%s", line);
}

} // namespace

int tov_TIME_init(void *context)
{
    std::lock_guard<std::mutex> guard(init_lock);
    if (started)
        return 0;
    time_status = 0;
    if (TK_HANDLE_BAD(dvbtime_mutex_id) && tk_mutex_create(&dvbtime_mutex_id) != TK_OK) {
        tk_log_error("create the mutex failed. ! ");
        return TK_ERR_FAIL;
    }
    ready = true;
    if (!make_tick() || tov_TIME_start_sntp() != TK_OK)
        return TK_ERR_FAIL;
    // A zone the module cannot name is refused, but local time still follows the
    // stored offset, so schedules and the clock keep working.
    tov_TIME_Set_Zone(tov_TIME_zone_index(tk_api_syscfg_get_sys_time_zone()), 0, 0);
    started = true;
    return 0;
}

int tov_TIME_Set_Zone(int index, int unused, int remainder_ms)
{
    tk_log_info("tov_TIME_Set_Zone timezone=%d", index);
    if (index < 0 || index > 49) {
        tk_log_error("timezone=%d is not in the scope", index);
        return TK_ERR_FAIL;
    }
    return 0;
}

void tov_TIME_set_callback(tov_time_cb cb, void *context)
{
    std::lock_guard<std::mutex> guard(cb_lock);
    localtimecb = cb;
    gtimeConData = context;
}

int tov_TIME_is_set(void)
{
    return time_status == 1 ? 0 : TK_ERR_FAIL;
}

int tov_TIME_get_now(tov_date_time *rec)
{
    if (!ready || !rec)
        return TK_ERR_FAIL;
    struct timeval tv;
    tk_wallclock_now(&tv);
    tov_TIME_from_seconds(rec, tv.tv_sec);
    return 0;
}

int64_t tov_TIME_now_ms(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

int64_t tov_TIME_monotonic_ms(void)
{
    return (int64_t)tk_monotonic_ms();
}

void tov_TIME_set_local(const tov_date_time *rec, int source)
{
    if (!rec)
        return;
    if (ready && tk_mutex_lock(dvbtime_mutex_id, -1) == TK_OK) {
        utc_data_time = *rec;
        tk_mutex_unlock(dvbtime_mutex_id);
    }
    tk_log_debug("utc_data_time for test: %.4d_%.2d_%.2d %.2d:%.2d:%.2d\n", rec->year, rec->month, rec->day,
                 rec->hour, rec->minute, rec->second);
    time_status = 1;
    tov_time_cb cb;
    void *context;
    {
        std::lock_guard<std::mutex> guard(cb_lock);
        cb = localtimecb;
        context = gtimeConData;
    }
    // Outside every lock: the callback may read the time module.
    if (cb)
        cb(context, source, rec);
}

void tov_TIME_apply(const tov_date_time *rec)
{
    tov_TIME_set_local(rec, TOV_TIME_SRC_NET);
    tk_log_debug("ip set local time: %.4d_%.2d_%.2d %.2d:%.2d:%.2d\n", rec->year, rec->month, rec->day, rec->hour,
                 rec->minute, rec->second);
}

int tov_TIME_set_from_cloud(int64_t ms)
{
    tk_log_info("set ali_time %lld ", (long long)ms);
    if (ms == 0)
        return 0;
    struct timeval before, tv = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000 * 1000)};
    tk_wallclock_now(&before);
    if (tk_wallclock_set(&tv) != 0) {
        // The clock did not move: nothing is reported as set.
        tk_log_error("settimeofday");
        return 0;
    }
    log_set("ali", before.tv_sec, tv.tv_sec, false);
    tov_date_time rec;
    tov_TIME_from_seconds(&rec, tv.tv_sec);
    tov_TIME_apply(&rec);
    tov_sntp_cloud_time_set();
    return 0;
}

void tov_TIME_log_set(time_t before, time_t after)
{
    log_set("ntp", before, after, true);
}
