// Host side of the watchdog device: the root's dev/watchdog is a FIFO read by the
// board's watchdog (the root's bin/.board-watchdog), which runs the
// countdown in its own process. Each operation is one line written to the FIFO.
// Anything at the path that is not a FIFO is refused, so a real watchdog of the
// machine is never touched.
#include "wdt_dev.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

// Writes one whole line (atomic on a FIFO). A watchdog that went away gives
// EPIPE, without the signal that would otherwise end the program.
int line_write(int fd, const char *line)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    size_t len = strlen(line);
    ssize_t n;
    while ((n = write(fd, line, len)) < 0 && errno == EINTR) {
    }
    int err = errno;
    if (n < 0 && err == EPIPE) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero); // drop the SIGPIPE this write raised
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n == (ssize_t)len)
        return 0;
    errno = n < 0 ? err : EIO;
    return -1;
}

// Starts the board's watchdog process for the device at path and waits until it
// has handed itself over to run alone.
void watchdog_start(const std::string &path)
{
    std::string dev = path.substr(0, path.rfind('/'));   // <root>/dev
    std::string tool = dev.substr(0, dev.rfind('/')) + "/bin/.board-watchdog";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char *argv[] = {const_cast<char *>(tool.c_str()), const_cast<char *>("start"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), &actions, &attr, argv, environ) == 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

} // namespace

int wdt_dev_open(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return -1;
    if (!S_ISFIFO(st.st_mode)) {
        errno = ENODEV;
        return -1;
    }
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Nobody reads: the board's watchdog is not running yet. Its start forks a few
    // tools, which a loaded machine has taken more than 10 s to run: it is asked
    // again every 10 s (a second one leaves at once), for up to 30 s.
    for (int i = 0; i < 3000 && fd < 0 && errno == ENXIO; i++) {
        if (i % 1000 == 0)
            watchdog_start(path);
        usleep(10000);
        fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return -1;
    }
    if (line_write(fd, "open\n") != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int wdt_dev_ioctl(int fd, unsigned long request, int *arg)
{
    char line[64];
    switch (request) {
    case WDIOC_SETTIMEOUT:
        if (!arg || *arg <= 0) {
            errno = EINVAL;
            return -1;
        }
        snprintf(line, sizeof line, "timeout %d\n", *arg);
        break;
    case WDIOC_SETOPTIONS:
        if (arg && (*arg & WDIOS_DISABLECARD))
            snprintf(line, sizeof line, "disable\n");
        else if (arg && (*arg & WDIOS_ENABLECARD))
            snprintf(line, sizeof line, "enable\n");
        else {
            errno = EINVAL;
            return -1;
        }
        break;
    case WDIOC_KEEPALIVE:
        snprintf(line, sizeof line, "keepalive\n");
        break;
    default:
        errno = ENOTTY;
        return -1;
    }
    return line_write(fd, line);
}

int wdt_dev_close(int fd)
{
    line_write(fd, "close\n");
    return close(fd);
}
