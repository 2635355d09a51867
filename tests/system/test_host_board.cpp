// The host conventions: the sandbox's namespaces, the board's tool stand-ins (a
// reboot ends only the programs of its root; other tools are recorded) and the
// boot loop of ./run.sh.
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> root_env(const std::string &root)
{
    return {"TK_ROOT=" + root, "PATH=" + root + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
}

bool can_connect(int port)
{
    int fd = tk_test_tcp_connect((uint16_t)port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

TEST(Sandbox, HasOnlyLoopback)
{
    std::string out;
    ASSERT_EQ(tk_test_run({tk_test_tool("sandbox"), "--", "ip", "-o", "link"}, &out), 0);
    EXPECT_NE(out.find("1: lo:"), std::string::npos) << out;
    EXPECT_NE(out.find("UP"), std::string::npos) << out;
    EXPECT_EQ(out.find("2:"), std::string::npos) << "only lo: " << out;
}

TEST(Sandbox, TwoRunSideBySideOnOnePort)
{
    // Both listen on the same port at once; neither is reachable from here.
    TestProcess a({tk_test_tool("sandbox"), "--", "busybox", "nc", "-l", "-p", "7000"});
    TestProcess b({tk_test_tool("sandbox"), "--", "busybox", "nc", "-l", "-p", "7000"});
    usleep(500000);
    EXPECT_TRUE(a.running()) << a.output();
    EXPECT_TRUE(b.running()) << b.output();
    EXPECT_FALSE(can_connect(7000));
    std::string out;
    EXPECT_EQ(tk_test_run({tk_test_tool("sandbox"), "--", "sh", "-c", "exit 7"}, &out), 7)
        << "the command's status comes back";
}

TEST(Sandbox, LeavesCtrlCToTheCommandAndPassesTermOn)
{
    // The command says which signal it got and takes a second to stop; the
    // sandbox waits and returns its status.
    const std::string script = "trap 'echo got INT; sleep 1; echo stopped; exit 5' INT; "
                               "trap 'echo got TERM; sleep 1; echo stopped; exit 6' TERM; "
                               "echo ready; while :; do sleep 0.1; done";
    // A terminal's Ctrl-C: SIGINT to the whole process group, the sandbox's own
    // processes among them. Only the command acts on it; the sandbox sends nothing.
    TestProcess ctrl_c({"/usr/bin/env", "--default-signal=INT", "/usr/bin/setsid", tk_test_tool("sandbox"), "--",
                        "/bin/sh", "-c", script});
    ASSERT_TRUE(ctrl_c.wait_output("ready", 30000)) << ctrl_c.output();
    ASSERT_EQ(kill(-ctrl_c.pid(), SIGINT), 0);
    ASSERT_TRUE(ctrl_c.wait_exit(30000)) << ctrl_c.output();
    EXPECT_EQ(ctrl_c.exit_code(), 5) << ctrl_c.output();
    EXPECT_EQ(tk_test_count(ctrl_c.output(), "got INT"), 1) << ctrl_c.output();
    EXPECT_EQ(ctrl_c.output().find("got TERM"), std::string::npos) << ctrl_c.output();
    EXPECT_NE(ctrl_c.output().find("stopped"), std::string::npos) << ctrl_c.output();

    // A TERM sent to the sandbox alone is passed on.
    TestProcess term({tk_test_tool("sandbox"), "--", "/bin/sh", "-c", script});
    ASSERT_TRUE(term.wait_output("ready", 30000)) << term.output();
    term.send(SIGTERM);
    ASSERT_TRUE(term.wait_exit(30000)) << term.output();
    EXPECT_EQ(term.exit_code(), 6) << term.output();
    EXPECT_NE(term.output().find("stopped"), std::string::npos) << term.output();
}

TEST(Sandbox, APeerLinkReachesANamespaceThatComesLate)
{
    // A peer sandbox inside this one (as ./run.sh runs in a test), whose new
    // namespace comes 3 s late, as on a loaded machine: the camera's eth0 must
    // still end up in it, not here.
    std::string slow = tk_test_tmpdir() + "/slowbin";
    ASSERT_EQ(tk_test_run({"/bin/mkdir", "-p", slow}), 0);
    tk_test_write(slow + "/setpriv", "#!/bin/sh\nsleep 3\nexec /usr/bin/setpriv \"$@\"\n");
    ASSERT_EQ(chmod((slow + "/setpriv").c_str(), 0755), 0);
    std::string out;
    ASSERT_EQ(tk_test_run({tk_test_tool("sandbox"), "--peer", "--", "ip", "-o", "link", "show", "eth0"}, &out,
                          {"PATH=" + slow + ":/usr/sbin:/usr/bin:/sbin:/bin"}),
              0)
        << out;
    EXPECT_NE(out.find(": eth0@"), std::string::npos) << out;
    EXPECT_NE(tk_test_run({"ip", "link", "show", "eth0"}, &out), 0) << "eth0 made here: " << out;
}

TEST(Sandbox, APeerLeftUnderItsOwnNameIsSweptAway)
{
    // A sandbox killed with its command leaves its peer's namespace file behind.
    // PID namespace numbers are reused and the pids in a new one repeat, so a
    // later sandbox may get that very name: here a shell leaves one named with
    // its pid and then becomes the sandbox (exec keeps the pid).
    const std::string script = "ip netns add tkpeer-$(readlink /proc/self/ns/pid | tr -dc 0-9)-$$ && "
                               "exec \"$0\" --peer -- ip -o link show eth0";
    std::string out;
    ASSERT_EQ(tk_test_run({"/bin/bash", "-c", script, tk_test_tool("sandbox")}, &out), 0) << out;
    EXPECT_NE(out.find(": eth0@"), std::string::npos) << out;
    EXPECT_TRUE(tk_test_peer_netns().empty()) << "the sandbox's peer goes with it";

    // A peer whose sandbox still runs is kept, whatever starts beside it.
    TestProcess running({tk_test_tool("sandbox"), "--peer", "--", "/bin/sh", "-c", "echo ready; sleep 600"});
    ASSERT_TRUE(running.wait_output("ready", 30000)) << running.output();
    std::vector<std::string> kept = tk_test_peer_netns();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(tk_test_run({tk_test_tool("sandbox"), "--peer", "--", "true"}, &out), 0) << out;
    EXPECT_EQ(tk_test_peer_netns(), kept);
    running.send(SIGTERM);
    ASSERT_TRUE(running.wait_exit(30000));
    EXPECT_TRUE(tk_test_peer_netns().empty());
}

TEST(Board, RebootEndsOnlyTheProgramsOfItsRoot)
{
    std::string root_a = tk_test_make_root("reboot_a"), root_b = tk_test_make_root("reboot_b");
    TestProcess app_a({tk_test_bin("tovapp")}, {"TK_ROOT=" + root_a});
    TestProcess app_b({tk_test_bin("tovapp")}, {"TK_ROOT=" + root_b});
    ASSERT_TRUE(app_a.wait_output("tk_app_main ENTER", 60000));
    ASSERT_TRUE(app_b.wait_output("tk_app_main ENTER", 60000));

    tk_test_write(root_a + "/tmp/syscall", "");
    std::string out;
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "busybox reboot -f"}, &out, root_env(root_a)), 0) << out;
    EXPECT_FALSE(tk_test_exists(root_a + "/tmp/syscall")) << "/tmp does not survive a reset";
    ASSERT_TRUE(app_a.wait_exit(30000)) << "the root's program ends";
    EXPECT_EQ(app_a.term_signal(), SIGKILL);
    EXPECT_TRUE(app_b.running()) << "another root's program runs on";

    std::string calls = tk_test_read(root_a + "/tmp/board/commands.log");
    EXPECT_NE(calls.find("allowed busybox reboot -f"), std::string::npos) << calls;
    EXPECT_NE(tk_test_read(root_a + "/tmp/board/board.log").find("reboot"), std::string::npos);
    // The other root's own start-up may record its tools; no reboot reached it.
    EXPECT_EQ(tk_test_read(root_b + "/tmp/board/commands.log").find("reboot"), std::string::npos);
    EXPECT_EQ(tk_test_read(root_b + "/tmp/board/board.log").find("reboot"), std::string::npos);

    // Every plain form reboots too.
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "reboot"}, &out, root_env(root_b)), 0);
    ASSERT_TRUE(app_b.wait_exit(30000));

    // The boot loop starts the camera again once board.log tells of a reset and
    // the board's reset lock is free: by then the reset is whole (programs ended,
    // /tmp emptied), or the next boot would find the last one's upgrade flag and
    // run an upgrade again. Two resets asked for by one boot (the watchdog's and a
    // reboot, say) reset it once.
    const std::string &root = root_a;
    const std::string procs = root + "/tmp/board/procs/";
    std::vector<std::unique_ptr<TestProcess>> programs;
    for (int i = 0; i < 4; i++)
        programs.emplace_back(new TestProcess(
            {"/bin/sh", "-c", "echo program >\"$TK_ROOT/tmp/board/procs/$$\"; exec sleep 600"}, {"TK_ROOT=" + root}));
    // Each has registered. (A program of the last boot may have registered late,
    // after its reset: the board's watchdog, started by its first open.)
    ASSERT_TRUE(tk_test_wait_until(
        [&] {
            return std::all_of(programs.begin(), programs.end(),
                               [&](const std::unique_ptr<TestProcess> &p) {
                                   return tk_test_exists(procs + std::to_string(p->pid()));
                               });
        },
        10000));
    tk_test_write(root + "/tmp/update_flag", std::string("1234", 5));

    // Both requests are made before either reset runs: the board's reset lock is
    // held until both are recorded.
    int lock = open((root + "/tmp/board/reset.lock").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    auto count = [&](const std::string &file, const std::string &what) {
        return tk_test_count(tk_test_read(root + "/tmp/board/" + file), what);
    };
    const int asked = count("commands.log", "reboot"), resets = count("board.log", " reboot (");
    TestProcess first({"/bin/sh", "-c", "busybox reboot -f"}, root_env(root));
    TestProcess second({"/bin/sh", "-c", "reboot"}, root_env(root));
    EXPECT_TRUE(tk_test_wait_until([&] { return count("commands.log", "reboot") == asked + 2; }, 10000));
    close(lock);

    // Watched as the boot loop watches: the reset's line, then the reset lock.
    EXPECT_TRUE(tk_test_wait_until([&] { return count("board.log", " reboot (") > resets; }, 10000));
    lock = open((root + "/tmp/board/reset.lock").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_TRUE(tk_test_wait_until([&] { return flock(lock, LOCK_EX | LOCK_NB) == 0; }, 10000));
    close(lock);
    EXPECT_FALSE(tk_test_exists(root + "/tmp/update_flag")) << "the lock was free before /tmp was emptied";
    ASSERT_TRUE(first.wait_exit(60000) && second.wait_exit(60000));
    for (auto &p : programs) {
        ASSERT_TRUE(p->wait_exit(30000));
        EXPECT_EQ(p->term_signal(), SIGKILL);
    }
    EXPECT_TRUE(tk_test_dir_names(procs).empty());
    EXPECT_EQ(count("board.log", " reboot ("), resets + 1) << tk_test_read(root + "/tmp/board/board.log");
    EXPECT_EQ(count("commands.log", "dropped"), 1);
}

// A reboot is asked for by a program of one boot (its pid and boot are in the
// tool's environment, as every program sets them at start). When a reset has
// ended that program before its tool runs (the watchdog's reset, then the tool
// of the reboot it had begun), the request is dropped: it must not end the next
// boot's programs. A program still running, or one that ended by itself in its
// own boot (an upgrade's "reboot &"), resets the board.
TEST(Board, ARebootFromABootThatHasResetSinceIsDropped)
{
    std::string root = tk_test_make_root("boots");
    std::string out;
    ASSERT_EQ(tk_test_run({"/bin/sh", "-c", "reboot"}, &out, root_env(root)), 0) << out;
    auto boot = [&] {
        std::string line = tk_test_read(root + "/tmp/board/boot");
        return line.substr(0, line.find('\n'));
    };
    ASSERT_NE(boot(), "") << "a reset names the boot that follows it";
    TestProcess gone({"/bin/true"});
    ASSERT_TRUE(gone.wait_exit(10000));
    const std::string dead = std::to_string(gone.pid()), alive = std::to_string(getpid());
    const struct {
        const char *name;
        std::string pid;
        bool this_boot, resets;
    } cases[] = {
        {"ended by a reset since", dead, false, false},
        {"running, from an earlier boot", alive, false, true},
        {"ended by itself in this boot", dead, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestProcess program({"/bin/sh", "-c", "echo program >\"$TK_ROOT/tmp/board/procs/$$\"; exec sleep 600"},
                            {"TK_ROOT=" + root});
        ASSERT_TRUE(tk_test_wait_until([&] { return tk_test_dir_names(root + "/tmp/board/procs").size() == 1; }, 10000));
        int resets = tk_test_count(tk_test_read(root + "/tmp/board/board.log"), " reboot (");
        std::vector<std::string> env = root_env(root);
        env.push_back("TK_BOARD_PROC=" + c.pid);
        env.push_back("TK_BOARD_BOOT=" + (c.this_boot ? boot() : "an earlier boot"));
        ASSERT_EQ(tk_test_run({"/bin/sh", "-c", "busybox reboot -f"}, &out, env), 0) << out;
        EXPECT_EQ(tk_test_count(tk_test_read(root + "/tmp/board/board.log"), " reboot ("), resets + (c.resets ? 1 : 0));
        EXPECT_EQ(program.wait_exit(c.resets ? 30000 : 1000), c.resets) << "the next boot's program";
        if (!c.resets) {
            EXPECT_NE(tk_test_read(root + "/tmp/board/commands.log").find("dropped busybox reboot -f"),
                      std::string::npos);
            program.send(SIGKILL);
            ASSERT_TRUE(program.wait_exit(10000));
        }
        unlink((root + "/tmp/board/procs/" + std::to_string(program.pid())).c_str());
    }
}

TEST(Board, OtherToolsAreRecordedAndRefused)
{
    std::string root = tk_test_make_root("tools");
    std::string out;
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "insmod /config/modules/4.9.84/sensor.ko"}, &out, root_env(root)), 0);
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "telnetd -p 2233"}, &out, root_env(root)), 0);
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "dmesg -c"}, &out, root_env(root)), 127);
    std::string calls = tk_test_read(root + "/tmp/board/commands.log");
    EXPECT_NE(calls.find("recorded insmod /config/modules/4.9.84/sensor.ko"), std::string::npos) << calls;
    EXPECT_NE(calls.find("recorded telnetd -p 2233"), std::string::npos) << calls;
    EXPECT_NE(calls.find("refused dmesg -c"), std::string::npos) << calls;
}

TEST(Board, NetworkToolsRunOnlyInAPrivateNamespace)
{
    std::string root = tk_test_make_root("net");
    std::string out;
    // This test runs in a sandbox: its namespace is private, so the applet runs.
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "ifconfig lo"}, &out, root_env(root)), 0) << out;
    EXPECT_NE(out.find("127.0.0.1"), std::string::npos) << out;
    // Claiming to be in the machine's namespace makes it a recording only.
    std::string ns;
    ASSERT_EQ(tk_test_run({"/usr/bin/readlink", "/proc/self/ns/net"}, &ns), 0);
    ns.pop_back();
    auto env = root_env(root);
    env.push_back("TK_HOST_NETNS=" + ns);
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "ifconfig eth0 up"}, &out, env), 1);
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "killall udhcpc"}, &out, env), 1);
    // The lease script refuses to run in the machine's namespace too.
    env.push_back("interface=lo");
    env.push_back("ip=127.0.0.9");
    EXPECT_EQ(tk_test_run({root + "/bin/.udhcpc-script", "bound"}, &out, env), 1);
    std::string calls = tk_test_read(root + "/tmp/board/commands.log");
    EXPECT_NE(calls.find("allowed ifconfig lo"), std::string::npos) << calls;
    EXPECT_NE(calls.find("refused ifconfig eth0 up"), std::string::npos) << calls;
    EXPECT_NE(calls.find("refused killall udhcpc"), std::string::npos) << calls;
    ASSERT_EQ(tk_test_run({"/bin/sh", "-c", "ifconfig lo"}, &out, root_env(root)), 0);
    EXPECT_EQ(out.find("127.0.0.9"), std::string::npos) << out;
}

// A stand-in for each of the camera's programs under ./run.sh's board: registered
// as they are (a reset ends it); tovapp notes eth0 as its boot finds it (MAC,
// state, IPv4 addresses), then gives it an address as the camera would;
// tovupgrade resets the board, as an upgrade ends; the others end by the signal
// that data/NAME.signal names (a crash, an upgrade's stop).
const char kStandIn[] = R"sh(#!/bin/bash
name=${0##*/}
echo "$name" >"$TK_ROOT/tmp/board/procs/$$"
case $name in
tovapp)
    echo "$(cat /sys/class/net/eth0/address) $(cat /sys/class/net/eth0/operstate)" \
         "$(ip -4 -o addr show dev eth0 | wc -l)" >>"$TK_ROOT/data/eth0_at_boot"
    ip addr add 192.168.77.9/24 dev eth0
    ip link set eth0 up
    ;;
tovupgrade) exec "$TK_ROOT/bin/reboot" ;;
esac
f=$TK_ROOT/data/$name.signal
# Not before it holds the name: the test creates the file, then writes it.
until [ -s "$f" ]; do sleep 0.1; done
signal=$(cat "$f")
rm -f "$f"
kill -s "$signal" $$
)sh";

// ./run.sh's board (tools/board/camera-run) with those stand-ins: each boot finds
// eth0 as at power-on (down, no address) with the MAC of the root's factory
// identity, and run.sh prints the address again after a reset. A crash is
// reported in one line; the ends that an upgrade's stop and a reset cause print
// no shell notices.
TEST(Board, RunShBootsEth0AsAtPowerOnAndPrintsOnlyRealFailures)
{
    const std::string root = tk_test_tmpdir() + "/board_run", bin = tk_test_tmpdir() + "/board_bin";
    ASSERT_EQ(tk_test_mkroot(root, {"--mac", "02A1B2C3D4E5"}), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    tk_test_write(bin + "/program", kStandIn);
    ASSERT_EQ(chmod((bin + "/program").c_str(), 0755), 0);
    for (const char *name :
         {"tk_srv_syscall", "tk_mailbox_reader", "tovrinax_onvif", "tkwebserver", "tovapp", "tovupgrade"})
        ASSERT_EQ(symlink("program", (bin + "/" + name).c_str()), 0);
    auto boots = [&] { return tk_test_read(root + "/data/eth0_at_boot"); };
    const std::string power_on = "02:a1:b2:c3:d4:e5 down 0\n", shown = "camera at 192.168.77.9:";

    // setsid: run.sh leads a process group of its own, as in a terminal.
    TestProcess run({"/usr/bin/setsid", std::string(TK_SOURCE_DIR) + "/run.sh"},
                    {"TK_ROOT=" + root, "TK_BIN=" + bin});
    ASSERT_TRUE(run.wait_output(shown, 60000)) << run.output();
    EXPECT_EQ(boots(), power_on);

    tk_test_write(root + "/data/tk_mailbox_reader.signal", "SEGV");
    EXPECT_TRUE(run.wait_output("camera-run: tk_mailbox_reader ended by SIGSEGV", 10000)) << run.output();

    // An upgrade stops the programs with its own signals, and its end resets the board.
    tk_test_write(root + "/tmp/updating", "");
    tk_test_write(root + "/data/tovrinax_onvif.signal", "RTMIN+2");
    tk_test_write(root + "/data/tovapp.signal", "KILL");
    EXPECT_TRUE(tk_test_wait_until(
        [&] { return !tk_test_exists(root + "/data/tovrinax_onvif.signal") && !tk_test_exists(root + "/data/tovapp.signal"); },
        10000));
    tk_test_write(root + "/tmp/update_flag", "");
    ASSERT_TRUE(run.wait_output_count(shown, 2, 30000)) << run.output();
    EXPECT_EQ(boots(), power_on + power_on) << "the next boot finds eth0 as at power-on";

    ASSERT_EQ(kill(-run.pid(), SIGINT), 0);
    ASSERT_TRUE(run.wait_exit(30000)) << run.output();
    EXPECT_EQ(run.exit_code(), 0);
    // Only run.sh's and camera-run's own lines: no shell notices ("Killed",
    // "Real-time signal 2", "Segmentation fault") nor a tool's complaints.
    const std::string out = run.output();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        bool own = false;
        for (const char *head : {"camera root: ", "camera at ", "cloud messages ", "camera-run: "})
            own |= line.compare(0, strlen(head), head) == 0;
        EXPECT_TRUE(own) << line;
    }
    EXPECT_EQ(tk_test_count(out, " ended by "), 1) << out;
}

} // namespace
