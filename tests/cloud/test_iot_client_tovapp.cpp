// The cloud client in a running tovapp, against the test cloud (TLS mosquitto
// in the sandbox): on connect the camera posts its properties, and service
// requests published on the device's down topic are answered on its reply
// topic. The program's one camera (tk_test_cloud_camera.h) serves this suite
// and those of the property sets and the viewers; this file comes last in the
// program, and its power-off case last in it, since it leaves the camera off.
#include "tk_test_broker.h"
#include "tk_test_cloud_camera.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <thread>
#include <sys/shm.h>

namespace {

const int kMailboxKey = 5566;

// The program's one camera on the test cloud.
TestBroker &broker = tk_test_cloud_camera().broker;
const TestBrokerDevice &device = tk_test_cloud_camera().device;
std::unique_ptr<TestProcess> &sub = tk_test_cloud_camera().sub;
std::unique_ptr<TestProcess> &app = tk_test_cloud_camera().app;
const std::string &root = tk_test_cloud_camera().root;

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
    tk_test_wait_until(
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
// reader does: a pending text, and pending cleared for the next command; ""
// when nothing is pending.
std::string mailbox_take(void)
{
    int id = shmget(kMailboxKey, 0, 0);
    if (id < 0)
        return "";
    void *p = shmat(id, nullptr, 0);
    if (p == (void *)-1)
        return "";
    std::string text;
    auto *pending = static_cast<volatile int32_t *>(p);
    if (*pending) {
        text = static_cast<const char *>(p) + 4;
        *pending = 0;
    }
    shmdt(p);
    return text;
}

class IotClientTovapp : public testing::Test {
protected:
    static void SetUpTestSuite() { tk_test_cloud_camera_start(); }

};

// The longest run of names in strictly rising order within names (not
// necessarily adjacent): other reports (the network type, a detection object)
// may be posted among the connection's.
std::vector<std::string> rising_run(const std::vector<std::string> &names)
{
    std::vector<size_t> len(names.size(), 1), prev(names.size(), SIZE_MAX);
    size_t best = 0;
    for (size_t i = 0; i < names.size(); i++) {
        for (size_t j = 0; j < i; j++)
            if (names[j] < names[i] && len[j] + 1 > len[i])
                len[i] = len[j] + 1, prev[i] = j;
        if (len[i] > len[best])
            best = i;
    }
    std::vector<std::string> run;
    for (size_t i = names.empty() ? SIZE_MAX : best; i != SIZE_MAX; i = prev[i])
        run.insert(run.begin(), names[i]);
    return run;
}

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
    // Empty entries (no plan stored, say) are left out; the rest of the 67 go,
    // in name order.
    std::vector<std::string> run = rising_run(names);
    EXPECT_GE(run.size(), 55u) << testing::PrintToString(names);
    EXPECT_EQ(run.back(), "WifiSSID");
    for (const char *name : {"AlarmSwitch", "DeviceAbility", "MotionDetect", "Video", "VideoOption", "IpcVersion"})
        EXPECT_NE(std::find(run.begin(), run.end(), name), run.end()) << name;
}

TEST_F(IotClientTovapp, ServicesAreAnsweredFromTheTable)
{
    size_t board_mark = tk_test_board_log(root).size();
    Reply r = call("ActivateAlarm", "{}");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data, "{\"res\":\"ok\"}");

    r = call("ResetBindingRelationship", "{}");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(tk_test_wait_until(
        [] {
            for (const Message &m : received())
                if (m.topic == "up/reset")
                    return true;
            return false;
        },
        5000));

    // Start-up's boot report comes first (the main loop sends it once the
    // mailbox is free); taken, the mailbox is free for the log upload.
    EXPECT_TRUE(tk_test_wait_until([] { return mailbox_take() == "boot_completed"; }, 20000));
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

    // The manual alarm flashes the white light: full and off by turns.
    auto flashes = [&] {
        int on = 0, off = 0;
        for (const TestBoardEvent &e : tk_test_board_log(root, board_mark)) {
            on += e.event == "white 100";
            off += e.event == "white off" && on > off;
        }
        return std::min(on, off);
    };
    EXPECT_TRUE(tk_test_wait_until([&] { return flashes() >= 3; }, 30000))
        << tk_test_read(root + "/tmp/board/board.log");
}

// Switched off by the cloud, the camera refuses every service but
// "PowerControl" (which still parses its payload).
TEST_F(IotClientTovapp, PoweredOffRefusesEveryServiceButPowerControl)
{
    ASSERT_EQ(call("PowerControl", "{\"switch\":0,\"timerenable\":0}").code, 0);
    tk_test_cloud_camera().powered_off = true;
    // The window thread applies it.
    EXPECT_TRUE(tk_test_wait_until([] { return call("ActivateAlarm", "{}").code == 16; }, 10000));
    EXPECT_EQ(call("Reboot", "{}").code, 16);
    EXPECT_EQ(call("PowerControl", "\"x\"").code, -1);
    EXPECT_TRUE(app->running());
}

} // namespace
