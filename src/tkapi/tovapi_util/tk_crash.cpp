#include "tk_crash.h"

#include <atomic>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<int> crashing{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

} // namespace

void tk_crash_begin(void)
{
    crashing = 1;
}

int tk_crashing(void)
{
    return crashing.load(std::memory_order_relaxed);
}

void tk_crash_console(const char *text, size_t length)
{
    // A pipe that polls writable takes a write of up to PIPE_BUF bytes whole.
    struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
        ssize_t ignored = write(STDOUT_FILENO, text, length);
        (void)ignored;
    }
}
