// The event loop that runs every object of the library: socket handlers on epoll,
// delayed tasks on the monotonic clock, and work posted from other threads. All
// library objects belong to the thread that runs doEventLoop; other threads reach
// them only through post().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tkrtsp {

typedef void TaskFunc(void *clientData);
typedef void BackgroundHandlerProc(void *clientData, int mask);
typedef void *TaskToken;

enum { SOCKET_READABLE = 1, SOCKET_WRITABLE = 2, SOCKET_EXCEPTION = 4 };

class TaskScheduler {
public:
    virtual ~TaskScheduler() = default;

    // Runs proc(clientData) once, microseconds from now. The token stays valid until
    // the task runs or is unscheduled; unscheduling a stale token does nothing.
    virtual TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc *proc, void *clientData) = 0;
    // Cancels the task (if still pending) and clears the token.
    virtual void unscheduleDelayedTask(TaskToken &prevTask) = 0;
    void rescheduleDelayedTask(TaskToken &task, int64_t microseconds, TaskFunc *proc, void *clientData);

    // conditionSet: SOCKET_READABLE | SOCKET_WRITABLE; 0 removes the handler.
    virtual void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc *handlerProc,
                                       void *clientData) = 0;
    void turnOnBackgroundReadHandling(int socketNum, BackgroundHandlerProc *proc, void *clientData)
    {
        setBackgroundHandling(socketNum, SOCKET_READABLE, proc, clientData);
    }
    void disableBackgroundHandling(int socketNum) { setBackgroundHandling(socketNum, 0, nullptr, nullptr); }

    // Runs until *watchVariable becomes non-zero (never when it is null). Another
    // thread sets the flag with __atomic_store_n; the loop notices within the
    // scheduler granularity.
    virtual void doEventLoop(volatile char *watchVariable = nullptr) = 0;
    // Queues work for the loop thread; safe from any thread.
    virtual void post(std::function<void()> work) = 0;
    // True on the thread currently running doEventLoop.
    virtual bool inLoopThread() const = 0;
};

class BasicTaskScheduler : public TaskScheduler {
public:
    // The loop wakes at least every maxSchedulerGranularity microseconds.
    static BasicTaskScheduler *createNew(unsigned maxSchedulerGranularity = 10000);
    ~BasicTaskScheduler() override;

    TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc *proc, void *clientData) override;
    void unscheduleDelayedTask(TaskToken &prevTask) override;
    void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc *handlerProc,
                               void *clientData) override;
    void doEventLoop(volatile char *watchVariable = nullptr) override;
    void post(std::function<void()> work) override;
    bool inLoopThread() const override;

    // One pass: wait for events (at most maxWaitUs), run handlers, posted work and
    // due tasks.
    void singleStep(int64_t maxWaitUs);

private:
    explicit BasicTaskScheduler(unsigned granularity);
    struct Handler {
        int mask;
        BackgroundHandlerProc *proc;
        void *clientData;
    };
    struct Delayed {
        TaskFunc *proc;
        void *clientData;
    };
    void runDueTasks();
    void runPosted();

    unsigned fGranularity;
    int fEpoll = -1;
    int fWakeFd = -1;
    std::unordered_map<int, Handler> fHandlers;
    // (deadline, id) -> task; ids also index the tokens.
    std::map<std::pair<int64_t, uint64_t>, Delayed> fDelayed;
    std::unordered_map<uint64_t, int64_t> fDeadlineOf;
    uint64_t fNextId = 1;
    std::mutex fPostMutex;
    std::vector<std::function<void()>> fPosted;
    std::atomic<std::thread::id> fLoopThread{};
};

// The environment every library object is created in: its scheduler and the
// message of the last failure.
class UsageEnvironment {
public:
    virtual ~UsageEnvironment() = default;
    TaskScheduler &taskScheduler() const { return fScheduler; }
    void setResultMsg(const char *msg) { fResultMsg = msg; }
    // The message followed by ": " and the text of errno.
    void setResultErrMsg(const char *msg, int err = 0);
    const char *getResultMsg() const { return fResultMsg.c_str(); }
    // Frees the environment (its scheduler belongs to the caller).
    virtual void reclaim() { delete this; }

protected:
    explicit UsageEnvironment(TaskScheduler &scheduler) : fScheduler(scheduler) {}

private:
    TaskScheduler &fScheduler;
    std::string fResultMsg;
};

class BasicUsageEnvironment : public UsageEnvironment {
public:
    static BasicUsageEnvironment *createNew(TaskScheduler &scheduler);

private:
    using UsageEnvironment::UsageEnvironment;
};

} // namespace tkrtsp
