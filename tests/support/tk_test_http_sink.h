// A small HTTP receiver on 127.0.0.1 for tests whose program under test posts to
// a peer (event notifications): it keeps each connection's bytes, one request per
// connection, answers "200 OK" and closes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpSink {
public:
    TestHttpSink();  // listens on a free port
    ~TestHttpSink(); // stops and joins its thread
    TestHttpSink(const TestHttpSink &) = delete;
    TestHttpSink &operator=(const TestHttpSink &) = delete;

    uint16_t port() const { return port_; }
    // The requests received so far (head and body as sent).
    std::vector<std::string> requests();
    // Waits until at least n requests arrived; false after timeout_ms.
    bool wait_requests(size_t n, int timeout_ms);

private:
    void run();
    int fd_ = -1;
    uint16_t port_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The body of an HTTP request (after the blank line), and one header's value.
std::string tk_test_http_body(const std::string &request);
std::string tk_test_http_header(const std::string &request, const std::string &name);
