// The glue's context: start and stop of the kit, the 20 viewer slots and the
// session layer's wait for a slot to be freed.
#include "tk_lv_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include <cstring>

namespace {

// Used when a viewer limit cannot be read or reads 0 or less.
const int kDefaultLiveMax = 4;
const int kDefaultVodMax = 2;
const long kPollMs = 20;

// The single context; its slots are a fixed array that is reused and never freed.
tk_lv_context context;

void slot_free(tk_lv_slot &s)
{
    s = tk_lv_slot{};
}

// Copies the part of text before the next comma (or the end) into out; false
// when it does not fit. *text moves past the comma.
bool take_part(const char **text, char *out, size_t room, bool last)
{
    // The last part runs to the end of the string, commas included; the others end at the next
    // comma, which split_credential has already checked exists.
    const char *end = last ? *text + strlen(*text) : strchr(*text, ',');
    size_t n = (size_t)(end - *text);
    // One byte is kept for the terminator: with room 32 at most 31 characters fit.
    if (n >= room) {
        tk_log_error("parma size too small");
        return false;
    }
    memcpy(out, *text, n);
    out[n] = '\0';
    *text = last ? end : end + 1;
    return true;
}

int split_credential(const char *credential, tk_lv_context &c)
{
    const char *first = credential ? strchr(credential, ',') : nullptr;
    // Both commas are checked before parsing, so "a,b" fails here and take_part never meets a
    // missing comma.
    if (!first || !strchr(first + 1, ',')) {
        tk_log_error(" not find apilicense\n");
        return TK_ERR_PARAM;
    }
    const char *p = credential;
    if (!take_part(&p, c.product_key, sizeof c.product_key, false) ||
        !take_part(&p, c.device_name, sizeof c.device_name, false) ||
        !take_part(&p, c.device_secret, sizeof c.device_secret, true)) {
        tk_log_error("param error");
        return TK_ERR_PARAM;
    }
    return 0;
}

// A viewer limit from the settings; 0 or unreadable gives the default.
int viewer_limit(int (*get)(int *), int def, const char *log_line)
{
    int value = 0;
    // For example a failed read, 0 or -1 all give def.
    if (get(&value) != 0 || value <= 0) {
        tk_log_info("%s", log_line);
        return def;
    }
    return value;
}

lv_config kit_config(const tk_lv_context &c)
{
    // Zero-initialised so every field not set below starts empty.
    lv_config cfg{};
    memcpy(cfg.product_key, c.product_key, sizeof cfg.product_key);
    memcpy(cfg.device_name, c.device_name, sizeof cfg.device_name);
    memcpy(cfg.device_secret, c.device_secret, sizeof cfg.device_secret);
    cfg.log_level = 5;
    cfg.log_dest = 2;
    cfg.log_cb = ali_log_cb;
    cfg.storage_record_mode = 2;
    cfg.live_max_num = viewer_limit(tk_api_syscfg_get_ro_live_max_num, kDefaultLiveMax, "set default live num ==4 ");
    cfg.vod_max_num = viewer_limit(tk_api_syscfg_get_ro_vod_max_num, kDefaultVodMax, "set default p2p num ==2 ");
    cfg.pre_event_record = 1;
    cfg.stream_save_path = nullptr;
    cfg.start_push_streaming_cb = start_push_streaming_cb;
    cfg.stop_push_streaming_cb = stop_push_streaming_cb;
    cfg.on_push_streaming_cmd_cb = on_push_streaming_cmd_cb;
    cfg.start_voice_intercom_cb = startVoiceIntercomCallback;
    cfg.stop_voice_intercom_cb = stopVoiceIntercomCallback;
    cfg.voice_intercom_receive_metadata_cb = voice_intercom_receive_metadata_cb;
    cfg.voice_intercom_receive_data_cb = VoiceIntercomReceiveDataCallback;
    cfg.query_storage_record_cb = queryStorageRecordCallback;
    cfg.query_storage_record_by_month_cb = queryStorageRecordByMonthCallback;
    cfg.trigger_pic_capture_cb = triggerPicCaptureCallback;
    cfg.trigger_record_cb = triggerRecordCallback;
    return cfg;
}

void p2p_event(int index, int event)
{
    tk_lv_context &c = context;
    // Both the callback and its argument are atomics; callers raise this outside the slot mutex.
    if (tk_client_p2p_event_fn cb = c.p2p_cb.load())
        cb(c.p2p_arg.load(), index, event);
}

tk_lv_slot *slot_of(int service_id)
{
    // Callers must hold the mutex; a slot matches on service id and a handle of 0 or more.
    for (tk_lv_slot &s : context.slots)
        if (s.service_id == service_id && s.handle >= 0)
            return &s;
    return nullptr;
}

/* The session layer's table: its signatures without the unused arguments */
int ops_init(const char *credential, tk_client_p2p_event_fn cb, void *arg)
{
    // Adapters that drop the unused arguments so the signatures match tk_client_lv_ops.
    return tk_lv_init(credential, 0, cb, arg);
}

int ops_wait(intptr_t handle, long timeout_ms)
{
    return tk_lv_wait_session(handle, 0, 0, timeout_ms);
}

// Positional initialiser: the order must match the members of tk_client_lv_ops.
const tk_client_lv_ops ops = {ops_init, tk_lv_deinit, tk_lv_set_callback, tk_lv_stream_send, ops_wait};

} // namespace

tk_lv_context &tk_lv_ctx(void)
{
    return context;
}

const tk_client_lv_ops *tk_lv_client_ops(void)
{
    return &ops;
}

int tk_lv_init(const char *credential, int, tk_client_p2p_event_fn p2p_cb, void *arg)
{
    tk_lv_context &c = context;
    {
        // The slots are cleared and the callback stored before the credential is checked, so even
        // a failed init leaves initialised true, and tk_lv_wait_session then polls instead of
        // answering time-out at once.
        std::lock_guard<std::mutex> hold(c.mutex);
        for (tk_lv_slot &s : c.slots)
            slot_free(s);
    }
    c.p2p_cb = p2p_cb;
    c.p2p_arg = arg;
    c.initialised = true;
    tk_log_info("start");

    int rc = split_credential(credential, c);
    if (rc != 0)
        return rc;
    lv_config cfg = kit_config(c);
    tk_log_info("start lv_init");
    int result = lv_init(&cfg);
    // The secret is wiped from the local config after lv_init; the context keeps its own copy.
    memset(cfg.device_secret, 0, sizeof cfg.device_secret);
    // Only a negative lv_init result counts as failure.
    if (result < 0) {
        tk_log_error("lv_init failed, result = %d", result);
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_lv_deinit(void)
{
    lv_deinit();
    tk_lv_talk_free();
    return 0;
}

int tk_lv_set_callback(tk_client_msg_handler cb)
{
    context.msg_cb = cb;
    return 0;
}

int tk_lv_session_add(int service_id, const tk_lv_slot &init)
{
    int index = -1;
    {
        std::lock_guard<std::mutex> hold(context.mutex);
        // Takes the first free slot, and its index becomes the handle: with slots 0 and 1 in use,
        // a new viewer gets handle 2.
        for (int i = 0; i < TK_LV_SLOTS && index < 0; i++) {
            if (context.slots[i].service_id != -1)
                continue;
            index = i;
            context.slots[i] = init;
            context.slots[i].service_id = service_id;
            context.slots[i].handle = i;
        }
    }
    if (index < 0)
        return -1;
    // Raised after the lock is released, keeping the mutex a leaf.
    p2p_event(index, TK_P2P_EVENT_ADDED);
    tk_log_info("add session:%ld i:%d", (long)service_id, index);
    return index;
}

bool tk_lv_session_find(int service_id, tk_lv_slot *copy)
{
    std::lock_guard<std::mutex> hold(context.mutex);
    tk_lv_slot *s = slot_of(service_id);
    if (s && copy)
        *copy = *s;
    return s != nullptr;
}

void tk_lv_session_del(int service_id)
{
    tk_lv_slot copy;
    // The removed event is raised outside the lock; the slot is then freed only if it still holds
    // this service id, so a slot reused by another viewer in between is left alone.
    if (!tk_lv_session_find(service_id, &copy))
        return;
    p2p_event(copy.handle, TK_P2P_EVENT_REMOVED);
    tk_log_info("del session:%ld i:%d", (long)service_id, copy.handle);
    std::lock_guard<std::mutex> hold(context.mutex);
    tk_lv_slot &s = context.slots[copy.handle];
    if (s.service_id == service_id)
        slot_free(s);
}

bool tk_lv_stream_session_get(intptr_t handle, tk_lv_slot *copy, bool take_key_request)
{
    // Checked before indexing the slot array.
    if (handle < 0 || handle >= TK_LV_SLOTS)
        return false;
    std::lock_guard<std::mutex> hold(context.mutex);
    tk_lv_slot &s = context.slots[handle];
    if (s.service_id == -1)
        return false;
    *copy = s;
    // Reading clears the key request, so one request is handed to one caller.
    if (take_key_request)
        s.key_request = 0;
    return true;
}

bool tk_lv_session_update(int service_id, const std::function<void(tk_lv_slot &)> &change, tk_lv_slot *copy)
{
    std::lock_guard<std::mutex> hold(context.mutex);
    tk_lv_slot *s = slot_of(service_id);
    if (!s)
        return false;
    // change runs under the mutex, so it must not call back into these functions: the mutex is not
    // recursive.
    change(*s);
    if (copy)
        *copy = *s;
    return true;
}

void tk_lv_pacing_store(intptr_t handle, int service_id, const tk_lv_pacing &pacing)
{
    if (handle < 0 || handle >= TK_LV_SLOTS)
        return;
    std::lock_guard<std::mutex> hold(context.mutex);
    tk_lv_slot &s = context.slots[handle];
    // Stored only while the slot still belongs to the same service, so pacing meant for a viewer
    // that left never lands on a new one.
    if (s.service_id == service_id)
        s.pacing = pacing;
}

int tk_lv_wait_session(intptr_t handle, int, int, long timeout_ms)
{
    if (handle < 0 || handle >= TK_LV_SLOTS)
        return TK_ERR_PARAM;
    if (!context.initialised)
        return TK_ERR_TIMEOUT;
    // timeout_ms / 20 + 1 checks with a sleep between them and none after the last: 100 ms gives 6
    // checks and 5 sleeps, 0 ms a single check.
    for (long round = 0; round <= timeout_ms / kPollMs; round++) {
        {
            std::lock_guard<std::mutex> hold(context.mutex);
            if (context.slots[handle].service_id == -1)
                return TK_LV_SESSION_FREED;
        }
        if (round < timeout_ms / kPollMs)
            tk_sleep_ms(kPollMs);
    }
    return TK_ERR_TIMEOUT;
}
