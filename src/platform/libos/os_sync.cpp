// Counting semaphores and mutexes of the platform library. Timed waits run on the
// monotonic clock, so a change of the time of day neither ends nor stretches them.
#include "libos.h"

#include <ctime>
#include <new>
#include <pthread.h>

namespace {

// The count is read and changed only under the mutex. Each give signals `cond` once.
struct os_sem {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    unsigned count;
};

os_sem *sem_of(OS_HANDLE h)
{
    return h == 0 ? nullptr : reinterpret_cast<os_sem *>(h);
}

// The seconds are carried: now {5 s, 900000000 ns} plus 250 ms gives 1150000000 ns, which becomes
// {6 s, 150000000 ns}.
void deadline_after(struct timespec *abs, int ms)
{
    clock_gettime(CLOCK_MONOTONIC, abs);
    abs->tv_sec += ms / 1000;
    abs->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (abs->tv_nsec >= 1000000000L) {
        abs->tv_sec++;
        abs->tv_nsec -= 1000000000L;
    }
}

} // namespace

OS_HANDLE OS_semCreate(int initial)
{
    // A negative initial count yields the invalid handle 0.
    if (initial < 0)
        return 0;
    auto *s = new (std::nothrow) os_sem;
    if (!s)
        return 0;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The condition must wait on the same clock that `deadline_after` reads, or timed waits would
    // end at the wrong moment.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s->cond, &attr);
    pthread_condattr_destroy(&attr);
    s->count = (unsigned)initial;
    return reinterpret_cast<OS_HANDLE>(s);
}

int OS_semTake(OS_HANDLE sem, int timeout_ms)
{
    os_sem *s = sem_of(sem);
    if (!s)
        return -1;
    struct timespec abs;
    // The deadline is taken before the mutex is locked, so time spent waiting for the lock counts
    // toward the timeout.
    if (timeout_ms > 0)
        deadline_after(&abs, timeout_ms);
    pthread_mutex_lock(&s->mutex);
    int rc = 0;
    // The loop absorbs spurious wake-ups. A timeout of 0 is a single try. If `timedwait` fails but
    // a give arrived meanwhile, the unit is still taken.
    while (s->count == 0 && rc == 0) {
        if (timeout_ms < 0)
            pthread_cond_wait(&s->cond, &s->mutex);
        else if (timeout_ms == 0)
            rc = -1;
        else if (pthread_cond_timedwait(&s->cond, &s->mutex, &abs) != 0 && s->count == 0)
            rc = -1;
    }
    // The count drops only when a unit was obtained.
    if (rc == 0)
        s->count--;
    pthread_mutex_unlock(&s->mutex);
    return rc;
}

int OS_semGive(OS_HANDLE sem)
{
    os_sem *s = sem_of(sem);
    if (!s)
        return -1;
    pthread_mutex_lock(&s->mutex);
    s->count++;
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

int OS_semDelete(OS_HANDLE sem)
{
    os_sem *s = sem_of(sem);
    if (!s)
        return -1;
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    delete s;
    return 0;
}

OS_HANDLE OS_mutexCreate(void)
{
    auto *m = new (std::nothrow) pthread_mutex_t;
    if (!m)
        return 0;
    pthread_mutex_init(m, nullptr);
    return reinterpret_cast<OS_HANDLE>(m);
}

int OS_mutexLock(OS_HANDLE mutex)
{
    // A handle of 0 or any pthread error both give -1.
    return mutex ? pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(mutex)) == 0 ? 0 : -1 : -1;
}

int OS_mutexUnlock(OS_HANDLE mutex)
{
    return mutex ? pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(mutex)) == 0 ? 0 : -1 : -1;
}

int OS_mutexDelete(OS_HANDLE mutex)
{
    if (!mutex)
        return -1;
    auto *m = reinterpret_cast<pthread_mutex_t *>(mutex);
    pthread_mutex_destroy(m);
    delete m;
    return 0;
}
