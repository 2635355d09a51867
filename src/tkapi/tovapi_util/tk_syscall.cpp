// System-command service. The queue keys are computed only once /tmp/syscall
// exists: ftok of a missing file would give -1 for both keys, one queue for both
// directions, and the service would read its own requests back as replies. So a
// daemon that starts after the program is still found, and the queues are made
// 0600: only the owner may hand the daemon a command line.
#include "tk_syscall.h"
#include "tk_list.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_shell.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

static_assert(sizeof(tk_syscall_msg) == 1556, "the daemon reads 1556-byte records");
static_assert(offsetof(tk_syscall_msg, command) == 20 && offsetof(tk_syscall_msg, output) == 532,
              "record layout shared with the daemon");

namespace {

enum { STATE_STOPPED = 0, STATE_READY = 1, STATE_RUNNING = 2 };

std::atomic<int> state{STATE_STOPPED};
std::atomic<int> request_queue{-1}, reply_queue{-1};
std::mutex open_lock;          // opening the queues
std::mutex init_lock;          // tk_syscall_ipc_init
tk_handle queues_opened = 0;   // posted when the queues open, wakes the reply task
tk_list *wait_list = nullptr;  // records waiting for their reply
tk_handle wait_mutex = 0;
long reply_task_id = -1;

bool daemon_present(void)
{
    return access(tk_path(TK_SYSCALL_FILE).c_str(), F_OK) == 0;
}

// Opens both queues when the daemon's file exists. True when they are open.
bool queues_open(void)
{
    if (request_queue >= 0 && reply_queue >= 0)
        return true;
    std::lock_guard<std::mutex> lock(open_lock);
    if (request_queue >= 0 && reply_queue >= 0)
        return true;
    std::string path = tk_path(TK_SYSCALL_FILE);
    key_t request_key = ftok(path.c_str(), TK_SYSCALL_REQUEST_ID);
    key_t reply_key = ftok(path.c_str(), TK_SYSCALL_REPLY_ID);
    if (request_key == (key_t)-1 || reply_key == (key_t)-1)
        return false;
    int request = msgget(request_key, IPC_CREAT | 0600);
    int reply = request < 0 ? -1 : msgget(reply_key, IPC_CREAT | 0600);
    if (request < 0 || reply < 0) {
        tk_log_error("msgget failed with error: %d\n", errno);
        return false;
    }
    request_queue = request;
    reply_queue = reply;
    if (queues_opened)
        tk_sem_post(queues_opened);
    return true;
}

// Forgets queues that were removed, so that the next use opens them afresh.
void queues_forget(int err)
{
    if (err == EIDRM || err == EINVAL) {
        std::lock_guard<std::mutex> lock(open_lock);
        request_queue = -1;
        reply_queue = -1;
    }
}

// Sends a request. Without a limit it waits while the queue is full; with one it
// retries until the time-out so that the caller's limit holds. The message is a
// copy made before the record is listed: once listed, the reply task owns the
// record's reply fields.
int request_send(tk_syscall_msgbuf *buf)
{
    const tk_syscall_msg *rec = &buf->record;
    uint32_t begin = 0;
    tk_tick_get_ms(&begin);
    for (;;) {
        int queue = request_queue;
        int flags = rec->timeout == TK_SYSCALL_NO_LIMIT ? 0 : IPC_NOWAIT;
        if (queue >= 0 && msgsnd(queue, buf, sizeof buf->record, flags) == 0)
            return 0;
        int err = queue < 0 ? EIDRM : errno;
        uint32_t now = 0;
        tk_tick_get_ms(&now);
        bool time_left = flags == 0 || tk_tick_diff_ms(begin, now) < rec->timeout;
        if ((err == EAGAIN || err == EINTR) && time_left) {
            if (err == EAGAIN)
                tk_sleep_ms(10);
            continue;
        }
        if ((err == EIDRM || err == EINVAL) && queue >= 0) {
            queues_forget(err);
            if (queues_open())
                continue;
        }
        tk_log_error("msgsnd failed with error: %s", strerror(err));
        return -1;
    }
}

int record_result(const tk_syscall_msg *rec)
{
    return (int16_t)__atomic_load_n(&rec->result, __ATOMIC_ACQUIRE);
}

// Polls for the reply in 100 ms steps until it came or the time-out passed.
int request_wait(tk_syscall_msg *rec)
{
    for (;;) {
        tk_sleep_ms(100);
        if (__atomic_load_n(&rec->done, __ATOMIC_ACQUIRE))
            return record_result(rec);
        if (rec->timeout == TK_SYSCALL_NO_LIMIT)
            continue;
        uint32_t now;
        if (tk_tick_get_ms(&now) != TK_OK) {
            tk_log_error("system call get time failed !");
            return -1;
        }
        if (rec->timeout < tk_tick_diff_ms(rec->start, now)) {
            tk_log_error("system call time out=%lu", (unsigned long)rec->timeout);
            return -1;
        }
    }
}

void list_remove(tk_syscall_msg *rec)
{
    tk_mutex_lock(wait_mutex, TK_WAIT_FOREVER);
    tk_list_remove_data(wait_list, rec);
    tk_mutex_unlock(wait_mutex);
}

// The request through the daemon. output, when given, receives the reply's output.
int run_queued(int mode, const char *command, long timeout_ms, char *output, size_t size)
{
    tk_syscall_msg *rec = static_cast<tk_syscall_msg *>(tk_mem_malloc(sizeof(tk_syscall_msg)));
    if (!rec) {
        tk_log_error("tk_mem_malloc failed!");
        return -1;
    }
    memset(rec, 0, sizeof *rec);
    rec->mode = mode;
    if (tk_tick_get_ms(&rec->start) != TK_OK) {
        tk_log_error("get system time failed!");
        tk_mem_free(rec);
        return -1;
    }
    rec->timeout = timeout_ms == 0 || timeout_ms == -1 ? TK_SYSCALL_NO_LIMIT : (uint32_t)timeout_ms;
    rec->length = (int32_t)strlen(command);
    snprintf(rec->command, sizeof rec->command, "%s", command);

    tk_syscall_msgbuf buf;
    buf.type = 1;
    buf.record = *rec;
    if (mode == TK_SYSCALL_MODE_NOWAIT || mode == TK_SYSCALL_MODE_BACKGROUND) {
        tk_mem_free(rec);
        return request_send(&buf);
    }
    tk_mutex_lock(wait_mutex, TK_WAIT_FOREVER);
    int appended = list_append_data(wait_list, nullptr, rec);
    tk_mutex_unlock(wait_mutex);
    if (appended != 0) {
        tk_log_error("list_append_data failed!");
        tk_mem_free(rec);
        return -1;
    }
    int rc = request_send(&buf) == 0 ? request_wait(rec) : -1;
    list_remove(rec);
    if (output) {
        size_t n = size - 1 < TK_SYSCALL_OUTPUT_MAX - 1 ? size - 1 : TK_SYSCALL_OUTPUT_MAX - 1;
        memcpy(output, rec->output, n);
        output[n] = '\0';
    }
    tk_mem_free(rec);
    return rc;
}

int run(int mode, const char *command, long timeout_ms, char *output, size_t size)
{
    if (!command)
        return -1;
    if (!daemon_present() || state != STATE_RUNNING) {
        tk_log_info("direct systemcall:[%s]", command);
        return tk_shell_run(command, output, size);
    }
    if (!queues_open())
        return -1;
    return run_queued(mode, command, timeout_ms, output, size);
}

int match_command(const void *data, const void *key)
{
    const tk_syscall_msg *waiting = static_cast<const tk_syscall_msg *>(data);
    const tk_syscall_msg *reply = static_cast<const tk_syscall_msg *>(key);
    return waiting->start == reply->start && strcmp(waiting->command, reply->command) == 0 ? 0 : 1;
}

void reply_complete(tk_syscall_msg *reply)
{
    reply->command[TK_SYSCALL_COMMAND_MAX - 1] = '\0';
    tk_mutex_lock(wait_mutex, TK_WAIT_FOREVER);
    tk_syscall_msg *rec = nullptr;
    for (tk_list_node *n = tk_list_first(wait_list); n && !rec; n = tk_list_next(wait_list, n)) {
        tk_syscall_msg *w = static_cast<tk_syscall_msg *>(tk_list_node_data(n));
        if (!__atomic_load_n(&w->done, __ATOMIC_ACQUIRE) && match_command(w, reply) == 0)
            rec = w;
    }
    if (rec) {
        memcpy(rec->output, reply->output, sizeof rec->output);
        __atomic_store_n(&rec->result, reply->result, __ATOMIC_RELEASE);
        __atomic_store_n(&rec->done, (uint16_t)1, __ATOMIC_RELEASE);
    }
    tk_mutex_unlock(wait_mutex);
    if (!rec)
        tk_log_error("can not find command[%s]", reply->command);
}

} // namespace

int tk_syscall_ipc_init(void)
{
    std::lock_guard<std::mutex> lock(init_lock);
    if (state != STATE_STOPPED)
        return TK_OK;
    if (!queues_opened && tk_sem_create(&queues_opened, "SYSCALLQ", 0) != TK_OK)
        queues_opened = 0;
    if (daemon_present() && !queues_open()) {
        tk_log_error("end ini11t");
        return TK_ERR_FAIL;
    }
    tk_log_error("end in333it");
    tk_log_info("tk_syscall_ipc_init success\n");
    wait_list = tk_list_create(-1);
    if (!wait_list || tk_mutex_create(&wait_mutex) != TK_OK) {
        tk_log_error("create mutex failed!");
    } else {
        tk_log_error("end ini444t");
        state = STATE_READY; // before the task starts: it moves the state on
        if (tk_task_create(&reply_task_id, "syscalltask", tk_syscall_reply_task, nullptr, 0, 0x20000, 64) == TK_OK) {
            // Callers right after start-up already reach a running daemon.
            for (int i = 0; i < 100 && state != STATE_RUNNING; i++)
                tk_sleep_ms(10);
            tk_log_error("end init");
            return TK_OK;
        }
        state = STATE_STOPPED;
        tk_log_error("can not create task.");
    }
    if (!TK_HANDLE_BAD(wait_mutex))
        tk_mutex_destroy(wait_mutex);
    wait_mutex = 0;
    tk_list_destroy(wait_list);
    wait_list = nullptr;
    tk_log_error("end ini11t");
    return TK_ERR_FAIL;
}

int tk_syscall(int mode, const char *command, long timeout_ms)
{
    return run(mode, command, timeout_ms, nullptr, 0);
}

int tk_syscall_popen(const char *command, char *buffer, size_t length, long timeout_ms)
{
    if (!buffer || length < 1)
        return -1;
    if (command && daemon_present() && state == STATE_RUNNING)
        tk_log_info("task systemcall popen:[%s]", command);
    return run(TK_SYSCALL_MODE_POPEN, command, timeout_ms, buffer, length);
}

void tk_syscall_reply_task(void *arg)
{
    state = STATE_RUNNING;
    tk_syscall_msgbuf buf;
    while (!tk_task_stop_requested()) {
        int queue = reply_queue;
        if (queue < 0) {
            // No daemon yet: look again when a caller opened the queues, or in a while.
            if (!queues_open() && queues_opened)
                tk_sem_wait_timeout(queues_opened, 1000);
            else if (!queues_opened)
                tk_sleep_ms(1000);
            continue;
        }
        if (msgrcv(queue, &buf, sizeof buf.record, 0, 0) < 0) {
            int err = errno;
            if (err != EINTR) {
                tk_log_error("msgrcv failed with error: %s", strerror(err));
                queues_forget(err);
                tk_sleep_ms(100);
            }
            continue;
        }
        reply_complete(&buf.record);
    }
}
