// The porting hooks' key-value file, checked byte by byte, and the DNS fallback
// against a resolver on loopback.
#include "tk_hal.h"

#include "tk_data_reset.h"
#include "tk_log.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

std::string kv_file() { return tk_test_root() + TK_KV_PATH; }

// Keys of the form prefix<n> that fall into one row.
std::vector<std::string> same_row_keys(const std::string &prefix, size_t count)
{
    for (int base = 0; base < 1000; base++) {
        std::vector<std::string> keys;
        int row = tk_kv_row((prefix + std::to_string(base)).c_str());
        for (int n = base; n < base + 4000 && keys.size() < count; n++)
            if (tk_kv_row((prefix + std::to_string(n)).c_str()) == row)
                keys.push_back(prefix + std::to_string(n));
        if (keys.size() == count)
            return keys;
    }
    return {};
}

TEST(LinkkitKv, FileLayoutByteByByte)
{
    unlink(kv_file().c_str());
    int len = 4;
    char out[4];
    EXPECT_EQ(tk_hal_kv_get("seed_key", out, &len), -1); // creates the file
    struct stat st;
    ASSERT_EQ(stat(kv_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 25088);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string expect(25088, '\0');
    EXPECT_EQ(tk_test_read(kv_file()), expect);

    const unsigned char seed[4] = {0xde, 0xad, 0xbe, 0xef};
    ASSERT_EQ(tk_hal_kv_set("seed_key", seed, 4, 1), 0);
    // h = h * 33 + c over the bytes, 8-bit; row = h mod 64.
    uint8_t h = 0;
    for (const char *p = "seed_key"; *p; p++)
        h = (uint8_t)(h * 33 + (uint8_t)*p);
    size_t at = (size_t)(h % 64) * 392;
    memcpy(&expect[at], "seed_key", 8);
    memcpy(&expect[at + 64], seed, 4);
    expect[at + 192] = 4; // length, int32 little-endian
    EXPECT_EQ(tk_test_read(kv_file()), expect);

    // A second key of the same row goes into item 1 (offset 196).
    std::string twin;
    for (int n = 0; twin.empty() && n < 10000; n++)
        if (tk_kv_row(("t" + std::to_string(n)).c_str()) == h % 64)
            twin = "t" + std::to_string(n);
    ASSERT_EQ(tk_hal_kv_set(twin.c_str(), "xy", 2, 1), 0);
    memcpy(&expect[at + 196], twin.data(), twin.size());
    memcpy(&expect[at + 196 + 64], "xy", 2);
    expect[at + 196 + 192] = 2;
    EXPECT_EQ(tk_test_read(kv_file()), expect);
}

TEST(LinkkitKv, RowsKeysAndValueLimits)
{
    unlink(kv_file().c_str());
    std::vector<std::string> k = same_row_keys("k", 3);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(tk_hal_kv_set(k[0].c_str(), "zero", 4, 0), 0);
    EXPECT_EQ(tk_hal_kv_set(k[1].c_str(), "one", 3, 0), 0);
    EXPECT_EQ(tk_hal_kv_set(k[2].c_str(), "two", 3, 0), -1); // row full

    // Deleting item 0 does not hide item 1.
    EXPECT_EQ(tk_hal_kv_del(k[0].c_str()), 0);
    char buf[200];
    int len = sizeof buf;
    ASSERT_EQ(tk_hal_kv_get(k[1].c_str(), buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "one");
    EXPECT_EQ(tk_hal_kv_set(k[1].c_str(), "uno", 3, 0), 0); // updated in place, not added again
    EXPECT_EQ(tk_hal_kv_set(k[2].c_str(), "two", 3, 0), 0); // into the freed item 0
    len = sizeof buf;
    ASSERT_EQ(tk_hal_kv_get(k[1].c_str(), buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "uno");

    // The whole key must match: a key that is a prefix of another is its own key.
    std::string longer;
    for (int n = 0; longer.empty() && n < 100000; n++)
        if (tk_kv_row((k[2] + std::to_string(n)).c_str()) == tk_kv_row(k[2].c_str()))
            longer = k[2] + std::to_string(n);
    len = sizeof buf;
    EXPECT_EQ(tk_hal_kv_get(longer.c_str(), buf, &len), -1);
    EXPECT_EQ(tk_hal_kv_get(k[2].substr(0, k[2].size() - 1).c_str(), buf, &len), -1);

    // 200 bytes are kept as their first 128; a 2-byte buffer gets 2.
    std::string big(200, 'v');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)('a' + i % 26);
    ASSERT_EQ(tk_hal_kv_set("big", big.data(), (int)big.size(), 0), 0);
    len = sizeof buf;
    ASSERT_EQ(tk_hal_kv_get("big", buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), big.substr(0, 128));
    len = 2;
    ASSERT_EQ(tk_hal_kv_get("big", buf, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(std::string(buf, 2), "ab");

    // A damaged file whose length field passes the value (and the row): a get
    // still gives at most the value's 128 bytes.
    {
        std::string file = tk_test_read(kv_file());
        size_t at = (size_t)tk_kv_row("big") * 392;
        ASSERT_EQ(file.compare(at, 3, "big"), 0) << "item 0 of its row";
        const char huge[4] = {'\xff', '\xff', '\xff', '\x7f'};
        file.replace(at + 192, 4, huge, 4);
        tk_test_write(kv_file(), file);
        std::vector<char> wide(4096);
        len = (int)wide.size();
        ASSERT_EQ(tk_hal_kv_get("big", wide.data(), &len), 0);
        EXPECT_EQ(std::string(wide.data(), len), big.substr(0, 128));
    }

    // Bad input.
    EXPECT_EQ(tk_hal_kv_set("", "x", 1, 0), -1);
    EXPECT_EQ(tk_hal_kv_set(std::string(64, 'k').c_str(), "x", 1, 0), -1);
    EXPECT_EQ(tk_hal_kv_set("x", "x", 0, 0), -1);
}

TEST(LinkkitKv, NoWritesAfterTheDataResetStarted)
{
    ASSERT_EQ(tk_hal_kv_set("before", "1", 1, 0), 0);
    std::string file = tk_test_read(kv_file());
    tk_data_reset_hooks_run();
    EXPECT_EQ(tk_hal_kv_set("after", "2", 1, 0), -1);
    EXPECT_EQ(tk_hal_kv_del("before"), -1);
    EXPECT_EQ(tk_test_read(kv_file()), file);
}

TEST(LinkkitDns, QueryBytes)
{
    uint8_t q[64];
    int n = tk_dns_build_query("ab.cde", 0x1234, q, sizeof q);
    const uint8_t expect[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'a', 'b', 3, 'c', 'd', 'e', 0,
                              0, 1, 0, 1};
    ASSERT_EQ(n, (int)sizeof expect);
    EXPECT_EQ(memcmp(q, expect, n), 0);
    EXPECT_EQ(tk_dns_build_query("a..b", 1, q, sizeof q), -1);
    EXPECT_EQ(tk_dns_build_query(std::string(70, 'a').c_str(), 1, q, sizeof q), -1);
}

// The answer to query with the given id: count A records (compressed names).
std::string answer(const uint8_t *query, int qlen, uint16_t id, int count)
{
    std::string r((const char *)query, qlen);
    r[0] = (char)(id >> 8);
    r[1] = (char)id;
    r[2] = (char)0x81;
    r[3] = (char)0x80;
    r[7] = (char)count;
    for (int i = 0; i < count; i++) {
        const char rec[] = {(char)0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, (char)(i + 1)};
        r.append(rec, sizeof rec);
    }
    return r;
}

TEST(LinkkitDns, LoopbackResolverAnswersAreChecked)
{
    tk_test_write(tk_test_root() + "/etc/linkkit_dns.conf", "not an address\n127.0.0.1\n");
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (struct sockaddr *)&sa, sizeof sa), 0) << strerror(errno);
    std::vector<uint16_t> ids;
    std::thread resolver([&] {
        for (int q = 0; q < 2; q++) {
            uint8_t query[512];
            struct sockaddr_in from;
            socklen_t fl = sizeof from;
            int n = (int)recvfrom(fd, query, sizeof query, 0, (struct sockaddr *)&from, &fl);
            if (n < 12)
                return;
            uint16_t id = (uint16_t)(query[0] << 8 | query[1]);
            ids.push_back(id);
            // A forged answer first (wrong id), a truncated one, then the real one with four addresses.
            for (const std::string &r : {answer(query, n, (uint16_t)(id + 1), 1), answer(query, n, id, 1).substr(0, n + 8),
                                         answer(query, n, id, 4)})
                sendto(fd, r.data(), r.size(), 0, (struct sockaddr *)&from, fl);
        }
    });
    char addrs[3][16];
    ASSERT_EQ(tk_dns_resolve("cloud.example", addrs), 3);
    EXPECT_STREQ(addrs[0], "10.0.0.1");
    EXPECT_STREQ(addrs[2], "10.0.0.3");
    ASSERT_EQ(tk_dns_resolve("cloud.example", addrs), 3);
    resolver.join();
    close(fd);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]); // random ids, not a constant
    // A dotted host needs no query.
    ASSERT_EQ(tk_dns_resolve("127.0.0.1", addrs), 1);
    EXPECT_STREQ(addrs[0], "127.0.0.1");
}

// TCP by name; reads end at the deadline with what they have, and a closed
// peer is not taken for a quiet one.
TEST(LinkkitTcp, ReadDeadlineAndPeerClose)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(14460);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, (struct sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    intptr_t fd = tk_hal_tcp_establish("localhost", 14460);
    ASSERT_GE(fd, 0);
    int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(tk_hal_tcp_write(fd, "hello", 5, 1000), 5);
    char buf[16];
    ASSERT_EQ(read(peer, buf, sizeof buf), 5);
    ASSERT_EQ(write(peer, "abc", 3), 3);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tk_hal_tcp_read(fd, buf, sizeof buf, 300), 3); // not full: the deadline ends it
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(tk_hal_tcp_read(fd, buf, sizeof buf, 50), 0); // nothing came
    close(peer);
    EXPECT_EQ(tk_hal_tcp_read(fd, buf, sizeof buf, 1000), -1); // closed, nothing read
    EXPECT_EQ(tk_hal_tcp_destroy(fd), 0);
    close(ls);
}

// The transport's lines are "[prt] ", the message and "\r\n".
TEST(LinkkitLog, TransportLinesAndKitLevels)
{
    tk_tbx_set_log_output_mode(2);
    tk_tbx_set_log_level(3);
    size_t before = tk_test_log_text().size();
    tk_hal_prt("dns server: %s", "127.0.0.1");
    tk_hal_log("linkkit", nullptr, 0, 2, "kit error %d", 7);
    std::string log = tk_test_log_text().substr(before);
    EXPECT_NE(log.find("[prt] dns server: 127.0.0.1\r\n"), std::string::npos) << log;
    size_t at = log.find("kit error 7");
    ASSERT_NE(at, std::string::npos) << log;
    size_t head = log.rfind('\n', at);
    EXPECT_NE(log.substr(head == std::string::npos ? 0 : head, at - head).find("{E}"), std::string::npos)
        << "kit level 2 is an error line: " << log;
}

// The transport's line is written whole: another thread's log lines at the same
// moment come before or after it, never between its "[prt] " and its message.
TEST(LinkkitLog, TransportLinesAreNotSplitByOtherThreads)
{
    tk_tbx_set_log_output_mode(2);
    tk_tbx_set_log_level(3);
    const int kLines = 500; // well within one log file, which a switch keeps
    std::thread other([] {
        for (int i = 0; i < kLines; i++)
            tk_log_info("beside the transport %d", i);
    });
    for (int i = 0; i < kLines; i++)
        tk_hal_prt("transport line %d", i);
    other.join();
    std::string log = tk_test_log_text();
    for (size_t at = log.find("[prt] "); at != std::string::npos; at = log.find("[prt] ", at + 1))
        ASSERT_NE(log.compare(at + 6, 2, "[{"), 0) << "a log line inside a transport line:\n" << log.substr(at, 200);
    EXPECT_EQ(tk_test_count(log, "[prt] transport line "), kLines);
}

// Timers ride on the soft timers: a start is one shot, a stop silences it.
TEST(LinkkitTimer, OneShotStopAndDelete)
{
    static std::atomic<int> fired{0};
    int t = tk_hal_timer_create("lk test", [](void *arg) { ++*(std::atomic<int> *)arg; }, &fired);
    ASSERT_GE(t, 0);
    ASSERT_EQ(tk_hal_timer_start(t, 100), 0);
    for (int i = 0; i < 100 && fired == 0; i++)
        usleep(10000);
    EXPECT_EQ(fired, 1);
    usleep(400000);
    EXPECT_EQ(fired, 1); // once only
    ASSERT_EQ(tk_hal_timer_start(t, 200), 0);
    ASSERT_EQ(tk_hal_timer_stop(t), 0);
    usleep(400000);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(tk_hal_timer_delete(t), 0);
}

} // namespace
