// The network task's decisions, pass by pass, with the time given to each step: a
// stand-in network manager scripts the interface's address and records what the
// task asks of it; the settings store and the board's shell tools are the real ones.
#include "tk_app_hooks.h"
#include "tk_app_main.h"
#include "tk_app_msg.h"
#include "tk_app_net_internal.h"
#include "tk_hdi_venc.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_smallwin.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_root.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/* The stand-in manager: eth0's texts, and every change asked of it. */
struct FakeNet {
    // Returned by the manager's "configured" query; setting it to 0 keeps an address that is
    // already on eth0 from connecting the camera.
    int configured = 1;
    std::string ip, mask = "255.255.255.0", gw, dns1, dns2;
    // Returned by the close_dhcp entry; a nonzero value makes the freeze fail, so its retry can be
    // checked.
    int close_dhcp_result = 0;
    bool adaption_moves = true; // a self-adaption gives host .217 of its subnet
    std::string taken;          // an address another LAN host answers for
    // Each request is stored as one text that starts with its verb, so count() can match a kind of
    // request, or a whole request, by prefix.
    std::vector<std::string> calls;

    // Sets only the address and gateway; the mask keeps its value, which defaults to
    // 255.255.255.0.
    void address(const std::string &a, const std::string &g)
    {
        ip = a;
        gw = g;
    }
    int count(const std::string &prefix) const
    {
        int n = 0;
        for (auto &c : calls)
            n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};
// A global, because the captureless lambdas in fake_manager cannot capture it; SetUp replaces it
// with a fresh FakeNet for each test.
FakeNet fake;

void put(char *out, const std::string &text)
{
    // Writes at most TK_APP_NET_TEXT bytes, terminator included; a longer text is cut short.
    snprintf(out, TK_APP_NET_TEXT, "%s", text.c_str());
}

// Aggregate initialisation, so the entries must stay in the field order of tk_app_net_manager. The
// callback setters return no previous callback, and the link query always reports 1.
const tk_app_net_manager fake_manager = {
    [](int, int) { return 0; },
    [](tov_net_link_cb) -> tov_net_link_cb { return nullptr; },
    [](tov_net_config_cb) -> tov_net_config_cb { return nullptr; },
    [](int, long *v) {
        *v = 1;
        return 0;
    },
    [] { return fake.configured; },
    [](int, char *text, size_t) {
        // Returning 16 when no address is held lets a test clear fake.ip to make the address
        // vanish.
        if (fake.ip.empty())
            return 16;
        put(text, fake.ip);
        return 0;
    },
    [](int, char *ip, char *mask, char *gw, char *dns1, char *dns2) {
        put(ip, fake.ip.empty() ? "0.0.0.0" : fake.ip);
        put(mask, fake.mask);
        put(gw, fake.gw.empty() ? "0.0.0.0" : fake.gw);
        put(dns1, fake.dns1.empty() ? "0.0.0.0" : fake.dns1);
        put(dns2, fake.dns2.empty() ? "0.0.0.0" : fake.dns2);
        return 0;
    },
    [](const char *segment, const char *, const char *) {
        std::string s = segment ? segment : "";
        fake.calls.push_back("adaption " + (s.empty() ? std::string("-") : s));
        if (fake.adaption_moves)
            fake.address((s.empty() ? "192.168.1." : s) + "217", (s.empty() ? "192.168.1." : s) + "1");
        return 0;
    },
    [](int) {
        fake.calls.push_back("close_dhcp");
        // Returns close_dhcp_result, so a test can script a failure.
        return fake.close_dhcp_result;
    },
    [](const char *ip) {
        fake.calls.push_back(std::string("nameserver ") + ip);
        return 0;
    },
    [](const char *, char *, size_t) { return 16; },
    [] {
        fake.calls.push_back("dhcp_stop");
        return 0;
    },
    [](int dhcp, const char *ip, const char *mask, const char *gw, const char *dns1, const char *dns2) {
        // The DHCP flag and the five addresses go into one space-joined record, so a test can
        // match the exact configuration that was applied.
        fake.calls.push_back("apply " + std::to_string(dhcp) + " " + ip + " " + mask + " " + gw + " " + dns1 + " " +
                             dns2);
        return 0;
    },
    [](const char *ip) {
        // Every probe is recorded. Only the one address held in fake.taken is answered with 16, as
        // if another host held it.
        fake.calls.push_back(std::string("probe ") + ip);
        return fake.taken == ip ? 16 : 0;
    },
};

/* What the task tells others */
std::vector<int> statuses;
// -1 means "not told yet"; SetUp puts both back, so a 0 or 1 proves the task set the flag.
int onvif_reply = -1, lan_reply = -1;

void record_status(int *status)
{
    // Receives every status notice in the order given; the tests compare the whole sequence.
    statuses.push_back(*status);
}

// Occurrences of a log line on the console from the watch's start to its first
// look (the /tmp log files alternate, so they may lose lines meanwhile).
class LogWatch {
public:
    // Capture begins in the constructor. Each test ends one watch with seen() before constructing
    // the next, so captures never overlap.
    explicit LogWatch(std::string text) : text_(std::move(text)) { testing::internal::CaptureStdout(); }
    ~LogWatch() { end(); }
    // The first call ends the capture; later calls count again in the same saved text.
    int seen()
    {
        end();
        return tk_test_count(out_, text_);
    }

private:
    void end()
    {
        // The done_ guard makes the capture be collected only once, whether by seen() or by the
        // destructor.
        if (!done_)
            out_ = testing::internal::GetCapturedStdout();
        done_ = true;
    }
    std::string text_, out_;
    bool done_ = false;
};

// Reads a text setting into a zeroed 64-byte buffer, so a getter that writes nothing yields "".
std::string setting(int (*get)(char *, int))
{
    char buf[64] = "";
    get(buf, sizeof buf);
    return buf;
}

// The board's command log only grows. Tests note its size first and look only at the part after
// it, to see just the new commands.
std::string commands_log(void)
{
    return tk_test_board_file(tk_test_root(), "commands.log");
}

const uint64_t T0 = 5000000; // any monotonic instant
// One hour in the same millisecond units that passes() advances by 1000 per pass.
const uint64_t HOUR = 3600000;

class AppNet : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the whole suite, before any SetUp. The fake manager, the reply-flag
        // callbacks and record_status stay installed for every test.
        ASSERT_EQ(tk_root_enter("tovapp"), 0);
        tk_tbx_set_log_level(3);
        tk_app_hooks_register();
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        tk_app_net_mgr_set(&fake_manager);
        tk_app_net_register_reply_flags([](int open) { onvif_reply = open; }, [](int open) { lan_reply = open; });
        // Holds the first status slot for the whole suite; the slot count checked in
        // StatusCallbacksRunOutsideTheMutexInSlotOrder includes it.
        ASSERT_EQ(tk_app_stream_cb_register(record_status), 0);
    }

    void SetUp() override
    {
        // Some tests call SetUp directly to start over within one test. It resets the task, the
        // fake, the records, and turns self-adaption and DHCP back on.
        tk_app_net_reset();
        fake = FakeNet{};
        statuses.clear();
        onvif_reply = lan_reply = -1;
        tk_api_syscfg_set_network_ip_adaption(1);
        tk_api_syscfg_set_wired_dhcp_enable(1);
        // Every scenario starts at T0, so times such as T0 + 12 * HOUR are measured from a
        // connection made in the first pass.
        now = T0;
    }

    // n passes a second apart.
    void passes(int n)
    {
        // Each pass runs at the current time, then time moves on 1000 ms; after passes(n), now is
        // n seconds later.
        for (int i = 0; i < n; i++, now += 1000)
            tk_app_net_pass(now);
    }

    // Link up and one pass with an address: connected.
    void connect(const std::string &ip = "192.168.1.5", const std::string &gw = "192.168.1.1")
    {
        // The address must be in place before the link-up, so that the single pass finds it.
        // configured keeps its default of 1.
        fake.address(ip, gw);
        long up = 1;
        tk_app_net_wired_fun_cb(&up, up);
        passes(1);
        ASSERT_EQ(tk_app_net_is_connected(), 0);
    }

    uint64_t now = T0;
};

TEST_F(AppNet, AddressTextsAreReadStrictly)
{
    struct {
        const char *text;
        const char *subnet; // nullptr: refused
        const char *quad;
    } cases[] = {
        {"192.168.7.20", "192.168.7.", "192.168.7.20"},
        {"010.001.7.020", "10.1.7.", "10.1.7.20"},
        {"192.168.7.", "192.168.7.", nullptr},
        {"192.168.7.x", "192.168.7.", nullptr},
        {"192.168.7", nullptr, nullptr},
        {"256.1.1.1", nullptr, nullptr},
        {"1.2.3.256", "1.2.3.", nullptr},
        {"1234.1.1.1", nullptr, nullptr},
        {"1..2.3", nullptr, nullptr},
        {".1.2.3", nullptr, nullptr},
        {"-1.2.3.4", nullptr, nullptr},
        {" 1.2.3.4", nullptr, nullptr},
        {"1.2.3;reboot.", nullptr, nullptr},
        {"$(reboot).1.2.3", nullptr, nullptr},
        {"1.2.3.4 ", "1.2.3.", nullptr},
        {"1.2.3.4;reboot", "1.2.3.", nullptr},
        {"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (auto &c : cases) {
        // Filled with a marker; its content is checked only when a case is accepted.
        char out[TK_APP_NET_TEXT] = "unchanged";
        std::string name = c.text ? c.text : "(null)";
        int rc = tk_app_net_subnet(c.text, out, sizeof out);
        EXPECT_EQ(rc, c.subnet ? 0 : -1) << name;
        if (c.subnet) {
            EXPECT_STREQ(out, c.subnet) << name;
        }
        rc = tk_app_net_quad(c.text, out, sizeof out);
        EXPECT_EQ(rc, c.quad ? 0 : -1) << name;
        if (c.quad) {
            EXPECT_STREQ(out, c.quad) << name;
        }
    }
    EXPECT_FALSE(tk_app_net_addr_usable("0.0.0.0"));
    EXPECT_TRUE(tk_app_net_addr_usable("10.0.0.1"));

    // The recorder lists match by prefix, so 192.168.1. is not in 192.168.10.x.
    const char list[TK_APP_NET_LIST][TK_APP_NET_TEXT] = {"10.0.0.", "192.168.1.", "", "", ""};
    // The match returns the entry's index (here 1) or -1; empty entries and an empty address never
    // match.
    EXPECT_EQ(tk_app_net_list_match(list, "192.168.1.5"), 1);
    EXPECT_EQ(tk_app_net_list_match(list, "192.168.10.5"), -1);
    EXPECT_EQ(tk_app_net_list_match(list, ""), -1);

    // 12 h after the reference, 10 s either side.
    const uint64_t r = 1000;
    // Both ends are open: with r = 1000, 43190000 ms (12 h minus 10 s) is outside, 43190001 is
    // inside, and 43210000 (12 h plus 10 s) is outside again.
    struct {
        uint64_t after;
        bool inside;
    } window[] = {{43190000, false}, {43190001, true}, {43200000, true}, {43209999, true}, {43210000, false}};
    for (auto &w : window)
        EXPECT_EQ(tk_app_net_in_window(r, r + w.after), w.inside) << w.after;
    EXPECT_FALSE(tk_app_net_in_window(r + 1000, r)) << "a reference ahead is no time passed";
}

TEST_F(AppNet, AddressMakesTheCameraConnectedAndTellsTheCallbacks)
{
    // Before any link-up the type is 0, and get_ip refuses with 16.
    EXPECT_EQ(tk_app_net_type_get(), 0);
    char ip[32];
    EXPECT_EQ(tk_app_net_get_ip(ip, sizeof ip), 16) << "not connected";

    // With configured at 0, three passes with an address still leave the camera unconnected;
    // setting it to 1 connects it on the next pass.
    fake.configured = 0;
    fake.address("192.168.1.5", "192.168.1.1");
    long up = 1;
    tk_app_net_wired_fun_cb(&up, up);
    EXPECT_EQ(onvif_reply, 0) << "after a link-up no search is answered";
    EXPECT_EQ(lan_reply, 0);
    passes(3);
    EXPECT_EQ(tk_app_net_is_connected(), 16) << "the manager has not finished configuring";
    fake.configured = 1;
    passes(1);
    ASSERT_EQ(tk_app_net_is_connected(), 0);
    // The expectations here show 1 given at the link-up and 2 when the address is taken up; the
    // link-down later adds another 1.
    EXPECT_EQ(statuses, (std::vector<int>{1, 2}));
    EXPECT_EQ(setting(tk_api_syscfg_get_network_ip_addr), "192.168.1.5");
    EXPECT_EQ(tk_api_syscfg_get_network_type(), 0);
    EXPECT_EQ(fake.count("nameserver "), 3);
    EXPECT_EQ(onvif_reply, 0) << "with self-adaption on, the replies wait for the address question";
    EXPECT_EQ(tk_app_net_type_get(), 1);
    EXPECT_EQ(tk_hdi_net_type_get(), 1) << "the encoders see the wired network";
    // get_ip needs a buffer of at least 16 bytes; 15 is refused with 16.
    EXPECT_EQ(tk_app_net_get_ip(ip, 15), 16) << "a buffer below 16";
    ASSERT_EQ(tk_app_net_get_ip(ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "192.168.1.5");

    // A link-down at once disconnects, opens both reply flags and gives a 1 notice.
    long down = 0;
    tk_app_net_wired_fun_cb(&down, down);
    EXPECT_EQ(tk_app_net_is_connected(), 16);
    EXPECT_EQ(onvif_reply, 1);
    EXPECT_EQ(lan_reply, 1);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 1}));

    // Self-adaption off: the address settles nothing, so replies open with it.
    tk_api_syscfg_set_network_ip_adaption(0);
    // With self-adaption off, a link-up and one pass leave the ONVIF reply open.
    tk_app_net_wired_fun_cb(&up, up);
    passes(1);
    EXPECT_EQ(onvif_reply, 1);
}

// The address the camera was connected with goes (a second DHCP client clears
// it) and comes back, or changes: taken up again, and told again, so a module
// that read the interface meanwhile hears of it.
TEST_F(AppNet, AnAddressThatWentOrChangedIsToldAgain)
{
    connect();
    ASSERT_EQ(statuses, (std::vector<int>{1, 2}));
    // Clearing the address for two passes disconnects without a new notice. Its return then gives
    // one extra 2, and so does a changed address.
    fake.ip = "";
    passes(2);
    EXPECT_EQ(tk_app_net_is_connected(), 16) << "no address";
    fake.ip = "192.168.1.5";
    passes(1);
    EXPECT_EQ(tk_app_net_is_connected(), 0);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 2}));
    fake.address("192.168.1.77", "192.168.1.1");
    passes(1);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(setting(tk_api_syscfg_get_network_ip_addr), "192.168.1.77");
    // Five passes with an unchanged address add no notice; the total stays at four.
    passes(5);
    EXPECT_EQ(statuses.size(), 4u) << "an address that stays is told once";
}

TEST_F(AppNet, StatusCallbacksRunOutsideTheMutexInSlotOrder)
{
    // Slot 0 holds this program's recorder. A callback that registers another one
    // (or searches) would deadlock if callbacks ran under the network mutex.
    // The callbacks stay registered for the later tests; they act only in this one.
    static bool active = true;
    // Statics, because the callbacks are captureless lambdas; active keeps the callbacks, which
    // stay registered, from recording anything in later tests.
    static std::vector<std::string> order;
    // Registered by the second callback while the 1 notice is running. The expected order shows it
    // is first called at the 2 notice, after the slots that were already filled.
    static tk_app_net_status_cb late = [](int *) {
        if (active)
            order.push_back("late");
    };
    ASSERT_EQ(tk_app_stream_cb_register([](int *s) {
                  if (!active)
                      return;
                  order.push_back("registering " + std::to_string(*s));
                  if (*s == 1) {
                      EXPECT_EQ(tk_app_stream_cb_register(late), 0);
                  }
                  EXPECT_EQ(tk_app_net_search_at("10.9.9.9", nullptr, 0, T0), 0);
              }),
              0);
    ASSERT_EQ(tk_app_stream_cb_register([](int *) {
                  if (active)
                      order.push_back("third");
              }),
              0);
    connect();
    active = false;
    // Slot order for each notice is registering, then third; late appears once, at the end of the
    // 2 notice.
    EXPECT_EQ(order, (std::vector<std::string>{"registering 1", "third", "registering 2", "third", "late"}))
        << "one registered before the address hears of it once, with the notice";
    // A module that registers after the notice (the LAN search starts after the
    // start-up's wait) hears of the address at once.
    static int told = 0;
    // A registration made after the address notice is called at once with the current status, 2.
    ASSERT_EQ(tk_app_stream_cb_register([](int *s) { told = *s; }), 0);
    EXPECT_EQ(told, 2) << "registered after the address notice";
    // Five slots are taken by record_status, registering, third, late and this test's told
    // callback, so the next registration returns 16.
    EXPECT_EQ(tk_app_stream_cb_register([](int *) {}), 16) << "a sixth registration finds no slot";
}

TEST_F(AppNet, ProbeFromAnotherSubnetMovesTheCameraAfterTwoSeconds)
{
    connect();
    // The probe is stamped at now, which is one second after the connecting pass.
    EXPECT_EQ(tk_app_net_search_at("192.168.7.20", "00:11:22:33:44:55", TK_APP_NET_PROBER_ONVIF, now), 0);
    // The passes at 0 ms and 1000 ms after the probe do nothing. The one at 2000 ms asks for the
    // adaption into the probe's subnet.
    passes(2);
    EXPECT_EQ(fake.count("adaption"), 0) << "within 2 s of the probe";
    EXPECT_EQ(tk_app_net_is_connected(), 0);
    LogWatch reconnect("ip_reconnect:1");
    passes(1);
    ASSERT_EQ(fake.calls.back(), "adaption 192.168.7.");
    EXPECT_EQ(reconnect.seen(), 1);
    EXPECT_EQ(tk_app_net_is_connected(), 16) << "the task takes the new address up";

    passes(1);
    ASSERT_EQ(tk_app_net_is_connected(), 0);
    EXPECT_EQ(setting(tk_api_syscfg_get_network_ip_addr), "192.168.7.217");
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_dhcp_last_ip), "192.168.7.217") << "the new address is kept";
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_dhcp_last_gw), "192.168.7.1");
    EXPECT_EQ(onvif_reply, 1) << "settled: searches are answered";
    passes(5);
    // Five more passes ask for no second adaption; a request is acted on once.
    EXPECT_EQ(fake.count("adaption"), 1);
}

TEST_F(AppNet, ProbeFromTheSameSubnetKeepsTheAddress)
{
    tk_api_syscfg_set_wired_dhcp_last_ip("0");
    connect();
    ASSERT_EQ(tk_app_net_search_at("192.168.1.30", nullptr, TK_APP_NET_PROBER_LAN, now), 0);
    LogWatch kept("ip_reconnect:0");
    passes(3);
    EXPECT_EQ(kept.seen(), 1);
    EXPECT_EQ(fake.count("adaption"), 0);
    EXPECT_EQ(tk_app_net_is_connected(), 0);
    EXPECT_EQ(onvif_reply, 1);
    EXPECT_EQ(lan_reply, 1);
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_dhcp_last_ip), "192.168.1.5");
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_dhcp_last_mask), "255.255.255.0");
}

TEST_F(AppNet, SixSubnetsFillTheListAndTheMoveGoesToAKeptOne)
{
    connect();
    LogWatch full("nvr ip list is full");
    for (int i = 1; i <= 6; i++)
        EXPECT_EQ(tk_app_net_search_at(("10.0." + std::to_string(i) + ".9").c_str(), nullptr, 0, now + i * 100), 0);
    EXPECT_EQ(full.seen(), 1);
    passes(4);
    // The move goes to 10.0.5., the fifth subnet, not to 10.0.6., which was never kept.
    EXPECT_EQ(fake.calls.back(), "adaption 10.0.5.") << "never into the subnet that found no room";
}

TEST_F(AppNet, RequestsAfterOneWasHandled)
{
    // Each row gives the prober of a request already handled, the prober of the next one, the
    // expected result, and the log line if it is refused. After an NVR request, every later
    // request is refused; after ONVIF or LAN, only an NVR request is accepted.
    struct {
        int handled, next;
        int expected;
        const char *log;
    } cases[] = {
        {TK_APP_NET_PROBER_NVR, TK_APP_NET_PROBER_ONVIF, -1, "already set tovrinax, cancel"},
        {TK_APP_NET_PROBER_NVR, TK_APP_NET_PROBER_NVR, -1, "already set tovrinax, cancel"},
        {TK_APP_NET_PROBER_NVR, TK_APP_NET_PROBER_LAN, -1, "already set tovrinax, cancel"},
        {TK_APP_NET_PROBER_ONVIF, TK_APP_NET_PROBER_ONVIF, -1, "already set, cancel"},
        {TK_APP_NET_PROBER_LAN, TK_APP_NET_PROBER_ONVIF, -1, "already set, cancel"},
        {TK_APP_NET_PROBER_LAN, TK_APP_NET_PROBER_LAN, -1, "already set, cancel"},
        {TK_APP_NET_PROBER_ONVIF, TK_APP_NET_PROBER_NVR, 0, nullptr},
        {TK_APP_NET_PROBER_LAN, TK_APP_NET_PROBER_NVR, 0, nullptr},
    };
    for (auto &c : cases) {
        // Each row starts fresh. The first request comes from the same subnet, so three passes
        // handle it without moving the camera.
        SetUp();
        connect();
        ASSERT_EQ(tk_app_net_search_at("192.168.1.9", nullptr, c.handled, now), 0);
        passes(3);
        ASSERT_EQ(tk_app_net_is_connected(), 0);
        // For accepted rows the watch looks for any "cancel" line and expects none.
        LogWatch cancel(c.log ? c.log : "cancel");
        EXPECT_EQ(tk_app_net_search_at("172.16.0.9", nullptr, c.next, now), c.expected)
            << c.handled << " then " << c.next;
        EXPECT_EQ(cancel.seen(), c.log ? 1 : 0) << c.handled << " then " << c.next;
    }
}

TEST_F(AppNet, ProbesAreRefusedLateDisabledOrMalformed)
{
    connect();
    LogWatch late("set ip too late, cancel");
    // Thirteen hours after the connection at T0 is past the allowed time, so the request is
    // refused as too late.
    EXPECT_EQ(tk_app_net_search_at("192.168.7.20", nullptr, 0, T0 + 13 * HOUR), -1);
    EXPECT_EQ(late.seen(), 1);

    LogWatch wrong("ip is wrong");
    // Malformed, or from a subnet no LAN host may sit in.
    const char *refused[] = {"192.168.7", "1.2.3;reboot.4", "$(reboot).1.1.1", "300.1.1.1",   "",
                             "a.b.c.d",   "127.0.0.9",      "0.1.2.3",         "169.254.3.3", "224.0.0.5",
                             "239.255.255.250", "240.1.1.1", "255.255.255.255"};
    for (const char *hostile : refused)
        EXPECT_EQ(tk_app_net_search_at(hostile, nullptr, 0, now), -1) << hostile;
    EXPECT_EQ(tk_app_net_search_at(nullptr, nullptr, 0, now), -1);
    // Thirteen refused texts plus the null one give fourteen "ip is wrong" lines.
    EXPECT_EQ(wrong.seen(), (int)(sizeof refused / sizeof refused[0]) + 1);

    tk_api_syscfg_set_network_ip_adaption(0);
    // Reset so that the 1 checked below shows the disabled refusal itself opened the ONVIF reply.
    onvif_reply = -1;
    LogWatch disabled("ip_adaption disable, cancel");
    EXPECT_EQ(tk_app_net_search_at("192.168.7.20", nullptr, 0, T0 + 11 * HOUR), -1);
    EXPECT_EQ(disabled.seen(), 1);
    EXPECT_EQ(onvif_reply, 1);

    passes(5);
    // No refused request leaves anything pending, so five passes ask for no adaption.
    EXPECT_EQ(fake.count("adaption"), 0) << "nothing was learnt";
}

TEST_F(AppNet, TheMakersRecorderGoesBeforeALanSearchRecorder)
{
    connect();
    // The NVR probe comes first, and the LAN probe 500 ms later from another subnet; the move
    // still goes to the NVR's subnet.
    ASSERT_EQ(tk_app_net_search_at("10.1.1.7", nullptr, TK_APP_NET_PROBER_NVR, now), 0);
    EXPECT_EQ(tk_app_net_search_at("172.16.0.9", nullptr, TK_APP_NET_PROBER_LAN, now + 500), 0);
    passes(3);
    EXPECT_EQ(fake.calls.back(), "adaption 10.1.1.");
}

TEST_F(AppNet, FixedAddressIsStoredAndApplied)
{
    connect();
    // Preset so that any refusal can be seen to leave the stored address unchanged.
    tk_api_syscfg_set_wired_ip("192.168.1.5");
    // The last one is its /24's router (.1), the one before another host's.
    fake.taken = "10.1.2.7";
    // Malformed texts, special ranges, network and broadcast addresses, an address that answers a
    // probe, and the router's own .1 address are all refused with 16.
    for (const char *bad : {"10.1.2", "10.1.2.3; reboot", "0.0.0.0", "10.1.2.300", "", "127.0.0.5", "0.1.2.3",
                            "169.254.1.2", "224.1.2.3", "255.255.255.255", "10.1.2.0", "10.1.2.255", "10.1.2.7",
                            "10.1.2.1"})
        EXPECT_EQ(tk_app_net_set_ip_addr(bad), 16) << bad;
    EXPECT_EQ(tk_app_net_set_ip_addr(nullptr), 16);
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_ip), "192.168.1.5") << "nothing stored for a bad address";
    EXPECT_EQ(fake.count("probe"), 1) << "only a LAN host's address is probed";

    // An accepted address stores a /24 mask, uses the subnet's .1 as gateway and both DNS servers,
    // and turns DHCP and self-adaption off.
    ASSERT_EQ(tk_app_net_set_ip_addr("10.1.2.3"), 0);
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_ip), "10.1.2.3");
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_mask), "255.255.255.0");
    for (auto get : {tk_api_syscfg_get_wired_gw, tk_api_syscfg_get_wired_dns1, tk_api_syscfg_get_wired_dns2})
        EXPECT_EQ(setting(get), "10.1.2.1");
    EXPECT_EQ(tk_api_syscfg_get_wired_dhcp_enable(), 0);
    EXPECT_EQ(tk_api_syscfg_get_network_ip_adaption(), 0);

    fake.address("10.1.2.3", "10.1.2.1");
    // The next pass applies the stored configuration with DHCP set to 0. The camera connects only
    // on the pass after that.
    passes(1);
    EXPECT_EQ(fake.count("apply 0 10.1.2.3 255.255.255.0 10.1.2.1 10.1.2.1 10.1.2.1"), 1);
    EXPECT_EQ(tk_app_net_is_connected(), 16);
    passes(1);
    EXPECT_EQ(tk_app_net_is_connected(), 0);
    EXPECT_EQ(setting(tk_api_syscfg_get_network_ip_addr), "10.1.2.3");
    EXPECT_EQ(setting(tk_api_syscfg_get_wired_dhcp_last_ip), "0") << "an applied configuration forgets the last lease";
}

TEST_F(AppNet, NoAddressRunsTheSelfAdaptionOncePerLinkUp)
{
    long up = 1, down = 0;
    // A link-up with no address at all: the first 19 passes ask for nothing.
    tk_app_net_wired_fun_cb(&up, up);
    passes(19);
    EXPECT_EQ(fake.count("adaption"), 0);
    // From here the adaption no longer gives an address, so the camera stays without one.
    fake.adaption_moves = false;
    passes(40);
    // Within the next 40 passes the adaption runs exactly once, with no segment. A new link-up
    // lets it run once more within 20 passes.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"adaption -"}));
    tk_app_net_wired_fun_cb(&down, down);
    passes(2);
    tk_app_net_wired_fun_cb(&up, up);
    passes(20);
    EXPECT_EQ(fake.count("adaption"), 2);
}

TEST_F(AppNet, NoStaticAddressRestartsTheInterfaceAtMost21Times)
{
    // With DHCP and adaption off and a fixed address stored, a link that never gets an address
    // makes the task re-apply the stored configuration.
    tk_api_syscfg_set_network_ip_adaption(0);
    tk_api_syscfg_set_wired_dhcp_enable(0);
    tk_api_syscfg_set_wired_ip("192.168.1.5");
    long up = 1;
    tk_app_net_wired_fun_cb(&up, up);
    size_t log_before = commands_log().size();
    passes(19);
    EXPECT_EQ(fake.count("apply"), 0);
    passes(1);
    EXPECT_EQ(fake.count("apply 0 192.168.1.5"), 1) << "the stored address applied again";
    std::string cmds = commands_log().substr(log_before);
    // The new shell commands must clear eth0's address, then take it down, then bring it up, in
    // that order.
    size_t cleared = cmds.find("ifconfig eth0 0.0.0.0"), downed = cmds.find("ifconfig eth0 down"),
           upped = cmds.find("ifconfig eth0 up");
    ASSERT_NE(cleared, std::string::npos) << cmds;
    EXPECT_TRUE(cleared < downed && downed < upped && upped != std::string::npos) << cmds;
    // 500 more passes bring the total to 21 applies, and none of them uses the adaption.
    passes(20 * 25);
    EXPECT_EQ(fake.count("apply"), 21);
    EXPECT_EQ(fake.count("adaption"), 0);
}

// A LAN without a router: the address alone connects, and the interface that
// holds it is never restarted.
TEST_F(AppNet, AnAddressWithoutAGatewayConnects)
{
    // The fake reports the empty gateway as 0.0.0.0.
    fake.address("192.168.1.5", "");
    long up = 1;
    tk_app_net_wired_fun_cb(&up, up);
    LogWatch invalid("ip or gw is error");
    passes(1);
    EXPECT_EQ(tk_app_net_is_connected(), 0);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2}));
    size_t log_before = commands_log().size();
    passes(60);
    EXPECT_EQ(invalid.seen(), 0);
    EXPECT_EQ(fake.count("apply"), 0);
    // Over 60 passes no eth0 command is issued, and no "ip or gw is error" line is logged.
    EXPECT_EQ(commands_log().substr(log_before).find("ifconfig eth0"), std::string::npos);
    EXPECT_EQ(tk_app_net_is_connected(), 0);
}

TEST_F(AppNet, AnInvalidAddressRestartsFromTheThirdPass)
{
    tk_api_syscfg_set_wired_ip("0.0.0.0");
    fake.address("0.0.0.0", "192.168.1.1");
    long up = 1;
    tk_app_net_wired_fun_cb(&up, up);
    LogWatch invalid("ip or gw is error");
    passes(2);
    EXPECT_EQ(fake.count("apply"), 0);
    passes(1);
    // Each of the three passes logs the error; only the third re-applies the configuration, with
    // DHCP on (set to 1 by SetUp).
    EXPECT_EQ(invalid.seen(), 3);
    EXPECT_EQ(fake.count("apply 1"), 1) << "configuration applied again (DHCP)";
    EXPECT_EQ(tk_app_net_is_connected(), 16);
    fake.ip = "192.168.1.5";
    passes(1);
    EXPECT_EQ(tk_app_net_is_connected(), 0);
}

TEST_F(AppNet, TenMinutesConnectedSilenceTheWelcome)
{
    tk_api_syscfg_set_sys_welcome_disable(0);
    connect();
    // With connect()'s pass, that makes 599 connected passes; the 600th would set the flag.
    passes(598); // 599 connected passes
    long up = 1;
    // A link-up restarts the count. After 599 further passes the flag is still 0, and the 600th
    // sets it.
    tk_app_net_wired_fun_cb(&up, up);
    passes(1);
    ASSERT_EQ(tk_app_net_is_connected(), 0);
    passes(598);
    EXPECT_EQ(tk_api_syscfg_get_sys_welcome_disable(), 0) << "the reconnection started the count again";
    passes(1);
    EXPECT_EQ(tk_api_syscfg_get_sys_welcome_disable(), 1);
}

TEST_F(AppNet, TwelveHoursAfterTheAddressItIsFrozen)
{
    connect();
    // Nine seconds before the 12-hour point after the connection at T0, so the window opens within
    // these passes.
    now = T0 + 12 * HOUR - 9000;
    passes(30);
    EXPECT_EQ(fake.count("close_dhcp"), 1);
    passes(30);
    // A successful close is not repeated, even while the window is still open.
    EXPECT_EQ(fake.count("close_dhcp"), 1) << "closed for good";

    SetUp();
    // A failed close is tried again on a later pass in the same window: 1 call within 10 passes, 2
    // within 20.
    fake.close_dhcp_result = 16;
    connect();
    now = T0 + 12 * HOUR - 9000;
    passes(10);
    EXPECT_EQ(fake.count("close_dhcp"), 1);
    passes(10);
    EXPECT_EQ(fake.count("close_dhcp"), 2) << "a failure retries at the next check";

    SetUp();
    tk_api_syscfg_set_network_ip_adaption(0);
    connect();
    now = T0 + 12 * HOUR;
    // With self-adaption off, nothing is frozen even during the window.
    passes(40);
    EXPECT_EQ(fake.count("close_dhcp"), 0);
}

TEST_F(AppNet, WifiRequestClearsTheRecordAndHidesThePassword)
{
    connect();
    ASSERT_EQ(tk_app_net_search_at("192.168.7.20", nullptr, 0, now), 0);
    // The password must appear neither on the console nor in the log files.
    LogWatch secret("s3cret-Pa55");
    ASSERT_EQ(tk_app_net_config_wifi("home", "s3cret-Pa55"), 0);
    // The Wi-Fi request at once drops the connection along with the pending request from
    // 192.168.7.20.
    EXPECT_EQ(tk_app_net_is_connected(), 16);
    passes(4);
    EXPECT_EQ(tk_app_net_is_connected(), 0) << "the address taken up again";
    EXPECT_EQ(fake.count("adaption"), 0) << "the pending request went with the record";
    EXPECT_EQ(secret.seen(), 0);
    EXPECT_EQ(tk_test_log_text().find("s3cret-Pa55"), std::string::npos);
}

TEST_F(AppNet, ConnectedIsPostedOnlyOnceStartUpFinished)
{
    // codes is shared with the window callback and is read here only under the same mutex, while
    // polling.
    static std::vector<uint32_t> codes;
    static std::mutex codes_mutex;
    run_smallwin();
    tk_smallwin_create(0, TK_WIN_MAIN, "tk_main_win",
                       [](tk_smallwin_window *, uint32_t code, tk_smallwin_word, tk_smallwin_word, tk_smallwin_word,
                          tk_smallwin_word) {
                           std::lock_guard<std::mutex> lock(codes_mutex);
                           codes.push_back(code);
                       });
    // Messages arrive in the order posted: once a marker posted now has arrived,
    // everything posted before it has too.
    auto posted = [] {
        const uint32_t marker = 0x30000001;
        tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), marker, 0, 0, 0, 0);
        // Polls up to 1000 times, 10 ms apart. Once the marker arrives it is removed, and the
        // count of SMM_WIFI_CONNECTED received so far is returned; -1 means the marker never came.
        for (int i = 0; i < 1000; i++) {
            {
                std::lock_guard<std::mutex> lock(codes_mutex);
                if (std::count(codes.begin(), codes.end(), marker)) {
                    codes.erase(std::remove(codes.begin(), codes.end(), marker), codes.end());
                    return std::count(codes.begin(), codes.end(), SMM_WIFI_CONNECTED);
                }
            }
            usleep(10000);
        }
        return -1L;
    };
    // Start-up is not finished yet, so a connection now posts nothing.
    ASSERT_EQ(tk_app_boot_completed_pending(), 0);
    connect();
    EXPECT_EQ(posted(), 0) << "the first initialisation posts it itself";
    // After the first initialisation closes, a new link-up and connection post SMM_WIFI_CONNECTED
    // once; the total count becomes 1.
    tk_app_first_close();
    long up = 1;
    tk_app_net_wired_fun_cb(&up, up);
    passes(1);
    EXPECT_EQ(posted(), 1);
}

} // namespace
