// Client-session liveness in real time: a UDP client that goes silent is
// reclaimed after the reclamation time plus 10 s; RTCP receiver reports keep
// another one alive, and so do requests naming the session (OPTIONS here).
#include "rtsp_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/socket.h>
#include <thread>

namespace {

int udpSocket(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&a, sizeof a);
    return fd;
}

struct UdpClient {
    int rtp, rtcp;
    uint16_t port;
    std::string session;
    uint16_t serverRtcpPort = 0;
    explicit UdpClient(uint16_t p) : rtp(udpSocket(p)), rtcp(udpSocket(p + 1)), port(p)
    {
        RtspClient c(TestServer::kPort);
        RtspResponse s = c.call("SETUP", rtsp_url("md0_1/track2"),
                                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(p) + "-" +
                                    std::to_string(p + 1) + "\r\n");
        session = s.header("session").substr(0, 8);
        std::smatch m;
        std::string t = s.header("transport");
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
        const unsigned char rr[8] = {0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(serverRtcpPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(rtcp, rr, sizeof rr, 0, (struct sockaddr *)&a, sizeof a);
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
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_NE(reporting.serverRtcpPort, 0);
    ASSERT_EQ(server.stat().sessions, 3u);

    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    long reclaimedAt = -1;
    while (elapsed() < 14000) {
        reporting.sendReceiverReport();
        EXPECT_EQ(keeper.call("OPTIONS", rtsp_url("md0_1"), "Session: " + optioned.session + "\r\n").status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (reclaimedAt < 0 && server.stat().sessions == 2)
            reclaimedAt = elapsed();
    }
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
    EXPECT_EQ(c.call("TEARDOWN", rtsp_url("md0_1"), "Session: " + silent.session + "\r\n").status, 454);
}
