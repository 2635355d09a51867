// epoll loop with a delayed-task queue on the monotonic clock and an eventfd that
// wakes the loop when another thread posts work.
#include "task_scheduler.h"

#include "tk_live_clock.h"
#include "tk_live_log.h"

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tkrtsp {

void TaskScheduler::rescheduleDelayedTask(TaskToken &task, int64_t microseconds, TaskFunc *proc, void *clientData)
{
    // The old task is cancelled first, so the caller's token ends up naming only the new one.
    unscheduleDelayedTask(task);
    task = scheduleDelayedTask(microseconds, proc, clientData);
}

BasicTaskScheduler *BasicTaskScheduler::createNew(unsigned maxSchedulerGranularity)
{
    auto *s = new BasicTaskScheduler(maxSchedulerGranularity);
    // Either descriptor failing leaves the loop unusable, so the object is freed and null
    // returned.
    if (s->fEpoll < 0 || s->fWakeFd < 0) {
        tk_live_fprintf(stderr, "BasicTaskScheduler: cannot create the event loop (errno %d)\n", errno);
        delete s;
        return nullptr;
    }
    return s;
}

// A granularity of 0 falls back to 10000 microseconds.
BasicTaskScheduler::BasicTaskScheduler(unsigned granularity)
    : fGranularity(granularity ? granularity : 10000)
{
    fEpoll = epoll_create1(EPOLL_CLOEXEC);
    fWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fEpoll >= 0 && fWakeFd >= 0) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = fWakeFd;
        // The eventfd is watched for input so that post() can wake a blocked epoll_wait.
        epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWakeFd, &ev);
    }
}

BasicTaskScheduler::~BasicTaskScheduler()
{
    if (fEpoll >= 0)
        close(fEpoll);
    if (fWakeFd >= 0)
        close(fWakeFd);
}

TaskToken BasicTaskScheduler::scheduleDelayedTask(int64_t microseconds, TaskFunc *proc, void *clientData)
{
    // Negative delays are clamped to 0, so the task runs on the next pass that finds it due.
    if (microseconds < 0)
        microseconds = 0;
    uint64_t id = fNextId++;
    int64_t when = tk_live_now_us() + microseconds;
    // Keying by (deadline, id) orders tasks by deadline and, for equal deadlines, by the order
    // they were scheduled; fDeadlineOf maps the id back so the entry can be found when cancelling.
    fDelayed[{when, id}] = Delayed{proc, clientData};
    fDeadlineOf[id] = when;
    // The token is the id itself; ids start at 1, so a valid token is never null and a null token
    // matches no task.
    return reinterpret_cast<TaskToken>(static_cast<uintptr_t>(id));
}

void BasicTaskScheduler::unscheduleDelayedTask(TaskToken &prevTask)
{
    uint64_t id = reinterpret_cast<uintptr_t>(prevTask);
    // The token is cleared even when the task has already run; its id is then absent from
    // fDeadlineOf and nothing else happens.
    prevTask = nullptr;
    auto it = fDeadlineOf.find(id);
    if (it == fDeadlineOf.end())
        return;
    fDelayed.erase({it->second, id});
    fDeadlineOf.erase(it);
}

void BasicTaskScheduler::setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc *handlerProc,
                                               void *clientData)
{
    if (socketNum < 0)
        return;
    auto it = fHandlers.find(socketNum);
    // A zero condition set or a null handler removes the socket from epoll and from the table.
    if (conditionSet == 0 || handlerProc == nullptr) {
        if (it != fHandlers.end()) {
            epoll_ctl(fEpoll, EPOLL_CTL_DEL, socketNum, nullptr);
            fHandlers.erase(it);
        }
        return;
    }
    struct epoll_event ev = {};
    ev.events = ((conditionSet & SOCKET_READABLE) ? (uint32_t)EPOLLIN : 0u) |
                ((conditionSet & SOCKET_WRITABLE) ? (uint32_t)EPOLLOUT : 0u);
    ev.data.fd = socketNum;
    int op = it == fHandlers.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    // A modify failing with ENOENT means the kernel no longer has the descriptor registered (epoll
    // drops closed descriptors), so it is added again.
    if (epoll_ctl(fEpoll, op, socketNum, &ev) != 0 && op == EPOLL_CTL_MOD && errno == ENOENT)
        epoll_ctl(fEpoll, EPOLL_CTL_ADD, socketNum, &ev);
    fHandlers[socketNum] = Handler{conditionSet, handlerProc, clientData};
}

void BasicTaskScheduler::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(fPostMutex);
        fPosted.push_back(std::move(work));
    }
    uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which ends the loop's epoll_wait so posted work runs
    // without waiting out the granularity.
    ssize_t n = write(fWakeFd, &one, sizeof one);
    (void)n;
}

bool BasicTaskScheduler::inLoopThread() const
{
    // fLoopThread holds a default id until doEventLoop runs, so before that this is false on every
    // thread.
    return std::this_thread::get_id() == fLoopThread;
}

void BasicTaskScheduler::runPosted()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(fPostMutex);
        // Swapping under the lock lets the work run unlocked; work posted while it runs waits for
        // the next pass.
        work.swap(fPosted);
    }
    for (auto &w : work)
        w();
}

void BasicTaskScheduler::runDueTasks()
{
    int64_t now = tk_live_now_us();
    // Tasks scheduled by a running task with delay 0 wait for the next pass, so a
    // task that keeps rescheduling itself cannot starve the sockets.
    uint64_t lastId = fNextId;
    while (!fDelayed.empty()) {
        auto it = fDelayed.begin();
        // Stops at the first task not yet due, since the map is ordered by deadline, or at one
        // scheduled during this pass.
        if (it->first.first > now || it->first.second >= lastId)
            break;
        // Copied and erased before the call, so the task can reschedule or unschedule with its own
        // token without touching a removed entry.
        Delayed task = it->second;
        fDeadlineOf.erase(it->first.second);
        fDelayed.erase(it);
        task.proc(task.clientData);
    }
}

void BasicTaskScheduler::singleStep(int64_t maxWaitUs)
{
    int64_t waitUs = maxWaitUs;
    if (!fDelayed.empty()) {
        // The wait is cut to the time until the next deadline, never below 0.
        int64_t untilNext = fDelayed.begin()->first.first - tk_live_now_us();
        if (untilNext < waitUs)
            waitUs = untilNext < 0 ? 0 : untilNext;
    }
    struct epoll_event events[64];
    // Microseconds round up to milliseconds, so 1500 us waits 2 ms; rounding down would wake
    // before the deadline with nothing due. At most 64 events per pass; the rest stay ready for
    // the next one.
    int n = epoll_wait(fEpoll, events, 64, (int)((waitUs + 999) / 1000));
    for (int i = 0; i < n; i++) {
        int fd = events[i].data.fd;
        if (fd == fWakeFd) {
            uint64_t v;
            // Drained until the non-blocking read fails, so the eventfd stops reporting readable.
            while (read(fWakeFd, &v, sizeof v) > 0) {
            }
            continue;
        }
        // A handler may have removed this one while we ran earlier events.
        auto it = fHandlers.find(fd);
        if (it == fHandlers.end())
            continue;
        int mask = 0;
        // Hang-ups and errors are reported as readable so a read handler sees the end of the
        // stream.
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            mask |= SOCKET_READABLE;
        if (events[i].events & EPOLLOUT)
            mask |= SOCKET_WRITABLE;
        if (events[i].events & EPOLLERR)
            mask |= SOCKET_EXCEPTION;
        // Copied because the handler may change or remove its own entry.
        Handler h = it->second;
        // Report only what the handler asked for, plus errors and hang-ups that it
        // must see on a read to close.
        int wanted = mask & (h.mask | SOCKET_EXCEPTION);
        if ((mask & SOCKET_READABLE) && !(h.mask & SOCKET_READABLE) && (events[i].events & (EPOLLHUP | EPOLLERR)))
            wanted |= SOCKET_WRITABLE;
        if (wanted)
            h.proc(h.clientData, wanted);
    }
    // Posted work and due tasks run after the socket handlers on every pass.
    runPosted();
    runDueTasks();
}

void BasicTaskScheduler::doEventLoop(volatile char *watchVariable)
{
    // Recorded here for inLoopThread.
    fLoopThread = std::this_thread::get_id();
    // A null watch variable loops forever; the acquire load pairs with the other thread's atomic
    // store.
    while (watchVariable == nullptr || __atomic_load_n(watchVariable, __ATOMIC_ACQUIRE) == 0)
        singleStep(fGranularity);
}

void UsageEnvironment::setResultErrMsg(const char *msg, int err)
{
    if (err == 0)
        err = errno;
    fResultMsg = std::string(msg) + ": " + strerror(err);
}

BasicUsageEnvironment *BasicUsageEnvironment::createNew(TaskScheduler &scheduler)
{
    return new BasicUsageEnvironment(scheduler);
}

} // namespace tkrtsp
