#include "web_test.h"
#include "tk_os.h"
#include "tk_test_clock.h"
#include "urpc_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The three steps run in this order, and the first nonzero result ends the chain and throws;
// client id 1 is the slot the settings callbacks below are set on.
void web_rpc_standin_start(void)
{
    if (urpc_server_init() != 0 || urpc_server_start() != 0 || urpc_client_add(1, "webserver") != 0)
        throw std::runtime_error("RPC stand-in did not start");
}

namespace {

// Copies WEB_SETTINGS_REPLY with its terminating NUL (sizeof counts it) into tk_mem_malloc memory
// for the RPC server to return; if allocation fails, *reply is null and the result is still 0.
int settings_answer(void *, const char *, char **reply)
{
    *reply = (char *)tk_mem_malloc(sizeof WEB_SETTINGS_REPLY);
    if (*reply)
        memcpy(*reply, WEB_SETTINGS_REPLY, sizeof WEB_SETTINGS_REPLY);
    return 0;
}

} // namespace

// The callback on client 1 lives as long as the object, so instances must not overlap: the first
// one destroyed clears the callback for any other still alive.
WebSettingsAnswered::WebSettingsAnswered() { urpc_set_callback(1, nullptr, settings_answer); }
WebSettingsAnswered::~WebSettingsAnswered() { urpc_set_callback(1, nullptr, nullptr); }

// The thread starts at once and captures this, so it relies on the members being initialized
// before the body runs; jar and url are copied into it by value.
WebProbes::WebProbes(const WebRun &run, bool upgrading)
{
    std::string jar = tk_test_tmpdir() + "/probe.jar", url = run.url("");
    thread_ = std::thread([this, jar, url, upgrading] {
        while (!stop_) {
            Http in = web_curl({"--interface", "127.0.0.2", "--data", "uname2=admin&passwd2=907183",
                                url + "/action/login"}, jar);
            Http got = web_curl({"--interface", "127.0.0.2", url + "/action/imgSettings/get"}, jar);
            // A read counts as answered when the body equals the settings reply exactly, or, only
            // when upgrading, when it is a 503 whose body mentions "being upgraded".
            bool read = got.body == WEB_SETTINGS_REPLY ||
                        (upgrading && got.status == 503 && got.body.find("being upgraded") != std::string::npos);
            // The login is checked first, so a bad login is reported even when the read went well;
            // an empty string means the pair passed.
            std::string wrong = web_code(in) != "S0000" ? "login: " + std::to_string(in.status) + " " + in.body
                                : !read                 ? "read: " + std::to_string(got.status) + " " + got.body
                                                        : "";
            // The pair's time in ms comes from curl's own time_total of both requests, e.g. 0.120
            // s + 0.045 s gives 165; only this thread writes probes_.
            probes_.emplace_back((int64_t)((in.seconds + got.seconds) * 1000), wrong);
            // tried_ is bumped after the push, so once wait_pairs sees n, at least n entries
            // exist.
            tried_++;
            // stop_ is checked only here between pairs, so stop can wait for a whole pair in
            // flight plus this pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
}

// Callable more than once: after the first join the thread is no longer joinable, which lets the
// destructor call it again after expect_answered.
void WebProbes::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void WebProbes::wait_pairs(size_t n, int timeout_ms)
{
    tk_test_wait_until([&] { return tried_ >= n; }, timeout_ms);
}

int64_t WebProbes::expect_answered(size_t at_least)
{
    // Joining first means probes_ is no longer written while the loop below reads it.
    stop();
    int64_t worst = 0;
    for (const auto &p : probes_) {
        EXPECT_EQ(p.second, "");
        EXPECT_LT(p.first, tk_test_wait_ms(2000)) << "a login and a read from another address";
        worst = std::max(worst, p.first);
    }
    // An empty probes_ passes every check in the loop, so this count is what fails a run in which
    // too few pairs finished.
    EXPECT_GE(probes_.size(), at_least);
    return worst;
}

std::string WebRun::logs() const
{
    // Console output comes first, then each log_* file under tmp in the order tk_test_dir_names
    // gives; with no process, only the files.
    std::string text = web ? web->output() : "";
    for (const std::string &name : tk_test_dir_names(root + "/tmp", "log_"))
        text += tk_test_read(root + "/tmp/" + name);
    return text;
}

std::string web_config(int port, const char *mode)
{
    // Example: port 8090 and mode "1" give the port, login mode and time zone keys in that order;
    // mode goes in without escaping.
    std::string text = "{\n\t\"rw_net_web_port\":\t\"" + std::to_string(port) + "\"";
    if (mode)
        text += ",\n\t\"rw_net_web_login_mode\":\t\"" + std::string(mode) + "\"";
    return text + ",\n\t\"rw_sys_time_zone\":\t\"28800000\"\n}";
}

// A fresh socket is used for every try, since a socket whose connect failed is not reused; tries
// are 50 ms apart, and the result is false once the deadline passes.
bool web_wait_listening(int port, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
        close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void web_restart(WebRun &run, int port)
{
    // The port is set first so that run.url and the error text use the new one; reset destroys the
    // old TestProcess only after the new one is constructed.
    run.port = port;
    run.web.reset(new TestProcess({tk_test_bin("tkwebserver"), "/vendor/web/www", "/vendor/web/config/route.txt"},
                                  {"TK_ROOT=" + run.root}));
    if (!web_wait_listening(port, 20000))
        throw std::runtime_error("tkwebserver does not listen on " + std::to_string(port) + ":\n" + run.logs());
}

WebRun web_start(const std::string &name, const WebOptions &options)
{
    WebRun run;
    run.root = tk_test_make_root(name);
    // Without config no rw_config.json is written; the wait uses options.port either way.
    if (options.config)
        tk_test_write(run.root + "/data/config/user/rw_config.json", options.config);
    if (options.verbose_log)
        tk_test_write(run.root + "/data/tk_log_config.json", "{}");
    web_restart(run, options.port);
    return run;
}

// Matches a line that starts with the name directly followed by a colon, case-sensitively, so
// callers must pass lower-case names as curl() stores them. The first match wins, and leading
// spaces and trailing CR/LF are removed, e.g. "content-type: text/html\r" gives text/html.
std::string Http::header(const std::string &name) const
{
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            std::string v = line.substr(name.size() + 1);
            v.erase(0, v.find_first_not_of(' '));
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
                v.pop_back();
            return v;
        }
    return "";
}

namespace {

// Body and headers go to files, and stdout carries only time_total; when tk_test_run reports
// nonzero, a default Http (status 0, all empty) comes back.
Http curl(std::vector<std::string> args, const std::string &jar)
{
    // Files of their own: several threads may ask at once.
    static std::atomic<int> calls{0};
    // calls++ gives each request its own pair of files, e.g. curl.0.head and curl.0.body, then
    // curl.1.*.
    std::string name = tk_test_tmpdir() + "/curl." + std::to_string(calls++);
    std::string head = name + ".head", body = name + ".body";
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-o", body, "-D", head, "-w", "%{time_total}",
                                     "--max-time", "20"};
    if (!jar.empty())
        argv.insert(argv.end(), {"-b", jar, "-c", jar});
    argv.insert(argv.end(), args.begin(), args.end());
    // Removing old files first keeps an earlier request's reply from being read back as this
    // one's.
    unlink(head.c_str());
    unlink(body.c_str());
    Http h;
    std::string took;
    if (tk_test_run(argv, &took, {}, {}, 30000) != 0)
        return h;
    h.seconds = atof(took.c_str());
    std::string raw = tk_test_read(head);
    // The status comes from the first line, e.g. "HTTP/1.1 503 Service Unavailable" gives 503.
    sscanf(raw.c_str(), "HTTP/%*s %d", &h.status);
    size_t eol = raw.find('\n');
    h.headers = eol == std::string::npos ? "" : raw.substr(eol + 1);
    // Header names to lower case, values untouched.
    for (size_t at = 0; at < h.headers.size();) {
        // Each line is lower-cased up to its colon or its end, whichever comes first, so a line
        // without a colon is lowered whole.
        size_t colon = h.headers.find(':', at), end = h.headers.find('\n', at);
        for (size_t i = at; i < colon && i < end; i++)
            h.headers[i] = (char)tolower((unsigned char)h.headers[i]);
        at = end == std::string::npos ? h.headers.size() : end + 1;
    }
    h.body = tk_test_read(body);
    unlink(head.c_str());
    unlink(body.c_str());
    return h;
}

} // namespace

Http web_get(const std::string &url, const std::string &jar) { return curl({url}, jar); }

Http web_curl(const std::vector<std::string> &args, const std::string &jar) { return curl(args, jar); }

namespace {

// A text of curl's configuration file.
std::string curl_quoted(const std::string &text)
{
    // The form curl's -K file takes for a value: quotes and backslashes are escaped, so a"b
    // becomes "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Puts all requests into one -K file separated by next, so each keeps its own options; each body
// goes to batch/<index>, and write-out prints one line per request holding the status and the
// retry-after value.
std::vector<WebReply> web_batch(const std::vector<WebRequest> &requests)
{
    std::string config, out, dir = tk_test_tmpdir() + "/batch";
    mkdir(dir.c_str(), 0700);
    for (size_t i = 0; i < requests.size(); i++) {
        const WebRequest &r = requests[i];
        std::string body = dir + "/" + std::to_string(i);
        unlink(body.c_str());
        config += (i ? "next\n" : "") + std::string("url = ") + curl_quoted(r.url) + "\noutput = " + curl_quoted(body) +
                  "\nmax-time = 20\nwrite-out = \"%{http_code} %header{retry-after}\\n\"\n";
        if (!r.from.empty())
            config += "interface = " + curl_quoted(r.from) + "\n";
        if (!r.data.empty())
            config += "data-binary = " + curl_quoted(r.data) + "\n";
        // Every request carries a Content-Type, the form type by default, even a GET without data.
        config += "header = " + curl_quoted("Content-Type: " + (r.type.empty() ? "application/x-www-form-urlencoded" : r.type)) + "\n";
        if (!r.jar.empty())
            config += "cookie = " + curl_quoted(r.jar) + "\ncookie-jar = " + curl_quoted(r.jar) + "\n";
    }
    std::string path = dir + ".curl";
    tk_test_write(path, config);
    // The limit grows with the count: 30 s plus each request's 20 s max-time, e.g. 3 requests
    // allow 90 s.
    tk_test_run({"/usr/bin/curl", "-s", "-K", path}, &out, {}, {}, 30000 + 20000 * (int)requests.size());
    std::vector<WebReply> replies;
    std::istringstream in(out);
    // Replies pair with requests by line order; fewer lines printed give fewer replies than
    // requests.
    for (std::string line; std::getline(in, line) && replies.size() < requests.size();) {
        WebReply r;
        // When retry-after is absent the line is like "200 ", the second conversion fails, and
        // retry_after keeps 0.
        sscanf(line.c_str(), "%d %d", &r.status, &r.retry_after);
        r.body = tk_test_read(dir + "/" + std::to_string(replies.size()));
        replies.push_back(r);
    }
    return replies;
}

Http web_post(const std::string &url, const std::string &form, const std::string &jar)
{
    return curl({"--data", form, url}, jar);
}

Http web_post_json(const std::string &url, const std::string &json, const std::string &jar)
{
    // From a file, so that every byte goes as it is, NULs included.
    std::string path = tk_test_tmpdir() + "/curl.json";
    tk_test_write(path, json);
    return curl({"-H", "Content-Type: application/json", "--data-binary", "@" + path, url}, jar);
}

std::string web_last_request(const WebRun &run, size_t from)
{
    std::string out = run.web ? run.web->output() : "";
    // Only the last "to_string:" is considered; if it lies before from, the result is empty. The
    // 11 skips the marker, and the text runs through the first "\n}" after it, brace included, or
    // to the end.
    size_t at = out.rfind("to_string:\n");
    if (at == std::string::npos || at < from)
        return "";
    at += 11;
    size_t end = out.find("\n}", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
}

namespace {

std::string code_in(const std::string &body)
{
    size_t at = body.find("\"code\"");
    if (at == std::string::npos)
        return "";
    // Takes the first quoted string after the colon that follows "code", e.g. {"code": "S0000"}
    // gives S0000.
    size_t q1 = body.find('"', body.find(':', at) + 1), q2 = body.find('"', q1 + 1);
    return body.substr(q1 + 1, q2 - q1 - 1);
}

} // namespace

std::string web_code(const Http &reply) { return code_in(reply.body); }
std::string web_code(const WebReply &reply) { return code_in(reply.body); }

std::string web_jar_session(const std::string &jar)
{
    std::istringstream in(tk_test_read(jar));
    std::string line, id;
    while (std::getline(in, line)) {
        // Cookie-jar lines are tab-separated with the value last; the last tk_session line wins,
        // and 12 is the marker's length.
        size_t at = line.find("\ttk_session\t");
        if (at != std::string::npos)
            id = line.substr(at + 12);
    }
    return id;
}

std::string web_md5(const std::string &text)
{
    std::string path = tk_test_tmpdir() + "/md5.in", out;
    tk_test_write(path, text);
    tk_test_run({"/usr/bin/md5sum", path}, &out);
    // md5sum prints the 32 hex digits before the file name.
    return out.substr(0, 32);
}

std::map<std::string, std::string> web_script_report(const std::string &output)
{
    std::map<std::string, std::string> report;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first ": "; a later line with the same name overwrites the earlier one,
        // and lines without ": " are skipped.
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            report[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return report;
}
