// Signals of tovapp. SIGTERM, SIGINT and SIGRTMIN+2 are blocked in every thread and
// taken by one signal thread, which runs the orderly stop (once) or releases the
// watchdog in normal context. SIGSEGV keeps a handler that does only
// async-signal-safe work and hands the crash report and reboot to that thread; a
// crash watch thread reboots the board itself when the program still runs 20 s
// after the crash.
#pragma once

// Before any other thread exists, so that every thread inherits the blocked set.
void tk_app_signal_init(void);

// The stop paths, run on the signal thread.
void exit_main(int sig);
void disable_watchdog(int sig);
void tov_del_dump(int sig);
