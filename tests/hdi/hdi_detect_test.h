// Helpers of the detection tests: the chip's video path up to pre-processing
// channel 0 (the detectors add port 3 and the scaler themselves), a still scene
// without the frame-counter barcode, and waiting for what callbacks recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Enters the test root, starts the settings store and brings the chip's
// pipeline up once for the process; clears the scene.
void hdi_detect_env(const char *program);
// Clears the scene's objects and lens cover.
void hdi_detect_scene_clear(void);

void hdi_sleep_ms(int ms);
// Polls pred every 20 ms; false after timeout_ms.
bool hdi_wait_for(const std::function<bool()> &pred, int timeout_ms);
// Names of the running tasks of the task table.
std::vector<std::string> hdi_task_names(void);
bool hdi_task_running(const char *name);
