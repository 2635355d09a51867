/*
 * Runs the tovapp binary as a child process on a test root of its own and reads back what it
 * leaves behind. app_start builds the root with mkroot and then calls app_restart. app_restart
 * replaces any running process with a fresh one that gets TK_ROOT, plus TK_TEST_SLEEP_SCALE when
 * the scale is above 1. app_steps and wait_file_text only inspect text the process has written.
 */
#include "tk_app_test.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

std::string AppRun::log() const
{
    return app ? app->output() : "";
}

AppRun app_start(const std::string &name, const std::vector<std::string> &mkroot_options, unsigned sleep_scale)
{
    AppRun run;
    run.sleep_scale = sleep_scale;
    run.root = tk_test_tmpdir() + "/" + name;
    std::string out;
    if (tk_test_mkroot(run.root, mkroot_options, &out) != 0)
        throw std::runtime_error("mkroot failed for " + run.root + ": " + out);
    app_restart(run);
    return run;
}

void app_restart(AppRun &run)
{
    // The previous TestProcess is destroyed before the new one is made, so a restart never holds
    // two of them.
    run.app.reset();
    std::vector<std::string> env = {"TK_ROOT=" + run.root};
    if (run.sleep_scale > 1)
        env.push_back("TK_TEST_SLEEP_SCALE=" + std::to_string(run.sleep_scale));
    run.app = std::make_unique<TestProcess>(std::vector<std::string>{tk_test_bin("tovapp")}, env);
}

std::vector<std::string> app_steps(const std::string &log)
{
    std::vector<std::string> steps;
    std::stringstream ss(log);
    const std::string mark = "start-up step: ";
    for (std::string line; std::getline(ss, line);) {
        size_t at = line.find(mark);
        if (at == std::string::npos)
            continue;
        std::string name = line.substr(at + mark.size());
        // Cutting this suffix lists a step that is absent from the build under the same name as a
        // present one.
        size_t absent = name.find(" (not in this build)");
        if (absent != std::string::npos)
            name.erase(absent);
        steps.push_back(name);
    }
    return steps;
}

bool wait_file_text(const std::string &path, const std::string &text, int timeout_ms)
{
    // Polls every 50 ms. A timeout_ms below 50 gives zero tries, so the call returns false without
    // reading the file.
    for (int i = 0; i < timeout_ms / 50; i++) {
        if (tk_test_read(path).find(text) != std::string::npos)
            return true;
        usleep(50000);
    }
    return false;
}
