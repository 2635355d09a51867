// Helpers for tests that run tovapp on roots of their own.
#pragma once

#include "tk_test_process.h"
#include "tk_test_root.h"

#include <memory>
#include <string>
#include <vector>

// How much shorter tovapp's fixed pauses (tk_sleep_ms) are in the runs of cases
// that do not check their length: the 20 s wait for a network, the pauses before
// a reboot, the reset key's checks.
const unsigned kAppFastSleep = 10;

struct AppRun {
    std::string root;
    std::unique_ptr<TestProcess> app;
    unsigned sleep_scale = 1; // TK_TEST_SLEEP_SCALE of every start; 1: real time

    std::string log() const; // the console output
    std::string board(const std::string &file) const { return tk_test_board_file(root, file); }
    std::string syslog() const { return tk_test_read(root + "/data/syslog"); }
};

// Makes a root (extra mkroot options first) and starts tovapp on it, its pauses
// divided by sleep_scale.
AppRun app_start(const std::string &name, const std::vector<std::string> &mkroot_options = {},
                 unsigned sleep_scale = 1);
// Starts tovapp on an existing root, with the run's sleep_scale.
void app_restart(AppRun &run);
// Waits until the file holds text; false after timeout_ms.
bool wait_file_text(const std::string &path, const std::string &text, int timeout_ms);
// The names of the start-up steps in the order the log shows them.
std::vector<std::string> app_steps(const std::string &log);
