// Crash mode. The crash handler starts it; from then on the services that the
// crash report and the reboot use (log writers and console, the persistent system
// log) wait at most TK_CRASH_LOCK_MS for a lock and skip a console that would
// block, so a lock held by the crashed thread or by a thread stuck on a stalled
// console cannot keep the board from rebooting.
#pragma once

#include <cstddef>

extern "C" {

#define TK_CRASH_LOCK_MS 1000

// Both async-signal-safe.
void tk_crash_begin(void);
int tk_crashing(void);
// Writes text to the console only when that cannot block (async-signal-safe).
void tk_crash_console(const char *text, size_t length);

} // extern "C"
