// The network task with the real network manager on a LAN of its own: the peer's
// DHCP server gives eth0 its address (with and without a router), an address that
// went and came back is told again (the LAN search, started in between, then
// answers the LAN tool), the peer's link going down and up is seen through the
// carrier, and a probe from another subnet really moves eth0.
#include "tk_app_hooks.h"
#include "tk_app_net_internal.h"
#include "tk_jco.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// From the manager's task and net_app_task, which run until the program ends:
// never destroyed.
std::mutex &status_mutex = *new std::mutex;
std::vector<int> &statuses = *new std::vector<int>;
std::vector<std::string> &status_ips = *new std::vector<std::string>; // the stored address at each notice

std::string ip_addr_setting(void);

void record_status(int *status)
{
    std::string ip = ip_addr_setting();
    std::lock_guard<std::mutex> lock(status_mutex);
    statuses.push_back(*status);
    status_ips.push_back(ip);
}

// The stored address each notice from number from on found.
std::vector<std::string> status_ips_from(size_t from)
{
    std::lock_guard<std::mutex> lock(status_mutex);
    return std::vector<std::string>(status_ips.begin() + std::min(from, status_ips.size()), status_ips.end());
}

std::vector<int> statuses_now(void)
{
    std::lock_guard<std::mutex> lock(status_mutex);
    return statuses;
}

// The states the notices went through. Status 2 is told again whenever the
// address is taken up again (a DHCP client that clears and applies its lease once
// more, which a loaded machine makes likelier): a 2 after a 2 adds no state.
std::vector<int> states(const std::vector<int> &notices)
{
    std::vector<int> out;
    for (int s : notices)
        if (out.empty() || s != 2 || out.back() != 2)
            out.push_back(s);
    return out;
}

bool wait_until(const std::function<bool()> &cond, int ms)
{
    TestDeadline deadline(ms);
    while (!cond()) {
        if (deadline.passed())
            return false;
        usleep(100000);
    }
    return true;
}

bool connected(void)
{
    return app_net_info.connected != 0;
}

std::string eth0_addresses(void)
{
    std::string out;
    tk_test_run({"/sbin/ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &out);
    return out;
}

std::string ip_addr_setting(void)
{
    char buf[32] = "";
    tk_api_syscfg_get_network_ip_addr(buf, sizeof buf);
    return buf;
}

std::string peer_dir(void)
{
    return getenv("TK_PEER_DIR");
}

bool in_dhcp_range(const std::string &ip)
{
    if (ip.compare(0, 11, "192.168.77.") != 0)
        return false;
    int host = atoi(ip.c_str() + 11);
    return host >= 50 && host <= 99;
}

TEST(AppNetPeer, FollowsTheLinkAndMovesIntoAProbersSubnet)
{
    ASSERT_TRUE(tk_test_has_peer()) << "run under tools/sandbox --peer";
    ASSERT_EQ(tk_root_enter("tovapp"), 0);
    tk_app_hooks_register();
    ASSERT_EQ(tk_api_syscfg_module_init(), 0);
    ASSERT_EQ(tk_api_syscfg_get_network_ip_adaption(), 1) << "shipped on";
    ASSERT_EQ(tk_app_stream_cb_register(record_status), 0);
    const std::string root = tk_test_root();

    ASSERT_EQ(tk_app_net_init(), 0);
    EXPECT_EQ(tk_test_read(root + "/proc/sys/net/ipv4/tcp_keepalive_time"), "60\n");
    EXPECT_EQ(tk_test_read(root + "/proc/sys/net/ipv4/tcp_keepalive_intvl"), "10\n");
    EXPECT_EQ(tk_test_read(root + "/proc/sys/net/ipv4/tcp_keepalive_probes"), "5\n");

    // Link up and a lease: connected, the address stored, status 1 then 2.
    // Status 2 follows the connected flag: wait for both.
    ASSERT_TRUE(wait_until([] { return connected() && statuses_now().size() == 2; }, 60000))
        << tk_test_read(peer_dir() + "/dnsmasq.log");
    std::string ip = ip_addr_setting();
    EXPECT_TRUE(in_dhcp_range(ip)) << ip;
    EXPECT_NE(eth0_addresses().find("inet " + ip + "/24"), std::string::npos) << eth0_addresses();
    EXPECT_EQ(statuses_now(), (std::vector<int>{1, 2}));
    std::string resolv = tk_test_read(root + "/etc/resolv.conf");
    for (const char *ns : {"192.168.77.1", "8.8.8.8", "114.114.114.114", "1.1.1.1"})
        EXPECT_NE(resolv.find(std::string("nameserver ") + ns), std::string::npos) << resolv;
    char got[32] = "";
    ASSERT_EQ(tk_app_net_get_ip(got, sizeof got), 0);
    EXPECT_EQ(got, ip);

    // A lease that came late may find a second DHCP client started, which clears
    // the address and takes the lease again a moment later. The LAN search starts
    // in that moment, with the camera counted connected, and reads no address;
    // within seconds of the address coming back the LAN tool finds the camera.
    ASSERT_EQ(tk_test_run({"/sbin/ip", "addr", "flush", "dev", "eth0"}), 0);
    ASSERT_EQ(tk_api_jco_find_init(), 0);
    wait_until([] { return !connected(); }, 15000); // a task that never looks is given a while
    // The route first, so that the address never comes without it. Either may be
    // back already: the DHCP client applies its lease again when it sees it gone.
    ASSERT_EQ(tk_test_run({"/sbin/ip", "route", "replace", "default", "via", "192.168.77.1", "dev", "eth0", "onlink"}),
              0);
    ASSERT_EQ(tk_test_run({"/sbin/ip", "addr", "replace", ip + "/24", "dev", "eth0"}), 0);
    std::string found;
    const std::string search =
        "/usr/bin/python3 " + tk_test_tool("jcotool") + " --local 192.168.77.1 search --json --wait 1 2>&1";
    EXPECT_TRUE(wait_until([&] { return tk_test_peer_run(search, &found) == 0; }, 30000)) << found;
    EXPECT_NE(found.find("\"IP\": \"" + ip + "\""), std::string::npos) << found;
    EXPECT_GE(statuses_now().size(), 3u) << "the address told again";
    EXPECT_EQ(states(statuses_now()), (std::vector<int>{1, 2}));

    // The peer's link down: status 1, not connected; up again, on a LAN whose
    // DHCP server now offers no router: connected again by the address alone,
    // without the interface restarted.
    std::string link = getenv("TK_PEER_LINK");
    ASSERT_EQ(tk_test_peer_run("ip link set " + link + " down"), 0);
    EXPECT_TRUE(wait_until([] { return states(statuses_now()).size() == 3 && !connected(); }, 20000));
    EXPECT_EQ(states(statuses_now()), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(tk_app_net_is_connected(), 16);
    std::string mac = tk_test_read("/sys/class/net/eth0/address");
    mac.erase(mac.find_last_not_of("\n") + 1);
    tk_test_write(peer_dir() + "/dhcp-hosts/norouter", mac + ",set:norouter\n");
    const size_t commands_from = tk_test_read(root + "/tmp/board/commands.log").size();
    ASSERT_EQ(tk_test_peer_run("ip link set " + link + " up"), 0);
    // The address eth0 kept while the link was down may be taken up first, and
    // again after the DHCP client cleared it and took the new lease: the last
    // notice is the one of the lease without a router.
    auto no_default_route = [] { return tk_test_read("/proc/net/route").find("eth0\t00000000") == std::string::npos; };
    ASSERT_TRUE(wait_until(
        [&] {
            std::vector<int> s = statuses_now();
            return connected() && states(s).size() >= 5 && s.back() == 2 && no_default_route() &&
                   eth0_addresses().find("inet " + ip_addr_setting() + "/24") != std::string::npos;
        },
        60000))
        << tk_test_read(peer_dir() + "/dnsmasq.log") << tk_test_read("/proc/net/route");
    std::vector<int> seen = statuses_now();
    EXPECT_EQ(states(seen), (std::vector<int>{1, 2, 1, 1, 2})) << "then only address notices";
    EXPECT_TRUE(in_dhcp_range(ip_addr_setting())) << ip_addr_setting();
    std::string commands = tk_test_read(root + "/tmp/board/commands.log").substr(commands_from);
    EXPECT_EQ(commands.find("ifconfig eth0 0.0.0.0"), std::string::npos) << commands;

    // With self-adaption off a prober from elsewhere changes nothing.
    tk_api_syscfg_set_network_ip_adaption(0);
    EXPECT_EQ(tk_app_net_set_onvif_searchip_cb("192.168.9.20", nullptr, TK_APP_NET_PROBER_ONVIF), -1);
    sleep(4);
    EXPECT_NE(eth0_addresses().find("inet 192.168.77."), std::string::npos) << eth0_addresses();
    EXPECT_TRUE(connected());

    // With it on, 2 s after the probe eth0 moves into the prober's /24 (the first
    // candidate, .217, is free there) and the camera takes that address up.
    // (A notice of the lease above may still come late on a loaded machine: the
    // one awaited is the notice that finds the new address stored.)
    tk_api_syscfg_set_network_ip_adaption(1);
    seen = statuses_now();
    ASSERT_EQ(tk_app_net_set_onvif_searchip_cb("192.168.7.20", "02:00:00:00:07:14", TK_APP_NET_PROBER_ONVIF), 0);
    ASSERT_TRUE(wait_until([] { return eth0_addresses().find("inet 192.168.7.") != std::string::npos; }, 60000))
        << eth0_addresses();
    EXPECT_NE(eth0_addresses().find("inet 192.168.7.217/24"), std::string::npos) << eth0_addresses();
    // Status 2 comes last, after the address and the last information were stored:
    // the first notice that finds the new address stored is that status 2.
    auto new_address_told = [&] {
        std::vector<std::string> ips = status_ips_from(seen.size());
        return std::find(ips.begin(), ips.end(), "192.168.7.217") != ips.end();
    };
    ASSERT_TRUE(wait_until(new_address_told, 60000)) << ip_addr_setting();
    std::vector<std::string> ips = status_ips_from(seen.size());
    size_t told = std::find(ips.begin(), ips.end(), "192.168.7.217") - ips.begin();
    EXPECT_EQ(statuses_now()[seen.size() + told], 2);
    EXPECT_TRUE(connected());
    char last[32] = "";
    tk_api_syscfg_get_wired_dhcp_last_ip(last, sizeof last);
    EXPECT_STREQ(last, "192.168.7.217") << "kept for the next link-up";
    EXPECT_TRUE(wait_until(
        [] { return tk_test_read("/proc/net/route").find("eth0\t00000000\t0107A8C0") != std::string::npos; }, 20000))
        << "default route through 192.168.7.1\n" << tk_test_read("/proc/net/route");
}

} // namespace
