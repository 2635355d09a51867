// The application's side of the session layer: transport events become session
// changes and application events, messages go to the application's message
// callback. One client_listener, made on first use and never destroyed.
//
// The callbacks are kept in atomics and called on the caller's thread after the
// session manager's mutex was released, so a callback may call back into the
// layer.
#pragma once

#include "tk_api_client.h"

#include <atomic>
#include <cstdint>

namespace tk_cloud {

class listener {
public:
    virtual ~listener() = default;
    virtual int event_notify(int source, int event, intptr_t sub) = 0;
    virtual int msg_notify(int handle, const char *json, int length) = 0;
};

class client_listener : public listener {
public:
    static client_listener *get_instance();

    // source 1 Link Visual, 2 cloud client, 3 state machine; always 0.
    int event_notify(int source, int event, intptr_t sub) override;
    // A message as JSON text for a session: made, delivered once, deleted. 0, or
    // 16 (bad arguments, not a message, no callback).
    int msg_notify(int handle, const char *json, int length) override;
    // A message from a transport: to the session bound to sub (a cloud "live"
    // message: to every session watching live), then deleted. 0 when delivered.
    int deliver(intptr_t sub, iot_msg *msg);

    void set_event_cb(tk_client_event_cb cb) { event_cb_ = cb; }
    void set_msg_cb(tk_client_msg_cb cb) { msg_cb_ = cb; }

private:
    client_listener();
    // The session handle an event concerns, or -1 when the application does not
    // hear of it.
    int iot_event(int event, intptr_t sub);
    int p2p_event(int event, intptr_t sub);

    std::atomic<tk_client_event_cb> event_cb_{nullptr};
    std::atomic<tk_client_msg_cb> msg_cb_{nullptr};
};

} // namespace tk_cloud
