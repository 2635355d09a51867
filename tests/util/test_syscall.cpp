// System-command service against the daemon's stand-in over real System V queues:
// the direct path, a daemon that starts after the service, statuses and output,
// time-outs, modes, queue permissions, and a reboot command that reaches only the
// board's stand-in.
#include "tk_syscall.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/ipc.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The daemon's readiness is seen through this file, and it is also the ftok path for the queue
// keys checked below.
std::string announce_file(const std::string &root) { return root + "/tmp/syscall"; }

// Polls every 10 ms up to timeout_ms and returns a final check, so a file that appears at the last
// moment still counts.
bool wait_file(const std::string &path, int timeout_ms)
{
    for (int i = 0; i < timeout_ms / 10 && !tk_test_exists(path); i++)
        usleep(10000);
    return tk_test_exists(path);
}

// Lives for the whole program: the daemon starts once, and later tests reuse it.
std::unique_ptr<TestProcess> daemon_proc;

// The stand-in daemon on this test program's root, started once.
TestProcess &daemon_running(void)
{
    if (!daemon_proc) {
        daemon_proc.reset(new TestProcess({tk_test_bin("tk_srv_syscall")}));
        EXPECT_TRUE(wait_file(announce_file(tk_test_root()), 60000)) << daemon_proc->output();
    }
    return *daemon_proc;
}

// Prefills the buffer with '#' so a missing terminator shows, then returns the text up to the
// first NUL; rc receives tk_syscall_popen's own result.
std::string popen_text(const std::string &command, size_t length, int *rc = nullptr, long timeout = 0)
{
    std::string buf(length, '#');
    int r = tk_syscall_popen(command.c_str(), &buf[0], length, timeout);
    if (rc)
        *rc = r;
    EXPECT_NE(buf.find('\0'), std::string::npos) << "the text is terminated";
    return buf.substr(0, buf.find('\0'));
}

TEST(Syscall, WithoutTheDaemonCommandsRunHereWithTheirOutput)
{
    // Must run before any test starts the daemon.
    ASSERT_FALSE(tk_test_exists(announce_file(tk_test_root())));
    int rc = tk_syscall(TK_SYSCALL_MODE_WAIT, "exit 3", 0);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 3) << rc;
    // The shell's $PPID is this process, which shows the command ran here.
    std::string self = std::to_string(getpid()) + "\n";
    EXPECT_EQ(popen_text("echo $PPID", 64), self);
    ASSERT_EQ(tk_syscall_ipc_init(), 0);
    EXPECT_EQ(popen_text("echo $PPID", 64), self) << "no /tmp/syscall: still run here";
    // A 16-byte buffer holds 15 characters and the NUL; a 1-byte buffer holds only the NUL.
    EXPECT_EQ(popen_text("printf 0123456789abcdefghij", 16), "0123456789abcde");
    EXPECT_EQ(popen_text("echo x", 1), "");
    char byte = '#';
    // A zero length gives -1 and leaves the byte untouched.
    EXPECT_EQ(tk_syscall_popen("echo x", &byte, 0, 0), -1);
    EXPECT_EQ(byte, '#');
}

TEST(Syscall, ADaemonStartedAfterTheServiceRunsTheCommands)
{
    ASSERT_EQ(tk_syscall_ipc_init(), 0);
    TestProcess &d = daemon_running();
    EXPECT_EQ(popen_text("echo $PPID", 64), std::to_string(d.pid()) + "\n") << "the daemon's shell ran it";
    struct {
        const char *command;
        bool exited;
        int code;
    } statuses[] = {{"exit 3", true, 3}, {"true", true, 0}, {"exit 200", true, 200}, {"kill -9 $$", false, 9}};
    for (auto &s : statuses) {
        int rc = tk_syscall(TK_SYSCALL_MODE_WAIT, s.command, 5000);
        ASSERT_EQ(WIFEXITED(rc), s.exited) << s.command << " " << rc;
        EXPECT_EQ(s.exited ? WEXITSTATUS(rc) : WTERMSIG(rc), s.code) << s.command;
    }

    // Both queues are the owner's alone.
    std::string out;
    ASSERT_EQ(tk_test_run({"/bin/sh", "-c", "ipcs -q"}, &out), 0);
    for (int id : {TK_SYSCALL_REQUEST_ID, TK_SYSCALL_REPLY_ID}) {
        char key[16];
        // Builds each queue key the way ipcs prints it, from the announce file and the queue id.
        snprintf(key, sizeof key, "0x%08x", (unsigned)ftok(announce_file(tk_test_root()).c_str(), id));
        std::istringstream in(out);
        std::string line, perms;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) {
                std::istringstream fields(line);
                std::string k, qid, owner;
                fields >> k >> qid >> owner >> perms;
            }
        // perms stays empty if no line matched, so a missing queue fails too.
        EXPECT_EQ(perms, "600") << key << "\n" << out;
    }
}

TEST(Syscall, OutputLimitsTimeOutsAndModes)
{
    ASSERT_EQ(tk_syscall_ipc_init(), 0);
    TestProcess &d = daemon_running();
    EXPECT_EQ(popen_text("printf 0123456789abcdefghij", 16), "0123456789abcde");
    // 2000 bytes are produced into a 4096-byte buffer, yet 1023 come back: the daemon path caps
    // output there.
    EXPECT_EQ(popen_text("head -c 2000 /dev/zero | tr '\\0' y", 4096), std::string(1023, 'y'));
    // The command is "printf %s " (10 characters) plus 590 z's, 600 in all; cut to 511, it leaves
    // 501 z's.
    EXPECT_EQ(popen_text("printf %s " + std::string(590, 'z'), 4096), std::string(501, 'z'))
        << "the command is cut to 511 characters";
    EXPECT_TRUE(d.wait_output("length 600 [printf %s zzz", 60000));

    int rc = 0;
    uint64_t t0 = tk_monotonic_ms();
    // A 2 s command with a 250 ms time-out returns empty text and rc -1.
    EXPECT_EQ(popen_text("sleep 2; echo late", 64, &rc, 250), "");
    uint64_t took = tk_monotonic_ms() - t0;
    EXPECT_EQ(rc, -1);
    EXPECT_GE(took, 250u);
    EXPECT_LE(took, 700u) << "the first 100 ms step past the time-out";

    std::string marker = tk_test_tmpdir() + "/nowait";
    t0 = tk_monotonic_ms();
    // NOWAIT returns at once, and the marker appears only after the 3 s sleep.
    EXPECT_EQ(tk_syscall(TK_SYSCALL_MODE_NOWAIT, ("sleep 3; touch " + marker).c_str(), 0), 0);
    EXPECT_LT(tk_monotonic_ms() - t0, 2500u) << "no reply is awaited";
    EXPECT_FALSE(tk_test_exists(marker));
    EXPECT_TRUE(wait_file(marker, 60000));

    std::string a, b;
    // Two concurrent callers must each get their own reply intact.
    std::thread ta([&] { a = popen_text("sleep 0.3; echo same", 64); });
    std::thread tb([&] { b = popen_text("sleep 0.3; echo same", 64); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, "same\n");
    EXPECT_EQ(b, "same\n");
}

TEST(SyscallBoard, RebootThroughTheServiceIsRecordedNeverRun)
{
    // Runs once without a daemon and once through one, each on a fresh root.
    for (bool with_daemon : {false, true}) {
        std::string root = tk_test_make_root(with_daemon ? "reboot_daemon" : "reboot_direct");
        std::vector<std::string> env = {"TK_ROOT=" + root};
        std::unique_ptr<TestProcess> d;
        if (with_daemon) {
            d.reset(new TestProcess({tk_test_bin("tk_srv_syscall")}, env));
            ASSERT_TRUE(wait_file(announce_file(root), 60000)) << d->output();
        }
        // The caller is a separate process because the reboot ends it with SIGKILL.
        TestProcess caller({TK_CORE_HELPER, "syscall", "0", "0", "busybox reboot -f"}, env);
        ASSERT_TRUE(caller.wait_exit(60000)) << caller.output();
        EXPECT_EQ(caller.term_signal(), SIGKILL) << "the board reset ends the caller";
        if (d) {
            ASSERT_TRUE(d->wait_exit(30000));
            EXPECT_NE(d->output().find("[busybox reboot -f]"), std::string::npos) << "the daemon ran it";
        }
        // Both paths must leave the same records in the root's logs.
        EXPECT_NE(tk_test_read(root + "/tmp/board/commands.log").find("allowed busybox reboot -f"),
                  std::string::npos);
        EXPECT_NE(tk_test_read(root + "/tmp/board/board.log").find("reboot (busybox reboot -f)"), std::string::npos);
    }
}

} // namespace
