// The LAN search service on the camera's LAN (tools/sandbox --peer), in this
// process with the application's side played here: the connected notice may come
// while eth0's address does not read back yet, as after a data reset, and the
// service must still take the address up once it does and answer searches.
#include "net_test_util.h"
#include "tk_jco.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_root.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

testing::Environment *const env = testing::AddGlobalTestEnvironment(new PeerEnv);

std::atomic<void (*)(int *)> status_cb{nullptr};

const tk_jco_hooks hooks = {
    [] { return 1; }, // wired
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

} // namespace
