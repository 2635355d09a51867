// Signal thread and crash handler of tovapp.
#include "tk_app_signal.h"
#include "tk_app_main.h"
#include "tk_app_msg.h"
#include "tk_app_sysset.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_smallwin.h"
#include "tk_syscall.h"
#include "tk_syslog.h"
#include "tk_watchdog.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

sigset_t taken_signals;
std::atomic<bool> crashed{false};
std::atomic<bool> stopping{false};

// The crash handler's own report to the signal thread (never sent by others).
int crash_signal(void)
{
    return SIGUSR1;
}

void segv_handler(int sig, siginfo_t *info, void *)
{
    if (!crashed.exchange(true)) {
        static const char msg[] = "segment fault  ...\n";
        ssize_t ignored = write(STDOUT_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        // No more keep-alives: if the orderly reboot cannot run (a corrupted heap,
        // a lock held by this thread), the watchdog still resets the board.
        tov_hdi_watchdog_abandon();
        kill(getpid(), crash_signal());
    }
    // A SIGSEGV sent by a process interrupted no faulting instruction: this
    // thread goes on and releases whatever it holds, which the reboot may need.
    if (info && info->si_code <= 0)
        return;
    // Returning would run the faulting instruction again: park this thread.
    for (;;)
        pause();
}

void *signal_thread(void *)
{
    prctl(PR_SET_NAME, "tk_app_signal", 0, 0, 0);
    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&taken_signals, &info);
        if (sig < 0)
            continue;
        if (sig == SIGTERM || sig == SIGINT)
            exit_main(sig);
        else if (sig == SIGRTMIN + 2)
            disable_watchdog(sig);
        else if (sig == crash_signal() && info.si_pid == getpid())
            tov_del_dump(SIGSEGV);
    }
    return nullptr;
}

} // namespace

void tk_app_signal_init(void)
{
    sigemptyset(&taken_signals);
    for (int sig : {SIGTERM, SIGINT, SIGRTMIN + 2, crash_signal()})
        sigaddset(&taken_signals, sig);
    pthread_sigmask(SIG_BLOCK, &taken_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);

    struct sigaction sa = {};
    sa.sa_sigaction = segv_handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);

    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, signal_thread, nullptr) != 0)
        tk_log_error("cannot start the signal thread");
    pthread_attr_destroy(&attr);
}

void exit_main(int sig)
{
    if (stopping.exchange(true))
        return; // the stop runs once
    tk_api_upload_log(0, nullptr);
    tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!     Terminating Program ...\n");
    tk_syslog(0, "[%s,%d],exit_main!!!!! signal=[%d]\n", "exit_main", __LINE__, sig);
    tk_log_error("oops! enter tk_app_main_destroy!!!");
    tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), SMM_SYS_SHUTDOWN, 0, 0, 0, 0);
    tk_app_main_destroy(0);
    tk_sleep_ms(1000);
    tk_log_error("tk_app_main_destroy finished");
    tk_app_exit(0);
}

void disable_watchdog(int sig)
{
    tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!     disable_watchdog ...\n");
    tk_syslog(0, "[%s,%d],disable_watchdog!!!!! signal=[%d]\n", "disable_watchdog", __LINE__, sig);
    tov_hdi_stopwatchDog(sig);
}

void tov_del_dump(int sig)
{
    tk_log_error("segment fault  ...\n");
    tk_syslog(0, "!!!!!!!!!!!!!! [%s,%d],Error Program Get SEGMENT Fault!!!!!\n", "tov_del_dump", __LINE__);
    int rc = tk_syscall(TK_SYSCALL_MODE_WAIT, "dmesg", 0);
    if (rc != 0)
        tk_log_error("ret:%d", rc);
    tk_api_sysset_reboot("tov_del_dump", __LINE__, TK_REBOOT_PLAIN);
}
