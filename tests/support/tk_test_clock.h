// Time for the tests' bounded waits: the monotonic clock, never the camera's
// wall clock (which tests move).
#pragma once

#include <cstdint>

int64_t tk_test_now_ms(void);
int64_t tk_test_now_us(void);

// The end of a bounded wait.
class TestDeadline {
public:
    explicit TestDeadline(int ms) : end_(tk_test_now_ms() + ms) {}
    int left_ms() const; // 0 once it has passed
    bool passed() const { return left_ms() == 0; }

private:
    int64_t end_;
};
