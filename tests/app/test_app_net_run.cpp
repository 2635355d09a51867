// tovapp on a LAN of its own (the peer serves DHCP and time): with the network
// there at start the first initialisation takes it, sets the clock from the LAN's
// time server and loads the plans; with the network coming a minute later the
// main loop catches up once and the LAN search answers. Each root's clock starts
// in 1970.
#include "tk_app_test.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int64_t machine_us(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// The root's clock offset against the machine's clock (shared by its programs).
int64_t offset_us(const std::string &root)
{
    std::string raw = tk_test_read(root + "/tmp/board/rtc_offset");
    int64_t v = 0;
    if (raw.size() == sizeof v)
        memcpy(&v, raw.data(), sizeof v);
    return v;
}

// A fresh root whose camera clock shows 1970, logging information lines too.
std::string root_in_1970(const std::string &name)
{
    std::string root = tk_test_tmpdir() + "/" + name;
    EXPECT_EQ(tk_test_mkroot(root), 0);
    tk_test_write(root + "/data/tk_log_config.json", "{}");
    int64_t offset = 1000000000LL - machine_us(); // 1000 s after the epoch
    tk_test_write(root + "/tmp/board/rtc_offset", std::string(reinterpret_cast<const char *>(&offset), sizeof offset));
    return root;
}

// The network path of a start: each line of the clock, the plans and the media
// bridge once, in order, with the clock taken from the LAN.
void expect_network_taken_up(const AppRun &run, const std::string &log, const std::string &after)
{
    size_t from = log.find(after);
    ASSERT_NE(from, std::string::npos) << log;
    size_t ntp = log.find("ntp is finished", from), notify = log.find("---->>tk_app_time_notify", from),
           offset_set = log.find("tk_app_stream_set_time enter", from);
    ASSERT_NE(ntp, std::string::npos) << log;
    EXPECT_LT(llabs(offset_us(run.root)), 1000000) << "the camera's clock is the LAN's (the machine's)";
    // The first main key frame after the clock became known puts the frames on the
    // wall clock; from it on they reach the media bridge.
    ASSERT_NE(notify, std::string::npos) << log;
    EXPECT_NE(offset_set, std::string::npos) << log;
    EXPECT_LT(notify, offset_set);
    EXPECT_EQ(tk_test_count(log, "startime:"), 1) << "the plans load once\n" << log;
    EXPECT_EQ(tk_test_count(log, "tk_app_media_net_cb: 2"), 1) << "the stream side heard of the address";
    std::string rw = tk_test_read(run.root + "/data/config/user/rw_config.json");
    EXPECT_NE(rw.find("\"rw_network_ip_addr\":\t\"192.168.77."), std::string::npos) << rw;
}

// The start-up waits 10 s for the LAN's time, then goes on; on a loaded machine
// the clock may be set only after that, and the frames follow it at their next
// main key frame.
void wait_clock_taken_up(AppRun &run)
{
    EXPECT_TRUE(run.app->wait_output("tk_app_stream_set_time enter", 60000)) << run.log();
}

class AppNetRun : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tk_test_has_peer()) << "run under tools/sandbox --peer"; }
};

TEST_F(AppNetRun, NetworkAtStartIsTakenUpByTheFirstInitialisation)
{
    AppRun run;
    run.root = root_in_1970("at_start");
    ASSERT_LT(offset_us(run.root), -1000000000000000LL);
    app_restart(run);
    ASSERT_TRUE(run.app->wait_output("App init ok", 180000)) << run.log();
    ASSERT_TRUE(run.app->wait_output("startime:", 30000)) << run.log(); // the boot report loads the plans
    wait_clock_taken_up(run);
    sleep(5); // more main loop passes
    std::string log = run.log();
    EXPECT_NE(log.find("net is finished"), std::string::npos);
    EXPECT_EQ(log.find("continue net disconnect"), std::string::npos) << log;
    EXPECT_LT(log.find("net is finished"), log.find("ntp is finished"));
    EXPECT_EQ(log.find("enter tk_app_first_rehandle"), std::string::npos) << "nothing left to catch up";
    // Every module and service the start-up names is in this build.
    EXPECT_EQ(log.find("not in this build"), std::string::npos) << log;
    expect_network_taken_up(run, log, "net is finished");
}

TEST_F(AppNetRun, NetworkAMinuteLateIsTakenUpByTheMainLoopOnce)
{
    AppRun run;
    run.root = root_in_1970("late");
    std::string link = getenv("TK_PEER_LINK");
    ASSERT_EQ(tk_test_peer_run("ip link set " + link + " down"), 0);
    TestDeadline minute(60000);
    app_restart(run);
    // A loaded machine may take longer than the minute to get here; the link then
    // comes up at once.
    ASSERT_TRUE(run.app->wait_output("continue net disconnect", 180000)) << run.log();
    ASSERT_TRUE(run.app->wait_output("App init ok", 120000)) << run.log();
    EXPECT_EQ(run.log().find("ntp is finished"), std::string::npos) << "no clock without a network";
    EXPECT_LT(offset_us(run.root), -1000000000000000LL) << "still in 1970";

    usleep((useconds_t)minute.left_ms() * 1000);
    ASSERT_EQ(tk_test_peer_run("ip link set " + link + " up"), 0);
    ASSERT_TRUE(run.app->wait_output("enter tk_app_first_rehandle", 60000)) << run.log();
    // The LAN search started during the start-up, before the lease: the lease
    // reaches it, and the LAN tool finds the camera within seconds.
    const std::string search =
        "/usr/bin/python3 " + tk_test_tool("jcotool") + " --local 192.168.77.1 search --json --wait 1 2>&1";
    std::string found;
    EXPECT_TRUE(tk_test_wait_until(
        [&] { return tk_test_peer_run(search, &found) == 0 && found.find("\"IP\": \"192.168.77.") != std::string::npos; },
        20000))
        << found << run.log();
    ASSERT_TRUE(run.app->wait_output("startime:", 90000)) << run.log();
    wait_clock_taken_up(run);
    sleep(5); // more main loop passes
    std::string log = run.log();
    EXPECT_EQ(tk_test_count(log, "enter tk_app_first_rehandle"), 1) << log;
    expect_network_taken_up(run, log, "enter tk_app_first_rehandle");
}

} // namespace
