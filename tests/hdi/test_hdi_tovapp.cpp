// tovapp's start-up steps of the media layer, as a process on its own root: the
// chip comes up, the sensor on the board is probed and its driver loaded, the
// wide-dynamic-range setting is applied.
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cstdlib>
#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(HdiTovapp, StartUpBringsTheChipUpAndLoadsTheDriverOfTheBoardsSensor)
{
    std::string root = tk_test_tmpdir() + "/gc4653";
    std::string mkroot = "'" + tk_test_tool("mkroot") + "' --sensor gc4653 '" + root + "' >/dev/null";
    ASSERT_EQ(system(mkroot.c_str()), 0);
    TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
    ASSERT_TRUE(app.wait_output("start-up step: first initialisation", 20000)) << app.output();
    EXPECT_NE(app.output().find("####################### set drc enable:0 level:3"), std::string::npos);
    std::string calls = tk_test_read(root + "/tmp/board/commands.log");
    EXPECT_NE(calls.find("insmod /config/modules/4.9.84/gc4653_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2"),
              std::string::npos)
        << calls;
    // The chip answers on its control socket: it runs, with the board's sensor.
    std::string out;
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "state"}, &out, {"TK_ROOT=" + root}), 0) << out;
    EXPECT_NE(out.find("sensor=gc4653"), std::string::npos) << out;
    app.send(SIGKILL);
}

} // namespace
