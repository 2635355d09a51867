// Real RTSP clients run as processes (ffprobe, ffmpeg, gst-launch-1.0) against a
// server on 127.0.0.1, and what they leave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClientRun {
    std::string what; // "ffmpeg tcp stream1", ...
    int rc = -1;
    std::string output; // standard output and error
    std::string file;   // what ffmpeg wrote
    long ms = 0;        // how long the client ran
};

// rtsp://127.0.0.1:port/path
std::string tk_test_rtsp_url(const std::string &path, uint16_t port);

// Runs a client to its end (at most timeout_ms).
ClientRun tk_test_run_client(const std::string &what, const std::vector<std::string> &argv,
                             const std::string &file = "", int timeout_ms = 40000);
// "codec,width,height,sample_rate,channels" of each track, one line each;
// transport udp, tcp or http (the tunnel).
ClientRun tk_test_ffprobe(const std::string &transport, const std::string &url, int timeout_ms = 40000);
// `seconds` of the stream. grey: the video as raw 8-bit grey pictures into file,
// else every track's decoded frames as framemd5 lines.
ClientRun tk_test_ffmpeg(const std::string &transport, const std::string &url, double seconds, bool grey = false);
// `seconds` of every track copied as it came into a Matroska file, as a recorder
// keeps a stream, with ffmpeg's warnings: time stamps that go back show as
// "Non-monotonous DTS".
ClientRun tk_test_ffmpeg_copy(const std::string &transport, const std::string &url, double seconds);
// gst-launch-1.0 decodes 50 pictures and 20 audio buffers of path on 127.0.0.1:port;
// scheme rtspu, rtspt or rtsph; codec h264 or h265. A run that reached its end of
// stream and then lost only its closing PAUSE to its own shutdown counts as clean,
// and its warnings of a pad that came after rtspsrc said it had all are dropped.
ClientRun tk_test_gst(const std::string &scheme, uint16_t port, const std::string &path, const std::string &codec);

// The pictures the simulated chip's sensor of a running camera has made on the
// root (its frame counter, through the chip's control socket); -1 while no
// camera answers there.
long tk_test_camera_pictures(const std::string &root);
