/*
 * Limits watchdog keep-alives to one a second. The device is opened on a feed that does not yet
 * hold it, and release closes it only when a feed found it open; held and the last-feed time link
 * the two calls.
 */
#include "upgrade_watchdog.h"

#include "tk_watchdog.h"

#include <ctime>

namespace {

bool held = false;
bool fed_once = false;
struct timespec last_feed = {0, 0};

// The first call always passes. Later calls pass only once 1000 ms have gone by, so after a feed
// at 5.9 s a call at 6.8 s (900 ms) is skipped.
bool second_passed(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (now.tv_sec - last_feed.tv_sec) * 1000LL + (now.tv_nsec - last_feed.tv_nsec) / 1000000;
    if (fed_once && ms < 1000)
        return false;
    fed_once = true;
    last_feed = now;
    return true;
}

} // namespace

void upgrade_watchdog_feed(void)
{
    if (!second_passed())
        return;
    if (!held) {
        tov_hdi_startwatchDog();
        held = tov_hdi_watchdog_is_open();
    }
    tov_hdi_refreshwatchdog();
}

void upgrade_watchdog_release(void)
{
    if (!held)
        return;
    tov_hdi_refreshwatchdog();
    tov_hdi_watchdog_release();
    held = false;
}
