// tovapp as a process: the root it needs, its arguments, its log on the console and
// in the /tmp file, and an orderly stop on SIGTERM.
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

// Each case spoils TK_ROOT in one way; tovapp must end by itself with a failing code and name
// TK_ROOT in its output.
TEST(Tovapp, RefusesToStartWithoutAUsableRoot)
{
    // set lists "NAME=value" entries added to the child's environment and unset lists names
    // removed from it, so "unset" and "empty" differ only in whether the variable exists.
    struct {
        const char *name;
        std::vector<std::string> set, unset;
    } cases[] = {
        {"unset", {}, {"TK_ROOT"}},
        {"empty", {"TK_ROOT="}, {}},
        {"slash", {"TK_ROOT=/"}, {}},
        {"missing", {"TK_ROOT=/nonexistent/root"}, {}},
    };
    for (auto &c : cases) {
        std::string out;
        // A result of -1 is read as the run not ending within the 10000 limit, so a nonzero code
        // alone would not prove a refusal.
        int rc = tk_test_run({tk_test_bin("tovapp")}, &out, c.set, c.unset, 10000);
        EXPECT_NE(rc, 0) << c.name;
        EXPECT_NE(rc, -1) << c.name << ": it must exit, not wait";
        EXPECT_NE(out.find("TK_ROOT"), std::string::npos) << c.name << ": " << out;
    }
}

TEST(Tovapp, ArgumentsChooseTheProgram)
{
    // A usable root means the "bogus" run can fail only on its argument.
    std::string root = "TK_ROOT=" + tk_test_root();
    std::string out;
    EXPECT_NE(tk_test_run({tk_test_bin("tovapp"), "bogus"}, &out, {root}), 0);
    EXPECT_EQ(out.find("hello app_main"), std::string::npos);


    // "factory" runs the production test, which keeps running until it is stopped.
    TestProcess factory({tk_test_bin("tovapp"), "factory"}, {root});
    ASSERT_TRUE(factory.wait_output("tk_factory_system_init ENTER", 60000)) << factory.output();
    EXPECT_NE(factory.output().find("hello factory_main"), std::string::npos);
    EXPECT_EQ(factory.output().find("hello app_main"), std::string::npos);
    // Running before the signal shows the factory program does not end by itself.
    EXPECT_TRUE(factory.running());
    factory.send(SIGTERM);
    EXPECT_TRUE(factory.wait_exit(60000));
}

TEST(Tovapp, RunsLogsAndStopsOnSignal)
{
    std::string root = tk_test_make_root("run");
    for (int sig : {SIGTERM, SIGINT}) {
        TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
        ASSERT_TRUE(app.wait_output("tk_app_main ENTER", 60000)) << app.output();
        EXPECT_NE(app.output().find("hello app_main"), std::string::npos);
        // The log name carries the pid, so for pid 4321 it is root + "/tmp/log_4321_0.log".
        std::string log = root + "/tmp/log_" + std::to_string(app.pid()) + "_0.log";
        EXPECT_NE(tk_test_read(log).find("] tk_app_main ENTER"), std::string::npos) << log;
        // The pid's entry while running makes its absence after the signal meaningful.
        EXPECT_TRUE(tk_test_exists(root + "/tmp/board/procs/" + std::to_string(app.pid())));

        app.send(sig);
        ASSERT_TRUE(app.wait_exit(60000));
        EXPECT_EQ(app.exit_code(), 0);
        EXPECT_FALSE(tk_test_exists(root + "/tmp/board/procs/" + std::to_string(app.pid())))
            << "the program leaves the board's process list";
    }
}

} // namespace
