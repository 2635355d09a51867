// The session table: binding, services, live stream kinds, the listener.
#include "session_manager.h"

#include "tk_log.h"

namespace tk_cloud {

namespace {

// The session type each slot admits: handle 1 iot, 2 web, 3 onvif, 4..12 p2p.
const int slot_type[TK_CLIENT_SESSION_MAX] = {
    TK_SESSION_TYPE_IOT, TK_SESSION_TYPE_WEB, TK_SESSION_TYPE_ONVIF, TK_SESSION_TYPE_P2P,
    TK_SESSION_TYPE_P2P, TK_SESSION_TYPE_P2P, TK_SESSION_TYPE_P2P,   TK_SESSION_TYPE_P2P,
    TK_SESSION_TYPE_P2P, TK_SESSION_TYPE_P2P, TK_SESSION_TYPE_P2P,   TK_SESSION_TYPE_P2P,
};

// Service bits 1 (live) to 4 (alarm) map to bits 0..3, so all four together give 0x0f.
const uint8_t kAllServices = 0x0f;

// Service bits of a service type; 0 for none. ok: the type is one of 0..4, 7.
uint8_t service_bits(int type, bool *ok)
{
    *ok = true;
    // Type 7 gives every service bit at once, so start sets all four and stop clears all four.
    if (type == TK_SERVICE_ALL)
        return kAllServices;
    // Types 1..4 give one bit each: type 1 gives 0x01 and type 4 gives 0x08. Types 5 and 6 fall
    // through, leave ok false and give 0.
    if (type >= TK_SERVICE_LIVE && type <= TK_SERVICE_ALARM)
        return (uint8_t)(1u << (type - 1));
    *ok = type == TK_SERVICE_NONE;
    // Type 0 is accepted (ok true) but carries no bits, so start and stop change no service with
    // it.
    return 0;
}

// Live stream kind of a resolution code, or 0 for another value.
int kind_of_resolution(int resolution)
{
    // Resolution code to kind: 4 gives kind 1, 2 gives kind 2, 1 gives kind 3. Any other code
    // gives kind 0.
    static const struct {
        int resolution, kind;
    } map[] = {{TK_RES_1080, STREAM_KIND_1080}, {TK_RES_720, STREAM_KIND_720}, {TK_RES_480, STREAM_KIND_480}};
    for (const auto &m : map)
        if (m.resolution == resolution)
            return m.kind;
    return STREAM_KIND_NONE;
}

// Slot types come from slot_type, so only handles 4..12 get a p2p_session. viewer_of depends on
// that to find viewers.
session *make_session(int type)
{
    switch (type) {
    case TK_SESSION_TYPE_IOT:
        return new iot_session;
    case TK_SESSION_TYPE_WEB:
        return new web_session;
    case TK_SESSION_TYPE_ONVIF:
        return new onvif_session;
    default:
        return new p2p_session;
    }
}

} // namespace

// Locks for the whole of one operation and unlocks in the destructor, so every early return also
// releases the mutex.
struct session_manager::hold {
    explicit hold(session_manager *m) : m_(m) { tk_mutex_lock(m_->mutex_, TK_WAIT_FOREVER); }
    ~hold() { tk_mutex_unlock(m_->mutex_); }
    session_manager *m_;
};

// Every slot gets its session object once, here. Handles are fixed as index plus one, so slot 0 is
// handle 1.
session_manager::session_manager()
{
    tk_mutex_create(&mutex_);
    for (int i = 0; i < TK_CLIENT_SESSION_MAX; i++) {
        sessions_[i] = make_session(slot_type[i]);
        sessions_[i]->handle = i + 1;
    }
}

// The instance is made once, on the first call, and is never deleted. That is why session pointers
// handed out stay valid after the mutex is released.
session_manager *session_manager::get_instance()
{
    static session_manager *const instance = new session_manager;
    return instance;
}

// Only handles 1..count_ name a session. Handle 0, -1 or 13 gives null, which start, stop,
// services and stream_kind report as failure. Callers hold the mutex.
session *session_manager::at(int handle)
{
    if (handle < 1 || handle > count_)
        return nullptr;
    return sessions_[handle - 1];
}

// The -1 check happens before the lock, so an invalid sub handle never touches the table.
int session_manager::session_add(intptr_t sub, int type)
{
    if (sub == -1) {
        tk_log_error("ses_handle is invalid ");
        return TK_ERR_FAIL;
    }
    tk_log_info("start session_add ,sub_handle: %ld", (long)sub);
    hold h(this);
    for (int i = 0; i < count_; i++) {
        session *s = sessions_[i];
        // Only a free slot of the matching type is taken. A second web transport, for example,
        // finds slot 2 taken and ends at "session is full".
        if (slot_type[i] != type || s->state != SESSION_FREE)
            continue;
        s->bind(sub);
        s->state = SESSION_WAITING;
        // Without a listener the session stays waiting, and set_listener activates it later.
        if (listener_) {
            s->owner = listener_;
            s->state = SESSION_ACTIVE;
        }
        tk_log_info("add session , session_handle: %d \n", s->handle);
        return 0;
    }
    tk_log_error("session is full \n");
    return TK_ERR_FAIL;
}

// Runs with the mutex already held; stop calls it from inside its own hold. The session's
// set_default does the resetting.
int session_manager::delete_locked(int handle)
{
    session *s = at(handle);
    if (!s) {
        tk_log_error("ses_handle not found");
        return TK_ERR_FAIL;
    }
    tk_log_info("session_delete session_handle_%d", handle);
    return s->set_default();
}

int session_manager::session_delete(int handle)
{
    hold h(this);
    return delete_locked(handle);
}

int session_manager::find_handle(intptr_t sub)
{
    hold h(this);
    for (int i = 0; i < count_; i++) {
        session *s = sessions_[i];
        // Free and closing sessions are skipped, so once close_sub has marked a session closing
        // its sub handle no longer resolves here.
        if (s->sub_handle == sub && (s->state == SESSION_ACTIVE || s->state == SESSION_WAITING))
            return s->handle;
    }
    return -1;
}

session *session_manager::find_session(int handle)
{
    hold h(this);
    return at(handle);
}

int session_manager::start(int handle, int type, int resolution)
{
    hold h(this);
    session *s = at(handle);
    if (!s)
        return TK_ERR_FAIL;
    tk_log_info("session_manager start ses_handle:%d type:%d", handle, type);
    bool ok;
    uint8_t bits = service_bits(type, &ok);
    if (!ok) {
        tk_log_error("session_manager start: unknown service type %d", type);
        return TK_ERR_FAIL;
    }
    // Bits are OR-ed in, so starting the same service twice leaves one bit set.
    s->services |= bits;
    int kind = kind_of_resolution(resolution);
    // Only a live start with a known resolution changes the kind. Live with resolution 3, or
    // playback with resolution 4, leaves the stream kind as it was.
    if (type == TK_SERVICE_LIVE && kind != STREAM_KIND_NONE)
        s->stream_kind = kind;
    return 0;
}

int session_manager::stop(int handle, int type)
{
    hold h(this);
    session *s = at(handle);
    if (!s)
        return TK_ERR_FAIL;
    tk_log_info("session_manager stop ses_handle:%d type:%d", handle, type);
    bool ok;
    uint8_t bits = service_bits(type, &ok);
    if (!ok) {
        tk_log_error("session_manager stop: unknown service type %d", type);
        return TK_ERR_FAIL;
    }
    // Clearing uses the complement of the bits. Stopping type 0 clears nothing, yet still reaches
    // the closing check below.
    s->services &= (uint8_t)~bits;
    if (type == TK_SERVICE_LIVE || type == TK_SERVICE_ALL)
        s->stream_kind = STREAM_KIND_NONE;
    tk_log_info("get_service_status SERVICE_TYPE_ALL :0x%x", s->services);
    // A session marked closing by close_sub is freed only here, once its last service bit is
    // cleared. Example: services 0x01, stop type 1, services become 0, and the session is set back
    // to default.
    if (s->state == SESSION_CLOSING && s->services == 0)
        return delete_locked(handle);
    return 0;
}

// Kinds are compared as numbers. With one session at kind 1 (1080) and another at kind 3 (480),
// the result is 3.
int session_manager::max_stream_kind()
{
    hold h(this);
    int kind = STREAM_KIND_NONE;
    for (int i = 0; i < count_; i++)
        if (sessions_[i]->stream_kind > kind)
            kind = sessions_[i]->stream_kind;
    return kind;
}

int session_manager::get_service_capbility(int handle, int resolution)
{
    if (handle == -1) {
        tk_log_error("---->> get_service_capbility param error");
        return 0;
    }
    // An unknown resolution code is answered with 0 before the lock is taken.
    int kind = kind_of_resolution(resolution);
    if (kind == STREAM_KIND_NONE)
        return 0;
    hold h(this);
    int holders = 0;
    int holder = -1;
    for (int i = 0; i < count_; i++) {
        if (sessions_[i]->stream_kind == kind) {
            holders++;
            holder = sessions_[i]->handle;
        }
    }
    // Both the count and the handle must match. Two sessions at kind 1 give 0 for either of them,
    // and a handle naming no session never matches.
    return holders == 1 && holder == handle ? 1 : 0;
}

int session_manager::list(int type, int *array, int *count)
{
    if (!array || !count) {
        tk_log_error("ses_list is NULL");
        return TK_ERR_FAIL;
    }
    // The room must be at least 12 even when fewer sessions hold the service, because the loop may
    // write one entry per slot.
    if (*count < TK_CLIENT_SESSION_MAX) {
        tk_log_error("ses_num is small");
        return TK_ERR_FAIL;
    }
    bool ok;
    // Type 0 is widened to all four bits, like type 7. A type such as 5 gives bits 0, so nothing
    // is listed and *count becomes 0.
    uint8_t bits = type == TK_SERVICE_NONE ? kAllServices : service_bits(type, &ok);
    hold h(this);
    int found = 0;
    for (int i = 0; i < count_; i++)
        if (sessions_[i]->services & bits)
            array[found++] = sessions_[i]->handle;
    *count = found;
    return 0;
}

int session_manager::set_listener(listener *l)
{
    if (!l) {
        tk_log_error("set_listener listener is NULL \n");
        return TK_ERR_FAIL;
    }
    hold h(this);
    // Sessions added after this point find listener_ set and become active in session_add.
    listener_ = l;
    for (int i = 0; i < count_; i++) {
        session *s = sessions_[i];
        if (s->state == SESSION_WAITING) {
            s->owner = l;
            s->state = SESSION_ACTIVE;
            // Only the first waiting session in table order is taken over here.
            break;
        }
    }
    return 0;
}

int session_manager::services(int handle)
{
    hold h(this);
    session *s = at(handle);
    // A session with no services gives 0, which differs from -1 for a handle that names no
    // session.
    return s ? s->services : -1;
}

int session_manager::stream_kind(int handle)
{
    hold h(this);
    session *s = at(handle);
    return s ? s->stream_kind : -1;
}

int session_manager::close_sub(intptr_t sub)
{
    hold h(this);
    for (int i = 0; i < count_; i++) {
        session *s = sessions_[i];
        // The session is only marked here; stop frees it once its services are all cleared.
        if (s->sub_handle == sub && (s->state == SESSION_ACTIVE || s->state == SESSION_WAITING)) {
            s->state = SESSION_CLOSING;
            return s->handle;
        }
    }
    return -1;
}

} // namespace tk_cloud
