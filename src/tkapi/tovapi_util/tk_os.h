// OS layer: named tasks, tick timers, semaphores, message queues, mutexes and
// memory wrappers shared by the three programs. Every operation returns one of
// the result codes below and logs its own failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

extern "C" {

enum {
    TK_OK = 0,
    TK_ERR_PARAM = 1,    // bad parameter or handle
    TK_ERR_NOMEM = 2,
    TK_ERR_TIMEOUT = 11, // a timed wait expired, or a no-wait call would have waited
    TK_ERR_NOINIT = 13,
    TK_ERR_BUFSIZE = 15,
    TK_ERR_FAIL = 16,    // system call failed, table full, wrong state
};

// Semaphore, queue and mutex handles. 0 and -1 are never valid.
typedef uintptr_t tk_handle;
#define TK_HANDLE_BAD(h) ((h) == 0 || (h) == (tk_handle)-1)

#define TK_WAIT_FOREVER (-1L)
#define MAX_OS_NAME_NUM 60
#define TK_TASK_MAX 80
#define TK_TASK_MIN_STACK 0x20000
#define TK_TASK_PRIO_MIN 40
#define TK_TASK_PRIO_MAX 88
#define TK_TICK_MAX 25
#define TK_QUEUE_MAGIC 0x98765432u
#define TK_QUEUE_MSG_SIZE 16

/* Tasks */
typedef void (*tk_task_entry)(void *arg);

int tk_task_table_init(void);
int tk_os_start(void);
// out_id gets the new task id (1, 2, ...) or -1 on failure. Stack below 128 KiB is
// raised; priority is clamped to 40..88 and mapped to a nice value.
int tk_task_create(long *out_id, const char *name, tk_task_entry entry, void *arg,
                   long reserved, size_t stack_size, int priority);
// Asks the task to stop: it sees tk_task_stop_requested() and its tk_sleep_ms ends
// early. Threads are never cancelled asynchronously.
int tk_task_cancel(long task_id);
// Frees the slot and waits for the thread to end.
int tk_task_destroy(long task_id);
// True inside a task that tk_task_cancel asked to stop.
bool tk_task_stop_requested(void);
// Sleeps ms milliseconds. In a task a stop request ends it early; elsewhere a
// caught signal does.
int tk_sleep_ms(unsigned long ms);
// Tests only: every later tk_sleep_ms lasts ms / divisor, but at least 1 ms when
// ms is not 0 (1, the default: real time), so the long waits of a path can run on
// a short clock.
void tk_sleep_scale_set(unsigned divisor);
// Tests only: sets the divisor from TK_TEST_SLEEP_SCALE when the environment has
// it (a test that starts a program does; a board never does). Programs call it
// once at start, so their long fixed pauses can run on a short clock in tests.
void tk_sleep_scale_from_env(void);

// A copy of one used slot of the task table.
typedef struct {
    char name[MAX_OS_NAME_NUM];
    long task_id;
    pid_t kernel_tid;
    int priority;
    int state;
} tk_task_view;
// Copies up to max used slots; returns how many.
int tk_task_snapshot(tk_task_view *out, int max);

/* Tick timers: 25 slots served by the task "TickCB" on the monotonic clock. */
typedef void (*tk_tick_cb)(long slot, uintptr_t arg, int reason);

void tk_tick_init(void);
int tk_tick_create(long *out_slot, tk_tick_cb cb, uintptr_t arg);
int tk_tick_set(long slot, uint8_t one_shot, uint32_t period_ms);
int tk_tick_start(long slot);
int tk_tick_stop(long slot);
int tk_tick_get_ms(uint32_t *out_ms);
int tk_tick_elapsed_ms(const struct timeval *since, uint32_t *out_ms);
// later - earlier modulo 2^32, so a count that wrapped still gives the right span.
uint32_t tk_tick_diff_ms(uint32_t earlier, uint32_t later);

/* Semaphores */
int tk_sem_create(tk_handle *out, const char *name, unsigned value);
int tk_sem_wait(tk_handle sem);
int tk_sem_wait_timeout(tk_handle sem, long ms);
int tk_sem_post(tk_handle sem);

/* Message queues of fixed-size messages. Time-outs: -1 waits, 0 does not. */
int tk_queue_create_ex(tk_handle *out, const char *name, uint32_t depth, uint32_t msg_size);
int tk_queue_create(tk_handle *out, const char *name, uint32_t depth);
int tk_queue_send_ex(tk_handle queue, const void *msg, uint32_t len, long timeout_ms);
int tk_queue_send(tk_handle queue, const void *msg, long timeout_ms);
int tk_queue_receive_ex(tk_handle queue, void *buf, uint32_t len, long timeout_ms);
int tk_queue_receive(tk_handle queue, void *buf, long timeout_ms);

/* Mutexes. A lock with ms other than -1 gives up after ms (result 16). */
int tk_mutex_create(tk_handle *out);
int tk_mutex_create_recursive(tk_handle *out);
int tk_mutex_destroy(tk_handle mutex);
int tk_mutex_lock(tk_handle mutex, long ms);
int tk_mutex_unlock(tk_handle mutex);

/* Memory */
void *tk_mem_malloc(size_t size);
void *tk_mem_realloc(void *block, size_t size);
void tk_mem_free(void *block);

// Absolute deadline ms from now on the monotonic clock, for the timed waits above.
void message_receive_timeout(struct timespec *abs, long ms);

} // extern "C"
