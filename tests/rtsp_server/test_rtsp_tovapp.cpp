// tovapp on a fresh root in the sandbox serves the camera's streams on 554 and
// 555: ffprobe sees the codecs and sizes the settings give and the 8 kHz A-law
// audio under both alias names; ffmpeg over UDP, TCP and the tunnel decodes at the
// configured frame rates without an error line; copied as a recorder keeps them,
// their time stamps never go back; GStreamer plays both streams; the barcodes of
// the decoded pictures show that nothing is lost between encoder and client; of
// two clients of one stream, one can end abruptly without disturbing the other;
// clients that come and go leave the persistent system log alone; a session's
// lines in the console and the log files end once.
#include "rtsp_clients.h"
#include "rtsp_test_support.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// What the settings ask for (the sensor takes 25 pictures a second).
const int kMainW = 1280, kMainH = 720, kMainFps = 15;
const int kSubW = 640, kSubH = 368, kSubFps = 10;
const int kSensorFps = 25;

// Pictures that one client decoded in `seconds`. A slow or loaded machine slows
// the simulated sensor itself, so wall-clock time says little about the
// encoder's rate: this only checks that pictures kept coming and that there were
// no more than the configured rate allows. The rate itself is checked against the
// sensor's frame counter (expect_share).
void expect_pictures(int got, int seconds, int fps)
{
    EXPECT_GE(got, seconds) << "pictures kept coming";
    EXPECT_LE(got, (seconds + 1) * fps) << "no faster than the configured frame rate";
}

// The encoder takes fps of the sensor's 25 pictures a second: between the first
// and the last picture a client decoded, the sensor's frame counter tells how
// many it should have seen, however fast the machine ran.
void expect_share(const std::vector<long> &codes, int fps)
{
    ASSERT_GE(codes.size(), 2u);
    double expected = (double)(codes.back() - codes.front()) * fps / kSensorFps + 1;
    EXPECT_GE((double)codes.size(), expected * 0.85 - 1) << "at the configured frame rate";
    EXPECT_LE((double)codes.size(), expected * 1.15 + 1) << "at the configured frame rate";
}

void replace_setting(const std::string &file, const std::string &key, const std::string &value)
{
    std::string text = tk_test_read(file);
    std::regex line("\"" + key + "\":\\s*\"[^\"]*\"");
    ASSERT_TRUE(std::regex_search(text, line)) << key;
    tk_test_write(file, std::regex_replace(text, line, "\"" + key + "\":\t\"" + value + "\""));
}

class TovappStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = tk_test_tmpdir() + "/cam";
        ASSERT_EQ(tk_test_mkroot(root), 0);
        std::string defaults = root + "/etc/rw_img_config_default.json";
        const std::pair<const char *, std::string> settings[] = {
            {"rw_video_codec_master", "H265"},
            {"rw_video_resolution_master", std::to_string(kMainW) + "*" + std::to_string(kMainH)},
            {"rw_video_fps_master", std::to_string(kMainFps)},
            {"rw_video_codec_sub", "H264"},
            {"rw_video_resolution_sub", std::to_string(kSubW) + "*" + std::to_string(kSubH)},
            {"rw_video_fps_sub", std::to_string(kSubFps)},
        };
        for (const auto &s : settings)
            replace_setting(defaults, s.first, s.second);
        tk_test_write(root + "/data/tk_log_config.json", "{}"); // information lines too
        app.reset(new TestProcess({tk_test_bin("tovapp")}, {"TK_ROOT=" + root}));
        // The server starts in the first initialisation, after the wait for a network.
        ASSERT_TRUE(app->wait_output("start  doEventLoop", 90000)) << app->output();
    }
    static void TearDownTestSuite()
    {
        app->send(SIGKILL);
        app->wait_exit(5000);
        app.reset();
    }
    void TearDown() override { ASSERT_TRUE(app->running()) << "tovapp ended"; }

    static std::unique_ptr<TestProcess> app;
    static std::string root;
};

std::unique_ptr<TestProcess> TovappStreams::app;
std::string TovappStreams::root;

std::vector<ClientRun> in_parallel(const std::vector<std::pair<int, std::function<ClientRun()>>> &clients)
{
    std::vector<std::future<ClientRun>> runs;
    for (const auto &c : clients)
        runs.push_back(std::async(std::launch::async, [c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.first));
            return c.second();
        }));
    std::vector<ClientRun> out;
    for (auto &r : runs)
        out.push_back(r.get());
    return out;
}

} // namespace

TEST_F(TovappStreams, EveryClientPlaysTheStreamsOfTheSettings)
{
    std::vector<ClientRun> runs = in_parallel({
        {0, [] { return camera_ffprobe("tcp", "stream1"); }},
        {0, [] { return camera_ffprobe("udp", "stream2"); }},
        {0, [] { return camera_ffprobe("http", "md0_0"); }},
        {500, [] { return camera_ffmpeg("udp", "stream1", 5, false); }},
        {500, [] { return camera_ffmpeg("tcp", "stream2", 5, false); }},
        {800, [] { return camera_ffmpeg("http", "stream1", 5, false); }},
        {1100, [] { return camera_gst("rtspt", "stream1", "h265"); }},
        {1100, [] { return camera_gst("rtspu", "stream2", "h264"); }},
    });
    const std::string main = "pcm_alaw,8000,1\nhevc," + std::to_string(kMainW) + "," + std::to_string(kMainH) + "\n";
    const std::string sub = "pcm_alaw,8000,1\nh264," + std::to_string(kSubW) + "," + std::to_string(kSubH) + "\n";
    for (const ClientRun &r : runs) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.rc, 0) << r.output;
        if (r.what.compare(0, 7, "ffprobe") == 0) {
            EXPECT_EQ(r.output, r.what.find("stream2") != std::string::npos ? sub : main);
        } else if (r.what.compare(0, 6, "ffmpeg") == 0) {
            EXPECT_EQ(r.output, "") << "ffmpeg reported errors";
            int fps = r.what.find("stream1") != std::string::npos ? kMainFps : kSubFps;
            expect_pictures(framemd5_video_frames(tk_test_read(r.file)), 5, fps);
        } else {
            EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        }
    }
}

// Both streams over TCP and UDP at once, copied as a recorder keeps them for
// three periods of the RTCP reports a client might expect: ffmpeg never sees a
// time stamp go back (a sender report pairing the time of day with an RTP time
// that follows the frames' durations would move them at each report).
TEST_F(TovappStreams, RecordedTimeStampsNeverGoBack)
{
    const int kSeconds = 15;
    std::vector<ClientRun> runs = in_parallel({
        {0, [] { return camera_ffmpeg_copy("tcp", "stream1", kSeconds); }},
        {0, [] { return camera_ffmpeg_copy("udp", "stream1", kSeconds); }},
        {0, [] { return camera_ffmpeg_copy("tcp", "stream2", kSeconds); }},
        {0, [] { return camera_ffmpeg_copy("udp", "stream2", kSeconds); }},
    });
    for (const ClientRun &r : runs) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.rc, 0) << r.output;
        EXPECT_EQ(tk_test_count(r.output, "DTS") + tk_test_count(r.output, "dts"), 0) << r.output;
        EXPECT_GT(tk_test_read(r.file).size(), 100000u) << "the stream was recorded";
    }
}

// Each stream alone with one client, over TCP and through the tunnel: every
// decoded picture carries the scene's frame counter, and between two of them no
// more pictures are missing than the encoder's frame rate drops from the
// sensor's.
TEST_F(TovappStreams, NothingLostBetweenEncoderAndClient)
{
    std::vector<ClientRun> runs = in_parallel({
        {0, [] { return camera_ffmpeg("tcp", "stream1", 3, true); }},
        {0, [] { return camera_ffmpeg("http", "stream2", 3, true); }},
    });
    for (const ClientRun &r : runs) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.rc, 0) << r.output;
        EXPECT_EQ(r.output, "");
        bool main = r.what.find("stream1") != std::string::npos;
        int fps = main ? kMainFps : kSubFps;
        std::vector<long> codes = grey_barcodes(tk_test_read(r.file), main ? kMainW : kSubW, main ? kMainH : kSubH);
        expect_share(codes, fps);
        EXPECT_EQ(barcode_gaps(codes, (kSensorFps + fps - 1) / fps), "");
    }
}

// Two clients of the main stream; the first is killed with SIGKILL while the
// second plays: the second's pictures go on without a gap, and the server frees
// what served the first.
TEST_F(TovappStreams, AbruptDisconnectLeavesTheOtherClientAlone)
{
    int fds = tk_test_count_fds(app->pid());
    TestProcess victim({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                        camera_url("stream1"), "-map", "0", "-f", "null", "-"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto survivor = std::async(std::launch::async, [] { return camera_ffmpeg("tcp", "stream1", 3, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    victim.send(SIGKILL);
    ASSERT_TRUE(victim.wait_exit(30000));
    ClientRun r = survivor.get();
    ASSERT_EQ(r.rc, 0) << r.output;
    EXPECT_EQ(r.output, "");
    std::vector<long> codes = grey_barcodes(tk_test_read(r.file), kMainW, kMainH);
    expect_share(codes, kMainFps);
    EXPECT_EQ(barcode_gaps(codes, (kSensorFps + kMainFps - 1) / kMainFps), "") << "the survivor";
    // Other work of the camera opens and closes descriptors of its own meanwhile:
    // only more than before tells of a client's descriptors left behind.
    for (int i = 0; i < 40 && tk_test_count_fds(app->pid()) > fds; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(tk_test_count_fds(app->pid()), fds) << "descriptors of the two clients left behind";
}

// 500 clients that connect and close at once: each closing is a line of the
// ordinary log, and none reaches the persistent system log, which is emptied when
// full (32 KiB) and so would lose the power-on line and every lasting event.
TEST_F(TovappStreams, ClientChurnLeavesThePersistentLogAlone)
{
    const std::string syslog = root + "/data/syslog", powerOn = "TOVRINAX IPC DEVICE POWER ON";
    ASSERT_NE(tk_test_read(syslog).find(powerOn), std::string::npos) << tk_test_read(syslog);
    const std::string closed = "closed by the client; closing";
    const int before = tk_test_count(app->output(), closed), fds = tk_test_count_fds(app->pid());
    for (int i = 0; i < 500; i++) {
        // A few at a time in the server's hands, well within its listen queue.
        ASSERT_TRUE(tk_test_wait_until([&] { return tk_test_count_fds(app->pid()) <= fds + 8; }, 30000)) << i;
        int fd = tk_test_tcp_connect(554);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(app->wait_output_count(closed, before + 500, 60000));
    std::string kept = tk_test_read(syslog);
    EXPECT_NE(kept.find(powerOn), std::string::npos) << kept;
    EXPECT_EQ(tk_test_count(kept, closed), 0) << kept;
}

// Lines of a text that do not end as lines of the log should (the first ten):
// empty ones (a line end given twice) and ones with a log head after their start
// (a line that ran into the next).
std::vector<std::string> broken_lines(const std::string &text)
{
    static const std::regex late_head(R"(.\[\{[MEIDV]\} \|\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+\] )");
    std::vector<std::string> broken;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && broken.size() < 10;)
        if (line.empty() || std::regex_search(line, late_head))
            broken.push_back(line.empty() ? "(empty line)" : line);
    return broken;
}

// One client's session on the main stream's video: the session's prints on the
// console ("video startStream ...", "deleteStream ...", as debug lines and as
// bare lines) are lines of their own, and neither the console of that stretch nor
// the /tmp log files hold an empty line or a line that runs into the next.
TEST_F(TovappStreams, EachLineOfASessionEndsOnce)
{
    const size_t mark = app->output().size();
    std::string id;
    {
        RtspClient c(camera_port("tcp"));
        const std::string url = camera_url("stream1");
        ASSERT_EQ(c.call("DESCRIBE", url).status, 200);
        RtspResponse setup = c.call("SETUP", url + "/track2", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        ASSERT_EQ(setup.status, 200);
        id = setup.header("session").substr(0, 8);
        const std::string session = "Session: " + id + "\r\n";
        ASSERT_EQ(c.call("PLAY", url, session).status, 200);
        unsigned char channel;
        std::string data;
        ASSERT_TRUE(c.readFrame(channel, data)) << "the stream plays";
        ASSERT_EQ(c.call("TEARDOWN", url, session).status, 200);
    }
    const std::string client = std::to_string(strtoul(id.c_str(), nullptr, 16));
    ASSERT_TRUE(app->wait_output_count("deleteStream clientSessionId=" + client + " ", 2, 30000)) << app->output();

    const std::string console = app->output().substr(mark);
    auto count_lines = [&console](const std::string &pattern) {
        std::regex whole(pattern);
        std::istringstream in(console);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += std::regex_match(line, whole);
        return n;
    };
    const std::string start = "video startStream videosource=0x[0-9a-f]+ clientSessionId=" + client + " ";
    const std::string stop = "deleteStream clientSessionId=" + client + " sessionIdStr=" + id + ",streamToken=0x[0-9a-f]+";
    for (const std::string &text : {start, stop}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(count_lines(R"(\[\{D\} \|[^\]]+\] )" + text), 1) << console;
        EXPECT_EQ(count_lines(text), 1) << "the bare print\n" << console;
    }
    EXPECT_EQ(broken_lines(console), std::vector<std::string>{}) << "on the console";
    for (int f = 0; f < 2; f++) {
        const std::string file = root + "/tmp/log_" + std::to_string(app->pid()) + "_" + std::to_string(f) + ".log";
        EXPECT_EQ(broken_lines(tk_test_read(file)), std::vector<std::string>{}) << file;
    }
}

// A raw client's play, pause, seek and teardown of the playback session become
// "rtsp_playback" messages on the playback handle 120, handed to the session
// layer; no session admits that kind, so the layer drops them with a log.
TEST_F(TovappStreams, PlaybackSessionBecomesPlaybackMessages)
{
    RtspClient c(camera_port("tcp"));
    const std::string url = camera_url("md0_10");
    ASSERT_EQ(c.call("DESCRIBE", url).status, 200);
    RtspResponse setup = c.call("SETUP", url + "/track2", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    const std::string session = "Session: " + setup.header("session").substr(0, 8) + "\r\n";
    auto count = [](const std::string &name) {
        return tk_test_count(app->output(), "\"cmd_name\":\t\"" + name + "\"");
    };
    const int starts = count("TK_RTSP_PLAYBACK_START");
    EXPECT_EQ(c.call("PLAY", url, session).status, 200);
    EXPECT_EQ(c.call("PAUSE", url, session).status, 200);
    EXPECT_EQ(c.call("PLAY", url, session + "Range: npt=1.5-\r\n").status, 200);
    EXPECT_EQ(c.call("TEARDOWN", url, session).status, 200);
    ASSERT_TRUE(app->wait_output("\"cmd_name\":\t\"TK_RTSP_PLAYBACK_STOP\"", 60000)) << app->output();

    std::string log = app->output();
    EXPECT_EQ(count("TK_RTSP_PLAYBACK_START") - starts, 2);
    EXPECT_EQ(count("TK_RTSP_PLAYBACK_PAUSE"), 1);
    EXPECT_EQ(count("TK_RTSP_PLAYBACK_SEEK"), 1);
    EXPECT_NE(log.find("\"service_type\":\t\"rtsp_playback\""), std::string::npos);
    EXPECT_NE(log.find("\"mode\":\t\"IFARME\""), std::string::npos);
    EXPECT_NE(log.find("\"speed\":\t\"1.0x\""), std::string::npos);
    EXPECT_NE(log.find("\"start_time\":\t1500"), std::string::npos);
    EXPECT_NE(log.find("} handle:120"), std::string::npos) << "the bridge's log of each message";
    EXPECT_GE(tk_test_count(log, "no session for sub handle 120, rtsp_playback message dropped"), 5);
}
