// The viewer-session to send-list table and its C entry points.
#include "bridge_session.h"

#include "session_manager.h"
#include "tk_log.h"

#include <cstdio>

namespace tk_cloud {

bridge_session::bridge_session()
{
    printf("start bridge_session  \n");
    tk_mutex_create(&mutex_);
}

bridge_session *bridge_session::instance()
{
    // A function-local static is initialised once even with concurrent first callers, and the
    // object is never deleted.
    static bridge_session *const object = new bridge_session;
    return object;
}

int bridge_session::bind(int handle, esSndlist *list, int key)
{
    // An unknown session handle fails with 1 before the table is touched.
    session *s = session_manager::get_instance()->find_session(handle);
    if (!s)
        return 1;
    tk_mutex_lock(mutex_, TK_WAIT_FOREVER);
    // There is no duplicate check: binding the same handle and key twice adds two entries, and get
    // returns the first.
    entries_.push_back(entry{handle, list, key});
    tk_mutex_unlock(mutex_);
    // The session is told after the mutex is released, which keeps the table mutex a leaf.
    s->set_bridge_bound(1);
    s->bridge_notify(1);
    return 0;
}

int bridge_session::unbind(int handle, int key)
{
    bool found = false;
    bool last = true; // no entry of the session left
    tk_mutex_lock(mutex_, TK_WAIT_FOREVER);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->handle == handle && it->key == key) {
            entries_.erase(it);
            found = true;
            break;
        }
    }
    // last is worked out after the erase. For example, if handle 3 is bound with keys 1 and 2,
    // unbind(3, 1) leaves key 2, so the session stays bound.
    for (const entry &e : entries_)
        if (e.handle == handle)
            last = false;
    tk_mutex_unlock(mutex_);
    if (!found) {
        tk_log_error("error session ! \n");
        return TK_ERR_FAIL;
    }
    session *s = session_manager::get_instance()->find_session(handle);
    // A session that is already gone is not told.
    if (s && last) {
        s->set_bridge_bound(0);
        s->bridge_notify(0);
    }
    tk_log_info("unbind success ! \n");
    return 0;
}

esSndlist *bridge_session::get(int handle, int key)
{
    esSndlist *list = nullptr;
    tk_mutex_lock(mutex_, TK_WAIT_FOREVER);
    for (const entry &e : entries_) {
        // Returns the first matching entry's list, or null when none matches.
        if (e.handle == handle && e.key == key) {
            list = e.list;
            break;
        }
    }
    tk_mutex_unlock(mutex_);
    return list;
}

} // namespace tk_cloud

using tk_cloud::bridge_session;

int tk_api_bridge_bind(int session, esSndlist *list, int key)
{
    int rc = 1;
    // A null list or session -1 gives 1 without touching the table.
    if (!list || session == -1)
        tk_log_error("tk_api_bridge_bind bind param error");
    else
        rc = bridge_session::instance()->bind(session, list, key);
    tk_log_info("tk_api_bridge_bind ret_code=%d", rc);
    return rc;
}

int tk_api_bridge_unbind(int session, int key)
{
    int rc = 1;
    if (session == -1)
        tk_log_error("tk_api_bridge_unbind param error");
    else
        rc = bridge_session::instance()->unbind(session, key);
    tk_log_info("tk_api_bridge_unbind ret_code=%d", rc);
    return rc;
}

esSndlist *tk_api_get_bridge(int session, int key)
{
    // A session of -1 is rejected before the table is searched.
    if (session == -1) {
        tk_log_error("tk_api_get_bridge param error");
        tk_log_error("unbind param bad parameter ! \n");
        return nullptr;
    }
    return bridge_session::instance()->get(session, key);
}

int tk_api_set_bridge_handle(tk_stream_bridge *handle)
{
    tk_log_info("tk_api_set_bridge_handle");
    if (!handle)
        return 1;
    // An atomic store, read without a lock by tk_api_get_bridge_handle. A null handle leaves the
    // old one in place and returns 1.
    bridge_session::instance()->m_bridge_handle = handle;
    return 0;
}

tk_stream_bridge *tk_api_get_bridge_handle(void)
{
    return bridge_session::instance()->m_bridge_handle;
}
