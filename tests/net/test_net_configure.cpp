// Link-up configuration and the link watch, in a namespace without eth0 (the
// board's network tools run and fail there, so only the decisions and the exact
// commands show): which configuration the stored settings choose, the settings it
// fixes on the way, the DHCP client's command line, the link reports of the watch
// for a run of query results, and start-up without the task.
#include "net_test_util.h"
#include "tov_net_internal.h"

#include <gtest/gtest.h>

namespace {

testing::Environment *const env = testing::AddGlobalTestEnvironment(new NetEnv);

class NetConfigure : public testing::Test {
protected:
    void SetUp() override
    {
        NetEnv::restore_settings();
        remove((tk_test_root() + TOV_NET_RESOLV).c_str());
    }
};

const char dhcp_call[] = "udhcpc -i eth0 -x hostname:PX482"; // the test root's product 9546
// The tools whose calls these tests compare; not arping, which an address watch
// (checkip.sh) left running by an earlier test calls every 10 s.
const std::vector<std::string> net_tools = {"ifconfig", "route", "udhcpc", "ip", "killall"};

// A pass's time once eth0 has had time to run again after the last configuration.
uint64_t settled_ms(void)
{
    return tk_monotonic_ms() + TOV_NET_SETTLE_MS;
}

// Calls of the duplicate-address test (checkip.sh's own have other options).
bool has_duplicate_test(const CommandLog &log)
{
    for (const std::string &c : log.calls({"arping"}))
        if (c.size() > 10 && c.compare(c.size() - 10, 10, "-f -D -w 2") == 0)
            return true;
    return false;
}

TEST_F(NetConfigure, TheStoredSettingsChooseDhcpOrAStaticAddress)
{
    struct Row {
        const char *what;
        std::vector<std::pair<std::string, const char *>> settings;
        bool dhcp;
        const char *address;      // the static address set first
        const char *tried;        // the address the duplicate test tried first, if any
        const char *wired_dhcp;   // rw_wired_dhcp_enable afterwards
        const char *wired_gw;     // rw_wired_gw afterwards
    } rows[] = {
        {"adaption on, last lease known",
         {{"rw_network_ip_adaption", "1"}, {"rw_wired_dhcp_last_ip", "192.168.3.40"},
          {"rw_wired_dhcp_last_gw", "192.168.3.1"}, {"rw_wired_dhcp_last_mask", "255.255.255.0"},
          {"rw_wired_dhcp_last_dns1", "192.168.3.1"}},
         false, "192.168.3.40", "192.168.3.40", "1", "0.0.0.0"},
        {"adaption on, no last lease (shipped \"0\")", {{"rw_network_ip_adaption", "1"}}, true, nullptr, nullptr, "1",
         "0.0.0.0"},
        {"adaption on, last lease without gateway",
         {{"rw_network_ip_adaption", "1"}, {"rw_wired_dhcp_last_ip", "192.168.3.40"}}, true, nullptr, nullptr, "1",
         "0.0.0.0"},
        {"adaption key missing counts as on",
         {{"rw_network_ip_adaption", nullptr}, {"rw_wired_dhcp_last_ip", "10.1.2.3"},
          {"rw_wired_dhcp_last_gw", "10.1.2.1"}, {"rw_wired_dhcp_last_mask", "255.255.255.0"}},
         false, "10.1.2.3", "10.1.2.3", "1", "0.0.0.0"},
        {"adaption off, stored address 0.0.0.0",
         {{"rw_network_ip_adaption", "0"}, {"rw_wired_dhcp_enable", "0"}, {"rw_wired_ip", "0.0.0.0"}}, true, nullptr,
         nullptr, "1", "0.0.0.0"},
        {"adaption off, static without gateway",
         {{"rw_network_ip_adaption", "0"}, {"rw_wired_dhcp_enable", "0"}, {"rw_wired_ip", "192.168.5.20"},
          {"rw_wired_mask", "255.255.255.0"}, {"rw_wired_gw", "0.0.0.0"}},
         false, "192.168.5.20", nullptr, "0", "192.168.5.1"},
        {"adaption off, DHCP on with an address stored",
         {{"rw_network_ip_adaption", "0"}, {"rw_wired_dhcp_enable", "1"}, {"rw_wired_ip", "192.168.5.20"},
          {"rw_wired_mask", "255.255.255.0"}, {"rw_wired_gw", "192.168.5.1"}},
         true, nullptr, nullptr, "1", "192.168.5.1"},
        // A camera once moved onto its router's address comes back by DHCP.
        {"adaption off, stored address its gateway's",
         {{"rw_network_ip_adaption", "0"}, {"rw_wired_dhcp_enable", "0"}, {"rw_wired_ip", "192.168.77.1"},
          {"rw_wired_mask", "255.255.255.0"}, {"rw_wired_gw", "192.168.77.1"}},
         true, nullptr, nullptr, "1", "192.168.77.1"},
        {"adaption on, last lease its gateway's",
         {{"rw_network_ip_adaption", "1"}, {"rw_wired_dhcp_last_ip", "192.168.3.1"},
          {"rw_wired_dhcp_last_gw", "192.168.3.1"}, {"rw_wired_dhcp_last_mask", "255.255.255.0"}},
         true, nullptr, nullptr, "1", "0.0.0.0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        NetEnv::restore_settings();
        store(r.settings);
        CommandLog log;
        tov_net_eth0_configure();
        EXPECT_EQ(tov_net_is_configured(), 1);
        EXPECT_EQ(r.dhcp ? log.wait_for(dhcp_call) : log.has(dhcp_call), r.dhcp) << log.text();
        std::string calls = log.text();
        EXPECT_EQ(log.calls(net_tools).front(), "ip route")
            << "wlan0's routes are flushed first\n" << calls;
        if (r.address) {
            EXPECT_TRUE(log.has(std::string("ifconfig eth0 ") + r.address + " netmask 255.255.255.0")) << calls;
            EXPECT_TRUE(log.has("ifconfig eth0 down")) << calls;
        } else {
            EXPECT_EQ(calls.find("netmask"), std::string::npos) << calls;
        }
        if (r.tried) {
            EXPECT_TRUE(log.has(std::string("arping ") + r.tried + " -f -D -w 2")) << calls;
            // Without eth0 nobody answers: the first address is taken and watched.
            EXPECT_TRUE(log.wait_for(std::string("checkip.sh ") + r.tried)) << log.text();
        } else {
            EXPECT_FALSE(has_duplicate_test(log)) << calls;
        }
        EXPECT_EQ(stored("rw_wired_dhcp_enable"), r.wired_dhcp);
        EXPECT_EQ(stored("rw_wired_gw"), r.wired_gw);
    }
}

// The running flag's query results, pass by pass, and what the link callback heard.
TEST_F(NetConfigure, TheLinkWatchReportsEachChangeOnceAndAFailedQueryOnlyAfterFour)
{
    tov_net_set_link_down_cb(record_link);
    callbacks().clear();
    enum { FAIL = -1, DOWN = 0, UP = 1 };
    struct Pass {
        int query;               // FAIL, or the running flag
        std::vector<long> heard; // the link callback's calls so far
        long link;               // the link flag afterwards
    } passes[] = {
        {UP, {1}, 1},          {UP, {1}, 1},          {FAIL, {1}, 1},        {FAIL, {1}, 1},
        {FAIL, {1}, 1},        {FAIL, {1, 0}, 0},     {FAIL, {1, 0}, 0},     {FAIL, {1, 0}, 0},
        {UP, {1, 0, 1}, 1},    {DOWN, {1, 0, 1, 0}, 0}, {DOWN, {1, 0, 1, 0}, 0},
        // Failures count since the last reconfiguration, not in a row.
        {UP, {1, 0, 1, 0, 1}, 1}, {FAIL, {1, 0, 1, 0, 1}, 1}, {FAIL, {1, 0, 1, 0, 1}, 1},
        {FAIL, {1, 0, 1, 0, 1}, 1}, {UP, {1, 0, 1, 0, 1}, 1}, {FAIL, {1, 0, 1, 0, 1, 0}, 0},
    };
    tov_net_watch watch;
    CommandLog log;
    int configured = 0;
    for (size_t i = 0; i < sizeof passes / sizeof passes[0]; i++) {
        const Pass &p = passes[i];
        long before = 0;
        tov_net_get_state(TOV_NET_STATE_LINK, &before);
        tov_net_watch_pass(&watch, p.query == FAIL ? TK_ERR_FAIL : 0, p.query == UP, settled_ms());
        if (before == 0 && p.query == UP) {
            configured++;
            log.wait_for(dhcp_call, configured);
        }
        long link = -1;
        ASSERT_EQ(tov_net_get_state(TOV_NET_STATE_LINK, &link), 0);
        EXPECT_EQ(link, p.link) << "pass " << i;
        EXPECT_EQ(callbacks().links(), p.heard) << "pass " << i;
    }
    usleep(200000); // a start that should not have been would be recorded by now
    EXPECT_EQ(log.count(dhcp_call), configured) << "each link-up, and only a link-up, configures eth0";
    EXPECT_EQ(configured, 3);
    tov_net_set_link_down_cb(nullptr);
}

// A configuration takes eth0 down and up again. Passes during it, and passes that
// find eth0 not running yet soon after it, report nothing and configure nothing;
// once eth0 had time to run again, not running is the cable's.
TEST_F(NetConfigure, TheLinkWatchLeavesAConfigurationsOwnDownAndUpAlone)
{
    tov_net_set_link_down_cb(record_link);
    tov_net_watch watch;
    {
        CommandLog up;
        tov_net_watch_pass(&watch, 0, 1, settled_ms()); // the link comes up: eth0 is configured
        EXPECT_TRUE(up.wait_for(dhcp_call)) << up.text(); // started in the background
    }
    callbacks().clear();
    CommandLog log;
    long link = -1;
    {
        tov_net_applying busy;
        tov_net_watch_pass(&watch, 0, 0, settled_ms());
        for (int i = 0; i < 5; i++)
            tov_net_watch_pass(&watch, TK_ERR_FAIL, 0, settled_ms());
    }
    const uint64_t ended = tk_monotonic_ms();
    tov_net_watch_pass(&watch, 0, 0, ended + TOV_NET_SETTLE_MS - 1);
    tov_net_watch_pass(&watch, TK_ERR_FAIL, 0, ended + 100);
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    EXPECT_EQ(link, 1);
    EXPECT_TRUE(callbacks().links().empty());

    tov_net_watch_pass(&watch, 0, 0, ended + TOV_NET_SETTLE_MS);
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    EXPECT_EQ(link, 0);
    EXPECT_EQ(callbacks().links(), std::vector<long>({0}));
    EXPECT_TRUE(log.calls(net_tools).empty()) << "nothing configured again: " << log.text();
    tov_net_set_link_down_cb(nullptr);
}

TEST_F(NetConfigure, StartWithoutTheTaskAndTheStateQueries)
{
    CommandLog log;
    EXPECT_EQ(tov_NET_init(0, 0), 0);
    EXPECT_EQ(log.calls(net_tools), std::vector<std::string>({"killall udhcpc"}))
        << "only the DHCP client stopped without the task";
    long value = -1;
    EXPECT_EQ(tov_net_get_state(TOV_NET_STATE_QUEUE, &value), 0);
    EXPECT_EQ(value, 0) << "no queue without the task";
    EXPECT_EQ(tov_net_get_state(2, &value), TK_ERR_FAIL);
    EXPECT_EQ(tov_net_get_state(-1, &value), TK_ERR_FAIL);
    EXPECT_EQ(tov_net_get_state(TOV_NET_STATE_LINK, nullptr), TK_ERR_FAIL);

    EXPECT_EQ(tov_net_set_config_cb(record_config), nullptr);
    EXPECT_EQ(tov_net_set_config_cb(nullptr), record_config) << "the previous callback is returned";
}

TEST_F(NetConfigure, DhcpStartsTheClientWithTheModelCodeAsHostName)
{
    CommandLog log;
    EXPECT_EQ(tov_net_apply_eth0(1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    log.wait_for(dhcp_call);
    EXPECT_EQ(log.calls(net_tools), std::vector<std::string>({"ip route", "killall udhcpc", dhcp_call}));
    std::vector<CommandLog::Call> timed = log.timed();
    auto when = [&](const std::string &call) {
        for (const CommandLog::Call &c : timed)
            if (c.text == call)
                return c.ms;
        return -1.0;
    };
    EXPECT_GE(when(dhcp_call) - when("killall udhcpc"), 500) << "the client stopped, then 500 ms";
}

TEST_F(NetConfigure, RoutesAreFlushedForEth0AndWlan0Only)
{
    CommandLog log;
    EXPECT_EQ(tov_net_route_flush("eth0"), 0);
    EXPECT_EQ(tov_net_route_flush("wlan0"), 0);
    EXPECT_EQ(tov_net_route_flush("eth1"), TK_ERR_FAIL);
    EXPECT_EQ(tov_net_route_flush("eth0;id"), TK_ERR_FAIL);
    EXPECT_EQ(tov_net_route_flush(nullptr), TK_ERR_FAIL);
    EXPECT_EQ(log.calls(net_tools), std::vector<std::string>({"ip route", "ip route"}));
}

} // namespace
