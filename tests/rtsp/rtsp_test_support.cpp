/*
 * Provides the helpers that the RTSP tests share: a test server run as a child process and steered
 * through a named pipe, a raw TCP RTSP client, a UDP port pair for RTP and RTCP, and checks that
 * compare received frames or RTP pictures with the source media. The client keeps a single receive
 * buffer. fill appends socket bytes to it, takeFrame moves each complete interleaved '$' frame
 * into a queue, and readResponse parses text only when the buffer does not start with '$'. This
 * lets frames and responses be read in either order without losing bytes. TestServer::stat relies
 * on the server printing a "stat sessions=" line after each "stat" command.
 */
#include "rtsp_test_support.h"

#include "tk_test_clients.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

std::string lower(std::string s)
{
    // The cast to unsigned char keeps negative char values away from tolower, where they would be
    // undefined.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

} // namespace

std::string rtsp_media(const std::string &name)
{
    return std::string(TK_RTSP_MEDIA_DIR) + "/" + name;
}

std::string rtsp_url(const std::string &path, uint16_t port)
{
    return tk_test_rtsp_url(path, port);
}

TestServer::TestServer(const std::vector<std::string> &extraArgs, const std::vector<std::string> &env)
{
    // The counter gives each server started in one test binary its own pipe, for example
    // server-0.ctl and then server-1.ctl.
    static int serial = 0;
    fifo_ = tk_test_tmpdir() + "/server-" + std::to_string(serial++) + ".ctl";
    // The pipe must exist before the server starts, because its path goes on the server's command
    // line.
    if (mkfifo(fifo_.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    std::vector<std::string> argv = {tk_test_bin("rtsp_test_server"), "--port", std::to_string(kPort), "--http",
                                     std::to_string(kHttpPort), "--h264", rtsp_media("sub.264"), "--h265",
                                     rtsp_media("main.265"), "--alaw", rtsp_media("audio.alaw"), "--control", fifo_};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    proc_.reset(new TestProcess(argv, env));
    // The constructor returns only once the server has printed its ready line; otherwise it throws
    // with everything the server printed.
    if (!proc_->wait_output("ready port=", tk_test_wait_ms(10000))) // a slower build starts later
        throw std::runtime_error("test server did not start:\n" + proc_->output());
}

TestServer::~TestServer()
{
    control("quit");
    bool ended = proc_->wait_exit(60000);
    if (!ended || proc_->exit_code() != 0) {
        std::string out = proc_->output();
        // Only the last 4000 characters are shown; with 10000 characters of output the message
        // starts at offset 6000.
        ADD_FAILURE() << "the test server did not end cleanly:\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    }
}

void TestServer::control(const std::string &line)
{
    // Opening a FIFO for writing blocks until the server has it open for reading. Each command
    // opens and closes the pipe once, so every line reaches the server as its own write.
    int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the control FIFO");
    std::string text = line + "\n";
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    // A short write counts as a failure, just like a failed write.
    if (n != (ssize_t)text.size())
        throw std::runtime_error("control write failed");
}

ServerStat TestServer::stat()
{
    auto count = [&]() {
        std::string out = output();
        size_t n = 0;
        // Counts every stat line in the whole output so far, so a new one can be told apart from
        // older ones.
        for (size_t p = out.find("stat sessions="); p != std::string::npos; p = out.find("stat sessions=", p + 1))
            n++;
        return n;
    };
    size_t before = count();
    control("stat");
    ServerStat s;
    // Waits at most 200 × 10 ms = 2 s for a new line. On timeout it parses the newest older line,
    // or leaves the defaults (fds -1) when there is none.
    for (int i = 0; i < 200 && count() == before; i++)
        usleep(10000);
    std::string out = output();
    size_t p = out.rfind("stat sessions=");
    if (p != std::string::npos)
        sscanf(out.c_str() + p, "stat sessions=%u connections=%u fds=%d", &s.sessions, &s.connections, &s.fds);
    return s;
}

RtspClient::RtspClient(uint16_t port, int rcvbuf)
{
    fd_ = tk_test_tcp_connect(port, rcvbuf);
    if (fd_ < 0)
        throw std::runtime_error(std::string("connect failed: ") + strerror(errno));
}

RtspClient::~RtspClient()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RtspClient::send(const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The loop
        // resends whatever a partial send left over.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += (size_t)n;
    }
    return true;
}

std::string RtspClient::request(const std::string &method, const std::string &url, int cseq,
                                const std::string &headers, const std::string &body)
{
    std::string r = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers;
    // Content-Length is added only for a non-empty body; the blank line that follows ends the
    // head.
    if (!body.empty())
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

bool RtspClient::fill(int timeout_ms)
{
    struct pollfd p = {fd_, POLLIN, 0};
    // A timeout or poll error returns false, and so does recv returning 0 when the peer has
    // closed.
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    char tmp[65536];
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0)
        return false;
    buf_.append(tmp, (size_t)n);
    return true;
}

bool RtspClient::takeFrame()
{
    // An interleaved frame is '$', a channel byte, a 16-bit big-endian length and the payload. For
    // example, 24 00 01 2C is channel 0 with a length of 300, so 304 bytes must be buffered before
    // the frame is taken.
    if (buf_.size() < 4 || buf_[0] != '$')
        return false;
    size_t len = ((unsigned char)buf_[2] << 8) | (unsigned char)buf_[3];
    if (buf_.size() < 4 + len)
        return false;
    frames_.emplace_back((unsigned char)buf_[1], buf_.substr(4, len));
    buf_.erase(0, 4 + len);
    return true;
}

bool RtspClient::readResponse(RtspResponse &r, int timeout_ms)
{
    TestDeadline deadline(timeout_ms);
    for (;;) {
        // Complete frames are moved out first so that a response arriving behind them reaches the
        // front of the buffer.
        while (takeFrame()) {
        }
        size_t end = buf_.find("\r\n\r\n");
        // A '$' at the front with an incomplete frame falls through to fill, which waits for more
        // bytes.
        if (!buf_.empty() && buf_[0] != '$' && end != std::string::npos) {
            r = RtspResponse();
            r.head = buf_.substr(0, end + 2);
            std::istringstream in(r.head);
            std::string line;
            std::getline(in, line);
            // The status is the second token of the status line: "RTSP/1.0 454 Session Not Found"
            // gives 454. An unparsable line leaves it at 0.
            sscanf(line.c_str(), "%*s %d", &r.status);
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                size_t colon = line.find(':');
                if (colon != std::string::npos)
                    r.headers[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
            }
            size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
            // Keeps reading until the whole body is buffered, sharing the single deadline with the
            // wait for the head.
            while (buf_.size() < end + 4 + length)
                if (!fill(deadline.left_ms()))
                    return false;
            r.body = buf_.substr(end + 4, length);
            buf_.erase(0, end + 4 + length);
            return true;
        }
        if (!fill(deadline.left_ms()))
            return false;
    }
}

bool RtspClient::readFrame(unsigned char &channel, std::string &data, int timeout_ms)
{
    TestDeadline deadline(timeout_ms);
    while (frames_.empty()) {
        if (takeFrame())
            continue;
        // readFrame consumes nothing when a response sits at the front, so a following
        // readResponse still finds it.
        if (!buf_.empty() && buf_[0] != '$')
            return false; // a response is in the way
        if (!fill(deadline.left_ms()))
            return false;
    }
    channel = frames_.front().first;
    data = frames_.front().second;
    frames_.pop_front();
    return true;
}

bool RtspClient::waitClosed(int timeout_ms)
{
    TestDeadline deadline(timeout_ms);
    char tmp[65536];
    while (!deadline.passed()) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, deadline.left_ms()) <= 0)
            return false;
        ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
        // Received data is thrown away. EAGAIN and EINTR keep waiting, while end of stream or any
        // other error, such as a reset, counts as closed.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

RtspResponse RtspClient::call(const std::string &method, const std::string &url, const std::string &headers,
                              const std::string &body)
{
    RtspResponse r;
    // cseq_ advances even when the exchange fails, and any failure is reported as status -1.
    if (!send(request(method, url, cseq_++, headers, body)) || !readResponse(r))
        r.status = -1;
    return r;
}

std::vector<std::string> framemd5_hashes(const std::string &text, int stream)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The first field of a line is its stream index, read with atoi. Lines starting with '#'
        // are skipped.
        if (line.empty() || line[0] == '#' || atoi(line.c_str()) != stream)
            continue;
        size_t comma = line.rfind(',');
        // The checksum is the text after the last comma, with leading spaces removed.
        out.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return out;
}

int contiguous_run(const std::vector<std::string> &source, const std::vector<std::string> &got)
{
    if (source.empty() || got.empty())
        return -1;
    for (size_t start = 0; start < source.size(); start++) {
        bool match = true;
        for (size_t k = 0; k < got.size() && match; k++)
            match = source[(start + k) % source.size()] == got[k];
        if (match)
            return (int)start;
    }
    return -1;
}

int ordered_subsequence(const std::vector<std::string> &source, const std::vector<std::string> &got)
{
    if (source.empty() || got.empty())
        return -1;
    for (size_t start = 0; start < source.size(); start++) {
        if (source[start] != got[0])
            continue;
        size_t at = start;
        bool match = true;
        for (size_t k = 1; k < got.size() && match; k++) {
            size_t step = 0; // the next frame lies within one lap
            // The search is greedy and scans at most one full lap. With source A B C D and got B D
            // A, start 1 matches: D is found at 3, then A at 0 after the wrap.
            do
                at = (at + 1) % source.size();
            while (source[at] != got[k] && ++step < source.size());
            match = source[at] == got[k];
        }
        if (match)
            return (int)start;
    }
    return -1;
}

UdpPair::UdpPair()
{
    // RTP gets the even port and RTCP the odd one above it, from 40000 up to 40998. If no pair
    // binds, port stays 0.
    for (uint16_t p = 40000; p < 41000 && port == 0; p += 2) {
        rtp = tk_test_udp_bind(p);
        rtcp = rtp >= 0 ? tk_test_udp_bind(p + 1) : -1;
        if (rtp >= 0 && rtcp >= 0)
            port = p;
        else if (rtp >= 0)
            close(rtp);
    }
}

UdpPair::~UdpPair()
{
    close(rtp);
    close(rtcp);
}

std::vector<std::string> UdpPair::read(int fd, int ms)
{
    std::vector<std::string> out;
    char buf[2000];
    int64_t until = tk_test_now_us() + (int64_t)ms * 1000;
    for (;;) {
        // The remaining time is recomputed on every loop. With ms 0, poll returns only datagrams
        // that are already waiting.
        int left = (int)((until - tk_test_now_us()) / 1000);
        struct pollfd p = {fd, POLLIN, 0};
        if (left < 0 || poll(&p, 1, left) <= 0)
            return out;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            out.emplace_back(buf, (size_t)n);
    }
}

std::string UdpPair::transport() const
{
    return "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1) + "\r\n";
}

std::string jcp_command(uint16_t port, const std::string &body, int *status)
{
    RtspClient c(port);
    RtspResponse r = c.call("CMD", "*", "", body);
    if (status)
        *status = r.status;
    // EXPECT_EQ records a failure but still returns the body.
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size())) << body;
    return r.body;
}

std::vector<TimedPacket> rtsp_read_channel(RtspClient &c, unsigned char channel, int ms)
{
    std::vector<TimedPacket> got;
    int64_t until = tk_test_now_us() + (int64_t)ms * 1000;
    unsigned char ch;
    std::string data;
    for (int64_t now; (now = tk_test_now_us()) < until;) {
        // A remaining time of at least 1 ms is passed so that a fraction of a millisecond never
        // becomes a zero timeout. A response in the way ends the read.
        if (!c.readFrame(ch, data, (int)std::max<int64_t>(1, (until - now) / 1000)))
            break;
        if (ch == channel)
            got.push_back(TimedPacket{data, tk_test_now_us()});
    }
    return got;
}

PictureStats rtp_picture_stats(const std::vector<TimedPacket> &packets, int64_t togetherUs)
{
    // Runs of packets with one time stamp: [begin, end) each.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < packets.size(); i++) {
        // Packets shorter than the 12-byte RTP header are ignored. The timestamp is read from
        // bytes 4 to 7.
        if (packets[i].data.size() < 12)
            continue;
        // Only adjacent packets are grouped, so a timestamp that comes back later starts a new
        // run.
        if (runs.empty() || rtp_u32(packets[i].data, 4) != rtp_u32(packets[runs.back().first].data, 4))
            runs.push_back({i, i + 1});
        else
            runs.back().second = i + 1;
    }
    PictureStats s;
    // The first and last runs are skipped: 5 runs count as 3 pictures, and fewer than 3 runs give
    // none.
    for (size_t r = 1; r + 1 < runs.size(); r++) {
        s.pictures++;
        s.timestamps.push_back(rtp_u32(packets[runs[r].first].data, 4));
        int64_t first = packets[runs[r].first].arrivalUs, last = first;
        for (size_t i = runs[r].first; i < runs[r].second; i++) {
            last = std::max(last, packets[i].arrivalUs);
            // The marker bit is the top bit of the second header byte.
            if ((unsigned char)packets[i].data[1] & 0x80) {
                s.markers++;
                if (i + 1 != runs[r].second)
                    s.misplacedMarkers++;
            }
        }
        // The spread runs from the run's first packet to its latest arrival.
        if (last - first > togetherUs)
            s.scattered++;
    }
    return s;
}
