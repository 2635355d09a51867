// Stand-in for the outside system-command daemon: it announces itself with
// /tmp/syscall, takes requests of type 1 from the request queue and runs each
// command line with the root's bin/ first on PATH, so that the board's tool
// stand-ins take the board's tools. Every command runs on its own thread, so a
// long one does not hold up the others. For modes 0 and 2 it replies with the
// request's text and start, the command's wait status and, for mode 2, up to 1024
// bytes of its output. SIGTERM and SIGINT end it (the file goes with it); signal 35,
// which the camera sends before an upgrade, is noted and changes nothing.
//
// usage: TK_ROOT=DIR tk_srv_syscall
#include "tk_root.h"
#include "tk_shell.h"
#include "tk_syscall.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>

namespace {

std::string announce_path;
std::atomic<int> request_queue{-1}, reply_queue{-1};

bool queues_make(void)
{
    key_t request_key = ftok(announce_path.c_str(), TK_SYSCALL_REQUEST_ID);
    key_t reply_key = ftok(announce_path.c_str(), TK_SYSCALL_REPLY_ID);
    if (request_key == (key_t)-1 || reply_key == (key_t)-1)
        return false;
    int request = msgget(request_key, IPC_CREAT | 0600);
    int reply = msgget(reply_key, IPC_CREAT | 0600);
    request_queue = request;
    reply_queue = reply;
    return request >= 0 && reply >= 0;
}

void run_request(tk_syscall_msgbuf request)
{
    tk_syscall_msg &rec = request.record;
    rec.command[TK_SYSCALL_COMMAND_MAX - 1] = '\0';
    printf("tk_srv_syscall: mode %d length %d [%s]\n", (int)rec.mode, (int)rec.length, rec.command);
    bool capture = rec.mode == TK_SYSCALL_MODE_POPEN;
    memset(rec.output, 0, sizeof rec.output);
    int status = tk_shell_run(rec.command, capture ? rec.output : nullptr, sizeof rec.output);
    if (rec.mode == TK_SYSCALL_MODE_NOWAIT || rec.mode == TK_SYSCALL_MODE_BACKGROUND)
        return;
    rec.result = (int16_t)status;
    request.type = 1;
    // A full reply queue means nobody reads the replies any more: drop this one
    // rather than keep a thread waiting for ever.
    while (msgsnd(reply_queue, &request, sizeof request.record, IPC_NOWAIT) != 0) {
        if (errno != EINTR) {
            fprintf(stderr, "tk_srv_syscall: reply to [%s] dropped: %s\n", rec.command, strerror(errno));
            return;
        }
    }
}

// Waits for the stop signals in one thread, so that no handler runs inside a
// thread that holds a lock.
void signal_loop(sigset_t set)
{
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        if (sig == 35) {
            printf("tk_srv_syscall: signal 35 noted\n");
            continue;
        }
        unlink(announce_path.c_str());
        printf("tk_srv_syscall: stopped by signal %d\n", sig);
        fflush(stdout);
        _exit(0);
    }
}

} // namespace

int main(void)
{
    if (tk_root_enter("tk_srv_syscall") != 0)
        return 2;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, 35);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signal_loop, set).detach();

    announce_path = tk_path(TK_SYSCALL_FILE);
    int fd = open(announce_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !queues_make()) {
        fprintf(stderr, "tk_srv_syscall: cannot set up %s and its queues: %s\n", announce_path.c_str(),
                strerror(errno));
        unlink(announce_path.c_str());
        return 1;
    }
    close(fd);
    printf("tk_srv_syscall: serving %s\n", announce_path.c_str());

    for (;;) {
        tk_syscall_msgbuf request;
        if (msgrcv(request_queue, &request, sizeof request.record, 1, 0) < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EIDRM || errno == EINVAL) && queues_make())
                continue;
            fprintf(stderr, "tk_srv_syscall: msgrcv: %s\n", strerror(errno));
            unlink(announce_path.c_str());
            return 1;
        }
        std::thread(run_request, request).detach();
    }
}
