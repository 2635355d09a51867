// A session: one transport connection bound to one of the twelve session handles.
// The four kinds differ in what they do with frames and replies: only a viewer
// (p2p_session) takes frames, and no kind sends replies (16).
//
// Ownership and locking: the twelve sessions are made by the session manager and
// live for the whole process. The manager's mutex guards every field below except
// sub_handle and bridge_bound, which the frame senders and the bridge table read
// and write without it.
#pragma once

#include "tk_api_client.h"

#include <atomic>
#include <cstdint>

namespace tk_cloud {

enum session_state { SESSION_FREE = 0, SESSION_ACTIVE = 1, SESSION_WAITING = 2, SESSION_CLOSING = 3 };
// Live stream kinds: 1 main (1080), 2 720, 3 480.
enum { STREAM_KIND_NONE = 0, STREAM_KIND_1080 = 1, STREAM_KIND_720 = 2, STREAM_KIND_480 = 3 };

class listener;

class session {
public:
    virtual ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // The object itself, for the run-time class test.
    virtual session *self();
    // Waits until the transport freed the connection: 20 freed, 11 time-out; 16
    // for a kind without such a wait.
    virtual int wait_close();
    virtual int send_msg(const char *text, int length);
    virtual int send_video(const tk_media_frame_info *info, const uint8_t *data, int length);
    virtual int send_audio(const tk_media_frame_info *info, const uint8_t *data, int length);
    // Unbound, free, no services, no live stream kind.
    virtual int set_default();
    virtual int bridge_notify(int bound);
    virtual void set_bridge_bound(int bound);

    // Binds the transport's handle: sub handle and bind time.
    void bind(intptr_t sub);

    std::atomic<intptr_t> sub_handle{-1};
    std::atomic<int> bridge_bound{0};
    int handle = -1; // 1..12, fixed by the manager
    int state = SESSION_FREE;
    int stream_kind = STREAM_KIND_NONE;
    int reserved = 0;
    int64_t bind_time = 0; // local time in seconds of the last bind or reset
    uint8_t services = 0;  // bit n-1: service type n
    listener *owner = nullptr;

protected:
    // default_line: what set_default logs for this kind.
    explicit session(const char *default_line);

private:
    const char *default_line_;
};

class iot_session : public session {
public:
    iot_session();
};

class web_session : public session {
public:
    web_session();
};

class onvif_session : public session {
public:
    onvif_session();
};

// A Link Visual viewer; its sub handle is the viewer's stream slot.
class p2p_session : public session {
public:
    p2p_session();
    int wait_close() override;
    int send_video(const tk_media_frame_info *info, const uint8_t *data, int length) override;
    int send_audio(const tk_media_frame_info *info, const uint8_t *data, int length) override;
    int bridge_notify(int bound) override;
    void set_bridge_bound(int bound) override;
};

} // namespace tk_cloud
