// A real time server: chronyd from Debian, serving the machine's time on port 123
// of the LAN peer without touching any clock (-x). The time module of a camera
// root whose clock stands in 1970 sets it from that server through the shipped
// server table.
#include "tk_os.h"
#include "tk_syscfg.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tov_sntp.h"
#include "tov_time.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex lock;
std::condition_variable changed;
int calls, source;
tov_date_time set_to;

void on_set(void *context, int src, const tov_date_time *rec)
{
    std::lock_guard<std::mutex> guard(lock);
    calls++;
    source = src;
    set_to = *rec;
    changed.notify_all();
}

// True once something answers an SNTP request on the peer's port 123.
bool server_answers(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(123);
    inet_pton(AF_INET, getenv("TK_PEER_ADDR"), &sa.sin_addr);
    bool ok = false;
    if (connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0) {
        uint8_t req[TOV_NTP_PACKET], reply[128];
        struct timeval now;
        gettimeofday(&now, nullptr);
        tov_ntp_build_request(req, &now);
        struct pollfd p = {fd, POLLIN, 0};
        ok = send(fd, req, sizeof req, 0) == (ssize_t)sizeof req && poll(&p, 1, 200) == 1 &&
             recv(fd, reply, sizeof reply, 0) >= TOV_NTP_PACKET;
    }
    close(fd);
    return ok;
}

double machine_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double camera_seconds(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

TEST(SntpServer, ARootStartingIn1970TakesTheServersTime)
{
    ASSERT_TRUE(tk_test_has_peer());
    // The camera's side of the LAN, as a lease would set it.
    ASSERT_EQ(tk_test_run({"/sbin/ip", "addr", "add", "192.168.77.2/24", "dev", "eth0"}), 0);
    ASSERT_EQ(tk_test_run({"/sbin/ip", "link", "set", "eth0", "up"}), 0);
    bool up = false;
    for (int i = 0; i < 50 && !up; i++)
        if (!(up = server_answers()))
            usleep(100000);
    ASSERT_TRUE(up) << tk_test_read(std::string(getenv("TK_PEER_DIR")) + "/chrony.log");

    struct timeval epoch = {1000, 0};
    ASSERT_EQ(tk_wallclock_set(&epoch), 0);
    ASSERT_LT(camera_seconds(), 86400.0) << "the camera starts in 1970";

    // The shipped table names the LAN's time server.
    tov_sntp_table table;
    tov_sntp_table_load(&table);
    ASSERT_EQ(table.count, 1);
    EXPECT_STREQ(table.url[0], "udp://192.168.77.1:123");

    ASSERT_EQ(tk_api_syscfg_module_init(), 0);
    tov_TIME_set_callback(on_set, nullptr);
    ASSERT_EQ(tov_TIME_init(nullptr), 0);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [] { return calls > 0; }));
        EXPECT_EQ(source, TOV_TIME_SRC_NET);
        EXPECT_GT(set_to.year, 2020);
    }
    EXPECT_NEAR(camera_seconds(), machine_seconds(), 1.0);
    EXPECT_EQ(tov_TIME_is_set(), 0);
    // Another program of the root reads the same offset: near 0 against the
    // machine's clock that chronyd serves.
    std::string raw = tk_test_read(tk_test_root() + "/tmp/board/rtc_offset");
    ASSERT_EQ(raw.size(), sizeof(int64_t));
    int64_t offset_us;
    memcpy(&offset_us, raw.data(), sizeof offset_us);
    EXPECT_LT(llabs(offset_us), 1000000);

    // The task keeps the server that answered for its next passes.
    ASSERT_EQ(tk_task_destroy(ntpc.task), 0);
    EXPECT_EQ(ntpc.last_good, 0);
    EXPECT_EQ(ntpc.failures, 0);
}

} // namespace
