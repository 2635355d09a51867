// The task "net task" on a real link: a veth pair in the test's own namespace,
// eth0 for the camera, lan0 the other end. Taking lan0 down and up again is
// reported to the link callback once each, and the link-up configures eth0 again.
#include "net_test_util.h"
#include "tov_net_internal.h"

#include <gtest/gtest.h>

namespace {

class VethEnv : public NetEnv {
public:
    void SetUp() override
    {
        NetEnv::SetUp();
        ASSERT_EQ(host_sh("ip link add eth0 type veth peer name lan0 && ip link set lan0 up"), 0);
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new VethEnv);

// Waits up to ms for the link callback to have heard n reports.
bool heard(size_t n, int ms)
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

    ASSERT_TRUE(heard(1, 10000));
    EXPECT_EQ(callbacks().links(), std::vector<long>({1}));
    long link = 0;
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    EXPECT_EQ(link, 1);
    EXPECT_TRUE(log.wait_for(dhcp_call));
    EXPECT_EQ(tov_net_is_configured(), 1);

    ASSERT_EQ(host_sh("ip link set lan0 down"), 0);
    ASSERT_TRUE(heard(2, 5000)) << "within two and a half watch periods";
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    EXPECT_EQ(link, 0);
    int starts = log.count(dhcp_call);

    ASSERT_EQ(host_sh("ip link set lan0 up"), 0);
    ASSERT_TRUE(heard(3, 5000));
    EXPECT_TRUE(log.wait_for(dhcp_call, starts + 1)) << "configured again at link-up";
    usleep(2 * TOV_NET_TASK_WAIT_MS * 1000 + 500000);
    EXPECT_EQ(callbacks().links(), std::vector<long>({1, 0, 1})) << "each change once";
    EXPECT_EQ(log.count(dhcp_call), starts + 1) << "and nothing configured while the link stays up";
}

} // namespace
