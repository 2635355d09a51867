/*
 * Wraps the platform's monotonic clock in millisecond and microsecond readers for test timing,
 * reads per-thread scheduler wait from /proc, scales wait bounds by a build-time factor, and keeps
 * a deadline as an absolute monotonic end time so that left_ms() counts down to 0.
 */
#include "tk_test_clock.h"

#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

int64_t tk_test_now_ms(void)
{
    return (int64_t)tk_monotonic_ms();
}

int64_t tk_test_now_us(void)
{
    return (int64_t)tk_monotonic_us();
}

int64_t tk_test_thread_waited_us(pid_t tid)
{
    std::ifstream stat("/proc/" + std::to_string(tid ? tid : gettid()) + "/schedstat");
    long long running_ns = 0, waiting_ns = 0;
    // The first two schedstat numbers are time run and time spent runnable in nanoseconds; the
    // second is divided by 1000 for µs, and a missing or unreadable file gives 0.
    return stat >> running_ns >> waiting_ns ? waiting_ns / 1000 : 0;
}

int64_t tk_test_threads_waited_us(pid_t except)
{
    int64_t us = 0;
    for (const std::string &name : tk_test_dir_names("/proc/self/task")) {
        pid_t tid = (pid_t)atoi(name.c_str());
        if (tid != except)
            us += tk_test_thread_waited_us(tid);
    }
    return us;
}

int tk_test_wait_ms(int ms)
{
    return ms * TK_TEST_WAIT_SCALE;
}

int TestDeadline::left_ms() const
{
    int64_t left = end_ - tk_test_now_ms();
    return left > 0 ? (int)left : 0;
}
