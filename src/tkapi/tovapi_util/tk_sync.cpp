// Semaphores and mutexes behind pointer-sized handles. Timed waits run on the
// monotonic clock so that setting the time of day never ends or stretches them.
#include "tk_os.h"
#include "tk_log.h"
#include "tk_os_internal.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>

// Turns a relative ms into an absolute deadline on CLOCK_MONOTONIC, carrying nanoseconds into
// seconds. Example: ms 1500 at tv_nsec 700000000 adds 1 second and makes tv_nsec 1200000000; the
// carry gives +2 seconds and 200000000.
void message_receive_timeout(struct timespec *abs, long ms)
{
    if (clock_gettime(CLOCK_MONOTONIC, abs) != 0)
        tk_log_error("[message_receive_timeout] fatal error, time wrong !!!!!!!!!!\n");
    abs->tv_sec += ms / 1000;
    abs->tv_nsec += (ms % 1000) * 1000000L;
    if (abs->tv_nsec >= 1000000000L) {
        abs->tv_sec += 1;
        abs->tv_nsec -= 1000000000L;
    }
}

int tk_os_mutex_timedlock(pthread_mutex_t *m, long ms)
{
    // A value of -1 means wait without limit.
    if (ms == -1)
        return pthread_mutex_lock(m);
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer does not know pthread_mutex_clocklock; take the same
    // deadline on the time of day so that it can follow the lock.
    struct timespec abs;
    // In this build the deadline is on the time of day, so setting the clock can shorten or
    // stretch the wait.
    clock_gettime(CLOCK_REALTIME, &abs);
    abs.tv_sec += ms / 1000;
    abs.tv_nsec += (ms % 1000) * 1000000L;
    if (abs.tv_nsec >= 1000000000L) {
        abs.tv_sec += 1;
        abs.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(m, &abs);
#else
    struct timespec abs;
    message_receive_timeout(&abs, ms);
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &abs);
#endif
}

/* Semaphores */

int tk_sem_create(tk_handle *out, const char *name, unsigned value)
{
    if (!out) {
        tk_log_error("error in create sem");
        return TK_ERR_PARAM;
    }
    // The handle is the address of this heap-allocated sem_t.
    sem_t *sem = static_cast<sem_t *>(tk_mem_malloc(sizeof(sem_t)));
    if (!sem) {
        tk_log_error("error in create sem");
        *out = (tk_handle)-1;
        return TK_ERR_NOMEM;
    }
    // A pshared value of 0 shares the semaphore only between threads of this process.
    if (sem_init(sem, 0, value) != 0) {
        tk_log_error(" Semaphore create error %s ", strerror(errno));
        tk_mem_free(sem);
        *out = (tk_handle)-1;
        return TK_ERR_FAIL;
    }
    *out = (tk_handle)sem;
    return TK_OK;
}

int tk_sem_wait(tk_handle sem)
{
    if (TK_HANDLE_BAD(sem)) {
        tk_log_error("Semaphore param is bad. ");
        return TK_ERR_PARAM;
    }
    int rc;
    // The wait restarts after EINTR so that a signal does not end it.
    while ((rc = sem_wait(reinterpret_cast<sem_t *>(sem))) != 0 && errno == EINTR) {
    }
    return rc == 0 ? TK_OK : TK_ERR_FAIL;
}

int tk_sem_wait_timeout(tk_handle sem, long ms)
{
    if (TK_HANDLE_BAD(sem)) {
        tk_log_error("error in lock ");
        return TK_ERR_PARAM;
    }
    if (ms == -1)
        return tk_sem_wait(sem) == TK_OK ? TK_OK : TK_ERR_TIMEOUT;
    struct timespec abs;
    message_receive_timeout(&abs, ms);
    int rc;
    // The deadline is fixed before the loop, so restarts after EINTR do not extend it.
    while ((rc = sem_clockwait(reinterpret_cast<sem_t *>(sem), CLOCK_MONOTONIC, &abs)) != 0 && errno == EINTR) {
    }
    // Every failure, not only an expired deadline, maps to TK_ERR_TIMEOUT.
    return rc == 0 ? TK_OK : TK_ERR_TIMEOUT;
}

int tk_sem_post(tk_handle sem)
{
    // A bad handle and a failed post both give TK_ERR_FAIL.
    if (TK_HANDLE_BAD(sem) || sem_post(reinterpret_cast<sem_t *>(sem)) != 0)
        return TK_ERR_FAIL;
    return TK_OK;
}

/* Mutexes */

namespace {

int mutex_make(tk_handle *out, bool recursive)
{
    if (!out)
        return TK_ERR_PARAM;
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(tk_mem_malloc(sizeof(pthread_mutex_t)));
    if (!m) {
        tk_log_error("no memory!");
        return TK_ERR_NOMEM;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Without recursive, the mutex keeps the default type.
    if (recursive)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        tk_log_error(recursive ? "create mutex is error %s " : "create mutex is error %s", strerror(rc));
        tk_mem_free(m);
        *out = (tk_handle)-1;
        return TK_ERR_FAIL;
    }
    *out = (tk_handle)m;
    return TK_OK;
}

pthread_mutex_t *mutex_of(tk_handle h)
{
    if (TK_HANDLE_BAD(h)) {
        tk_log_error("mutex id is error id. ");
        return nullptr;
    }
    return reinterpret_cast<pthread_mutex_t *>(h);
}

} // namespace

int tk_mutex_create(tk_handle *out)
{
    return mutex_make(out, false);
}

int tk_mutex_create_recursive(tk_handle *out)
{
    return mutex_make(out, true);
}

int tk_mutex_destroy(tk_handle mutex)
{
    pthread_mutex_t *m = mutex_of(mutex);
    if (!m)
        return TK_ERR_PARAM;
    if (pthread_mutex_destroy(m) != 0) {
        tk_log_error("destroy  mutex is error");
        return TK_ERR_FAIL;
    }
    // The memory is zeroed before it is freed.
    memset(m, 0, sizeof *m);
    tk_mem_free(m);
    return TK_OK;
}

int tk_mutex_lock(tk_handle mutex, long ms)
{
    pthread_mutex_t *m = mutex_of(mutex);
    if (!m)
        return TK_ERR_PARAM;
    // Both a timeout and any other locking error come back as TK_ERR_FAIL, not TK_ERR_TIMEOUT.
    int rc = tk_os_mutex_timedlock(m, ms);
    if (rc != 0) {
        tk_log_error("lock mutex is error %s,%d", strerror(rc), rc);
        return TK_ERR_FAIL;
    }
    return TK_OK;
}

int tk_mutex_unlock(tk_handle mutex)
{
    pthread_mutex_t *m = mutex_of(mutex);
    if (!m)
        return TK_ERR_PARAM;
    int rc = pthread_mutex_unlock(m);
    if (rc != 0) {
        tk_log_error("unlock mutex is error %s ", strerror(rc));
        return TK_ERR_FAIL;
    }
    return TK_OK;
}
