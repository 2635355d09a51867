// The start and stop of the whole cloud side, and its login task "client".
//
// connect::init registers the web program's RPC channel, starts the Link Visual
// glue, hands the message entry point to Link Visual and RTSP playback, and opens
// the cloud client. connect::start starts the task "client", which logs in every
// 5 s while the state is neither logged in (4) nor connected (7); cloud events set
// the state (client_listener). The state is atomic: the task and the event path
// write it without a lock.
#pragma once

#include <atomic>

namespace tk_cloud {

enum connect_state {
    CONNECT_CREATED = 0,
    CONNECT_INITIALISED = 1,
    CONNECT_UNBOUND = 3,
    CONNECT_LOGGED_IN = 4,
    CONNECT_CLOUD_DISCONNECTED = 6,
    CONNECT_CLOUD_CONNECTED = 7,
};

#define TK_CONNECT_NAME_MAX 32
#define TK_CONNECT_CREDENTIAL_MAX 128
#define TK_CONNECT_RETRY_MS 5000

class connect {
public:
    // The one object, made on first use and never destroyed.
    static connect *instance();

    // name: the device name (31 characters kept); credential: "key,name,secret"
    // (127 kept). State 1. Always 0.
    int init(const char *name, const char *credential);
    // Starts the task "client" once; the task-creation result.
    int start();
    // The cloud client's login: the message handler, then connect. 0 when logged in.
    int login();
    // Link Visual and the cloud client ended; the task goes on (it finds no client).
    int term();
    int get_state() const { return state_; }
    void set_state(int state) { state_ = state; }
    long thread_id() const { return thread_id_; }

private:
    connect();
    static void client_thread(void *arg);
    void login_pass();

    std::atomic<int> state_{CONNECT_CREATED};
    std::atomic<long> thread_id_{0};
    char device_name_[TK_CONNECT_NAME_MAX] = {};
    char credential_[TK_CONNECT_CREDENTIAL_MAX] = {};
};

} // namespace tk_cloud
