// What the RTSP tests share: the generated media, the test server as a process
// with its control FIFO, and a raw RTSP client that sees every byte.
#pragma once

#include "tk_test_process.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// A file that make_media.sh generated (main.265, sub.264, audio.alaw, *.md5).
std::string rtsp_media(const std::string &name);

struct ServerStat {
    unsigned sessions = 0, connections = 0;
    int fds = -1;
};

class TestServer {
public:
    static const uint16_t kPort = 8554, kHttpPort = 8555;
    // Streams md0_0 (H.265 + A-law) and md0_1 (H.264 + A-law); waits until it
    // listens. env: "NAME=value" entries for its environment.
    explicit TestServer(const std::vector<std::string> &extraArgs = {}, const std::vector<std::string> &env = {});
    // Asks the server to quit and fails the test unless it ends cleanly (with the
    // sanitizers' leak check passed).
    ~TestServer();
    void control(const std::string &line);
    ServerStat stat();
    // Polls stat() until pred holds or timeout_ms passes; the last stat read.
    template <class Pred> ServerStat waitStat(Pred pred, int timeout_ms);
    std::string output() const { return proc_->output(); }
    TestProcess &process() { return *proc_; }

private:
    std::string fifo_;
    std::unique_ptr<TestProcess> proc_;
};

struct RtspResponse {
    int status = 0;
    std::string head; // status line and headers
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::string header(const std::string &lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

class RtspClient {
public:
    // Connects to 127.0.0.1:port; rcvbuf > 0 sets a small receive buffer first.
    explicit RtspClient(uint16_t port, int rcvbuf = 0);
    ~RtspClient();
    int fd() const { return fd_; }
    bool send(const std::string &bytes);
    // "METHOD url RTSP/1.0", CSeq, the extra header lines (each ending CRLF), body.
    static std::string request(const std::string &method, const std::string &url, int cseq,
                               const std::string &headers = "", const std::string &body = "");
    // The next response; interleaved frames that come first are kept for readFrame.
    bool readResponse(RtspResponse &r, int timeout_ms = 5000);
    bool readFrame(unsigned char &channel, std::string &data, int timeout_ms = 5000);
    // True when the server closes the connection within the time (data is dropped).
    bool waitClosed(int timeout_ms);
    // send + readResponse.
    RtspResponse call(const std::string &method, const std::string &url, const std::string &headers = "",
                      const std::string &body = "");

private:
    bool fill(int timeout_ms);
    bool takeFrame();
    int fd_ = -1;
    int cseq_ = 1;
    std::string buf_;
    std::deque<std::pair<unsigned char, std::string>> frames_;
};

// A client's RTP/RTCP port pair on 127.0.0.1 (the first free pair from 40000 up).
struct UdpPair {
    int rtp = -1, rtcp = -1;
    uint16_t port = 0;
    UdpPair();
    ~UdpPair();
    UdpPair(const UdpPair &) = delete;
    UdpPair &operator=(const UdpPair &) = delete;
    // Datagrams arriving on fd within the next ms milliseconds (0: those waiting).
    static std::vector<std::string> read(int fd, int ms);
    // "Transport: RTP/AVP;unicast;client_port=N-N+1" with CRLF.
    std::string transport() const;
};

// A packet as the client saw it, with its arrival time (monotonic, us).
struct TimedPacket {
    std::string data;
    int64_t arrivalUs;
};
// A JCP command as a "CMD" request on its own connection to 127.0.0.1:port: the
// reply body ("" when there is none). The reply's length header must match it.
std::string jcp_command(uint16_t port, const std::string &body, int *status = nullptr);

// Interleaved frames on channel within ms milliseconds (other channels skipped).
std::vector<TimedPacket> rtsp_read_channel(RtspClient &c, unsigned char channel, int ms);

inline uint32_t rtp_u32(const std::string &s, size_t at)
{
    return ((uint32_t)(unsigned char)s[at] << 24) | ((uint32_t)(unsigned char)s[at + 1] << 16) |
           ((uint32_t)(unsigned char)s[at + 2] << 8) | (unsigned char)s[at + 3];
}

// The video pictures among RTP packets (consecutive packets with one time stamp;
// the first and last picture, which the reading may have cut, are left out).
struct PictureStats {
    unsigned pictures = 0;
    unsigned markers = 0;          // packets with the marker bit
    unsigned misplacedMarkers = 0; // on a packet that is not its picture's last
    unsigned scattered = 0;        // pictures whose packets arrived more than togetherUs apart
    std::vector<uint32_t> timestamps;
};
PictureStats rtp_picture_stats(const std::vector<TimedPacket> &packets, int64_t togetherUs);

// RTSP URL of a stream on the test server.
std::string rtsp_url(const std::string &path, uint16_t port = TestServer::kPort);

// Decoded-frame checksums (the last field of each line of a framemd5 file) of one stream.
std::vector<std::string> framemd5_hashes(const std::string &text, int stream = 0);
// Index in source (read as a loop) where got starts as a contiguous run, or -1.
int contiguous_run(const std::vector<std::string> &source, const std::vector<std::string> &got);
// The same, but gaps are allowed: every frame of got is a frame of source, in the
// source's order (read as a loop; each next frame within one lap). For streams
// where the server may drop pictures up to a key picture when a client falls behind.
int ordered_subsequence(const std::vector<std::string> &source, const std::vector<std::string> &got);

template <class Pred> ServerStat TestServer::waitStat(Pred pred, int timeout_ms)
{
    ServerStat s;
    for (int waited = 0;; waited += 50) {
        s = stat();
        if (pred(s) || waited >= timeout_ms)
            return s;
        usleep(50000);
    }
}
