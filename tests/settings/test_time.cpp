// The time module in one process: date arithmetic, local time by the zone, the
// clock set from the cloud, and SNTP passes against scripted time servers on the
// sandbox's loopback (port 123 of 127.0.0.2 and up): well-formed and malformed
// replies, table entries of every form, and the return to all servers after a
// run of failures.
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tov_sntp.h"
#include "tov_time.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// seen_lock guards the three values below, because the module's callback and the test's checks may
// run on different threads.
std::mutex seen_lock;
// seen_calls is also the context pointer registered in TimeEnv, so the callback can check that it
// gets back the same address it was given.
int seen_calls, seen_source;
tov_date_time seen_rec;

// The callback copies the whole record. It keeps only the latest call, so tests compare
// seen_count() before and after an action to tell whether that action reported a time.
void seen_cb(void *context, int source, const tov_date_time *rec)
{
    std::lock_guard<std::mutex> guard(seen_lock);
    seen_calls++;
    seen_source = source;
    seen_rec = *rec;
    // A mismatch here means the module passed some other context than the one registered with
    // tov_TIME_set_callback.
    EXPECT_EQ(context, &seen_calls);
}

// This reads the count under the lock. Tests take it before an action and compare it afterwards.
int seen_count(void)
{
    std::lock_guard<std::mutex> guard(seen_lock);
    return seen_calls;
}

// A leading comment line is always written, so an empty list leaves a table file that holds a
// comment and no server.
void write_table(const std::vector<std::string> &urls)
{
    std::string text = "# test table\n";
    for (const std::string &u : urls)
        text += u + "\n";
    tk_test_write(tk_test_root() + TOV_SNTP_TABLE_FILE, text);
}

// This runs once before every test in the program, so the module's task, the zone and the callback
// exist for all of them.
class TimeEnv : public testing::Environment {
public:
    void SetUp() override
    {
        // The configuration module is initialised first, so the zone set on the next line has
        // somewhere to go before the time module starts.
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        // UTC+13 has no zone index: refused, but the module runs.
        tk_api_syscfg_set_sys_time_zone(46800000);
        // The empty table is written before tov_TIME_init, so the module's task finds no server.
        write_table({}); // the task of the module asks no one here
        // The callback is registered before init, so every time the module reports from then on
        // reaches seen_cb.
        tov_TIME_set_callback(seen_cb, &seen_calls);
        ASSERT_EQ(tov_TIME_init(nullptr), 0);
        tov_date_time now;
        EXPECT_EQ(tov_TIME_get_now(&now), 0) << "an invalid zone does not stop the module";
        // A null output is refused with 16 rather than written through.
        EXPECT_EQ(tov_TIME_get_now(nullptr), 16);
        // is_set answers 16 until some source sets the clock. TimeCloud checks that it answers 0
        // after a cloud time.
        EXPECT_EQ(tov_TIME_is_set(), 16) << "nothing has set the clock yet";
    }
};
// googletest owns the registered environment and runs its SetUp before the first test.
testing::Environment *const env = testing::AddGlobalTestEnvironment(new TimeEnv);

// The fields go in the order year, month, day, hour, minute, second, weekday. The casts narrow the
// ints to the record's field widths, and the weekday defaults to 0.
tov_date_time date(int y, int mo, int d, int h, int mi, int s, int wd = 0)
{
    return {(uint16_t)y, (uint8_t)mo, (uint8_t)d, (uint8_t)h, (uint8_t)mi, (uint8_t)s, wd};
}

// Formatting the record as one string lets a whole record be compared in a single EXPECT_EQ and
// printed when it fails.
std::string text(const tov_date_time &r)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d w%d", r.year, r.month, r.day, r.hour, r.minute,
             r.second, r.weekday);
    return buf;
}

// Pinning fixes the wallclock at this instant for every reader. TimeZone later releases it with
// tk_wallclock_pin(nullptr).
void pin(time_t seconds, long us = 0)
{
    struct timeval tv = {seconds, us};
    tk_wallclock_pin(&tv);
}

TEST(TimeCalc, SecondsWeekdaysAndRecordsWithoutDate)
{
    tov_date_time march = date(2000, 3, 1, 0, 0, 0);
    // From 1970-01-01 to 2000-01-01 is 10957 days, and January plus a leap February add 60 more.
    // That gives 11017 days, and 11017 * 86400 = 951868800.
    EXPECT_EQ(tov_TIME_to_seconds(&march), 951868800u);
    tov_date_time day2 = date(0, 0, 2, 1, 0, 0);
    // A record with year and month 0 counts its day as whole days: 2 * 86400 + 3600 = 176400.
    EXPECT_EQ(tov_TIME_to_seconds(&day2), 176400u);
    // A null record converts to 0 instead of being read.
    EXPECT_EQ(tov_TIME_to_seconds(nullptr), 0u);
    // 2021-06-08 was a Tuesday, so Monday counts as 1.
    EXPECT_EQ(tov_TIME_weekday(2021, 6, 8), 2);
    tov_date_time rec;
    // Zero seconds gives the all-zero record, not 1970-01-01, so 0 stands for "no date".
    tov_TIME_from_seconds(&rec, 0);
    EXPECT_EQ(text(rec), "0000-00-00 00:00:00 w0");
    // 86400 + 3661 is one day plus 1:01:01. 1970-01-02 was a Friday, hence w5.
    tov_TIME_from_seconds(&rec, 86400 + 3661);
    EXPECT_EQ(text(rec), "1970-01-02 01:01:01 w5");

    // Against the C library, over leap days, century years and the 32-bit end.
    for (time_t t = 86400; t < 4000000000; t += 86400 * 13 + 4567) {
        tov_TIME_from_seconds(&rec, t);
        struct tm tm;
        gmtime_r(&t, &tm);
        ASSERT_EQ(tov_TIME_to_seconds(&rec), (uint32_t)t) << text(rec);
        // The C library counts Sunday as 0, while the module counts it as 7.
        ASSERT_EQ(rec.weekday, tm.tm_wday == 0 ? 7 : tm.tm_wday) << text(rec);
        ASSERT_EQ(tov_TIME_weekday(rec.year, rec.month, rec.day), rec.weekday) << text(rec);
    }
}

TEST(TimeCalc, TheClockTickCarriesIntoTheDate)
{
    struct Row {
        tov_date_time from;
        const char *to;
    } rows[] = {
        {date(2024, 2, 28, 23, 59, 59, 3), "2024-02-29 00:00:00 w4"},
        {date(2023, 2, 28, 23, 59, 59, 2), "2023-03-01 00:00:00 w3"},
        {date(2000, 2, 28, 23, 59, 59, 1), "2000-02-29 00:00:00 w2"},
        {date(2100, 2, 28, 23, 59, 59, 7), "2100-03-01 00:00:00 w1"},
        {date(2023, 12, 31, 23, 59, 59, 7), "2024-01-01 00:00:00 w1"},
        {date(2023, 4, 30, 23, 59, 59, 7), "2023-05-01 00:00:00 w1"},
        {date(2023, 4, 29, 12, 59, 59, 6), "2023-04-29 13:00:00 w6"},
        {date(0, 0, 2, 23, 59, 59), "0000-00-03 00:00:00 w0"},
    };
    for (Row &r : rows) {
        // Each row is one second before a boundary. 2100 is a century year and not a leap year,
        // and a weekday of 7 wraps to 1. The last row has no date, so its day simply counts on and
        // its weekday stays 0.
        tov_TIME_add_second(&r.from);
        EXPECT_EQ(text(r.from), r.to);
    }
}

TEST(TimeZone, IndexesAndLocalWeekTimes)
{
    struct Row {
        int index;
        int result;
    } rows[] = {{0, 0}, {1, 0}, {9, 0}, {25, 0}, {49, 0}, {50, 16}, {-1, 16}};
    for (const Row &r : rows)
        EXPECT_EQ(tov_TIME_Set_Zone(r.index, 0, 0), r.result) << r.index;
    // Offsets are given in milliseconds: +8 h maps to 9, -5 h to 35 and +5:30 to 15. +13 h has no
    // index and gives -1.
    EXPECT_EQ(tov_TIME_zone_index(28800000), 9);
    EXPECT_EQ(tov_TIME_zone_index(-18000000), 35);
    EXPECT_EQ(tov_TIME_zone_index(19800000), 15);
    EXPECT_EQ(tov_TIME_zone_index(46800000), -1);

    // UTC+8, local Monday 2021-06-07 10:00 (UTC 02:00).
    tk_api_syscfg_set_sys_time_zone(28800000);
    time_t monday_utc = 1623031200; // 2021-06-07 02:00:00 UTC
    pin(monday_utc);
    uint32_t out = 0;
    // 8 * 3600 + 30 * 60 = 30600 s past local midnight. With weekday 7 the result is 1622939400,
    // which is 91800 s (25.5 h) before the pinned instant.
    ASSERT_EQ(tov_TIME_relative_time_to_utc_time(&out, 8 * 3600 + 30 * 60, 7), 0);
    EXPECT_EQ(out, 1622939400u) << "Sunday 2021-06-06 08:30 local is yesterday: 00:30 UTC";
    // 1623171600 - 1623031200 = 140400 s = 39 h after Monday 02:00 UTC, which is Tuesday 17:00
    // UTC.
    tov_TIME_relative_time_to_utc_time(&out, 3600, 3);
    EXPECT_EQ(out, 1623171600u) << "the coming Wednesday 01:00 local: Tuesday 17:00 UTC";
    tov_TIME_relative_time_to_utc_time(&out, 0, 1);
    // 1623024000 is 2021-06-07 00:00 UTC, and local midnight in UTC+8 lies 8 h before it.
    EXPECT_EQ(out, 1623024000u - 8 * 3600) << "today's local midnight";
    int tod = -1, wd = -1;
    tov_TIME_utc_to_relative_time(&tod, &wd, 1623171600u);
    EXPECT_EQ(tod, 3600);
    EXPECT_EQ(wd, 3);
    // Sunday 16:00 UTC is already Monday in UTC+8.
    tov_TIME_utc_to_relative_time(&tod, &wd, 1622995199u);
    EXPECT_EQ(tod, 86399);
    EXPECT_EQ(wd, 7);
    tov_TIME_utc_to_relative_time(&tod, &wd, 1622995200u);
    EXPECT_EQ(tod, 0);
    EXPECT_EQ(wd, 1);

    // UTC-5: the same instant is Sunday 21:00 local, the week's last day, so
    // Monday is six days back.
    tk_api_syscfg_set_sys_time_zone(-18000000);
    // 1623031200 - 1622440800 = 590400 s, which is six days and 20 h before Monday 02:00 UTC,
    // landing on Monday 05-31 06:00 UTC.
    tov_TIME_relative_time_to_utc_time(&out, 3600, 1);
    EXPECT_EQ(out, 1622440800u) << "Monday 2021-05-31 01:00 local is 06:00 UTC";
    // The pin and the zone go back to the real clock and UTC, so later tests in this program do
    // not inherit them.
    tk_wallclock_pin(nullptr);
    tk_api_syscfg_set_sys_time_zone(0);
}

TEST(TimeCloud, TheCloudSetsTheRootsClock)
{
    int calls = seen_count();
    int64_t before = tk_wallclock_offset_us();
    // Zero and negative times return 0 but change nothing.
    EXPECT_EQ(tov_TIME_set_from_cloud(0), 0);
    EXPECT_EQ(tov_TIME_set_from_cloud(-5000), 0);
    EXPECT_EQ(seen_count(), calls) << "0 is ignored, a refused time is not reported";
    EXPECT_EQ(tk_wallclock_offset_us(), before);

    // The argument is in milliseconds since 1970. The reported record drops the 500 ms.
    EXPECT_EQ(tov_TIME_set_from_cloud(1623110400500), 0); // 2021-06-08 00:00:00.5
    EXPECT_EQ(seen_count(), calls + 1);
    EXPECT_EQ(seen_source, TOV_TIME_SRC_NET);
    EXPECT_EQ(text(seen_rec), "2021-06-08 00:00:00 w2");
    // The clock runs on after the set, so the check allows a 1 s tolerance.
    EXPECT_NEAR((double)tov_TIME_now_ms(), 1623110400500.0, 1000.0);
    EXPECT_EQ(tov_TIME_is_set(), 0);
    // The offset belongs to the root: a second program of it sees the same time.
    std::string raw = tk_test_read(tk_test_root() + "/tmp/board/rtc_offset");
    ASSERT_EQ(raw.size(), sizeof(int64_t));
    int64_t shared;
    memcpy(&shared, raw.data(), sizeof shared);
    EXPECT_EQ(shared, tk_wallclock_offset_us());
    tov_date_time now;
    ASSERT_EQ(tov_TIME_get_now(&now), 0);
    EXPECT_EQ(now.year, 2021);
}

TEST(TimePacket, RequestBytesAndReplyChecks)
{
    struct timeval at = {1623110400, 500000}; // 2021-06-08 00:00:00.5 UTC
    uint8_t req[TOV_NTP_PACKET];
    // The request is built from the given time, not from the clock, so its bytes are fixed.
    tov_ntp_build_request(req, &at);
    const uint8_t head[16] = {0x1B, 0, 4, 0xFA, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(req, head, sizeof head), 0);
    for (int i = 16; i < 40; i++)
        ASSERT_EQ(req[i], 0) << i;
    const uint8_t transmit[8] = {0xE4, 0x69, 0x31, 0x80, 0x7F, 0xFF, 0xFF, 0xFA}; // 3832099200, 2147483642
    // 1623110400 + 2208988800 = 3832099200 seconds since 1900. The fraction 2147483642 is just
    // under half of 2^32.
    EXPECT_EQ(memcmp(req + 40, transmit, 8), 0);
    struct timeval back;
    // Converting the transmit stamp back gives 500000 µs within 1.
    tov_ntp_stamp_to({3832099200u, 2147483642u}, &back);
    EXPECT_EQ(back.tv_sec, 1623110400);
    EXPECT_NEAR(back.tv_usec, 500000, 1);

    // The reply is built from the first four bytes, with the rest zero.
    uint8_t good[TOV_NTP_PACKET] = {0x1C, 2, 4, 0xEC};
    // The request's transmit stamp is copied into the reply's originate field, which is how a
    // reply is matched to its request.
    memcpy(good + 24, req + 40, 8);
    memcpy(good + 40, transmit, 8);
    struct Row {
        const char *what;
        size_t len;
        int at, value;
        tov_ntp_reject why;
    } rows[] = {
        {"well formed", 48, 0, 0x1C, TOV_NTP_OK},
        {"version 4 with extra bytes", 60, 0, 0x24, TOV_NTP_OK},
        {"1 byte", 1, 0, 0x1C, TOV_NTP_SHORT},
        {"47 bytes", 47, 0, 0x1C, TOV_NTP_SHORT},
        {"leap 3", 48, 0, 0xDC, TOV_NTP_UNSYNCED},
        {"version 2", 48, 0, 0x14, TOV_NTP_VERSION},
        {"client mode", 48, 0, 0x1B, TOV_NTP_MODE},
        {"broadcast mode", 48, 0, 0x1D, TOV_NTP_MODE},
        {"stratum 0", 48, 1, 0, TOV_NTP_STRATUM},
        {"stratum 16", 48, 1, 16, TOV_NTP_STRATUM},
        {"wrong originate", 48, 31, 0x7B, TOV_NTP_ORIGINATE},
    };
    // Each row changes one byte of a copy of the good reply and passes its own length. The 64-byte
    // buffer gives the 60-byte case zero bytes to read past the packet.
    for (const Row &r : rows) {
        uint8_t reply[64] = {};
        memcpy(reply, good, sizeof good);
        // The "wrong originate" row sets byte 31 so that it no longer equals the request's byte
        // 47.
        reply[r.at] = (uint8_t)r.value;
        tov_ntp_stamp got = {0, 0};
        EXPECT_EQ(tov_ntp_check_reply(reply, r.len, req, &got), r.why) << r.what;
        if (r.why == TOV_NTP_OK) {
            EXPECT_EQ(got.seconds, 3832099200u) << r.what;
        }
    }
    uint8_t zero[TOV_NTP_PACKET];
    memcpy(zero, good, sizeof good);
    // With the transmit stamp zeroed the reply is refused, and a null output pointer is accepted.
    memset(zero + 40, 0, 8);
    EXPECT_EQ(tov_ntp_check_reply(zero, sizeof zero, req, nullptr), TOV_NTP_NO_TRANSMIT);
}

TEST(TimeUrl, TableEntriesAndTheirForms)
{
    struct Row {
        const char *url;
        int rc;
        const char *transport, *host;
        int port;
    } rows[] = {
        {"udp://pool.example:123", 0, "udp", "pool.example", 123},
        {" udp :// 127.0. 0.2 : 123 ", 0, "udp", "127.0.0.2", 123},
        {"ntp://127.0.0.2:123", 0, "ntp", "127.0.0.2", 123},
        {"udp://127.0.0.2", -1, "", "", 0},
        {"127.0.0.2:123", -1, "", "", 0},
        {"transports://127.0.0.2:123", -1, "", "", 0},
    };
    // Blanks anywhere in an entry are dropped. A missing port, a missing transport or a transport
    // word the parser does not take fails with -1.
    for (const Row &r : rows) {
        tov_sntp_url u = {};
        EXPECT_EQ(tov_sntp_url_parse(r.url, &u), r.rc) << r.url;
        if (r.rc == 0) {
            EXPECT_STREQ(u.transport, r.transport);
            EXPECT_STREQ(u.host, r.host);
            EXPECT_EQ(u.port, r.port);
        }
    }
    // 6 + 245 + 4 = 255 characters are accepted, and one more character is refused.
    std::string longest = "udp://" + std::string(245, 'h') + ":123"; // 255 characters
    tov_sntp_url u;
    EXPECT_EQ(tov_sntp_url_parse(longest.c_str(), &u), 0);
    EXPECT_EQ(tov_sntp_url_parse((longest + "4").c_str(), &u), -1) << "256 characters";

    // The table file: comments, blank lines, overlong lines, at most 11 entries.
    std::string text = "# c\n\n  udp://a:123  # first\n" + std::string(2000, 'x') + "\nudp://b:123\n";
    // With a, b and n0..n11 there are 14 entries. Only the first 11 are kept, so slot 10 holds n8.
    for (int i = 0; i < 12; i++)
        text += "udp://n" + std::to_string(i) + ":123\n";
    tk_test_write(tk_test_root() + TOV_SNTP_TABLE_FILE, text);
    tov_sntp_table table;
    tov_sntp_table_load(&table);
    ASSERT_EQ(table.count, 11);
    EXPECT_STREQ(table.url[0], "udp://a:123");
    EXPECT_STREQ(table.url[1], "udp://b:123");
    EXPECT_STREQ(table.url[10], "udp://n8:123");
    // The empty table is restored so the module's task still asks no one.
    write_table({});
}

/* Scripted time servers on the sandbox's loopback. */

enum class Reply { good, silent, one_byte, client_mode, stratum0, wrong_originate };

// Adding TOV_NTP_UNIX_OFFSET turns Unix seconds into the NTP count the servers send.
const uint32_t server_seconds = 1893456000u + TOV_NTP_UNIX_OFFSET; // 2030-01-01 00:00:00 UTC

// A UDP responder bound to one loopback address and port. It counts and answers requests on its
// own thread until it is destroyed, and answer() changes the form of the replies that follow.
class TimeServer {
public:
    explicit TimeServer(const char *addr, int port = 123) : addr_(addr)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, addr, &sa.sin_addr);
        int on = 1;
        // SO_REUSEADDR is set before bind. A failed bind is only reported, so the test goes on
        // with a server that never hears anything.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        EXPECT_EQ(bind(fd_, (struct sockaddr *)&sa, sizeof sa), 0) << addr << ":" << port << " " << strerror(errno);
        // The thread starts last, so serve() only ever sees a socket that bind has already been
        // called on.
        thread_ = std::thread([this] { serve(); });
    }
    ~TimeServer()
    {
        // serve() checks stop_ after every 20 ms poll, so the join returns soon after. The socket
        // is closed only after that, once the thread no longer uses it.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    void answer(Reply r, int delay_ms = 0)
    {
        // Both values are atomics read per request, so the change takes effect from the next
        // request on.
        reply_ = r;
        delay_ms_ = delay_ms;
    }
    // The requests seen so far, after waiting up to 2 s for at least expect of
    // them (the server counts on its own thread).
    int requests(int expect = 0) const
    {
        for (int i = 0; i < 200 && requests_ < expect; i++)
            usleep(10000);
        return requests_;
    }
    // The URL always names port 123, whatever port the server was bound to.
    std::string url() const { return std::string("udp://") + addr_ + ":123"; }

private:
    void serve()
    {
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            // A short poll timeout keeps the loop checking stop_.
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t req[128];
            struct sockaddr_in from;
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd_, req, sizeof req, 0, (struct sockaddr *)&from, &fl);
            // Datagrams shorter than a full packet are dropped without being counted.
            if (n < TOV_NTP_PACKET)
                continue;
            // The request is counted before the reply form is chosen, so a silent server still
            // counts what it ignores.
            requests_++;
            uint8_t out[TOV_NTP_PACKET] = {0x1C, 2, 4, 0xEC, 0, 0, 0, 0, 0, 0, 0, 0x20};
            // The request's transmit stamp becomes the reply's originate field, as
            // tov_ntp_check_reply expects.
            memcpy(out + 24, req + 40, 8);
            // The same time goes at offsets 32 and 40, each with a 0x40 fraction byte (0.25 s).
            for (int at : {32, 40}) {
                uint32_t s = htonl(server_seconds);
                memcpy(out + at, &s, 4);
                out[at + 4] = 0x40; // .25 s
            }
            size_t len = sizeof out;
            switch (reply_.load()) {
            case Reply::silent: continue;
            case Reply::one_byte: len = 1; break;
            case Reply::client_mode: out[0] = 0x1B; break;
            case Reply::stratum0: out[1] = 0; break;
            // Flipping a bit at offset 31 breaks the originate match. Offset 47 is also flipped.
            case Reply::wrong_originate: out[47] ^= 1; out[31] ^= 1; break;
            case Reply::good: break;
            }
            // The delay lets a test make a good server answer after a bad one.
            if (delay_ms_)
                usleep(delay_ms_ * 1000);
            // The reply goes back to the sender's address and port.
            sendto(fd_, out, len, 0, (struct sockaddr *)&from, fl);
        }
    }

    std::string addr_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<Reply> reply_{Reply::good};
    std::atomic<int> delay_ms_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// This builds a table in memory, without the table file. snprintf cuts a URL at TOV_SNTP_URL_LEN,
// and the count is not checked against the table size.
tov_sntp_table table_of(const std::vector<std::string> &urls)
{
    tov_sntp_table t = {};
    for (const std::string &u : urls)
        snprintf(t.url[t.count++], TOV_SNTP_URL_LEN, "%s", u.c_str());
    return t;
}

// The camera's clock, as an offset from the scripted servers' time in seconds.
double off_server_time(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    // A result of 0 means the camera's clock equals the servers' transmit stamp, including its
    // 0.25 s.
    return (double)tv.tv_sec + tv.tv_usec / 1e6 - (server_seconds - TOV_NTP_UNIX_OFFSET + 0.25);
}

void set_clock(time_t seconds)
{
    // Unlike pin(), this sets the clock through the wallclock's offset, which the SNTP tests read
    // back. The ASSERT only leaves this helper.
    struct timeval tv = {seconds, 0};
    ASSERT_EQ(tk_wallclock_set(&tv), 0);
}

TEST(TimeSntp, MalformedRepliesLeaveTheClockAlone)
{
    TimeServer server("127.0.0.2");
    tov_sntp_table table = table_of({server.url()});
    for (Reply r : {Reply::one_byte, Reply::client_mode, Reply::stratum0, Reply::wrong_originate, Reply::silent}) {
        // Moving the clock to 1970 first makes any accepted reply show as a jump of decades.
        set_clock(1000); // 1970
        int64_t offset = tk_wallclock_offset_us();
        int calls = seen_count();
        server.answer(r);
        tov_sntp_client c = {-1, 0, -1};
        // Each malformed form makes the pass fail within its 300 ms limit, without touching the
        // offset or reporting.
        EXPECT_EQ(tov_sntp_pass(&c, &table, 300), -1) << (int)r;
        EXPECT_EQ(tk_wallclock_offset_us(), offset) << (int)r;
        EXPECT_EQ(seen_count(), calls) << (int)r;
        // last_good stays -1 because no server has answered well.
        EXPECT_EQ(c.last_good, -1);
    }
    server.answer(Reply::good);
    tov_sntp_client c = {-1, 0, -1};
    // The good reply is taken, and the clock lands within 0.5 s of the server's time.
    ASSERT_EQ(tov_sntp_pass(&c, &table, 2000), 0);
    EXPECT_NEAR(off_server_time(), 0.0, 0.5);
    EXPECT_EQ(seen_source, TOV_TIME_SRC_NET);
    EXPECT_EQ(text(seen_rec), "2030-01-01 00:00:00 w2");
    EXPECT_EQ(c.last_good, 0);
    // Six requests were made: one per malformed pass and one for the good pass, so each pass asks
    // the single server once.
    EXPECT_EQ(server.requests(6), 6);
}

TEST(TimeSntp, ABadAnswerDoesNotHideAGoodOne)
{
    TimeServer bad("127.0.0.2"), good("127.0.0.3");
    // The bad server answers at once, and the good one 100 ms later.
    bad.answer(Reply::wrong_originate);
    good.answer(Reply::good, 100);
    set_clock(1000);
    tov_sntp_table table = table_of({bad.url(), good.url()});
    tov_sntp_client c = {-1, 0, -1};
    // The pass does not stop at the first, malformed answer. last_good is the good server's index
    // in the table.
    ASSERT_EQ(tov_sntp_pass(&c, &table, 3000), 0);
    EXPECT_EQ(c.last_good, 1);
    EXPECT_NEAR(off_server_time(), 0.0, 0.5);
}

TEST(TimeSntp, EntryFormsThatAreSentAndThoseThatAreNot)
{
    // The second server, on port 37 of the same address, catches any request sent to that port.
    TimeServer server("127.0.0.2"), port37("127.0.0.2", 37);
    struct Row {
        const char *url;
        bool sent;
    } rows[] = {
        {"udp://127.0 .0.2:123", true}, // a blank inside the host is removed
        {"ntp://127.0.0.2:123", true},  // any transport but tcp is UDP
        {"UDP://127.0.0.2:123", true},
        {"udp://127.0.0.2:37", false},  // no protocol serves port 37
        {"tcp://127.0.0.2:123", false}, // nor TCP
        {"udp:/127.0.0.2:123", false},
        {"udp://no-such-host.invalid:123", false},
    };
    for (const Row &r : rows) {
        set_clock(1000);
        int before = server.requests();
        tov_sntp_table table = table_of({r.url});
        tov_sntp_client c = {-1, 0, -1};
        EXPECT_EQ(tov_sntp_pass(&c, &table, 1000), r.sent ? 0 : -1) << r.url;
        if (!r.sent)
            usleep(100000); // time for a stray request to show
        // A sent entry waits for one more request. An entry that was not sent waits for none and
        // must leave the count unchanged.
        EXPECT_EQ(server.requests(r.sent ? before + 1 : 0), before + (r.sent ? 1 : 0)) << r.url;
        if (r.sent) {
            EXPECT_NEAR(off_server_time(), 0.0, 0.5) << r.url;
        }
    }
    // No entry of any form reached port 37.
    EXPECT_EQ(port37.requests(), 0);
}

TEST(TimeSntp, AfterFiveFailedPassesEveryServerIsAskedAgain)
{
    TimeServer a("127.0.0.2"), b("127.0.0.3"), d("127.0.0.4");
    a.answer(Reply::silent);
    d.answer(Reply::silent);
    tov_sntp_table table = table_of({a.url(), b.url(), d.url()});
    tov_sntp_client c = {-1, 0, -1};
    // Only b answers, so last_good becomes 1, and each server was asked once.
    ASSERT_EQ(tov_sntp_pass(&c, &table, 2000), 0) << "the first pass asks everyone";
    EXPECT_EQ(c.last_good, 1);
    EXPECT_EQ(a.requests(1) + b.requests(1) + d.requests(1), 3);

    // The good server falls silent: five passes ask it alone, as the task counts
    // them; the sixth asks all and forgets it.
    b.answer(Reply::silent);
    // The test increments failures itself after each failed pass. While it stays below five, only
    // the last good server, b, is asked.
    for (int pass = 1; pass <= 5; pass++) {
        EXPECT_EQ(tov_sntp_pass(&c, &table, 200), -1);
        c.failures++;
        EXPECT_EQ(a.requests(), 1) << pass;
        EXPECT_EQ(b.requests(1 + pass), 1 + pass);
        EXPECT_EQ(d.requests(), 1) << pass;
    }
    d.answer(Reply::good);
    // After five failures the pass asks every server. d now answers well and becomes last_good.
    ASSERT_EQ(tov_sntp_pass(&c, &table, 2000), 0);
    EXPECT_EQ(a.requests(2), 2);
    // b's count of 7 is its first request, plus five lone passes, plus the final pass.
    EXPECT_EQ(b.requests(7), 7);
    EXPECT_EQ(d.requests(2), 2);
    EXPECT_EQ(c.last_good, 2);
}

} // namespace
