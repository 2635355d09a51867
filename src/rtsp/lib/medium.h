// Base of every library object that lives in an environment and is closed
// through the library rather than deleted by its user.
#pragma once

#include "task_scheduler.h"

namespace tkrtsp {

class Medium {
public:
    UsageEnvironment &envir() const { return fEnviron; }
    TaskToken &nextTask() { return fNextTask; }
    // Deletes the object; null is accepted.
    static void close(Medium *medium) { delete medium; }

protected:
    explicit Medium(UsageEnvironment &env) : fEnviron(env) {}
    virtual ~Medium() { envir().taskScheduler().unscheduleDelayedTask(fNextTask); }
    Medium(const Medium &) = delete;
    Medium &operator=(const Medium &) = delete;

private:
    UsageEnvironment &fEnviron;
    TaskToken fNextTask = nullptr;
};

} // namespace tkrtsp
