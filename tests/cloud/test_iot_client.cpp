// The cloud client in-process, on the kit's in-memory link and the live-view
// kit stand-in: what the application receives from services (setting messages,
// the reboot and log-upload operations), the gates, event notices and the
// time, the thing-model events, and alarm pictures taken from the simulated
// chip's snapshot channel. The client's task drives the kit, as in tovapp.
#include "iot_client.h"
#include "iot_msg_setting.h"
#include "linkkit_mem.h"
#include "lv_api.h"
#include "lvsim.h"
#include "tk_app_hooks.h"
#include "tk_app_stream.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Guards every list below: the client's callbacks add to them, the test thread reads them, and
// wait_until evaluates its condition while holding this lock.
std::mutex mu;
std::vector<int> events;
// Filled by on_msg and emptied by take_messages, whose caller deletes what it takes;
// TearDownTestSuite deletes whatever is left.
std::vector<iot_msg_setting *> messages; // owned here
std::vector<std::string> app_calls;
// Topic and payload pairs that wait_until drains from the kit's in-memory uplink; SetUp clears it,
// so each test sees only its own posts.
std::vector<std::pair<std::string, std::string>> uplink_seen;
// SetUp does not clear times or lv_starts, so both collect over the whole suite.
std::vector<int64_t> times;
std::vector<int> lv_starts;

int on_event(intptr_t, int event)
{
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(event);
    return 0;
}

int on_msg(intptr_t, iot_msg *msg)
{
    std::lock_guard<std::mutex> lock(mu);
    // Downcast without a check: the tests read setting fields from every delivered message and
    // delete it as an iot_msg_setting.
    messages.push_back(static_cast<iot_msg_setting *>(msg));
    return 0;
}

void on_time(int64_t ms)
{
    std::lock_guard<std::mutex> lock(mu);
    times.push_back(ms);
}

void note(const std::string &s)
{
    std::lock_guard<std::mutex> lock(mu);
    app_calls.push_back(s);
}
// Each fake records its call as text, such as "reboot user_service_request_event_handler 1", so a
// test can compare app_calls with a list of strings.
int fake_reboot(const char *caller, int, int type)
{
    note(std::string("reboot ") + caller + " " + std::to_string(type));
    return 0;
}
int fake_data_reset(void)
{
    note("data reset");
    return 0;
}
int fake_upload_log(int mode, const char *phone)
{
    note("upload " + std::to_string(mode) + " " + phone);
    return 0;
}
int fake_drop_caches(void) { return 0; }
// Positional initializer: the four functions must stand in the order of tk_client_sys_ops's
// fields.
const tk_client_sys_ops app_ops = {fake_reboot, fake_data_reset, fake_upload_log, fake_drop_caches};

// The live-view kit's callbacks: only a viewer's start is of interest.
int lv_start(int service_id, int, const lv_stream_param *)
{
    std::lock_guard<std::mutex> lock(mu);
    lv_starts.push_back(service_id);
    return 0;
}
int lv_stop(int) { return 0; }
int lv_cmd(int, int, const lv_stream_cmd_param *) { return 0; }
int lv_talk(int) { return 0; }
int lv_meta(int, const lv_audio_param *) { return 0; }
void lv_data(const char *, int) {}
int lv_query(int, const char *) { return 0; }
int lv_pic(const char *) { return 0; }
int lv_record(int, int, int) { return 0; }

// Polls every 20 ms. Each round first drains the kit's uplink into uplink_seen, then tests cond
// under mu. cond must therefore not lock mu itself, because std::mutex is not recursive. The
// deadline is checked after cond, so a cond that holds at the last poll still counts.
template <typename F> bool wait_until(F cond, int ms = 5000)
{
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
        {
            std::lock_guard<std::mutex> lock(mu);
            for (auto &m : lk_mem_take_uplink())
                uplink_seen.push_back(m);
            if (cond())
                return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Matches a substring of the payload, so an empty payload matches any message on the topic.
bool uplink_has(const std::string &topic, const std::string &payload)
{
    return wait_until([&] {
        for (auto &m : uplink_seen)
            if (m.first == topic && m.second.find(payload) != std::string::npos)
                return true;
        return false;
    });
}

// "rw_storage_status" as the settings file holds it (a number or a text).
std::string storage_status(void)
{
    cJSON *root = cJSON_Parse(tk_test_read(tk_test_root() + "/data/config/user/rw_config.json").c_str());
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, "rw_storage_status");
    // A stored number is turned to text, so 3 and "3" both give "3"; a missing key gives "".
    std::string out = cJSON_IsString(v) ? v->valuestring : cJSON_IsNumber(v) ? std::to_string(v->valueint) : "";
    cJSON_Delete(root);
    return out;
}

// Takes the messages delivered so far.
std::vector<iot_msg_setting *> take_messages(void)
{
    std::lock_guard<std::mutex> lock(mu);
    std::vector<iot_msg_setting *> out;
    // The swap empties the shared list under the lock, so the next call returns only newer
    // messages.
    out.swap(messages);
    return out;
}

int service(const std::string &id, const std::string &payload, char **response = nullptr, int *len = nullptr)
{
    char *r = nullptr;
    int n = 0;
    // The id and the payload go in with explicit lengths, so "Rebo" is not read as "Reboot", and a
    // NUL inside a payload reaches the handler. When the caller asks for the response it frees it;
    // otherwise r is freed here.
    int rc = user_service_request_event_handler(0, "1", 1, id.data(), (int)id.size(), payload.c_str(),
                                                (int)payload.size(), response ? response : &r, len ? len : &n);
    free(r);
    return rc;
}

// What this process writes on its standard output (the log, the console
// prints) while fn runs.
template <typename F> std::string stdout_of(F fn)
{
    std::string path = tk_test_tmpdir() + "/stdout.txt";
    // Flushing before the redirect keeps earlier buffered output out of the file. Flushing after
    // fn puts all of fn's output into the file before fd 1 is restored.
    fflush(stdout);
    // saved keeps the real stdout. fd can be closed once dup2 has made fd 1 refer to the file.
    int saved = dup(1), fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return tk_test_read(path);
}

class IotClient : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_output_mode(2);
        tk_tbx_set_log_level(3); // debug lines too
        // The test root is entered first: linkkit.json and the settings file are later written and
        // read under tk_test_root().
        ASSERT_EQ(tk_root_enter("tovapp"), 0);
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        // Set before the connection, so the client record's alarm_switch reads 1 in the first
        // test.
        tk_api_syscfg_set_alm_enable(1);
        // Written before iot_client_open, so the kit uses the in-memory link that lk_mem_inject
        // and lk_mem_take_uplink work on.
        tk_test_write(tk_test_root() + "/etc/linkkit.json", "{\"transport\": \"memory\"}");
        lv_config lv{};
        strcpy(lv.product_key, "pk1");
        strcpy(lv.device_name, "cam1");
        strcpy(lv.device_secret, "s3cret");
        lv.start_push_streaming_cb = lv_start;
        lv.stop_push_streaming_cb = lv_stop;
        lv.on_push_streaming_cmd_cb = lv_cmd;
        lv.start_voice_intercom_cb = lv_talk;
        lv.stop_voice_intercom_cb = lv_talk;
        lv.voice_intercom_receive_metadata_cb = lv_meta;
        lv.voice_intercom_receive_data_cb = lv_data;
        lv.query_storage_record_cb = lv_query;
        // A lambda without captures converts to the plain function pointer that the field needs.
        lv.query_storage_record_by_month_cb = [](int, const char *) { return 0; };
        lv.trigger_pic_capture_cb = lv_pic;
        lv.trigger_record_cb = lv_record;
        ASSERT_EQ(lv_init(&lv), 0);
        tk_client_sys_ops_register(&app_ops);
        // Open, set the message handler, connect, then wait for the first event. SetUp later
        // clears that event, so tests count only their own.
        iot_client_set_time_cb(on_time);
        ASSERT_EQ(iot_client_open("pk1,cam1,s3cret", 0, on_event, nullptr), 0);
        ASSERT_EQ(iot_client_set_msg_handler(on_msg), 0);
        ASSERT_EQ(iot_client_connect(), 0);
        ASSERT_TRUE(wait_until([] { return !events.empty(); }));
    }

    static void TearDownTestSuite()
    {
        // The client is freed before the live-view kit is shut down; undeleted messages are freed
        // last.
        iot_client_free();
        lv_deinit();
        for (iot_msg_setting *m : take_messages())
            delete m;
    }

    void SetUp() override
    {
        // messages is left alone here, because each test takes and deletes its own.
        std::lock_guard<std::mutex> lock(mu);
        events.clear();
        app_calls.clear();
        uplink_seen.clear();
    }
};

// Connected: the cache goes out, the record's alarm switch follows the
// settings, the live-view kit is told (it then takes viewers), and event 0.
TEST_F(IotClient, ConnectReportsTheCacheAndOpensTheLiveViewKit)
{
    EXPECT_EQ(iot_client_get()->alarm_switch, 1);
    EXPECT_EQ(service("StartPushStreaming", "{\"StreamType\":0}"), 0);
    // && short-circuits: if lvsim_sync fails, the wait for a viewer's start is skipped.
    EXPECT_TRUE(lvsim_sync(5000) == 0 && wait_until([] { return !lv_starts.empty(); }));
    EXPECT_EQ(service("StartPushStreamingNow", "{}"), 0) << "no live-view name, no local name";
}

TEST_F(IotClient, ServicesDeliverSettingMessagesAndCallTheApplication)
{
    EXPECT_EQ(service("FormatStorageMedium", "{}"), 0);
    EXPECT_EQ(storage_status(), "3");
    EXPECT_TRUE(uplink_has("up/property/post", "{\"StorageStatus\":3}"));
    EXPECT_EQ(service("PowerControl", "{\"switch\":0,\"timerenable\":1}"), 0);
    EXPECT_EQ(service("Reboot", "{}"), 0);
    EXPECT_EQ(service("UploadLog", "{\"PhoneNumber\":\"+4912\"}"), 0);
    char *response = nullptr;
    int len = 0;
    EXPECT_EQ(service("ActivateAlarm", "{}", &response, &len), 0);
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response, "{\"res\":\"ok\"}");
    // {"res":"ok"} has 12 characters, so 13 counts the terminating NUL as well.
    EXPECT_EQ(len, 13);
    free(response);

    std::vector<iot_msg_setting *> got = take_messages();
    // Only FormatStorageMedium and PowerControl produce messages. Reboot and UploadLog reach the
    // application ops, and ActivateAlarm only answers.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->get_msg_head()->cmd, 112);
    EXPECT_EQ(got[0]->tf_format, 1);
    EXPECT_EQ(got[1]->get_msg_head()->cmd, 121);
    EXPECT_EQ(got[1]->power_switch, 0);
    EXPECT_EQ(got[1]->timerenable, 1);
    for (iot_msg_setting *m : got) {
        EXPECT_STREQ(m->get_msg_head()->aux_kind, "03");
        EXPECT_STREQ(m->get_msg_head()->aux_code, "MD031");
        delete m;
    }
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(app_calls, (std::vector<std::string>{"reboot user_service_request_event_handler 1", "upload 1 +4912"}));
}

// The Wi-Fi password reaches the application and no log or console line.
TEST_F(IotClient, ChangeWifiKeepsThePasswordOutOfTheLog)
{
    // A distinctive password, so its absence from the captured output means something.
    const char password[] = "pw-S3cret!x";
    std::string out = stdout_of([&] {
        EXPECT_EQ(service("ChangeWiFiSSID", std::string("{\"ssid\":\"home\",\"password\":\"") + password + "\"}"), 0);
    });
    std::vector<iot_msg_setting *> got = take_messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->get_msg_head()->cmd, 120);
    EXPECT_STREQ(got[0]->ssid, "home");
    EXPECT_STREQ(got[0]->password, password);
    delete got[0];
    // These lines prove that the capture worked and the change was logged; otherwise an empty
    // capture would also pass the last check.
    EXPECT_NE(out.find("*change ssid ssid:home"), std::string::npos) << out;
    EXPECT_NE(out.find("to_string:"), std::string::npos) << out;
    EXPECT_EQ(out.find(password), std::string::npos) << out;
}

// Whole names only; the gates of a running upgrade and of the power-off state.
TEST_F(IotClient, ShortIdsReachNothingAndTheGatesRefuse)
{
    // Prefixes and extensions of real names, and unknown names, answer 0 without effect. Malformed
    // JSON for a known name answers -1.
    struct Case {
        const char *id, *payload;
        int rc;
    } cases[] = {
        {"", "{}", 0},          {"R", "{}", 0},        {"Rebo", "{}", 0},          {"Format", "{}", 0},
        {"Reboot2", "{}", 0},   {"UploadLog", "[]", -1}, {"PowerControl", "{", -1}, {"Unknown", "{}", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(service(c.id, c.payload), c.rc) << "\"" << c.id << "\"";
    // JSON has no NUL: a payload with one before its end is not read as what stands before it.
    const std::string power = "{\"switch\":1,\"timerenable\":0}", nul(1, '\0');
    // power.substr(0, 11) is {"switch":1, so the last payload has its NUL in the middle of a valid
    // object.
    for (const std::string &payload : {power + nul + "junk", nul + power, nul + std::string(999, '['),
                                       power.substr(0, 11) + nul + power.substr(11)})
        EXPECT_EQ(service("PowerControl", payload), -1) << payload.substr(0, 12);
    EXPECT_TRUE(take_messages().empty());

    // In power state 0, every id answers 16, even empty or near names, except PowerControl. A
    // running upgrade then refuses PowerControl too. Both gates are reset so later tests are not
    // refused.
    iot_client_set_power_state(0);
    EXPECT_EQ(service("", "{}"), 16);
    EXPECT_EQ(service("Reboot", "{}"), 16);
    EXPECT_EQ(service("PowerContro", "{}"), 16);
    EXPECT_EQ(service("PowerControl", "{\"switch\":1,\"timerenable\":0}"), 0);
    iot_client_set_power_state(1);
    iot_client_get()->upgrade_running = 1;
    EXPECT_EQ(service("PowerControl", "{\"switch\":1,\"timerenable\":0}"), 16);
    iot_client_get()->upgrade_running = 0;

    std::vector<iot_msg_setting *> got = take_messages();
    // The one message is the PowerControl accepted in power state 0.
    EXPECT_EQ(got.size(), 1u);
    for (iot_msg_setting *m : got)
        delete m;
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(app_calls.empty());
}

// Event notices raise bind and unbind and are posted back as they came; the
// cloud's time reaches the time callback as a 64-bit number.
TEST_F(IotClient, EventNoticesAndTime)
{
    const std::string bind = "{\"Operation\":\"Bind\",\"identityId\":\"u1\"}";
    const std::string unbind = "{\"Operation\":\"Unbind\"}";
    const std::string other = "{\"identityId\":\"u2\"}"; // no "Operation"
    for (const std::string &text : {bind, unbind, other})
        lk_mem_inject("down/event/notify", text);
    // 1700000000123 is larger than INT32_MAX (2147483647), so a 32-bit value could not equal it.
    lk_mem_inject("down/time", "1700000000123");
    EXPECT_TRUE(uplink_has("up/property/post", other));
    EXPECT_TRUE(uplink_has("up/property/post", bind));
    EXPECT_TRUE(wait_until([] { return !times.empty(); }));
    std::lock_guard<std::mutex> lock(mu);
    // Only bind and unbind raise events, in the order injected; the notice without "Operation"
    // raises none.
    EXPECT_EQ(events, (std::vector<int>{IOT_CLIENT_EV_BIND, IOT_CLIENT_EV_UNBIND}));
    EXPECT_EQ(times, (std::vector<int64_t>{1700000000123LL}));
}

TEST_F(IotClient, ThingModelEventsAndTheTimeQuery)
{
    // The uplink checks below tie each id to a topic: 3 to Error with ErrorCode 0, 5 to
    // P2PSignalUpstream with the text wrapped in Data, 6 to PicUploadResult with Result -5, and 12
    // to the time query. Id 13 is refused with 16.
    EXPECT_EQ(iot_client_post_event(3, nullptr), 0);
    EXPECT_EQ(iot_client_post_event(5, "{\"sdp\":\"v=0\"}"), 0);
    EXPECT_EQ(iot_client_post_event(6, "-5"), 0);
    EXPECT_EQ(iot_client_post_event(12, nullptr), 0);
    EXPECT_EQ(iot_client_post_event(13, nullptr), 16);
    EXPECT_TRUE(uplink_has("up/event/Error", "\"ErrorCode\":0"));
    EXPECT_TRUE(uplink_has("up/event/P2PSignalUpstream", "{\"Data\":{\"sdp\":\"v=0\"}}"));
    EXPECT_TRUE(uplink_has("up/event/PicUploadResult", "\"Result\":-5"));
    EXPECT_TRUE(uplink_has("up/time/query", ""));
}

// An alarm event posts the snapshot channel's JPEG, which decodes; without a
// picture nothing is posted.
TEST_F(IotClient, AlarmEventPostsAJpegThatDecodes)
{
    std::string first = lvsim_path("pic_1.jpg");
    // Before the snapshot stream starts, the post still answers 0 but no picture file appears.
    EXPECT_EQ(iot_client_post_event(0, nullptr), 0); // no snapshot channel yet
    EXPECT_FALSE(tk_test_exists(first));

    tk_app_hooks_register();
    ASSERT_EQ(tk_hdi_sys_init(), 0);
    tk_hdi_i2c_read_sensor_type();
    ASSERT_EQ(tk_app_stream_init(), 0);
    ASSERT_EQ(tk_app_stream_start(TK_APP_STREAM_SNAPSHOT), 0);
    // Event 9 is posted again until the first picture file exists, because the stream may not have
    // a frame yet. Each try runs inside wait_until, under mu.
    EXPECT_TRUE(wait_until([&] { return iot_client_post_event(9, nullptr) == 0 && tk_test_exists(first); }, 10000));
    std::string out;
    ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                           "csv=p=0", first},
                          &out),
              0)
        << out;
    // With csv=p=0, ffprobe prints codec,width,height, so only the first 6 characters are
    // compared.
    EXPECT_EQ(out.compare(0, 6, "mjpeg,"), 0) << out;
    EXPECT_NE(tk_test_read(lvsim_path("kit.log")).find("lv_post_alarm_picture 1 type=5"), std::string::npos);
    // ffmpeg decodes the whole file into the null muxer. With -v error any decode error is
    // printed, so an empty out means none was reported.
    ASSERT_EQ(tk_test_run({"/usr/bin/ffmpeg", "-v", "error", "-i", first, "-f", "null", "-"}, &out), 0) << out;
    EXPECT_EQ(out, "");
}

} // namespace
