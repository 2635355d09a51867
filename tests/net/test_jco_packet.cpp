// The LAN service's datagram parsers: what is taken, what is refused.
#include "tk_jco_packet.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const char kId[] = "95460000001";

// Passes the length explicitly, so the empty row below reaches the classifier as zero bytes and
// not as a terminated string.
int classify(const std::string &d) { return tk_jco_classify(d.data(), d.size(), kId); }

TEST(JcoPacket, KindsAndWhatIsDropped)
{
    // Search, command and address-set datagrams are taken by their opening word, and the last two
    // only when their ID is kId. A search reply (Device-Solution) and the empty datagram are
    // dropped. Text of no known kind is TK_JCO_OTHER, not a drop.
    const std::pair<std::string, int> table[] = {
        {"SEARCH * HDS#LOCALIP=1.2.3.4#LOCALPORT=2010#", TK_JCO_SEARCH},
        {"JCPMETHOD ID=95460000001#JcpCmd=version -act list", TK_JCO_CMD},
        {"IPSET ID=95460000001#IP=1.2.3.4", TK_JCO_IPSET},
        {"JCPMETHOD ID=12345678901#JcpCmd=version -act list", TK_JCO_DROP}, // another device
        {"IPSET ID=1#IP=1.2.3.4", TK_JCO_DROP},
        {"SEARCH Device-Solution:sstar\r\nDevice-ID:95460000001\r\n", TK_JCO_DROP}, // a reply
        {"hello 95460000001", TK_JCO_OTHER},
        {"", TK_JCO_DROP},
    };
    for (const auto &c : table)
        EXPECT_EQ(classify(c.first), c.second) << c.first;
    // With an empty device id, a datagram whose ID is also empty still is not taken.
    EXPECT_EQ(tk_jco_classify("IPSET ID=", 9, ""), TK_JCO_DROP) << "no device id: nothing is ours";
}

TEST(JcoPacket, AddressesAreDottedQuadsReformatted)
{
    const char *good[] = {"0.0.0.0", "192.168.77.1", "255.255.255.255"};
    const char *bad[] = {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "0x7f.0.0.1", " 1.2.3.4", "1.2.3.4 ",
                         "1.2.3.4;reboot", "$(reboot)", "1..2.3", "1.2.3.-4", "1111111111111111"};
    char out[TK_JCO_ADDR_SIZE];
    for (const char *g : good) {
        EXPECT_EQ(tk_jco_addr_canon(g, out, sizeof out), 0) << g;
        // An accepted address comes back unchanged in out.
        EXPECT_STREQ(out, g);
    }
    for (const char *b : bad)
        EXPECT_EQ(tk_jco_addr_canon(b, out, sizeof out), 16) << b;
}

TEST(JcoPacket, FieldsEndAtTheirMarkAndFitThirtyOneCharacters)
{
    char out[TK_JCO_VALUE_SIZE];
    // Fields are separated by '#'. C's 31 characters are the most a value may hold, and D's 32 are
    // one too many.
    std::string d = "A=one#B=two words#C=" + std::string(31, 'c') + "#D=" + std::string(32, 'd') + "#E=last";
    EXPECT_EQ(tk_jco_field(d.data(), d.size(), "A=", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "one");
    // With 1 as the fourth argument a blank also ends the value, so "two words" yields "two". With
    // 0, only '#' or the datagram's end does.
    EXPECT_EQ(tk_jco_field(d.data(), d.size(), "B=", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "two") << "a blank ends this value";
    EXPECT_EQ(tk_jco_field(d.data(), d.size(), "B=", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "two words");
    EXPECT_EQ(tk_jco_field(d.data(), d.size(), "C=", 0, out, sizeof out), 0);
    EXPECT_EQ(tk_jco_field(d.data(), d.size(), "D=", 0, out, sizeof out), 16) << "32 characters do not fit";
    EXPECT_EQ(tk_jco_field(d.data(), d.size(), "E=", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "last") << "the datagram's end ends it";
    // One byte short of the length, E's value loses its last character, which shows the parser
    // stops at the given length.
    EXPECT_EQ(tk_jco_field(d.data(), d.size() - 1, "E=", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "las") << "nothing past the length is read";
    // A key that is absent returns 16, the same code as an over-long value.
    EXPECT_EQ(tk_jco_field(d.data(), d.size(), "F=", 0, out, sizeof out), 16);
}

TEST(JcoPacket, SearchCommandAndAddressSetFields)
{
    tk_jco_search s;
    // The extra LOCALMAC field is ignored. Port 0 or 65536, a port with a letter, or a LOCALIP of
    // three parts each return 16.
    std::string d = "SEARCH * HDS#LOCALIP=192.168.77.1#LOCALPORT=8002#LOCALMAC=x#";
    ASSERT_EQ(tk_jco_search_parse(d.data(), d.size(), &s), 0);
    EXPECT_STREQ(s.localip, "192.168.77.1");
    EXPECT_EQ(s.localport, 8002);
    for (const char *bad : {"SEARCH * HDS#LOCALIP=192.168.77.1#LOCALPORT=0#", "SEARCH * HDS#LOCALIP=1.2.3.4#LOCALPORT=65536#",
                            "SEARCH * HDS#LOCALIP=1.2.3.4#LOCALPORT=20a#", "SEARCH * HDS#LOCALIP=1.2.3#LOCALPORT=2010#"}) {
        std::string b = bad;
        EXPECT_EQ(tk_jco_search_parse(b.data(), b.size(), &s), 16) << bad;
    }

    tk_jco_cmd_header h;
    d = "JCPMETHOD ID=95460000001#JcpCmd=ethcfg -act set -ethip 10.0.0.5 -ethmask 255.0.0.0 -ethgw 10.0.0.1";
    ASSERT_EQ(tk_jco_cmd_header_parse(d.data(), d.size(), &h), 0);
    EXPECT_STREQ(h.id, kId);
    EXPECT_STREQ(h.cmd, "ethcfg");
    // "-act set" gives act 1. A command with no -act, like "version" below, is refused.
    EXPECT_EQ(h.act, 1);
    tk_jco_addr_set a;
    // The -ethip, -ethmask and -ethgw values are read from the same datagram the header was parsed
    // from.
    ASSERT_EQ(tk_jco_ethcfg_parse(d.data(), d.size(), &a), 0);
    EXPECT_STREQ(a.ip, "10.0.0.5");
    EXPECT_STREQ(a.mask, "255.0.0.0");
    EXPECT_STREQ(a.gw, "10.0.0.1");
    d = "JCPMETHOD ID=95460000001#JcpCmd=version";
    EXPECT_EQ(tk_jco_cmd_header_parse(d.data(), d.size(), &h), 16) << "neither act";

    char id[TK_JCO_VALUE_SIZE];
    d = "IPSET ID=95460000001#IP=192.168.1.20#SubMask=255.255.255.0#GateWay=192.168.1.1#";
    // The ID goes into id and the address fields into a. Text appended to GateWay, such as
    // ";reboot", makes the whole datagram fail.
    ASSERT_EQ(tk_jco_ipset_parse(d.data(), d.size(), id, &a), 0);
    EXPECT_STREQ(a.ip, "192.168.1.20");
    d = "IPSET ID=95460000001#IP=192.168.1.20#SubMask=255.255.255.0#GateWay=192.168.1.1;reboot#";
    EXPECT_EQ(tk_jco_ipset_parse(d.data(), d.size(), id, &a), 16);
}

TEST(JcoPacket, SysctrlNumberStaysInsideTheDatagram)
{
    int cmd = -1;
    // The number must follow "-cmd " and be digits ended by a blank or the datagram's end. A
    // missing value, a letter, or a value too large for int ("99999999999") returns 16.
    const std::pair<std::string, int> table[] = {
        {"x -cmd 2", 0}, {"x -cmd 37 -y", 0}, {"x -cmd", 16}, {"x -cmd ", 16}, {"x -cmd x2", 16},
        {"x -cmd 99999999999", 16}, {"x", 16},
    };
    for (const auto &c : table)
        EXPECT_EQ(tk_jco_sysctrl_cmd(c.first.data(), c.first.size(), &cmd), c.second) << c.first;
    std::string d = "x -cmd 25";
    // The length stops before the '5', so only "2" is read.
    ASSERT_EQ(tk_jco_sysctrl_cmd(d.data(), d.size() - 1, &cmd), 0);
    EXPECT_EQ(cmd, 2) << "the digit past the length is not read";
}

} // namespace
