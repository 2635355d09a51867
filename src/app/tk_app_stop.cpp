// The main thread holds the owner lock from start-up on and lets it go only to
// park for good; the stop takes it and never gives it back. A return from
// tk_app_main (an upgrade ended the loop) keeps it, so a stop that comes then
// waits for the process end rather than tearing down beside it.
#include "tk_app_stop.h"
#include "tk_os.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex owner;
std::atomic<bool> requested{false};
// How late a pause notices a stop.
const unsigned pause_slice_ms = 100;

} // namespace

void tk_app_stop_owner_start(void)
{
    owner.lock();
}

void tk_app_stop_point(void)
{
    if (!requested)
        return;
    owner.unlock();
    for (;;)
        pause(); // the stop ends the process
}

void tk_app_pause_ms(unsigned ms)
{
    for (;;) {
        tk_app_stop_point();
        if (ms == 0)
            return;
        unsigned slice = std::min(ms, pause_slice_ms);
        tk_sleep_ms(slice);
        ms -= slice;
    }
}

void tk_app_stop_enter(void)
{
    requested = true;
    owner.lock();
}
