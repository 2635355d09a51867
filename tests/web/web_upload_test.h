// What the firmware upload tests share: a camera root with tkwebserver (its
// pauses 50 times shorter), the real system-command daemon, stand-ins of the
// programs an upload stops, a logged-in cookie jar, and the board's upgrade
// watcher played by the test.
#pragma once

#include "tk_test_process.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

const int WEB_UPLOAD_PORT = 8095;

bool web_wait_until(int timeout_ms, const std::function<bool()> &done);

struct WebUploadSignal {
    std::string name;
    int sig;
    long long ns;
};

struct WebUploadCamera {
    std::string root, jar;
    std::unique_ptr<TestProcess> web, syscalld, tovapp, onvif, upgrade;
    // /tmp/update_info as last seen holding a verdict ("" when never): the
    // watchdog's reboot empties /tmp soon after.
    std::string update_info;

    explicit WebUploadCamera(const std::string &name);

    std::string url(const std::string &path) const;
    // The signals the stand-ins got, readiness lines left out.
    std::vector<WebUploadSignal> signals() const;
    // The board's reboots since the test began.
    std::vector<std::string> reboots() const;
    // The board's reboots once nothing of this root runs any more (at most
    // timeout_ms): each cause of a reset (the watchdog, tovupgrade's own
    // reboot) has by then either reset the board or been ended by a reset, so
    // no further one can come.
    std::vector<std::string> settled_reboots(int timeout_ms) const;
    // The reboots the programs asked of the watchdog (its time-out set to 2 s),
    // as the board's watchdog recorded them.
    int reboot_requests() const;
    // What tells why a reboot came as it did: the board's log and commands,
    // the watchdog's record and the web server's output.
    std::string reboot_story() const;
    // One look of the board's upgrade watcher: tovupgrade starts once
    // /tmp/update_flag appears; the verdict is noted.
    void watch();

    // Plays the watcher while run() uploads. Returns what run() returned.
    template <typename F> auto with_watcher(F run) -> decltype(run())
    {
        auto upload = std::async(std::launch::async, run);
        while (upload.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            watch();
        return upload.get();
    }
};

// tovapp's RPC server as the web server meets it during an upload, from the
// shared stand-in (web_rpc_standin_start): while the tovapp stand-in runs it
// answers every settings request with WEB_SETTINGS_REPLY; once the upload has
// ended that process it answers nothing in time (as tovapp's own server dies
// with it), so a request sent then waits out the web server's 4 s.
struct WebTovappAnswers {
    explicit WebTovappAnswers(const TestProcess &tovapp);
    ~WebTovappAnswers();
};

// A number of a JSON text ("errcode", "progress"), -1 when absent.
int web_json_number(const std::string &json, const std::string &key);
