// Start-up and main loop of the camera application. The loop runs once a second;
// stop signals are blocked in every thread and taken by the loop itself, so the
// orderly stop runs in normal context instead of inside a signal handler.
#include "tk_app_main.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg.h"

#include <csignal>
#include <ctime>

namespace {

sigset_t stop_signals;

// Before any thread exists, so that every task inherits the blocked set.
void tk_app_signal_init(void)
{
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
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
    tk_app_signal_init();
    tk_log_error("svn path: %s", "svn://unknow");
    tk_log_error("svn version: %d", 0);
    tk_log_error("tk_app_main ENTER.n");
    tk_task_table_init();
    tk_os_start();
    tk_api_syscfg_module_init();

    int sig = 0;
    while (!sig)
        sig = tk_app_wait_signal(1000);

    tk_log_error("tk_app_main exit on signal %d", sig);
    return 0;
}
