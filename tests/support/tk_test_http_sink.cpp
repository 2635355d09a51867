/*
 * A loopback or fixed-port HTTP listener whose one background thread takes connections one at a
 * time. listen_on opens the socket and starts run() only once it is bound. run() reads each
 * connection, answers with status_, closes it and then appends its bytes to requests_ under
 * mutex_, waking changed_. requests() and wait_requests() read that list under the same mutex. The
 * destructor sets stop_ and joins the thread before closing the socket.
 */
#include "tk_test_http_sink.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

TestHttpSink::TestHttpSink() { listen_on(INADDR_LOOPBACK, 0); }

TestHttpSink::TestHttpSink(uint16_t port, const std::string &status) : status_(status), answer_at_head_(true)
{
    listen_on(INADDR_ANY, port);
}

void TestHttpSink::listen_on(uint32_t address, uint16_t port)
{
    // Any failure below returns before port_ is set and the thread is started, so port() stays 0
    // and nothing is ever received.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1; // a fixed port that a server closing its connections left in TIME_WAIT
    if (fd_ >= 0)
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof a;
    // getsockname gives the port the kernel picked when 0 was asked for.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<struct sockaddr *>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread(&TestHttpSink::run, this);
}

TestHttpSink::~TestHttpSink()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // run() sees stop_ only between connections, after a poll of at most 100 ms or a read ended by
    // up to 2 s of silence, so this join can wait that long.
    if (thread_.joinable())
        thread_.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    if (fd_ >= 0)
        close(fd_);
}

void TestHttpSink::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        // The 100 ms timeout brings the loop back to the stop_ check even when nobody connects.
        if (poll(&p, 1, 100) <= 0)
            continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            continue;
        std::string text;
        char buf[4096];
        struct pollfd q = {c, POLLIN, 0};
        // The sender closes after its request (a browser keeps the connection:
        // its head is all it sends); 2 s of silence also ends it.
        while (poll(&q, 1, 2000) > 0) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            text.append(buf, (size_t)n);
            // With answer_at_head_ the read ends at the blank line after the head, so a body sent
            // after it is not kept.
            if (answer_at_head_ && text.find("\r\n\r\n") != std::string::npos)
                break;
        }
        std::string answer = "HTTP/1.1 " + status_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(c);
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded after the answer and close, so once wait_requests sees it the sender has had
        // its reply; an empty connection is recorded as "".
        requests_.push_back(text);
        changed_.notify_all();
    }
}

std::vector<std::string> TestHttpSink::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool TestHttpSink::wait_requests(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting and after every wakeup, so n already reached returns
    // true at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

std::string tk_test_http_body(const std::string &request)
{
    size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? "" : request.substr(at + 4);
}

// Matching starts just after each "\r\n", so the request line is never taken for a header. The
// name and colon are compared without regard to case, and the spaces after the colon are skipped.
// The last header has no "\r\n" left in head, so find gives npos and substr runs to its end.
// Example: "Host:  x" with name "host" gives "x".
std::string tk_test_http_header(const std::string &request, const std::string &name)
{
    size_t end = request.find("\r\n\r\n");
    std::string head = request.substr(0, end);
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
            size_t v = at + name.size() + 1;
            while (v < head.size() && head[v] == ' ')
                v++;
            return head.substr(v, head.find("\r\n", v) - v);
        }
    }
    return "";
}
