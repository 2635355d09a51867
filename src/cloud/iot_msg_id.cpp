// Message identifiers: the local date and time to the millisecond, then a counter
// of the identifiers made within that millisecond. The counter is shared by all
// threads, so it is taken under a lock: two threads never get the same identifier.
#include "iot_msg.h"

#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

std::mutex id_mutex;
char last_stamp[32];
int stamp_count;

} // namespace

char *iot_msg_make_msg_id(char *buffer)
{
    std::lock_guard<std::mutex> lock(id_mutex);
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t seconds = tv.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);
    char stamp[32];
    size_t n = strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    snprintf(stamp + n, sizeof stamp - n, "%03ld", (long)(tv.tv_usec / 1000));

    if (strcmp(stamp, last_stamp) != 0) {
        memcpy(last_stamp, stamp, sizeof stamp);
        stamp_count = 1;
    } else {
        stamp_count++;
    }
    snprintf(buffer, IOT_MSG_TEXT_MAX, "%.17s%02d", stamp, stamp_count);
    return buffer;
}
