// A program of the camera root for tests that need the core services in a real
// process of their own (record locks, board resets, the command daemon).
//
//   core_helper syslog-lines TAG COUNT   COUNT persistent lines "TAG-nnnn xxx...x"
//   core_helper syslog-one TEXT          one persistent line, announced before and after
//   core_helper syslog-crashed TEXT      the same in crash mode
//   core_helper syscall MODE TIMEOUT CMD runs CMD through the system-command service
//   core_helper watchdog REBOOT_MS       arms and feeds the watchdog; after REBOOT_MS
//                                        (0: never) reboots by watchdog; SIGRTMIN+2
//                                        releases it as the camera does
#include "tk_crash.h"
#include "tk_root.h"
#include "tk_syscall.h"
#include "tk_syslog.h"
#include "tk_watchdog.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int syslog_lines(const char *tag, int count)
{
    tk_syslog_init();
    for (int i = 0; i < count; i++)
        tk_syslog(0, "%s-%04d %s\n", tag, i, std::string(40, 'x').c_str());
    printf("done\n");
    return 0;
}

int syslog_one(const char *text, bool crashed)
{
    tk_syslog_init();
    if (crashed)
        tk_crash_begin();
    printf("writing\n");
    fflush(stdout);
    tk_syslog(0, "%s\n", text);
    printf("written\n");
    return 0;
}

int syscall_run(int mode, long timeout, const char *command)
{
    tk_syscall_ipc_init();
    int rc = tk_syscall(mode, command, timeout);
    printf("rc=%d\n", rc);
    return 0;
}

void disable_watchdog(int sig)
{
    tov_hdi_stopwatchDog_request(sig);
}

int watchdog(long reboot_ms)
{
    signal(SIGRTMIN + 2, disable_watchdog);
    tov_hdi_startwatchDog();
    tov_hdi_wdt_task_start();
    printf("armed\n");
    fflush(stdout);
    if (reboot_ms > 0) {
        usleep((useconds_t)reboot_ms * 1000);
        tov_hdi_rebootbywatchdog("core_helper", __LINE__);
        printf("reboot by watchdog\n");
        fflush(stdout);
    }
    for (;;)
        pause();
}

} // namespace

int main(int argc, char **argv)
{
    if (tk_root_enter("core_helper") != 0)
        return 2;
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "syslog-lines" && argc == 4)
        return syslog_lines(argv[2], atoi(argv[3]));
    if (what == "syslog-one" && argc == 3)
        return syslog_one(argv[2], false);
    if (what == "syslog-crashed" && argc == 3)
        return syslog_one(argv[2], true);
    if (what == "syscall" && argc == 5)
        return syscall_run(atoi(argv[2]), atol(argv[3]), argv[4]);
    if (what == "watchdog" && argc == 3)
        return watchdog(atol(argv[2]));
    fprintf(stderr, "usage: see the head of core_helper.cpp\n");
    return 2;
}
