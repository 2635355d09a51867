// The client record, its opening and login on the thing-model kit, and the task
// "iot_client_task" that drives the kit.
#include "iot_client.h"

#include "iot_msg.h"
#include "iot_property_cache.h"
#include "linkkit_api.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

const size_t kTaskStack = 0x20000;
const int kTaskPriority = 64;
const int kYieldMs = 200;
const int kKitLogLevel = 2;
const int kRecordBytes = 512;

static_assert(sizeof(tk_iot_client) <= kRecordBytes, "the record fits its allocation");

std::atomic<tk_iot_client *> g_client{nullptr};
// A look at the record holds this shared (iot_client_ref); open and free change
// the record only holding it exclusively.
std::shared_mutex g_holds;
std::atomic<int> g_power_off{0};
std::atomic<tk_client_time_fn> g_time_cb{nullptr};
// Open, login and free run on different threads (start-up, the session layer's
// task "client", the stop order): this mutex keeps a login from using a record
// that is being freed. The kit's callbacks and the reports do not take it.
std::mutex g_life;
long g_task_id = 0; // under g_life
// Property posts that ask the task to look for changes again (any but its own
// looks' and the connection's).
std::atomic<unsigned long> g_posts{0};
std::atomic<bool> g_looks{true}; // the test seam's switch

// Copies the credential part at *text (up to the next comma or the end) into
// out when it fits; a longer part leaves out empty. *text moves past the comma.
void split_part(const char **text, char *out, size_t cap)
{
    const char *end = strchr(*text, ',');
    size_t len = end ? (size_t)(end - *text) : strlen(*text);
    if (len < cap) {
        memcpy(out, *text, len);
        out[len] = '\0';
    } else {
        out[0] = '\0';
        tk_log_error("parma size too small");
    }
    *text += len + (end ? 1 : 0);
}

void iot_client_split_credential(tk_iot_client *c, const char *credential)
{
    const char *p = credential;
    split_part(&p, c->product_key, sizeof c->product_key);
    split_part(&p, c->device_name, sizeof c->device_name);
    split_part(&p, c->device_secret, sizeof c->device_secret);
}

bool credential_has_two_commas(const char *credential)
{
    const char *first = strchr(credential, ',');
    if (!first) {
        tk_log_error(" not find api license\n");
        return false;
    }
    if (!strchr(first + 1, ',')) {
        tk_log_error(" not find apilicense\n");
        return false;
    }
    return true;
}

// The running flag is written by the task and by free, and read by connect
// and open on the login thread: one word, accessed atomically.
int running_get(const tk_iot_client *c) { return __atomic_load_n(&c->running, __ATOMIC_ACQUIRE); }
void running_set(tk_iot_client *c, int v) { __atomic_store_n(&c->running, v, __ATOMIC_RELEASE); }

// What the task's last look for changes saw: the store's file writes and the
// posts made since.
struct change_mark {
    unsigned long writes, posts;
    bool operator==(const change_mark &o) const { return writes == o.writes && posts == o.posts; }
};

change_mark change_now(void)
{
    return {tk_api_syscfg_write_count(), g_posts.load(std::memory_order_acquire)};
}

// Whatever path changed a setting (web, LAN tools, ONVIF, the cloud, the
// application), it was written through the store: after a write, or a post
// that may have told the cloud an older value, the cloud is told what it was
// not. Only while connected: a connection posts everything anyway.
void look_for_changes(tk_iot_client *c, change_mark *seen)
{
    change_mark now = change_now();
    if (!g_looks || !c->connected || now == *seen)
        return;
    *seen = now;
    iot_client_post_changes();
}

void iot_client_thread(void *arg)
{
    auto *c = static_cast<tk_iot_client *>(arg);
    running_set(c, 1);
    change_mark seen = change_now();
    while (running_get(c) && !tk_task_stop_requested()) {
        IOT_Linkkit_Yield(kYieldMs);
        look_for_changes(c, &seen);
    }
    running_set(c, 0);
}

} // namespace

iot_client_ref::iot_client_ref() : hold_(g_holds)
{
    client_ = iot_client_require();
}

extern "C" {

int iot_client_open(const char *credential, int, tk_client_iot_event_fn event_cb, void *)
{
    std::lock_guard<std::mutex> lock(g_life);
    std::unique_lock<std::shared_mutex> alone(g_holds); // no look reads what open writes
    tk_iot_client *c = g_client;
    if (!c) {
        c = static_cast<tk_iot_client *>(calloc(1, kRecordBytes));
        if (!c) {
            tk_log_error("Malloc failed.");
            return TK_ERR_FAIL;
        }
        if (!credential || !credential_has_two_commas(credential)) {
            free(c);
            return 1;
        }
        c->event_cb = event_cb;
        c->ota_timer = -1;
        iot_client_split_credential(c, credential);
        g_client = c;
    }
    if (running_get(c)) {
        tk_log_debug("Already running.");
        return 0;
    }
    IOT_SetLogLevel(kKitLogLevel);
    iot_client_register_callbacks();
    iotx_linkkit_dev_meta_info_t meta = {};
    memcpy(meta.product_key, c->product_key, sizeof meta.product_key);
    memcpy(meta.device_name, c->device_name, sizeof meta.device_name);
    memcpy(meta.device_secret, c->device_secret, sizeof meta.device_secret);
    IOT_Ioctl(0, nullptr);
    IOT_Ioctl(6, nullptr);
    int devid = IOT_Linkkit_Open(IOTX_LINKKIT_DEV_TYPE_MASTER, &meta);
    memset(meta.device_secret, 0, sizeof meta.device_secret);
    if (devid < 0) {
        tk_log_error("IOT_Linkkit_Open Failed");
        return TK_ERR_FAIL;
    }
    c->devid = devid;
    c->ptz_x_range = tk_api_syscfg_get_ro_ptz_position_x_range();
    c->ptz_y_range = tk_api_syscfg_get_ro_ptz_position_y_range();
    c->auto_upgrade = 1;
    return 0;
}

tk_iot_client *iot_client_get(void)
{
    tk_iot_client *c = g_client;
    if (!c)
        tk_log_error("iot_client not inited.");
    return c;
}

tk_iot_client *iot_client_require(void)
{
    tk_iot_client *c = g_client;
    if (!c)
        tk_log_error("iot client not init.");
    return c;
}

int iot_client_set_msg_handler(tk_client_msg_handler handler)
{
    iot_client_ref c;
    if (!c)
        return TK_ERR_FAIL;
    c->msg_handler = handler;
    return 0;
}

int iot_client_connect(void)
{
    std::lock_guard<std::mutex> lock(g_life);
    tk_iot_client *c = iot_client_require();
    if (!c)
        return TK_ERR_FAIL;
    if (running_get(c)) {
        tk_log_debug("Linkkit already running, do not need login.");
        return 0;
    }
    if (IOT_Linkkit_Connect(c->devid) < 0) {
        tk_log_error("IOT_Linkkit_Connect Failed");
        return TK_ERR_FAIL;
    }
    if (g_task_id == 0) {
        long id = 0;
        if (tk_task_create(&id, "iot_client_task", iot_client_thread, c, 0, kTaskStack, kTaskPriority) != TK_OK)
            tk_log_error("start client_thread fail");
        else
            g_task_id = id;
    }
    return 0;
}

int iot_client_free(void)
{
    std::lock_guard<std::mutex> lock(g_life);
    tk_iot_client *c = g_client;
    if (!c)
        return 0;
    // The task yields into the kit with the record in hand: stop it first.
    running_set(c, 0);
    if (g_task_id != 0) {
        tk_task_cancel(g_task_id);
        tk_task_destroy(g_task_id);
        g_task_id = 0;
    }
    // Looks at the record end first; later ones find none.
    {
        std::unique_lock<std::shared_mutex> alone(g_holds);
        g_client = nullptr;
    }
    IOT_Linkkit_Close(c->devid);
    memset(c->device_secret, 0, sizeof c->device_secret);
    free(c);
    return 0;
}

void iot_client_deliver_msg(tk_iot_client *client, iot_msg *msg)
{
    if (!client || !client->msg_handler || !msg) {
        tk_log_error("params error.");
        delete msg;
        return;
    }
    client->msg_handler((intptr_t)client, msg);
}

int iot_client_kit_post(int devid, const char *text, int size, int look_again)
{
    int id = IOT_Linkkit_Report(devid, ITM_MSG_POST_PROPERTY, (const uint8_t *)text, (uint32_t)size);
    if (id < 0)
        return id; // the cloud was not told
    iot_client_property_cache_posted(std::string(text, strnlen(text, (size_t)size)).c_str());
    if (look_again)
        g_posts.fetch_add(1, std::memory_order_release);
    return id;
}

int iot_client_post_property(const char *text, int size)
{
    int devid;
    {
        iot_client_ref c;
        if (!c)
            return TK_ERR_FAIL;
        devid = c->devid;
    }
    int id = iot_client_kit_post(devid, text, size, 1);
    tk_log_info("[REPORT] Post Property Message ID: %d request:[%s] size[%d]", id, text, size);
    return 0;
}

int iot_client_post_short(const char *name, int value)
{
    char text[96];
    int n = snprintf(text, sizeof text, "{\"%s\":%d}", name, value);
    if (n < 0 || n >= (int)sizeof text)
        return TK_ERR_FAIL;
    return iot_client_post_property(text, n + 1);
}

void iot_client_raise_event(tk_iot_client *c, int event)
{
    if (c->event_cb)
        c->event_cb((intptr_t)c, event);
}

void iot_client_set_change_posts(int on)
{
    g_looks = on != 0;
}

int iot_client_set_time_cb(tk_client_time_fn cb)
{
    g_time_cb = cb;
    return 0;
}

tk_client_time_fn iot_client_time_cb(void)
{
    return g_time_cb;
}

int iot_client_set_power_state(int on)
{
    g_power_off = (on == 0);
    return 0;
}

int iot_client_power_off(void)
{
    return g_power_off;
}

int iot_client_query_timestamp(void)
{
    IOT_Linkkit_Query(0, ITM_MSG_QUERY_TIMESTAMP, nullptr, 0);
    return 0;
}

} // extern "C"
