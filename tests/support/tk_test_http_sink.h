// A small HTTP receiver for tests whose program under test posts to a peer
// (event notifications) or meets another server on a port: it keeps each
// connection's bytes, one request per connection, answers and closes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpSink {
public:
    TestHttpSink(); // listens on a free port of 127.0.0.1; "200 OK" once the sender closes
    // Holds the port on every address, as another program may, and answers each
    // request with the status ("404 Not Found") once its head came. port() is 0
    // when the port cannot be held.
    TestHttpSink(uint16_t port, const std::string &status);
    ~TestHttpSink(); // stops and joins its thread
    TestHttpSink(const TestHttpSink &) = delete;
    TestHttpSink &operator=(const TestHttpSink &) = delete;

    uint16_t port() const { return port_; }
    // The requests received so far (head and body as sent).
    std::vector<std::string> requests();
    // Waits until at least n requests arrived; false after timeout_ms.
    bool wait_requests(size_t n, int timeout_ms);

private:
    void listen_on(uint32_t address, uint16_t port);
    void run();
    std::string status_ = "200 OK";
    bool answer_at_head_ = false;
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
