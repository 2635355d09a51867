// The datagram framing on real loopback sockets: the exact bytes sent, and the
// receive path against malformed, misplaced and foreign datagrams; the socket
// helpers' binding.
#include "urpc_test_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>

namespace {

// Fixed loopback ports: the receiver, and the two senders whose ports show up in the log texts and
// the from checks.
const uint16_t RECEIVER = 7832, A = 7900, B = 7901;

// A datagram to send: from socket A or B.
struct Datagram {
    // The sender's port, A or B, which selects the socket the bytes leave from.
    uint16_t from;
    std::string bytes;
};
// What one call of tk_udpmsg_recv must give.
struct Call {
    // Expected return: 0 for a message, 15 for a payload too large for the buffer, 16 for any
    // other data error or a time-out.
    int rc;
    std::string payload;
    // A text the log must contain after the call, or null when nothing is checked.
    const char *log;
};
struct Case {
    std::string what;
    std::vector<Datagram> sent;
    std::vector<Call> calls;
};

std::string with_byte(std::string s, size_t i, char c)
{
    s[i] = c;
    return s;
}

std::vector<Case> cases(void)
{
    // 10239 bytes are received whole; 10240 bytes give "buffer is small".
    const std::string big(10239, 'p'), too_big(10240, 'q');
    // Each datagram a call does not take stays queued and is read as a header by the next call.
    // This is why an 11-byte header is followed by a "header of 5 bytes" error for "hello".
    std::vector<Case> all = {
        {"a message", {{A, udpmsg_header(7)}, {A, "hello"}}, {{0, "hello", nullptr}}},
        {"an empty payload", {{A, udpmsg_header(2)}, {A, ""}}, {{0, "", nullptr}}},
        {"the largest payload", {{A, udpmsg_header(10241)}, {A, big}}, {{0, big, nullptr}}},
        {"a payload one byte too long for the buffer",
         {{A, udpmsg_header(10242)}, {A, too_big}},
         {{15, "", "buffer is small"}, {16, "", "data error header longer than 10 bytes"}}},
        {"a header of 3 bytes", {{A, "T#K"}}, {{16, "", "data error header of 3 bytes"}}},
        {"a header of 11 bytes",
         {{A, udpmsg_header(7) + "x"}, {A, "hello"}},
         {{16, "", "data error header longer than 10 bytes"}, {16, "", "data error header of 5 bytes"}}},
        {"length field 1", {{A, udpmsg_header(1)}}, {{16, "", "data error length 1"}}},
        {"length field 0", {{A, udpmsg_header(0)}}, {{16, "", "data error length 0"}}},
        {"length field -1", {{A, udpmsg_header(-1)}}, {{16, "", "data error length -1"}}},
        {"length field INT_MIN", {{A, udpmsg_header(INT32_MIN)}}, {{16, "", "data error length -2147483648"}}},
        {"a payload first, then a message",
         {{A, "hello"}, {A, udpmsg_header(7)}, {A, "world"}},
         {{16, "", "data error header of 5 bytes"}, {0, "world", nullptr}}},
        {"a payload from another sender",
         {{A, udpmsg_header(7)}, {B, "hello"}},
         {{16, "", "data error payload from 127.0.0.1:7901, header from 127.0.0.1:7900"}}},
        {"a payload shorter than announced",
         {{A, udpmsg_header(7)}, {A, "hell"}},
         {{16, "", "data error payload of 4 bytes, header says 5"}}},
        {"a payload longer than announced",
         {{A, udpmsg_header(7)}, {A, std::string(300, 'z')}},
         {{16, "", "data error payload longer than the 5 bytes announced"}}},
        // JSON has no NUL: a reader would take what stands before it.
        {"a NUL with a text after it",
         {{A, udpmsg_header(2 + 8)}, {A, std::string("{}\0[[[[[", 8)}},
         {{16, "", "data error payload holds a NUL before its end"}}},
        {"a NUL before a deep text",
         {{A, udpmsg_header(2 + 1 + 999)}, {A, std::string(1, '\0') + std::string(999, '[')}},
         {{16, "", "data error payload holds a NUL before its end"}}},
        {"NULs closing the payload", {{A, udpmsg_header(7 + 2)}, {A, std::string("hello\0\0", 7)}}, {{0, "hello", nullptr}}},
    };
    // Each of the four start-code bytes is spoiled in turn; the payload left behind is then
    // rejected as a 5-byte header.
    for (size_t i = 0; i < 4; i++)
        all.push_back({"start code wrong in byte " + std::to_string(i),
                       {{A, with_byte(udpmsg_header(7), i, 'x')}, {A, "hello"}},
                       {{16, "", "data error startcode is not T#K*"}, {16, "", "data error header of 5 bytes"}}});
    return all;
}

class UdpMsg : public testing::Test {
protected:
    // The receiver is opened in the member initializer; a port already in use gives -1 and stops
    // the test here.
    void SetUp() override { ASSERT_GE(receiver_, 0); }
    void TearDown() override { close(receiver_); }
    // A last argument of 1 binds the socket to the given address and port.
    int receiver_ = tk_udp_socket_open("127.0.0.1", RECEIVER, 1);
};

TEST_F(UdpMsg, ReceivePathTable)
{
    Sock a(A), b(B);
    // Static, so the large buffer is not placed on the stack.
    static char buf[URPC_BUFFER_SIZE];
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        for (const Datagram &d : c.sent)
            ASSERT_TRUE((d.from == A ? a : b).send_raw(d.bytes, RECEIVER));
        for (const Call &call : c.calls) {
            LogCapture log;
            struct sockaddr_in from = {};
            socklen_t from_len = sizeof from;
            // Filled with '#', so a result without its terminating NUL fails the comparison below.
            memset(buf, '#', sizeof buf);
            EXPECT_EQ(tk_udpmsg_recv(receiver_, buf, sizeof buf, &from, &from_len), call.rc);
            // Compares as C strings, so a payload with a NUL before its end could not be told
            // apart here; the receive path rejects those.
            EXPECT_TRUE(buf == call.payload) << "payload of " << strlen(buf) << " bytes";
            // The sender's address is filled in only for a message that was received.
            if (call.rc == 0) {
                EXPECT_EQ(ntohs(from.sin_port), A);
                EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
            }
            if (call.log) {
                EXPECT_TRUE(log.has(call.log)) << log.text();
            }
        }
        char c1;
        // Each case must use up every datagram it sent, so the next case starts with an empty
        // queue.
        EXPECT_LT(recv(receiver_, &c1, 1, MSG_DONTWAIT), 0) << "nothing left behind";
    }
}

TEST_F(UdpMsg, AHeaderWithoutPayloadTimesOutQuietly)
{
    Sock a(A);
    ASSERT_TRUE(a.send_raw(udpmsg_header(7), RECEIVER));
    char buf[64];
    LogCapture log;
    auto t0 = std::chrono::steady_clock::now();
    // The from pointers may be null.
    EXPECT_EQ(tk_udpmsg_recv(receiver_, buf, sizeof buf, nullptr, nullptr), 16);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The header arrives but no payload follows, so the call waits about four seconds and then
    // gives 16.
    EXPECT_GE(ms, 3900);
    EXPECT_LT(ms, 6000);
    EXPECT_TRUE(log.has("data error no payload after the header")) << log.text();
    EXPECT_FALSE(log.has("recvfrom failed")) << "a time-out is not a receive error";

    LogCapture bad;
    // The error log includes the system's text for EBADF.
    EXPECT_EQ(tk_udp_recvfrom(-1, buf, sizeof buf, nullptr, nullptr), -1);
    EXPECT_TRUE(bad.has("recvfrom failed! error: Bad file descriptor")) << bad.text();
}

TEST_F(UdpMsg, SendPutsTheHeaderAndThePayloadOnTheWire)
{
    Sock raw(A);
    ASSERT_EQ(tk_udpmsg_send(receiver_, "127.0.0.1", A, "hello", 5), 0);
    char buf[64];
    ASSERT_EQ(recv(raw.fd(), buf, sizeof buf, 0), 10);
    // The length field is the payload length plus 2, low byte first: 5 + 2 = 7.
    EXPECT_EQ(std::string(buf, 10), std::string("T#K*\x07\0\0\0\0\0", 10));
    ASSERT_EQ(recv(raw.fd(), buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    uint8_t header[12];
    int size = sizeof header;
    ASSERT_EQ(tk_udpmsg_pack_header(header, &size, 10239), 0);
    EXPECT_EQ(size, 10);
    // 10239 + 2 = 10241 = 0x2801, written low byte first as 0x01, 0x28. Parsing the header returns
    // 10239 again.
    EXPECT_EQ(std::string((char *)header, 10), std::string("T#K*\x01\x28\0\0\0\0", 10));
    int32_t len = -1;
    EXPECT_EQ(tk_udpmsg_parse_header(header, 10, &len), TK_UDPMSG_HEADER_OK);
    EXPECT_EQ(len, 10239);

    EXPECT_EQ(tk_udpmsg_pack_header(nullptr, &size, 1), 1);
    EXPECT_EQ(tk_udpmsg_pack_header(header, nullptr, 1), 1);
    LogCapture log;
    size = 9;
    // A 9-byte buffer is too small for the 10-byte header: the call gives 1, leaves size at 9 and
    // logs.
    EXPECT_EQ(tk_udpmsg_pack_header(header, &size, 1), 1);
    EXPECT_EQ(size, 9);
    EXPECT_TRUE(log.has("msg buffer is small"));
    // A negative length and an address that does not parse both give 16.
    EXPECT_EQ(tk_udpmsg_send(receiver_, "127.0.0.1", A, "x", -1), 16);
    EXPECT_EQ(tk_udpmsg_send(receiver_, "not an address", A, "x", 1), 16);
}

// The address given is the one bound; no second socket may share the port, with
// or without SO_REUSEADDR and SO_REUSEPORT of its own, on that address or on all.
TEST_F(UdpMsg, SocketsBindTheirAddressAndNobodySharesThePort)
{
    struct sockaddr_in bound = {};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(receiver_, (struct sockaddr *)&bound, &len), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(bound.sin_port), RECEIVER);

    {
        LogCapture log;
        // The same address and port a second time fail at bind; the log text has two spaces as
        // written.
        EXPECT_EQ(tk_udp_socket_open("127.0.0.1", RECEIVER, 1), -1);
        EXPECT_TRUE(log.has("bind  socket error")) << log.text();
    }
    for (const char *ip : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(ip);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        // The second socket sets both reuse options; the bind still fails because the receiver did
        // not set them.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(RECEIVER);
        inet_pton(AF_INET, ip, &a.sin_addr);
        EXPECT_NE(bind(fd, (struct sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(errno, EADDRINUSE);
        close(fd);
    }
    // Only numeric dotted addresses are taken: a host name, an octet of 256, three parts and an
    // empty text all give -1.
    for (const char *ip : {"localhost", "127.0.0.256", "1.2.3", ""}) {
        SCOPED_TRACE(ip);
        EXPECT_EQ(tk_udp_socket_open(ip, 7950, 1), -1);
    }
    // With 0 as the last argument nothing is bound, so no address is needed.
    int unbound = tk_udp_socket_open(nullptr, 0, 0);
    EXPECT_GE(unbound, 0) << "without bind the address is not needed";
    close(unbound);
}

} // namespace
