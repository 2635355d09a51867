// Shell commands through posix_spawn: safe in a program with many threads, and
// free of the signal mask the program keeps for itself.
#include "tk_shell.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The child gets this process's current environment, including any PATH set with setenv.
extern char **environ;

namespace {

// Reads everything from fd; the first size - 1 bytes go into output.
void capture(int fd, char *output, size_t size)
{
    size_t kept = 0;
    char scratch[512];
    for (;;) {
        // Once output is full (kept + 1 == size), reads go into scratch and are thrown away, so
        // the child never blocks on a full pipe. Example: with size 4, three bytes are kept and
        // output[3] gets the NUL.
        char *dst = kept + 1 < size ? output + kept : scratch;
        size_t room = kept + 1 < size ? size - 1 - kept : sizeof scratch;
        ssize_t n = read(fd, dst, room);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 means end of file, which comes only after every write end is closed,
        // including the parent's own.
        if (n <= 0)
            break;
        if (dst != scratch)
            kept += (size_t)n;
    }
    output[kept] = '\0';
}

} // namespace

int tk_shell_run(const char *command, char *output, size_t size)
{
    if (!command)
        return -1;
    // A size of 0 leaves no room for the terminator, so output is dropped as if none were given.
    if (output && size == 0)
        output = nullptr;
    int pipe_fd[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the shell; dup2 gives the child a stdout copy without
    // that flag.
    if (output && pipe2(pipe_fd, O_CLOEXEC) != 0)
        return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Resetting every signal to its default undoes any SIG_IGN the program set, which a spawned
    // child would otherwise inherit.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(command), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (output) {
        // The parent's write end must be closed before reading, or capture would never see end of
        // file.
        close(pipe_fd[1]);
        if (rc == 0)
            capture(pipe_fd[0], output, size);
        else
            output[0] = '\0';
        close(pipe_fd[0]);
    }
    if (rc != 0)
        return -1;
    int status = -1;
    // waitpid is retried after EINTR so that a signal does not lose the child's status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int tk_shell_quote(const char *text, char *out, size_t size)
{
    if (!out || size == 0)
        return -1;
    out[0] = '\0';
    if (!text)
        return -1;
    // Inside single quotes, a quote is written by closing the quotes, adding an escaped quote, and
    // reopening them.
    static const char quote_inside[] = "'\\''";
    size_t n = 0;
    auto put = [&](const char *s, size_t len) {
        // The check uses >= so that one byte always stays free for the NUL.
        if (n + len >= size)
            return false;
        memcpy(out + n, s, len);
        n += len;
        return true;
    };
    bool ok = put("'", 1);
    for (const char *c = text; ok && *c; c++)
        ok = *c == '\'' ? put(quote_inside, sizeof quote_inside - 1) : put(c, 1);
    ok = ok && put("'", 1);
    // On overflow the result is cut back to an empty string, never left partly quoted.
    out[ok ? n : 0] = '\0';
    return ok ? 0 : -1;
}
