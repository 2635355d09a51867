// Transport events to session changes and application events; messages to the
// application.
#include "client_listener.h"

#include "client_connect.h"
#include "iot_msg.h"
#include "iot_msg_mask.h"
#include "session_manager.h"
#include "tk_log.h"

#include <cstring>
#include <string>

namespace tk_cloud {

namespace {

// What a cloud client event does: the connect state it sets (-1: none) and
// whether it binds the cloud session first.
struct iot_event_rule {
    // Both bounds are inclusive, and a single event has first equal to last.
    int first, last; // event range
    int state;
    bool add_session;
};

// The loop takes the first rule whose range holds the event, and an event in no range returns -1.
const iot_event_rule iot_rules[] = {
    {TK_IOT_EVENT_CONNECTED, TK_IOT_EVENT_CONNECTED, CONNECT_CLOUD_CONNECTED, true},
    {TK_IOT_EVENT_UNBIND, TK_IOT_EVENT_UNBIND, CONNECT_UNBOUND, false},
    {TK_IOT_EVENT_DISCONNECTED, TK_IOT_EVENT_DISCONNECTED, CONNECT_CLOUD_DISCONNECTED, false},
    {TK_IOT_EVENT_OTA_FIRST, TK_IOT_EVENT_OTA_LAST, -1, false},
};

const char kLiveService[] = "live";

} // namespace

client_listener::client_listener()
{
    tk_log_info("---->>client_listener");
}

client_listener *client_listener::get_instance()
{
    static client_listener *const instance = new client_listener;
    return instance;
}

int client_listener::iot_event(int event, intptr_t sub)
{
    for (const iot_event_rule &r : iot_rules) {
        if (event < r.first || event > r.last)
            continue;
        tk_log_info("---->>event_notify: IOT_EVENT");
        // The session is added before find_handle below, so a connected event returns the new
        // handle.
        if (r.add_session)
            session_manager::get_instance()->session_add(sub, TK_SESSION_TYPE_IOT);
        if (r.state >= 0)
            connect::instance()->set_state(r.state);
        // For unbind, disconnect or OTA events this is -1 when sub has no session, and the
        // application is then not told.
        return session_manager::get_instance()->find_handle(sub);
    }
    return -1; // the bind notice (2) among others: the application does not hear of it
}

int client_listener::p2p_event(int event, intptr_t sub)
{
    tk_log_info("event_notify: P2P_EVENT: event=[%d] handle=[%ld]", event, (long)sub);
    switch (event) {
    case TK_P2P_EVENT_ADDED:
        session_manager::get_instance()->session_add(sub, TK_SESSION_TYPE_P2P);
        // An added P2P peer becomes a session, but the application hears nothing because -1
        // suppresses the callback.
        return -1;
    case TK_P2P_EVENT_REMOVED:
        // Whatever close_sub returns is used as the handle, and -1 suppresses the callback.
        return session_manager::get_instance()->close_sub(sub);
    case TK_P2P_EVENT_RESTART:
        tk_log_error("restart ipc!!!!!!!!!!!!!!!!!");
        return -1;
    default:
        return -1;
    }
}

int client_listener::event_notify(int source, int event, intptr_t sub)
{
    tk_log_info("event_notify");
    int handle = -1;
    switch (source) {
    case TK_CLIENT_SRC_IOT:
        handle = iot_event(event, sub);
        break;
    case TK_CLIENT_SRC_SM:
        tk_log_info("---->>event_notify: SM_EVENT");
        break;
    case TK_CLIENT_SRC_P2P:
        handle = p2p_event(event, sub);
        break;
    default:
        tk_log_error("---->>unknown event");
        break;
    }
    // The atomic is loaded once, so the callback checked is the one called even if set_event_cb
    // runs meanwhile.
    tk_client_event_cb cb = event_cb_;
    if (!cb) {
        tk_log_error("---->>event_notify: no callback");
        return 0;
    }
    tk_log_info("---->>event_notify source_type=[%d] event=[%d] handle=[%d]", source, event, handle);
    // A state-machine or unknown source keeps handle -1 and never reaches the callback.
    if (handle != -1)
        cb(source, event, handle);
    return 0;
}

int client_listener::msg_notify(int handle, const char *json, int length)
{
    if (handle == -1 || !json || length <= 0) {
        tk_log_error("---->>msg_notify: params error");
        return TK_ERR_FAIL;
    }
    // strnlen stops at the first NUL within length. For example, length 10 with a NUL at offset 6
    // gives a 6-character string.
    std::string text(json, strnlen(json, (size_t)length));
    tk_log_info("---->>msg_notify: %s", iot_msg_masked_text(text.c_str()).c_str());
    iot_msg *msg = create_iot_msg(text.c_str());
    // A text that create_iot_msg does not turn into a message returns TK_ERR_FAIL without calling
    // anyone.
    if (!msg) {
        tk_log_error("Create_iot_msg error");
        return TK_ERR_FAIL;
    }
    msg->parse(text.c_str());
    iot_msg_head *head = msg->get_msg_head();
    tk_log_debug("service_type:%s, get_msg_id:%s, cmd_name:%d", head->service_type, head->msg_id, head->cmd);
    int rc = TK_ERR_FAIL;
    tk_client_msg_cb cb = msg_cb_;
    if (cb) {
        cb(head->service_type, msg, handle);
        rc = 0;
    } else {
        tk_log_error("---->>msg_notify: no callback");
    }
    // The message is deleted after the callback returns, so the callback must not keep the
    // pointer.
    delete msg;
    return rc;
}

int client_listener::deliver(intptr_t sub, iot_msg *msg)
{
    if (!msg) {
        tk_log_error("---->>msg_notify: params error");
        return TK_ERR_FAIL;
    }
    session_manager *manager = session_manager::get_instance();
    int handle = manager->find_handle(sub);
    tk_client_msg_cb cb = msg_cb_;
    const char *service = msg->get_msg_head()->service_type;
    int rc = TK_ERR_FAIL;
    if (handle == -1) {
        tk_log_error("---->>msg_notify: no session for sub handle %ld, %s message dropped", (long)sub, service);
    } else if (!cb) {
        tk_log_error("---->>msg_notify: no callback");
    } else {
        session *s = manager->find_session(handle);
        // Only a live message from an iot session fans out. The same service from any other
        // session goes to that session alone.
        if (dynamic_cast<iot_session *>(s->self()) && strcmp(service, kLiveService) == 0) {
            // A cloud live command concerns every viewer watching live.
            int handles[TK_CLIENT_SESSION_MAX];
            // n is passed as the array's capacity, and the loop then uses the value list leaves in
            // it.
            int n = TK_CLIENT_SESSION_MAX;
            manager->list(TK_SERVICE_LIVE, handles, &n);
            for (int i = 0; i < n; i++)
                cb(service, msg, handles[i]);
        } else {
            cb(service, msg, handle);
        }
        rc = 0;
    }
    // Every path after the null check deletes the message, delivered or not, so the caller never
    // frees it.
    delete msg;
    return rc;
}

} // namespace tk_cloud
