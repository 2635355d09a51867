// Address settings from the user (tovapi_net_set): which keys are stored with the
// wired link up and down, what the configuration callback hears, and that a
// callback may register callbacks; a set waits for a change under way and is
// refused when it does not end, or when the wired link is down on a camera
// without Wi-Fi. Then hostile texts at every entry that takes an address: refused
// before anything is stored or run, and stored hostile values never reach a
// command.
#include "net_test_util.h"
#include "tov_net_internal.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>

namespace {

// Registers NetEnv as a global environment, so Google Test owns it and runs its setup before any
// test in this program.
testing::Environment *const env = testing::AddGlobalTestEnvironment(new NetEnv);

using Settings = std::vector<std::pair<std::string, const char *>>;

// Every key of rw_config.json with its text.
std::map<std::string, std::string> all_settings(void)
{
    std::map<std::string, std::string> values;
    // If the file is missing or does not parse, root is null and the map stays empty, so the test
    // compares against no keys rather than crashing.
    cJSON *root = cJSON_Parse(tk_test_read(NetEnv::settings_path()).c_str());
    for (const cJSON *item = root ? root->child : nullptr; item; item = item->next)
        values[item->string] = cJSON_IsString(item) ? item->valuestring : "<not text>";
    cJSON_Delete(root);
    return values;
}

class NetSet : public testing::Test {
protected:
    void SetUp() override
    {
        NetEnv::restore_settings();
        // Each test starts with record_config registered, and with the recorded reports emptied
        // after it is registered.
        tov_net_set_config_cb(record_config);
        callbacks().clear();
        // NetHostile inherits this setup, so its tests also run as a camera with Wi-Fi.
        tov_net().wifi = true; // a camera with Wi-Fi, unless a test says otherwise
    }
    // Unregisters the callback so tests outside this fixture record no configuration reports.
    void TearDown() override { tov_net_set_config_cb(nullptr); }

    // The wired link flag through the link watch (a link-up configures eth0), at a
    // time when eth0 had time to run again after the last configuration.
    void link(bool up)
    {
        long now = 0;
        // The current flag is read first, and the watch is passed only when it differs, so asking
        // for the state the link already has reports nothing.
        tov_net_get_state(TOV_NET_STATE_LINK, &now);
        if (now != (up ? 1 : 0))
            tov_net_watch_pass(&watch_, 0, up ? 1 : 0, tk_monotonic_ms() + TOV_NET_SETTLE_MS);
        // A link-up configures eth0 and may report to the callback, so the reports are cleared for
        // the caller to see only its own.
        callbacks().clear();
    }

private:
    // One watch for the whole test, handed to every pass, so each pass starts from the state the
    // previous one left.
    tov_net_watch watch_;
};

TEST_F(NetSet, KeysStoredAndCallbacksByLinkState)
{
    // A complete static wired configuration with adaption off; several rows start from it.
    const Settings wired_static = {{"rw_wired_dhcp_enable", "0"},       {"rw_wired_ip", "192.168.5.20"},
                                   {"rw_wired_mask", "255.255.255.0"}, {"rw_wired_gw", "192.168.5.1"},
                                   {"rw_wired_dns1", "192.168.5.2"},    {"rw_network_ip_adaption", "0"}};
    struct Row {
        const char *what;
        bool link_up;
        Settings before;
        // Passed straight to tovapi_net_set. In these rows adaption -1 ends with the adaption key
        // stored as "0", and dhcp 1 asks for DHCP, 0 for the static texts.
        int adaption, dhcp;
        const char *ip, *mask, *gw, *dns1, *dns2;
        // Expected return of the set: 0, or TK_ERR_FAIL for the refused rows, which must also
        // leave every key and the callback untouched.
        int rc;
        Settings after; // the keys that change; every other key stays as it was
        // The values the configuration callback must get, in order; empty when the set changes
        // nothing.
        std::vector<long> heard;
    } rows[] = {
        {"gateway forced into the /24, adaption -1 switches it off",
         true,
         {{"rw_wired_dhcp_enable", "1"}, {"rw_network_ip_adaption", "1"}},
         -1, 0, "192.168.5.20", "255.255.255.0", "10.0.0.1", "192.168.5.2", nullptr,
         0,
         {{"rw_network_ip_adaption", "0"}, {"rw_wired_dhcp_enable", "0"}, {"rw_wired_ip", "192.168.5.20"},
          {"rw_wired_mask", "255.255.255.0"}, {"rw_wired_gw", "192.168.5.1"}, {"rw_wired_dns1", "192.168.5.2"}},
         {1}},
        {"DHCP 1 when already 1 changes nothing",
         true,
         {{"rw_wired_dhcp_enable", "1"}, {"rw_network_ip_adaption", "1"}},
         1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
         0, {}, {}},
        {"the same static values again change nothing", true, wired_static,
         -1, 0, "192.168.5.20", "255.255.255.0", "192.168.5.1", "192.168.5.2", nullptr, 0, {}, {}},
        {"DHCP switched off with the same addresses",
         true,
         {{"rw_wired_dhcp_enable", "1"}, {"rw_wired_ip", "192.168.5.20"}, {"rw_wired_mask", "255.255.255.0"},
          {"rw_wired_gw", "192.168.5.1"}, {"rw_wired_dns1", "192.168.5.2"}, {"rw_network_ip_adaption", "1"}},
         1, 0, "192.168.5.20", "255.255.255.0", "192.168.5.1", "192.168.5.2", nullptr,
         0, {{"rw_wired_dhcp_enable", "0"}}, {1}},
        {"adaption alone: callback 0",
         true,
         {{"rw_wired_dhcp_enable", "1"}, {"rw_network_ip_adaption", "1"}},
         0, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
         0, {{"rw_network_ip_adaption", "0"}}, {0}},
        {"texts stored as formatted from their numbers, a given DNS2 too", true, wired_static,
         0, 0, "192.168.005.021", "255.255.255.000", "192.168.5.1", "192.168.5.2", "008.8.8.8",
         0, {{"rw_wired_ip", "192.168.5.21"}, {"rw_wired_dns2", "8.8.8.8"}}, {1}},
        {"link down: static values on the Wi-Fi keys",
         false,
         {{"rw_wifi_dhcp_enable", "1"}, {"rw_wifi_ip_adaption", "1"}, {"rw_network_ip_adaption", "1"}},
         -1, 0, "10.0.0.20", "255.0.0.0", "10.0.0.1", "10.0.0.1", "8.8.8.8",
         0,
         {{"rw_wifi_dhcp_enable", "0"}, {"rw_wifi_ip", "10.0.0.20"}, {"rw_wifi_mask", "255.0.0.0"},
          {"rw_wifi_gw", "10.0.0.1"}, {"rw_wifi_dns1", "10.0.0.1"}, {"rw_wifi_dns2", "8.8.8.8"},
          {"rw_wifi_ip_adaption", "0"}},
         {1}},
        {"link down: DHCP switched on",
         false,
         {{"rw_wifi_dhcp_enable", "0"}, {"rw_wifi_ip_adaption", "1"}},
         -1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
         0, {{"rw_wifi_dhcp_enable", "1"}, {"rw_wifi_ip_adaption", "0"}}, {1}},
        {"link down: DHCP 1 when already 1", false, {{"rw_wifi_dhcp_enable", "1"}},
         -1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {}, {}},
        {"static without a mask", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "192.168.5.20", nullptr, "192.168.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"static with gateway 0.0.0.0", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "192.168.5.20", "255.255.255.0", "0.0.0.0", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"static with address 0.0.0.0", false, {{"rw_wifi_dhcp_enable", "1"}},
         0, 0, "0.0.0.0", "255.255.255.0", "192.168.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        // addresses no LAN host may take: nothing stored, the adaption switch kept
        {"loopback address", true, {{"rw_wired_dhcp_enable", "1"}, {"rw_network_ip_adaption", "1"}},
         -1, 0, "127.0.0.5", "255.255.255.0", "127.0.0.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"multicast address, link down", false, {{"rw_wifi_dhcp_enable", "1"}},
         0, 0, "224.0.0.5", "255.255.255.0", "224.0.0.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"link-local address", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "169.254.5.20", "255.255.0.0", "169.254.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"address 0/8", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "0.168.5.20", "255.255.255.0", "0.168.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"the network's broadcast address", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "192.168.5.255", "255.255.255.0", "192.168.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"the network's own address", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "192.168.5.0", "255.255.255.0", "192.168.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"gateway in the /24 but outside the mask", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "192.168.5.200", "255.255.255.128", "192.168.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
        {"mask of no LAN", true, {{"rw_wired_dhcp_enable", "1"}},
         0, 0, "192.168.5.20", "255.0.255.0", "192.168.5.1", "192.168.5.2", nullptr, TK_ERR_FAIL, {}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Restored for each row, so no row depends on what an earlier one stored.
        NetEnv::restore_settings();
        // The link goes first and the expected map is read after the row's keys are stored, so
        // anything the link change stored belongs to the baseline.
        link(r.link_up);
        store(r.before);
        std::map<std::string, std::string> expected = all_settings();
        for (const auto &kv : r.after)
            expected[kv.first] = kv.second;
        EXPECT_EQ(tovapi_net_set(r.adaption, r.dhcp, r.ip, r.mask, r.gw, r.dns1, r.dns2), r.rc);
        EXPECT_EQ(all_settings(), expected);
        EXPECT_EQ(callbacks().configs(), r.heard);
        callbacks().clear();
    }
    // Leaves the wired link down for the tests that follow.
    link(false);
}

// Where a set goes, and whether eth0 not running says anything of the cable yet.
TEST(NetSetDecision, WhereASetGoesAndWhenTheLinkCounts)
{
    const tov_net_target none = TOV_NET_TARGET_NONE, wired = TOV_NET_TARGET_WIRED, wifi = TOV_NET_TARGET_WIFI;
    const struct {
        bool settled, link_up, wifi;
        tov_net_target target;
    } targets[] = {
        {true, true, false, wired},  {true, true, true, wired},    {true, false, true, wifi},
        {true, false, false, none},  {false, true, false, none},   {false, true, true, none},
        {false, false, true, none},  {false, false, false, none},
    };
    // A set goes to the wired keys whenever things are settled and the link is up, to Wi-Fi only
    // when settled, down and the camera has Wi-Fi, and nowhere while unsettled.
    for (const auto &t : targets)
        EXPECT_EQ(tov_net_set_target(t.settled, t.link_up, t.wifi), t.target)
            << "settled " << t.settled << " link " << t.link_up << " wifi " << t.wifi;

    const uint64_t settle = TOV_NET_SETTLE_MS;
    const struct {
        int applying;
        uint64_t since;
        bool running, settling;
    } passes[] = {
        {1, 0, false, true},          {2, 100000, true, true},       {0, 0, false, true},
        {0, settle - 1, false, true}, {0, settle, false, false},     {0, 0, true, false},
        {0, 100000, false, false},
    };
    // Any nonzero applying means settling, and so does eth0 not running for less than
    // TOV_NET_SETTLE_MS. For example, since = settle - 1 still settles, since = settle no longer
    // does, and a running eth0 settles at since = 0.
    for (const auto &p : passes)
        EXPECT_EQ(tov_net_settling(p.applying, p.since, p.running), p.settling)
            << "applying " << p.applying << " since " << p.since << " running " << p.running;
}

// While a set or a configuration of eth0 is under way, a set waits for it (eth0
// is down meanwhile: neither its link nor a probe can be read): it is stored once
// that ends within the bound, and refused with nothing stored when it does not.
// A camera without Wi-Fi refuses a set while the wired link is down.
TEST_F(NetSet, ASetWaitsForAChangeUnderWayAndNeedsALink)
{
    const char *ip = "192.168.5.20", *mask = "255.255.255.0", *gw = "192.168.5.1", *dns = "192.168.5.2";
    auto elapsed_ms = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
    };
    tov_net().wifi = false;
    link(false);
    std::map<std::string, std::string> before = all_settings();
    // Without Wi-Fi and with the wired link down there is no target, so both a static set and a
    // DHCP set are refused.
    EXPECT_EQ(tovapi_net_set(-1, 0, ip, mask, gw, dns, nullptr), TK_ERR_FAIL);
    EXPECT_EQ(tovapi_net_set(-1, 1, nullptr, nullptr, nullptr, nullptr, nullptr), TK_ERR_FAIL);
    EXPECT_EQ(all_settings(), before) << "no Wi-Fi: nothing stored while the wired link is down";

    link(true);
    store({{"rw_wired_dhcp_enable", "1"}, {"rw_network_ip_adaption", "0"}});
    before = all_settings();
    auto start = std::chrono::steady_clock::now();
    {
        // While this object lives, a configuration counts as under way; the braces end it only
        // after the set has returned.
        tov_net_applying busy;
        EXPECT_EQ(tovapi_net_set(-1, 0, ip, mask, gw, dns, nullptr), TK_ERR_FAIL);
    }
    // The refusal comes only after waiting at least the whole bound.
    EXPECT_GE(elapsed_ms(start), TOV_NET_SET_WAIT_MS);
    EXPECT_EQ(all_settings(), before) << "a configuration that outlasts the wait";
    EXPECT_TRUE(callbacks().configs().empty());

    // Each holder ends about 300 ms into the set's wait: a configuration, another set.
    for (bool configuration : {true, false}) {
        SCOPED_TRACE(configuration ? "a configuration under way" : "another set under way");
        NetEnv::restore_settings();
        store({{"rw_wired_dhcp_enable", "1"}, {"rw_network_ip_adaption", "0"}});
        // The main thread starts the set only after the holder has taken its hold. Otherwise the
        // set could pass before the hold exists and the wait would not be measured.
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            // With defer_lock the mutex is taken only in the other-set case. Both holds are
            // released by their destructors when the thread function returns.
            std::unique_lock<std::mutex> set(tov_net().set_mutex, std::defer_lock);
            std::unique_ptr<tov_net_applying> busy;
            if (configuration)
                busy = std::make_unique<tov_net_applying>();
            else
                set.lock();
            holding = true;
            usleep(300 * 1000);
        });
        while (!holding)
            usleep(1000);
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(tovapi_net_set(-1, 0, ip, mask, gw, dns, nullptr), 0);
        // The holder keeps its hold for 300 ms from the moment holding is seen; 250 allows for the
        // time between that moment and start.
        EXPECT_GE(elapsed_ms(start), 250);
        // Joined before the checks, so the hold has ended and the set's results are final.
        holder.join();
        EXPECT_EQ(stored("rw_wired_ip"), ip);
        EXPECT_EQ(stored("rw_wired_dhcp_enable"), "0");
        EXPECT_EQ(callbacks().configs(), std::vector<long>({1}));
        callbacks().clear();
    }
    link(false);
}

// Registers itself again from inside the call and reads the link state.
void reregistering_callback(long *change)
{
    record_config(change);
    long link = -1;
    // The test only returns if the link state can be read from inside the callback.
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    // The same function is both the one registered and the new one, so the return must equal it.
    EXPECT_EQ(tov_net_set_config_cb(reregistering_callback), reregistering_callback);
}

TEST_F(NetSet, TheConfigurationCallbackMayRegisterCallbacks)
{
    tov_net_set_config_cb(reregistering_callback);
    store({{"rw_network_ip_adaption", "1"}, {"rw_wifi_dhcp_enable", "0"}});
    EXPECT_EQ(tovapi_net_set(0, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Two reports, so the callback stayed registered after registering itself during the first.
    EXPECT_EQ(callbacks().configs(), std::vector<long>({0, 1}));
}

class NetHostile : public NetSet {
protected:
    // Each hostile text that reached a shell would create this file, and the tests check that it
    // never exists.
    std::string marker = tk_test_tmpdir() + "/pwned";
    std::vector<std::string> addresses(void) const
    {
        // Shell separators, command substitutions, quotes, a newline, surrounding spaces, an octet
        // over 255, five or three parts, a four-digit part, and texts of over 600 characters.
        return {"1.2.3.4;touch " + marker,
                "1.2.3.4 ;touch " + marker,
                "1.2.3.4 && touch " + marker,
                "1.2.3.4|touch " + marker,
                "$(touch " + marker + ")",
                "`touch " + marker + "`",
                "1.2.3.4'$(touch " + marker + ")'",
                "\"1.2.3.4\"",
                "1.2.3.4\ntouch " + marker,
                " 1.2.3.4",
                "1.2.3.4 ",
                "256.1.1.1",
                "1.2.3.4.5",
                "1.2.3",
                "0001.2.3.4",
                std::string(600, '1'),
                "1.2.3." + std::string(600, '4')};
    }
};

TEST_F(NetHostile, EveryEntryRefusesTextsThatAreNoAddress)
{
    // With the link down and Wi-Fi on, a set that got through would go to the Wi-Fi keys.
    link(false);
    // Snapshots of the settings and the resolver file, compared byte for byte at the end.
    std::string settings_before = tk_test_read(NetEnv::settings_path());
    std::string resolv_before = tk_test_read(tk_test_root() + TOV_NET_RESOLV);
    CommandLog log;
    const std::string good = "192.168.5.20";
    for (const std::string &bad : addresses()) {
        SCOPED_TRACE(bad);
        const char *b = bad.c_str();
        const char *g = good.c_str();
        // tovapi_net_set: the bad text in each place of a static configuration.
        for (int place = 0; place < 5; place++) {
            const char *t[5] = {g, "255.255.255.0", "192.168.5.1", "192.168.5.2", "192.168.5.3"};
            // Exactly one of the five places holds the bad text; the others are valid, so only
            // that text can cause the refusal.
            t[place] = b;
            EXPECT_EQ(tovapi_net_set(0, 0, t[0], t[1], t[2], t[3], t[4]), TK_ERR_FAIL) << "place " << place;
            EXPECT_EQ(tov_net_apply_eth0(0, t[0], t[1], t[2], t[3], t[4]), TK_ERR_FAIL) << "place " << place;
        }
        EXPECT_EQ(tovapi_net_ip_adaption_handle("192.168.3.", "40", b), TK_ERR_FAIL);
        // The bad text as the start of a subnet, with ".1.1." appended to give the form of a
        // segment.
        EXPECT_EQ(tovapi_net_ip_adaption_handle((bad + ".1.1.").c_str(), "40", nullptr), TK_ERR_FAIL);
        EXPECT_EQ(tovapi_net_ip_adaption_handle("192.168.3.", b, nullptr), TK_ERR_FAIL);
        EXPECT_EQ(tovapi_net_checkip_start(b), TK_ERR_FAIL);
        EXPECT_EQ(tov_net_set_default_gw(0, b), TK_ERR_FAIL);
        EXPECT_EQ(tov_net_append_nameserver(b), TK_ERR_FAIL);
        // A valid gateway in the buffer, so the refusal can only come from the bad address.
        char gw[32] = "192.168.5.1";
        EXPECT_EQ(tov_net_check_gateway(b, gw, sizeof gw), TK_ERR_FAIL);
    }
    // Subnets and hosts no LAN host may take are refused alike.
    const char *bad_segments[] = {"192.168.3", "192.168.3.40", "192.168.256.", "192.168..", "a.b.c.",
                                  "127.0.0.",  "0.0.0.",       "169.254.3.",   "224.0.0.",  "255.255.255."};
    for (const char *segment : bad_segments)
        EXPECT_EQ(tovapi_net_ip_adaption_handle(segment, nullptr, nullptr), TK_ERR_FAIL) << segment;
    // Out of range, negative, a leading zero, a space, hexadecimal, and the network and broadcast
    // hosts.
    const char *bad_hosts[] = {"256", "-1", "0040", "4 0", "0x10", "0", "255"};
    for (const char *host : bad_hosts)
        EXPECT_EQ(tovapi_net_ip_adaption_handle("192.168.3.", host, nullptr), TK_ERR_FAIL) << host;

    // A DHCP client started in the background by an earlier test may be recorded
    // late; nothing here starts one.
    std::vector<std::string> ran = log.calls();
    // rfind at position 0 is a prefix test: every call that starts a DHCP client on eth0 is
    // dropped, and all other calls remain.
    ran.erase(std::remove_if(ran.begin(), ran.end(),
                             [](const std::string &c) { return c.rfind("udhcpc -i eth0 ", 0) == 0; }),
              ran.end());
    EXPECT_EQ(ran, std::vector<std::string>()) << "nothing ran";
    EXPECT_EQ(tk_test_read(NetEnv::settings_path()), settings_before) << "nothing stored";
    EXPECT_EQ(tk_test_read(tk_test_root() + TOV_NET_RESOLV), resolv_before);
    EXPECT_TRUE(callbacks().configs().empty());
    EXPECT_FALSE(tk_test_exists(marker));
}

// Hostile texts, and addresses no LAN host may take (a camera moved onto one
// before it was refused comes back).
TEST_F(NetHostile, StoredValuesThatAreNoLanAddressCountAsUnset)
{
    const std::string dhcp_call = "udhcpc -i eth0 -x hostname:PX482";
    const std::vector<std::string> all = addresses();
    // Entries 0, 4 and 8 of addresses() are the semicolon, the $( ) substitution and the newline,
    // joined by a loopback and a multicast address.
    for (const std::string &bad : {all[0], all[4], all[8], std::string("127.0.0.5"), std::string("224.0.0.1")}) {
        SCOPED_TRACE(bad);
        const char *b = bad.c_str();
        struct {
            Settings settings;
            const char *gw_after;
        } cases[] = {
            {{{"rw_network_ip_adaption", "0"}, {"rw_wired_dhcp_enable", "0"}, {"rw_wired_ip", b}}, nullptr},
            {{{"rw_network_ip_adaption", "1"}, {"rw_wired_dhcp_last_ip", b}, {"rw_wired_dhcp_last_gw", "10.0.0.1"}},
             nullptr},
            {{{"rw_network_ip_adaption", "0"}, {"rw_wired_dhcp_enable", "0"}, {"rw_wired_ip", "10.0.0.2"},
              {"rw_wired_mask", "255.255.255.0"}, {"rw_wired_gw", b}},
             "10.0.0.1"},
        };
        for (const auto &c : cases) {
            NetEnv::restore_settings();
            store(c.settings);
            CommandLog log;
            tov_net_eth0_configure();
            if (c.gw_after) {
                EXPECT_EQ(stored("rw_wired_gw"), c.gw_after);
                EXPECT_TRUE(log.has("ifconfig eth0 10.0.0.2 netmask 255.255.255.0")) << log.text();
            } else {
                // The DHCP client may be started in the background, so the log is waited on rather
                // than read once.
                EXPECT_TRUE(log.wait_for(dhcp_call)) << "unset address: DHCP\n" << log.text();
            }
            for (const std::string &call : log.calls())
                EXPECT_EQ(call.find_first_not_of("abcdefghijklmnopqrstuvwxyzPX0123456789 .:-"), std::string::npos)
                    << call;
        }
    }
    EXPECT_FALSE(tk_test_exists(marker));
}

} // namespace
