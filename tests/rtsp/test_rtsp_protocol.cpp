// The test server spoken to byte by byte: replies and their exact headers, the
// added CMD method, stream aliases and SDP, sessions and transports, the HTTP
// tunnel, the extra channel, the presentation-time extension, force-quit, and
// malformed input.
#include "annexb.h"
#include "base64.h"
#include "rtsp_test_support.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_root.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <thread>

namespace {

const std::string kPublic = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER";
const char kDate[] = "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n";

class RtspProtocol : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new TestServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    static TestServer *server_;
};
TestServer *RtspProtocol::server_ = nullptr;

// A bound UDP socket on an even port and the one above, as a client's RTP/RTCP pair.

std::string sessionOf(const RtspResponse &r)
{
    return r.header("session").substr(0, r.header("session").find(';'));
}

bool marker(const std::string &rtp) { return rtp.size() >= 12 && ((unsigned char)rtp[1] & 0x80); }
unsigned payloadType(const std::string &rtp) { return (unsigned char)rtp[1] & 0x7F; }
uint32_t be32(const std::string &s, size_t at)
{
    return ((uint32_t)(unsigned char)s[at] << 24) | ((unsigned char)s[at + 1] << 16) |
           ((unsigned char)s[at + 2] << 8) | (unsigned char)s[at + 3];
}

// SETUP of both tracks over TCP and PLAY; returns the session id.
std::string playOverTcp(RtspClient &c, const std::string &stream)
{
    RtspResponse a = c.call("SETUP", rtsp_url(stream + "/track1"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    std::string session = sessionOf(a);
    RtspResponse v = c.call("SETUP", rtsp_url(stream + "/track2"),
                            "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: " + session + "\r\n");
    RtspResponse p = c.call("PLAY", rtsp_url(stream + "/"), "Session: " + session + "\r\n");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(v.status, 200);
    EXPECT_EQ(p.status, 200);
    return session;
}

} // namespace

TEST_F(RtspProtocol, OptionsListsTheMethodsWithoutCmd)
{
    RtspClient c(TestServer::kPort);
    for (std::string url : {std::string("*"), rtsp_url("md0_0")}) {
        RtspResponse r = c.call("OPTIONS", url);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("public"), kPublic);
        EXPECT_TRUE(std::regex_search(r.head, std::regex(kDate)));
    }
}

// CMD on "*" answers with exactly the status line, CSeq, Date, Content-Length and
// the handler's text; a handler without reply text still gets a complete empty
// answer; CMD anywhere else is not allowed.
TEST_F(RtspProtocol, CmdOnStarReachesTheHandler)
{
    RtspClient c(TestServer::kPort);
    ASSERT_TRUE(c.send(RtspClient::request("CMD", "*", 7, "", "version -act list")));
    RtspResponse r;
    ASSERT_TRUE(c.readResponse(r));
    EXPECT_TRUE(std::regex_match(r.head + "\r\n" + r.body,
                                 std::regex(std::string("RTSP/1\\.0 200 OK\r\nCSeq: 7\r\n") + kDate +
                                            "Content-Length: 11\r\n\r\n\\[Success\\]\r\n")))
        << r.head << r.body;

    RtspResponse echo = c.call("CMD", "*", "", "echo the body arrives whole");
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, "the body arrives whole");

    RtspResponse none = c.call("CMD", "*", "", "noreply");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.header("content-length"), "0");
    EXPECT_EQ(none.body, "");
    EXPECT_EQ(c.call("OPTIONS", "*").status, 200) << "the connection is in step after an empty reply";

    const std::string long_cseq(300, '7');
    ASSERT_TRUE(c.send("CMD * RTSP/1.0\r\nCSeq: " + long_cseq + "\r\nContent-Length: 9\r\n\r\necho long"));
    RtspResponse long_reply;
    ASSERT_TRUE(c.readResponse(long_reply));
    EXPECT_EQ(long_reply.header("cseq"), long_cseq);
    EXPECT_EQ(long_reply.body, "long") << "a long CSeq leaves the header whole";

    for (std::string url : {rtsp_url("md0_0"), rtsp_url("stream1/track1")}) {
        RtspResponse elsewhere = c.call("CMD", url, "", "version -act list");
        EXPECT_EQ(elsewhere.status, 405) << url;
        EXPECT_EQ(elsewhere.header("allow"), kPublic);
    }
    EXPECT_NE(server_->output().find("handle notSupported"), std::string::npos);
}

// DESCRIBE through the aliases; the SDP carries the source's formats and
// parameter sets.
TEST_F(RtspProtocol, DescribeGivesTheSourcesSdp)
{
    RtspClient c(TestServer::kPort);
    const struct {
        std::string name, file;
        int h;
        int pt;
    } cases[] = {{"stream1", "main.265", 265, 97}, {"md0_0", "main.265", 265, 97}, {"stream2", "sub.264", 264, 97},
                 {"md0_1", "sub.264", 264, 97}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        RtspResponse r = c.call("DESCRIBE", rtsp_url(t.name), "Accept: application/sdp\r\n");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "application/sdp");
        EXPECT_EQ(r.header("content-base"), rtsp_url(t.name) + "/");
        const std::string &sdp = r.body;
        EXPECT_NE(sdp.find("a=control:*\r\n"), std::string::npos);
        EXPECT_NE(sdp.find("a=range:npt=0-\r\n"), std::string::npos);
        EXPECT_NE(sdp.find("m=audio 0 RTP/AVP 8\r\n"), std::string::npos);
        EXPECT_NE(sdp.find("a=rtpmap:8 PCMA/8000\r\na=control:track1\r\n"), std::string::npos);
        EXPECT_LT(sdp.find("m=audio"), sdp.find("m=video"));

        std::string vps, sps, pps;
        annexb_parameter_sets(tk_test_read(rtsp_media(t.file)), t.h, vps, sps, pps);
        std::string pt = std::to_string(t.pt);
        EXPECT_NE(sdp.find("m=video 0 RTP/AVP " + pt + "\r\n"), std::string::npos);
        std::string fmtp;
        if (t.h == 264) {
            char pli[8];
            snprintf(pli, sizeof pli, "%02X%02X%02X", (unsigned char)sps[1], (unsigned char)sps[2],
                     (unsigned char)sps[3]);
            fmtp = "a=rtpmap:" + pt + " H264/90000\r\na=fmtp:" + pt + " packetization-mode=1;profile-level-id=" +
                   pli + ";sprop-parameter-sets=" + tkrtsp::base64Encode(sps) + "," + tkrtsp::base64Encode(pps);
        } else {
            fmtp = "a=rtpmap:" + pt + " H265/90000\r\na=fmtp:" + pt + " profile-space=0;profile-id=1;tier-flag=0;";
            EXPECT_NE(sdp.find(";sprop-vps=" + tkrtsp::base64Encode(vps) + ";sprop-sps=" + tkrtsp::base64Encode(sps) +
                               ";sprop-pps=" + tkrtsp::base64Encode(pps) + "\r\na=control:track2\r\n"),
                      std::string::npos);
        }
        EXPECT_NE(sdp.find(fmtp), std::string::npos) << sdp;
        EXPECT_NE(sdp.find("a=control:track2\r\n"), std::string::npos);
    }
    EXPECT_NE(server_->output().find("streamName=stream2,aliasName=md0_1"), std::string::npos);
    EXPECT_EQ(c.call("DESCRIBE", rtsp_url("stream3")).status, 404);
    EXPECT_EQ(c.call("DESCRIBE", rtsp_url("md0_2")).status, 404);
}

// Replies a client gets for requests the server cannot serve, and what it does
// with input that is no request at all.
TEST_F(RtspProtocol, MalformedInputGetsTheRightAnswerOrAClose)
{
    const std::string big(21000, 'x');
    const struct {
        const char *what;
        std::string bytes;
        int status;   // first reply expected (0: none)
        bool closes;  // the server then closes the connection
        std::string unsupported = ""; // the reply's Unsupported header
    } cases[] = {
        {"no CSeq", "OPTIONS * RTSP/1.0\r\n\r\n", 400, false},
        {"CSeq that breaks the reply", "OPTIONS * RTSP/1.0\r\nCSeq: 1\rInjected: x\r\n\r\n", 400, false},
        {"unknown method", RtspClient::request("FOO", rtsp_url("md0_0"), 1), 405, false},
        {"unknown method on *", RtspClient::request("RECORD", "*", 1), 405, false},
        {"client frame outside a session", std::string("$\x01\x00\x04" "abcd", 8) + RtspClient::request("OPTIONS", "*", 1),
         200, false},
        {"keep-alive without session", RtspClient::request("GET_PARAMETER", rtsp_url("md0_0"), 1), 200, false},
        {"PLAY without session", RtspClient::request("PLAY", rtsp_url("md0_0"), 1), 454, false},
        {"PLAY of an unknown session", RtspClient::request("PLAY", rtsp_url("md0_0"), 1, "Session: 12345678\r\n"), 454,
         false},
        {"session id that is no id", RtspClient::request("TEARDOWN", rtsp_url("md0_0"), 1, "Session: ZZ;x\r\n"), 454,
         false},
        {"SETUP of the whole two-track session", RtspClient::request("SETUP", rtsp_url("md0_0"), 1,
                                                                    "Transport: RTP/AVP/TCP;unicast\r\n"),
         459, false},
        {"SETUP of an unknown track", RtspClient::request("SETUP", rtsp_url("md0_0/track9"), 1,
                                                          "Transport: RTP/AVP/TCP;unicast\r\n"),
         404, false},
        {"SETUP of an unknown stream", RtspClient::request("SETUP", rtsp_url("nothing/track1"), 1,
                                                           "Transport: RTP/AVP/TCP;unicast\r\n"),
         404, false},
        {"SETUP multicast only", RtspClient::request("SETUP", rtsp_url("md0_0/track1"), 1,
                                                     "Transport: RTP/AVP;multicast;port=5000-5001\r\n"),
         461, false},
        {"SETUP UDP without ports", RtspClient::request("SETUP", rtsp_url("md0_0/track1"), 1,
                                                        "Transport: RTP/AVP;unicast\r\n"),
         461, false},
        {"SETUP without Transport", RtspClient::request("SETUP", rtsp_url("md0_0/track1"), 1), 461, false},
        {"SETUP on the alarm-text channel", RtspClient::request("SETUP", rtsp_url("md0_0/track1"), 1,
                                                                "Transport: RTP/AVP/TCP;unicast;interleaved=98-99\r\n"),
         461, false},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400, true},
        {"request line without protocol", "OPTIONS *\r\nCSeq: 1\r\n\r\n", 400, true},
        {"RTSP 2.0", "OPTIONS * RTSP/2.0\r\nCSeq: 1\r\n\r\n", 505, false},
        {"RTSP 1.1 SETUP", "SETUP " + rtsp_url("md0_0/track1") + " RTSP/1.1\r\nCSeq: 1\r\n"
                           "Transport: RTP/AVP/TCP;unicast\r\n\r\n", 505, false},
        {"protocol without version", "OPTIONS * RTSP/\r\nCSeq: 1\r\n\r\n", 400, true},
        {"SETUP requiring ONVIF replay", RtspClient::request("SETUP", rtsp_url("md0_0/track1"), 1,
                                                             "Require: onvif-replay\r\n"
                                                             "Transport: RTP/AVP/TCP;unicast\r\n"),
         551, false, "onvif-replay"},
        {"options required in two headers", RtspClient::request("OPTIONS", "*", 1,
                                                                "Require: funky-feature , x-a\r\nrequire: x-b\r\n"),
         551, false, "funky-feature, x-a, x-b"},
        {"CMD requiring an option", RtspClient::request("CMD", "*", 1, "Require: x-a\r\n", "echo never"), 551, false,
         "x-a"},
        {"empty Require", RtspClient::request("OPTIONS", "*", 1, "Require: \r\n"), 200, false},
        {"header line without colon", "OPTIONS * RTSP/1.0\r\nCSeq 1\r\n\r\n", 400, true},
        {"Content-Length not a number", "CMD * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 1x\r\n\r\nx", 400, true},
        {"body over the limit", "CMD * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 30000\r\n\r\n", 413, true},
        {"huge Content-Length", "CMD * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 99999999999999\r\n\r\n", 413, true},
        {"headers over the limit", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " + big + "\r\n\r\n", 413, true},
        {"headers over the limit, never ended", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " + big, 413, true},
        {"tunnel GET without cookie", "GET /md0_0 HTTP/1.0\r\n\r\n", 404, true},
        {"tunnel POST with an unknown cookie", "POST /md0_0 HTTP/1.0\r\nx-sessioncookie: nope\r\n\r\n", 404, true},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        RtspClient c(TestServer::kPort);
        ASSERT_TRUE(c.send(t.bytes));
        RtspResponse r;
        ASSERT_TRUE(c.readResponse(r, 3000));
        EXPECT_EQ(r.status, t.status) << r.head;
        EXPECT_EQ(r.header("unsupported"), t.unsupported);
        if (t.closes)
            EXPECT_TRUE(c.waitClosed(3000));
        else
            EXPECT_EQ(c.call("OPTIONS", "*").status, 200) << "the connection still serves";
    }
    ServerStat s = server_->waitStat([](const ServerStat &st) { return st.sessions == 0; }, 2000);
    EXPECT_EQ(s.sessions, 0u) << "a failed SETUP left a session behind";
}

// Requests that arrive a byte at a time, or several in one piece, are answered
// one by one in order.
TEST_F(RtspProtocol, PiecesAndPipelinesOfRequests)
{
    RtspClient c(TestServer::kPort);
    int one = 1;
    setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string req = RtspClient::request("CMD", "*", 41, "", "echo split");
    for (char ch : req) {
        ASSERT_TRUE(c.send(std::string(1, ch)));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    RtspResponse r;
    ASSERT_TRUE(c.readResponse(r));
    EXPECT_EQ(r.header("cseq"), "41");
    EXPECT_EQ(r.body, "split");

    std::string three = "\r\n" + RtspClient::request("OPTIONS", "*", 1) +
                        RtspClient::request("CMD", "*", 2, "", "echo two") +
                        RtspClient::request("DESCRIBE", rtsp_url("md0_1"), 3);
    ASSERT_TRUE(c.send(three));
    for (int cseq = 1; cseq <= 3; cseq++) {
        ASSERT_TRUE(c.readResponse(r));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("cseq"), std::to_string(cseq));
    }
    EXPECT_EQ(r.body.compare(0, 4, "v=0\r"), 0);
}

// SETUP over UDP of both tracks of one session, PLAY with RTP-Info, RTP on the
// client's ports, per-track and whole TEARDOWN with an RTCP BYE each; every
// track's SSRC is in its SETUP reply, and a second client's tracks have SSRCs of
// their own.
TEST_F(RtspProtocol, UdpSessionLifecycle)
{
    RtspClient c(TestServer::kPort);
    UdpPair audio, video;
    RtspResponse a = c.call("SETUP", rtsp_url("stream2/track1"), audio.transport());
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(std::regex_match(a.header("session"), std::regex("[0-9A-F]{8};timeout=30")));
    std::string session = sessionOf(a);
    std::smatch m;
    std::string t = a.header("transport");
    ASSERT_TRUE(std::regex_search(t, m, std::regex("server_port=([0-9]+)-([0-9]+)"))) << t;
    int serverRtp = std::stoi(m[1]);
    std::smatch ssrc;
    ASSERT_TRUE(std::regex_search(t, ssrc, std::regex(";ssrc=([0-9A-F]{8})"))) << t;
    uint32_t audioSsrc = (uint32_t)std::stoul(ssrc[1], nullptr, 16);
    EXPECT_GE(serverRtp, 6970);
    EXPECT_EQ(serverRtp % 2, 0);
    EXPECT_EQ(std::stoi(m[2]), serverRtp + 1);
    EXPECT_NE(t.find("client_port=" + std::to_string(audio.port) + "-" + std::to_string(audio.port + 1)),
              std::string::npos);

    RtspResponse v = c.call("SETUP", rtsp_url("stream2/track2"), video.transport() + "Session: " + session + "\r\n");
    ASSERT_EQ(v.status, 200);
    EXPECT_EQ(sessionOf(v), session);

    RtspResponse p = c.call("PLAY", rtsp_url("stream2/"), "Session: " + session + "\r\nRange: npt=0.000-\r\n");
    ASSERT_EQ(p.status, 200);
    // A live stream's play position is the time since it started, read just after
    // the start: a busy server may already be a millisecond or more in.
    std::string range = p.header("range");
    ASSERT_TRUE(std::regex_match(range, m, std::regex("npt=([0-9]+\\.[0-9]{3})-"))) << range;
    EXPECT_LT(std::stod(m[1]), 0.5) << range;
    std::string info = p.header("rtp-info");
    ASSERT_TRUE(std::regex_match(info, m,
                                 std::regex("url=rtsp://127.0.0.1:8554/stream2/track1;seq=([0-9]+);rtptime=([0-9]+),"
                                            "url=rtsp://127.0.0.1:8554/stream2/track2;seq=([0-9]+);rtptime=([0-9]+)")))
        << info;
    unsigned videoSeq = (unsigned)std::stoul(m[3]);
    uint32_t videoTime = (uint32_t)std::stoul(m[4]);

    std::vector<std::string> vp = UdpPair::read(video.rtp, 1500);
    std::vector<std::string> ap = UdpPair::read(audio.rtp, 300);
    ASSERT_GT(vp.size(), 10u);
    ASSERT_GT(ap.size(), 2u);
    EXPECT_EQ(payloadType(vp[0]), 97u);
    EXPECT_EQ(payloadType(ap[0]), 8u);
    EXPECT_EQ(be32(ap[0], 8), audioSsrc) << "the SSRC that SETUP announced";
    // The first video packet carries the sequence number RTP-Info announced, and a
    // time stamp near the PLAY's instant (the next key picture's, which the source
    // may have stamped a little before it).
    EXPECT_EQ(((unsigned char)vp[0][2] << 8 | (unsigned char)vp[0][3]), videoSeq);
    int32_t late = (int32_t)(be32(vp[0], 4) - videoTime);
    EXPECT_LT(std::abs(late), 2 * 90000) << "more than a key-frame interval from the RTP-Info time";
    for (const auto &pkt : vp)
        EXPECT_LE(pkt.size(), 1416u);

    // A second client: every track shared, each client with its own SSRC.
    RtspClient c2(TestServer::kPort);
    UdpPair audio2, video2;
    RtspResponse a2 = c2.call("SETUP", rtsp_url("md0_1/track1"), audio2.transport());
    std::string session2 = sessionOf(a2);
    c2.call("SETUP", rtsp_url("md0_1/track2"), video2.transport() + "Session: " + session2 + "\r\n");
    ASSERT_EQ(c2.call("PLAY", rtsp_url("md0_1"), "Session: " + session2 + "\r\n").status, 200);
    std::vector<std::string> vp2 = UdpPair::read(video2.rtp, 1500);
    std::vector<std::string> ap2 = UdpPair::read(audio2.rtp, 300);
    ASSERT_FALSE(vp2.empty());
    ASSERT_FALSE(ap2.empty());
    EXPECT_NE(be32(vp2[0], 8), be32(vp[0], 8)) << "video SSRCs must differ";
    EXPECT_NE(be32(ap2[0], 8), be32(ap[0], 8)) << "audio SSRCs must differ";
    EXPECT_EQ(c2.call("TEARDOWN", rtsp_url("md0_1"), "Session: " + session2 + "\r\n").status, 200);

    // Per-track TEARDOWN: the audio track goes (with a BYE), the video stays.
    UdpPair::read(audio.rtcp, 100);
    ASSERT_EQ(c.call("TEARDOWN", rtsp_url("stream2/track1"), "Session: " + session + "\r\n").status, 200);
    std::vector<std::string> bye = UdpPair::read(audio.rtcp, 500);
    ASSERT_EQ(bye.size(), 1u);
    // A sender report (200) in the client's SSRC, its SDES, then BYE (203) with the SSRC.
    ASSERT_GT(bye[0].size(), 36u);
    EXPECT_EQ(bye[0].substr(0, 8), std::string("\x80\xC8\x00\x06", 4) + ap[0].substr(8, 4));
    EXPECT_EQ(bye[0].substr(bye[0].size() - 8), std::string("\x81\xCB\x00\x01", 4) + ap[0].substr(8, 4));
    UdpPair::read(audio.rtp, 100);
    EXPECT_TRUE(UdpPair::read(audio.rtp, 500).empty()) << "audio still sent after its TEARDOWN";
    EXPECT_FALSE(UdpPair::read(video.rtp, 500).empty());

    EXPECT_EQ(c.call("GET_PARAMETER", rtsp_url("stream2/"), "Session: " + session + "\r\n").status, 200);
    EXPECT_EQ(c.call("PAUSE", rtsp_url("stream2/"), "Session: " + session + "\r\n").status, 200);
    UdpPair::read(video.rtp, 200);
    EXPECT_TRUE(UdpPair::read(video.rtp, 400).empty()) << "video sent while paused";
    EXPECT_EQ(c.call("PLAY", rtsp_url("stream2/"), "Session: " + session + "\r\n").status, 200);
    EXPECT_FALSE(UdpPair::read(video.rtp, 1000).empty());
    EXPECT_EQ(c.call("TEARDOWN", rtsp_url("stream2/"), "Session: " + session + "\r\n").status, 200);
    std::vector<std::string> videoBye = UdpPair::read(video.rtcp, 500);
    ASSERT_FALSE(videoBye.empty());
    EXPECT_EQ(videoBye.back().substr(videoBye.back().size() - 8),
              std::string("\x81\xCB\x00\x01", 4) + vp[0].substr(8, 4));
    EXPECT_EQ(c.call("PLAY", rtsp_url("stream2/"), "Session: " + session + "\r\n").status, 454);
    EXPECT_EQ(server_->waitStat([](const ServerStat &s) { return s.sessions == 0; }, 2000).sessions, 0u);
}

// The tunnel: requests in Base64 on the POST connection, split anywhere and each
// padded on its own, are answered on the GET connection; the POST half may close
// and come back with the same cookie; CMD works through it.
TEST_F(RtspProtocol, HttpTunnel)
{
    for (uint16_t port : {TestServer::kHttpPort, TestServer::kPort}) {
        SCOPED_TRACE(port);
        RtspClient get(port);
        ASSERT_TRUE(get.send("GET /md0_0 HTTP/1.0\r\nx-sessioncookie: c00kie" + std::to_string(port) +
                             "\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n"));
        RtspResponse ok;
        ASSERT_TRUE(get.readResponse(ok));
        EXPECT_EQ(ok.head.compare(0, 15, "HTTP/1.0 200 OK"), 0);
        EXPECT_EQ(ok.header("content-type"), "application/x-rtsp-tunnelled");

        std::string post = "POST /md0_0 HTTP/1.0\r\nx-sessioncookie: c00kie" + std::to_string(port) +
                           "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n";
        std::string encoded = tkrtsp::base64Encode(RtspClient::request("OPTIONS", "*", 1)) +
                              tkrtsp::base64Encode(RtspClient::request("CMD", "*", 2, "", "echo via tunnel")) +
                              tkrtsp::base64Encode(RtspClient::request("DESCRIBE", rtsp_url("md0_0"), 3));
        {
            RtspClient p1(port);
            int one = 1;
            setsockopt(p1.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Headers and the first bytes of the body in one piece, the rest in
            // pieces of 1, 2, 3, ... bytes.
            ASSERT_TRUE(p1.send(post + encoded.substr(0, 5)));
            size_t at = 5;
            for (size_t n = 1; at < encoded.size(); n = n % 7 + 1) {
                ASSERT_TRUE(p1.send(encoded.substr(at, n)));
                at += n;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            RtspResponse r;
            for (int cseq = 1; cseq <= 3; cseq++) {
                ASSERT_TRUE(get.readResponse(r)) << cseq;
                EXPECT_EQ(r.header("cseq"), std::to_string(cseq));
                EXPECT_EQ(r.status, 200);
            }
            EXPECT_EQ(r.body.compare(0, 4, "v=0\r"), 0);
        }
        // A new POST with the same cookie: SETUP and PLAY; the media comes back on
        // the GET connection.
        RtspClient p2(port);
        ASSERT_TRUE(p2.send(post + tkrtsp::base64Encode(RtspClient::request(
                                       "SETUP", rtsp_url("md0_0/track2"), 4, "Transport: RTP/AVP/TCP;unicast\r\n"))));
        RtspResponse s;
        ASSERT_TRUE(get.readResponse(s));
        ASSERT_EQ(s.status, 200);
        ASSERT_TRUE(p2.send(tkrtsp::base64Encode(
            RtspClient::request("PLAY", rtsp_url("md0_0"), 5, "Session: " + sessionOf(s) + "\r\n"))));
        RtspResponse play;
        ASSERT_TRUE(get.readResponse(play));
        EXPECT_EQ(play.status, 200);
        unsigned char channel;
        std::string packet;
        ASSERT_TRUE(get.readFrame(channel, packet));
        EXPECT_EQ(channel, 2); // the video track picks channels 2-3
        EXPECT_EQ(payloadType(packet), 97u);

        // Bytes that are no Base64 end the POST half only.
        ASSERT_TRUE(p2.send("!!!!"));
        EXPECT_TRUE(p2.waitClosed(3000));
        EXPECT_TRUE(get.readFrame(channel, packet, 2000)) << "the GET half kept streaming";
    }
    EXPECT_EQ(server_->waitStat([](const ServerStat &s) { return s.sessions == 0; }, 2000).sessions, 0u);
}

// Extra-channel texts reach each TCP client once, right after the end of a video
// frame; UDP clients never see them; texts of 1024 bytes or more are dropped.
TEST_F(RtspProtocol, ExtraChannelReachesTcpClientsOnly)
{
    RtspClient tcp(TestServer::kPort);
    playOverTcp(tcp, "md0_1");
    RtspClient udpControl(TestServer::kPort);
    UdpPair udp;
    RtspResponse u = udpControl.call("SETUP", rtsp_url("md0_1/track2"), udp.transport());
    ASSERT_EQ(udpControl.call("PLAY", rtsp_url("md0_1"), "Session: " + sessionOf(u) + "\r\n").status, 200);

    auto collect = [&](int ms) {
        std::vector<std::pair<unsigned char, std::string>> frames;
        unsigned char ch;
        std::string data;
        TestDeadline until(ms);
        while (!until.passed() && tcp.readFrame(ch, data, 200))
            frames.emplace_back(ch, data);
        return frames;
    };
    collect(500);
    const std::string long1023(1023, 'L');
    server_->control("extra ALARM-1");
    auto frames = collect(700);
    server_->control("extra " + std::string(1024, 'X'));
    collect(500);
    server_->control("extra " + long1023);
    auto more = collect(700);
    frames.insert(frames.end(), more.begin(), more.end());

    std::vector<std::string> texts;
    for (size_t i = 0; i < frames.size(); i++) {
        if (frames[i].first != 99)
            continue;
        texts.push_back(frames[i].second);
        // The frame before it ends a video frame (marker bit on channel 2).
        ASSERT_GT(i, 0u);
        EXPECT_EQ(frames[i - 1].first, 2);
        EXPECT_TRUE(marker(frames[i - 1].second));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ALARM-1", long1023}));

    for (const auto &d : UdpPair::read(udp.rtp, 300)) {
        EXPECT_EQ((unsigned char)d[0] & 0xC0, 0x80);
        EXPECT_EQ(d.find("ALARM"), std::string::npos);
    }
    // Live streams carry no presentation-time extension.
    for (const auto &f : frames) {
        if (f.first == 2 || f.first == 0) {
            EXPECT_EQ((unsigned char)f.second[0] & 0x10, 0) << "X bit on a live stream";
        }
    }
    // A UDP session outlives its control connection: end it.
    EXPECT_EQ(udpControl.call("TEARDOWN", rtsp_url("md0_1"), "Session: " + sessionOf(u) + "\r\n").status, 200);
}

// force-quit ends a client session at once; its later requests find no session.
TEST_F(RtspProtocol, ForceQuitEndsTheSession)
{
    RtspClient c(TestServer::kPort);
    std::string session = playOverTcp(c, "md0_0");
    ASSERT_EQ(server_->waitStat([](const ServerStat &st) { return st.sessions == 1; }, 2000).sessions, 1u);
    server_->control("forcequit " + session);
    ServerStat s = server_->waitStat([](const ServerStat &st) { return st.sessions == 0; }, 2000);
    EXPECT_EQ(s.sessions, 0u);
    std::string log = server_->output();
    EXPECT_NE(log.find("fForeQuit\n"), std::string::npos);
    EXPECT_NE(log.find("has timed out clientSession="), std::string::npos);
    RtspResponse r;
    // Media may still be in flight; the reply is what counts.
    ASSERT_TRUE(c.send(RtspClient::request("PLAY", rtsp_url("md0_0"), 10, "Session: " + session + "\r\n")));
    ASSERT_TRUE(c.readResponse(r));
    EXPECT_EQ(r.status, 454);
    server_->control("forcequit 0BADF00D"); // no such session: nothing happens
    EXPECT_EQ(c.call("OPTIONS", "*").status, 200);
}

// The H.264 stream has four slices a picture: one marker a picture, on its last
// packet, and a picture's packets leave together (the pause falls between
// pictures, not between slices).
TEST_F(RtspProtocol, FourSlicePicturesHaveOneMarkerAndLeaveTogether)
{
    RtspClient c(TestServer::kPort);
    RtspResponse v = c.call("SETUP", rtsp_url("md0_1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(v.status, 200);
    ASSERT_EQ(c.call("PLAY", rtsp_url("md0_1"), "Session: " + sessionOf(v) + "\r\n").status, 200);
    PictureStats s = rtp_picture_stats(rtsp_read_channel(c, 0, 3000), 15000);
    ASSERT_GT(s.pictures, 40u);
    EXPECT_EQ(s.markers, s.pictures) << "one marker a picture";
    EXPECT_EQ(s.misplacedMarkers, 0u);
    // On a loaded machine a reader may be late now and then, never for most pictures.
    EXPECT_LT(s.scattered, s.pictures / 5) << "pictures sent slice by slice";
}
