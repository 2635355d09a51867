// The kit stand-in's core: the calls in their order (callbacks, Open, Connect,
// then Yield), the link's life (reconnect with back-off inside Yield) and the
// queue of callbacks that only Yield raises.
//
// Lock: kit_mutex guards the state below; it is never held while a callback
// runs or while the link blocks. Publishing goes through the transport, which
// serialises its own writes.
#include "linkkit_api.h"
#include "linkkit_event.h"
#include "linkkit_mem.h"
#include "linkkit_transport.h"

#include "tk_hal.h"
#include "tk_json.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The only device id there is: Open returns it and device_ok accepts no other, so every callback
// gets 0 as its devid.
#define LK_DEVID 0
// Retry delay after a failed connect: it starts at 1000 ms and doubles on each failure up to 8000,
// so waits run 1000, 2000, 4000, 8000, 8000; a successful connect resets it to 1000.
#define LK_BACKOFF_MIN_MS 1000
#define LK_BACKOFF_MAX_MS 8000

// The kit's whole state, every field read and written under mutex. callbacks is indexed by ITE_*
// id. The link is made at the first connect and kept across reconnects until Close. connected
// means the link is up now, while connect_wanted survives a loss so that Yield reconnects.
struct kit_state {
    std::mutex mutex;
    iot_any_cb callbacks[ITE_MAX] = {};
    bool opened = false;
    bool connect_wanted = false; // a Connect succeeded: keep the link up
    bool connected = false;
    lk_identity identity;
    lk_config config;
    std::shared_ptr<lk_transport> link;
    std::deque<lk_event> events;
    // Steady-clock milliseconds before which Yield makes no reconnect attempt; 0 after Close.
    int64_t retry_at = 0;
    int backoff_ms = LK_BACKOFF_MIN_MS;
    int log_level = 0;
};

// One global instance, so the kit serves a single device.
kit_state kit;
// Atomic because Report and TriggerEvent take ids without the kit lock; it starts at 1, the lowest
// id event_reply accepts back.
std::atomic<int> next_msgid{1};

// The steady clock keeps retry times from moving when the wall clock is set.
int64_t mono_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The link only while connected. The shared_ptr copy keeps the transport alive after the lock is
// released, even if Close moves kit.link away meanwhile.
std::shared_ptr<lk_transport> link_of()
{
    std::lock_guard<std::mutex> lock(kit.mutex);
    return kit.connected ? kit.link : nullptr;
}

// -1 when there is no connected link; the call itself runs without the kit lock.
int publish(const std::string &topic, const std::string &payload)
{
    std::shared_ptr<lk_transport> link = link_of();
    return link ? link->publish(topic, payload) : -1;
}

// A text as a JSON value: itself when it parses, else a JSON string.
cJSON *json_value(const std::string &text)
{
    // For example the text {"a":1} is embedded as an object, while the text ok becomes the JSON
    // string "ok".
    cJSON *v = tk_json_parse(text.c_str());
    return v ? v : cJSON_CreateString(text.c_str());
}

// Takes ownership of root and deletes it; yields an empty string if printing fails.
std::string print_and_free(cJSON *root)
{
    char *text = cJSON_PrintUnformatted(root);
    std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// The callback is copied under the lock so that raise can call it unlocked; id must be below
// ITE_MAX, which holds for the ids queue_event and lk_downlink_event produce.
iot_any_cb callback_of(int id)
{
    std::lock_guard<std::mutex> lock(kit.mutex);
    return kit.callbacks[id];
}

// The service reply: {"id": request id, "code": result, "data": response}.
void service_reply(const lk_event &e, int result, char *response, int response_len)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "id", e.request.c_str());
    cJSON_AddNumberToObject(root, "code", result);
    // strnlen stops at the first NUL, so a length that counts the terminator is harmless:
    // "{\"x\":1}" with response_len 8 gives 7 characters. No buffer, or a length of 0, sends {}.
    std::string data = response && response_len > 0 ? std::string(response, strnlen(response, response_len)) : "{}";
    cJSON_AddItemToObject(root, "data", json_value(data));
    // The topic ends with the service id that the request arrived under.
    publish("up/service_reply/" + e.name, print_and_free(root));
}

// The answer to a property set: {"code": the callback's result}, 0 when the
// device took the set, so that the cloud learns of one it refused.
void property_set_reply(int result)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "code", result);
    publish("up/property/set_reply", print_and_free(root));
}

// Runs on Yield's thread with no lock held. With no callback registered the event is dropped, so a
// service request or property set then gets no reply at all. fn is cast to the signature that
// belongs to the event's id.
void raise(const lk_event &e)
{
    iot_any_cb fn = callback_of(e.id);
    if (!fn)
        return;
    int len = (int)e.text.size();
    switch (e.id) {
    case ITE_CONNECT_SUCC:
        ((iot_connected_cb)fn)();
        break;
    case ITE_DISCONNECTED:
        ((iot_disconnected_cb)fn)();
        break;
    case ITE_SERVICE_REQUEST: {
        char *response = nullptr;
        int response_len = 0;
        int rc = ((iot_service_request_cb)fn)(LK_DEVID, e.request.c_str(), (int)e.request.size(), e.name.c_str(),
                                              (int)e.name.size(), e.text.c_str(), len, &response, &response_len);
        service_reply(e, rc, response, response_len);
        // The callback's buffer is released with free, so it must come from malloc or a matching
        // allocator; free of a null pointer does nothing when there was no response.
        free(response);
        break;
    }
    case ITE_PROPERTY_SET:
        // Whatever the callback returns is sent to the cloud as the code.
        property_set_reply(((iot_property_set_cb)fn)(LK_DEVID, e.text.c_str(), len));
        break;
    case ITE_PROPERTY_GET:
        ((iot_property_get_cb)fn)(LK_DEVID, e.text.c_str());
        break;
    case ITE_REPORT_REPLY_EVENT:
        ((iot_event_reply_cb)fn)(LK_DEVID, e.number, e.code, e.name.c_str(), (int)e.name.size(), e.text.c_str(), len);
        break;
    case ITE_TIMESTAMP_REPLY:
        ((iot_timestamp_cb)fn)(e.name.c_str());
        break;
    case ITE_INITIALIZE_COMPLETED:
        ((iot_initialized_cb)fn)(LK_DEVID);
        break;
    // number is always 0 here, as set by the OTA parsing.
    case ITE_FOTA:
        ((iot_fota_cb)fn)(e.number, e.name.c_str());
        break;
    case ITE_EVENT_NOTIFY:
        ((iot_event_notify_cb)fn)(LK_DEVID, e.text.c_str(), len);
        break;
    case ITE_LINK_VISUAL:
        ((iot_link_visual_cb)fn)(LK_DEVID, e.name.c_str(), (int)e.name.size(), e.text.c_str(), len);
        break;
    }
}

// The caller must hold kit.mutex. The event carries only its id.
void queue_event(int id)
{
    lk_event e;
    e.id = id;
    kit.events.push_back(e);
}

// "memory" selects the in-memory link; any other value gives MQTT to the configured host, port and
// CA.
std::unique_ptr<lk_transport> make_transport(const lk_config &config)
{
    if (config.transport == "memory")
        return lk_mem_transport_new();
    return lk_mqtt_transport_new(config.host, config.port, config.ca_pem);
}

// Connects the link (kit's thread or Connect's caller); on success queues the
// connected and initialised events and tells the cloud the running version.
int link_up()
{
    // The transport is made once and reused on every reconnect. connect blocks, so it runs outside
    // the lock. On failure the next attempt time is set first, then the delay doubles. The queued
    // events are raised by the next drain in Yield.
    std::shared_ptr<lk_transport> link;
    lk_identity id;
    {
        std::lock_guard<std::mutex> lock(kit.mutex);
        if (!kit.link)
            kit.link = make_transport(kit.config);
        link = kit.link;
        id = kit.identity;
    }
    if (link->connect(id) != 0) {
        std::lock_guard<std::mutex> lock(kit.mutex);
        kit.retry_at = mono_ms() + kit.backoff_ms;
        kit.backoff_ms = std::min(kit.backoff_ms * 2, LK_BACKOFF_MAX_MS);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(kit.mutex);
        kit.connected = true;
        kit.backoff_ms = LK_BACKOFF_MIN_MS;
        queue_event(ITE_CONNECT_SUCC);
        queue_event(ITE_INITIALIZE_COMPLETED);
    }
    // The inform is published only after connected is set, because publish finds no link until
    // then.
    char version[TK_HAL_ID_LEN + 1];
    tk_hal_get_firmware_version(version);
    cJSON *inform = cJSON_CreateObject();
    cJSON_AddStringToObject(inform, "version", version);
    publish("up/ota/inform", print_and_free(inform));
    tk_log_info("linkkit: connected");
    return 0;
}

// The back-off is not doubled here. After a successful connect it is back at 1000, so the first
// reconnect comes about a second later. The transport is closed outside the lock.
void link_lost()
{
    std::shared_ptr<lk_transport> link;
    {
        std::lock_guard<std::mutex> lock(kit.mutex);
        kit.connected = false;
        kit.retry_at = mono_ms() + kit.backoff_ms;
        queue_event(ITE_DISCONNECTED);
        link = kit.link;
    }
    link->close();
    tk_log_info("linkkit: link lost, reconnecting");
}

// The deliver function handed to poll, run on Yield's thread. A message that lk_downlink_event
// refuses is dropped; the lock covers only the push.
void deliver(const std::string &topic, const std::string &payload)
{
    lk_event e;
    if (!lk_downlink_event(topic, payload, &e))
        return;
    std::lock_guard<std::mutex> lock(kit.mutex);
    kit.events.push_back(e);
}

// Takes one event per lock, so that raise runs unlocked and a callback may call back into the
// kit's API without deadlocking.
bool pop_event(lk_event *e)
{
    std::lock_guard<std::mutex> lock(kit.mutex);
    if (kit.events.empty())
        return false;
    *e = std::move(kit.events.front());
    kit.events.pop_front();
    return true;
}

bool device_ok(int devid)
{
    std::lock_guard<std::mutex> lock(kit.mutex);
    return kit.opened && devid == LK_DEVID;
}

} // namespace

extern "C" {

// Ids 0 and ITE_MAX and above are refused; a null fn unregisters. Registering works before Open,
// and Close clears every entry.
int IOT_RegisterCallback(int event_id, iot_any_cb fn)
{
    if (event_id <= 0 || event_id >= ITE_MAX)
        return -1;
    std::lock_guard<std::mutex> lock(kit.mutex);
    kit.callbacks[event_id] = fn;
    return 0;
}

void IOT_SetLogLevel(int level)
{
    std::lock_guard<std::mutex> lock(kit.mutex);
    kit.log_level = level;
}

int IOT_Ioctl(int option, void *data)
{
    // 0 and 6 are the program's two start-up options; this kit has no use for them.
    return (option == 0 || option == 6) && data ? 0 : -1;
}

// The config file is loaded before taking the lock. A second Open without Close fails. strnlen
// bounds each field by its array size, so a field without a NUL stays inside the array.
int IOT_Linkkit_Open(int dev_type, const iotx_linkkit_dev_meta_info_t *meta)
{
    if (dev_type != IOTX_LINKKIT_DEV_TYPE_MASTER || !meta || !meta->product_key[0] || !meta->device_name[0] ||
        !meta->device_secret[0])
        return -1;
    lk_config config;
    if (!lk_config_load(&config))
        return -1;
    std::lock_guard<std::mutex> lock(kit.mutex);
    if (kit.opened)
        return -1;
    kit.identity.product_key.assign(meta->product_key, strnlen(meta->product_key, sizeof meta->product_key));
    kit.identity.device_name.assign(meta->device_name, strnlen(meta->device_name, sizeof meta->device_name));
    kit.identity.device_secret.assign(meta->device_secret, strnlen(meta->device_secret, sizeof meta->device_secret));
    kit.config = config;
    kit.opened = true;
    return LK_DEVID;
}

int IOT_Linkkit_Connect(int devid)
{
    if (!device_ok(devid))
        return -1;
    {
        // Once a connect succeeded, Yield's thread owns the link and reconnects.
        std::lock_guard<std::mutex> lock(kit.mutex);
        // Returns at once when already connected or reconnecting.
        if (kit.connected || kit.connect_wanted)
            return 0;
    }
    // Runs on the caller's thread. connect_wanted is set only on success, so after a failed
    // Connect Yield does not retry and the caller must call Connect again.
    if (link_up() != 0)
        return -1;
    std::lock_guard<std::mutex> lock(kit.mutex);
    kit.connect_wanted = true;
    return 0;
}

// Does one step per call: either a reconnect attempt, when there is no link, connecting is wanted
// and retry_at has passed, or a poll bounded by what is left of the timeout. It then raises every
// queued event. Without a link it sleeps out the rest; for example, timeout 100 with a retry not
// yet due sleeps about 100 ms. A negative timeout counts as 0.
void IOT_Linkkit_Yield(int timeout_ms)
{
    int64_t deadline = mono_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    std::shared_ptr<lk_transport> link;
    bool reconnect = false;
    {
        std::lock_guard<std::mutex> lock(kit.mutex);
        link = kit.connected ? kit.link : nullptr;
        reconnect = !link && kit.connect_wanted && mono_ms() >= kit.retry_at;
    }
    if (reconnect)
        link_up();
    else if (link && link->poll((int)std::max<int64_t>(0, deadline - mono_ms()), deliver) != 0)
        link_lost();
    lk_event e;
    while (pop_event(&e))
        raise(e);
    int64_t left = deadline - mono_ms();
    if (!link && left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

// The link is moved out so that it is closed outside the lock. Queued events, callbacks, back-off
// and the OTA notice are all reset, so Open may be called afresh.
int IOT_Linkkit_Close(int devid)
{
    if (!device_ok(devid))
        return -1;
    std::shared_ptr<lk_transport> link;
    {
        std::lock_guard<std::mutex> lock(kit.mutex);
        link = std::move(kit.link);
        kit.connected = kit.connect_wanted = kit.opened = false;
        kit.events.clear();
        for (iot_any_cb &cb : kit.callbacks)
            cb = nullptr;
        kit.backoff_ms = LK_BACKOFF_MIN_MS;
        kit.retry_at = 0;
    }
    if (link)
        link->close();
    lk_ota_notice_clear();
    return 0;
}

int IOT_Linkkit_Report(int devid, int msg_type, const uint8_t *payload, uint32_t payload_len)
{
    if (!device_ok(devid) || msg_type != ITM_MSG_POST_PROPERTY || !payload)
        return -1;
    // Some callers count the terminating NUL: the text ends at the first NUL.
    std::string text((const char *)payload, strnlen((const char *)payload, payload_len));
    if (publish("up/property/post", text) != 0)
        return -1;
    // On success it returns the message id, counting up from 1.
    return next_msgid++;
}

int IOT_Linkkit_TriggerEvent(int devid, const char *event_id, int event_id_len, const char *payload,
                             int payload_len)
{
    if (!device_ok(devid) || !event_id || event_id_len <= 0 || !payload || payload_len < 0)
        return -1;
    // The id is cut at its first NUL. It becomes a topic level, so MQTT's level separator and
    // wildcards are refused.
    std::string id(event_id, strnlen(event_id, event_id_len));
    if (id.empty() || id.find_first_of("/+#") != std::string::npos)
        return -1;
    // The id is used up even when the publish fails. A reply later arrives as
    // ITE_REPORT_REPLY_EVENT carrying this number.
    int msgid = next_msgid++;
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "id", msgid);
    cJSON_AddItemToObject(root, "params", json_value(std::string(payload, strnlen(payload, payload_len))));
    return publish("up/event/" + id, print_and_free(root)) == 0 ? msgid : -1;
}

int IOT_Linkkit_Query(int devid, int msg_type, uint8_t *payload, uint32_t payload_len)
{
    if (msg_type == ITM_MSG_QUERY_TIMESTAMP)
        return device_ok(LK_DEVID) && publish("up/time/query", "") == 0 ? 0 : -1;
    if (msg_type != ITM_MSG_QUERY_FOTA_DATA || !device_ok(devid))
        return -1;
    lk_ota_notice notice;
    if (!lk_ota_notice_get(&notice))
        return -1;
    if (payload && payload_len > 0)
        snprintf((char *)payload, payload_len, "%s", notice.version.c_str());
    std::string ca;
    {
        std::lock_guard<std::mutex> lock(kit.mutex);
        ca = kit.config.ca_pem;
    }
    // Blocks on the caller's thread for the whole download, using the CA copied from the config.
    return lk_ota_fetch(notice, ca);
}

int awss_report_reset(int *reason)
{
    (void)reason;
    // The reason is not sent; only the empty object is published.
    return publish("up/reset", "{}") == 0 ? 0 : -1;
}

} // extern "C"

// Defined outside extern "C"; tests read it through linkkit_mem.h.
int lk_kit_log_level(void)
{
    std::lock_guard<std::mutex> lock(kit.mutex);
    return kit.log_level;
}
