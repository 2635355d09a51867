// A server whose sinks carry the presentation-time header extension (as the
// playback streams do) and send RTCP sender reports: every RTP packet has the X
// bit and the 16 bytes after its header, the time in them follows the packets'
// RTP time stamps, and sender reports come on the RTCP channels; the RTP times
// that RTP-Info and the sender reports give for an instant put both tracks'
// presentation times on one clock.
#include "rtsp_test_support.h"
#include "tk_test_clock.h"
#include "tk_wallclock.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace {

// SETUP of md0_1's audio (channels 0-1) and video (2-3) over TCP: the session.
std::string setupBothTracks(RtspClient &c)
{
    RtspResponse a = c.call("SETUP", rtsp_url("md0_1/track1"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    std::string session = a.header("session").substr(0, 8);
    c.call("SETUP", rtsp_url("md0_1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: " + session + "\r\n");
    return session;
}

RtspResponse play(RtspClient &c, const std::string &session)
{
    return c.call("PLAY", rtsp_url("md0_1"), "Session: " + session + "\r\n");
}

const std::map<int, unsigned> kRate = {{0, 8000}, {2, 90000}};

// An RTP packet's time stamp and the presentation time (ms, the server's clock)
// in its extension.
struct Stamp {
    uint32_t rtp;
    int64_t ms;
};
Stamp stampOf(const std::string &p)
{
    return {rtp_u32(p, 4), (int64_t)(((uint64_t)rtp_u32(p, 16) << 32) | rtp_u32(p, 20))};
}

// The presentation time (ms) that RTP time rtp of the channel's stream stands
// for, by a packet of that stream.
double presentationMs(const Stamp &packet, uint32_t rtp, int channel)
{
    return (double)packet.ms + (double)(int32_t)(rtp - packet.rtp) * 1000.0 / kRate.at(channel);
}

} // namespace

TEST(RtspExtension, EveryPacketCarriesThePresentationTime)
{
    TestServer server({"--extension"});
    RtspClient c(TestServer::kPort);
    ASSERT_EQ(play(c, setupBothTracks(c)).status, 200);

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
            if (p.size() >= 28 && (unsigned char)p[1] == 200 && rtp_u32(p, 20) > 0)
                reports.insert(ch);
            continue;
        }
        packets++;
        ASSERT_GE(p.size(), 28u);
        EXPECT_EQ((unsigned char)p[0], 0x90) << "version 2 with the X bit";
        EXPECT_EQ(p.substr(12, 4), std::string("\xAB\xAC\x00\x03", 4));
        EXPECT_EQ(p.substr(24, 4), std::string("\x00\x0C\x00\x00", 4));
        Stamp st = stampOf(p);
        auto entry = std::make_pair(st.rtp, (uint64_t)st.ms);
        if (!span.count(ch))
            span[ch] = {entry, entry};
        span[ch].second = entry;
    }
    EXPECT_GT(packets, 100u);
    EXPECT_EQ(reports, (std::set<int>{1, 3})) << "sender reports on both RTCP channels";
    for (auto &s : span) {
        uint32_t ticks = s.second.second.first - s.second.first.first;
        uint64_t ms = s.second.second.second - s.second.first.second;
        EXPECT_GT(ms, 500u);
        EXPECT_NEAR((double)ticks * 1000 / kRate.at(s.first), (double)ms, 2.0) << "channel " << s.first;
    }
}

// RTP-Info of a client that joins a playing stream and the sender reports give
// each track's RTP time of one instant, so that a client lines the tracks up as
// they were presented. An audio packet of four frames leaves when its last frame
// is there, 120 ms after the time its time stamp stands for, and on a loaded
// machine any packet may leave later: RTP times taken from when the last packet
// left made each track's instant early by its own delay (the audio's by 120 ms,
// the video's by less), so a client placed the audio late against the video
// (ffmpeg, which lines the tracks up by them, once lost half a second of audio
// from the start of its five).
TEST(RtspExtension, RtpInfoAndSenderReportsPutBothTracksOnOneClock)
{
    TestServer server({"--extension"});
    RtspClient first(TestServer::kPort);
    ASSERT_EQ(play(first, setupBothTracks(first)).status, 200);
    ASSERT_FALSE(rtsp_read_channel(first, 2, 1500).empty()); // the sinks are sending

    RtspClient c(TestServer::kPort);
    std::string session = setupBothTracks(c);
    double sentMs = tk_test_now_us() / 1000.0; // the server's clock is this machine's monotonic one
    RtspResponse r = play(c, session);
    double answeredMs = tk_test_now_us() / 1000.0;
    ASSERT_EQ(r.status, 200);
    std::map<int, uint32_t> rtpInfo; // RTP channel -> rtptime
    std::string info = r.header("rtp-info");
    std::smatch m;
    for (auto at = info.cbegin();
         std::regex_search(at, info.cend(), m, std::regex("/track([12]);seq=[0-9]+;rtptime=([0-9]+)"));
         at = m.suffix().first)
        rtpInfo[(std::stoi(m[1]) - 1) * 2] = (uint32_t)std::stoul(m[2]);
    ASSERT_EQ(rtpInfo.size(), 2u) << info;

    // The first packet of each RTP channel, and each stream's first sender report
    // read through the packet that came last before it.
    std::map<int, Stamp> firstPacket, lastPacket;
    std::map<int, double> report; // RTP channel -> NTP ms - presentation ms of the report's instant
    unsigned char ch;
    std::string p;
    // Reports leave every 5 s; the first client's SETUP started their period.
    TestDeadline until(tk_test_wait_ms(8000));
    while (report.size() < 2 && !until.passed() && c.readFrame(ch, p)) {
        if (ch == 0 || ch == 2) {
            ASSERT_GE(p.size(), 28u);
            lastPacket[ch] = stampOf(p);
            firstPacket.emplace(ch, lastPacket[ch]);
        } else if ((ch == 1 || ch == 3) && p.size() >= 20 && (unsigned char)p[1] == 200 && lastPacket.count(ch - 1) &&
                   !report.count(ch - 1)) {
            double ntpMs = ((double)(rtp_u32(p, 8) - 2208988800u) + rtp_u32(p, 12) / 4294967296.0) * 1000.0;
            report[ch - 1] = ntpMs - presentationMs(lastPacket[ch - 1], rtp_u32(p, 16), ch - 1);
        }
    }
    ASSERT_EQ(firstPacket.size(), 2u);
    ASSERT_EQ(report.size(), 2u) << "a sender report on each RTCP channel";

    // Each RTP-Info time stands for an instant while the PLAY was answered (2 ms
    // for the whole milliseconds of the extension and the rounding).
    for (int channel : {0, 2}) {
        double at = presentationMs(firstPacket[channel], rtpInfo[channel], channel);
        EXPECT_GE(at, sentMs - 2) << "channel " << channel << ": RTP-Info stands for " << sentMs - at
                                  << " ms before the PLAY";
        EXPECT_LE(at, answeredMs + 2) << "channel " << channel << ": RTP-Info stands for " << at - answeredMs
                                      << " ms after the PLAY's answer";
    }
    // Sender reports: the time of day minus the presentation time of the same
    // instant, as this process reads the two clocks. The server reads its two
    // clocks one after the other: on a loaded machine a thread may lose its
    // core between the two reads (21 ms were seen with sixteen test programs
    // on eight cores), while a report that took a packet's send time for its
    // picture's put the audio 120 ms late.
    // This process reads the time of day between two monotonic reads, and of
    // ten such tries keeps the one whose reads came closest together.
    double offsetMs = 0, bestSpanUs = -1;
    for (int i = 0; i < 10; i++) {
        int64_t before = tk_test_now_us();
        struct timeval wall;
        tk_wallclock_now(&wall);
        int64_t after = tk_test_now_us();
        if (bestSpanUs < 0 || after - before < bestSpanUs) {
            bestSpanUs = (double)(after - before);
            offsetMs = (double)wall.tv_sec * 1000.0 + wall.tv_usec / 1000.0 - (before + after) / 2000.0;
        }
    }
    for (int channel : {0, 2})
        EXPECT_NEAR(report[channel], offsetMs, 50.0)
            << "channel " << channel << ": the sender report puts the stream " << report[channel] - offsetMs
            << " ms late";
}
