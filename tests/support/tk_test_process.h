// Runs a program of the system as a real process and watches its output.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class TestProcess {
public:
    // Starts argv[0] with the test's environment, plus "NAME=value" entries of set
    // and without the names in unset. Standard output and error go to one file.
    TestProcess(const std::vector<std::string> &argv, const std::vector<std::string> &set = {},
                const std::vector<std::string> &unset = {});
    ~TestProcess(); // kills and reaps a process still running
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end; false when it is still running after timeout_ms.
    bool wait_exit(int timeout_ms);
    bool exited() const { return done_; }
    int exit_code() const;   // -1 when it ended on a signal
    int term_signal() const; // 0 when it exited
    void send(int sig);
    bool running();
    std::string output() const;
    // Waits until the output contains text; false on time-out or exit without it.
    bool wait_output(const std::string &text, int timeout_ms);
    // Waits until the output contains text at least count times (occurrences
    // that do not overlap).
    bool wait_output_count(const std::string &text, int count, int timeout_ms);

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
    std::string out_path_;
};

// Runs a command to the end (at most timeout_ms); returns its exit code, or -1.
int tk_test_run(const std::vector<std::string> &argv, std::string *output = nullptr,
                const std::vector<std::string> &set = {}, const std::vector<std::string> &unset = {},
                int timeout_ms = 30000);

// A line of a camera program's log in its output: the time of its head
// "[{L} |MM-DD HH:MM:SS.mmm SECONDS] " (the program's wall clock, ms) and the
// text after it. Output lines without a head are left out.
struct TestLogLine {
    double ms;
    std::string text;
};
std::vector<TestLogLine> tk_test_log_lines(const std::string &output);

// The processes whose environment names root as their TK_ROOT (a root's
// programs, its board's watchdog, ...), each as "PID COMMAND LINE"; a process
// that has ended (a zombie included) is not among them.
std::vector<std::string> tk_test_processes_of_root(const std::string &root);

// Open descriptors and threads of a process (0: this one; the listing's own
// descriptor is not counted). -1 when the process is gone.
int tk_test_count_fds(int pid = 0);
int tk_test_count_threads(int pid = 0);
