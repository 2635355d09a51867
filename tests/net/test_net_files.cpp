// The files the manager reads and writes under the root: the default gateway
// from /proc/net/route, the name servers of /etc/resolv.conf, and the rewriting
// and appending of that file.
#include "tov_net.h"
#include "tov_net_internal.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Joins the test root to an absolute path such as TOV_NET_ROUTE, so the test writes the very files
// the manager reads.
std::string root_file(const char *path) { return tk_test_root() + path; }

TEST(NetFiles, TheDefaultGatewayOfAnInterfaceFromTheRouteTable)
{
    // mkdir makes only one level, so the parent goes first; if either directory already exists the
    // call just fails, and that result is ignored.
    mkdir(root_file("/proc").c_str(), 0755);
    mkdir(root_file("/proc/net").c_str(), 0755);
    // Each row tests one rule. veth0 only contains "eth0" in its name. The 0005A8C0 line is not a
    // default route. One default route has no gateway. Two default gateways appear, and the first
    // one is the one wanted. As the expectations show, the hex gateway comes back byte-reversed:
    // 0105A8C0 gives 0xc0a80501.
    tk_test_write(root_file(TOV_NET_ROUTE),
                  "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                  "veth0\t00000000\t0103A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"   // name contains eth0
                  "eth0\t0005A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"    // not the default route
                  "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"    // default without gateway
                  "eth0\t00000000\t0105A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"    // 192.168.5.1
                  "eth0\t00000000\t0205A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"  // a later one
                  "wlan0\t00000000\tFE01000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"); // 10.0.1.254
    EXPECT_EQ(tov_net_route_get_gw("eth0"), 0xc0a80501u);
    EXPECT_EQ(tov_net_route_get_gw("wlan0"), 0x0a0001feu);
    // Asked for by its own name, veth0 gets its own gateway, so a match needs the whole name.
    EXPECT_EQ(tov_net_route_get_gw("veth0"), 0xc0a80301u);
    EXPECT_EQ(tov_net_route_get_gw("eth1"), 0u);
    EXPECT_EQ(tov_net_route_get_gw(nullptr), 0u);
    // The gateway field here has only six hex digits.
    tk_test_write(root_file(TOV_NET_ROUTE), "Iface\tDestination\tGateway\neth0\t00000000\t0105A8\n");
    EXPECT_EQ(tov_net_route_get_gw("eth0"), 0u) << "a short field is no address";
    remove(root_file(TOV_NET_ROUTE).c_str());
}

TEST(NetFiles, TheFirstTwoNameServers)
{
    struct {
        const char *file;
        uint32_t dns1, dns2;
    } rows[] = {
        {"# by udhcpc\nsearch lan\nnameserver ::1\nnameserver 192.168.77.1\n"
         "nameserver    8.8.8.8\nnameserver 1.1.1.1\n",
         0xc0a84d01u, 0x08080808u},
        {"nameserver\t10.0.0.2\n", 0x0a000002u, 0},
        {"nameserver 10.0.0.2;id\nnameservers 10.0.0.3\n  nameserver 10.0.0.4\n", 0x0a000004u, 0},
        {"", 0, 0},
    };
    for (const auto &r : rows) {
        tk_test_write(root_file(TOV_NET_RESOLV), r.file);
        uint32_t dns1 = 99, dns2 = 99;
        EXPECT_EQ(tov_net_read_dns(&dns1, &dns2), 0);
        EXPECT_EQ(dns1, r.dns1) << r.file;
        EXPECT_EQ(dns2, r.dns2) << r.file;
    }
    remove(root_file(TOV_NET_RESOLV).c_str());
    uint32_t dns1 = 99, dns2 = 99;
    // A missing file fails, but it still clears both outputs to 0.
    EXPECT_EQ(tov_net_read_dns(&dns1, &dns2), TK_ERR_FAIL);
    EXPECT_EQ(dns1, 0u);
    EXPECT_EQ(dns2, 0u);
}

TEST(NetFiles, ResolvConfIsRewrittenWithoutUnsetServersAndAppendedToWithValidOnes)
{
    const std::string path = root_file(TOV_NET_RESOLV);
    tk_test_write(path, "nameserver 9.9.9.9\n");
    // Each write replaces the whole file with one line per nonzero server, with four spaces after
    // the keyword. A 0 server gets no line.
    ASSERT_EQ(tov_net_write_resolv(0xc0a80502u, 0), 0);
    EXPECT_EQ(tk_test_read(path), "nameserver    192.168.5.2\n") << "no line for an unset server";
    ASSERT_EQ(tov_net_write_resolv(0, 0x08080808u), 0);
    EXPECT_EQ(tk_test_read(path), "nameserver    8.8.8.8\n");
    ASSERT_EQ(tov_net_write_resolv(0x0a000001u, 0x0a000002u), 0);
    EXPECT_EQ(tk_test_read(path), "nameserver    10.0.0.1\nnameserver    10.0.0.2\n");

    EXPECT_EQ(tov_net_append_nameserver("8.8.4.4"), 0);
    EXPECT_EQ(tov_net_append_nameserver("008.008.008.008"), 0);
    // Trailing shell text, three parts, an empty string, an embedded second line and null are all
    // refused, and none of them reach the file.
    const char *refused[] = {"8.8.8.8;id", "8.8.8", "", "8.8.8.8\nnameserver 6.6.6.6", nullptr};
    for (const char *text : refused)
        EXPECT_EQ(tov_net_append_nameserver(text), TK_ERR_FAIL) << (text ? text : "(null)");
    EXPECT_EQ(tk_test_read(path),
              "nameserver    10.0.0.1\nnameserver    10.0.0.2\nnameserver 8.8.4.4\nnameserver 8.8.8.8\n");
    uint32_t dns1 = 0, dns2 = 0;
    // Lines added at the end leave the first two servers the reader returns unchanged.
    tov_net_read_dns(&dns1, &dns2);
    EXPECT_EQ(dns1, 0x0a000001u);
    EXPECT_EQ(dns2, 0x0a000002u);
}

} // namespace
