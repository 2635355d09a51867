/*
 * Creates a marker window, posts numbered marker messages to it, and waits until its procedure has
 * seen each one, so tests know the window's message handling has reached that marker.
 * tk_test_sm_marker_create must run first, because drain_once finds the window by the id it
 * stored. The counters are shared between the poster and marker_proc under marker_mutex.
 */
#include "tk_test_smallwin.h"

#include "tk_smallwin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

const uint32_t kMarkerCode = 0x3000f001;
uint16_t marker_window;
std::mutex marker_mutex;
std::condition_variable marker_cv;
uint64_t marker_seen;
uint64_t marker_sent;

void marker_proc(tk_smallwin_window *, uint32_t code, tk_smallwin_word p1, tk_smallwin_word, tk_smallwin_word,
                 tk_smallwin_word)
{
    if (code != kMarkerCode)
        return;
    std::lock_guard<std::mutex> hold(marker_mutex);
    marker_seen = p1;
    marker_cv.notify_all();
}

void drain_once()
{
    uint64_t mark;
    {
        std::lock_guard<std::mutex> hold(marker_mutex);
        // Numbers only grow, so the wait for marker_seen >= mark is met by this marker or a later
        // one. Twenty seconds without it fails the test.
        mark = ++marker_sent;
    }
    tk_smallwin_post(tk_smallwin_find(marker_window), kMarkerCode, (tk_smallwin_word)mark, 0, 0, 0);
    std::unique_lock<std::mutex> lock(marker_mutex);
    ASSERT_TRUE(marker_cv.wait_for(lock, std::chrono::seconds(20), [&] { return marker_seen >= mark; }))
        << "sm handled nothing for 20 s";
}

} // namespace

bool tk_test_sm_marker_create(uint16_t window_id)
{
    marker_window = window_id;
    return tk_smallwin_create(0, window_id, "test marker", marker_proc) != nullptr;
}

void tk_test_sm_drain(int rounds)
{
    for (int round = 0; round < rounds; round++)
        drain_once();
}
