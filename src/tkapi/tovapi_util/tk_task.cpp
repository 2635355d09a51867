// Named task table: 80 slots, unique names, ids never reused, priority mapped to a
// nice value. Each slot has one owner of its state: the table lock. A task that
// returns frees its own slot unless tk_task_destroy is already waiting to join it;
// stopping is cooperative (tk_task_cancel sets a flag and wakes tk_sleep_ms).
#include "tk_os.h"
#include "tk_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A slot is TAKEN only while tk_task_create holds table_lock, so other code sees a slot as FREE,
// CREATED or JOINING. FREE is 0, so memset returns a slot to the pool.
enum slot_state { SLOT_FREE = 0, SLOT_TAKEN = 1, SLOT_CREATED = 2, SLOT_JOINING = 3 };

struct tk_task_info {
    int state; // slot_state
    char name[MAX_OS_NAME_NUM];
    pthread_t thread;
    tk_task_entry entry;
    void *arg;
    pid_t kernel_tid;
    int priority;
    long tk_pid;
    // Read and written only under table_lock. tk_sleep_ms waits on this flag.
    bool stop;
};

// Guards every slot, last_task_id and the stop flags. It is also the mutex that stop_signal waits
// with.
std::mutex table_lock;
// Wakes tk_sleep_ms of a task asked to stop. Never destroyed: tasks may still be
// sleeping on it while the process runs its exit handlers.
std::condition_variable &stop_signal = *new std::condition_variable;
tk_task_info tk_task_table[TK_TASK_MAX];
// Only a successful creation increments it, so ids start at 1 and are not handed out twice.
long last_task_id = 0;
// Set only inside threads started by wrap_task_fun. Other threads see null: they never see a stop
// request, and they sleep with select.
thread_local tk_task_info *current_slot = nullptr;

// The caller holds table_lock. Slots in every state other than FREE keep their name reserved.
bool name_in_use(const char *name)
{
    for (auto &t : tk_task_table)
        if (t.state != SLOT_FREE && strcmp(t.name, name) == 0)
            return true;
    return false;
}

tk_task_info *slot_by_id(long id)
{
    for (auto &t : tk_task_table)
        if (t.state != SLOT_FREE && t.tk_pid == id)
            return &t;
    return nullptr;
}

// (priority * 40 - 2560) / -48, truncated: 40 -> 20, 64 -> 0, 88 -> -20.
int nice_of(int priority)
{
    // Another example: 52 gives -480 / -48 = 10.
    return (priority * 40 - 2560) / -48;
}

void *wrap_task_fun(void *p)
{
    tk_task_info *slot = static_cast<tk_task_info *>(p);
    current_slot = slot;
    tk_log_info("wrap_task_fun start");
    char name[MAX_OS_NAME_NUM];
    tk_task_entry entry;
    void *arg;
    {
        // tk_task_create holds this lock until tk_pid and SLOT_CREATED are set, so the thread
        // cannot start its work on a half-filled slot. name, entry and arg are copied here so the
        // entry runs without the lock.
        std::lock_guard<std::mutex> lock(table_lock);
        slot->kernel_tid = (pid_t)syscall(SYS_gettid);
        int nice = 0;
        // 64 maps to nice 0, so no setpriority call is needed.
        if (slot->priority != 64) {
            nice = nice_of(slot->priority);
            if (setpriority(PRIO_PROCESS, (id_t)slot->kernel_tid, nice) != 0)
                tk_log_error("can not set task name %s pro %ld", slot->name, (long)slot->priority);
        }
        tk_log_debug("the task_name: %s task_id: %lu task_pro: %lu pro: %ld thread_id: %d", slot->name,
                     (unsigned long)slot->kernel_tid, (unsigned long)slot->priority, (long)nice,
                     (int)slot->kernel_tid);
        memcpy(name, slot->name, sizeof name);
        entry = slot->entry;
        arg = slot->arg;
    }
    prctl(PR_SET_NAME, name, 0, 0, 0); // the kernel keeps 15 characters
    if (entry)
        entry(arg);

    std::lock_guard<std::mutex> lock(table_lock);
    // A CREATED slot has no joiner, so the thread detaches itself and clears the slot. In the
    // JOINING case the slot is left for tk_task_destroy.
    if (slot->state == SLOT_CREATED) {
        pthread_detach(slot->thread);
        memset(slot, 0, sizeof *slot);
    } // SLOT_JOINING: tk_task_destroy joins the thread and frees the slot
    current_slot = nullptr;
    return nullptr;
}

int name_check(const char *name)
{
    if (!name) {
        tk_log_error("task name is null ");
        return TK_ERR_PARAM;
    }
    size_t len = strlen(name);
    // The name and its NUL must fit in slot->name.
    if (len >= MAX_OS_NAME_NUM) {
        tk_log_error("task name size error tasknamesize=%d,MAX_OS_NAME_NUM=%d", (int)len, MAX_OS_NAME_NUM);
        return TK_ERR_PARAM;
    }
    return TK_OK;
}

} // namespace

int tk_task_table_init(void)
{
    // The table is zero-initialised statically; nothing to clear.
    return TK_OK;
}

int tk_os_start(void)
{
    return TK_OK;
}

int tk_task_create(long *out_id, const char *name, tk_task_entry entry, void *arg, long reserved,
                   size_t stack_size, int priority)
{
    if (!out_id) {
        tk_log_error("task id is null.");
        return TK_ERR_PARAM;
    }
    if (name_check(name) != TK_OK) {
        tk_log_error("task name error.");
        return TK_ERR_PARAM;
    }
    *out_id = -1;
    if (priority < TK_TASK_PRIO_MIN)
        priority = TK_TASK_PRIO_MIN;
    if (priority > TK_TASK_PRIO_MAX)
        priority = TK_TASK_PRIO_MAX;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        tk_log_error("failed to init the thread attr.");
        return TK_ERR_FAIL;
    }
    if (pthread_attr_setstacksize(&attr, stack_size < TK_TASK_MIN_STACK ? TK_TASK_MIN_STACK : stack_size) != 0) {
        tk_log_error("set static size  failed.");
        pthread_attr_destroy(&attr);
        return TK_ERR_FAIL;
    }

    // The lock is held from the duplicate check until the slot is CREATED, so two creators cannot
    // take the same name or the same slot.
    std::lock_guard<std::mutex> lock(table_lock);
    if (name_in_use(name)) {
        tk_log_error("task name: %s is duplicate", name);
        tk_log_error("task name error.");
        pthread_attr_destroy(&attr);
        return TK_ERR_PARAM;
    }
    tk_task_info *slot = nullptr;
    for (auto &t : tk_task_table)
        if (t.state == SLOT_FREE) {
            slot = &t;
            break;
        }
    if (!slot) {
        tk_log_error("not free node of thread.");
        pthread_attr_destroy(&attr);
        return TK_ERR_FAIL;
    }
    memset(slot, 0, sizeof *slot);
    slot->state = SLOT_TAKEN;
    snprintf(slot->name, sizeof slot->name, "%s", name);
    slot->entry = entry;
    slot->arg = arg;
    slot->priority = priority;
    // The new thread blocks in wrap_task_fun on table_lock until this function returns.
    int rc = pthread_create(&slot->thread, &attr, wrap_task_fun, slot);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        tk_log_error("failed to create thread. %d", rc);
        memset(slot, 0, sizeof *slot);
        return TK_ERR_FAIL;
    }
    slot->tk_pid = ++last_task_id;
    slot->state = SLOT_CREATED;
    *out_id = slot->tk_pid;
    tk_log_debug("create the task: %s priority: %d tk_pid: %ld", slot->name, priority, slot->tk_pid);
    return TK_OK;
}

// Only raises the flag and wakes sleepers. The task ends only if it checks tk_task_stop_requested
// or sleeps through tk_sleep_ms. The result is TK_ERR_FAIL when a destroy is already joining.
int tk_task_cancel(long task_id)
{
    std::lock_guard<std::mutex> lock(table_lock);
    tk_task_info *slot = slot_by_id(task_id);
    if (!slot)
        return TK_ERR_PARAM;
    if (slot->state != SLOT_CREATED) {
        tk_log_error("kill task id 0x%lx failed. ", task_id);
        return TK_ERR_FAIL;
    }
    slot->stop = true;
    stop_signal.notify_all();
    return TK_OK;
}

int tk_task_destroy(long task_id)
{
    pthread_t thread;
    tk_task_info *slot;
    {
        std::lock_guard<std::mutex> lock(table_lock);
        slot = slot_by_id(task_id);
        if (!slot) {
            tk_log_error("!!!!!!!11 the task id is null");
            return TK_ERR_PARAM;
        }
        // A task cannot join its own thread.
        if (slot->state != SLOT_CREATED || pthread_equal(slot->thread, pthread_self())) {
            tk_log_error("the task id is not use");
            return TK_ERR_FAIL;
        }
        // JOINING tells wrap_task_fun to leave the slot alone. The join runs outside the lock
        // because the task's exit path takes table_lock.
        slot->state = SLOT_JOINING;
        slot->stop = true;
        stop_signal.notify_all();
        thread = slot->thread;
    }
    int rc = pthread_join(thread, nullptr);
    {
        std::lock_guard<std::mutex> lock(table_lock);
        // The slot is cleared even when the join failed.
        memset(slot, 0, sizeof *slot);
    }
    if (rc != 0) {
        tk_log_error("!!!!!!!!!!!1 kill task id 0x%lx failed. ", task_id);
        return TK_ERR_FAIL;
    }
    tk_log_error("@@@@@@@@@@ kill task id 0x%lx success. ", task_id);
    return TK_OK;
}

bool tk_task_stop_requested(void)
{
    // Threads not started here are never asked to stop.
    if (!current_slot)
        return false;
    std::lock_guard<std::mutex> lock(table_lock);
    return current_slot->stop;
}

static std::atomic<unsigned> sleep_divisor{1};

void tk_sleep_scale_set(unsigned divisor)
{
    sleep_divisor = divisor ? divisor : 1;
}

void tk_sleep_scale_from_env(void)
{
    if (const char *scale = getenv("TK_TEST_SLEEP_SCALE"))
        tk_sleep_scale_set((unsigned)strtoul(scale, nullptr, 10));
}

int tk_sleep_ms(unsigned long ms)
{
    // A scaled pause never drops to nothing, so short polls do not spin.
    unsigned divisor = sleep_divisor;
    if (divisor > 1)
        ms = std::max(ms / divisor, std::min(ms, 1ul));
    if (current_slot) {
        // A task sleeps on the stop signal so that tk_task_cancel ends the sleep.
        std::unique_lock<std::mutex> lock(table_lock);
        tk_task_info *slot = current_slot;
        // Returns at once when the stop flag is already set, so a stopped task's later sleeps do
        // not pause. The result is TK_OK whether the sleep timed out or was cut short.
        stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [slot] { return slot->stop; });
        return TK_OK;
    }
    struct timeval tv = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000 * 1000)};
    select(0, nullptr, nullptr, nullptr, &tv);
    return TK_OK;
}

// out must hold max entries. Slots are taken in table order, and those past max are skipped, so
// the result is the count written, never more than max.
int tk_task_snapshot(tk_task_view *out, int max)
{
    std::lock_guard<std::mutex> lock(table_lock);
    int n = 0;
    for (auto &t : tk_task_table) {
        if (t.state == SLOT_FREE || n >= max)
            continue;
        tk_task_view &v = out[n++];
        memcpy(v.name, t.name, sizeof v.name);
        v.task_id = t.tk_pid;
        v.kernel_tid = t.kernel_tid;
        v.priority = t.priority;
        v.state = t.state;
    }
    return n;
}
