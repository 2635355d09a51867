// New viewers cost the others nothing: while one client reads the main stream at
// the sensor's full rate, ten more clients join it one a second (each join asks
// the encoder for a key frame and starts the joiner at one); every picture the
// first client decodes carries the frame counter one above the picture before.
#include "rtsp_clients.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace {

const int kFps = 25; // the sensor's rate: no picture may be skipped
#if defined(__SANITIZE_THREAD__)
// The race detector slows the simulated encoders far below the sensor's rate, so
// pictures are lost before they reach the server: only the joins themselves run.
const bool kFullRate = false;
#else
const bool kFullRate = true;
#endif
const int kJoins = 10;
const int kSeconds = kJoins + 2;

void replace_setting(const std::string &file, const std::string &key, const std::string &value)
{
    std::string text = tk_test_read(file);
    std::regex line("\"" + key + "\":\\s*\"[^\"]*\"");
    ASSERT_TRUE(std::regex_search(text, line)) << key;
    tk_test_write(file, std::regex_replace(text, line, "\"" + key + "\":\t\"" + value + "\""));
}

// The camera's notes of main-stream pictures handed on late (more than 200 ms
// after the one before): where a lost picture was held up.
std::string late_pictures(const std::string &log)
{
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("video:: streamid=0 ") != std::string::npos)
            out += line + "\n";
    return out;
}

} // namespace

TEST(RtspJoins, TenJoinsCostTheWatchingClientNoPicture)
{
    std::string root = tk_test_tmpdir() + "/cam";
    ASSERT_EQ(tk_test_mkroot(root), 0);
    std::string defaults = root + "/etc/rw_img_config_default.json";
    replace_setting(defaults, "rw_video_codec_master", "H264");
    replace_setting(defaults, "rw_video_resolution_master", "1280*720");
    replace_setting(defaults, "rw_video_fps_master", std::to_string(kFps));
    replace_setting(defaults, "rw_video_fps_sub", "5"); // leaves the machine to the watched stream
    tk_test_write(root + "/data/tk_log_config.json", "{}"); // information lines too
    TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
    // Its RTSP server is up before the rest of the camera starts (ONVIF, cloud,
    // detectors, OSD); on a loaded machine that start-up's work has held the
    // stream's reader long enough for the encoder to skip pictures, before any
    // join: the watcher starts on a camera that has started.
    ASSERT_TRUE(app.wait_output("App init ok", 90000)) << app.output();

    // The watcher's pictures are scaled down before they are stored; the frame
    // counter's bars scale with them.
    const int w = 320, h = 180;
    std::string raw = tk_test_tmpdir() + "/watcher.grey";
    auto watcher = std::async(std::launch::async, [&] {
        return tk_test_run_client("ffmpeg tcp stream1",
                                  {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-rtsp_transport",
                                   "tcp", "-i", camera_url("stream1"), "-t", std::to_string(kSeconds), "-map", "0:v",
                                   "-vf", "scale=" + std::to_string(w) + ":" + std::to_string(h), "-fps_mode",
                                   "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-y", raw},
                                  raw);
    });
    std::vector<std::unique_ptr<TestProcess>> joiners;
    for (int i = 0; i < kJoins; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        joiners.emplace_back(new TestProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport",
                                              i % 2 ? "udp" : "tcp", "-i", camera_url("stream1"), "-t", "0.5",
                                              "-f", "null", "-"}));
    }
    ClientRun r = watcher.get();
    for (auto &j : joiners)
        EXPECT_TRUE(j->wait_exit(30000)) << "a joining client did not finish";
    ASSERT_EQ(r.rc, 0) << r.output;
    std::vector<long> codes = grey_barcodes(tk_test_read(r.file), w, h);
    if (kFullRate) {
        EXPECT_GT((int)codes.size(), kSeconds * kFps / 2) << "the watcher decoded too little to tell";
        EXPECT_EQ(barcode_gaps(codes, 1), "") << "a join cost the watcher pictures\n" << late_pictures(app.output());
    } else {
        EXPECT_GT(codes.size(), 1u) << "the watcher decoded nothing";
    }
    EXPECT_TRUE(app.running());
    app.send(SIGKILL);
}
