/*
 * Sets up the detection tests' process: enters the test root, brings up one shared sensor
 * pipeline, turns off the barcode and clears the scene. It also offers fixed-step polling and
 * lookups by name in a snapshot of the task table.
 */
#include "hdi_detect_test.h"

#include "hdi_media_test.h"
#include "misim.h"
#include "tk_os.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

void hdi_detect_env(const char *program)
{
    hdi_test_enter(program);
    // Held in a function-local static, so a repeated call reuses the pipeline already running.
    static MiPipeline *pipe = new MiPipeline; // the sensor runs for the whole process
    (void)pipe;
    misim_set_barcode(0);
    hdi_detect_scene_clear();
}

void hdi_detect_scene_clear(void)
{
    misim_object_clear();
    misim_set_occlusion(0, 0, 0, 0, 0);
    misim_set_light(0.8f);
}

void hdi_sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool hdi_wait_for(const std::function<bool()> &pred, int timeout_ms)
{
    // With timeout_ms 100, pred is checked at 0, 20, …, 100 ms of waiting, then once more after
    // the final sleep.
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (pred())
            return true;
        hdi_sleep_ms(20);
    }
    return pred();
}

std::vector<std::string> hdi_task_names(void)
{
    tk_task_view v[TK_TASK_MAX];
    int n = tk_task_snapshot(v, TK_TASK_MAX);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++)
        names.push_back(v[i].name);
    return names;
}

bool hdi_task_running(const char *name)
{
    for (const std::string &n : hdi_task_names())
        if (n == name)
            return true;
    return false;
}
