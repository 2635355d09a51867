// Message queues of fixed-size messages: one allocation holding the header and
// depth + 1 slots (one always stays empty). Sending and receiving copy into the
// pre-allocated slots and allocate nothing.
#include "tk_os.h"
#include "tk_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

// The header is followed by the data slots in the same allocation. magic marks a live queue;
// waiters counts threads inside send or receive and changes only under mutex; both indexes stay in
// 0..slots-1.
struct tk_queue {
    uint32_t magic;
    uint32_t slots;
    uint32_t msg_size;
    char name[MAX_OS_NAME_NUM];
    long waiters;
    pthread_mutex_t mutex;
    pthread_cond_t not_empty;
    pthread_cond_t not_full;
    uint32_t read_index;
    uint32_t write_index;
    unsigned char data[]; // slots * msg_size
};

bool queue_full(const tk_queue *q)
{
    // The queue is full when write_index is one slot behind read_index, so one slot always stays
    // empty and full can be told apart from empty. Adding slots keeps the unsigned subtraction
    // from wrapping. Example: with slots 4, read 0 and write 3, (4 + 0 - 3) % 4 = 1, so the queue
    // is full with 3 messages.
    return (q->slots + q->read_index - q->write_index) % q->slots == 1;
}

bool queue_empty(const tk_queue *q)
{
    return q->read_index == q->write_index;
}

// len may be shorter than msg_size, and then only len bytes are copied. A longer len is refused.
tk_queue *queue_check(tk_handle h, const void *msg, uint32_t len)
{
    if (TK_HANDLE_BAD(h)) {
        tk_log_error("queue id is invalid.");
        return nullptr;
    }
    tk_queue *q = reinterpret_cast<tk_queue *>(h);
    if (!msg || q->magic != TK_QUEUE_MAGIC || len > q->msg_size) {
        tk_log_error("queue param is invalid.");
        return nullptr;
    }
    return q;
}

// Waits on cond until ready(q) holds. 0 when it does, else the wait's error
// (ETIMEDOUT for an expired or no-wait call, EINVAL when the queue went bad).
template <typename Ready> int queue_wait(tk_queue *q, pthread_cond_t *cond, long ms, Ready ready)
{
    // The deadline is taken once, before the loop, so spurious wakeups do not push it back.
    struct timespec abs;
    if (ms != -1)
        message_receive_timeout(&abs, ms);
    int rc = 0;
    while (!ready(q)) {
        // A timeout of 0 polls: it fails at once unless the condition already holds.
        if (ms == 0)
            return ETIMEDOUT;
        rc = ms == -1 ? pthread_cond_wait(cond, &q->mutex) : pthread_cond_timedwait(cond, &q->mutex, &abs);
        if (q->magic != TK_QUEUE_MAGIC)
            return EINVAL;
        // A timed-out wait still succeeds when the condition became true meanwhile.
        if (rc == ETIMEDOUT && !ready(q))
            return rc;
    }
    return 0;
}

} // namespace

int tk_queue_create_ex(tk_handle *out, const char *name, uint32_t depth, uint32_t msg_size)
{
    if (!out) {
        tk_log_error("queue id is null.");
        return TK_ERR_PARAM;
    }
    *out = (tk_handle)-1;
    // With depth UINT32_MAX, slots would wrap to 0 and every later modulo by slots would divide by
    // zero.
    if (depth == UINT32_MAX) {
        tk_log_error("queue %s: depth %u is too large.", name ? name : "", depth);
        return TK_ERR_PARAM;
    }
    uint32_t slots = depth + 1;
    // The size_t cast keeps slots * msg_size from overflowing 32 bits.
    tk_queue *q = static_cast<tk_queue *>(tk_mem_malloc(sizeof(tk_queue) + (size_t)slots * msg_size));
    if (!q)
        return TK_ERR_NOMEM;
    // Only the header is zeroed, so both indexes start at 0 and the queue starts empty; the slots
    // themselves stay uninitialised.
    memset(q, 0, sizeof *q);
    q->magic = TK_QUEUE_MAGIC;
    q->slots = slots;
    q->msg_size = msg_size;
    snprintf(q->name, sizeof q->name, "%s", name ? name : "");
    pthread_mutex_init(&q->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines come from message_receive_timeout on CLOCK_MONOTONIC, so the condition variables
    // must measure against the same clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&q->not_empty, &attr);
    pthread_cond_init(&q->not_full, &attr);
    pthread_condattr_destroy(&attr);
    *out = (tk_handle)q;
    return TK_OK;
}

int tk_queue_create(tk_handle *out, const char *name, uint32_t depth)
{
    return tk_queue_create_ex(out, name, depth, TK_QUEUE_MSG_SIZE);
}

int tk_queue_send_ex(tk_handle queue, const void *msg, uint32_t len, long timeout_ms)
{
    tk_queue *q = queue_check(queue, msg, len);
    if (!q)
        return TK_ERR_PARAM;
    pthread_mutex_lock(&q->mutex);
    q->waiters++;
    int rc = queue_wait(q, &q->not_full, timeout_ms, [](tk_queue *x) { return !queue_full(x); });
    if (rc != 0) {
        // waiters and magic are read before the unlock so the log shows values taken under the
        // lock.
        long waiters = --q->waiters;
        unsigned long magic = q->magic;
        pthread_mutex_unlock(&q->mutex);
        tk_log_error("error to send queue %s msg %ld,magic num is %lx,ret is %d>>>>>\n", q->name, waiters, magic, rc);
        // Every wait failure, including EINVAL from a queue gone bad, is reported as
        // TK_ERR_TIMEOUT.
        return TK_ERR_TIMEOUT;
    }
    // Only len bytes are written; the rest of the slot keeps whatever it held before.
    memcpy(q->data + (size_t)q->write_index * q->msg_size, msg, len);
    q->write_index = (q->write_index + 1) % q->slots;
    // One waiting receiver is woken for the one new message.
    pthread_cond_signal(&q->not_empty);
    q->waiters--;
    pthread_mutex_unlock(&q->mutex);
    return TK_OK;
}

int tk_queue_send(tk_handle queue, const void *msg, long timeout_ms)
{
    return tk_queue_send_ex(queue, msg, TK_QUEUE_MSG_SIZE, timeout_ms);
}

int tk_queue_receive_ex(tk_handle queue, void *buf, uint32_t len, long timeout_ms)
{
    tk_queue *q = queue_check(queue, buf, len);
    if (!q)
        return TK_ERR_PARAM;
    pthread_mutex_lock(&q->mutex);
    q->waiters++;
    int rc = queue_wait(q, &q->not_empty, timeout_ms, [](tk_queue *x) { return !queue_empty(x); });
    if (rc != 0) {
        q->waiters--;
        pthread_mutex_unlock(&q->mutex);
        return TK_ERR_TIMEOUT;
    }
    memcpy(buf, q->data + (size_t)q->read_index * q->msg_size, len);
    q->read_index = (q->read_index + 1) % q->slots;
    // One waiting sender is woken for the one freed slot.
    pthread_cond_signal(&q->not_full);
    q->waiters--;
    pthread_mutex_unlock(&q->mutex);
    return TK_OK;
}

int tk_queue_receive(tk_handle queue, void *buf, long timeout_ms)
{
    return tk_queue_receive_ex(queue, buf, TK_QUEUE_MSG_SIZE, timeout_ms);
}
