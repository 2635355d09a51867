// The camera's RTSP send path, through its C interface, fed with the four-slice
// H.264 test media (stream 1, "md0_1") and 16 kHz A-law (stream 3) as the media
// dispatch would push them, and read by raw clients: no sender reports but a BYE
// at the end, one marker a picture, every client's own SSRC and sample-true
// audio time stamps, and joins that cost the other viewers nothing.
#include "annexb.h"
#include "rtsp_test_support.h"
#include "tk_api_media_rtsp_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

const uint16_t kPort = 8654;
const int kFrameMs = 40;
const uint32_t kFrameTicks = 3600; // 40 ms at 90 kHz

std::string url(const std::string &path)
{
    return "rtsp://127.0.0.1:" + std::to_string(kPort) + "/" + path;
}

std::string sessionOf(const RtspResponse &r)
{
    return r.header("session").substr(0, 8);
}

class SendPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const AccessUnit &au : annexb_access_units(readFile(rtsp_media("sub.264")), 264)) {
            std::string bytes;
            for (const std::string &nal : au.nals)
                bytes += std::string("\0\0\0\1", 4) + nal;
            pictures_.push_back({bytes, au.key});
        }
        ASSERT_GT(pictures_.size(), 50u);
        ctx_ = tk_api_media_rtsp_server_open("127.0.0.1", kPort, 0);
        ASSERT_NE(ctx_, nullptr);
        rtsp_audio_info audio = {3, 105, 16000, 1, 1, 128};
        rtsp_video_info video = {1, 10, 320, 240, 0};
        rtsp_video_callbacks cb = {countStart, nullptr, nullptr, nullptr, nullptr, &starts_};
        ASSERT_EQ(tk_api_media_rtsp_server_creat_audio_stream(ctx_, &audio, nullptr), 0);
        ASSERT_EQ(tk_api_media_rtsp_server_creat_video_stream(ctx_, &video, &cb), 0);
        ASSERT_EQ(tk_api_media_rtsp_server_bind_sms(ctx_, "md0_1", 3, 1), 0);
        ASSERT_EQ(tk_api_media_rtsp_server_start(ctx_), 0);
        feeder_ = std::thread([this] { feed(); });
    }

    void TearDown() override
    {
        stop_ = true;
        if (feeder_.joinable())
            feeder_.join();
        if (ctx_) {
            tk_api_media_rtsp_server_stop(ctx_);
            tk_api_media_rtsp_server_close(ctx_);
        }
    }

    static std::string readFile(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "rb");
        std::string out;
        char buf[65536];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        if (f)
            fclose(f);
        return out;
    }

    static void countStart(void *arg, unsigned) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); }

    // Pictures every 40 ms (the file loops; the encoder's key frames come every
    // 25 pictures whatever a client asks) and 64 ms of audio every 64 ms.
    void feed()
    {
        auto start = std::chrono::steady_clock::now();
        std::string audio(1024, '\xD5');
        for (int64_t ms = 0; !stop_; ms += 8) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            if (ms % kFrameMs == 0) {
                const auto &p = pictures_[(size_t)(ms / kFrameMs) % pictures_.size()];
                tk_api_media_rtsp_server_push_frame(ctx_, 1, p.second ? 0 : 1, (const uint8_t *)p.first.data(),
                                                    (int)p.first.size(), ms, ms);
            }
            if (ms % 64 == 0)
                tk_api_media_rtsp_server_push_frame(ctx_, 3, 10, (const uint8_t *)audio.data(), (int)audio.size(), ms,
                                                    ms);
        }
    }

    // SETUP of audio (track1) and video (track2) over TCP (channels 2-3, 0-1) or
    // UDP, PLAY; the SETUP replies.
    std::vector<RtspResponse> play(RtspClient &c, UdpPair *audio = nullptr, UdpPair *video = nullptr)
    {
        std::vector<RtspResponse> r;
        r.push_back(c.call("SETUP", url("md0_1/track1"),
                           audio ? audio->transport() : "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"));
        std::string session = "Session: " + sessionOf(r[0]) + "\r\n";
        r.push_back(c.call("SETUP", url("md0_1/track2"),
                           (video ? video->transport() : "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n") +
                               session));
        EXPECT_EQ(r[0].status, 200);
        EXPECT_EQ(r[1].status, 200);
        EXPECT_EQ(c.call("PLAY", url("md0_1"), session).status, 200);
        return r;
    }

    std::vector<std::pair<std::string, bool>> pictures_;
    rtsp_server_context *ctx_ = nullptr;
    std::atomic<int> starts_{0};
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

uint32_t ssrcOf(const RtspResponse &setup)
{
    std::smatch m;
    std::string t = setup.header("transport");
    return std::regex_search(t, m, std::regex(";ssrc=([0-9A-F]{8})")) ? (uint32_t)std::stoul(m[1], nullptr, 16) : 0;
}

// What a client saw of one RTP stream and its RTCP.
struct Seen {
    std::vector<std::string> rtp, rtcp;
    void add(bool isRtcp, const std::string &data) { (isRtcp ? rtcp : rtp).push_back(data); }
};

// The first datagram on fd within timeout_ms that ends in an RTCP BYE; "" when none.
std::string awaitBye(int fd, int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until)
        for (const std::string &d : UdpPair::read(fd, 100))
            if (d.size() >= 8 && (unsigned char)d[d.size() - 7] == 203)
                return d;
    return "";
}

} // namespace

// The camera sends no RTCP sender reports: its RTP time follows the frames'
// durations (sped up while a queue drains), not the time of day, and a report
// pairing the two would make a client's clock jump. Over TCP and UDP at once,
// more than a report period (5 s) brings RTP and no report; a TEARDOWN still
// ends each track with an empty receiver report and a BYE in the client's SSRC.
TEST_F(SendPath, NoSenderReportsButAByeAtTeardown)
{
    RtspClient tcp(kPort), udp(kPort);
    play(tcp);
    UdpPair audio, video;
    std::vector<RtspResponse> udpSetup = play(udp, &audio, &video);
    Seen seen[2][2]; // [tcp, udp][audio, video]
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (std::chrono::steady_clock::now() < until) {
        unsigned char ch;
        std::string data;
        if (tcp.readFrame(ch, data, 5) && ch < 4)
            seen[0][ch < 2 ? 1 : 0].add(ch % 2 == 1, data);
        for (int fd : {audio.rtp, audio.rtcp, video.rtp, video.rtcp})
            for (const std::string &d : UdpPair::read(fd, 0))
                seen[1][fd == video.rtp || fd == video.rtcp].add(fd == audio.rtcp || fd == video.rtcp, d);
    }
    const char *names[2][2] = {{"tcp audio", "tcp video"}, {"udp audio", "udp video"}};
    for (int t = 0; t < 2; t++)
        for (int m = 0; m < 2; m++) {
            EXPECT_GT(seen[t][m].rtp.size(), 20u) << names[t][m];
            for (const std::string &r : seen[t][m].rtcp)
                EXPECT_NE(r.size() >= 2 ? (unsigned char)r[1] : 0, 200) << names[t][m] << ": a sender report";
        }

    const std::string session = "Session: " + sessionOf(udpSetup[0]) + "\r\n";
    ASSERT_EQ(udp.call("TEARDOWN", url("md0_1"), session).status, 200);
    const int rtcpFds[] = {audio.rtcp, video.rtcp};
    for (int m = 0; m < 2; m++) {
        std::string ssrc = std::string("\0\0\0\0", 4);
        for (int i = 0; i < 4; i++)
            ssrc[i] = (char)(ssrcOf(udpSetup[m]) >> (24 - 8 * i));
        EXPECT_EQ(awaitBye(rtcpFds[m], 5000), std::string("\x80\xC9\x00\x01", 4) + ssrc +
                                                  std::string("\x81\xCB\x00\x01", 4) + ssrc)
            << names[1][m] << ": empty receiver report and BYE";
    }
}

// A four-slice picture: one marker, on its last packet; its packets leave together.
TEST_F(SendPath, FourSlicePicturesHaveOneMarkerAndLeaveTogether)
{
    RtspClient c(kPort);
    play(c);
    PictureStats s = rtp_picture_stats(rtsp_read_channel(c, 0, 5000), 15000);
    ASSERT_GT(s.pictures, 40u);
    EXPECT_EQ(s.markers, s.pictures) << "one marker a picture";
    EXPECT_EQ(s.misplacedMarkers, 0u);
    EXPECT_LT(s.scattered, s.pictures / 5) << "pictures sent slice by slice";
}

// Two clients: each track's SSRC is in the SETUP reply and differs between the
// clients; audio time stamps advance by the samples each packet carries.
TEST_F(SendPath, EveryClientHasItsOwnSsrcAndSampleTrueAudio)
{
    RtspClient a(kPort), b(kPort);
    std::vector<RtspResponse> sa = play(a), sb = play(b);
    std::vector<TimedPacket> audioA = rtsp_read_channel(a, 2, 2000), audioB = rtsp_read_channel(b, 2, 500);
    ASSERT_GT(audioA.size(), 8u);
    ASSERT_FALSE(audioB.empty());
    EXPECT_EQ(rtp_u32(audioA[0].data, 8), ssrcOf(sa[0])) << "the SSRC that SETUP announced";
    EXPECT_EQ(rtp_u32(audioB[0].data, 8), ssrcOf(sb[0]));
    EXPECT_NE(rtp_u32(audioA[0].data, 8), rtp_u32(audioB[0].data, 8)) << "audio SSRCs must differ";
    EXPECT_NE(ssrcOf(sa[0]), ssrcOf(sb[0]));
    EXPECT_NE(ssrcOf(sa[1]), ssrcOf(sb[1])) << "video SSRCs must differ";
    for (size_t i = 0; i + 1 < audioA.size(); i++) {
        uint32_t step = rtp_u32(audioA[i + 1].data, 4) - rtp_u32(audioA[i].data, 4);
        EXPECT_EQ(step, audioA[i].data.size() - 12) << "packet " << i << ": the time stamp follows the samples";
    }
}

// Ten viewers join (and leave) while a monitor reads: the monitor's pictures keep
// coming one frame apart, and every joiner starts with a key picture.
TEST_F(SendPath, JoinsCostTheOtherViewersNothing)
{
    RtspClient monitor(kPort);
    play(monitor);
    std::vector<TimedPacket> seen = rtsp_read_channel(monitor, 0, 1500); // past its first key picture
    for (int i = 0; i < 10; i++) {
        RtspClient joiner(kPort);
        play(joiner);
        std::vector<TimedPacket> first = rtsp_read_channel(joiner, 0, 0);
        unsigned char ch;
        std::string data;
        while (first.empty() && joiner.readFrame(ch, data, 3000))
            if (ch == 0)
                first.push_back({data, 0});
        ASSERT_FALSE(first.empty()) << "joiner " << i << " got no video";
        unsigned type = (unsigned char)first[0].data[12] & 0x1F;
        unsigned inner = type == 28 ? ((unsigned char)first[0].data[13] & 0x1F) : type;
        EXPECT_TRUE(inner == 7 || inner == 5) << "joiner " << i << " starts with NAL type " << inner;
        std::vector<TimedPacket> more = rtsp_read_channel(monitor, 0, 600);
        seen.insert(seen.end(), more.begin(), more.end());
    }
    EXPECT_GE(starts_.load(), 11) << "each start asks for a key frame";
    PictureStats s = rtp_picture_stats(seen, 1000000);
    ASSERT_GT(s.pictures, 100u);
    unsigned gaps = 0;
    for (size_t i = 0; i + 1 < s.timestamps.size(); i++)
        gaps += s.timestamps[i + 1] - s.timestamps[i] != kFrameTicks;
    EXPECT_EQ(gaps, 0u) << "the monitor lost pictures while others joined";
}
