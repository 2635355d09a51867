// Helpers shared inside the OS layer and logging; not for other modules.
#pragma once

#include <pthread.h>

// Locks m, giving up after ms milliseconds on the monotonic clock (-1: no limit).
// Returns 0 or the pthread error (ETIMEDOUT when the time ran out).
int tk_os_mutex_timedlock(pthread_mutex_t *m, long ms);
