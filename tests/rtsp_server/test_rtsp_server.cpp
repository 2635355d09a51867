// The camera's RTSP server through its C interface, opened and fed as the stream
// set-up does, talked to in raw RTSP: the extra channel, removal of a client by
// id, the playback bridge, the send-error path beside callers that wait for the
// event loop, what the interface refuses, and the bound on the library's
// failures in the persistent system log.
#include "rtsp_camera.h"
#include "rtsp_clients.h"
#include "rtsp_test_support.h"
#include "tk_test_clock.h"
#include "tcp_stream_socket.h"
#include "tk_live_log.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <future>
#include <gtest/gtest.h>

namespace {

const uint16_t kPort = TestCamera::kPort;

std::string url(const std::string &stream)
{
    return camera_url(stream, kPort);
}

uint32_t sessionIdOf(const RtspResponse &r)
{
    return (uint32_t)strtoul(r.header("session").c_str(), nullptr, 16);
}

// DESCRIBE, SETUP of the video track over TCP (channels 0-1) and PLAY; the session.
RtspResponse playVideoOverTcp(RtspClient &c, const std::string &stream, const std::string &track = "track2")
{
    EXPECT_EQ(c.call("DESCRIBE", url(stream)).status, 200);
    RtspResponse setup = c.call("SETUP", url(stream + "/" + track), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    EXPECT_EQ(setup.status, 200);
    EXPECT_EQ(c.call("PLAY", url(stream), "Session: " + setup.header("session").substr(0, 8) + "\r\n").status, 200);
    return setup;
}

// Frames on one channel within the time (others are skipped); with stopAtFirst
// the first one ends the wait.
std::vector<std::string> framesOn(RtspClient &c, unsigned char channel, int ms, bool stopAtFirst = false)
{
    std::vector<std::string> got;
    TestDeadline end(ms);
    unsigned char ch;
    std::string data;
    while (!end.passed() && !(stopAtFirst && !got.empty())) {
        if (!c.readFrame(ch, data, std::max(end.left_ms(), 1)))
            break;
        if (ch == channel)
            got.push_back(data);
    }
    return got;
}

} // namespace

// An alarm text reaches a TCP video client once, as an extra-channel frame; a
// client removed by id loses its session while its connection stays.
TEST(RtspServer, ExtraTextAndRemovalByClientId)
{
    TestCamera camera;
    RtspClient c(kPort);
    uint32_t id = sessionIdOf(playVideoOverTcp(c, "stream2"));
    ASSERT_FALSE(framesOn(c, 0, 3000, true).empty()) << "no video arrived";
    ASSERT_EQ(tk_api_media_rtsp_server_send_extra(camera.ctx(), "ALARM person", 12), 0);
    EXPECT_EQ(framesOn(c, 99, 1000), std::vector<std::string>{"ALARM person"});

    ASSERT_EQ(tk_api_media_rtsp_server_remove_client(camera.ctx(), id), 0);
    char session[16];
    snprintf(session, sizeof session, "%08X", id);
    RtspResponse r;
    for (int i = 0; i < 20 && r.status != 454; i++) {
        r = c.call("GET_PARAMETER", url("stream2"), std::string("Session: ") + session + "\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(r.status, 454) << "the removed session still answers";
    EXPECT_EQ(c.call("OPTIONS", url("stream2")).status, 200) << "the connection went with the session";
}

// The playback session's play, pause, seek and teardown become playback
// messages on handle 120, whose session the bridge added once; its range is
// the time of day.
TEST(RtspServer, PlaybackSessionBecomesPlaybackMessages)
{
    TestCamera camera;
    RtspClient c(kPort);
    RtspResponse describe = c.call("DESCRIBE", url("md0_10"));
    ASSERT_EQ(describe.status, 200);
    double end = 0;
    size_t at = describe.body.find("a=range:npt=0-");
    ASSERT_NE(at, std::string::npos) << describe.body;
    sscanf(describe.body.c_str() + at, "a=range:npt=0-%lf", &end);
    struct timeval now;
    tk_wallclock_now(&now);
    EXPECT_NEAR(end, (double)now.tv_sec, 5.0) << "playback duration is the time of day";

    RtspResponse setup = c.call("SETUP", url("md0_10/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    std::string session = "Session: " + setup.header("session").substr(0, 8) + "\r\n";
    size_t before = TestCamera::playbackMessages().size();
    EXPECT_EQ(c.call("PLAY", url("md0_10"), session).status, 200);
    EXPECT_EQ(c.call("PAUSE", url("md0_10"), session).status, 200);
    EXPECT_EQ(c.call("PLAY", url("md0_10"), session + "Range: npt=1.5-\r\n").status, 200);
    EXPECT_EQ(c.call("TEARDOWN", url("md0_10"), session).status, 200);
    std::vector<std::string> all = TestCamera::playbackMessages();
    std::vector<std::string> got(all.begin() + (long)before, all.end());
    const std::string start = "120:service_type=rtsp_playback cmd_name=TK_RTSP_PLAYBACK_START mode=IFARME speed=1.0x "
                              "sequence=0";
    const std::string kind = "120:service_type=rtsp_playback cmd_name=";
    EXPECT_EQ(got, (std::vector<std::string>{start, kind + "TK_RTSP_PLAYBACK_PAUSE",
                                             kind + "TK_RTSP_PLAYBACK_SEEK start_time=1500", start,
                                             kind + "TK_RTSP_PLAYBACK_STOP"}));
    EXPECT_EQ(std::count(all.begin(), all.end(), "session 120 kind 4"), 1) << "the first registration adds it";
}

namespace {

uint32_t be32(const std::string &s, size_t at)
{
    return ((uint32_t)(unsigned char)s[at] << 24) | ((unsigned char)s[at + 1] << 16) |
           ((unsigned char)s[at + 2] << 8) | (unsigned char)s[at + 3];
}

// Every interleaved frame on the RTP channels 0 and 2 within the time.
std::map<int, std::vector<std::string>> rtpFrames(RtspClient &c, int ms)
{
    std::map<int, std::vector<std::string>> got;
    TestDeadline end(ms);
    unsigned char ch;
    std::string data;
    while (!end.passed() && c.readFrame(ch, data, std::max(end.left_ms(), 1)))
        if (ch == 0 || ch == 2)
            got[ch].push_back(data);
    return got;
}

// SETUP of both tracks over TCP (audio on 0-1, video on 2-3) and PLAY.
void playBothOverTcp(RtspClient &c, const std::string &stream)
{
    RtspResponse a = c.call("SETUP", url(stream + "/track1"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(a.status, 200);
    std::string session = "Session: " + a.header("session").substr(0, 8) + "\r\n";
    ASSERT_EQ(c.call("SETUP", url(stream + "/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + session)
                  .status,
              200);
    ASSERT_EQ(c.call("PLAY", url(stream), session).status, 200);
}

} // namespace

// The playback streams (video 10, audio 11) pushed through the C interface reach
// the client with the presentation-time extension on every packet: the X bit,
// 0xABAC, three words, the packet's dts in ms and 00 0C 00 00; the ms follow the
// RTP time stamps. The live streams (0 and 3) carry no extension.
TEST(RtspServer, PlaybackPacketsCarryThePresentationTime)
{
    TestCamera camera;
    RtspClient playback(kPort), live(kPort);
    playBothOverTcp(playback, "md0_10");
    playBothOverTcp(live, "stream1");

    const int64_t base = 1700000000250; // ms
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        const std::string hevcKey = std::string("\0\0\0\1\x40\x01", 6) + std::string(22, '\x0c') +
                                    std::string("\0\0\0\1\x42\x01", 6) + std::string(30, '\x01') +
                                    std::string("\0\0\0\1\x44\x01\xc1\x72", 8) + std::string("\0\0\0\1\x26\x01", 6) +
                                    std::string(3000, '\x55');
        const std::string hevcP = std::string("\0\0\0\1\x02\x01", 6) + std::string(800, '\x33');
        const std::string alaw(1024, '\xD5');
        int64_t ams = base; // 1024 bytes of 16 kHz A-law: 64 ms
        for (int n = 0; !stop && n < 250; n++) {
            const std::string &v = n % 25 == 0 ? hevcKey : hevcP;
            int64_t vms = base + 40 * n;
            tk_api_media_rtsp_server_push_frame(camera.ctx(), 10, n % 25 == 0 ? 0 : 1, (uint8_t *)v.data(),
                                                (int)v.size(), vms, vms);
            for (; ams <= vms; ams += 64)
                tk_api_media_rtsp_server_push_frame(camera.ctx(), 11, 1, (uint8_t *)alaw.data(), (int)alaw.size(),
                                                    ams, ams);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    std::map<int, std::vector<std::string>> got = rtpFrames(playback, 3000);
    std::map<int, std::vector<std::string>> liveGot = rtpFrames(live, 500);
    stop = true;
    pusher.join();

    const std::string partExample = std::string("\xAB\xAC\x00\x03\x00\x00\x01\x8B\xCF\xE5\x68\xFA\x00\x0C\x00\x00", 16);
    const std::map<int, std::pair<unsigned, int64_t>> clock = {{0, {8000, 64}}, {2, {90000, 40}}}; // rate, ms step
    // Audio time stamps count the samples carried: the 16 kHz to 8 kHz converter
    // holds back 16 samples of the first block, so audio RTP time runs 16 ticks
    // (2 ms) behind the packets' presentation times throughout.
    const std::map<int, double> slack = {{0, 16.0}, {2, 1.0}};
    for (int ch : {0, 2}) {
        SCOPED_TRACE(ch == 0 ? "audio 11" : "video 10");
        const std::vector<std::string> &packets = got[ch];
        ASSERT_GE(packets.size(), 10u);
        uint32_t ts0 = 0;
        int64_t ms0 = -1;
        for (const std::string &p : packets) {
            ASSERT_GE(p.size(), 28u);
            ASSERT_EQ((unsigned char)p[0], 0x90) << "version 2 with the X bit";
            EXPECT_EQ(p.substr(12, 4), std::string("\xAB\xAC\x00\x03", 4));
            EXPECT_EQ(p.substr(24, 4), std::string("\x00\x0C\x00\x00", 4));
            int64_t ms = (int64_t)(((uint64_t)be32(p, 16) << 32) | be32(p, 20));
            EXPECT_EQ((ms - base) % clock.at(ch).second, 0) << "a pushed dts: " << ms;
            if (ms0 < 0) {
                ms0 = ms;
                ts0 = be32(p, 4);
            }
            double ticks = (double)(uint32_t)(be32(p, 4) - ts0);
            EXPECT_NEAR(ticks, (double)(ms - ms0) * clock.at(ch).first / 1000, slack.at(ch)) << "RTP time and ms agree";
        }
        if (ch == 2) {
            EXPECT_EQ(packets.front().substr(12, 16), partExample) << "the first picture's time, 1700000000.250 s";
        }
    }
    for (int ch : {0, 2}) {
        ASSERT_FALSE(liveGot[ch].empty()) << "live channel " << ch;
        for (const std::string &p : liveGot[ch])
            ASSERT_EQ((unsigned char)p[0] & 0x10, 0) << "live channel " << ch << " has no extension";
    }
}

// A source's send-error callback runs on the event loop and removes its client
// while other threads hold live_rtsp_mutex and wait for that loop (a call that
// needs the loop, and a close): nobody waits for ever.
TEST(RtspServer, SendErrorPathNeverWaitsForTheMutex)
{
    size_t savedBytes = tkrtsp::TcpStreamSocket::maxQueuedBytes;
    int64_t savedStall = tkrtsp::TcpStreamSocket::maxStallUs;
    tkrtsp::TcpStreamSocket::maxQueuedBytes = 16 * 1024;
    tkrtsp::TcpStreamSocket::maxStallUs = 300000;
    CameraConfig big; // large pictures fill the stalled client's buffers at once
    big.qmin = big.qmax = 1;
    auto camera = std::unique_ptr<TestCamera>(new TestCamera(big));
    rtsp_server_context *ctx = camera->ctx();
    std::promise<void> inHook;
    std::atomic<bool> callersWaiting{false};
    std::atomic<int> removed{99};
    std::atomic<int> calls{0};
    TestCamera::setSendErrorHook([&](unsigned id) {
        if (calls++ > 0)
            return;
        inHook.set_value();
        for (int i = 0; i < 100 && !callersWaiting; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        removed = tk_api_media_rtsp_server_remove_client(ctx, id);
    });

    RtspClient stalled(kPort, 2048);
    playVideoOverTcp(stalled, "stream1"); // and never read again
    ASSERT_EQ(inHook.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stalled client caused no send error";
    auto needsLoop = std::async(std::launch::async,
                                [&] { return tk_api_media_rtsp_server_set_callback(ctx, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto closer = std::async(std::launch::async, [&] { camera->shutdown(); });
    callersWaiting = true;
    EXPECT_EQ(needsLoop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "deadlock";
    EXPECT_EQ(closer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "deadlock";
    EXPECT_EQ(removed, 0);
    TestCamera::setSendErrorHook(nullptr);
    camera.reset();
    tkrtsp::TcpStreamSocket::maxQueuedBytes = savedBytes;
    tkrtsp::TcpStreamSocket::maxStallUs = savedStall;
}

// The library's failures (its lines meant for standard error) reach the
// persistent system log, which holds the camera's lasting events in 32 KiB, only
// up to a bound in a run: most follow what clients do, and a client may repeat
// that at will. A note says when the rest go to the ordinary log only; after it
// the persistent log does not grow, and its ordinary notes never reach it.
TEST(RtspServer, LibraryFailuresInThePersistentLogAreBounded)
{
    TestCamera camera; // its server routes the library's messages
    const std::string syslog = tk_test_root() + "/data/syslog", note = "further failures in the ordinary log only";
    auto fail = [](int from, int to) {
        for (int i = from; i < to; i++)
            tk_live_fprintf(stderr, "test failure %d\n", i);
    };
    fail(0, 100);
    tk_live_fprintf(stdout, "test note\n");
    std::string kept = tk_test_read(syslog);
    EXPECT_EQ(tk_test_count(kept, note), 1) << kept;
    EXPECT_GE(tk_test_count(kept, "test failure"), 1) << "the first failures are kept";
    EXPECT_LE(tk_test_count(kept, "test failure"), 32) << kept;
    EXPECT_EQ(tk_test_count(kept, "test note"), 0);
    EXPECT_GT(kept.find(note), kept.rfind("test failure")) << "no failure after the note";
    fail(100, 200);
    EXPECT_TRUE(tk_test_read(syslog) == kept) << "the persistent log grew after the note";
}

namespace {

int replyPing(const char *body, int length, char *reply, int *replyLength)
{
    *replyLength = snprintf(reply, (size_t)*replyLength, "[Success]%.*s\r\n", length, body);
    return 0;
}

int mediaLines(const std::string &sdp)
{
    int n = 0;
    for (size_t p = sdp.find("\r\nm="); p != std::string::npos; p = sdp.find("\r\nm=", p + 1))
        n++;
    return n;
}

} // namespace

// What the interface refuses and what it leaves as it is: calls without a
// context or server, audio codecs other than 105 and 103, stream ids outside
// 0..11, a second stream of an id in use, sessions without audio, a sixth bound
// session, the "CMD" handler, and a second start.
TEST(RtspServerInterface, RefusalsAndEdges)
{
    rtsp_audio_info audio = {3, 105, 16000, 1, 1, 128};
    rtsp_video_info h265 = {0, 11, 640, 360, 0}, h264 = {0, 10, 320, 240, 0};
    uint8_t byte = 0;
    const struct {
        const char *call;
        int result;
    } nulls[] = {
        {"start", tk_api_media_rtsp_server_start(nullptr)},
        {"stop", tk_api_media_rtsp_server_stop(nullptr)},
        {"close", tk_api_media_rtsp_server_close(nullptr)},
        {"audio", tk_api_media_rtsp_server_creat_audio_stream(nullptr, &audio, nullptr)},
        {"video", tk_api_media_rtsp_server_creat_video_stream(nullptr, &h265, nullptr)},
        {"bind", tk_api_media_rtsp_server_bind_sms(nullptr, "md0_0", 3, 0)},
        {"push", tk_api_media_rtsp_server_push_frame(nullptr, 0, 0, &byte, 1, 0, 0)},
        {"extra", tk_api_media_rtsp_server_send_extra(nullptr, "x", 1)},
        {"remove", tk_api_media_rtsp_server_remove_client(nullptr, 1)},
    };
    for (const auto &n : nulls)
        EXPECT_EQ(n.result, -1) << n.call << " without a context";

    rtsp_server_context *ctx = tk_api_media_rtsp_server_open(nullptr, kPort, 0);
    ASSERT_NE(ctx, nullptr);
    rtsp_audio_info mulaw = audio, bad = audio;
    mulaw.codec = 104;
    EXPECT_EQ(tk_api_media_rtsp_server_creat_audio_stream(ctx, &mulaw, nullptr), -1) << "only 105 and 103 come in";
    EXPECT_EQ(tk_api_media_rtsp_server_creat_audio_stream(ctx, nullptr, nullptr), -1);
    bad.streamid = 12;
    EXPECT_EQ(tk_api_media_rtsp_server_creat_audio_stream(ctx, &bad, nullptr), -1);
    rtsp_video_info outside = h265;
    outside.streamid = -1;
    EXPECT_EQ(tk_api_media_rtsp_server_creat_video_stream(ctx, &outside, nullptr), -1);
    EXPECT_EQ(tk_api_media_rtsp_server_push_frame(ctx, 12, 0, &byte, 1, 0, 0), -1);

    ASSERT_EQ(tk_api_media_rtsp_server_creat_audio_stream(ctx, &audio, &mulaw), 0);
    ASSERT_EQ(tk_api_media_rtsp_server_creat_video_stream(ctx, &h265, nullptr), 0);
    ASSERT_EQ(tk_api_media_rtsp_server_creat_video_stream(ctx, &h264, nullptr), 0) << "a second one changes nothing";
    ASSERT_EQ(tk_api_media_rtsp_server_bind_sms(ctx, "md0_0", 3, 0), 0);
    ASSERT_EQ(tk_api_media_rtsp_server_bind_sms(ctx, "video_only", -1, 0), 0);
    for (const char *name : {"s3", "s4", "s5", "sixth"})
        ASSERT_EQ(tk_api_media_rtsp_server_bind_sms(ctx, name, 3, 0), 0);
    EXPECT_EQ(tk_api_media_rtsp_server_bind_sms(ctx, "no_video", 3, 1), -1) << "no stream of id 1";
    ASSERT_EQ(tk_api_media_rtsp_server_set_callback(ctx, replyPing), 0);
    ASSERT_EQ(tk_api_media_rtsp_server_start(ctx), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tk_api_media_rtsp_server_start(ctx), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40)) << "already running";

    RtspClient c(kPort);
    RtspResponse main = c.call("DESCRIBE", url("stream1"));
    ASSERT_EQ(main.status, 200);
    EXPECT_EQ(mediaLines(main.body), 2);
    EXPECT_NE(main.body.find("m=audio 0 RTP/AVP 0\r\n"), std::string::npos) << "mu-law out:\n" << main.body;
    EXPECT_NE(main.body.find("a=rtpmap:97 H265/90000"), std::string::npos) << "the first stream stays:\n" << main.body;
    RtspResponse videoOnly = c.call("DESCRIBE", url("video_only"));
    EXPECT_EQ(mediaLines(videoOnly.body), 1);
    EXPECT_NE(videoOnly.body.find("m=video"), std::string::npos);
    EXPECT_NE(videoOnly.body.find("a=control:track1"), std::string::npos);
    EXPECT_EQ(c.call("DESCRIBE", url("sixth")).status, 200) << "published though not recorded";
    RtspResponse cmd = c.call("CMD", "*", "", "ping");
    EXPECT_EQ(cmd.status, 200);
    EXPECT_EQ(cmd.body, "[Success]ping\r\n");

    EXPECT_EQ(tk_api_media_rtsp_server_stop(ctx), 0);
    EXPECT_EQ(tk_api_media_rtsp_server_close(ctx), 0);
}
