// The kit stand-in's MQTT link end to end: a mosquitto broker on loopback (TLS
// 1.2, a password file and a per-device ACL, certificates made for this run),
// the real mosquitto_sub and mosquitto_pub as the cloud, and the kit yielding
// on a thread of its own for the whole suite.
#include "linkkit_api.h"

#include "tk_log.h"
#include "tk_test_broker.h"
#include "tk_test_pki.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "tk_upgrade_handover.h"

namespace {

// Loopback ports for the broker's TLS listener and its plain one, which the cloud-side
// mosquitto_sub uses.
#define TLS_PORT 18883
#define PLAIN_PORT 11883

std::mutex seen_mutex;
std::vector<std::string> seen;

void note(const std::string &s)
{
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back(s);
}

// Polls every 20 ms for ms/20 rounds; a match erases it and every older note, so later waits only
// see what came after.
bool wait_seen(const std::string &s, int ms)
{
    for (int i = 0; i < ms / 20; i++, usleep(20000)) {
        std::lock_guard<std::mutex> lock(seen_mutex);
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (*it == s) {
                // Notes after the match are kept for the next wait.
                seen.erase(seen.begin(), it + 1);
                return true;
            }
    }
    return false;
}

int on_connected() { note("connected"); return 0; }
int on_disconnected() { note("disconnected"); return 0; }
int on_property_set(int, const char *payload, int len) { note("set " + std::string(payload, len)); return 0; }
int on_fota(int type, const char *version) { note("fota " + std::to_string(type) + " " + version); return 0; }

// Shared by the whole suite: one broker, one kit thread and one connection live from
// SetUpTestSuite to TearDownTestSuite.
TestBroker broker;
std::string dir, good, good_key;
std::thread kit;
std::atomic<bool> stop{false};

class LinkkitMqtt : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_output_mode(2);
        dir = tk_test_tmpdir() + "/mqtt";
        // The broker accepts the device pk1/cam1 with secret s3cret; its certificate and key are
        // reused below for the firmware server.
        tk_test_broker_start(broker, dir, tk_test_root(), {{"pk1", "cam1", "s3cret"}}, TLS_PORT, PLAIN_PORT);
        good = broker.cert;
        good_key = broker.key;

        IOT_RegisterCallback(ITE_CONNECT_SUCC, (iot_any_cb)on_connected);
        IOT_RegisterCallback(ITE_DISCONNECTED, (iot_any_cb)on_disconnected);
        IOT_RegisterCallback(ITE_PROPERTY_SET, (iot_any_cb)on_property_set);
        IOT_RegisterCallback(ITE_FOTA, (iot_any_cb)on_fota);
        iotx_linkkit_dev_meta_info_t m = {};
        strcpy(m.product_key, "pk1");
        strcpy(m.device_name, "cam1");
        strcpy(m.device_secret, "s3cret");
        ASSERT_EQ(IOT_Linkkit_Open(0, &m), 0);
        // The log text is printed on failure, since the kit logs why the connection failed.
        ASSERT_EQ(IOT_Linkkit_Connect(0), 0) << tk_test_log_text();
        // From here on only this thread yields, so every callback comes from it until stop is set.
        kit = std::thread([] {
            while (!stop)
                IOT_Linkkit_Yield(100);
        });
        ASSERT_TRUE(wait_seen("connected", 5000));
    }

    static void TearDownTestSuite()
    {
        // The yield thread is joined before Close, so no Yield runs during or after Close.
        stop = true;
        if (kit.joinable())
            kit.join();
        IOT_Linkkit_Close(0);
        broker.stop();
    }

    static void publish_down(const std::string &topic, const std::string &payload)
    {
        // Downlinks go to the device's topic tree under "tkcam/pk1/cam1/".
        ASSERT_EQ(broker.publish("tkcam/pk1/cam1/" + topic, payload), 0);
    }

    // A cloud-side subscriber to the device's reports; reports are repeated until
    // it has one, since its subscription is not announced.
    static void expect_report_seen()
    {
        // "-C 1" exits after one message and "-W 10" gives up after ten seconds.
        TestProcess sub({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(PLAIN_PORT), "-u", "cloud", "-P",
                         "cloudpw", "-C", "1", "-W", "10", "-v", "-t", "tkcam/pk1/cam1/up/property/post"});
        const char report[] = "{\"DeviceStatus\":1}";
        bool seen_report = false;
        // Up to 50 reports, 100 ms apart, since an early report may reach the broker before the
        // subscription exists.
        for (int i = 0; i < 50 && !seen_report; i++) {
            IOT_Linkkit_Report(0, 0, (const uint8_t *)report, sizeof report);
            seen_report = sub.wait_output(report, 100);
        }
        EXPECT_TRUE(seen_report) << sub.output();
        EXPECT_NE(sub.output().find("tkcam/pk1/cam1/up/property/post {\"DeviceStatus\":1}"), std::string::npos);
    }
};

TEST_F(LinkkitMqtt, ReportReachesTheCloudAndPropertySetReachesTheCallback)
{
    expect_report_seen();
    publish_down("down/property/set", "{\"AlarmSwitch\":0}");
    EXPECT_TRUE(wait_seen("set {\"AlarmSwitch\":0}", 5000));
}

TEST_F(LinkkitMqtt, ReconnectsAfterTheBrokerRestarts)
{
    // The kit must notice the lost broker and then reconnect without any call from the test.
    broker.stop(); // killed
    EXPECT_TRUE(wait_seen("disconnected", 5000));
    broker.start();
    EXPECT_TRUE(wait_seen("connected", 10000)) << tk_test_log_text();
    expect_report_seen();
}

// The announced image comes over HTTPS from s_server -WWW into the hand-over
// segment; a wrong digest or size is a failed fetch.
TEST_F(LinkkitMqtt, FirmwareFetchedOverHttpsIntoTheHandOver)
{
    std::string image;
    // 100000 bytes of a fixed pattern, so a cut or altered download shows in the digest.
    for (int i = 0; i < 100000; i++)
        image.push_back((char)(i * 7 + i / 251));
    tk_test_write(dir + "/fw.bin", image);
    // s_server -WWW serves files of its working folder.
    TestProcess www({"/bin/sh", "-c",
                     "cd '" + dir + "' && exec /usr/bin/openssl s_server -accept 127.0.0.1:14450 -tls1_2 -WWW -cert '" +
                         good + "' -key '" + good_key + "'"});
    // The server prints ACCEPT once it listens.
    ASSERT_TRUE(www.wait_output("ACCEPT", 60000));
    struct Case {
        const char *name;
        std::string sha;
        long size;
        int result;
    } cases[] = {
        {"good", tk_test_sha256_hex(image), (long)image.size(), 0},
        {"wrong digest", tk_test_sha256_hex(image + "x"), (long)image.size(), -1},
        {"cut to the announced size", tk_test_sha256_hex(image), (long)image.size() - 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        publish_down("down/ota", "{\"version\":\"9.9\",\"url\":\"https://localhost:14450/fw.bin\",\"size\":" +
                                     std::to_string(c.size) + ",\"sha256\":\"" + c.sha + "\"}");
        // The callback sees only type 0 and the version; the image is fetched by the query below.
        ASSERT_TRUE(wait_seen("fota 0 9.9", 5000));
        uint8_t version[512] = {};
        // The query's result is the fetch's outcome, and version is filled even for the failing
        // cases.
        EXPECT_EQ(IOT_Linkkit_Query(0, ITM_MSG_QUERY_FOTA_DATA, version, sizeof version), c.result);
        EXPECT_STREQ((const char *)version, "9.9");
        if (c.result == 0) {
            // Only a good fetch leaves the image in the hand-over segment and writes its size to
            // the update info file.
            EXPECT_EQ(tk_test_shm_read(SHM_IMAGE_KEY, image.size()), image);
            EXPECT_STREQ(tk_test_read(tk_test_root() + UPDATE_INFO_PATH).c_str(),
                         ("{\"size\":" + std::to_string(image.size()) + "}").c_str());
        }
    }
}

} // namespace
