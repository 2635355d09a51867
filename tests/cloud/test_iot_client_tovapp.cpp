// The cloud client in a running tovapp, against the test cloud (TLS mosquitto
// in the sandbox): on connect the camera posts its properties, and service
// requests published on the device's down topic are answered on its reply
// topic. One tovapp for the whole suite; the power-off case comes last, since
// it leaves the camera switched off.
#include "tk_test_broker.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <sys/shm.h>

namespace {

const int kMailboxKey = 5566;

TestBroker broker;
TestBrokerDevice device;
std::unique_ptr<TestProcess> sub, app;
std::string root;

struct Message {
    std::string topic, payload;
};

// The messages the cloud side received so far, in order.
std::vector<Message> received(void)
{
    std::vector<Message> out;
    std::istringstream lines(sub->output());
    std::string line, base = device.topic_base();
    while (std::getline(lines, line)) {
        if (line.compare(0, base.size(), base) != 0)
            continue; // mosquitto_sub's protocol lines
        size_t sp = line.find(' ');
        out.push_back({line.substr(base.size(), sp == std::string::npos ? std::string::npos : sp - base.size()),
                       sp == std::string::npos ? "" : line.substr(sp + 1)});
    }
    return out;
}

template <typename F> bool wait_until(F cond, int ms)
{
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct Reply {
    bool seen = false;
    int code = 0;
    std::string data;
};

// Publishes a service request and waits for its reply (matched by request id).
Reply call(const std::string &service, const std::string &params)
{
    static int n = 0;
    std::string id = "req" + std::to_string(++n);
    EXPECT_EQ(broker.publish(device.topic_base() + "down/service/" + service,
                             "{\"id\":\"" + id + "\",\"params\":" + params + "}"),
              0);
    Reply r;
    wait_until(
        [&] {
            for (const Message &m : received()) {
                if (m.topic != "up/service_reply/" + service)
                    continue;
                cJSON *root = cJSON_Parse(m.payload.c_str());
                const cJSON *rid = cJSON_GetObjectItemCaseSensitive(root, "id");
                if (cJSON_IsString(rid) && id == rid->valuestring) {
                    r.seen = true;
                    r.code = cJSON_GetObjectItemCaseSensitive(root, "code")->valueint;
                    char *data = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root, "data"));
                    r.data = data ? data : "";
                    cJSON_free(data);
                }
                cJSON_Delete(root);
            }
            return r.seen;
        },
        10000);
    EXPECT_TRUE(r.seen) << service << " got no reply\n" << sub->output();
    return r;
}

// The command mailbox {int32 pending; char text[512]}, read as its outside
// reader does: the text, and pending cleared for the next command.
std::string mailbox_take(void)
{
    int id = shmget(kMailboxKey, 0, 0);
    if (id < 0)
        return "";
    void *p = shmat(id, nullptr, 0);
    if (p == (void *)-1)
        return "";
    std::string text(static_cast<const char *>(p) + 4);
    *static_cast<volatile int32_t *>(p) = 0;
    shmdt(p);
    return text;
}

class IotClientTovapp : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = tk_test_root();
        tk_test_write(root + "/data/tk_log_config.json", "{}"); // information lines too
        device = tk_test_broker_root_device(root);
        ASSERT_FALSE(device.device_secret.empty());
        tk_test_broker_start(broker, tk_test_tmpdir() + "/broker", root, {device});
        sub = broker.subscribe(device.topic_base() + "up/#");
        app.reset(new TestProcess({tk_test_bin("tovapp")}, {"TK_ROOT=" + root}));
        // The whole cache goes out in name order; "WifiSSID" is the last name.
        ASSERT_TRUE(wait_until(
            [] {
                for (const Message &m : received())
                    if (m.topic == "up/property/post" && m.payload.find("{\"WifiSSID\":") == 0)
                        return true;
                return false;
            },
            60000))
            << app->output() << sub->output();
    }

    static void TearDownTestSuite()
    {
        app.reset();
        sub.reset();
        broker.stop();
    }
};

TEST_F(IotClientTovapp, ConnectPostsEveryPropertyAsOneMemberObjectInNameOrder)
{
    std::vector<std::string> names;
    for (const Message &m : received()) {
        if (m.topic != "up/property/post")
            continue;
        cJSON *post = cJSON_Parse(m.payload.c_str());
        ASSERT_TRUE(cJSON_IsObject(post)) << m.payload;
        EXPECT_EQ(cJSON_GetArraySize(post), 1) << m.payload;
        names.push_back(post->child->string);
        cJSON_Delete(post);
        if (names.back() == "WifiSSID")
            break;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    // Empty entries (no plan stored, say) are left out; the rest of the 67 go.
    EXPECT_GE(names.size(), 55u);
    for (const char *name : {"AlarmSwitch", "DeviceAbility", "MotionDetect", "Video", "VideoOption", "IpcVersion"})
        EXPECT_TRUE(unique.count(name)) << name;
}

TEST_F(IotClientTovapp, ServicesAreAnsweredFromTheTable)
{
    Reply r = call("ActivateAlarm", "{}");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data, "{\"res\":\"ok\"}");

    r = call("ResetBindingRelationship", "{}");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(wait_until(
        [] {
            for (const Message &m : received())
                if (m.topic == "up/reset")
                    return true;
            return false;
        },
        5000));

    mailbox_take(); // what start-up left there ("boot_completed")
    r = call("UploadLog", "{\"PhoneNumber\":\"13800000000\"}");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(mailbox_take(), "upload_log_manual&13800000000");

    struct Case {
        const char *service, *params;
        int code;
    } cases[] = {
        {"UploadLog", "\"not json\"", -1},
        {"UploadLog", "{\"Phone\":\"1\"}", -1},
        {"ChangeWiFiSSID", "{\"ssid\":\"x\"}", -1},
        {"PowerControl", "[1]", -1},
        {"GetSurroundPhoto", "{}", 0},
        {"NoSuchService", "{}", 0},
        // Parts of names, or names with more after them, are no names.
        {"Reboo", "{}", 0},
        {"Re", "{}", 0},
        {"RebootNow", "{}", 0},
        {"Format", "{}", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        r = call(c.service, c.params);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.data, "{}");
    }
    // None of them rebooted the camera (a reboot's persistent log line comes
    // before its reply) or formatted the storage.
    EXPECT_EQ(tk_test_read(root + "/data/syslog").find("user_service_request_event_handler"), std::string::npos);
    EXPECT_TRUE(app->running());
    for (const Message &m : received())
        EXPECT_NE(m.payload, "{\"StorageStatus\":3}");
}

// Switched off by the cloud, the camera refuses every service but
// "PowerControl" (which still parses its payload).
TEST_F(IotClientTovapp, PoweredOffRefusesEveryServiceButPowerControl)
{
    ASSERT_EQ(call("PowerControl", "{\"switch\":0,\"timerenable\":0}").code, 0);
    // The window thread applies it.
    EXPECT_TRUE(wait_until([] { return call("ActivateAlarm", "{}").code == 16; }, 10000));
    EXPECT_EQ(call("Reboot", "{}").code, 16);
    EXPECT_EQ(call("PowerControl", "\"x\"").code, -1);
    EXPECT_TRUE(app->running());
}

} // namespace
