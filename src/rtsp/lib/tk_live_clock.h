// The library's clock. The scheduler, RTP time stamps, RTCP, sink pacing and
// client-session times all read the monotonic clock, so a change of the camera's
// time of day never stalls or rushes a stream.
#pragma once

#include <cstdint>
#include <sys/time.h>

// CLOCK_MONOTONIC as seconds and microseconds; always returns 0.
int tk_live_gettimeofday(struct timeval *tv);
// The same clock in microseconds.
int64_t tk_live_now_us(void);

inline int64_t tk_live_timeval_us(const struct timeval &tv)
{
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}
