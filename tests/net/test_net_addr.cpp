// Address texts and numbers: what counts as a dotted quad, the conversions both
// ways, the gateway kept in the address's /24, what a LAN host's address is, and
// the parsers for a /24 segment and a host number that IP self-adaption takes
// from outside.
#include "tov_net.h"
#include "tov_net_internal.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(NetAddr, OnlyFourDecimalPartsUpTo255AreAnAddress)
{
    const char *valid[] = {"0.0.0.0", "255.255.255.255", "192.168.1.1", "1.2.3.4", "010.001.0.9"};
    for (const char *text : valid)
        EXPECT_EQ(tov_net_ip_text_valid(text), 0) << text;
    // Three hundred digits in the last part must be refused, not overflow into some value.
    std::string over_long = "1.2.3." + std::string(300, '4');
    const char *invalid[] = {"",           "1.2.3",        "1.2.3.4.5",   "1..2.3",    ".1.2.3",       "1.2.3.",
                             "256.1.1.1",  "1.2.3.1000",   "0001.2.3.4",  "1.2.3.4 ",  " 1.2.3.4",     "1.2.3.4\n",
                             "1.2.3.-4",   "+1.2.3.4",     "a.b.c.d",     "0x1.2.3.4", "1.2.3.4/24",   "1.2.3.4;ls",
                             "$(reboot)",  "1.2.3.4`id`",  "1.2.3.4'",    "\"1.2.3.4\"", over_long.c_str()};
    for (const char *text : invalid)
        EXPECT_EQ(tov_net_ip_text_valid(text), TK_ERR_FAIL) << text;
    EXPECT_EQ(tov_net_ip_text_valid(nullptr), TK_ERR_FAIL);
}

TEST(NetAddr, TextsAndNumbersConvertBothWays)
{
    struct {
        const char *text;
        uint32_t value;
        const char *formatted;
    } rows[] = {
        {"192.168.1.20", 0xc0a80114u, "192.168.1.20"},
        {"255.255.255.255", 0xffffffffu, "255.255.255.255"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"10.0.0.1", 0x0a000001u, "10.0.0.1"},
        {"010.001.000.009", 0x0a010009u, "10.1.0.9"}, // decimal, formatted without the zeros
    };
    for (const auto &r : rows) {
        EXPECT_EQ(tov_net_ip_str_to_u32(r.text), r.value) << r.text;
        char text[TOV_NET_IP_TEXT];
        tov_net_ip_u32_to_str(r.value, text, sizeof text);
        EXPECT_STREQ(text, r.formatted);
    }
    EXPECT_EQ(tov_net_ip_str_to_u32(""), 0u);
    EXPECT_EQ(tov_net_ip_str_to_u32(nullptr), 0u);

    char small[8];
    tov_net_ip_u32_to_str(0xc0a80114u, small, sizeof small);
    EXPECT_STREQ(small, "192.168") << "cut to the buffer, terminated";
}

TEST(NetAddr, TheGatewayIsKeptInTheAddressSlash24)
{
    struct {
        const char *ip, *gw_in;
        int rc;
        const char *gw_out;
    } rows[] = {
        {"192.168.5.20", "10.0.0.1", 0, "192.168.5.1"},
        {"192.168.5.20", "192.168.5.254", 0, "192.168.5.254"},
        {"192.168.5.20", "192.168.50.1", 0, "192.168.5.1"}, // begins with "192.168.5" but is another /24
        {"192.168.5.20", "192.168.005.7", 0, "192.168.5.7"},
        {"192.168.5.20", "", 0, "192.168.5.1"},
        {"192.168.5.20", "0.0.0.0", 0, "192.168.5.1"},
        {"0.0.0.0", "192.168.5.1", TK_ERR_FAIL, "192.168.5.1"},
        {"192.168.5.20;x", "192.168.5.1", TK_ERR_FAIL, "192.168.5.1"},
        {"192.168.5.20", "192.168.5.1;reboot", TK_ERR_FAIL, "192.168.5.1;reboot"},
        {"192.168.5.20", "192.168.5.256", TK_ERR_FAIL, "192.168.5.256"},
    };
    for (const auto &r : rows) {
        char gw[32];
        // The check rewrites gw in place, so each row starts from a writable copy of its input.
        snprintf(gw, sizeof gw, "%s", r.gw_in);
        EXPECT_EQ(tov_net_check_gateway(r.ip, gw, sizeof gw), r.rc) << r.ip << " " << r.gw_in;
        EXPECT_STREQ(gw, r.gw_out) << r.ip << " " << r.gw_in;
    }
    char gw[16] = "10.0.0.1";
    EXPECT_EQ(tov_net_check_gateway(nullptr, gw, sizeof gw), TK_ERR_FAIL);
    EXPECT_EQ(tov_net_check_gateway("192.168.5.20", gw, 15), TK_ERR_FAIL) << "gw_len too short";
    EXPECT_EQ(tov_net_check_gateway("192.168.5.20", nullptr, 16), TK_ERR_FAIL);
    EXPECT_STREQ(gw, "10.0.0.1");
}

// What the camera may take as its own on a LAN: every path that sets an address
// or chooses a subnet asks this one check.
TEST(NetAddr, OnlyUnicastHostsOfALanAreTheCamerasAddress)
{
    struct {
        const char *ip, *mask, *gw;
        int rc;
    } rows[] = {
        {"192.168.77.123", "255.255.255.0", "192.168.77.1", 0},
        {"192.168.77.123", "255.255.255.0", "0.0.0.0", 0}, // a LAN without a router
        {"10.1.2.3", "255.255.0.0", "10.1.0.1", 0},
        {"10.1.2.3", "255.0.0.0", "10.200.0.1", 0},
        {"172.16.0.9", "255.255.255.252", "172.16.0.10", 0}, // /30: two hosts
        {"192.168.77.254", "255.255.255.0", "192.168.77.1", 0},
        {"223.255.254.1", "255.255.255.0", "0.0.0.0", 0},
        {"169.253.1.1", "255.255.0.0", "0.0.0.0", 0},
        // not a LAN host's address
        {"127.0.0.5", "255.255.255.0", "127.0.0.1", TK_ERR_FAIL},
        {"127.0.0.5", "255.0.0.0", "0.0.0.0", TK_ERR_FAIL},
        {"0.1.2.3", "255.255.255.0", "0.1.2.1", TK_ERR_FAIL},
        {"0.0.0.0", "255.255.255.0", "0.0.0.0", TK_ERR_FAIL},
        {"169.254.7.8", "255.255.0.0", "0.0.0.0", TK_ERR_FAIL},
        {"224.0.0.251", "255.255.255.0", "224.0.0.1", TK_ERR_FAIL},
        {"239.255.255.250", "255.255.255.0", "0.0.0.0", TK_ERR_FAIL},
        {"230.230.230.230", "255.255.255.0", "0.0.0.0", TK_ERR_FAIL},
        {"240.0.0.1", "255.255.255.0", "0.0.0.0", TK_ERR_FAIL},
        {"255.255.255.255", "255.255.255.0", "0.0.0.0", TK_ERR_FAIL},
        {"192.168.77.0", "255.255.255.0", "192.168.77.1", TK_ERR_FAIL},   // the network's own
        {"192.168.77.255", "255.255.255.0", "192.168.77.1", TK_ERR_FAIL}, // its broadcast
        {"10.1.255.255", "255.255.0.0", "10.1.0.1", TK_ERR_FAIL},
        {"192.168.77.128", "255.255.255.128", "192.168.77.129", TK_ERR_FAIL},
        // masks no LAN has
        {"192.168.77.123", "0.0.0.0", "0.0.0.0", TK_ERR_FAIL},
        {"192.168.77.123", "255.0.255.0", "192.168.77.1", TK_ERR_FAIL},
        {"192.168.77.123", "255.255.255.254", "0.0.0.0", TK_ERR_FAIL},
        {"192.168.77.123", "255.255.255.255", "0.0.0.0", TK_ERR_FAIL},
        {"192.168.77.123", "0.255.255.255", "0.0.0.0", TK_ERR_FAIL},
        // gateways that cannot route for it
        {"192.168.77.200", "255.255.255.128", "192.168.77.1", TK_ERR_FAIL},
        {"192.168.77.123", "255.255.255.0", "192.168.78.1", TK_ERR_FAIL},
        {"192.168.77.123", "255.255.255.0", "192.168.77.0", TK_ERR_FAIL},
        {"192.168.77.123", "255.255.255.0", "192.168.77.255", TK_ERR_FAIL},
        {"192.168.77.123", "255.255.255.0", "255.255.255.255", TK_ERR_FAIL},
        {"192.168.77.123", "255.255.255.0", "127.0.0.1", TK_ERR_FAIL},
        // the router's own address: the camera would take it from the LAN
        {"192.168.77.1", "255.255.255.0", "192.168.77.1", TK_ERR_FAIL},
        {"10.1.2.3", "255.255.0.0", "10.1.2.3", TK_ERR_FAIL},
    };
    for (const auto &r : rows)
        EXPECT_EQ(tov_net_lan_addr_check(tov_net_ip_str_to_u32(r.ip), tov_net_ip_str_to_u32(r.mask),
                                         tov_net_ip_str_to_u32(r.gw)),
                  r.rc)
            << r.ip << " " << r.mask << " " << r.gw;
}

TEST(NetAddr, SegmentAndHostOfSelfAdaption)
{
    uint32_t v = 0;
    // A segment is exactly three parts ending in a dot, and the result has a zero last byte:
    // "192.168.3." gives 0xc0a80300. No fourth part and no trailing characters are allowed.
    EXPECT_TRUE(tov_net_segment_parse("192.168.3.", &v));
    EXPECT_EQ(v, 0xc0a80300u);
    const char *bad_segments[] = {"192.168.3", "192.168.3.1", "192.168.3..", "192.168.256.", "192.168.3.;id;",
                                  "$(id).1.1.", "a.b.c.", "", "192.168.3. "};
    for (const char *text : bad_segments)
        EXPECT_FALSE(tov_net_segment_parse(text, &v)) << text;
    // A host is a plain decimal number up to 255. A sign, a blank, a dot, hex and the four-digit
    // "0040" are all refused.
    EXPECT_TRUE(tov_net_host_parse("217", &v));
    EXPECT_EQ(v, 217u);
    const char *bad_hosts[] = {"256", "-1", "0040", "4 0", "40;id", "0x10", "", "4."};
    for (const char *text : bad_hosts)
        EXPECT_FALSE(tov_net_host_parse(text, &v)) << text;
}

} // namespace
