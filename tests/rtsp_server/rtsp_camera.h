// The camera's RTSP side for the tests: the server opened through the C interface
// as the stream set-up opens it (audio 3, main video 0 as "md0_0", sub video 1 as
// "md0_1", playback 11/10 as "md0_10", ports 554 and 555), fed in real time by the
// simulated chip's encoders: every picture carries the scene's frame-counter
// barcode, and a box crosses the picture. The main stream enters through the media dispatch (as in tovapp), the
// sub stream and the audio through push_frame.
#pragma once

#include "tk_api_media_rtsp_server.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CameraConfig {
    int mainCodec = 11; // 10 H.264, 11 H.265
    int mainWidth = 640, mainHeight = 360;
    int subCodec = 10;
    int subWidth = 320, subHeight = 240;
    int audioOutCodec = 105; // 104: mu-law to the clients
    int gop = 25;
    int qmin = 25, qmax = 45; // the encoder's quantiser bounds: lower means larger pictures
};

class TestCamera {
public:
    explicit TestCamera(const CameraConfig &config = CameraConfig());
    ~TestCamera();
    TestCamera(const TestCamera &) = delete;
    TestCamera &operator=(const TestCamera &) = delete;

    rtsp_server_context *ctx() const { return ctx_.load(); }
    // Stops and closes the server (the feed goes on without it).
    void shutdown();
    // Replaces the main stream's send-error callback (default: remove the client).
    static void setSendErrorHook(std::function<void(unsigned)> hook);
    // What the playback bridge made: "handle:code ..." messages and the sessions
    // it added ("session 120 kind 4").
    static std::vector<std::string> playbackMessages();
    static const uint16_t kPort = 554, kHttpPort = 555;

private:
    struct Feed;
    void open();
    void close();
    void videoThread(Feed &feed);
    void audioThread();

    CameraConfig config_;
    std::atomic<rtsp_server_context *> ctx_{nullptr};
    std::mutex push_mutex_; // held while the sub stream and audio push, and while ctx_ changes
    std::atomic<bool> stop_{false};
    std::vector<Feed *> feeds_;
    std::vector<std::thread> threads_;
};

