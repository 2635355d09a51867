#include "web_upload_test.h"

#include "tk_os.h"
#include "tk_test_root.h"
#include "urpc_server.h"
#include "web_test.h"

#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Polls every 20 ms and checks once more after the deadline, so a condition that becomes true
// during the last sleep still counts.
bool web_wait_until(int timeout_ms, const std::function<bool()> &done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

WebUploadCamera::WebUploadCamera(const std::string &name)
{
    root = tk_test_make_root(name);
    tk_test_write(root + "/data/config/user/rw_config.json", web_config(WEB_UPLOAD_PORT, "1"));
    std::string env = "TK_ROOT=" + root;
    syscalld.reset(new TestProcess({tk_test_bin("tk_srv_syscall")}, {env}));
    std::string links = tk_test_tmpdir() + "/" + name + "_programs";
    mkdir(links.c_str(), 0755);
    for (const char *program : {"tovapp", "tovrinax_onvif"})
        EXPECT_EQ(symlink(TK_WEB_SIGNAL_STANDIN, (links + "/" + program).c_str()), 0);
    tovapp.reset(new TestProcess({links + "/tovapp"}, {env}));
    onvif.reset(new TestProcess({links + "/tovrinax_onvif"}, {env}));
    web.reset(new TestProcess({tk_test_bin("tkwebserver"), "/vendor/web/www", "/vendor/web/config/route.txt"},
                              {env, "TK_TEST_SLEEP_SCALE=50"}));
    EXPECT_TRUE(web_wait_listening(WEB_UPLOAD_PORT, 60000)) << web->output();
    EXPECT_TRUE(web_wait_until(60000, [&] {
        std::string log = tk_test_read(root + "/signals.log");
        return tk_test_exists(root + "/tmp/syscall") && log.find("tovapp 0 ") != std::string::npos &&
               log.find("tovrinax_onvif 0 ") != std::string::npos;
    }));
    jar = tk_test_tmpdir() + "/" + name + ".jar";
    EXPECT_EQ(web_code(web_post(url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
}

std::string WebUploadCamera::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(WEB_UPLOAD_PORT) + path;
}

std::vector<WebUploadSignal> WebUploadCamera::signals() const
{
    std::vector<WebUploadSignal> out;
    std::istringstream in(tk_test_read(root + "/signals.log"));
    WebUploadSignal s;
    // Reads whitespace-separated triples until one fails to parse; entries with sig 0 are the
    // readiness lines.
    while (in >> s.name >> s.sig >> s.ns)
        if (s.sig != 0)
            out.push_back(s);
    return out;
}

std::vector<std::string> WebUploadCamera::reboots() const
{
    std::vector<std::string> out;
    for (const TestBoardEvent &e : tk_test_board_log(root))
        if (e.event.compare(0, 6, "reboot") == 0)
            out.push_back(e.event);
    return out;
}

std::vector<std::string> WebUploadCamera::settled_reboots(int timeout_ms) const
{
    // The reboots are returned whether or not the wait ended with no processes left.
    web_wait_until(timeout_ms, [&] { return tk_test_processes_of_root(root).empty(); });
    return reboots();
}

int WebUploadCamera::reboot_requests() const
{
    return tk_test_count(tk_test_board_file(root, "watchdog.log"), "timeout 2 s");
}

std::string WebUploadCamera::reboot_story() const
{
    std::string running;
    for (const std::string &p : tk_test_processes_of_root(root))
        running += p + "\n";
    return "board:\n" + tk_test_board_file(root, "board.log") + "commands:\n" +
           tk_test_board_file(root, "commands.log") + "watchdog:\n" + tk_test_board_file(root, "watchdog.log") +
           "still running:\n" + running + "web server:\n" + web->output();
}

void WebUploadCamera::watch()
{
    // upgrade is non-null after the first start, so tovupgrade is started at most once.
    if (!upgrade && tk_test_exists(root + "/tmp/update_flag"))
        upgrade.reset(new TestProcess({tk_test_bin("tovupgrade")}, {"TK_ROOT=" + root}));
    std::string info = tk_test_read(root + "/tmp/update_info");
    // Only text holding an errcode replaces update_info, so a later emptied /tmp leaves the last
    // verdict in place.
    if (info.find("\"errcode\"") != std::string::npos)
        update_info = info;
}

namespace {

// The process runs and is not a zombie.
bool process_alive(pid_t pid)
{
    std::string stat = tk_test_read("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the last ')' and a space; rfind is used because the name in
    // parentheses may itself hold ')'. A text without ')' counts as not alive.
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

int answer_while_alive(void *pid, const char *, char **reply)
{
    if (!process_alive((pid_t)(intptr_t)pid)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4500)); // past the web server's wait
        return 0;
    }
    *reply = (char *)tk_mem_malloc(sizeof WEB_SETTINGS_REPLY);
    if (*reply)
        memcpy(*reply, WEB_SETTINGS_REPLY, sizeof WEB_SETTINGS_REPLY);
    return 0;
}

} // namespace

WebTovappAnswers::WebTovappAnswers(const TestProcess &tovapp)
{
    urpc_set_callback(1, (void *)(intptr_t)tovapp.pid(), answer_while_alive);
}

WebTovappAnswers::~WebTovappAnswers() { urpc_set_callback(1, nullptr, nullptr); }

// The key goes into the pattern unescaped and the first match wins, e.g. {"progress": 42} with
// "progress" gives 42; a number too large for int makes stoi throw.
int web_json_number(const std::string &json, const std::string &key)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":\\s*(-?[0-9]+)")))
        return -1;
    return std::stoi(m[1]);
}
