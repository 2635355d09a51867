// Benchmark (not a test): what the camera's RTSP server costs per TCP client, and
// how long a frame takes from the encoder's hand-over (push) to the arrival of its
// last RTP packet at the client, for 1, 32, 128 and 256 clients of the main stream.
//
// The server is opened through its C interface on 127.0.0.1 and fed a main stream
// shaped like the camera's (H.264, 25 frames a second, a 100 KB key frame every
// second and 7 KB P frames: about 2 Mbit/s; a client's start asks for a key
// frame, which the next picture is) plus 16 kHz audio. Each picture
// carries its number, so a client knows which push its packets belong to. The
// arrival time is the kernel's receive time stamp of the client socket (loopback:
// the moment the server's send left it). CPU is the event-loop thread's
// ("tk_rtsp_server"), from the scheduler's own accounting.
//
// A client that received fewer pictures than the run lasted (less one second's
// worth) has fallen behind; the table shows the fewest any client received.
//
//   TK_ROOT=<root> bench_rtsp_clients [seconds per run, default 10] [client counts, default 1,32,128,256]
#include "tk_api_media_rtsp_server.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_test_net.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kPort = 18554;
const int kFps = 25;
const size_t kKeyBytes = 80 * 1024, kPBytes = 7 * 1024;
const int kMaxFrames = 1 << 16;

int64_t realtime_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

std::atomic<int64_t> push_ns[kMaxFrames];
// A client's start asks for a key frame, as the camera's encoder gives one.
std::atomic<bool> key_wanted{false};

void request_key(void *, unsigned)
{
    key_wanted = true;
}

// One access unit: (SPS, PPS,) one slice whose bytes after the header carry the
// picture number.
std::string access_unit(uint32_t number, bool key)
{
    std::string au;
    const std::string sc("\0\0\0\1", 4);
    if (key)
        au += sc + std::string("\x67\x42\xC0\x28\xDA\x01\xE0\x08\x9F\x96", 10) + sc + std::string("\x68\xCE\x3C\x80", 4);
    std::string slice(key ? kKeyBytes : kPBytes, '\x5A');
    slice[0] = key ? '\x65' : '\x41';
    // Seven bits a byte with the top bit set: no zero byte can make a start code.
    for (int i = 0; i < 4; i++)
        slice[1 + i] = (char)(0x80 | ((number >> (21 - 7 * i)) & 0x7F));
    return au + sc + slice;
}

void feed(rtsp_server_context *ctx, std::atomic<bool> &stop)
{
    auto start = std::chrono::steady_clock::now();
    std::string audio(1024, '\xD5');
    for (uint32_t n = 0; !stop; n++) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / kFps));
        bool key = key_wanted.exchange(false) || n % kFps == 0;
        std::string au = access_unit(n, key);
        int64_t ms = (int64_t)n * 1000 / kFps;
        push_ns[n % kMaxFrames] = realtime_ns();
        tk_api_media_rtsp_server_push_frame(ctx, 0, key ? 0 : 1, (const uint8_t *)au.data(), (int)au.size(), ms, ms);
        if (n % 8 == 0) // 64 ms of 16 kHz A-law
            for (int k = 0; k < 5; k++)
                tk_api_media_rtsp_server_push_frame(ctx, 3, 10, (const uint8_t *)audio.data(), (int)audio.size(), ms,
                                                    ms);
    }
}

struct Client {
    int fd = -1;
    std::string buf;
    int64_t current = -1; // picture whose packets are arriving
    long frames = 0;
};

// Sends a request and reads its reply head; bytes after it (media that follows a
// PLAY reply at once) stay in rest.
bool request(int fd, const std::string &text, std::string &reply, std::string &rest)
{
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size())
        return false;
    reply.clear();
    char tmp[4096];
    size_t end;
    while ((end = reply.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        reply.append(tmp, (size_t)n);
    }
    rest = reply.substr(end + 4);
    return reply.compare(0, 15, "RTSP/1.0 200 OK") == 0;
}

bool play(Client &c)
{
    c.fd = tk_test_tcp_connect(kPort);
    if (c.fd < 0)
        return false;
    int on = 1;
    setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(kPort) + "/md0_0", reply;
    if (!request(c.fd, "SETUP " + url + "/track2 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
                 reply, c.buf))
        return false;
    size_t s = reply.find("Session: ");
    std::string session = reply.substr(s + 9, 8);
    return request(c.fd, "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n", reply, c.buf);
}

// Picture number in the first packet of a slice (single unit or FU-A start).
int64_t number_at(const unsigned char *p)
{
    int64_t n = 0;
    for (int i = 0; i < 4; i++)
        n = (n << 7) | (p[i] & 0x7F);
    return n;
}

int64_t picture_of(const unsigned char *rtp, size_t size)
{
    const unsigned char *p = rtp + 12;
    size_t n = size - 12;
    if (n >= 6 && (p[0] & 0x1F) == 28 && (p[1] & 0x80) && ((p[1] & 0x1F) == 5 || (p[1] & 0x1F) == 1))
        return number_at(p + 2);
    if (n >= 5 && ((p[0] & 0x1F) == 5 || (p[0] & 0x1F) == 1))
        return number_at(p + 1);
    return -1;
}

void take_packets(Client &c, int64_t arrived_ns, std::vector<double> &delays_ms)
{
    for (;;) {
        if (c.buf.size() < 4)
            return;
        if (c.buf[0] != '$') {
            fprintf(stderr, "lost the interleaved framing\n");
            exit(1);
        }
        size_t len = ((unsigned char)c.buf[2] << 8) | (unsigned char)c.buf[3];
        if (c.buf.size() < 4 + len)
            return;
        const unsigned char *rtp = (const unsigned char *)c.buf.data() + 4;
        if (c.buf[1] == 0 && len > 12) {
            int64_t pic = picture_of(rtp, len);
            if (pic >= 0)
                c.current = pic;
            if ((rtp[1] & 0x80) && c.current >= 0) {
                delays_ms.push_back((double)(arrived_ns - push_ns[c.current % kMaxFrames]) / 1e6);
                c.frames++;
            }
        }
        c.buf.erase(0, 4 + len);
    }
}

// Reads every client until stop; the kernel's receive time of each read.
void read_clients(std::vector<Client> &clients, std::atomic<bool> &stop, std::atomic<bool> &measuring,
                  std::vector<double> &delays_ms)
{
    std::vector<struct pollfd> fds;
    for (auto &c : clients)
        fds.push_back({c.fd, POLLIN, 0});
    char data[65536];
    char control[256];
    std::vector<double> ignored;
    while (!stop) {
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            struct iovec iov = {data, sizeof data};
            struct msghdr msg = {};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(fds[i].fd, &msg, MSG_DONTWAIT);
            if (n <= 0)
                continue;
            int64_t arrived = realtime_ns();
            for (struct cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
                if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_TIMESTAMPNS) {
                    struct timespec ts;
                    memcpy(&ts, CMSG_DATA(cm), sizeof ts);
                    arrived = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
                }
            clients[i].buf.append(data, (size_t)n);
            take_packets(clients[i], arrived, measuring ? delays_ms : ignored);
        }
    }
}

// CPU time of the thread named name, in ns (scheduler accounting), or -1.
int64_t thread_cpu_ns(const char *name)
{
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    int64_t result = -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text != name)
            continue;
        std::ifstream stat(base + "/schedstat");
        stat >> result;
    }
    closedir(d);
    return result;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

struct Result {
    int clients;
    double cpu_percent;
    double p50, p95, max;
    long frames_min;
};

Result measure(rtsp_server_context *ctx, int count, int seconds)
{
    std::vector<Client> clients((size_t)count);
    for (auto &c : clients)
        if (!play(c)) {
            fprintf(stderr, "client could not play\n");
            exit(1);
        }
    std::atomic<bool> stop{false}, measuring{false};
    std::vector<double> delays;
    std::thread reader(read_clients, std::ref(clients), std::ref(stop), std::ref(measuring), std::ref(delays));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // every client past its first key frame
    for (auto &c : clients)
        c.frames = 0;
    measuring = true;
    int64_t cpu0 = thread_cpu_ns("tk_rtsp_server");
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int64_t cpu1 = thread_cpu_ns("tk_rtsp_server");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    measuring = false;
    stop = true;
    reader.join();
    Result r = {count, 100.0 * (double)(cpu1 - cpu0) / 1e9 / wall, percentile(delays, 0.5), percentile(delays, 0.95),
                percentile(delays, 1.0), 1L << 30};
    for (auto &c : clients) {
        r.frames_min = std::min(r.frames_min, c.frames);
        close(c.fd);
    }
    if (count == 0)
        r.frames_min = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // sessions end
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    tk_root_enter("bench_rtsp_clients");
    tk_tbx_set_log_output_mode(0); // the server's log lines would only add to the cost
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    rtsp_server_context *ctx = tk_api_media_rtsp_server_open("127.0.0.1", kPort, 0);
    if (!ctx) {
        fprintf(stderr, "cannot open the server on port %d\n", kPort);
        return 1;
    }
    rtsp_audio_info audio = {3, 105, 16000, 1, 1, 128};
    rtsp_video_info video = {0, 10, 1920, 1080, 0};
    tk_api_media_rtsp_server_creat_audio_stream(ctx, &audio, nullptr);
    rtsp_video_callbacks callbacks = {request_key, nullptr, nullptr, nullptr, nullptr, nullptr};
    tk_api_media_rtsp_server_creat_video_stream(ctx, &video, &callbacks);
    tk_api_media_rtsp_server_bind_sms(ctx, "md0_0", 3, 0);
    tk_api_media_rtsp_server_start(ctx);
    std::atomic<bool> stop{false};
    std::thread feeder(feed, ctx, std::ref(stop));

    std::vector<int> counts = {0};
    std::string list = argc > 2 ? argv[2] : "1,32,128,256";
    for (size_t pos = 0; pos < list.size();) {
        counts.push_back(atoi(list.c_str() + pos));
        size_t comma = list.find(',', pos);
        pos = comma == std::string::npos ? list.size() : comma + 1;
    }
    std::vector<Result> results;
    for (int n : counts)
        results.push_back(measure(ctx, n, seconds));
    stop = true;
    feeder.join();
    tk_api_media_rtsp_server_stop(ctx);
    tk_api_media_rtsp_server_close(ctx);

    double idle = results[0].cpu_percent;
    printf("\nmain stream 1920x1080 H.264 25 fps ~2 Mbit/s + audio, TCP clients, %d s per run\n", seconds);
    printf("%8s %12s %18s %10s %10s %10s %14s\n", "clients", "loop CPU %", "per client CPU %", "delay p50", "p95",
           "max ms", "frames/client");
    for (const Result &r : results)
        printf("%8d %12.2f %18s %10.2f %10.2f %10.2f %14ld\n", r.clients, r.cpu_percent,
               r.clients ? std::to_string((r.cpu_percent - idle) / r.clients).substr(0, 6).c_str() : "-", r.p50, r.p95,
               r.max, r.frames_min);
    return 0;
}
