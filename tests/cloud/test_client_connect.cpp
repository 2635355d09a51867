// The start of the cloud side from the settings: the device identity becomes the
// credential that the cloud client and Link Visual get (and no log line shows its
// secret), the web program's RPC channel is registered, the task "client" logs in
// and retries every 5 s, and RTSP playback's messages are taken and dropped.
// Without an identity nothing logs in, but the RPC channel still answers.
//
// The tests run in order: the first finds no identity and no task "client".
#include "client_connect.h"
#include "iot_msg_media.h"
#include "tk_api_client.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_rtsp_playback.h"
#include "tk_syscfg.h"
#include "tk_test_root.h"
#include "urpc_client.h"
#include "urpc_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tk_cloud;
using Clock = std::chrono::steady_clock;

namespace {

const char kProductKey[] = "a1K3yPr0dct";
const char kDeviceName[] = "cam-0042";
const char kSecret[] = "Zq8vS3cretDev1ceKey0123456789abc";

void write_identity(bool with_keys)
{
    std::string json = "{\"ro_product_sn\":\"TK2026120042\"";
    if (with_keys)
        json += std::string(",\"ro_product_key\":\"") + kProductKey + "\",\"ro_product_dev_name\":\"" + kDeviceName +
                "\",\"ro_product_dev_secret\":\"" + kSecret + "\"";
    tk_test_write(tk_test_root() + "/tmp/ro_device_info.json", json + "}");
}

bool wait_for(const std::function<bool()> &cond, int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/* The cloud client and Link Visual as this test records them */

std::mutex rec_mutex;
std::vector<std::string> iot_credentials, lv_credentials;
tk_client_iot_event_fn iot_event_cb;
tk_client_msg_handler iot_msg_handler, lv_msg_handler;
tk_client_p2p_event_fn lv_event_cb;
std::vector<Clock::time_point> login_times;
std::atomic<bool> login_accepted{false};
std::atomic<int> lv_deinits{0}, iot_frees{0};

int iot_open(const char *credential, tk_client_iot_event_fn cb)
{
    std::lock_guard<std::mutex> hold(rec_mutex);
    iot_credentials.push_back(credential);
    iot_event_cb = cb;
    return credential[0] == ',' ? 16 : 0; // the kit refuses an empty identity
}

int iot_set_msg_handler(tk_client_msg_handler handler)
{
    std::lock_guard<std::mutex> hold(rec_mutex);
    iot_msg_handler = handler;
    return 0;
}

int iot_connect(void)
{
    std::lock_guard<std::mutex> hold(rec_mutex);
    login_times.push_back(Clock::now());
    return login_accepted ? 0 : 16;
}

int iot_free(void)
{
    iot_frees++;
    return 0;
}

int lv_init(const char *credential, tk_client_p2p_event_fn cb, void *)
{
    std::lock_guard<std::mutex> hold(rec_mutex);
    lv_credentials.push_back(credential);
    lv_event_cb = cb;
    return 0;
}

int lv_deinit(void)
{
    lv_deinits++;
    return 0;
}

int lv_set_callback(tk_client_msg_handler handler)
{
    std::lock_guard<std::mutex> hold(rec_mutex);
    lv_msg_handler = handler;
    return 0;
}

const tk_client_iot_ops iot_ops = {iot_open, iot_set_msg_handler, iot_connect, iot_free, nullptr,
                                   nullptr,  nullptr,             nullptr,     nullptr,  nullptr};
const tk_client_lv_ops lv_ops = {lv_init, lv_deinit, lv_set_callback, nullptr, nullptr};

size_t logins()
{
    std::lock_guard<std::mutex> hold(rec_mutex);
    return login_times.size();
}

// The settings service as the web program's requests reach it.
int settings_service(void *, const char *request, char **reply)
{
    std::string text = std::string("{\"code\":\"S0000\",\"echo\":") + request + "}";
    *reply = static_cast<char *>(tk_mem_malloc(text.size() + 1));
    memcpy(*reply, text.c_str(), text.size() + 1);
    return 0;
}

// One request from the web program's side of the RPC channel.
std::string web_request(const std::string &request)
{
    char *reply = nullptr;
    if (connect_request(request.c_str(), &reply) != 0)
        return "(no reply)";
    std::string text = reply;
    tk_mem_free(reply);
    return text;
}

class Env : public testing::Environment {
public:
    void SetUp() override
    {
        tk_tbx_set_log_level(3); // debug lines too must not show the secret
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        ASSERT_EQ(urpc_server_init(), 0); // tovapp's system initialisation
        ASSERT_EQ(urpc_server_start(), 0);
        ASSERT_EQ(connect_register(URPC_CLIENT_WEBSERVER), 0);
        tk_client_iot_ops_register(&iot_ops);
        tk_client_lv_ops_register(&lv_ops);
        tk_api_client_register_sync_handler(settings_service);
    }
    void TearDown() override
    {
        long task = connect::instance()->thread_id();
        if (task) {
            EXPECT_EQ(tk_task_destroy(task), 0) << "the task \"client\" stops when asked";
        }
        urpc_server_deinit();
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new Env);

} // namespace

// No identity: a placeholder name and the empty credential, no task "client", and
// still the RPC channel of the web program.
TEST(ClientConnect, WithoutIdentity)
{
    ASSERT_EQ(connect::instance()->thread_id(), 0) << "runs before any test starts the task";
    write_identity(false);
    EXPECT_EQ(web_request("{\"service_type\":\"setting\"}"), "no callback") << "no channel before the client layer";

    EXPECT_EQ(tk_api_client_init(), 16) << "the read error";
    EXPECT_EQ(connect::instance()->thread_id(), 0) << "nothing logs in";
    EXPECT_EQ(connect::instance()->get_state(), CONNECT_INITIALISED);
    {
        std::lock_guard<std::mutex> hold(rec_mutex);
        EXPECT_EQ(iot_credentials, std::vector<std::string>{",,"});
        EXPECT_EQ(lv_credentials, std::vector<std::string>{",,"});
        EXPECT_EQ(iot_event_cb, tk_api_client_iot_event_handle);
        EXPECT_EQ(lv_event_cb, tk_api_client_p2p_event_handle);
        EXPECT_EQ(lv_msg_handler, tk_api_client_iot_msg_handle);
    }
    EXPECT_EQ(web_request("{\"service_type\":\"setting\"}"), "{\"code\":\"S0000\",\"echo\":{\"service_type\":\"setting\"}}");
    std::string log = tk_test_log_text();
    EXPECT_NE(log.find("---->>tk_api_client_init read config file fail, use default"), std::string::npos);
    EXPECT_NE(log.find("register msg callback"), std::string::npos);
    EXPECT_EQ(log.find("start client_thread"), std::string::npos);
}

// With the identity: the credential reaches the cloud client and Link Visual, the
// secret no log line; the task logs in, retries every 5 s while refused, and logs
// in again after the cloud was lost.
TEST(ClientConnect, LoginFromTheIdentity)
{
    write_identity(true);
    {
        std::lock_guard<std::mutex> hold(rec_mutex);
        iot_credentials.clear();
        lv_credentials.clear();
    }
    EXPECT_EQ(tk_api_client_init(), 0);
    ASSERT_NE(connect::instance()->thread_id(), 0);
    const std::string credential = std::string(kProductKey) + "," + kDeviceName + "," + kSecret;
    {
        std::lock_guard<std::mutex> hold(rec_mutex);
        EXPECT_EQ(iot_credentials, std::vector<std::string>{credential});
        EXPECT_EQ(lv_credentials, std::vector<std::string>{credential});
    }
    EXPECT_EQ(tk_api_client_init(), 0) << "a second start keeps the one task";

    // Refused: a try at once, the next 5 s later.
    ASSERT_TRUE(wait_for([] { return logins() >= 2; }, 8000));
    {
        std::lock_guard<std::mutex> hold(rec_mutex);
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(login_times[1] - login_times[0]).count();
        EXPECT_GE(gap, 4900);
        EXPECT_LE(gap, 6500);
        EXPECT_EQ(iot_msg_handler, tk_api_client_iot_msg_handle) << "set before each login";
    }
    EXPECT_GE(tk_test_count(tk_test_log_text(), "client_thread login failed. retry"), 2);
    EXPECT_EQ(connect::instance()->get_state(), CONNECT_INITIALISED);

    // Accepted: logged in; the cloud's events take it on.
    login_accepted = true;
    ASSERT_TRUE(wait_for([] { return connect::instance()->get_state() == CONNECT_LOGGED_IN; }, 6500));
    EXPECT_NE(tk_test_log_text().find("client_thread [CONNECT_LOGIN]"), std::string::npos);
    const intptr_t cloud = (intptr_t)&iot_ops; // the cloud client's sub handle: its record's address
    iot_event_cb(cloud, TK_IOT_EVENT_CONNECTED);
    EXPECT_EQ(tk_api_client_is_connected(), 1);
    size_t before = logins();
    iot_event_cb(cloud, TK_IOT_EVENT_DISCONNECTED);
    EXPECT_EQ(tk_api_client_is_connected(), 0);
    ASSERT_TRUE(wait_for([] { return connect::instance()->get_state() == CONNECT_LOGGED_IN; }, 6500))
        << "logged in again within 5 s";
    EXPECT_EQ(logins(), before + 1);

    std::string log = tk_test_log_text();
    EXPECT_NE(log.find(std::string("did=[") + kDeviceName + "]"), std::string::npos);
    EXPECT_EQ(log.find(kSecret), std::string::npos) << "the device secret is in no log line";
}

// RTSP playback hands its messages to the layer, which binds no session for its
// handle: each is logged and deleted.
TEST(ClientConnect, RtspPlaybackMessagesAreDropped)
{
    static const tk_rtsp_playback_msg_ops ops = {
        [](const tk_rtsp_playback_cmd *cmd) -> iot_msg * {
            iot_msg *m = create_iot_msg(IOT_MSG_RTSP_PLAYBACK);
            m->set_msg_head("03", "MD031", "00000000", cmd->code, 0, 0);
            return m;
        },
        [](iot_msg *m) { return m->toString(); }, nullptr};
    tk_rtsp_playback_set_msg_ops(&ops);
    int before = tk_test_count(tk_test_log_text(), "no session for sub handle 120");
    EXPECT_EQ(tk_rtsp_playback_start(0), 0) << "the layer took the message";
    EXPECT_EQ(tk_rtsp_playback_seek(5000), 0);
    EXPECT_EQ(tk_test_count(tk_test_log_text(), "no session for sub handle 120") - before, 2);
    tk_rtsp_playback_set_msg_ops(nullptr);
}

TEST(ClientConnect, Stop)
{
    EXPECT_EQ(tk_api_client_stop(), 0);
    EXPECT_EQ(lv_deinits, 1);
    EXPECT_EQ(iot_frees, 1);
}
