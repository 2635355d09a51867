// The client layer's C interface: start and stop, the transports' entry points,
// the application's callbacks, session queries and the cloud client forwards.
#include "tk_api_client.h"

#include "client_connect.h"
#include "client_listener.h"
#include "session_manager.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace tk_cloud;

namespace {

// The device name used when the identity cannot be read; with the empty
// credential the cloud client's open fails and logs, and nothing logs in.
const char kPlaceholderName[] = "unprovisioned";
// Passed as the credential when the identity cannot be read.
const char kEmptyCredential[] = ",,";

// Reads the identity; 0, or the first read error.
int read_identity(char *name, int name_len, char *secret, int secret_len, char *key, int key_len)
{
    // The reads stop at the first failure, so rc is the error of the first field that could not be
    // read.
    int rc = tk_api_syscfg_get_ro_product_dev_name(name, name_len);
    if (rc == 0)
        rc = tk_api_syscfg_get_ro_product_dev_secret(secret, secret_len);
    if (rc == 0)
        rc = tk_api_syscfg_get_ro_product_key(key, key_len);
    return rc;
}

// A live stream kind as a resolution code: kind 1 gives 4, kind 3 gives 1; the
// kind of 720 has no code here and gives -1 like any other value.
int resolution_of_kind(int kind)
{
    // Kind 2 (720) has no case, so it falls through to -1 together with kind 0.
    if (kind == STREAM_KIND_1080)
        return TK_RES_1080;
    if (kind == STREAM_KIND_480)
        return TK_RES_480;
    return -1;
}

// Tests only: sees each reply before the session refuses it.
std::atomic<tk_client_send_observer> send_observer{nullptr};

// The services > 0 test keeps -1 (no session), whose bits are all set, from reading as every
// service. Example: services 0x05 and bit 2 give 1; bit 1 gives 0.
int service_bit(int session, int bit)
{
    int services = session_manager::get_instance()->services(session);
    return services > 0 && (services & (1 << bit)) ? 1 : 0;
}

} // namespace

int tk_api_client_init(void)
{
    tk_log_info("tk_api_client_init read device info from flash");
    // The buffers are zeroed, so a value read at full length still leaves a terminator. Key 11,
    // name 31 and secret 32 characters fit.
    char name[32] = {}, secret[33] = {}, key[12] = {};
    char credential[TK_CONNECT_CREDENTIAL_MAX] = {};
    connect *c = connect::instance();
    session_manager *manager = session_manager::get_instance();
    int rc = read_identity(name, sizeof name, secret, sizeof secret, key, sizeof key);
    // In this branch the listener is still set, so waiting sessions become active, but start is
    // not called and the stream parameters are not loaded.
    if (rc != 0) {
        tk_log_error("---->>tk_api_client_init read config file fail, use default");
        c->init(kPlaceholderName, kEmptyCredential);
        manager->set_listener(client_listener::get_instance());
        return rc;
    }
    // The credential is "key,name,secret". snprintf cuts it at the buffer size instead of
    // overrunning it.
    snprintf(credential, sizeof credential, "%s,%s,%s", key, name, secret);
    tk_log_info("did=[%s]", name); // the name only: the credential holds the secret
    c->init(name, credential);
    // The secret and the credential are wiped as soon as init has taken them, before the task
    // starts.
    memset(secret, 0, sizeof secret);
    memset(credential, 0, sizeof credential);
    rc = c->start();
    // The listener is set whatever start returned, so sessions are activated even when starting
    // failed.
    manager->set_listener(client_listener::get_instance());
    if (rc == 0)
        tk_log_info("---->>tk_api_client_init ok");
    else
        tk_log_error("---->>tk_api_client_init error");
    // This load's result is not folded into rc; only the result of start is returned.
    tk_api_client_load_stream_params();
    return rc;
}

int tk_api_client_stop(void)
{
    tk_log_info("enter tk_api_client_stop");
    // Always 0, whatever term does.
    connect::instance()->term();
    return 0;
}

int tk_api_client_is_connected(void)
{
    return connect::instance()->get_state() == CONNECT_CLOUD_CONNECTED ? 1 : 0;
}

/* Transport entry points */

int tk_api_client_p2p_event_handle(void *, intptr_t sub_handle, int event)
{
    // The transport's result is always 0. Whether a session exists is decided inside event_notify.
    client_listener::get_instance()->event_notify(TK_CLIENT_SRC_P2P, event, sub_handle);
    return 0;
}

int tk_api_client_iot_event_handle(intptr_t sub_handle, int event)
{
    client_listener::get_instance()->event_notify(TK_CLIENT_SRC_IOT, event, sub_handle);
    return 0;
}

int tk_api_client_iot_msg_handle(intptr_t sub_handle, iot_msg *msg)
{
    // Ownership of msg passes to deliver, which deletes it in every case.
    return client_listener::get_instance()->deliver(sub_handle, msg);
}

/* The application's callbacks */

int tk_api_client_set_event_cb(tk_client_event_cb cb)
{
    tk_log_info("---->>tk_api_client_set_event_cb");
    client_listener::get_instance()->set_event_cb(cb);
    return 0;
}

int tk_api_client_set_msg_cb(tk_client_msg_cb cb)
{
    tk_log_info("---->>tk_api_client_set_msg_cb");
    client_listener::get_instance()->set_msg_cb(cb);
    return 0;
}

/* Sessions */

void tk_api_client_set_send_observer(tk_client_send_observer observer)
{
    // An atomic store, so a test may swap the observer while senders are running.
    send_observer = observer;
}

int tk_api_client_session_send(int handle, const char *text, int length)
{
    // The observer is loaded once into a local, so a concurrent reset cannot null it between the
    // test and the call.
    if (tk_client_send_observer observer = send_observer)
        observer(handle, text, length);
    session *s = session_manager::get_instance()->find_session(handle);
    // A handle naming no session gives TK_ERR_FAIL without any send.
    return s ? s->send_msg(text, length) : TK_ERR_FAIL;
}

int tk_api_client_session_start_service(int session, int service, int resolution)
{
    return session_manager::get_instance()->start(session, service, resolution);
}

int tk_api_client_session_stop_service(int session, int service)
{
    return session_manager::get_instance()->stop(session, service);
}

int tk_api_client_session_list(int service, int *array, int *count)
{
    return session_manager::get_instance()->list(service, array, count);
}

int tk_api_client_session_is_live(int session)
{
    return service_bit(session, 0);
}

int tk_api_client_session_is_playback(int session)
{
    return service_bit(session, 1);
}

int tk_api_client_session_is_speaker(int session)
{
    return service_bit(session, 2);
}

int tk_api_client_session_is_alarm(int session)
{
    return service_bit(session, 3);
}

int tk_api_client_session_services(int session)
{
    int services = session_manager::get_instance()->services(session);
    // A handle naming no session (-1) is reported as 0, the same as a session with no services.
    return services < 0 ? 0 : services;
}

int tk_api_client_live_max_kind(void)
{
    // Resolution 720 comes back as -1 here because its kind has no code in resolution_of_kind.
    return resolution_of_kind(session_manager::get_instance()->max_stream_kind());
}

int tk_api_client_session_resolution(int session)
{
    return resolution_of_kind(session_manager::get_instance()->stream_kind(session));
}

int tk_api_client_get_service_capbility(int session, int resolution)
{
    return session_manager::get_instance()->get_service_capbility(session, resolution);
}

/* Cloud client forwards */

int tk_api_client_iot_report_string(int type, const char *text, int size)
{
    // Only types 0..2 pass. The type itself is not handed on to post_property.
    if (type < 0 || type > 2) {
        tk_log_error("---->>tk_api_client_iot_report_string [%d]:[ERROR]", type);
        return TK_ERR_FAIL;
    }
    return tk_client_iot()->post_property(text, size);
}

int tk_api_client_iot_post_event(int type, const char *text)
{
    return tk_client_iot()->post_event(type, text);
}

int tk_api_client_set_power_state(int on)
{
    return tk_client_iot()->set_power_state(on);
}

int tk_api_client_iot_query_time(void)
{
    return tk_client_iot()->query_timestamp();
}

int tk_api_client_set_time_cb(void (*cb)(int64_t ms))
{
    return tk_client_iot()->set_time_cb(cb);
}

int tk_api_client_md_cells_encode(const char *grid, char *out)
{
    // The encoder's result is discarded, so callers always get 0.
    tk_client_iot()->md_cells_encode(grid, out);
    return 0;
}
