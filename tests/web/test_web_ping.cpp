// The ping diagnosis through tkwebserver: a session started by a new
// "uniqueNum" with an "ip", polled with the same number until "end" is 1. The
// pings are real ICMP inside the sandbox's own network (loopback only, so
// anything else has no route and times out).
#include "web_test.h"

#include <chrono>
#include <cjson/cJSON.h>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Poll {
    int status = 0;
    int end = -1;
    std::string rsp;
    double seconds = 0;
};

std::vector<std::string> lines_of(const std::string &rsp)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < rsp.size();) {
        size_t semi = rsp.find(';', at);
        if (semi == std::string::npos)
            semi = rsp.size();
        lines.push_back(rsp.substr(at, semi - at));
        at = semi + 1;
    }
    return lines;
}

std::string form_encode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '.' || c == '-')
            out += (char)c;
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// A second host at 127.0.0.2: besides the kernel's reply it sends its own copy
// of every echo reply, so each request is answered twice.
class EchoTwice {
public:
    EchoTwice()
    {
        fd_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        struct sockaddr_in self = {};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = inet_addr("127.0.0.2");
        if (fd_ < 0 || bind(fd_, (struct sockaddr *)&self, sizeof self) != 0)
            throw std::runtime_error("raw ICMP socket");
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoTwice()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

private:
    static uint16_t checksum(const uint8_t *p, size_t len)
    {
        uint32_t sum = 0;
        for (; len > 1; p += 2, len -= 2)
            sum += (uint32_t)(p[0] << 8 | p[1]);
        if (len)
            sum += (uint32_t)(p[0] << 8);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        return htons((uint16_t)~sum);
    }
    void serve()
    {
        while (!stop_) {
            struct pollfd pfd = {fd_, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0)
                continue;
            uint8_t buf[256];
            ssize_t len = recv(fd_, buf, sizeof buf, 0);
            const struct iphdr *ip = (const struct iphdr *)buf;
            size_t hlen = len > 0 ? (size_t)ip->ihl * 4 : 0;
            if (len < (ssize_t)(hlen + sizeof(struct icmphdr)) || ip->daddr != inet_addr("127.0.0.2") ||
                buf[hlen] != ICMP_ECHO)
                continue;
            uint8_t *icmp = buf + hlen;
            size_t icmp_len = (size_t)len - hlen;
            icmp[0] = ICMP_ECHOREPLY;
            icmp[2] = icmp[3] = 0;
            uint16_t sum = checksum(icmp, icmp_len);
            memcpy(icmp + 2, &sum, 2);
            struct sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = ip->saddr;
            sendto(fd_, icmp, icmp_len, 0, (struct sockaddr *)&to, sizeof to);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const double WAIT_BOUND_S = 3.0; // the longest a poll may hold the server
const std::regex REPLY_LINE(R"(64 bytes from 127\.0\.0\.1: icmp_seq=(\d) ttl=64 time=\d+\.\d ms)");
const std::regex RTT_LINE(R"(round-trip min/avg/max = (\d+)\.(\d)/(\d+)\.(\d)/(\d+)\.(\d) ms)");

class WebPing : public ::testing::Test {
protected:
    static WebRun *web;
    static std::string jar;

    static void SetUpTestSuite()
    {
        web_rpc_standin_start();
        web = new WebRun(web_start("ping", WebOptions{nullptr, 80, true}));
        jar = tk_test_tmpdir() + "/ping.jar";
        ASSERT_EQ(web_code(web_post(web->url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    }
    static void TearDownTestSuite() { delete web; }

    static Poll diag(const std::string &form)
    {
        auto start = std::chrono::steady_clock::now();
        Http h = web_post(web->url("/action/netInfo/diagnosisNet"), form, jar);
        Poll p;
        p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        p.status = h.status;
        cJSON *json = cJSON_Parse(h.body.c_str());
        const cJSON *end = cJSON_GetObjectItemCaseSensitive(json, "end");
        const cJSON *rsp = cJSON_GetObjectItemCaseSensitive(json, "rsp");
        if (cJSON_IsNumber(end) && cJSON_IsString(rsp)) {
            p.end = end->valueint;
            p.rsp = rsp->valuestring;
        }
        cJSON_Delete(json);
        return p;
    }
    // Starts a session and polls it to its end; every poll is checked to stay
    // within the bound and to extend the text it had before (oldest line first).
    static std::vector<Poll> session(const std::string &num, const std::string &ip, int max_polls = 40)
    {
        std::vector<Poll> polls{diag("uniqueNum=" + num + "&ip=" + form_encode(ip))};
        while (polls.back().end == 0 && (int)polls.size() < max_polls)
            polls.push_back(diag("uniqueNum=" + num));
        for (const Poll &p : polls) {
            EXPECT_EQ(p.status, 200);
            EXPECT_LE(p.seconds, WAIT_BOUND_S + 5.0) << p.rsp; // what curl takes on a loaded machine
        }
        return polls;
    }
};

WebRun *WebPing::web = nullptr;
std::string WebPing::jar;

TEST_F(WebPing, LoopbackGivesEveryLineAndTheStatistics)
{
    std::vector<Poll> polls = session("1001", "127.0.0.1");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].end, 0);
    EXPECT_EQ(polls[0].rsp.rfind("PING 127.0.0.1 (127.0.0.1): 56 data bytes;", 0), 0u) << polls[0].rsp;
    const Poll &last = polls.back();
    ASSERT_EQ(last.end, 1) << last.rsp;
    for (const Poll &p : polls)
        EXPECT_EQ(last.rsp.compare(0, p.rsp.size(), p.rsp), 0) << "a poll's text is not where the session went:\n"
                                                                  << p.rsp << "\n" << last.rsp;

    std::vector<std::string> lines = lines_of(last.rsp);
    ASSERT_EQ(lines.size(), 10u) << last.rsp; // the two statistics slots hold four lines
    EXPECT_EQ(lines[0], "PING 127.0.0.1 (127.0.0.1): 56 data bytes");
    for (int seq = 0; seq < 5; seq++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[1 + seq], m, REPLY_LINE)) << lines[1 + seq];
        EXPECT_EQ(m[1], std::to_string(seq));
    }
    EXPECT_EQ(lines[6], "--- 127.0.0.1 ping statistics ---");
    EXPECT_EQ(lines[7], "5 packets transmitted,5 packets received, ");
    EXPECT_EQ(lines[8], "0 %packet loss");
    std::smatch rtt;
    ASSERT_TRUE(std::regex_match(lines[9], rtt, RTT_LINE)) << lines[9];
    auto tenths = [&](int i) { return std::stol(rtt[i]) * 10 + std::stol(rtt[i + 1]); };
    EXPECT_LE(tenths(1), tenths(3));
    EXPECT_LE(tenths(3), tenths(5));

    // Later polls of the ended session answer with the same text, and end: a
    // poll waits only while nothing has ended, so these do not wait. (How long
    // curl takes on a loaded machine cannot tell that apart.)
    Poll again = diag("uniqueNum=1001");
    EXPECT_EQ(again.end, 1);
    EXPECT_EQ(again.rsp, last.rsp);
}

TEST_F(WebPing, DuplicateRepliesAreShownAndCountedApart)
{
    EchoTwice peer;
    std::vector<Poll> polls = session("1501", "127.0.0.2");
    const Poll &last = polls.back();
    ASSERT_EQ(last.end, 1) << last.rsp;
    // The copy of the last reply comes after the statistics: at least four are seen.
    std::smatch dups;
    ASSERT_TRUE(std::regex_search(last.rsp, dups,
                                  std::regex(R"(;5 packets transmitted,5 packets received, ;([45]) duplicates, 0 %packet loss;round-trip)")))
        << last.rsp;
    int dup_lines = 0;
    for (const std::string &line : lines_of(last.rsp))
        dup_lines += std::regex_match(line, std::regex(R"(64 bytes from 127\.0\.0\.2: icmp_seq=\d ttl=64 time=\d+\.\d ms \(DUP!\))"));
    // The ring keeps ten slots: the oldest lines have gone, the copies of the
    // last replies remain.
    EXPECT_GE(dup_lines, 2) << last.rsp;
    EXPECT_EQ(lines_of(last.rsp).size(), 12u) << last.rsp;
}

TEST_F(WebPing, NoReplyOrNoHostEndsTheSession)
{
    // 192.0.2.1 has no route here: every second times out.
    std::vector<Poll> polls = session("2001", "192.0.2.1");
    const Poll &last = polls.back();
    ASSERT_EQ(last.end, 1) << last.rsp;
    EXPECT_EQ(last.rsp, "PING 192.0.2.1 (192.0.2.1): 56 data bytes; unreachable!!; unreachable!!; unreachable!!;"
                        " unreachable!!; unreachable!!;--- 192.0.2.1 ping statistics ---;5 packets transmitted,"
                        "0 packets received, ;100 %packet loss;;");

    polls = session("2002", "no-such-host.invalid");
    EXPECT_EQ(polls.back().end, 1);
    EXPECT_EQ(polls.back().rsp, "ping: unknown host no-such-host.invalid;");
}

TEST_F(WebPing, HostileTargetsAreRefusedAndNothingPings)
{
    const std::string hostile[] = {";reboot",  "$(id)",         "`id`",          "-f",           "127.0.0.1 -f",
                                   "a b",      "127.0.0.1;id",  "127.0.0.1|id",  "x\nid",        "1.2.3",
                                   "256.1.1.1", "1.2.3.4.5",    "-host",         "host-",        "a..b",
                                   "",         std::string(64, 'a'), std::string(70, '1')};
    size_t mark = web->web->output().size();
    int n = 0;
    for (const std::string &target : hostile) {
        SCOPED_TRACE(target);
        Poll p = diag("uniqueNum=3" + std::to_string(n++) + "&ip=" + form_encode(target));
        EXPECT_EQ(p.end, 1) << "the refusal ends the session in its first reply";
        EXPECT_EQ(p.rsp, "ping: bad address;");
    }
    // Without a session number nothing starts either.
    Poll p = diag("ip=127.0.0.1");
    EXPECT_EQ(p.end, 1);
    EXPECT_EQ(p.rsp, "ping: bad address;") << "the last session's text stays";
    std::string out = web->web->output().substr(mark);
    EXPECT_EQ(out.find("count:"), std::string::npos) << "a ping ran:\n" << out;
    EXPECT_EQ(out.find("ip:"), std::string::npos) << out;

    // The accepted forms, and their re-written address.
    std::vector<Poll> polls = session("3100", "localhost");
    EXPECT_EQ(polls.back().rsp.rfind("PING localhost (127.0.0.1): 56 data bytes;", 0), 0u) << polls.back().rsp;
    polls = session("3101", "127.000.0.01", 2);
    EXPECT_EQ(polls[0].rsp.rfind("PING 127.0.0.1 (127.0.0.1)", 0), 0u) << polls[0].rsp;
}

TEST_F(WebPing, ANewSessionReplacesTheRunningOne)
{
    Poll first = diag("uniqueNum=4001&ip=192.0.2.1");
    EXPECT_EQ(first.end, 0);
    diag("uniqueNum=4001");
    std::vector<Poll> polls = session("4002", "127.0.0.1");
    const Poll &last = polls.back();
    ASSERT_EQ(last.end, 1) << last.rsp;
    for (const Poll &p : polls)
        EXPECT_EQ(p.rsp.find("192.0.2.1"), std::string::npos) << "the replaced ping wrote into the new session:\n" << p.rsp;
    EXPECT_EQ(lines_of(last.rsp).size(), 10u) << last.rsp;
    EXPECT_NE(last.rsp.find("5 packets transmitted,5 packets received"), std::string::npos) << last.rsp;

    // The end of the program stops a running ping and joins its threads.
    diag("uniqueNum=4003&ip=192.0.2.1");
    web->web->send(SIGTERM);
    ASSERT_TRUE(web->web->wait_exit(30000));
    EXPECT_EQ(web->web->exit_code(), 0) << web->logs();
    EXPECT_NE(web->logs().find("ping exit"), std::string::npos);
}

} // namespace
