// tovapp's side of the day/night control (src/hdi/tk_daynight.h).
#pragma once

// The state callback registered at start-up: kind 0 day, 1 infrared night,
// 2 white light on.
void ircut_message(int kind, int ignored, int brightness);
// Start-up step: loads the settings and starts both day/night tasks.
void tk_app_daynight_start(void);
// The plans' hook: the timed range of the night lights (local seconds of the day).
void tk_app_daynight_light_fill_set(int begin, int end);
