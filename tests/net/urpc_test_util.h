// Helpers of the local RPC tests: framed exchanges from sockets bound to chosen
// local ports, the console log of a stretch of a test, and recording callbacks.
#pragma once

#include "tk_os.h"
#include "tk_test_net.h"
#include "tk_udpmsg.h"
#include "urpc_server.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

const char NO_REPLY[] = "<no reply>";

// A header datagram with the given length field.
inline std::string udpmsg_header(int32_t length_field)
{
    std::string h = TK_UDPMSG_START;
    for (int i = 0; i < 4; i++)
        h += (char)((uint32_t)length_field >> (8 * i));
    return h + std::string(2, '\0');
}

// A UDP socket bound to 127.0.0.1:port, closed with the object.
class Sock {
public:
    explicit Sock(uint16_t port) : fd_(tk_test_udp_bind(port)) {}
    ~Sock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Sock(const Sock &) = delete;
    Sock &operator=(const Sock &) = delete;
    int fd() const { return fd_; }
    bool send_raw(const std::string &bytes, uint16_t port = URPC_SERVER_PORT) const
    {
        return tk_test_udp_send(fd_, port, bytes.data(), bytes.size());
    }
    // A framed message to 127.0.0.1:port.
    bool send(const std::string &text, uint16_t port = URPC_SERVER_PORT) const
    {
        return tk_udpmsg_send(fd_, "127.0.0.1", port, text.data(), (int)text.size()) == 0;
    }
    bool readable(int wait_ms) const
    {
        struct pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, wait_ms) == 1;
    }
    // The next framed message, or NO_REPLY when none starts within wait_ms.
    std::string receive(int wait_ms = 3000, struct sockaddr_in *from = nullptr) const
    {
        if (!readable(wait_ms))
            return NO_REPLY;
        static char buf[URPC_BUFFER_SIZE];
        struct sockaddr_in f;
        socklen_t len = sizeof f;
        if (tk_udpmsg_recv(fd_, buf, sizeof buf, &f, &len) != 0)
            return NO_REPLY;
        if (from)
            *from = f;
        return buf;
    }
    std::string exchange(const std::string &text, int wait_ms = 3000) const
    {
        return send(text) ? receive(wait_ms) : "<send failed>";
    }
    // True when nothing waits in the socket.
    bool empty() const
    {
        char c;
        return recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0;
    }

private:
    int fd_;
};

// The console log (every log line goes there too) from construction to text().
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStdout(); }
    ~LogCapture() { text(); }
    const std::string &text()
    {
        if (!done_)
            text_ = testing::internal::GetCapturedStdout();
        done_ = true;
        return text_;
    }
    bool has(const std::string &line) { return text().find(line) != std::string::npos; }

private:
    std::string text_;
    bool done_ = false;
};

// A client's callback: records each request and answers "<tag>:<request>" (or
// "<tag>:<its length>" with short_reply), or leaves no reply when tag is empty.
struct RecordingClient {
    std::string tag;
    bool short_reply;
    std::mutex mu;
    std::vector<std::string> requests;

    explicit RecordingClient(std::string t = "", bool short_reply = false)
        : tag(std::move(t)), short_reply(short_reply)
    {
    }
    static int callback(void *arg, const char *request, char **reply)
    {
        RecordingClient *self = static_cast<RecordingClient *>(arg);
        std::lock_guard<std::mutex> lock(self->mu);
        self->requests.push_back(request);
        if (self->tag.empty())
            return 0;
        std::string text = self->tag + ":" + (self->short_reply ? std::to_string(strlen(request)) : request);
        *reply = static_cast<char *>(tk_mem_malloc(text.size() + 1));
        memcpy(*reply, text.c_str(), text.size() + 1);
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return requests.size();
    }
};

inline std::string registration(const std::string &type, const std::string &port)
{
    return "{\"service_type\":\"" + type + "\",\"cmd_name\":\"reg\",\"port\":\"" + port + "\",\"ip\":\"127.0.0.1\"}";
}
