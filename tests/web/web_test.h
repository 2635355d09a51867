// Helpers of the web server tests: tkwebserver as a real process on a root of
// its own, tovapp's RPC server in this process as its stand-in, and curl as
// the browser.
#pragma once

#include "tk_test_process.h"
#include "tk_test_root.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

const char WEB_DEFAULT_PASSWORD[] = "907183";

// tovapp's local RPC server (the real module), answering the registration.
void web_rpc_standin_start(void);
// While it lives, the stand-in answers every settings request with
// WEB_SETTINGS_REPLY (else it answers none but the registration).
const char WEB_SETTINGS_REPLY[] = "{\"code\":\"S0000\",\"brightness\":50}";
struct WebSettingsAnswered {
    WebSettingsAnswered();
    ~WebSettingsAnswered();
};

struct WebRun {
    std::string root;
    int port = 0;
    std::unique_ptr<TestProcess> web;
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string file(const std::string &path) const { return tk_test_read(root + path); }
    // Console output and the root's log files.
    std::string logs() const;
};

// A fresh root whose rw_config.json holds the given keys (no file when
// config is nullptr; "{}" style text as is), then tkwebserver on it, waited for
// until it accepts connections on the port.
struct WebOptions {
    const char *config = nullptr; // whole rw_config.json text
    int port = 8090;              // where to wait for it
    bool verbose_log = false;     // log level 3 (tk_log_config.json)
};
WebRun web_start(const std::string &name, const WebOptions &options);
// tkwebserver on an existing root.
void web_restart(WebRun &run, int port);
// rw_config.json text with the port and, unless mode is nullptr, the login mode.
std::string web_config(int port, const char *mode);
bool web_wait_listening(int port, int timeout_ms);

struct Http {
    int status = 0;
    double seconds = 0; // from curl's connect to the last byte (curl's time_total)
    std::string headers; // lower-cased names
    std::string body;
    std::string header(const std::string &name) const; // "" when absent
};

// One curl request. jar: a cookie file, read and written ("" for none).
Http web_get(const std::string &url, const std::string &jar = "");
// curl with these arguments (URL included) besides the output options.
Http web_curl(const std::vector<std::string> &args, const std::string &jar = "");
Http web_post(const std::string &url, const std::string &form, const std::string &jar = "");
// Many requests in one curl run, one after the other as fast as the server
// answers. from: the loopback address to send from ("" the default; all of
// 127.0.0.0/8 reaches the server). A request with data is a POST of it (the
// type "" for a form), else a GET.
struct WebRequest {
    std::string url, data, jar, from, type;
};
struct WebReply {
    int status = 0;
    int retry_after = 0; // 0 when the reply had none
    std::string body;
};
std::vector<WebReply> web_batch(const std::vector<WebRequest> &requests);
// A POST of a JSON body (Content-Type application/json).
Http web_post_json(const std::string &url, const std::string &json, const std::string &jar = "");
// The last request tkwebserver printed after "to_string:" beyond the first
// `from` bytes of its output ("" when none).
std::string web_last_request(const WebRun &run, size_t from = 0);
// The "code" of an iot_msg reply, "" when none.
std::string web_code(const Http &reply);
std::string web_code(const WebReply &reply);
// The session id the jar holds, "" when none.
std::string web_jar_session(const std::string &jar);
// A login and a settings read (with WebSettingsAnswered) from another address
// (127.0.0.2), again and again on a thread of their own from construction until
// stop: how long the server took to answer each pair (as curl saw it: a busy
// machine's time to start curl is not the server's). During an upload the read
// may be refused instead, as the camera being upgraded (upgrading).
class WebProbes {
public:
    explicit WebProbes(const WebRun &run, bool upgrading = false);
    ~WebProbes() { stop(); }
    void stop();
    // Waits until n pairs have been tried (each is two client processes, slow to
    // start on a loaded machine), at most timeout_ms.
    void wait_pairs(size_t n, int timeout_ms);
    // Expects every pair answered right within 2 s, and at least at_least
    // pairs; the slowest pair's time in ms.
    int64_t expect_answered(size_t at_least);

private:
    std::vector<std::pair<int64_t, std::string>> probes_; // time, what was wrong ("" none)
    std::atomic<size_t> tried_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
// MD5 hex of the text, by the system's md5sum.
std::string web_md5(const std::string &text);
// The "name: value" lines a browser script printed (the last of each name).
std::map<std::string, std::string> web_script_report(const std::string &output);
