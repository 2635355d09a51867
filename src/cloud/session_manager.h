// The table of the twelve sessions: handle 1 the cloud client (iot_session), 2
// web, 3 ONVIF, 4..12 Link Visual viewers (p2p_session). It binds transports' sub
// handles to sessions, records each session's services and live stream kind, and
// activates sessions once the application's listener exists.
//
// Locking: one mutex (an OS-layer mutex) held for the whole of every operation;
// nothing outside this table is called under it but the sessions' own
// set_default and logging. The sessions live for the whole process, so a pointer
// taken from find_session stays valid after the mutex is released (its fields
// may then only be read under the mutex, see session.h).
#pragma once

#include "session.h"
#include "tk_os.h"

#include <cstdint>

namespace tk_cloud {

class session_manager {
public:
    // Made on first use, never destroyed.
    static session_manager *get_instance();

    // Binds the first free session whose slot admits the type (0 p2p, 1 iot, 2 web,
    // 3 onvif): waiting (2), or active (1) when a listener is set. 0, or 16 (sub
    // handle -1, "session is full").
    int session_add(intptr_t sub, int type);
    // Frees the session. 0, or 16 when the handle names no session.
    int session_delete(int handle);
    // The handle of the first waiting or active session bound to sub, or -1.
    int find_handle(intptr_t sub);
    // The session of a handle 1..12, or null.
    session *find_session(int handle);
    // Service types 1 live, 2 playback, 3 speaker, 4 alarm, 7 all, 0 none; for live
    // the resolution code (4, 2, 1) sets the live stream kind. 0, or 16 (no
    // session, unknown service type).
    int start(int handle, int type, int resolution);
    // As start; stopping the last service of a closing session frees it.
    int stop(int handle, int type);
    // The highest live stream kind of all sessions (0 none).
    int max_stream_kind();
    // 1 when exactly one session holds the resolution's stream kind and it is this one.
    int get_service_capbility(int handle, int resolution);
    // Handles holding the service (0 or 7: any) in session order; *count: room (at
    // least 12) in, found out. 0 or 16.
    int list(int type, int *array, int *count);
    // Stores the listener; the first waiting session takes it and becomes active.
    int set_listener(class listener *l);

    // Service bits and live stream kind of a session, -1 when the handle names none.
    int services(int handle);
    int stream_kind(int handle);
    // A viewer closed: its session (waiting or active, bound to sub) becomes
    // closing. Its handle, or -1 when none is bound.
    int close_sub(intptr_t sub);

private:
    session_manager();
    session *at(int handle); // under the mutex
    int delete_locked(int handle);
    struct hold; // the mutex for one operation

    session *sessions_[TK_CLIENT_SESSION_MAX];
    uint8_t count_ = TK_CLIENT_SESSION_MAX;
    class listener *listener_ = nullptr;
    tk_handle mutex_ = 0;
};

} // namespace tk_cloud
