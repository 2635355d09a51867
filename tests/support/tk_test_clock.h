// Time for the tests' bounded waits: the monotonic clock, never the camera's
// wall clock (which tests move).
#pragma once

#include <chrono>
#include <cstdint>
#include <sys/types.h>
#include <thread>

int64_t tk_test_now_ms(void);
int64_t tk_test_now_us(void);

// How long thread tid (0: the calling one; a process's pid names its main
// thread) has waited so far, runnable, for a core (µs, the kernel's schedstat
// run delay); 0 when the kernel does not say. A loaded machine's share of a
// measured time.
int64_t tk_test_thread_waited_us(pid_t tid = 0);

// The same summed over this process's threads but except (a thread id): the
// wait of the threads that work while except looks on.
int64_t tk_test_threads_waited_us(pid_t except);

// A bound of ms on a wait, stretched for a sanitizer build slower than the one
// the bounds are made for (TK_TEST_WAIT_SCALE in tests/CMakeLists.txt).
int tk_test_wait_ms(int ms);

// The end of a bounded wait.
class TestDeadline {
public:
    explicit TestDeadline(int ms) : end_(tk_test_now_ms() + ms) {}
    int left_ms() const; // 0 once it has passed
    bool passed() const { return left_ms() == 0; }

private:
    int64_t end_;
};

// True once cond() holds, polled every 50 ms for at most ms.
template <typename F> bool tk_test_wait_until(F cond, int ms)
{
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
