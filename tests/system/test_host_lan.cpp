// The camera's LAN in a sandbox with a peer: the board's network tools and scripts
// against the peer's real DHCP and time servers, and nothing of it on the machine.
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::vector<std::string> root_env(const std::string &root)
{
    return {"TK_ROOT=" + root, "PATH=" + root + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
}

int board_sh(const std::string &root, const std::string &command, std::string *out = nullptr)
{
    return tk_test_run({"/bin/sh", "-c", command}, out, root_env(root));
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

bool eth0_running(void)
{
    return tk_test_read("/sys/class/net/eth0/operstate") == "up\n";
}

class Lan : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tk_test_has_peer()) << "run under tools/sandbox --peer"; }
};

TEST_F(Lan, ALeaseConfiguresTheRootNotTheMachine)
{
    std::string root = tk_test_make_root("lease");
    std::string machine_resolv = tk_test_read("/etc/resolv.conf");
    std::string out;
    ASSERT_EQ(board_sh(root, "ifconfig eth0 mtu 1476 up && udhcpc -i eth0 -x hostname:PX410 -n -q", &out), 0)
        << out;

    ASSERT_EQ(board_sh(root, "busybox ifconfig eth0", &out), 0);
    EXPECT_TRUE(contains(out, "inet addr:192.168.77.")) << out;
    EXPECT_TRUE(contains(out, "Mask:255.255.255.0")) << out;
    EXPECT_TRUE(contains(out, "MTU:1476")) << out;
    // The default route through the peer: 192.168.77.1 as /proc/net/route writes it.
    EXPECT_TRUE(contains(tk_test_read("/proc/net/route"), "eth0\t00000000\t014DA8C0")) << tk_test_read("/proc/net/route");
    EXPECT_EQ(tk_test_read(root + "/etc/resolv.conf"), "nameserver 192.168.77.1\n");
    EXPECT_EQ(tk_test_read("/etc/resolv.conf"), machine_resolv);
    // The peer saw the camera's host name.
    EXPECT_TRUE(contains(tk_test_read(std::string(getenv("TK_PEER_DIR")) + "/dnsmasq.leases"), " PX410 "));
}

TEST_F(Lan, ThePeersLinkCarriesTheCarrier)
{
    std::string root = tk_test_make_root("carrier");
    ASSERT_EQ(board_sh(root, "ifconfig eth0 up"), 0);
    TestDeadline up(5000);
    while (!eth0_running() && !up.passed())
        usleep(50000);
    ASSERT_TRUE(eth0_running());
    std::string link = getenv("TK_PEER_LINK");
    ASSERT_EQ(tk_test_peer_run("ip link set " + link + " down"), 0);
    TestDeadline down(5000);
    while (eth0_running() && !down.passed())
        usleep(50000);
    EXPECT_FALSE(eth0_running());
    ASSERT_EQ(tk_test_peer_run("ip link set " + link + " up"), 0);
    TestDeadline again(5000);
    while (!eth0_running() && !again.passed())
        usleep(50000);
    EXPECT_TRUE(eth0_running());
}

// The board's address watch notes a host that answers for the address, and the
// camera's way of stopping it (by name, through ps) finds it.
TEST_F(Lan, CheckipNotesAConflictAndStopsByName)
{
    std::string root = tk_test_make_root("checkip");
    ASSERT_EQ(board_sh(root, "ifconfig eth0 192.168.77.2 netmask 255.255.255.0 up"), 0);
    ASSERT_EQ(board_sh(root, "checkip.sh 192.168.77.1 &"), 0);
    TestDeadline noted(10000);
    while (!contains(tk_test_read(root + "/tmp/board/board.log"), "checkip 192.168.77.1 conflict") &&
           !noted.passed())
        usleep(100000);
    EXPECT_TRUE(contains(tk_test_read(root + "/tmp/board/board.log"), "checkip 192.168.77.1 conflict"))
        << tk_test_read(root + "/tmp/board/commands.log");
    board_sh(root, "kill `ps |grep checkip.sh|awk '{print $1}'`");
    std::string out;
    board_sh(root, "ps", &out);
    EXPECT_FALSE(contains(out, "checkip.sh 192.168.77.1")) << out;
    EXPECT_TRUE(contains(tk_test_read(root + "/tmp/board/commands.log"), "allowed checkip.sh 192.168.77.1"));
}

} // namespace
