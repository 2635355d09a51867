// The LAN search service on the camera's LAN (tools/sandbox --peer), in this
// process with the application's side played here: the connected notice may come
// while eth0's address does not read back yet, as after a data reset, and the
// service must still take the address up once it does and answer searches; an
// address set waiting for the application's new address must not hold up a stop
// of the find task, the port's only reader.
#include "net_test_util.h"
#include "tk_jco.h"
#include "tk_os.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_root.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

testing::Environment *const env = testing::AddGlobalTestEnvironment(new PeerEnv);

std::atomic<void (*)(int *)> status_cb{nullptr};
std::atomic<int> net_type{1}; // wired; 0 while the application takes an address up
std::atomic<int> net_type_reads{0};

const tk_jco_hooks hooks = {
    [] {
        net_type_reads++;
        return net_type.load();
    },
    [](void (*cb)(int *)) {
        status_cb = cb;
        return 0;
    },
    nullptr, nullptr, nullptr, nullptr,
};

// The LAN tool's search from the peer: its output, "" when nobody answered.
std::string lan_search(void)
{
    std::string out;
    int rc = tk_test_peer_run("/usr/bin/python3 " + tk_test_tool("jcotool") + " --local 192.168.77.1 search --wait 1 2>&1",
                              &out);
    return rc == 0 ? out : "";
}

TEST(JcoAddress, ANoticeBeforeTheAddressIsTakenUpOnceTheAddressReadsBack)
{
    host_sh("ip addr flush dev eth0; ip link set eth0 up");
    tk_jco_hooks_register(&hooks);
    ASSERT_EQ(tk_api_jco_find_init(), 0);
    ASSERT_NE(status_cb.load(), nullptr);
    int connected = 2;
    status_cb.load()(&connected); // eth0 has no address yet
    sleep(2);                     // the find task waits for one meanwhile
    EXPECT_EQ(lan_search(), "") << "nothing can answer without an address";

    ASSERT_EQ(host_sh("ip addr add 192.168.77.40/24 dev eth0"), 0);
    std::string answer;
    ASSERT_TRUE(tk_test_wait_until([&] { return !(answer = lan_search()).empty(); }, 30000))
        << "the search stays unanswered";
    EXPECT_NE(answer.find("192.168.77.40"), std::string::npos) << answer;
}

// The id of the running task called name, -1 when there is none.
long task_id(const char *name)
{
    tk_task_view tasks[TK_TASK_MAX];
    int n = tk_task_snapshot(tasks, TK_TASK_MAX);
    for (int i = 0; i < n; i++)
        if (strcmp(tasks[i].name, name) == 0)
            return tasks[i].task_id;
    return -1;
}

void udp_send(const std::string &text, const char *ip, int port)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &to.sin_addr);
    EXPECT_EQ(sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              (ssize_t)text.size());
    close(sock);
}

// Runs after the test above: the service is up at 192.168.77.40.
TEST(JcoAddress, AStopRequestEndsTheWaitOfAnAddressSetForTheNewAddress)
{
    long find = task_id("tk_jco_find_task");
    ASSERT_GE(find, 0) << "the find task is not running";
    net_type = 0; // the application takes an address up: a set waits (up to 10 s)
    int before = net_type_reads;
    udp_send(std::string("IPSET ID=") + tk_jco_get_device_id() + "#IP=192.168.77.41#SubMask=255.255.255.0#"
                 "GateWay=192.168.77.1#",
             "192.168.77.40", 8002);
    ASSERT_TRUE(tk_test_wait_until([&] { return net_type_reads > before; }, tk_test_wait_ms(10000)))
        << "the set does not wait for the network type";

    ASSERT_EQ(tk_task_cancel(find), 0);
    int64_t stopped = tk_test_now_ms();
    int at_stop = net_type_reads;
    // The wait has 10 s to run without the stop; a few seconds cover a loaded machine.
    EXPECT_TRUE(tk_test_wait_until([&] { return task_id("tk_jco_find_task") != find; }, 5000))
        << "the find task still waits for the address after its stop request";
    int64_t took = tk_test_now_ms() - stopped;
    int extra = net_type_reads - at_stop;
    // Without the check each read follows the last at once (the stopped task's sleeps return).
    EXPECT_LE(extra, 2) << "the network type was read " << extra << " times after the stop request, in " << took
                        << " ms";
    // Keep the type at 0 until the old task is gone, so no set goes through.
    ASSERT_TRUE(tk_test_wait_until([&] { return task_id("tk_jco_find_task") != find; }, tk_test_wait_ms(20000)));
    net_type = 1;

    char ip[5][TOV_NET_IP_TEXT];
    tov_net_get_eth0_text(0, ip[0], ip[1], ip[2], ip[3], ip[4]);
    EXPECT_STREQ(ip[0], "192.168.77.40") << "a stopped set changed the address";
    // The watchdog starts the find task again, which answers the tool.
    std::string answer;
    EXPECT_TRUE(tk_test_wait_until([&] { return !(answer = lan_search()).empty(); }, tk_test_wait_ms(30000)))
        << "the search stays unanswered after the restart";
}

} // namespace
