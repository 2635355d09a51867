// What the camera's tests read from real clients (tests/support runs them against
// ports 554 (RTSP) and 555 (tunnel) of 127.0.0.1): URLs, picture counts, barcodes.
#pragma once

#include "tk_test_clients.h"

#include <cstdint>
#include <string>
#include <vector>

std::string camera_url(const std::string &stream, uint16_t port = 554);
// The camera's port for a transport or scheme: 555 for http and rtsph, else 554.
uint16_t camera_port(const std::string &transport);

// The real clients on the camera: ffprobe and ffmpeg (transport udp, tcp or
// http) and gst-launch-1.0 (scheme rtspu, rtspt or rtsph).
ClientRun camera_ffprobe(const std::string &transport, const std::string &stream);
ClientRun camera_ffmpeg(const std::string &transport, const std::string &stream, int seconds, bool grey);
ClientRun camera_ffmpeg_copy(const std::string &transport, const std::string &stream, int seconds);
ClientRun camera_gst(const std::string &scheme, const std::string &stream, const std::string &codec);

// Pictures of the video track (track 2) in a framemd5 file.
int framemd5_video_frames(const std::string &md5);
// The barcode values of raw 8-bit grey pictures of w x h, in order (-1 where none
// is found).
std::vector<long> grey_barcodes(const std::string &raw, int w, int h);
// Every picture carries a barcode, each 1..max_step above the one before: no more
// pictures missing than the frame rate drops. Empty when so, else what is wrong.
std::string barcode_gaps(const std::vector<long> &codes, long max_step);
