// Stand-in for a program that is only the target of signals (tovapp, the ONVIF
// daemon): started through a link named as the program, it writes one line
// "NAME SIGNAL MONOTONIC_NS" to $TK_ROOT/signals.log for every signal it gets,
// and only SIGKILL ends it. "NAME 0 ..." says it is ready.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

static void note(int fd, const char *name, int sig)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[128];
    int n = snprintf(line, sizeof line, "%s %d %lld\n", name, sig, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    if (write(fd, line, (size_t)n) != n)
        exit(2);
}

int main(int, char **argv)
{
    const char *root = getenv("TK_ROOT");
    if (!root)
        return 2;
    const char *name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    int fd = open((std::string(root) + "/signals.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return 2;
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    note(fd, name, 0);
    for (;;) {
        int sig = sigwaitinfo(&all, nullptr);
        if (sig > 0)
            note(fd, name, sig);
    }
}
