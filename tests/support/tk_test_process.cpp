/*
 * Starts programs as child processes with a chosen environment, sends their standard output and
 * error to one file in the scratch folder, and waits on their exit or on text in that file.
 * TestProcess owns the child: wait_exit, running and the destructor all reap it through waitpid,
 * and once done_ is set no signal is sent. wait_output_count reads the file incrementally through
 * count_and_trim, and tk_test_run wraps one process from start to end. Further helpers parse log
 * heads, count a process's descriptors and threads under /proc, and find processes by their
 * TK_ROOT.
 */
#include "tk_test_process.h"
#include "tk_test_clock.h"
#include "tk_test_root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

// Combined with the pid, this keeps two processes started by one test program from sharing an
// output file.
std::atomic<int> serial{0};

int count_entries(const std::string &dir)
{
    int n = 0;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

std::string proc_dir(int pid)
{
    return pid ? "/proc/" + std::to_string(pid) : std::string("/proc/self");
}

// Counts occurrences of text in window, at most want, then keeps only the part a
// later occurrence may still begin in: a camera's output grows to megabytes, and
// a wait polling it reads and searches each byte once.
int count_and_trim(std::string &window, const std::string &text, int want)
{
    int n = 0;
    size_t from = 0;
    for (size_t at; n < want && (at = window.find(text, from)) != std::string::npos; from = at + text.size())
        n++;
    // Example with text "ready" (tail 4): the window "xxreadyyy" counts 1 and from becomes 7. The
    // erase takes max(7, 9-4) = 7 bytes and leaves "yy". With no match in "abcre", from stays 0
    // and one byte goes, keeping "bcre", where a later "ready" may still begin.
    size_t tail = text.size() - 1;
    window.erase(0, std::max(from, window.size() > tail ? window.size() - tail : 0));
    return n;
}

} // namespace

TestProcess::TestProcess(const std::vector<std::string> &argv, const std::vector<std::string> &set,
                         const std::vector<std::string> &unset)
{
    out_path_ = tk_test_tmpdir() + "/proc-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".out";
    std::vector<std::string> env;
    // A name in set is dropped here and added back with its new value below, so it appears once.
    // Names in unset are dropped outright.
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        bool drop = false;
        for (auto &u : unset)
            drop |= u == name;
        for (auto &s : set)
            drop |= s.substr(0, s.find('=')) == name;
        if (!drop)
            env.push_back(kv);
    }
    env.insert(env.end(), set.begin(), set.end());

    // All argument and environment strings are built before fork, so the child only calls dup2,
    // execve and _exit.
    std::vector<char *> cargv, cenv;
    for (auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto &e : env)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    int fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out_path_);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        // execve does no PATH search, so argv[0] must be a full path. Exit code 127 marks a failed
        // start.
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // The parent no longer needs the file. O_CLOEXEC keeps fd itself out of the new program, while
    // the dup2 copies remain its outputs.
    close(fd);
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

TestProcess::~TestProcess()
{
    // After reaping, the pid may belong to another process, so only an unreaped child is killed.
    if (!done_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

bool TestProcess::wait_exit(int timeout_ms)
{
    TestDeadline deadline(timeout_ms);
    while (!done_) {
        pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            done_ = true;
            break;
        }
        if (deadline.passed())
            return false;
        // Polls every 5 ms. With timeout 0 it checks once, which is how running works, and a reap
        // there also sets done_.
        usleep(5000);
    }
    return true;
}

int TestProcess::exit_code() const
{
    // Also -1 while the child has not been reaped.
    return done_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int TestProcess::term_signal() const
{
    return done_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

void TestProcess::send(int sig)
{
    // Same reason as in the destructor: no signal once the pid has been reaped.
    if (!done_)
        kill(pid_, sig);
}

bool TestProcess::running()
{
    return !wait_exit(0);
}

std::string TestProcess::output() const
{
    return tk_test_read(out_path_);
}

bool TestProcess::wait_output(const std::string &text, int timeout_ms)
{
    return wait_output_count(text, 1, timeout_ms);
}

bool TestProcess::wait_output_count(const std::string &text, int count, int timeout_ms)
{
    // Empty text, or a count of 0 or less, counts as found at once.
    if (text.empty() || count <= 0)
        return true;
    TestDeadline deadline(timeout_ms);
    int fd = open(out_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string window;
    int seen = 0;
    for (;;) {
        // last is taken before the read, so output written up to the exit or the deadline is still
        // searched once.
        bool last = !running() || deadline.passed(); // then one more look at all it wrote
        tk_test_read_fd(fd, window); // what it wrote since the last look
        // Only the missing count is asked for, so count_and_trim stops once the total is reached.
        seen += count_and_trim(window, text, count - seen);
        if (seen >= count || last)
            break;
        usleep(10000);
    }
    close(fd);
    return seen >= count;
}

int tk_test_run(const std::vector<std::string> &argv, std::string *output, const std::vector<std::string> &set,
                const std::vector<std::string> &unset, int timeout_ms)
{
    TestProcess p(argv, set, unset);
    bool ended = p.wait_exit(timeout_ms);
    // Output is collected even on a timeout; the destructor then kills the child that is still
    // running.
    if (output)
        *output = p.output();
    return ended ? p.exit_code() : -1;
}

std::vector<TestLogLine> tk_test_log_lines(const std::string &output)
{
    std::vector<TestLogLine> out;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        char level;
        int ms, head = 0;
        long seconds;
        // Three conversions can succeed while the closing "] " does not match. head then stays 0
        // and the line is left out. Seconds 100 with ms 250 give 100250.
        if (sscanf(line.c_str(), "[{%c} |%*d-%*d %*d:%*d:%*d.%3d %ld] %n", &level, &ms, &seconds, &head) == 3 && head)
            out.push_back({(double)seconds * 1000 + ms, line.substr((size_t)head)});
    }
    return out;
}

int tk_test_count_fds(int pid)
{
    int n = count_entries(proc_dir(pid) + "/fd");
    // For this process, opendir of its own fd folder adds one entry, which is taken off. A -1
    // result passes through unchanged.
    return n < 0 || pid ? n : n - 1;
}

int tk_test_count_threads(int pid)
{
    return count_entries(proc_dir(pid) + "/task");
}

std::vector<std::string> tk_test_processes_of_root(const std::string &root)
{
    const std::string entry = "TK_ROOT=" + root;
    std::vector<std::string> found;
    for (auto &pid : tk_test_dir_names("/proc")) {
        // Entries of /proc whose names are not all digits are not processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string env = tk_test_read("/proc/" + pid + "/environ");
        // environ holds NUL-separated NAME=value entries, and one must equal TK_ROOT=root exactly,
        // so a root whose path is a prefix of another does not match. An unreadable environ reads
        // as empty.
        for (size_t at = 0, end; at < env.size(); at = end + 1) {
            end = env.find('\0', at);
            if (end == std::string::npos)
                end = env.size();
            if (env.compare(at, end - at, entry) == 0) {
                std::string command = tk_test_read("/proc/" + pid + "/cmdline");
                // cmdline separates arguments by NUL, which become spaces.
                std::replace(command.begin(), command.end(), '\0', ' ');
                found.push_back(pid + " " + command);
                break;
            }
        }
    }
    return found;
}
