/*
 * Reads CLOCK_MONOTONIC and turns it into a timeval or into microseconds, so library times ignore
 * changes to the wall clock.
 */
#include "tk_live_clock.h"

#include <time.h>

int tk_live_gettimeofday(struct timeval *tv)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

int64_t tk_live_now_us(void)
{
    struct timeval tv;
    tk_live_gettimeofday(&tv);
    return tk_live_timeval_us(tv);
}
