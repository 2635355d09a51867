// The connect object's state and its login task "client".
#include "client_connect.h"

#include "tk_api_client.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_os.h"

namespace tk_cloud {

namespace {

const size_t kClientStack = 0x20000;
const int kClientPriority = 64;

} // namespace

connect::connect()
{
    tk_log_info("connect");
}

connect *connect::instance()
{
    static connect *const object = new connect;
    return object;
}

int connect::start()
{
    tk_log_info("start");
    if (thread_id_ != 0) {
        tk_log_error("start client_thread m_client_threadid = %ld: already running", (long)thread_id_);
        return 0;
    }
    long id = 0;
    int rc = tk_task_create(&id, "client", client_thread, this, 0, kClientStack, kClientPriority);
    if (rc != TK_OK)
        tk_log_error("start client_thread fail.............");
    else
        thread_id_ = id;
    tk_log_error("start client_thread m_client_threadid = %ld.............", (long)thread_id_);
    return rc;
}

int connect::login()
{
    tk_log_info("login");
    const tk_client_iot_ops *iot = tk_client_iot();
    iot->set_msg_handler(tk_api_client_iot_msg_handle);
    return iot->connect();
}

int connect::term()
{
    tk_log_info("term");
    tk_client_lv()->deinit();
    tk_client_iot()->free();
    return 0;
}

// One pass of the task: log in unless logged in or connected. A state set by a
// cloud event while the login ran is kept.
void connect::login_pass()
{
    int seen = state_;
    if (seen == CONNECT_LOGGED_IN || seen == CONNECT_CLOUD_CONNECTED)
        return;
    if (login() == 0) {
        state_.compare_exchange_strong(seen, CONNECT_LOGGED_IN);
        tk_log_error("client_thread [CONNECT_LOGIN] ");
    } else {
        tk_log_error("client_thread login failed. retry ");
    }
}

void connect::client_thread(void *arg)
{
    auto *self = static_cast<connect *>(arg);
    tk_log_info("client_thread");
    while (!tk_task_stop_requested()) {
        self->login_pass();
        tk_sleep_ms(TK_CONNECT_RETRY_MS);
    }
}

} // namespace tk_cloud
