// A server whose sinks carry the presentation-time header extension (as the
// playback streams do) and send RTCP sender reports: every RTP packet has the X
// bit and the 16 bytes after its header, the time in them follows the packets'
// RTP time stamps, and sender reports come on the RTCP channels.
#include "rtsp_test_support.h"
#include "tk_test_clock.h"

#include <gtest/gtest.h>
#include <set>

TEST(RtspExtension, EveryPacketCarriesThePresentationTime)
{
    TestServer server({"--extension"});
    RtspClient c(TestServer::kPort);
    RtspResponse a = c.call("SETUP", rtsp_url("md0_1/track1"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    std::string session = a.header("session").substr(0, 8);
    c.call("SETUP", rtsp_url("md0_1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: " + session + "\r\n");
    ASSERT_EQ(c.call("PLAY", rtsp_url("md0_1"), "Session: " + session + "\r\n").status, 200);

    auto u32 = [](const std::string &s, size_t at) {
        return ((uint32_t)(unsigned char)s[at] << 24) | ((unsigned char)s[at + 1] << 16) |
               ((unsigned char)s[at + 2] << 8) | (unsigned char)s[at + 3];
    };
    // (RTP time stamp, extension ms) of the first and last packet of each channel.
    std::map<int, std::pair<std::pair<uint32_t, uint64_t>, std::pair<uint32_t, uint64_t>>> span;
    unsigned packets = 0;
    std::set<int> reports;
    unsigned char ch;
    std::string p;
    TestDeadline until(6500);
    while (!until.passed() && c.readFrame(ch, p)) {
        if (ch == 1 || ch == 3) {
            // A sender report (200) first, with this stream's packet count.
            if (p.size() >= 28 && (unsigned char)p[1] == 200 && u32(p, 20) > 0)
                reports.insert(ch);
            continue;
        }
        packets++;
        ASSERT_GE(p.size(), 28u);
        EXPECT_EQ((unsigned char)p[0], 0x90) << "version 2 with the X bit";
        EXPECT_EQ(p.substr(12, 4), std::string("\xAB\xAC\x00\x03", 4));
        EXPECT_EQ(p.substr(24, 4), std::string("\x00\x0C\x00\x00", 4));
        uint64_t ms = ((uint64_t)u32(p, 16) << 32) | u32(p, 20);
        auto entry = std::make_pair(u32(p, 4), ms);
        if (!span.count(ch))
            span[ch] = {entry, entry};
        span[ch].second = entry;
    }
    EXPECT_GT(packets, 100u);
    EXPECT_EQ(reports, (std::set<int>{1, 3})) << "sender reports on both RTCP channels";
    const std::map<int, unsigned> rate = {{0, 8000}, {2, 90000}};
    for (auto &s : span) {
        uint32_t ticks = s.second.second.first - s.second.first.first;
        uint64_t ms = s.second.second.second - s.second.first.second;
        EXPECT_GT(ms, 500u);
        EXPECT_NEAR((double)ticks * 1000 / rate.at(s.first), (double)ms, 2.0) << "channel " << s.first;
    }
}
