// The board around the chip, as files under the root: it watches the GPIO and
// PWM files that the board I/O writes, records each LED, IR-cut and light change
// with a time stamp in <root>/tmp/board/board.log, and keeps the IR-cut position
// and light levels for the simulated image sensor.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Starts the watcher (once per process); 0, or -1 when the root has no board files.
int board_sim_start(void);
void board_sim_stop(void);
// IR-cut filter out (night, 1) or in (day, 0), infrared and white light levels
// 0..100 as last seen.
void board_sim_state(int *ircut_night, int *ir_level, int *white_level);
// Appends one time-stamped line to the board log (at most 255 characters; the log
// is bounded: past 1 MiB it moves to board.log.1 and a new one begins).
void board_sim_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
