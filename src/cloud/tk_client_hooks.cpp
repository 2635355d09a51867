// The hook tables of the later cloud modules and their defaults.
#include "tk_client_hooks.h"

#include "tk_log.h"

#include <atomic>

namespace {

// Each registered table is held as an atomic pointer, so a register call on one thread and a
// dispatcher on another see either the old table or the new one, never a torn value; null sends
// every dispatcher to absent.
std::atomic<const tk_client_iot_ops *> iot_registered{nullptr};
std::atomic<const tk_client_lv_ops *> lv_registered{nullptr};
std::atomic<const tk_client_sys_ops *> sys_registered{nullptr};
std::atomic<urpc_callback> sync_registered{nullptr};

// Services as absent reports them; several dispatchers share one entry, so for example open,
// connect and free together log IOT_CLIENT only once. ABSENT_COUNT sizes both arrays below and
// must stay last.
enum absent_service {
    IOT_CLIENT,
    IOT_REPORT,
    IOT_EVENT,
    IOT_TIME,
    IOT_CELLS,
    LINK_VISUAL,
    LINK_VISUAL_SEND,
    SETTINGS_SERVICE,
    SYSTEM_OPERATIONS,
    ABSENT_COUNT,
};

// Indexed by absent_service, so the names must stay in the enum's order.
const char *const absent_names[ABSENT_COUNT] = {
    "cloud client", "cloud property report", "cloud event post", "cloud time", "detection cell encoder",
    "link visual",  "link visual stream",    "synchronous settings service", "system operations",
};
// Static storage, so every flag starts false.
std::atomic<bool> absent_logged[ABSENT_COUNT];

// Logs the first use of a service that is not registered; the failure code.
int absent(absent_service which, int result = TK_ERR_FAIL)
{
    // exchange returns the previous value, so across all threads only the first caller for a
    // service sees false and logs; later calls stay silent but still return result.
    if (!absent_logged[which].exchange(true))
        tk_log_error("%s: not in this build", absent_names[which]);
    return result;
}

// Yields null both when no table is registered and when the registered table leaves the member
// null, so callers treat the two cases alike.
template <typename F> F iot_member(F tk_client_iot_ops::*member)
{
    const tk_client_iot_ops *t = iot_registered.load();
    return t ? t->*member : nullptr;
}

template <typename F> F lv_member(F tk_client_lv_ops::*member)
{
    const tk_client_lv_ops *t = lv_registered.load();
    return t ? t->*member : nullptr;
}

/* The cloud client */

int iot_open(const char *credential, tk_client_iot_event_fn cb)
{
    // The pattern of every dispatcher: take the member from the table registered at the moment of
    // the call, call it if set, otherwise log once under the service's entry and return the
    // failure code.
    auto f = iot_member(&tk_client_iot_ops::open);
    return f ? f(credential, cb) : absent(IOT_CLIENT);
}

int iot_set_msg_handler(tk_client_msg_handler handler)
{
    auto f = iot_member(&tk_client_iot_ops::set_msg_handler);
    return f ? f(handler) : absent(IOT_CLIENT);
}

int iot_connect(void)
{
    auto f = iot_member(&tk_client_iot_ops::connect);
    return f ? f() : absent(IOT_CLIENT);
}

int iot_free(void)
{
    auto f = iot_member(&tk_client_iot_ops::free);
    return f ? f() : absent(IOT_CLIENT);
}

int iot_post_property(const char *text, int size)
{
    auto f = iot_member(&tk_client_iot_ops::post_property);
    return f ? f(text, size) : absent(IOT_REPORT);
}

int iot_post_event(int type, const char *text)
{
    auto f = iot_member(&tk_client_iot_ops::post_event);
    return f ? f(type, text) : absent(IOT_EVENT);
}

int iot_set_power_state(int on)
{
    auto f = iot_member(&tk_client_iot_ops::set_power_state);
    return f ? f(on) : absent(IOT_CLIENT);
}

int iot_query_timestamp(void)
{
    auto f = iot_member(&tk_client_iot_ops::query_timestamp);
    return f ? f() : absent(IOT_TIME);
}

int iot_set_time_cb(tk_client_time_fn cb)
{
    auto f = iot_member(&tk_client_iot_ops::set_time_cb);
    return f ? f(cb) : absent(IOT_TIME);
}

int iot_md_cells_encode(const char *grid, char *out)
{
    auto f = iot_member(&tk_client_iot_ops::md_cells_encode);
    if (f)
        return f(grid, out);
    // With no encoder, out becomes an empty string so a caller that sends or prints it gets no
    // stale contents; a null out is left alone.
    if (out)
        out[0] = '\0';
    return absent(IOT_CELLS);
}

// Positional initialiser: the order must match the members of tk_client_iot_ops. Callers hold this
// table, not the registered one, so a later registration takes effect without them asking again.
const tk_client_iot_ops iot_dispatch = {iot_open,        iot_set_msg_handler, iot_connect,         iot_free,
                                        iot_post_property, iot_post_event,    iot_set_power_state, iot_query_timestamp,
                                        iot_set_time_cb, iot_md_cells_encode};

/* Link Visual */

int lv_init(const char *credential, tk_client_p2p_event_fn cb, void *arg)
{
    auto f = lv_member(&tk_client_lv_ops::init);
    return f ? f(credential, cb, arg) : absent(LINK_VISUAL);
}

int lv_deinit(void)
{
    auto f = lv_member(&tk_client_lv_ops::deinit);
    return f ? f() : absent(LINK_VISUAL);
}

int lv_set_callback(tk_client_msg_handler handler)
{
    auto f = lv_member(&tk_client_lv_ops::set_callback);
    return f ? f(handler) : absent(LINK_VISUAL);
}

int lv_stream_send(intptr_t handle, const tk_media_frame_info *frame, const uint8_t *data, int length)
{
    auto f = lv_member(&tk_client_lv_ops::stream_send);
    return f ? f(handle, frame, data, length) : absent(LINK_VISUAL_SEND);
}

int lv_wait_session(intptr_t handle, long timeout_ms)
{
    auto f = lv_member(&tk_client_lv_ops::wait_session);
    // Without Link Visual the wait answers time-out, the same answer as a session that is never
    // freed.
    return f ? f(handle, timeout_ms) : absent(LINK_VISUAL, TK_ERR_TIMEOUT);
}

const tk_client_lv_ops lv_dispatch = {lv_init, lv_deinit, lv_set_callback, lv_stream_send, lv_wait_session};

/* The application's system operations */

template <typename F> F sys_member(F tk_client_sys_ops::*member)
{
    const tk_client_sys_ops *t = sys_registered.load();
    return t ? t->*member : nullptr;
}

int sys_reboot(const char *caller, int line, int type)
{
    auto f = sys_member(&tk_client_sys_ops::reboot);
    return f ? f(caller, line, type) : absent(SYSTEM_OPERATIONS);
}

int sys_data_reset(void)
{
    auto f = sys_member(&tk_client_sys_ops::data_reset);
    return f ? f() : absent(SYSTEM_OPERATIONS);
}

int sys_upload_log(int mode, const char *phone)
{
    auto f = sys_member(&tk_client_sys_ops::upload_log);
    return f ? f(mode, phone) : absent(SYSTEM_OPERATIONS);
}

int sys_drop_caches(void)
{
    auto f = sys_member(&tk_client_sys_ops::drop_caches);
    return f ? f() : absent(SYSTEM_OPERATIONS);
}

int sys_is_boot_completed(void)
{
    auto f = sys_member(&tk_client_sys_ops::is_boot_completed);
    // Defaults to 0 rather than the failure code, so an unregistered service reads as a boot that
    // has not completed.
    return f ? f() : absent(SYSTEM_OPERATIONS, 0);
}

int sys_shutdown_timer_start(struct TimerNotifyInfo *info)
{
    auto f = sys_member(&tk_client_sys_ops::shutdown_timer_start);
    return f ? f(info) : absent(SYSTEM_OPERATIONS);
}

const tk_client_sys_ops sys_dispatch = {sys_reboot,      sys_data_reset,        sys_upload_log,
                                        sys_drop_caches, sys_is_boot_completed, sys_shutdown_timer_start};

} // namespace

// Only the pointer is stored, not a copy of the table, so the table must outlive every call;
// storing null restores the defaults.
void tk_client_iot_ops_register(const tk_client_iot_ops *ops)
{
    iot_registered.store(ops);
}

void tk_client_lv_ops_register(const tk_client_lv_ops *ops)
{
    lv_registered.store(ops);
}

void tk_client_sys_ops_register(const tk_client_sys_ops *ops)
{
    sys_registered.store(ops);
}

void tk_api_client_register_sync_handler(urpc_callback handler)
{
    sync_registered.store(handler);
}

// Returns the dispatch table, never null, whether or not anything is registered yet.
const tk_client_iot_ops *tk_client_iot(void)
{
    return &iot_dispatch;
}

const tk_client_lv_ops *tk_client_lv(void)
{
    return &lv_dispatch;
}

const tk_client_sys_ops *tk_client_sys(void)
{
    return &sys_dispatch;
}

int tk_client_sync_dispatch(void *arg, const char *request, char **reply)
{
    // Loaded at each call, so a handler registered after the RPC server took this function is
    // still reached.
    urpc_callback f = sync_registered.load();
    if (f)
        return f(arg, request, reply);
    return absent(SETTINGS_SERVICE);
}
