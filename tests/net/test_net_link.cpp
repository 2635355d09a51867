// The task "net task" on the camera's LAN (tools/sandbox --peer): it brings eth0
// up and takes a lease from the peer's DHCP server, which the queries show;
// taking the peer's end down and up again is reported to the link callback once
// each, and the link-up configures eth0 again.
#include "net_test_util.h"
#include "tk_test_net.h"
#include "tov_net_internal.h"

#include <gtest/gtest.h>

namespace {

testing::Environment *const env = testing::AddGlobalTestEnvironment(new PeerEnv);

// Waits up to ms for the link callback to have heard n reports. A report may
// wait on several board commands, each taking seconds on a loaded machine.
bool heard(size_t n, int ms = 60000)
{
    for (int waited = 0; callbacks().links().size() < n && waited < ms; waited += 50)
        usleep(50000);
    return callbacks().links().size() >= n;
}

TEST(NetLink, TheTaskReportsEachLinkChangeOnceAndConfiguresAtLinkUp)
{
    const std::string dhcp_call = "udhcpc -i eth0 -x hostname:PX482";
    tov_net_set_link_down_cb(record_link);
    CommandLog log;
    ASSERT_EQ(tov_NET_init(0, 1), 0);
    long queue = 0;
    EXPECT_EQ(tov_net_get_state(TOV_NET_STATE_QUEUE, &queue), 0);
    EXPECT_NE(queue, 0);
    EXPECT_EQ(tov_NET_init(0, 1), 0) << "a second start keeps the one task";
    EXPECT_TRUE(log.has("ifconfig eth0 down")) << log.text();
    EXPECT_TRUE(log.has("ifconfig eth0 mtu 1476 up")) << log.text();

    ASSERT_TRUE(heard(1));
    // Just after "ifconfig eth0 ... up" the carrier may still be on its way on a
    // loaded machine: then a first 0 comes before the 1.
    if (callbacks().links().front() == 0) {
        ASSERT_TRUE(heard(2));
    }
    const std::vector<long> at_start = callbacks().links();
    EXPECT_TRUE(at_start == std::vector<long>({1}) || at_start == std::vector<long>({0, 1}))
        << at_start.size() << " reports";
    const size_t n = at_start.size();
    long link = 0;
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    EXPECT_EQ(link, 1);
    EXPECT_TRUE(log.wait_for(dhcp_call));
    EXPECT_EQ(tov_net_is_configured(), 1);

    // The lease, as the queries read it: address, the default route's gateway, and
    // the name server the lease script wrote.
    uint32_t v[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 100 && (v[0] == 0 || v[2] == 0 || v[3] == 0); i++) {
        usleep(100000);
        tov_net_get_eth0_config(&v[0], &v[1], &v[2], &v[3], &v[4]);
    }
    EXPECT_GE(v[0], 0xc0a84d32u) << "192.168.77.50..99";
    EXPECT_LE(v[0], 0xc0a84d63u);
    EXPECT_EQ(v[1], 0xffffff00u);
    EXPECT_EQ(v[2], 0xc0a84d01u);
    EXPECT_EQ(v[3], 0xc0a84d01u);
    EXPECT_EQ(v[4], 0u);
    char ip[TOV_NET_IP_TEXT];
    ASSERT_EQ(tov_net_get_ip(0, ip, sizeof ip), 0);
    EXPECT_NE(tk_test_read(std::string(getenv("TK_PEER_DIR")) + "/dnsmasq.leases").find(std::string(ip) + " PX482 "),
              std::string::npos)
        << "the peer leased it to the camera's host name";

    std::string link_name = getenv("TK_PEER_LINK");
    ASSERT_EQ(tk_test_peer_run("ip link set " + link_name + " down"), 0);
    ASSERT_TRUE(heard(n + 1));
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    EXPECT_EQ(link, 0);
    int starts = log.count(dhcp_call);

    ASSERT_EQ(tk_test_peer_run("ip link set " + link_name + " up"), 0);
    ASSERT_TRUE(heard(n + 2));
    EXPECT_TRUE(log.wait_for(dhcp_call, starts + 1)) << "configured again at link-up";
    usleep(2 * TOV_NET_TASK_WAIT_MS * 1000 + 500000);
    std::vector<long> expected = at_start;
    expected.insert(expected.end(), {0, 1});
    EXPECT_EQ(callbacks().links(), expected) << "each change once";
    EXPECT_EQ(log.count(dhcp_call), starts + 1) << "and nothing configured while the link stays up";
}

} // namespace
