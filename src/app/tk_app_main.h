// The camera application of tovapp: start-up in a fixed order, the first
// initialisation with its bounded waits, the main loop once a second, the stop order.
#pragma once

#include <cstdint>

// Runs the camera; returns 0 ten seconds after an upgrade ended the main loop.
int tk_app_main(void);
int tk_app_system_init(void);
void tk_app_system_uninit(void);
void tk_app_first_init(void);
void tk_app_first_rehandle(void);
void tk_app_first_close(void);
void tk_app_main_destroy(int flag);
void tk_app_time_notify(void);
void tk_app_start_finished_notify(int flag);

int tk_app_time_is_known(void);
int tk_app_first_init_done(void);
int tk_app_boot_completed_pending(void);

// Ends the process with status: every line is already written, and no static
// object is torn down under the running tasks.
[[noreturn]] void tk_app_exit(int status);

// tk_app_first_status bits.
enum { TK_APP_TIME_KNOWN = 1, TK_APP_FIRST_PASSED = 2, TK_APP_CLIENT_CONNECTED = 4 };
