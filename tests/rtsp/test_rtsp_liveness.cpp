// Client-session liveness in real time: a UDP client that goes silent is
// reclaimed after the reclamation time plus 10 s; RTCP receiver reports keep
// another one alive, and so do requests naming the session (OPTIONS here).
#include "rtsp_test_support.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

struct UdpClient {
    int rtp, rtcp;
    uint16_t port;
    std::string session;
    uint16_t serverRtcpPort = 0;
    // Binds both client ports before SETUP so the server's packets have somewhere to land. Then it
    // sets up track2 and plays it on a control connection that is closed again at the end of the
    // constructor.
    explicit UdpClient(uint16_t p) : rtp(tk_test_udp_bind(p, true)), rtcp(tk_test_udp_bind(p + 1, true)), port(p)
    {
        RtspClient c(TestServer::kPort);
        RtspResponse s = c.call("SETUP", rtsp_url("md0_1/track2"),
                                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(p) + "-" +
                                    std::to_string(p + 1) + "\r\n");
        // Keeps the first eight characters of the Session header as the id used in later requests.
        session = s.header("session").substr(0, 8);
        std::smatch m;
        std::string t = s.header("transport");
        // The second server port of the Transport reply is where this client's RTCP receiver
        // reports go. It stays 0 when the reply has none.
        if (std::regex_search(t, m, std::regex("server_port=[0-9]+-([0-9]+)")))
            serverRtcpPort = (uint16_t)std::stoi(m[1]);
        EXPECT_EQ(c.call("PLAY", rtsp_url("md0_1"), "Session: " + session + "\r\n").status, 200);
        // The control connection closes here; the session lives on.
    }
    ~UdpClient()
    {
        close(rtp);
        close(rtcp);
    }
    void sendReceiverReport()
    {
        // A minimal RTCP receiver report: version 2, packet type 201, no report blocks, and length
        // 1, which means two 32-bit words, eight bytes.
        const unsigned char rr[8] = {0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
        tk_test_udp_send(rtcp, serverRtcpPort, rr, sizeof rr);
    }
};

} // namespace

TEST(RtspLiveness, SilentUdpClientIsReclaimedReportingOneIsNot)
{
    TestServer server({"--reclaim", "1"});
    UdpClient reporting(42000);
    UdpClient silent(42100);
    UdpClient optioned(42200);
    RtspClient keeper(TestServer::kPort);
    int64_t t0 = tk_test_now_ms();
    ASSERT_NE(reporting.serverRtcpPort, 0);
    ASSERT_EQ(server.stat().sessions, 3u);

    // Polls every 500 ms, each time sending a report for one client and an OPTIONS for another,
    // and records when the session count first drops to 2.
    auto elapsed = [&] { return (long)(tk_test_now_ms() - t0); };
    long reclaimedAt = -1;
    while (elapsed() < 14000) {
        reporting.sendReceiverReport();
        EXPECT_EQ(keeper.call("OPTIONS", rtsp_url("md0_1"), "Session: " + optioned.session + "\r\n").status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (reclaimedAt < 0 && server.stat().sessions == 2)
            reclaimedAt = elapsed();
    }
    // With --reclaim 1 the silent client should go at about 11 s. The window allows for the 500 ms
    // polling and some scheduling delay.
    EXPECT_GE(reclaimedAt, 10500) << "reclaimed before 1 s + 10 s had passed";
    EXPECT_LE(reclaimedAt, 13000) << "reclaimed late";
    EXPECT_EQ(server.stat().sessions, 2u) << "a client kept alive was reclaimed too";
    std::string log = server.output();
    EXPECT_NE(log.find("Client session (id "), std::string::npos);
    EXPECT_NE(log.find(", stream name \"md0_1\") has timed out"), std::string::npos);
    EXPECT_NE(log.find("fReclamationSeconds=1 fForeQuit=0"), std::string::npos);

    RtspClient c(TestServer::kPort);
    EXPECT_EQ(c.call("TEARDOWN", rtsp_url("md0_1"), "Session: " + reporting.session + "\r\n").status, 200);
    EXPECT_EQ(c.call("TEARDOWN", rtsp_url("md0_1"), "Session: " + optioned.session + "\r\n").status, 200);
    // 454 (Session Not Found) confirms that the reclaimed session is the silent one.
    EXPECT_EQ(c.call("TEARDOWN", rtsp_url("md0_1"), "Session: " + silent.session + "\r\n").status, 454);
}
