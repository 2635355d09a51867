// Turns between tovapp's main thread and its orderly stop. The main thread owns
// the program from the start of tk_app_main: start-up, the first initialisation
// and every main-loop pass bring modules up that the stop order takes down, so
// the stop waits until the main thread gives way, which it does only where it
// waits (its pauses) or between two start-up steps, and then for good.
#pragma once

// Main thread, first thing of tk_app_main.
void tk_app_stop_owner_start(void);
// Main thread: once a stop is waiting, gives the program to it and parks for
// good; otherwise returns at once.
void tk_app_stop_point(void);
// Main thread: a pause of ms (TK_TEST_SLEEP_SCALE applies) that is a stop point
// all along.
void tk_app_pause_ms(unsigned ms);
// The stop, once: waits until the main thread has given way. The program is the
// stop's from then on; the main thread never runs again.
void tk_app_stop_enter(void);
