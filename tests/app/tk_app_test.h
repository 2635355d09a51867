// Helpers for tests that run tovapp on roots of their own.
#pragma once

#include "tk_test_process.h"
#include "tk_test_root.h"

#include <memory>
#include <string>
#include <vector>

struct AppRun {
    std::string root;
    std::unique_ptr<TestProcess> app;

    std::string log() const; // the console output
    std::string board(const std::string &file) const { return tk_test_read(root + "/tmp/board/" + file); }
    std::string syslog() const { return tk_test_read(root + "/data/syslog"); }
};

// Makes a root (extra mkroot options first) and starts tovapp on it.
AppRun app_start(const std::string &name, const std::vector<std::string> &mkroot_options = {});
// Starts tovapp on an existing root.
void app_restart(AppRun &run);
// Waits until the file holds text; false after timeout_ms.
bool wait_file_text(const std::string &path, const std::string &text, int timeout_ms);
// The names of the start-up steps in the order the log shows them.
std::vector<std::string> app_steps(const std::string &log);
