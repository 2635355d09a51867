// The manager on the camera's LAN (tools/sandbox --peer): eth0 is the camera's
// link to a peer namespace, another host on the LAN. The board's busybox tools do
// the work; the queries read what they did, the machine's ip checks it, and the
// peer sees the camera at the address it took.
#include "net_test_util.h"
#include "tk_test_net.h"
#include "tov_net_internal.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

// gtest runs the environment's SetUp before any test in this binary.
testing::Environment *const env = testing::AddGlobalTestEnvironment(new PeerEnv);

// Reads TK_PEER_LINK and TK_PEER_IF, the names used to bring the peer's end up or down and to give
// it addresses.
std::string peer_link(void) { return getenv("TK_PEER_LINK"); }
std::string peer_if(void) { return getenv("TK_PEER_IF"); }

// The peer reaches the camera at address.
bool peer_pings(const std::string &address)
{
    // Sends one echo request and waits 2 s for the reply. Exit status 0 means the camera answered.
    return tk_test_peer_run("/bin/busybox ping -c 1 -W 2 " + address + " >/dev/null") == 0;
}

// Here arping counts among the compared tools, since a probe's own options are checked.
const std::vector<std::string> net_tools = {"ifconfig", "route", "udhcpc", "arping", "ip", "killall"};

class NetIface : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the stored defaults with the peer's end up. The squatter address a
        // test gave the peer is removed, and its error is silenced when it is absent. eth0 starts
        // with no address or route, and there is no resolv.conf.
        NetEnv::restore_settings();
        tk_test_peer_run("ip link set " + peer_link() + " up; ip addr del 192.168.3.40/24 dev " + peer_if() +
                         " 2>/dev/null");
        host_sh("ip addr flush dev eth0; ip route flush dev eth0");
        remove((tk_test_root() + TOV_NET_RESOLV).c_str());
    }
    // eth0 with an address and a default route, set by the machine's tools.
    void eth0_static(const char *cidr, const char *gw)
    {
        // The steps are chained with &&, so any failure gives nonzero. The default route can only
        // be added once eth0 has an address on the gateway's subnet.
        ASSERT_EQ(host_sh(std::string("ip addr add ") + cidr + " dev eth0 && ip link set eth0 up && " +
                          "ip route add default via " + gw),
                  0);
    }
    // eth0's running flag once it is want or 5 s have passed: the carrier follows
    // the link's ends after a moment.
    static int running_after_a_while(int want = 1)
    {
        // It polls 100 times at 50 ms, which is 5 s, and returns the last value read. That value
        // may still differ from want.
        int running = -1;
        for (int i = 0; i < 100; i++) {
            EXPECT_EQ(tov_net_is_running("eth0", &running), 0);
            if (running == want)
                break;
            usleep(50000);
        }
        return running;
    }
    // Waits up to 2 s for the machine's ip to show text in what the command prints.
    static bool ip_shows(const std::string &command, const std::string &text)
    {
        // It polls 100 times at 20 ms, which is 2 s.
        for (int i = 0; i < 100; i++) {
            if (host_out(command).find(text) != std::string::npos)
                return true;
            usleep(20000);
        }
        return false;
    }
};

TEST_F(NetIface, QueriesReadTheInterfaceTheRoutesAndTheNameServers)
{
    eth0_static("192.168.77.20/24", "192.168.77.1");
    tk_test_write(tk_test_root() + TOV_NET_RESOLV, "nameserver 192.168.77.1\nnameserver 8.8.8.8\n");

    EXPECT_EQ(running_after_a_while(), 1);
    char text[TOV_NET_IP_TEXT];
    EXPECT_EQ(tov_net_get_ip(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "192.168.77.20");
    EXPECT_EQ(tov_net_get_ip(0, text, 15), TK_ERR_FAIL);
    EXPECT_EQ(tov_net_get_ip(1, text, sizeof text), TK_ERR_FAIL) << "no eth1";

    std::smatch m;
    std::string link = host_out("ip -o link show eth0");
    // The machine's own ip gives the reference MAC. The hex form below is the same text without
    // colons.
    ASSERT_TRUE(std::regex_search(link, m, std::regex("link/ether ([0-9a-f:]{17})"))) << link;
    char mac[32];
    EXPECT_EQ(tov_net_get_mac_text(0, mac, sizeof mac), 0);
    EXPECT_EQ(mac, m[1].str());
    EXPECT_EQ(tov_net_get_mac_hex(0, mac, sizeof mac), 0);
    EXPECT_EQ(mac, std::regex_replace(m[1].str(), std::regex(":"), ""));
    EXPECT_EQ(tov_net_get_mac_text(0, mac, 5), TK_ERR_FAIL);

    uint32_t v[5] = {9, 9, 9, 9, 9};
    // The outputs are the address, mask and gateway of eth0, then the two name servers from
    // resolv.conf. All are numbers, such as 0xc0a84d14 for 192.168.77.20.
    EXPECT_EQ(tov_net_get_eth0_config(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ(v[0], 0xc0a84d14u);
    EXPECT_EQ(v[1], 0xffffff00u);
    EXPECT_EQ(v[2], 0xc0a84d01u);
    EXPECT_EQ(v[3], 0xc0a84d01u);
    EXPECT_EQ(v[4], 0x08080808u);
    char t[5][TOV_NET_IP_TEXT];
    EXPECT_EQ(tov_net_get_eth0_text(0, t[0], t[1], t[2], t[3], t[4]), 0);
    EXPECT_STREQ(t[1], "255.255.255.0");
    EXPECT_STREQ(t[2], "192.168.77.1");

    // Taking the peer's end down drops eth0's carrier, so the running flag goes to 0.
    ASSERT_EQ(tk_test_peer_run("ip link set " + peer_link() + " down"), 0);
    EXPECT_EQ(running_after_a_while(0), 0) << "the peer's end is down";
    int running = -1;
    EXPECT_EQ(tov_net_is_running("nope0", &running), TK_ERR_FAIL);
    EXPECT_EQ(tov_net_is_running(nullptr, &running), TK_ERR_FAIL);

    // With no address the query still succeeds and leaves the values at 0.
    host_sh("ip addr flush dev eth0");
    EXPECT_EQ(tov_net_get_eth0_config(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ(v[0], 0u) << "no address: the values stay 0";
    EXPECT_EQ(v[1], 0u);
    EXPECT_EQ(v[2], 0u);
}

TEST_F(NetIface, StaticApplySetsAddressRouteAndNameServersAndReadsThemBack)
{
    // Again and again: the default route must never lose a race with the address.
    const char *addresses[] = {"192.168.77.20", "192.168.77.21", "192.168.77.22"};
    for (const char *ip : addresses) {
        SCOPED_TRACE(ip);
        CommandLog log;
        // The second name server is null, so resolv.conf gets one line, as checked below.
        EXPECT_EQ(tov_net_apply_eth0(0, ip, "255.255.255.0", "192.168.77.1", "192.168.77.1", nullptr), 0);
        std::string set = std::string("ifconfig eth0 ") + ip + " netmask 255.255.255.0";
        std::vector<std::string> calls = log.calls(net_tools);
        // at() returns calls.size() for a call that never came. So the first check proves each
        // call was made, and the second proves they came in this order.
        auto at = [&](const std::string &call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
        std::vector<std::string> in_order = {"ip route", "ifconfig eth0 down", set, "ifconfig eth0",
                                             "ifconfig eth0 mtu 1476 up"};
        for (size_t i = 0; i < in_order.size(); i++) {
            EXPECT_LT(at(in_order[i]), (long)calls.size()) << in_order[i] << "\n" << log.text();
            if (i > 0) {
                EXPECT_LT(at(in_order[i - 1]), at(in_order[i])) << in_order[i] << "\n" << log.text();
            }
        }
        // The default route may come after the calls taken above, so it is waited for.
        EXPECT_TRUE(log.wait_for("route add default gw 192.168.77.1")) << log.text();

        EXPECT_TRUE(ip_shows("ip -4 addr show eth0", std::string("inet ") + ip + "/24"));
        EXPECT_TRUE(peer_pings(ip));
        EXPECT_TRUE(ip_shows("ip route show default", "default via 192.168.77.1 dev eth0"));
        EXPECT_TRUE(ip_shows("ip link show eth0", "mtu 1476"));
        EXPECT_EQ(tk_test_read(tk_test_root() + TOV_NET_RESOLV), "nameserver    192.168.77.1\n");
        uint32_t gw = 0;
        // Null pointers are accepted for outputs that are not wanted.
        tov_net_get_eth0_config(nullptr, nullptr, &gw, nullptr, nullptr);
        EXPECT_EQ(gw, 0xc0a84d01u);
    }
}

TEST_F(NetIface, RouteFlushDropsTheDevicesRoutesButTheMulticastOne)
{
    eth0_static("192.168.77.20/24", "192.168.77.1");
    // The added routes are one through a gateway and one for multicast. wlan0 is made as a veth
    // pair with an address, so it has a connected route of its own.
    ASSERT_EQ(host_sh("ip route add 10.9.0.0/16 via 192.168.77.5 && ip route add 224.0.0.0/4 dev eth0 && "
                      "ip link add wlan0 type veth peer name wlan0p && ip link set wlan0p up && ip link set wlan0 up && "
                      "ip addr replace 10.8.0.2/16 dev wlan0"),
              0);
    EXPECT_EQ(tov_net_route_flush("eth0"), 0);
    // Only the multicast route survives. The compared text is exactly what ip prints, trailing
    // space included.
    EXPECT_EQ(host_out("ip -4 route show dev eth0"), "224.0.0.0/4 scope link \n");
    EXPECT_NE(host_out("ip -4 route show dev wlan0").find("10.8.0.0/16"), std::string::npos) << "another device's";
    EXPECT_EQ(tov_net_route_flush("wlan0"), 0);
    EXPECT_EQ(host_out("ip -4 route show dev wlan0"), "");
    // Deleting one end of a veth pair removes both ends.
    host_sh("ip link del wlan0");
}

TEST_F(NetIface, SelfAdaptionLeavesAnAddressInUseForAFreeOne)
{
    ASSERT_EQ(tk_test_peer_run("ip addr add 192.168.3.40/24 dev " + peer_if()), 0); // the squatter
    CommandLog log;
    // The handler gets the prefix and the first host number to try.
    EXPECT_EQ(tovapi_net_ip_adaption_handle("192.168.3.", "40", nullptr), 0);

    // It collects each duplicate-address probe with its time in ms, in the order logged.
    std::vector<CommandLog::Call> calls = log.timed();
    std::vector<std::pair<int, double>> tried; // host numbers tested and when
    std::regex arping("arping 192\\.168\\.3\\.([0-9]+) -f -D -w 2");
    for (const CommandLog::Call &c : calls) {
        std::smatch m;
        if (std::regex_match(c.text, m, arping))
            tried.push_back({std::stoi(m[1]), c.ms});
    }
    ASSERT_GE(tried.size(), 2u) << log.text();
    EXPECT_EQ(tried[0].first, 40) << "the given host first";
    for (size_t i = 1; i < tried.size(); i++) {
        EXPECT_GE(tried[i].first, 2);
        EXPECT_LE(tried[i].first, 254);
        // Candidates after the first are host numbers from 2 to 254, tried at least 1000 ms apart.
        EXPECT_GE(tried[i].second - tried[i - 1].second, 1000) << "one candidate a second";
    }
    // The last address probed is the one that was free, and the camera takes it.
    int chosen = tried.back().first;
    EXPECT_NE(chosen, 40);
    std::string address = "192.168.3." + std::to_string(chosen);
    EXPECT_TRUE(log.has("ifconfig eth0 " + address + " netmask 255.255.255.0")) << log.text();
    EXPECT_TRUE(log.has("route add default gw 192.168.3.1 dev eth0")) << log.text();
    EXPECT_TRUE(ip_shows("ip -4 addr show eth0", "inet " + address + "/24"));
    EXPECT_TRUE(ip_shows("ip route show default", "default via 192.168.3.1 dev eth0"));
    EXPECT_TRUE(peer_pings(address)) << "the camera answers at its new address";
    EXPECT_TRUE(log.wait_for("checkip.sh " + address)) << "and watches it";

    // A new watch replaces the old one.
    EXPECT_EQ(tovapi_net_checkip_start("192.168.3.99"), 0);
    EXPECT_TRUE(log.wait_for("checkip.sh 192.168.3.99"));
    // busybox ps lists the running scripts. Only the new address's watch may remain.
    std::string ps = host_out("busybox ps");
    EXPECT_EQ(ps.find("checkip.sh " + address), std::string::npos) << ps;
    EXPECT_NE(ps.find("checkip.sh 192.168.3.99"), std::string::npos) << ps;
}

// Before a fixed address is stored: the peer answers for its own address; a free
// one and eth0's own (not probed at all) pass; a text that is no address fails.
TEST_F(NetIface, AddressProbeFindsAnotherHostsAddress)
{
    eth0_static("192.168.77.30/24", "192.168.77.1");
    const struct {
        const char *ip;
        int rc;
        bool probed;
    } rows[] = {
        {"192.168.77.1", TK_ERR_FAIL, true}, {"192.168.77.123", 0, true},  {"192.168.77.30", 0, false},
        {"192.168.77.1;reboot", TK_ERR_FAIL, false}, {"", TK_ERR_FAIL, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.ip);
        CommandLog log;
        EXPECT_EQ(tov_net_addr_probe(r.ip), r.rc);
        // These probes use -w 1, unlike the -w 2 of self-adaption. eth0's own address and
        // malformed text produce no arping at all.
        EXPECT_EQ(log.has(std::string("arping ") + r.ip + " -f -D -w 1"), r.probed) << log.text();
    }
}

TEST_F(NetIface, ClosingDhcpKeepsTheAddressInUseAsStaticSettings)
{
    eth0_static("192.168.77.30/24", "192.168.77.1");
    tk_test_write(tk_test_root() + TOV_NET_RESOLV, "nameserver 192.168.77.1\nnameserver 8.8.8.8\n");
    store({{"rw_wired_dhcp_enable", "1"}, {"rw_network_ip_adaption", "1"}});
    // Wi-Fi is refused, and the stored DHCP flag stays on.
    EXPECT_EQ(net_close_dhcp(1), TK_ERR_FAIL) << "not for Wi-Fi";
    EXPECT_EQ(stored("rw_wired_dhcp_enable"), "1");

    CommandLog log;
    // Closing DHCP stores the address, mask and gateway eth0 has now, and both servers from
    // resolv.conf. It also turns self-adaption off.
    EXPECT_EQ(net_close_dhcp(0), 0);
    EXPECT_EQ(stored("rw_wired_dhcp_enable"), "0");
    EXPECT_EQ(stored("rw_wired_ip"), "192.168.77.30");
    EXPECT_EQ(stored("rw_wired_mask"), "255.255.255.0");
    EXPECT_EQ(stored("rw_wired_gw"), "192.168.77.1");
    EXPECT_EQ(stored("rw_wired_dns1"), "192.168.77.1");
    EXPECT_EQ(stored("rw_wired_dns2"), "8.8.8.8");
    EXPECT_EQ(stored("rw_network_ip_adaption"), "0");
    EXPECT_TRUE(log.has("ifconfig eth0 192.168.77.30 netmask 255.255.255.0")) << log.text();
    EXPECT_TRUE(ip_shows("ip -4 addr show eth0", "inet 192.168.77.30/24"));
    EXPECT_TRUE(ip_shows("ip route show default", "default via 192.168.77.1 dev eth0"));

    NetEnv::restore_settings();
    host_sh("ip addr flush dev eth0");
    // When there is no address to keep, the call fails and the settings file stays byte for byte
    // the same.
    std::string before = tk_test_read(NetEnv::settings_path());
    EXPECT_EQ(net_close_dhcp(0), TK_ERR_FAIL) << "no address to keep";
    EXPECT_EQ(tk_test_read(NetEnv::settings_path()), before);
}

} // namespace
