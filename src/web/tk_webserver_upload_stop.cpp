// Stopping the programs that would fight an upgrade, and the watchdog that
// brings the camera back whatever happens next. Processes are found in /proc by
// name and must belong to this camera's root (their TK_ROOT), so nothing else on
// the machine is ever signalled; signals go by kill(2), no shell is involved.
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_watchdog.h"
#include "tk_webserver_upload.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const int SYSCALL_SIGNAL = 35; // tells the system-command daemon an upgrade comes
const unsigned KILL_PAUSE_MS = 5000;
const int TOVAPP_LOOKS = 5;
const unsigned TOVAPP_LOOK_MS = 5000;

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string real(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// The process runs (not a zombie) under the name and belongs to this root.
bool process_matches(const std::string &dir, const char *name)
{
    std::string comm = file_text(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    if (comm != name)
        return false;
    std::string stat = file_text(dir + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z')
        return false;
    std::string env = file_text(dir + "/environ"), value;
    for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
        if (env.compare(at, 8, "TK_ROOT=") == 0)
            value = env.c_str() + at + 8;
        if (env.find('\0', at) == std::string::npos)
            break;
    }
    if (value.empty())
        return false;
    if (value[0] != '/')
        value = real(dir + "/cwd") + "/" + value;
    return real(value) == real(tk_root());
}

int signal_process(int pid, int sig)
{
    tk_log_info("kill -%d %d", sig, pid);
    return kill(pid, sig) == 0 ? 0 : -1;
}

} // namespace

int tk_get_pid(const char *name)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    int found = 0;
    while (struct dirent *e = readdir(proc)) {
        int pid = atoi(e->d_name);
        if (pid > 0 && pid != getpid() && process_matches(std::string("/proc/") + e->d_name, name)) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

int kill_app(const char *name)
{
    if (!name || !name[0]) {
        tk_log_error("kill_app params error!!!");
        return -1;
    }
    int rc = 0;
    int syscalld = tk_get_pid("tk_srv_syscall");
    if (syscalld > 0)
        rc = signal_process(syscalld, SYSCALL_SIGNAL);
    int target = tk_get_pid(name);
    if (target > 0)
        rc = signal_process(target, SIGRTMIN + 2);
    if (strcmp(name, "tovapp") == 0) {
        tk_log_info("kill tovapp 5s!!!");
        tk_sleep_ms(KILL_PAUSE_MS);
    }
    if (target > 0)
        rc = signal_process(target, SIGKILL);
    return rc;
}

void upload_stop_programs(void)
{
    kill_app("tovrinax_onvif");
    kill_app("tovapp");
    int pid = 0;
    for (int look = 0; look < TOVAPP_LOOKS; look++) {
        tk_sleep_ms(TOVAPP_LOOK_MS);
        pid = tk_get_pid("tovapp");
        tk_log_info("tovapp pid: out:%d", pid);
        if (pid == 0)
            break;
    }
    if (pid > 0) {
        tk_log_info("tovapp kill -HUP %d", pid);
        kill(pid, SIGHUP);
    }
    tov_hdi_startwatchDog();
    tov_hdi_wdt_task_start();
}

void wdt_pause(void)
{
    tk_log_info("wdt pause ...");
    tov_hdi_watchdog_release(); // still counting down: tovupgrade feeds it while it burns
}

void upload_reboot_camera(const char *why)
{
    tk_log_error("%s: reboot", why);
    tov_hdi_startwatchDog(); // armed in any case, so that the reboot below happens
    wdt_pause();
    tov_hdi_rebootbywatchdog("upload_reboot_camera", __LINE__);
}
