// Waiting until the window scheduler "sm" has handled everything posted so far:
// a marker window of the test's own receives a numbered message, and "sm"
// handles messages in the order posted.
#pragma once

#include <cstdint>

// Creates the marker window (call once, after the scheduler runs): true on success.
bool tk_test_sm_marker_create(uint16_t window_id);
// Posts `rounds` markers one after another, each waited for (up to 20 s; a
// GoogleTest failure otherwise). A round also covers what the messages handled
// before it posted, so n rounds cover chains n deep.
void tk_test_sm_drain(int rounds);
