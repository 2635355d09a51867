// The platform's small OS library: its own console logger, counting semaphores,
// mutexes and a ring of pointers. Handles are pointer-sized; 0 is never valid.
#pragma once

#include <cstdint>

extern "C" {

typedef uintptr_t OS_HANDLE;

/* Logger of the platform libraries (output 0: the console). */
enum { OS_LOG_ERROR = 0, OS_LOG_WARN = 1, OS_LOG_INFO = 2, OS_LOG_DEBUG = 3 };

// output 0 writes to standard error; enable 0 silences the library.
int OS_logInit(int output, int flags, int enable);
// Size of one log file and how many are kept. Kept for file outputs; the console
// ignores them.
int OS_logSetParam(int file_size, int file_count);
// Lines up to grade are written (module 0: every module).
int OS_logSetGrade(int module, int grade);
void OS_log(int grade, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Counting semaphores. A wait of -1 ms has no limit; waits run on the monotonic clock. */
OS_HANDLE OS_semCreate(int initial);
// 0 when taken, -1 on a time-out or a bad handle.
int OS_semTake(OS_HANDLE sem, int timeout_ms);
int OS_semGive(OS_HANDLE sem);
int OS_semDelete(OS_HANDLE sem);

/* Mutexes */
OS_HANDLE OS_mutexCreate(void);
int OS_mutexLock(OS_HANDLE mutex);
int OS_mutexUnlock(OS_HANDLE mutex);
int OS_mutexDelete(OS_HANDLE mutex);

/* Buffer ring: a first-in first-out ring of 2^order pointers. It takes no lock of
   its own: its owner serialises every call. */
typedef void (*brc_release_fn)(void *item, void *ctx);

void *brc_init(int order);             // order 1..20; null on failure
// Releases what is still queued through the release function (when set) and frees the ring.
void brc_deinit(void *ring);
void brc_set_release(void *ring, brc_release_fn fn, void *ctx);
int brc_put(void *ring, void *item);   // 0, or -1 when full
int brc_get(void *ring, void **item);  // 0, or -1 when empty
int brc_count(void *ring);
int brc_capacity(void *ring);

} // extern "C"
