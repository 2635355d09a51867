// Real RTSP clients for the camera's tests, run as processes against ports 554
// (RTSP) and 555 (tunnel) of 127.0.0.1: ffprobe, ffmpeg and GStreamer; and what is
// read from their output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClientRun {
    std::string what; // "ffmpeg tcp stream1", ...
    int rc = -1;
    std::string output; // standard output and error
    std::string file;   // what ffmpeg wrote
};

std::string camera_url(const std::string &stream, uint16_t port = 554);

// "codec,width,height,sample_rate,channels" of each track, one line each.
ClientRun run_ffprobe(const std::string &transport, const std::string &stream);
// seconds of the stream over udp, tcp or http (the tunnel); grey: the video as raw
// 8-bit grey pictures into file, else every track's frames as framemd5 lines.
ClientRun run_ffmpeg(const std::string &transport, const std::string &stream, int seconds, bool grey);
// gst-launch-1.0 plays 50 pictures and some audio (scheme rtspu, rtspt or rtsph).
ClientRun run_gst(const std::string &scheme, const std::string &stream, const std::string &codec);

// Pictures of the video track (track 2) in a framemd5 file.
int framemd5_video_frames(const std::string &md5);
// The barcode values of raw 8-bit grey pictures of w x h, in order (-1 where none
// is found).
std::vector<long> grey_barcodes(const std::string &raw, int w, int h);
// Every picture carries a barcode, each 1..max_step above the one before: no more
// pictures missing than the frame rate drops. Empty when so, else what is wrong.
std::string barcode_gaps(const std::vector<long> &codes, long max_step);

// Open descriptors and threads of a process (0: this one).
int count_fds(int pid = 0);
int count_threads(int pid = 0);
