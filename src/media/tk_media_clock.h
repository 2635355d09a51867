// Microseconds on the monotonic clock, for the media timing checks and waits.
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t tk_media_monotonic_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}
