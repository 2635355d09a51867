// The camera's time of day. On the host it is the machine's clock plus an offset
// that belongs to the root and is shared by every program of that root; setting
// the time moves the offset, never the machine's clock. Relative timing (time-outs,
// timers) never uses this clock: see tk_monotonic_ms.
#pragma once

#include <cstdint>
#include <sys/time.h>

void tk_wallclock_now(struct timeval *tv);
// Sets the camera's time of day. 0, or -1 when tv is NULL or out of range.
int tk_wallclock_set(const struct timeval *tv);
// Current offset from the machine's clock in microseconds.
int64_t tk_wallclock_offset_us(void);

// Freezes this process's view of the time of day (tests that need an exact
// instant); NULL lets it run again.
void tk_wallclock_pin(const struct timeval *tv);

// The monotonic clock, unaffected by any setting of the time.
uint64_t tk_monotonic_ms(void);
uint64_t tk_monotonic_us(void);
