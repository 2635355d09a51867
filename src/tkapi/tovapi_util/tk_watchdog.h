// The board's hardware watchdog: armed at start-up with a 150 s time-out, fed once
// a second by the plain thread wdt_proc, released on request, or left to run down
// in 2 s so that it resets the board (the controlled reboot).
#pragma once

extern "C" {

#define TK_WDT_TIMEOUT_S 150
#define TK_WDT_REBOOT_TIMEOUT_S 2
#define TK_WDT_CONFIG_NAME "tk_watch_dog_config.json"

// absent = 1 when tk_watch_dog_config.json is neither in /mnt/disk_0 nor in /data
// (then start-up arms the watchdog), else 0. Returns 0.
int tk_tbx_watchdog_config_absent(int *absent);
// Opens /dev/watchdog when it is not open, sets 150 s and enables the card.
void tov_hdi_startwatchDog(void);
// 1 while this program has the device open, else 0.
int tov_hdi_watchdog_is_open(void);
// Starts the feeder thread: 0, or 1 when it already exists.
int tov_hdi_wdt_task_start(void);
// The feeder: after 2 s, one keep-alive a second while feeding goes on. It also
// carries out a stop asked for by tov_hdi_stopwatchDog_request.
void *wdt_proc(void *arg);
// One keep-alive while the watchdog is enabled and open.
void tov_hdi_refreshwatchdog(void);
// Stops feeding, waits 2 s, disables the card and closes the device. Does nothing
// when the watchdog is not enabled.
void tov_hdi_stopwatchDog(int signal_number);
// Async-signal-safe: asks the feeder thread to run tov_hdi_stopwatchDog(signal_number)
// (sleeping and logging have no place inside a signal handler).
void tov_hdi_stopwatchDog_request(int signal_number);
// Async-signal-safe: no more keep-alives from now on, so the armed watchdog resets
// the board when its time-out runs out (the crash handler's safety net).
void tov_hdi_watchdog_abandon(void);
// No more keep-alives from this program, and the device is closed without
// disabling the card: the countdown goes on, and another program (the firmware
// burner) can open the device and feed it.
void tov_hdi_watchdog_release(void);
// No more keep-alives and a 2 s time-out: the watchdog resets the board at the
// latest 2 s later. A released device is opened again for it.
void tov_hdi_rebootbywatchdog(const char *caller, int line);

} // extern "C"
