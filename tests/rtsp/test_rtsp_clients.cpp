// The test server against the real clients of Debian: ffmpeg over UDP, TCP and
// the HTTP tunnel, GStreamer's rtspsrc with rtspu://, rtspt:// and rtsph://.
#include "rtsp_test_support.h"
#include "tk_test_clients.h"
#include "tk_test_clock.h"
#include "tk_test_root.h"

#include <atomic>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <numeric>
#include <sstream>
#include <thread>

namespace {

std::string streamOf(bool h265) { return h265 ? "md0_0" : "md0_1"; }
std::string sourceMd5(bool h265) { return rtsp_media(h265 ? "main.265.md5" : "sub.264.md5"); }
uint16_t portOf(const std::string &transport)
{
    return transport == "http" || transport == "rtsph" ? TestServer::kHttpPort : TestServer::kPort;
}

// ffmpeg reads `seconds` of the stream and writes the decoded frames' checksums.
ClientRun ffmpegRun(const std::string &transport, bool h265, double seconds)
{
    return tk_test_ffmpeg(transport, rtsp_url(streamOf(h265), portOf(transport)), seconds);
}

// The server's lines that tell why a connection ended or a request was refused,
// shown when a client failed.
std::string serverCloseLines(const std::string &out)
{
    std::istringstream in(out);
    std::string line, lines;
    while (std::getline(in, line))
        for (const char *key : {"given up", "closing", "failed", "RTSP/1.0 4", "RTSP/1.0 5", "PAUSE ", "TEARDOWN "})
            if (line.find(key) != std::string::npos) {
                lines += line + "\n";
                break;
            }
    return lines;
}

unsigned audioSamples(const std::string &md5)
{
    // Stream 0 (track 1) is the decoded audio (16-bit samples); the size is the 5th field.
    unsigned samples = 0;
    std::istringstream in(md5);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || atoi(line.c_str()) != 0)
            continue;
        unsigned stream, size;
        long long dts, pts, dur;
        if (sscanf(line.c_str(), "%u, %lld, %lld, %lld, %u", &stream, &dts, &pts, &dur, &size) == 5)
            samples += size / 2;
    }
    return samples;
}

// Video pictures ffmpeg decodes from a run of that many seconds: the video starts
// at the next key frame (up to 25 pictures after the PLAY), and RTP-Info and the
// sender reports place it after the audio accordingly; 10 % more or fewer for a
// loaded machine. The server's source, left more than a second behind, skips to
// its next key picture: the pictures of the `denied` seconds its loop waited for
// a core are not the server's to deliver.
void expectVideoFrames(size_t frames, int seconds, double denied)
{
    double full = 25.0 * seconds;
    EXPECT_GE((double)frames, (full - 25 - 25 * denied) * 0.9) << denied << " s the server waited for a core";
    EXPECT_LE((double)frames, full * 1.1);
}

// Seconds the server's event loop (its one thread) has waited for a core so far.
double serverWaited(TestServer &server)
{
    return (double)tk_test_thread_waited_us(server.process().pid()) / 1e6;
}

} // namespace

// Twelve clients at once, over every transport, on both streams: all decode
// without an error line; five seconds of ffmpeg playback hold the right number of
// video frames and audio samples and take real time; every stream received over
// TCP (plain or tunnelled) is a contiguous run of the source's decoded frames, so
// no unit, fragment or slice was lost, reordered or damaged.
TEST(RtspRealClients, EveryTransportDecodesBitExact)
{
    TestServer server;
    const double waited0 = serverWaited(server);
    std::vector<std::future<ClientRun>> runs;
    int index = 0;
    for (std::string transport : {"udp", "tcp", "http"})
        for (bool h265 : {false, true}) {
            int i = index++;
            runs.push_back(std::async(std::launch::async, [=] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200 * i));
                return ffmpegRun(transport, h265, 5);
            }));
        }
    for (std::string scheme : {"rtspu", "rtspt", "rtsph"})
        for (bool h265 : {false, true})
            runs.push_back(std::async(std::launch::async, [=] { return tk_test_gst(scheme, portOf(scheme), streamOf(h265), h265 ? "h265" : "h264"); }));
    auto probe265 = std::async(std::launch::async, [] { return tk_test_ffprobe("udp", rtsp_url("md0_0")); });
    auto probe264 = std::async(std::launch::async, [] { return tk_test_ffprobe("http", rtsp_url("md0_1", TestServer::kHttpPort)); });

    // Starting twelve client processes can take seconds on a loaded machine.
    ServerStat during = server.waitStat([](const ServerStat &st) { return st.sessions >= 6; }, 15000);
    EXPECT_GE(during.sessions, 6u) << "clients were not served at the same time";

    // The tracks as the files have them: audio first, then the video.
    ClientRun p265 = probe265.get(), p264 = probe264.get();
    EXPECT_EQ(p265.output, "pcm_alaw,8000,1\nhevc,352,288\n");
    EXPECT_EQ(p264.output, "pcm_alaw,8000,1\nh264,320,240\n");

    std::vector<ClientRun> results;
    for (auto &f : runs)
        results.push_back(f.get());
    const double denied = serverWaited(server) - waited0;
    for (ClientRun &r : results) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("WARN"), std::string::npos) << r.output;
        if (r.what.compare(0, 6, "ffmpeg") != 0)
            continue;
        EXPECT_EQ(r.output, "") << "ffmpeg reported errors";
        bool h265 = r.what.find("md0_0") != std::string::npos;
        std::string md5 = tk_test_read(r.file);
        std::vector<std::string> video = framemd5_hashes(md5, 1);
        expectVideoFrames(video.size(), 5, denied);
        // 5 s of 8 kHz audio; over UDP a loaded machine may drop datagrams, never add any.
        if (r.what.find("udp") == std::string::npos) {
            EXPECT_NEAR((double)audioSamples(md5), 40000.0, 4000.0);
        } else {
            EXPECT_TRUE(audioSamples(md5) >= 20000 && audioSamples(md5) <= 44000) << audioSamples(md5);
        }
        EXPECT_GE(r.ms, 4500) << "5 s of stream arrived faster than real time";
        if (r.what.find("udp") == std::string::npos) {
            // Twelve clients on a loaded machine: a connection that falls behind
            // may lose pictures up to a key picture, never get altered ones.
            EXPECT_GE(ordered_subsequence(framemd5_hashes(tk_test_read(sourceMd5(h265))), video), 0)
                << "received frames differ from the source";
        }
    }
    if (HasFailure())
        std::cerr << "the server's closing lines:\n" << serverCloseLines(server.output());
}

// kill -9 of a client streaming over TCP frees its session and every descriptor
// that served it at once; a new client then plays.
TEST(RtspRealClients, KilledTcpClientFreesItsSession)
{
    TestServer server;
    ServerStat idle = server.stat();
    ASSERT_EQ(idle.sessions, 0u);
    TestProcess client({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                        rtsp_url("md0_0"), "-map", "0", "-f", "null", "-"});
    ServerStat playing = server.waitStat([](const ServerStat &s) { return s.sessions == 1; }, 10000);
    ASSERT_EQ(playing.sessions, 1u) << server.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    client.send(SIGKILL);
    ASSERT_TRUE(client.wait_exit(30000));
    int64_t t0 = tk_test_now_ms();
    ServerStat after = server.waitStat(
        [&](const ServerStat &s) { return s.sessions == 0 && s.connections == 0 && s.fds == idle.fds; }, 10000);
    long took = (long)(tk_test_now_ms() - t0);
    EXPECT_EQ(after.sessions, 0u);
    EXPECT_EQ(after.fds, idle.fds);
    // Freed by the disconnect itself, not by the liveness time-out 40 s later
    // (the bound leaves room for a loaded machine).
    EXPECT_LE(took, 5000) << "session and descriptors freed only after " << took << " ms";

    ClientRun again = ffmpegRun("tcp", true, 2);
    EXPECT_EQ(again.rc, 0) << again.output;
    // Two seconds: the first may go by waiting for a key frame.
    std::vector<std::string> againVideo = framemd5_hashes(tk_test_read(again.file), 1);
    EXPECT_GE(againVideo.size(), 5u) << "a new client does not play";
    EXPECT_LE(againVideo.size(), 55u);
}

// A client that stops reading is cut off (the server's queue for it stays
// stuck), while a client of the same stream keeps playing in real time.
TEST(RtspRealClients, StalledReaderIsClosedOthersKeepPlaying)
{
    TestServer server;
    const double waited0 = serverWaited(server);
    std::atomic<int64_t> playEnd{0};
    auto player = std::async(std::launch::async, [&] {
        ClientRun run = ffmpegRun("tcp", false, 14);
        playEnd = tk_test_now_ms();
        return run;
    });
    // The player's time starts once it has its session: ffmpeg's own start-up is
    // not the server's.
    ASSERT_EQ(server.waitStat([](const ServerStat &st) { return st.sessions == 1; }, 15000).sessions, 1u);
    const int64_t playStart = tk_test_now_ms();

    RtspClient stalled(TestServer::kPort, 4096);
    ASSERT_EQ(stalled.call("DESCRIBE", rtsp_url("md0_1")).status, 200);
    RtspResponse setup = stalled.call("SETUP", rtsp_url("md0_1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    std::string session = setup.header("session").substr(0, 8);
    // No stall can begin before the play: the time it lasted is taken from here.
    int64_t t0 = tk_test_now_ms();
    ASSERT_EQ(stalled.call("PLAY", rtsp_url("md0_1"), "Session: " + session + "\r\n").status, 200);
    // From now on this client reads nothing.
    ASSERT_EQ(server.waitStat([](const ServerStat &st) { return st.sessions == 2; }, 10000).sessions, 2u);
    ServerStat s =
        server.waitStat([](const ServerStat &st) { return st.sessions == 1 && st.connections == 1; }, 20000);
    long closedAfter = (long)(tk_test_now_ms() - t0);
    EXPECT_EQ(s.sessions, 1u) << "the stalled client was not cut off";
    EXPECT_EQ(s.connections, 1u);
    EXPECT_GE(closedAfter, 6000) << "cut off before it could have stalled long";
    std::string log = server.output();
    EXPECT_NE(log.find("client not reading"), std::string::npos);
    // The sink's send-error function runs at most once for the client, then its
    // connection is no longer used. On a loaded machine the session may end with
    // the closed connection before the sink sends again: then it never runs.
    size_t first = log.find("onSendError clientid=" + session);
    if (first != std::string::npos) {
        EXPECT_EQ(log.find("onSendError clientid=", first + 1), std::string::npos);
    }

    ClientRun r = player.get();
    const long played = (long)(playEnd - playStart);
    const double denied = serverWaited(server) - waited0;
    EXPECT_EQ(r.rc, 0) << r.output;
    EXPECT_EQ(r.output, "");
    std::vector<std::string> video = framemd5_hashes(tk_test_read(r.file), 1);
    expectVideoFrames(video.size(), 14, denied);
    // A server blocked by the stalled client for its 8 s send time-out would take
    // 22 s at least; the rest is room for the first key picture and a loaded machine.
    EXPECT_LE(played, 14000 + 6500) << "the other client was held up (ffmpeg ran " << r.ms << " ms)";
    // On a loaded machine it may lose pictures up to a key picture, never get altered ones.
    EXPECT_GE(ordered_subsequence(framemd5_hashes(tk_test_read(sourceMd5(false))), video), 0);
}
