// Signal thread and crash handler of tovapp. After a crash the signal thread runs
// the orderly report and reboot; a watch thread reboots the board directly when
// that has not ended the program in time, whatever locks the crashed thread or a
// stalled one holds.
#include "tk_app_signal.h"
#include "tk_app_main.h"
#include "tk_app_msg.h"
#include "tk_app_stop.h"
#include "tk_app_sysset.h"
#include "tk_crash.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_smallwin.h"
#include "tk_syscall.h"
#include "tk_syslog.h"
#include "tk_watchdog.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

sigset_t taken_signals;
std::atomic<bool> crashed{false};
std::atomic<bool> stopping{false};

// The orderly reboot normally ends the program within a few seconds.
const int forced_reboot_after_s = 20;
sem_t crash_posted;
// Prepared at start so that the forced reboot takes no lock and allocates nothing.
char reboot_path[PATH_MAX];
char *reboot_argv[] = {const_cast<char *>("busybox"), const_cast<char *>("reboot"), const_cast<char *>("-f"),
                       nullptr};
posix_spawnattr_t reboot_attr;

// The crash handler's own report to the signal thread (never sent by others).
int crash_signal(void)
{
    return SIGUSR1;
}

void segv_handler(int sig, siginfo_t *info, void *)
{
    if (!crashed.exchange(true)) {
        tk_crash_begin();
        // No more keep-alives: if neither reboot can run (a corrupted heap), the
        // watchdog still resets the board.
        tov_hdi_watchdog_abandon();
        sem_post(&crash_posted);
        kill(getpid(), crash_signal());
        static const char msg[] = "segment fault  ...\n";
        tk_crash_console(msg, sizeof msg - 1);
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

void *crash_watch_thread(void *)
{
    prctl(PR_SET_NAME, "tk_app_crash", 0, 0, 0);
    while (sem_wait(&crash_posted) != 0) {
    }
    struct timespec left = {forced_reboot_after_s, 0};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
    static const char msg[] = "crash: no reboot yet, forcing busybox reboot -f\n";
    tk_crash_console(msg, sizeof msg - 1);
    for (;;) {
        pid_t pid;
        if (posix_spawn(&pid, reboot_path, nullptr, &reboot_attr, reboot_argv, environ) == 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        sleep(5);
    }
    return nullptr;
}

void start_thread(void *(*body)(void *), const char *what)
{
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, body, nullptr) != 0)
        tk_log_error("cannot start the %s thread", what);
    pthread_attr_destroy(&attr);
}

void crash_watch_init(void)
{
    snprintf(reboot_path, sizeof reboot_path, "%s", tk_path("/bin/busybox").c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_init(&reboot_attr);
    posix_spawnattr_setsigmask(&reboot_attr, &none);
    posix_spawnattr_setsigdefault(&reboot_attr, &all);
    posix_spawnattr_setflags(&reboot_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sem_init(&crash_posted, 0, 0);
    // Every signal stays with the other threads.
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &all, &old);
    start_thread(crash_watch_thread, "crash watch");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
    crash_watch_init();
    sigaction(SIGSEGV, &sa, nullptr);
    start_thread(signal_thread, "signal");
}

void exit_main(int sig)
{
    if (stopping.exchange(true))
        return; // the stop runs once
    // Start-up or the main loop first reaches a pause or the end of its step:
    // what they bring up is never taken down half-made.
    tk_app_stop_enter();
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
