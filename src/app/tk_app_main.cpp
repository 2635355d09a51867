// Start-up and main loop of the camera application. The loop runs once a second;
// stop signals are blocked in every thread and taken by the loop itself, so the
// orderly stop runs in normal context instead of inside a signal handler.
#include "tk_app_main.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_pub.h"
#include "tk_syscall.h"
#include "tk_syscfg.h"
#include "tk_syslog.h"
#include "tk_util_timer.h"
#include "tk_watchdog.h"

#include <csignal>
#include <ctime>

namespace {

sigset_t stop_signals;

// Stops feeding the watchdog; the work is done on the feeder thread.
void disable_watchdog(int sig)
{
    tov_hdi_stopwatchDog_request(sig);
}

// Before any thread exists, so that every task inherits the blocked set.
void tk_app_signal_init(void)
{
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
    signal(SIGRTMIN + 2, disable_watchdog);
}

// The core services of the system initialisation that exist so far.
void tk_app_system_init(void)
{
    tk_log_error("tk_app_system_init ENTER");
    int absent = 0;
    tk_tbx_watchdog_config_absent(&absent);
    if (absent) {
        tov_hdi_startwatchDog();
        tov_hdi_wdt_task_start();
    }
    tk_syscall_ipc_init();
    tk_tick_init();
    tk_util_timer_init();
    tk_log_error("tk_app_system_init EXIT");
}

// Waits up to ms for a stop signal; returns it, or 0.
int tk_app_wait_signal(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    int sig = sigtimedwait(&stop_signals, nullptr, &ts);
    return sig > 0 ? sig : 0;
}

} // namespace

int tk_app_main(void)
{
    tk_tbx_init();
    tk_syslog_init();
    tk_app_signal_init();
    tk_log_error("svn path: %s", tk_version_svn_path());
    tk_log_error("svn version: %d", tk_version_svn_number());
    tk_log_error("tk_app_main ENTER.n");
    tk_task_table_init();
    tk_os_start();
    tk_app_system_init();
    tk_api_syscfg_module_init();
    tk_log_error("App init ok, wait..... \n");
    tk_syslog(0, "TOVRINAX IPC DEVICE POWER ON [%s_%s]\n", __DATE__, __TIME__);

    int sig = 0;
    while (!sig)
        sig = tk_app_wait_signal(1000);

    tk_log_error("tk_app_main exit on signal %d", sig);
    return 0;
}
