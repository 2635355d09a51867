// The camera application of tovapp: start-up, main loop, orderly stop.
#pragma once

// Runs the camera until SIGTERM or SIGINT; returns the process status.
int tk_app_main(void);
