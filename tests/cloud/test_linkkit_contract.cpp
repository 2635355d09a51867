// The thing-model kit's contract over the in-memory link: the calls in their
// order, each callback with its arguments, and every callback raised only
// inside IOT_Linkkit_Yield on the thread that called it. Run under TSan too.
#include "linkkit_api.h"
#include "linkkit_event.h"
#include "linkkit_mem.h"
#include "linkkit_mqtt_packet.h"

#include "tk_log.h"
#include "tk_test_root.h"
#include "tk_upgrade_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// What the callbacks saw: "<id>|<arguments>" lines, and whether each came inside
// Yield on the yielding thread.
std::mutex seen_mutex;
// Each entry is the "<id>|<arguments>" text one callback built; take_seen empties it under
// seen_mutex.
std::vector<std::string> seen;
// Set by yield() only around IOT_Linkkit_Yield, so a callback that finds it false ran outside any
// Yield.
std::atomic<bool> in_yield{false};
// Sticky flag that note() raises; TearDown reads and resets it with one exchange, so one test's
// stray callback fails only that test.
std::atomic<bool> outside_yield{false};
std::thread::id yield_thread;

// Records a callback's line and flags it if it came while no Yield was running, or on a thread
// other than the one that last entered yield().
void note(const std::string &line)
{
    std::lock_guard<std::mutex> lock(seen_mutex);
    if (!in_yield || std::this_thread::get_id() != yield_thread)
        outside_yield = true;
    seen.push_back(line);
}

std::vector<std::string> take_seen()
{
    std::lock_guard<std::mutex> lock(seen_mutex);
    // The vector is moved out and then cleared, because a moved-from vector's contents are
    // unspecified; after this call seen is surely empty.
    auto out = std::move(seen);
    seen.clear();
    return out;
}

// Builds from pointer and length, so the kit's arguments need not be NUL-terminated.
std::string text(const char *p, int n) { return std::string(p, n); }

int on_connected() { note("1|"); return 0; }
int on_disconnected() { note("3|"); return 0; }
// Answers every service with the same JSON body, handed to the kit through response and
// response_len.
int on_service(int devid, const char *rid, int rid_len, const char *sid, int sid_len, const char *payload,
               int payload_len, char **response, int *response_len)
{
    note("7|" + std::to_string(devid) + "|" + text(rid, rid_len) + "|" + text(sid, sid_len) + "|" +
         text(payload, payload_len));
    // sizeof answer counts the trailing NUL, yet the expected service replies carry the body
    // without it.
    static const char answer[] = "{\"res\":\"ok\"}";
    *response = (char *)malloc(sizeof answer);
    memcpy(*response, answer, sizeof answer);
    *response_len = sizeof answer;
    return 0;
}
// Takes every set but one that names "Refused".
int on_property_set(int devid, const char *payload, int len)
{
    note("8|" + std::to_string(devid) + "|" + text(payload, len));
    // A 0 accepts the set and -1 refuses it; the table expects "code":0 or "code":-1 in the
    // published set_reply accordingly.
    return text(payload, len).find("Refused") == std::string::npos ? 0 : -1;
}
int on_property_get(int devid, const char *request) { note("9|" + std::to_string(devid) + "|" + request); return 0; }
int on_event_reply(int devid, int msgid, int code, const char *eid, int eid_len, const char *msg, int msg_len)
{
    note("11|" + std::to_string(devid) + "|" + std::to_string(msgid) + "|" + std::to_string(code) + "|" +
         text(eid, eid_len) + "|" + text(msg, msg_len));
    return 0;
}
int on_timestamp(const char *ts) { note(std::string("12|") + ts); return 0; }
int on_initialized(int devid) { note("17|" + std::to_string(devid)); return 0; }
int on_fota(int type, const char *version) { note("18|" + std::to_string(type) + "|" + version); return 0; }
int on_event_notify(int devid, const char *payload, int len)
{
    note("21|" + std::to_string(devid) + "|" + text(payload, len));
    return 0;
}
int on_link_visual(int devid, const char *sid, int sid_len, const char *payload, int len)
{
    note("22|" + std::to_string(devid) + "|" + text(sid, sid_len) + "|" + text(payload, len));
    return 0;
}

// yield_thread is stored before in_yield turns true, so a callback that sees the flag set also
// compares against this call's thread.
void yield(int ms)
{
    yield_thread = std::this_thread::get_id();
    in_yield = true;
    IOT_Linkkit_Yield(ms);
    in_yield = false;
}

// Yields until n callbacks were seen (or two seconds passed).
std::vector<std::string> yield_for(size_t n)
{
    std::vector<std::string> all;
    // At most 40 rounds of 50 ms, about two seconds; a round can bring several callbacks, so more
    // than n may come back, and fewer on timeout.
    for (int i = 0; i < 40 && all.size() < n; i++) {
        yield(50);
        for (auto &s : take_seen())
            all.push_back(s);
    }
    return all;
}

// A master device's identity; Open refuses it when device_secret is empty, as
// CallsOutOfOrderAreRefused checks.
iotx_linkkit_dev_meta_info_t meta()
{
    iotx_linkkit_dev_meta_info_t m = {};
    strcpy(m.product_key, "pk1");
    strcpy(m.device_name, "cam1");
    strcpy(m.device_secret, "s3cret");
    return m;
}

class LinkkitContract : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_output_mode(2);
        // The config file selects the memory transport and is written once, before any test calls
        // Open.
        tk_test_write(tk_test_root() + "/etc/linkkit.json", "{\"transport\": \"memory\"}");
    }

    void TearDown() override
    {
        // Device 0 is closed even when the test never opened it, then the memory link's refusal,
        // uplink queue and seen lines are reset so the next test starts empty.
        IOT_Linkkit_Close(0);
        lk_mem_refuse_connect(false);
        lk_mem_take_uplink();
        take_seen();
        EXPECT_FALSE(outside_yield.exchange(false)) << "a callback ran outside Yield";
    }

    // The program's start-up order, then a connect and the first Yield.
    void open_and_connect()
    {
        IOT_SetLogLevel(2);
        // Every callback is registered before Open, as the program's start-up does; each cast
        // erases the callback's real signature.
        const std::pair<int, iot_any_cb> table[] = {
            {ITE_CONNECT_SUCC, (iot_any_cb)on_connected},
            {ITE_DISCONNECTED, (iot_any_cb)on_disconnected},
            {ITE_LINK_VISUAL, (iot_any_cb)on_link_visual},
            {ITE_SERVICE_REQUEST, (iot_any_cb)on_service},
            {ITE_PROPERTY_SET, (iot_any_cb)on_property_set},
            {ITE_PROPERTY_GET, (iot_any_cb)on_property_get},
            {ITE_REPORT_REPLY_EVENT, (iot_any_cb)on_event_reply},
            {ITE_TIMESTAMP_REPLY, (iot_any_cb)on_timestamp},
            {ITE_INITIALIZE_COMPLETED, (iot_any_cb)on_initialized},
            {ITE_FOTA, (iot_any_cb)on_fota},
            {ITE_EVENT_NOTIFY, (iot_any_cb)on_event_notify},
        };
        for (auto &e : table)
            ASSERT_EQ(IOT_RegisterCallback(e.first, e.second), 0);
        int zero = 0;
        ASSERT_EQ(IOT_Ioctl(0, &zero), 0);
        ASSERT_EQ(IOT_Ioctl(6, &zero), 0);
        iotx_linkkit_dev_meta_info_t m = meta();
        ASSERT_EQ(IOT_Linkkit_Open(IOTX_LINKKIT_DEV_TYPE_MASTER, &m), 0);
        ASSERT_EQ(IOT_Linkkit_Connect(0), 0);
        // Connect succeeds without raising anything; "connected" and "initialized for device 0"
        // arrive only from the first Yield, in that order.
        EXPECT_TRUE(take_seen().empty()) << "callbacks before the first Yield";
        EXPECT_EQ(yield_for(2), (std::vector<std::string>{"1|", "17|0"}));
        // Uplink from the connect is discarded so each test sees only what it caused.
        lk_mem_take_uplink();
    }
};

TEST_F(LinkkitContract, CallsOutOfOrderAreRefused)
{
    iotx_linkkit_dev_meta_info_t m = meta();
    // Connect and Report on device 0 before any Open are both refused.
    EXPECT_EQ(IOT_Linkkit_Connect(0), -1);                      // before Open
    EXPECT_EQ(IOT_Linkkit_Report(0, 0, (const uint8_t *)"{}", 2), -1);
    // Type 1 is refused here; the test expects only type 0 to open.
    EXPECT_EQ(IOT_Linkkit_Open(1, &m), -1);                     // a sub-device
    iotx_linkkit_dev_meta_info_t no_secret = m;
    no_secret.device_secret[0] = '\0';
    EXPECT_EQ(IOT_Linkkit_Open(0, &no_secret), -1);
    ASSERT_EQ(IOT_Linkkit_Open(0, &m), 0);
    EXPECT_EQ(IOT_Linkkit_Open(0, &m), -1);                     // twice
    // Open alone is not enough for a report; the device must be connected.
    EXPECT_EQ(IOT_Linkkit_Report(0, 0, (const uint8_t *)"{}", 2), -1); // not connected
    // With the memory link refusing, Connect fails at once with -1.
    lk_mem_refuse_connect(true);
    EXPECT_EQ(IOT_Linkkit_Connect(0), -1);
    // After a refused Connect the kit does not retry on its own, so Yield raises no disconnected
    // or connected callback.
    yield(50);                                                  // no link wanted: nothing happens
    EXPECT_TRUE(take_seen().empty());
    lk_mem_refuse_connect(false);
    // Device 1 was never opened, so Connect fails even though the link would now accept.
    EXPECT_EQ(IOT_Linkkit_Connect(1), -1);                      // unknown device
}

// One downlink case: the injected message, the single note line the callback must produce, and the
// single uplink the kit must publish in answer.
struct Downlink {
    const char *topic;
    const char *payload;
    const char *callback; // what the callback saw
    // An empty reply_topic means the kit must publish nothing for this message.
    const char *reply_topic; // what the kit published in answer, or ""
    const char *reply;
};

TEST_F(LinkkitContract, EveryCallbackWithItsArgumentsOnlyInsideYield)
{
    open_and_connect();
    // Service messages give the callback the request id and the service name from the topic, and a
    // missing "params" reaches it as "{}"; the reply echoes the id and wraps the callback's
    // response under "data".
    const Downlink table[] = {
        {"down/property/set", "{\"AlarmSwitch\":0}", "8|0|{\"AlarmSwitch\":0}", "up/property/set_reply",
         "{\"code\":0}"},
        {"down/property/set", "{\"Refused\":1}", "8|0|{\"Refused\":1}", "up/property/set_reply", "{\"code\":-1}"},
        {"down/property/get", "[\"Video\"]", "9|0|[\"Video\"]", "", ""},
        {"down/service/ActivateAlarm", "{\"id\":\"77\",\"params\":{\"a\":1}}", "7|0|77|ActivateAlarm|{\"a\":1}",
         "up/service_reply/ActivateAlarm", "{\"id\":\"77\",\"code\":0,\"data\":{\"res\":\"ok\"}}"},
        {"down/service/Reboot", "{\"id\":\"78\"}", "7|0|78|Reboot|{}", "up/service_reply/Reboot",
         "{\"id\":\"78\",\"code\":0,\"data\":{\"res\":\"ok\"}}"},
        {"down/event/notify", "{\"Operation\":\"Bind\"}", "21|0|{\"Operation\":\"Bind\"}", "", ""},
        {"down/event/reply", "{\"id\":5,\"code\":200,\"event\":\"Error\",\"message\":\"ok\"}", "11|0|5|200|Error|ok",
         "", ""},
        {"down/time", "1765000000123", "12|1765000000123", "", ""},
        {"down/ota",
         "{\"version\":\"2.0\",\"url\":\"https://localhost:1/fw.bin\",\"size\":10,"
         "\"sha256\":\"0000000000000000000000000000000000000000000000000000000000000000\"}",
         "18|0|2.0", "", ""},
        {"down/lv/StartPushStreaming", "{\"StreamType\":0}", "22|0|StartPushStreaming|{\"StreamType\":0}", "", ""},
    };
    for (const Downlink &d : table) {
        SCOPED_TRACE(d.topic);
        lk_mem_inject(d.topic, d.payload);
        // Injecting only queues the message; its callback must wait for Yield.
        EXPECT_TRUE(take_seen().empty()) << "a callback before Yield";
        // Exactly one callback per message: a second one, or none within two seconds, makes the
        // vectors unequal.
        EXPECT_EQ(yield_for(1), std::vector<std::string>{d.callback});
        auto up = lk_mem_take_uplink();
        if (d.reply_topic[0]) {
            ASSERT_EQ(up.size(), 1u);
            EXPECT_EQ(up[0].first, d.reply_topic);
            EXPECT_EQ(up[0].second, d.reply);
        } else {
            EXPECT_TRUE(up.empty());
        }
    }
    // Malformed messages raise nothing.
    for (auto &bad : std::vector<std::pair<const char *, const char *>>{
             {"down/time", "12ab"}, {"down/service/X", "not json"}, {"down/ota", "{\"version\":\"1\"}"},
             {"down/unknown", "{}"}, {"down/lv/", "{}"}})
        lk_mem_inject(bad.first, bad.second);
    // All five bad messages are queued first and then given one 100 ms Yield together; none may
    // reach a callback.
    yield(100);
    EXPECT_TRUE(take_seen().empty());
}

// Every number the downlink converts is checked before the conversion: in each
// number's place a hostile value drops the message (logged as any bad message)
// and raises nothing, while the same message with a value in range is taken.
TEST_F(LinkkitContract, EachNumberOutOfRangeDropsItsMessage)
{
    open_and_connect();
    // A digest of the right length (64 hex digits), so only the number under test can make the
    // notice wrong.
    const std::string sha(64, '0');
    // SHM_IMAGE_SIZE is the largest size taken; one byte more is refused.
    const std::string largest = std::to_string(SHM_IMAGE_SIZE);
    struct Place {
        const char *what;
        const char *topic;
        std::function<std::string(const std::string &)> message;
        std::vector<std::pair<std::string, std::string>> taken; // value, what the callback saw
        // Per-place values refused on top of the shared hostile list, e.g. reply id 0 and
        // 2147483648 (one past INT32_MAX).
        std::vector<std::string> refused;                       // besides the hostile values all share
    } places[] = {
        {"firmware size", "down/ota",
         [&](const std::string &v) {
             return "{\"version\":\"2.0\",\"url\":\"https://localhost:1/fw.bin\",\"size\":" + v +
                    ",\"sha256\":\"" + sha + "\"}";
         },
         {{"1", "18|0|2.0"}, {largest, "18|0|2.0"}},
         {"0", std::to_string(SHM_IMAGE_SIZE + 1)}},
        {"reply id", "down/event/reply",
         [](const std::string &v) { return "{\"id\":" + v + ",\"code\":200,\"event\":\"Error\",\"message\":\"ok\"}"; },
         {{"1", "11|0|1|200|Error|ok"}, {"2147483647", "11|0|2147483647|200|Error|ok"}},
         {"0", "2147483648"}},
        {"reply code", "down/event/reply",
         [](const std::string &v) { return "{\"id\":5,\"code\":" + v + ",\"event\":\"Error\",\"message\":\"ok\"}"; },
         {{"0", "11|0|5|0|Error|ok"}, {"2147483647", "11|0|5|2147483647|Error|ok"}},
         {"2147483648"}},
        {"time", "down/time", [](const std::string &v) { return v; },
         {{"1765000000123", "12|1765000000123"}, {"9223372036854775807", "12|9223372036854775807"}},
         {"9223372036854775808", "99999999999999999999"}},
    };
    // Values out of any integer range, negative, fractional, quoted or overflowing a double;
    // 9.3e18 passes INT64_MAX (about 9.22e18) yet fits a double.
    const char *hostile[] = {"1e300", "-1e300", "9.3e18", "-1", "0.5", "\"5\"", "1e999"};
    // A property get serves as a marker: it is handled after the injected message, so once its
    // callback is seen the message before it was already handled.
    const std::string marker = "9|0|[\"marker\"]";
    for (const Place &p : places) {
        SCOPED_TRACE(p.what);
        // The drop log line is counted before and after each injection, so every hostile value
        // must add exactly one drop.
        const std::string dropped = "linkkit: dropped a message on \"" + std::string(p.topic) + "\"";
        const bool is_ota = std::string(p.topic) == "down/ota";
        std::vector<std::string> refused = p.refused;
        refused.insert(refused.end(), std::begin(hostile), std::end(hostile));
        // Any notice kept from an earlier place or test is cleared, so a kept notice below can
        // only come from this value.
        lk_ota_notice_clear();
        for (const std::string &v : refused) {
            SCOPED_TRACE(v);
            int drops = tk_test_count(tk_test_log_text(), dropped);
            lk_mem_inject(p.topic, p.message(v));
            // Handled in order: nothing may come before the marker's callback.
            lk_mem_inject("down/property/get", "[\"marker\"]");
            // Any callback the hostile message raised would come first and make this vector differ
            // from the marker alone.
            EXPECT_EQ(yield_for(1), std::vector<std::string>{marker});
            EXPECT_EQ(tk_test_count(tk_test_log_text(), dropped), drops + 1);
            lk_ota_notice n;
            if (is_ota) {
                EXPECT_FALSE(lk_ota_notice_get(&n)) << "a dropped notice must not be kept";
            }
        }
        for (const auto &t : p.taken) {
            SCOPED_TRACE(t.first);
            lk_mem_inject(p.topic, p.message(t.first));
            EXPECT_EQ(yield_for(1), std::vector<std::string>{t.second});
            lk_ota_notice n;
            if (is_ota) {
                ASSERT_TRUE(lk_ota_notice_get(&n));
                // stoll reads back the announced value, e.g. largest, which is SHM_IMAGE_SIZE in
                // decimal.
                EXPECT_EQ(n.size, std::stoll(t.first)); // the size as announced, to the byte
            }
        }
    }
}

TEST_F(LinkkitContract, UplinkTextsAndReportsFromManyThreads)
{
    open_and_connect();
    // A length that counts the NUL is published without it.
    const char prop[] = "{\"DeviceStatus\":1}";
    // sizeof prop includes the NUL; the expected uplink is std::string(prop), which ends before
    // it.
    int first = IOT_Linkkit_Report(0, ITM_MSG_POST_PROPERTY, (const uint8_t *)prop, sizeof prop);
    EXPECT_GT(first, 0);
    int ev = IOT_Linkkit_TriggerEvent(0, "Error", 5, "{\"ErrorCode\":0}", 15);
    // Message ids returned by Report and TriggerEvent increase from one call to the next.
    EXPECT_GT(ev, first);
    EXPECT_EQ(IOT_Linkkit_Query(0, ITM_MSG_QUERY_TIMESTAMP, nullptr, 0), 0);
    int reason = 2;
    EXPECT_EQ(awss_report_reset(&reason), 0);
    // An event name containing '/' is refused and publishes nothing, so exactly four uplinks
    // follow.
    EXPECT_EQ(IOT_Linkkit_TriggerEvent(0, "a/b", 3, "{}", 2), -1); // no topic levels from outside
    auto up = lk_mem_take_uplink();
    ASSERT_EQ(up.size(), 4u);
    EXPECT_EQ(up[0], std::make_pair(std::string("up/property/post"), std::string(prop)));
    EXPECT_EQ(up[1], std::make_pair(std::string("up/event/Error"),
                                    "{\"id\":" + std::to_string(ev) + ",\"params\":{\"ErrorCode\":0}}"));
    EXPECT_EQ(up[2].first, "up/time/query");
    EXPECT_EQ(up[3].first, "up/reset");

    // Reports from four threads while the kit's thread yields and gets messages.
    std::atomic<bool> stop{false};
    // Callbacks now come from this thread's Yield, which yield() records as the yielding thread,
    // so note() still accepts them.
    std::thread kit([&] {
        while (!stop)
            yield(20);
    });
    std::vector<std::thread> posters;
    // Four threads with 50 reports each give 200 reports; i equal to 0, 10, 20, 30 and 40 also
    // injects a set, 5 per thread, 20 in all.
    for (int t = 0; t < 4; t++)
        posters.emplace_back([t] {
            for (int i = 0; i < 50; i++) {
                std::string p = "{\"T" + std::to_string(t) + "\":" + std::to_string(i) + "}";
                EXPECT_GT(IOT_Linkkit_Report(0, 0, (const uint8_t *)p.c_str(), (uint32_t)p.size()), 0);
                if (i % 10 == 0)
                    lk_mem_inject("down/property/set", p);
            }
        });
    for (auto &p : posters)
        p.join();
    size_t sets = 0;
    // Up to 200 waits of 10 ms for the 20 set callbacks to be noted by the kit's thread.
    for (int i = 0; i < 200 && sets < 20; i++) {
        usleep(10000);
        sets += take_seen().size();
    }
    stop = true;
    kit.join();
    EXPECT_EQ(sets, 20u);
    // 200 reports plus one set_reply for each of the 20 sets gives 220.
    EXPECT_EQ(lk_mem_take_uplink().size(), 220u) << "every report, and a reply to every set";
}

TEST_F(LinkkitContract, ALostLinkComesBackByItself)
{
    open_and_connect();
    // The memory link is cut; the kit notices it inside the next Yield.
    lk_mem_drop_link();
    EXPECT_EQ(yield_for(1), std::vector<std::string>{"3|"});
    // While the link is down, reports fail at once.
    EXPECT_EQ(IOT_Linkkit_Report(0, 0, (const uint8_t *)"{}", 2), -1);
    // Back after the first back-off step (1 s).
    EXPECT_EQ(yield_for(2), (std::vector<std::string>{"1|", "17|0"}));
    // After reconnecting, reports are taken again and get a positive message id.
    EXPECT_GT(IOT_Linkkit_Report(0, 0, (const uint8_t *)"{}", 2), 0);
}

// What the broker sends is checked before use: lengths, topic bounds, QoS.
TEST(LinkkitMqttPacket, HostileInputIsRefused)
{
    struct Length {
        std::vector<uint8_t> bytes;
        bool ok;
        uint32_t value;
    } lengths[] = {
        {{0x00}, true, 0},
        {{0xc1, 0x02}, true, 321},
        {{0xff, 0xff, 0xff, 0x7f}, false, 0},      // 256 MiB: over the limit
        {{0x80, 0x80, 0x80, 0x80, 0x01}, false, 0}, // a fifth byte
    };
    for (const Length &l : lengths) {
        uint32_t v = 0;
        bool more = true, ok = true;
        // Bytes are fed one at a time until the decoder wants no more or refuses one; a case is
        // good only when it ended with nothing more wanted.
        for (size_t i = 0; i < l.bytes.size() && more && ok; i++)
            ok = lk_mqtt_length_step(l.bytes[i], (int)i, &v, &more);
        EXPECT_EQ(ok && !more, l.ok);
        if (l.ok) {
            EXPECT_EQ(v, l.value);
        }
    }
    std::string topic, payload;
    uint16_t id;
    // The first argument carries the header flags: 2 is QoS 1 and 4 is QoS 2; the body starts with
    // a two-byte big-endian topic length.
    EXPECT_FALSE(lk_mqtt_parse_publish(0, std::string("\x00", 1), &topic, &payload, &id));
    EXPECT_FALSE(lk_mqtt_parse_publish(0, std::string("\x00\x09" "abc", 5), &topic, &payload, &id)); // topic past the end
    EXPECT_FALSE(lk_mqtt_parse_publish(2, std::string("\x00\x01" "a", 3), &topic, &payload, &id));  // QoS 1 without id
    EXPECT_FALSE(lk_mqtt_parse_publish(4, std::string("\x00\x01" "a\x00\x01", 5), &topic, &payload, &id)); // QoS 2
    // QoS 1 with topic "a", packet id 0x1234 and the rest as payload.
    ASSERT_TRUE(lk_mqtt_parse_publish(2, std::string("\x00\x01" "a\x12\x34{}", 7), &topic, &payload, &id));
    EXPECT_EQ(topic, "a");
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(payload, "{}");
    // And what it sends: a publish of 200 bytes has a two-byte length.
    std::string p = lk_mqtt_publish("t", std::string(197, 'x'));
    // Remaining length is 2 + 1 + 197 = 200, encoded as 0xc8 0x01 (72 with the continuation bit,
    // then 1 × 128); 0x30 is a QoS 0 publish.
    EXPECT_EQ(p.substr(0, 6), std::string("\x30\xc8\x01\x00\x01" "t", 6));
}

} // namespace
