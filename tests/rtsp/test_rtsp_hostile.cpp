// Hostile clients against a server held to a board's descriptor limit: a flood
// of idle connections and thousands of abandoned UDP sessions keep its
// descriptors under the caps and its memory near where it started while a
// normal client plays on; requests that never end are cut off, clients that
// only send RTCP are not; out of descriptors, it rests instead of spinning.
#include "media_server.h"
#include "rtsp_test_support.h"
#include "tk_test_clients.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <atomic>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace {

// What a process's descriptors are open on, one a line.
std::string open_files(int pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd", text;
    for (const std::string &fd : tk_test_dir_names(dir)) {
        char target[256] = "";
        ssize_t n = readlink((dir + "/" + fd).c_str(), target, sizeof target - 1);
        text += fd + " -> " + std::string(target, n > 0 ? (size_t)n : 0) + "\n";
    }
    return text;
}

using tkrtsp::GenericMediaServer;

// Descriptors that clients may make the server hold: every connection, and a
// UDP port pair for every session.
const int kClientFds = (int)(GenericMediaServer::kMaxClientConnections + 2 * GenericMediaServer::kMaxClientSessions);
const int kRequestMs = (int)GenericMediaServer::kRequestTimeoutSeconds * 1000;

#if defined(__SANITIZE_THREAD__)
// The race detector slows every streaming session so much that the churn cannot
// reach the session cap before the first sessions are reclaimed, and hundreds of
// them leave the player's stream far behind real time.
const bool kLoadChecks = false;
#else
const bool kLoadChecks = true;
#endif

long procField(int pid, const char *file, const char *key)
{
    std::string text = tk_test_read("/proc/" + std::to_string(pid) + "/" + file);
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : atol(text.c_str() + at + strlen(key));
}

long rssKb(int pid) { return procField(pid, "status", "VmRSS:"); }

// User and system CPU seconds of a process.
double cpuSeconds(int pid)
{
    std::string stat = tk_test_read("/proc/" + std::to_string(pid) + "/stat");
    const char *p = strrchr(stat.c_str(), ')');
    unsigned long utime = 0, stime = 0;
    if (p)
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// This test opens more connections than the server may hold.
void raiseOwnDescriptorLimit(rlim_t want)
{
    struct rlimit l;
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = std::min(std::max(l.rlim_cur, want), l.rlim_max);
    setrlimit(RLIMIT_NOFILE, &l);
}

// Connections that are opened and then send `first` (or nothing) and stay;
// with a gap between them, each has time to be accepted and answered.
struct Crowd {
    std::vector<int> fds;
    void open(int n, const std::string &first = "", int gapMs = 0)
    {
        struct sockaddr_in a = tk_test_loopback(TestServer::kPort);
        for (int i = 0; i < n; i++) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            connect(fd, (struct sockaddr *)&a, sizeof a); // in progress while the backlog is full
            struct pollfd p = {fd, POLLOUT, 0};
            if (!first.empty() && poll(&p, 1, 100) == 1)
                send(fd, first.data(), first.size(), MSG_NOSIGNAL);
            fds.push_back(fd);
            if (gapMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    }
    ~Crowd()
    {
        for (int fd : fds)
            close(fd);
    }
};

// The server's descriptors, sampled while work runs; the most seen.
struct FdWatch {
    int pid;
    std::atomic<bool> stop{false};
    std::atomic<int> most{0};
    std::thread thread;
    explicit FdWatch(int p) : pid(p)
    {
        thread = std::thread([this] {
            while (!stop) {
                most = std::max(most.load(), tk_test_count_fds(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~FdWatch()
    {
        stop = true;
        thread.join();
    }
};

// SETUP of the sub stream's video over UDP, PLAY, and gone without TEARDOWN.
int abandonUdpSession()
{
    try {
        RtspClient c(TestServer::kPort);
        RtspResponse s = c.call("SETUP", rtsp_url("md0_1/track2"), "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n");
        if (s.status == 200)
            c.call("PLAY", rtsp_url("md0_1"), "Session: " + s.header("session").substr(0, 8) + "\r\n");
        return s.status;
    } catch (const std::exception &) {
        return -1;
    }
}

} // namespace

// Under a limit of 1024 descriptors (sessions reclaimed after 20 + 10 s): 1500
// idle connections, then abandoned UDP sessions from two clients at once, 3000
// of them or as many as 40 s allow. The server's descriptors stay
// within the caps, a newcomer gets in during the flood, SETUPs beyond the session
// cap get 453, the sessions, descriptors and memory come back when the sessions
// are reclaimed, and an ffmpeg client of the other stream plays throughout.
TEST(RtspHostile, IdleFloodAndAbandonedSessionsStayUnderTheCaps)
{
    raiseOwnDescriptorLimit(4096);
    // The sanitizer's quarantine would hold on to freed memory: off, so that the
    // server's memory shows what the program keeps.
    const char *asan = getenv("ASAN_OPTIONS");
    TestServer server({"--nofile", "1024", "--reclaim", "20"},
                      {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0"});
    int pid = server.process().pid();
    std::string md5 = tk_test_tmpdir() + "/player.md5";
    TestProcess player({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                        rtsp_url("md0_0"), "-map", "0:v", "-f", "framemd5", "-y", md5});
    ASSERT_EQ(server.waitStat([](const ServerStat &s) { return s.sessions == 1; }, 15000).sessions, 1u);
    // The player's time starts once it has its session (ffmpeg's own start-up is
    // not the server's); the server's event loop is one thread, its pid.
    int64_t playStart = tk_test_now_ms(), waitedAtStart = tk_test_thread_waited_us(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int baseFds = tk_test_count_fds(pid);
    long rss0 = rssKb(pid);
    ASSERT_GT(baseFds, 0);

    {
        FdWatch watch(pid);
        {
            Crowd idle;
            idle.open(1500);
            ServerStat s = server.waitStat(
                [](const ServerStat &st) { return st.connections >= GenericMediaServer::kMaxClientConnections / 2; },
                10000);
            EXPECT_GE(s.connections, GenericMediaServer::kMaxClientConnections / 2) << "the flood reached the server";
            // A newcomer pushes out a connection of the flood that has had its time.
            std::this_thread::sleep_for(std::chrono::microseconds(GenericMediaServer::kPushOutAfterUs + 500000));
            RtspClient newcomer(TestServer::kPort);
            EXPECT_EQ(newcomer.call("OPTIONS", "*").status, 200) << "a client gets in during the flood";
            EXPECT_LE(server.stat().connections, GenericMediaServer::kMaxClientConnections);
        }
        ServerStat s = server.waitStat([](const ServerStat &st) { return st.connections <= 1; }, 10000);
        EXPECT_LE(s.connections, 1u) << "connections of the flood stayed after it left";
        EXPECT_LE(watch.most.load(), baseFds + kClientFds);
    }

    // Where the abandoned sessions' packets go (a closed port would cost the
    // kernel an ICMP message for each).
    int sinkRtp = tk_test_udp_bind(50000), sinkRtcp = tk_test_udp_bind(50001);
    std::atomic<int> ok{0}, refused{0}, cycles{0};
    long rssPeak = 0;
    {
        FdWatch watch(pid);
        TestDeadline churn(40000);
        std::vector<std::thread> clients;
        for (int i = 0; i < 2; i++)
            clients.emplace_back([&] {
                while (cycles++ < 3000 && !churn.passed()) {
                    int status = abandonUdpSession();
                    ok += status == 200;
                    refused += status == 453;
                }
            });
        while (!churn.passed() && cycles < 3000) {
            rssPeak = std::max(rssPeak, rssKb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (auto &t : clients)
            t.join();
        EXPECT_LE(watch.most.load(), baseFds + kClientFds);
    }
    close(sinkRtp);
    close(sinkRtcp);
    if (kLoadChecks) {
        EXPECT_GE(ok + refused, 500) << "the churn ran too slowly to test anything";
        EXPECT_GE(ok, (int)GenericMediaServer::kMaxClientSessions - 1) << "all but the player's";
        EXPECT_GT(refused, 0) << "the session cap was never reached";
    }

    ServerStat after = server.waitStat([](const ServerStat &s) { return s.sessions == 1; }, 45000);
    EXPECT_EQ(after.sessions, 1u) << "abandoned sessions were not reclaimed";
    // The last sessions' sockets close as the server's loop comes to them, which
    // a ThreadSanitizer build reaches later.
    tk_test_wait_until([&] { return tk_test_count_fds(pid) <= baseFds + 2; }, tk_test_wait_ms(5000));
    EXPECT_LE(tk_test_count_fds(pid), baseFds + 2) << open_files(pid);
    long rss1 = rssKb(pid);
    std::cerr << "RSS kB: start " << rss0 << ", peak " << rssPeak << ", after " << rss1 << "; " << ok << " sessions, "
              << refused << " refused\n";
    EXPECT_LE(rss1, rss0 + 64 * 1024) << "memory of the reclaimed sessions was kept";

    // The player's last 3 s are judged 8 s after the flood is gone: on a loaded
    // machine the server and the player take a few seconds to catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(8000));
    player.send(SIGINT); // ffmpeg ends its output and leaves
    double played = (double)(tk_test_now_ms() - playStart) / 1000;
    // A loop that waits for a core falls behind its pictures' times, and a source
    // more than a second behind skips to the next key picture: the time the
    // machine denied the server is not the server's to keep pace in.
    double denied = (double)(tk_test_thread_waited_us(pid) - waitedAtStart) / 1e6;
    ASSERT_TRUE(player.wait_exit(60000));
    std::vector<std::string> video = framemd5_hashes(tk_test_read(md5), 0);
    // Hundreds of sessions that stream cost a sanitizer build some pictures, so
    // the pace is judged loosely; once they are gone the player gets every
    // picture again.
    if (kLoadChecks) {
        EXPECT_GE((double)video.size(), (played - denied - 3) * 25 * 0.6)
            << "the player fell behind in " << played << " s, " << denied << " s of them the server waited for a core\n"
            << player.output();
    }
    ASSERT_GT(video.size(), 75u);
    video.erase(video.begin(), video.end() - 75);
    EXPECT_GE(contiguous_run(framemd5_hashes(tk_test_read(rtsp_media("main.265.md5"))), video), 0)
        << "the player's last 3 s lost pictures";
}

// A connection that sends nothing, and one that sends a request a header line
// every 2 s, are closed after the request time-out; a TCP client that only sends
// RTCP after PLAY, and an ffmpeg client through the HTTP tunnel, play on.
TEST(RtspHostile, UnfinishedRequestsAreCutOffQuietPlayersAreNot)
{
    TestServer server;
    auto tunnelled = std::async(std::launch::async,
                                [] { return tk_test_ffmpeg("http", rtsp_url("md0_1", TestServer::kHttpPort), 20); });
    RtspClient silent(TestServer::kPort), slow(TestServer::kPort), quiet(TestServer::kPort);
    int64_t t0 = tk_test_now_ms();
    RtspResponse setup =
        quiet.call("SETUP", rtsp_url("md0_1/track2"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    ASSERT_EQ(quiet.call("PLAY", rtsp_url("md0_1"), "Session: " + setup.header("session").substr(0, 8) + "\r\n").status,
              200);
    ASSERT_TRUE(slow.send("OPTIONS * RTSP/1.0\r\n"));

    long silentClosed = -1, slowClosed = -1;
    unsigned quietFrames = 0;
    const unsigned char rr[12] = {'$', 1, 0, 8, 0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
    while (tk_test_now_ms() - t0 < kRequestMs + 8000) {
        unsigned char ch;
        std::string data;
        while (quiet.readFrame(ch, data, 10))
            quietFrames += ch == 0;
        quiet.send(std::string((const char *)rr, sizeof rr));
        if (slowClosed < 0)
            slow.send("X-Slow: 1\r\n");
        if (silentClosed < 0 && silent.waitClosed(1))
            silentClosed = (long)(tk_test_now_ms() - t0);
        if (slowClosed < 0 && slow.waitClosed(1))
            slowClosed = (long)(tk_test_now_ms() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    EXPECT_GE(silentClosed, kRequestMs - 1000);
    EXPECT_GE(slowClosed, kRequestMs - 1000);
    EXPECT_LE(silentClosed, kRequestMs + 4000) << "a connection that sent nothing stayed";
    EXPECT_LE(slowClosed, kRequestMs + 4000) << "a request that never ended kept its connection";
    EXPECT_GT(quietFrames, 100u);
    unsigned char ch;
    std::string data;
    EXPECT_TRUE(quiet.readFrame(ch, data, 2000)) << "the RTCP-only client was cut off";
    EXPECT_EQ(server.stat().sessions, 2u) << "the RTCP-only client and the tunnelled one";

    ClientRun r = tunnelled.get();
    EXPECT_EQ(r.rc, 0) << r.output;
    EXPECT_GE((double)framemd5_hashes(tk_test_read(r.file), 1).size(), 20 * 25 * 0.9) << "the tunnel was cut";
}

// Out of descriptors with every connection busy (each has completed a request),
// the server stops watching its listening socket for a while instead of calling
// accept in a loop; once the busy clients go, a new client plays.
TEST(RtspHostile, OutOfDescriptorsItRestsInsteadOfSpinning)
{
    TestServer server({"--nofile", "64"});
    int pid = server.process().pid();
    ASSERT_LT(tk_test_count_fds(pid), 50) << "the test needs room for a few connections";
    double cpu0;
    {
        Crowd busy;
        busy.open(100, RtspClient::request("OPTIONS", "*", 1), 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        cpu0 = cpuSeconds(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        double used = cpuSeconds(pid) - cpu0;
        EXPECT_LT(used, 0.6) << "the server spun on a failing accept";
        EXPECT_GE(tk_test_count_fds(pid), 60) << "the limit was not reached";
    }
    ClientRun probe = tk_test_ffprobe("tcp", rtsp_url("md0_1"));
    EXPECT_EQ(probe.output, "pcm_alaw,8000,1\nh264,320,240\n");
    server.stat(); // its output is written out with the answer
    EXPECT_NE(server.output().find("accept failed (errno 24)"), std::string::npos);
}
