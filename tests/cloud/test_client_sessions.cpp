// The session layer without its transports: the session table (binding, slot
// rules, states, services, live stream kinds, lists), transport events to session
// changes and application events, message delivery and ownership, replies, and
// the bridge table.
#include "client_connect.h"
#include "client_listener.h"
#include "iot_msg_media.h"
#include "iot_msg_setting.h"
#include "session_manager.h"
#include "tk_api_client.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tk_cloud;

namespace {

// Every test shares this one singleton table, so state carries from test to test unless SetUp
// clears it.
session_manager *manager()
{
    return session_manager::get_instance();
}

// Set only after set_listener has succeeded. SetUp never clears it and never removes the listener,
// so once any test calls use_listener, every later session binds straight to active.
bool listener_set = false;

// A failed ASSERT here returns from this helper alone, not from the calling test. The flag then
// stays false, and the caller goes on without a listener.
void use_listener()
{
    ASSERT_EQ(manager()->set_listener(client_listener::get_instance()), 0);
    listener_set = true;
}

// How often a log line appeared while f ran.
int logged_during(const std::string &line, const std::function<void()> &f)
{
    // Counts the line over the whole test log before and after f, so the difference is what f
    // alone produced. For example, 3 before and 4 after gives 1. A line that f logs twice gives 2,
    // which the callers treat as a failure.
    int before = tk_test_count(tk_test_log_text(), line);
    f();
    return tk_test_count(tk_test_log_text(), line) - before;
}

// What the application's callbacks were given.
struct AppEvent {
    // Source, event and session handle, in the order the event callback receives them.
    int source, event, handle;
    // Field-wise equality lets EXPECT_EQ compare whole vectors of events against the expected rows
    // in EventNotify.
    bool operator==(const AppEvent &o) const { return source == o.source && event == o.event && handle == o.handle; }
};
struct AppMsg {
    std::string service;
    // Kept only to compare identity. MessageDelivery shows the message is deleted before the
    // handling call returns, so this pointer is never dereferenced afterwards.
    iot_msg *msg;
    int handle;
};

// Guards both recording vectors against callbacks arriving from other threads. Tests that read the
// vectors directly do so only after the handling call has returned.
std::mutex app_mutex;
std::vector<AppEvent> app_events;
std::vector<AppMsg> app_msgs;
// Cleared in SetUp so that a hook installed by one test never runs in the next.
std::function<void(int handle)> inside_msg_cb; // runs inside the message callback

int app_event(int source, int event, int handle)
{
    // Appends in call order, so a row's expected vector also checks the order of notifications.
    std::lock_guard<std::mutex> hold(app_mutex);
    app_events.push_back({source, event, handle});
    return 0;
}

int app_msg(const char *service, iot_msg *msg, int handle)
{
    {
        // The scope ends the lock before the hook runs. A hook that calls back into the layer can
        // then reach code taking app_mutex again without blocking on this non-recursive mutex.
        std::lock_guard<std::mutex> hold(app_mutex);
        app_msgs.push_back({service, msg, handle});
    }
    if (inside_msg_cb)
        inside_msg_cb(handle);
    // Always reports success, so any error a handling call returns comes from the layer itself.
    return 0;
}

// A message that tells when it is deleted.
class TrackedLive : public iot_msg_live {
public:
    // The counter must outlive the message. Each destruction adds one, and MessageDelivery
    // compares the count before and after each call to prove exactly one deletion.
    explicit TrackedLive(int *deleted) : deleted_(deleted) {}
    ~TrackedLive() override { ++*deleted_; }

private:
    int *deleted_;
};

class TrackedSetting : public iot_msg_setting {
public:
    // Same counting scheme as TrackedLive, for the setting message type, so both delivery paths
    // can be checked for deletion.
    explicit TrackedSetting(int *deleted) : deleted_(deleted) {}
    ~TrackedSetting() override { ++*deleted_; }

private:
    int *deleted_;
};

// The cloud client's sub handle is the address of its record: above 32 bits on
// this machine, so a truncated copy would name another transport.
const intptr_t kCloudSub = (intptr_t)0x7f5a12345678;
// Keeps only the low 32 bits of kCloudSub: 0x7f5a12345678 masked to 32 bits is 0x12345678. A
// lookup by this value must fail if the table stores the full intptr_t.
const intptr_t kCloudSubTruncated = (intptr_t)0x12345678;

class Sessions : public testing::Test {
protected:
    void SetUp() override
    {
        // Frees every handle from 1 to TK_CLIENT_SESSION_MAX, whatever the previous test left
        // bound, closing or waiting, so each test starts from an empty table.
        for (int h = 1; h <= TK_CLIENT_SESSION_MAX; h++)
            manager()->session_delete(h);
        // Restores the recording callbacks, since several tests install lambdas or nullptr in
        // their place.
        tk_api_client_set_event_cb(app_event);
        tk_api_client_set_msg_cb(app_msg);
        inside_msg_cb = nullptr;
        std::lock_guard<std::mutex> hold(app_mutex);
        app_events.clear();
        app_msgs.clear();
    }
    // Returns nullptr outside handles 1 to 12, as FindAndRemove checks, so tests dereference it
    // only for handles in range.
    static session *at(int handle) { return manager()->find_session(handle); }
};

} // namespace

// Runs first: no listener exists yet, so bound sessions wait until it comes, and
// its arrival activates only the first waiting one.
TEST_F(Sessions, WaitingUntilTheListener)
{
    // This test depends on running before any other test in the binary has installed the listener,
    // so it stops at once if one has.
    ASSERT_FALSE(listener_set) << "this test must run before any test sets the listener";
    // Viewer subs 0 and 1 get handles 4 and 5: handles 1 to 3 belong to the cloud, web and onvif
    // kinds, as AddByTypeSlotAndState shows.
    ASSERT_EQ(manager()->session_add(0, TK_SESSION_TYPE_P2P), 0);
    ASSERT_EQ(manager()->session_add(1, TK_SESSION_TYPE_P2P), 0);
    EXPECT_EQ(at(4)->state, SESSION_WAITING);
    EXPECT_EQ(at(5)->state, SESSION_WAITING);
    EXPECT_EQ(manager()->find_handle(1), 5) << "a waiting session is found by its sub handle";
    // A null listener is refused with TK_ERR_FAIL. The real listener is installed by the next
    // line.
    EXPECT_EQ(manager()->set_listener(nullptr), TK_ERR_FAIL);
    use_listener();
    EXPECT_EQ(at(4)->state, SESSION_ACTIVE);
    EXPECT_EQ(at(4)->owner, client_listener::get_instance());
    EXPECT_EQ(at(5)->state, SESSION_WAITING) << "only the first waiting session is activated";
    EXPECT_EQ(at(5)->owner, nullptr);
    // With the listener now set, a new binding skips the waiting state. Handle 5 stays waiting
    // beside it.
    ASSERT_EQ(manager()->session_add(2, TK_SESSION_TYPE_P2P), 0);
    EXPECT_EQ(at(6)->state, SESSION_ACTIVE) << "bound after the listener came: active at once";
}

// session_add by type and slot rule, in sequence: each row sees the table the
// rows above left. Closing sessions are neither free nor found.
TEST_F(Sessions, AddByTypeSlotAndState)
{
    // The fixed slot layout checked below is handle 1 for the cloud kind, 2 for web, 3 for onvif,
    // and 4 to 12 for nine viewers. Any other type value, or a second session of a single-slot
    // kind, is refused.
    use_listener();
    struct Row {
        const char *what;
        intptr_t sub;
        int type;
        int rc;
        // -1 here means the sub handle is not bound anywhere.
        int handle; // find_handle(sub) afterwards
    } rows[] = {
        {"cloud client: handle 1", kCloudSub, TK_SESSION_TYPE_IOT, 0, 1},
        {"cloud client again: handle 1 is bound", kCloudSub + 8, TK_SESSION_TYPE_IOT, TK_ERR_FAIL, -1},
        {"web: handle 2", 2000, TK_SESSION_TYPE_WEB, 0, 2},
        {"onvif: handle 3", 3000, TK_SESSION_TYPE_ONVIF, 0, 3},
        {"viewer 0: handle 4", 0, TK_SESSION_TYPE_P2P, 0, 4},
        {"viewer 1", 1, TK_SESSION_TYPE_P2P, 0, 5},
        {"viewer 2", 2, TK_SESSION_TYPE_P2P, 0, 6},
        {"viewer 3", 3, TK_SESSION_TYPE_P2P, 0, 7},
        {"viewer 4", 4, TK_SESSION_TYPE_P2P, 0, 8},
        {"viewer 5", 5, TK_SESSION_TYPE_P2P, 0, 9},
        {"viewer 6", 6, TK_SESSION_TYPE_P2P, 0, 10},
        {"viewer 7", 7, TK_SESSION_TYPE_P2P, 0, 11},
        {"viewer 8: the ninth, handle 12", 8, TK_SESSION_TYPE_P2P, 0, 12},
        {"a tenth viewer: full", 9, TK_SESSION_TYPE_P2P, TK_ERR_FAIL, -1},
        {"web again", 2001, TK_SESSION_TYPE_WEB, TK_ERR_FAIL, -1},
        {"RTSP playback's kind 4: no slot admits it", 120, 4, TK_ERR_FAIL, -1},
        {"sub handle -1", -1, TK_SESSION_TYPE_P2P, TK_ERR_FAIL, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(manager()->session_add(r.sub, r.type), r.rc);
        // The -1 row is checked only for refusal. Free slots themselves hold sub_handle -1, as
        // checked further down, so a lookup by that value is skipped.
        if (r.sub != -1) {
            EXPECT_EQ(manager()->find_handle(r.sub), r.handle);
        }
    }
    // Slots 4 to 12 are all taken by now. One more viewer fails and logs the full-table line
    // exactly once.
    EXPECT_EQ(logged_during("session is full", [] { manager()->session_add(10, TK_SESSION_TYPE_P2P); }), 1);
    EXPECT_EQ(manager()->find_handle(kCloudSubTruncated), -1) << "the cloud's sub handle is kept whole";
    // The stored value is the whole pointer-sized sub handle, not only its low bits.
    EXPECT_EQ(at(1)->sub_handle, kCloudSub);

    // Viewer 2 closes: its session is neither found nor free until it is freed.
    ASSERT_EQ(manager()->close_sub(2), 6);
    EXPECT_EQ(at(6)->state, SESSION_CLOSING);
    EXPECT_EQ(manager()->find_handle(2), -1);
    // Every other slot is still bound. With slot 6 closing rather than free, a new viewer still
    // finds no room.
    EXPECT_EQ(manager()->session_add(9, TK_SESSION_TYPE_P2P), TK_ERR_FAIL) << "a closing session is not free";
    // Stopping all services on a closing session with nothing running frees it at once and returns
    // 0.
    EXPECT_EQ(manager()->stop(6, TK_SERVICE_ALL), 0) << "no service left: freed";
    EXPECT_EQ(at(6)->state, SESSION_FREE);
    EXPECT_EQ(at(6)->sub_handle, -1);
    EXPECT_EQ(manager()->session_add(9, TK_SESSION_TYPE_P2P), 0);
    EXPECT_EQ(manager()->find_handle(9), 6) << "the freed slot is taken again";
}

TEST_F(Sessions, FindAndRemove)
{
    use_listener();
    ASSERT_EQ(manager()->session_add(41, TK_SESSION_TYPE_P2P), 0);
    ASSERT_EQ(manager()->session_add(42, TK_SESSION_TYPE_P2P), 0);
    // Binding does not check for duplicates. Sub 41 ends up at handles 4 and 6, and lookups return
    // the lowest handle.
    ASSERT_EQ(manager()->session_add(41, TK_SESSION_TYPE_P2P), 0) << "a sub handle may be bound twice";
    EXPECT_EQ(manager()->find_handle(41), 4) << "the first match";
    EXPECT_EQ(manager()->find_handle(42), 5);
    EXPECT_EQ(manager()->find_handle(43), -1);
    // Each slot's handle field equals its position in the table, for all twelve slots.
    for (int h = 1; h <= 12; h++)
        EXPECT_EQ(at(h)->handle, h);
    for (int h : {0, -1, 13, 100})
        EXPECT_EQ(at(h), nullptr) << h;

    // Deleting handle 4 frees it without a closing step. The next lookup of 41 then reaches its
    // other binding at 6.
    EXPECT_EQ(manager()->session_delete(4), 0);
    EXPECT_EQ(at(4)->state, SESSION_FREE);
    EXPECT_EQ(at(4)->sub_handle, -1);
    EXPECT_EQ(manager()->find_handle(41), 6) << "the other binding of 41";
    // Handles -1, 0 and 13 are outside the table. Mutating calls return 16, and the delete also
    // logs once. The query calls answer as for a session with nothing running: services 0, not
    // live, resolution -1.
    for (int h : {-1, 0, 13}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(logged_during("ses_handle not found", [h] { EXPECT_EQ(manager()->session_delete(h), 16); }), 1);
        EXPECT_EQ(manager()->start(h, TK_SERVICE_LIVE, TK_RES_1080), 16);
        EXPECT_EQ(manager()->stop(h, TK_SERVICE_LIVE), 16);
        EXPECT_EQ(tk_api_client_session_services(h), 0);
        EXPECT_EQ(tk_api_client_session_is_live(h), 0);
        EXPECT_EQ(tk_api_client_session_resolution(h), -1);
    }
}

// Start and stop on one session, in sequence: service bits, live stream kind and
// the resolution code it maps to.
TEST_F(Sessions, StartAndStopServices)
{
    use_listener();
    ASSERT_EQ(manager()->session_add(7, TK_SESSION_TYPE_P2P), 0);
    // Handle 4 is the first viewer slot, which sub 7 took on the line above.
    const int h = 4;
    struct Row {
        const char *what;
        bool start;
        int service, resolution, rc;
        // The service bits are live 0x1, playback 0x2, speaker 0x4 and alarm 0x8, as decoded
        // below. The live kind is 1 for 1080, 2 for 720 and 3 for 480. Kind 1 maps to resolution
        // code 4, kind 3 to 1, and kinds 2 and 0 to -1.
        int bits, kind, resolution_code;
    } rows[] = {
        {"live 1080", true, TK_SERVICE_LIVE, TK_RES_1080, 0, 0x1, 1, 4},
        {"live 720: kind 2 has no code", true, TK_SERVICE_LIVE, TK_RES_720, 0, 0x1, 2, -1},
        {"live 480", true, TK_SERVICE_LIVE, TK_RES_480, 0, 0x1, 3, 1},
        {"live, unknown resolution: kind kept", true, TK_SERVICE_LIVE, 9, 0, 0x1, 3, 1},
        {"speaker: the resolution is not for it", true, TK_SERVICE_SPEAKER, TK_RES_1080, 0, 0x5, 3, 1},
        {"none", true, TK_SERVICE_NONE, 0, 0, 0x5, 3, 1},
        {"all", true, TK_SERVICE_ALL, 0, 0, 0xf, 3, 1},
        {"unknown service 5", true, 5, 0, 16, 0xf, 3, 1},
        {"unknown service 9", true, 9, 0, 16, 0xf, 3, 1},
        {"stop playback", false, TK_SERVICE_PLAYBACK, 0, 0, 0xd, 3, 1},
        {"stop live: kind gone", false, TK_SERVICE_LIVE, 0, 0, 0xc, 0, -1},
        {"stop none", false, TK_SERVICE_NONE, 0, 0, 0xc, 0, -1},
        {"live 1080 again", true, TK_SERVICE_LIVE, TK_RES_1080, 0, 0xd, 1, 4},
        {"stop all", false, TK_SERVICE_ALL, 0, 0, 0x0, 0, -1},
    };
    // The rows run in order on one session, so each row's expected values follow from all the rows
    // before it. For example, "stop playback" clears 0x2 from 0xf, giving 0xd.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Starting live again while it runs changes the kind (1080 to 720 to 480) without stopping
        // live first. An unknown resolution such as 9 leaves the previous kind in place.
        int rc = r.start ? tk_api_client_session_start_service(h, r.service, r.resolution)
                         : tk_api_client_session_stop_service(h, r.service);
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(tk_api_client_session_services(h), r.bits);
        EXPECT_EQ(tk_api_client_session_is_live(h), r.bits & 1);
        EXPECT_EQ(tk_api_client_session_is_playback(h), (r.bits >> 1) & 1);
        EXPECT_EQ(tk_api_client_session_is_speaker(h), (r.bits >> 2) & 1);
        EXPECT_EQ(tk_api_client_session_is_alarm(h), (r.bits >> 3) & 1);
        EXPECT_EQ(at(h)->stream_kind, r.kind);
        // Derived from the stream kind, not stored. Stopping live resets the kind to 0, and the
        // code becomes -1 with it.
        EXPECT_EQ(tk_api_client_session_resolution(h), r.resolution_code);
        // Unlike a closing session, an active one stays bound even after "stop all" empties its
        // service bits.
        EXPECT_EQ(at(h)->state, SESSION_ACTIVE) << "an active session stays bound without services";
    }
    EXPECT_EQ(tk_api_client_session_resolution(-1), -1);
}

// The live stream kinds across sessions: the highest kind, and whether a session
// alone holds a resolution.
TEST_F(Sessions, KindsAcrossSessions)
{
    use_listener();
    for (intptr_t sub : {20, 21, 22})
        ASSERT_EQ(manager()->session_add(sub, TK_SESSION_TYPE_P2P), 0);
    // -1 when no session is live, the same value that kind 2 yields further on.
    EXPECT_EQ(tk_api_client_live_max_kind(), -1) << "no live session";
    tk_api_client_session_start_service(4, TK_SERVICE_LIVE, TK_RES_1080);
    // Returns the resolution code of the highest kind among live sessions. With one 1080 viewer,
    // the kind is 1 and the code is 4.
    EXPECT_EQ(tk_api_client_live_max_kind(), 4);
    // Returns 1 only when this session is live at that resolution and no other live session shares
    // it.
    EXPECT_EQ(tk_api_client_get_service_capbility(4, TK_RES_1080), 1) << "alone at 1080";
    EXPECT_EQ(tk_api_client_get_service_capbility(5, TK_RES_1080), 0);
    EXPECT_EQ(tk_api_client_get_service_capbility(4, TK_RES_480), 0);
    EXPECT_EQ(tk_api_client_get_service_capbility(4, 3), 0) << "not a resolution code";
    EXPECT_EQ(tk_api_client_get_service_capbility(-1, TK_RES_1080), 0);
    tk_api_client_session_start_service(5, TK_SERVICE_LIVE, TK_RES_1080);
    EXPECT_EQ(tk_api_client_get_service_capbility(4, TK_RES_1080), 0) << "shared with 5";
    tk_api_client_session_start_service(6, TK_SERVICE_LIVE, TK_RES_480);
    // Kinds are {1, 1, 3}. The highest is 3 (480), whose code is 1, even though two sessions run
    // at 1080.
    EXPECT_EQ(tk_api_client_live_max_kind(), 1) << "the highest kind is 3 (480)";
    EXPECT_EQ(tk_api_client_get_service_capbility(6, TK_RES_480), 1);
    tk_api_client_session_stop_service(6, TK_SERVICE_LIVE);
    // Session 6 moves from 480 to 720. Now kinds are {1, 1, 2}, the highest is 2, and kind 2 has
    // no code, so the result is -1.
    tk_api_client_session_start_service(6, TK_SERVICE_LIVE, TK_RES_720);
    EXPECT_EQ(tk_api_client_live_max_kind(), -1) << "kind 2 has no code";
    EXPECT_EQ(tk_api_client_get_service_capbility(6, TK_RES_720), 1);
}

TEST_F(Sessions, List)
{
    use_listener();
    for (intptr_t sub : {30, 31, 32, 33})
        ASSERT_EQ(manager()->session_add(sub, TK_SESSION_TYPE_P2P), 0);
    // Subs 30 to 33 took handles 4 to 7. Handle 4 gets no service, so it appears in no list below.
    tk_api_client_session_start_service(5, TK_SERVICE_LIVE, TK_RES_1080);
    tk_api_client_session_start_service(7, TK_SERVICE_LIVE, TK_RES_480);
    tk_api_client_session_start_service(6, TK_SERVICE_ALARM, 0);
    struct Row {
        // room is the capacity passed in through count. On success, count comes back as the number
        // of handles written, in ascending order.
        int service, room, rc;
        std::vector<int> handles;
    } rows[] = {
        {TK_SERVICE_LIVE, 12, 0, {5, 7}},
        {TK_SERVICE_ALARM, 12, 0, {6}},
        {TK_SERVICE_SPEAKER, 12, 0, {}},
        {TK_SERVICE_NONE, 12, 0, {5, 6, 7}},
        {TK_SERVICE_ALL, 20, 0, {5, 6, 7}},
        {TK_SERVICE_LIVE, 11, 16, {}},
        {TK_SERVICE_LIVE, 0, 16, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("service " + std::to_string(r.service) + " room " + std::to_string(r.room));
        // Zeroed so that entries past the returned count cannot pass by accident.
        int array[20] = {};
        int count = r.room;
        EXPECT_EQ(tk_api_client_session_list(r.service, array, &count), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(std::vector<int>(array, array + count), r.handles);
        }
    }
    int count = 12;
    // Too small a capacity logs its complaint exactly once per call.
    EXPECT_EQ(logged_during("ses_num is small",
                            [] {
                                int a[12], n = 11;
                                tk_api_client_session_list(TK_SERVICE_LIVE, a, &n);
                            }),
              1);
    // A null array or a null count pointer is refused with 16.
    EXPECT_EQ(tk_api_client_session_list(TK_SERVICE_LIVE, nullptr, &count), 16);
    int array[12];
    EXPECT_EQ(tk_api_client_session_list(TK_SERVICE_LIVE, array, nullptr), 16);
}

// A closing session is freed when its last service stops, not before.
TEST_F(Sessions, LastServiceOfAClosingSessionFreesIt)
{
    use_listener();
    ASSERT_EQ(manager()->session_add(50, TK_SESSION_TYPE_P2P), 0);
    tk_api_client_session_start_service(4, TK_SERVICE_LIVE, TK_RES_1080);
    tk_api_client_session_start_service(4, TK_SERVICE_SPEAKER, 0);
    // Closing marks the session closing but keeps it, because live and speaker are still running.
    ASSERT_EQ(manager()->close_sub(50), 4);
    EXPECT_EQ(tk_api_client_session_stop_service(4, TK_SERVICE_LIVE), 0);
    EXPECT_EQ(at(4)->state, SESSION_CLOSING) << "the speaker still runs";
    EXPECT_EQ(tk_api_client_session_stop_service(4, TK_SERVICE_SPEAKER), 0);
    EXPECT_EQ(at(4)->state, SESSION_FREE);
    EXPECT_EQ(at(4)->sub_handle, -1);
    // The slot is free, and free slots are not found by sub handle, so there is nothing to close.
    EXPECT_EQ(manager()->close_sub(50), -1) << "nothing left to close";
}

// Transport events in sequence: the connect state, the session change and what
// the application hears (source, event, session handle), or nothing.
TEST_F(Sessions, EventNotify)
{
    use_listener();
    connect *c = connect::instance();
    struct Row {
        const char *what;
        int source, event;
        intptr_t sub;
        // tk_api_client_is_connected reports 1 only in state 7, as the check below encodes. Other
        // values are compared exactly as recorded.
        int state;               // connect state afterwards
        std::vector<AppEvent> app; // what the application hears
        // Session 0 means no session is checked for this row.
        int session, session_state; // a session checked afterwards (0: none)
    } rows[] = {
        {"cloud connected: binds handle 1", 2, 0, kCloudSub, 7, {{2, 0, 1}}, 1, SESSION_ACTIVE},
        {"bind notice: not reported", 2, 2, kCloudSub, 7, {}, 0, 0},
        {"download starts", 2, 10, kCloudSub, 7, {{2, 10, 1}}, 0, 0},
        {"download starts (asked by the cloud)", 2, 11, kCloudSub, 7, {{2, 11, 1}}, 0, 0},
        {"upgrade done", 2, 12, kCloudSub, 7, {{2, 12, 1}}, 0, 0},
        {"upgrade failed", 2, 13, kCloudSub, 7, {{2, 13, 1}}, 0, 0},
        {"unbound", 2, 3, kCloudSub, 3, {{2, 3, 1}}, 1, SESSION_ACTIVE},
        {"disconnected", 2, 4, kCloudSub, 6, {{2, 4, 1}}, 1, SESSION_ACTIVE},
        {"connected again: same session", 2, 0, kCloudSub, 7, {{2, 0, 1}}, 1, SESSION_ACTIVE},
        {"another cloud event", 2, 5, kCloudSub, 7, {}, 0, 0},
        {"disconnected, truncated handle: no session", 2, 4, kCloudSubTruncated, 6, {}, 0, 0},
        {"state machine", 3, 1, 0, 6, {}, 0, 0},
        {"viewer added: bound, not reported", 1, 1, 3, 6, {}, 4, SESSION_ACTIVE},
        {"second viewer added", 1, 1, 4, 6, {}, 5, SESSION_ACTIVE},
        {"restart", 1, 6, 3, 6, {}, 4, SESSION_ACTIVE},
        {"other viewer event", 1, 2, 3, 6, {}, 4, SESSION_ACTIVE},
        {"viewer removed: closing, reported", 1, 3, 3, 6, {{1, 3, 4}}, 4, SESSION_CLOSING},
        {"removed again: no session", 1, 3, 3, 6, {}, 4, SESSION_CLOSING},
        {"unknown viewer removed", 1, 3, 17, 6, {}, 5, SESSION_ACTIVE},
        {"unknown source", 9, 0, kCloudSub, 6, {}, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        {
            std::lock_guard<std::mutex> hold(app_mutex);
            app_events.clear();
        }
        int handled = r.source == 1 ? tk_api_client_p2p_event_handle(nullptr, r.sub, r.event)
                      : r.source == 2 ? tk_api_client_iot_event_handle(r.sub, r.event)
                                      : client_listener::get_instance()->event_notify(r.source, r.event, r.sub);
        // Every row returns 0, even the unknown source and the unmatched removal.
        EXPECT_EQ(handled, 0);
        EXPECT_EQ(c->get_state(), r.state);
        EXPECT_EQ(tk_api_client_is_connected(), r.state == 7 ? 1 : 0);
        EXPECT_EQ(app_events, r.app);
        if (r.session) {
            EXPECT_EQ(at(r.session)->state, r.session_state);
        }
    }
    EXPECT_NE(tk_test_log_text().find("restart ipc!!!!!!!!!!!!!!!!!"), std::string::npos);
    EXPECT_NE(tk_test_log_text().find("---->>unknown event"), std::string::npos);

    // Without an application callback the session changes all the same.
    tk_api_client_set_event_cb(nullptr);
    EXPECT_EQ(logged_during("---->>event_notify: no callback",
                            [] { tk_api_client_p2p_event_handle(nullptr, 4, TK_P2P_EVENT_REMOVED); }),
              1);
    EXPECT_EQ(at(5)->state, SESSION_CLOSING);
    // Read without app_mutex, because no callback could have run since the last row cleared the
    // vector.
    EXPECT_TRUE(app_events.empty());
}

// Messages reach the application once per concerned session and are deleted in
// every case; a cloud "live" message goes to every session watching live.
TEST_F(Sessions, MessageDelivery)
{
    use_listener();
    // The cloud takes handle 1, and viewer subs 0, 1 and 2 take handles 4, 5 and 6.
    ASSERT_EQ(tk_api_client_iot_event_handle(kCloudSub, TK_IOT_EVENT_CONNECTED), 0);
    ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, 0, TK_P2P_EVENT_ADDED), 0);
    ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, 1, TK_P2P_EVENT_ADDED), 0);
    ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, 2, TK_P2P_EVENT_ADDED), 0);
    int deleted = 0;
    // The two factories differ only in message type and the header field set here. The row chooses
    // which one is built.
    auto live = [&deleted] {
        auto *m = new TrackedLive(&deleted);
        m->set_msg_head("03", "MD031", "00000000", 101, 0, 0);
        return m;
    };
    auto setting = [&deleted] {
        auto *m = new TrackedSetting(&deleted);
        m->set_msg_head("03", "MD031", "00000000", 1, 0, 0);
        return m;
    };
    struct Row {
        const char *what;
        std::function<void()> before;
        intptr_t sub;
        bool is_live;
        int rc;
        std::vector<int> handles; // the application's calls
    } rows[] = {
        {"cloud live, nobody watches", [] {}, kCloudSub, true, 0, {}},
        {"cloud live, viewers 4 and 6 watch",
         [] {
             tk_api_client_session_start_service(4, TK_SERVICE_LIVE, TK_RES_1080);
             tk_api_client_session_start_service(6, TK_SERVICE_LIVE, TK_RES_480);
         },
         kCloudSub, true, 0, {4, 6}},
        {"cloud setting: the cloud session once", [] {}, kCloudSub, false, 0, {1}},
        {"viewer 1's live: its own session only", [] {}, 1, true, 0, {5}},
        {"viewer 2's setting", [] {}, 2, false, 0, {6}},
        {"RTSP playback's handle: no session", [] {}, 120, true, 16, {}},
        {"a closed viewer", [] { tk_api_client_p2p_event_handle(nullptr, 2, TK_P2P_EVENT_REMOVED); }, 2, true, 16,
         {}},
        {"no callback", [] { tk_api_client_set_msg_cb(nullptr); }, kCloudSub, false, 16, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.before();
        {
            std::lock_guard<std::mutex> hold(app_mutex);
            app_msgs.clear();
        }
        int deleted_before = deleted;
        // The two factories return unrelated pointer types, so one is cast to iot_msg * to give
        // the conditional a common type.
        iot_msg *m = r.is_live ? static_cast<iot_msg *>(live()) : setting();
        EXPECT_EQ(tk_api_client_iot_msg_handle(r.sub, m), r.rc);
        // Exactly one deletion per call, whether the message reached zero, one or several
        // sessions, or none because of an error.
        EXPECT_EQ(deleted, deleted_before + 1) << "the layer deletes every message";
        std::vector<int> handles;
        for (const AppMsg &a : app_msgs) {
            handles.push_back(a.handle);
            EXPECT_EQ(a.msg, m) << "the same message each time";
            EXPECT_EQ(a.service, r.is_live ? "live" : "setting");
        }
        EXPECT_EQ(handles, r.handles);
    }
    // A null message is refused with 16, with nothing to delete.
    EXPECT_EQ(tk_api_client_iot_msg_handle(kCloudSub, nullptr), 16);
    EXPECT_NE(tk_test_log_text().find("---->>msg_notify: no callback"), std::string::npos);
}

// The message callback may call back into the layer: it runs with no lock held.
TEST_F(Sessions, CallbacksRunOutsideTheLock)
{
    use_listener();
    ASSERT_EQ(tk_api_client_iot_event_handle(kCloudSub, TK_IOT_EVENT_CONNECTED), 0);
    // The cloud takes handle 1 and viewer sub 0 takes handle 4, the only session set to live.
    ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, 0, TK_P2P_EVENT_ADDED), 0);
    tk_api_client_session_start_service(4, TK_SERVICE_LIVE, TK_RES_1080);
    std::vector<int> seen;
    // Lists live sessions and stops live on the receiving session, from inside delivery. The call
    // below can return only if the layer lets callbacks re-enter it.
    inside_msg_cb = [&seen](int handle) {
        int a[12], n = 12;
        tk_api_client_session_list(TK_SERVICE_LIVE, a, &n);
        tk_api_client_session_stop_service(handle, TK_SERVICE_LIVE);
        seen.push_back(n);
    };
    int deleted = 0;
    ASSERT_EQ(tk_api_client_iot_msg_handle(kCloudSub, new TrackedLive(&deleted)), 0);
    // One entry: during delivery, exactly one session (4) was live.
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(tk_api_client_session_is_live(4), 0);
    // The message is still deleted once, even though the callback changed the table during
    // delivery.
    EXPECT_EQ(deleted, 1);

    // A captureless lambda converts to the plain function pointer the setter takes. Stopping every
    // service frees the closing viewer from inside its own removal event.
    tk_api_client_set_event_cb([](int source, int event, int handle) {
        app_event(source, event, handle);
        return tk_api_client_session_stop_service(handle, TK_SERVICE_ALL); // frees the closing viewer
    });
    ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, 0, TK_P2P_EVENT_REMOVED), 0);
    EXPECT_EQ(at(4)->state, SESSION_FREE);
}

// A message as JSON text for a session (the text-only path): delivered once,
// deleted, and logged with its passwords masked.
TEST_F(Sessions, MessageFromText)
{
    use_listener();
    client_listener *l = client_listener::get_instance();
    // A setting request as JSON text, carrying a password field, used to check the masking in the
    // log.
    const std::string text = "{\"service_type\":\"setting\",\"msg_id\":\"2026121307000000001\",\"cmd_name\":"
                             "\"TK_WEB_LOGIN_REQ\",\"ver\":\"1.0\",\"channel\":0,\"webLogin\":{\"user\":\"admin\","
                             "\"passwd\":\"Hunter2-secret\"}}";
    // No session is bound at handle 4 in this test, yet the text is parsed and delivered once,
    // with the service name taken from service_type.
    EXPECT_EQ(l->msg_notify(4, text.c_str(), (int)text.size()), 0);
    ASSERT_EQ(app_msgs.size(), 1u);
    EXPECT_EQ(app_msgs[0].handle, 4);
    EXPECT_EQ(app_msgs[0].service, "setting");
    std::string log = tk_test_log_text();
    EXPECT_NE(log.find("---->>msg_notify: {\"service_type\":\"setting\""), std::string::npos);
    // The password value is replaced by *** before logging. Its clear text must appear nowhere in
    // the log.
    EXPECT_NE(log.find("\"passwd\":\"***\""), std::string::npos);
    EXPECT_EQ(log.find("Hunter2-secret"), std::string::npos) << "no password in the log";

    EXPECT_EQ(l->msg_notify(-1, text.c_str(), (int)text.size()), 16);
    EXPECT_EQ(l->msg_notify(4, nullptr, 10), 16);
    EXPECT_EQ(l->msg_notify(4, text.c_str(), 0), 16);
    // Valid JSON without the expected fields fails to build a message, logs once and returns 16.
    // None of the failing calls reaches the application.
    EXPECT_EQ(logged_during("Create_iot_msg error", [l] { EXPECT_EQ(l->msg_notify(4, "{\"x\":1}", 7), 16); }), 1);
    EXPECT_EQ(app_msgs.size(), 1u);
}

// Replies never leave the device through this layer: every kind refuses them, in
// every state.
TEST_F(Sessions, EveryReplyIsRefused)
{
    use_listener();
    const char reply[] = "{\"service_type\":\"setting\",\"code\":\"C0000\"}";
    // sizeof counts the terminating NUL, so 1 is subtracted to pass the text length. Handles -1 to
    // 13 are tried while every slot is free.
    for (int h = -1; h <= 13; h++)
        EXPECT_EQ(tk_api_client_session_send(h, reply, (int)sizeof reply - 1), 16) << "free session " << h;
    ASSERT_EQ(tk_api_client_iot_event_handle(kCloudSub, TK_IOT_EVENT_CONNECTED), 0);
    // Web and onvif may use sub 1 as well, since duplicates are not checked. With nine viewers
    // added next, all twelve slots are bound.
    ASSERT_EQ(manager()->session_add(1, TK_SESSION_TYPE_WEB), 0);
    ASSERT_EQ(manager()->session_add(1, TK_SESSION_TYPE_ONVIF), 0);
    for (intptr_t sub = 0; sub < 9; sub++)
        ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, sub, TK_P2P_EVENT_ADDED), 0);
    for (int h = 1; h <= 12; h++) {
        ASSERT_NE(at(h)->state, SESSION_FREE);
        EXPECT_EQ(tk_api_client_session_send(h, reply, (int)sizeof reply - 1), 16) << "bound session " << h;
    }
}

// The bridge table in sequence: bind, get, unbind, with the session told whether
// a send list feeds it.
TEST_F(Sessions, BridgeTable)
{
    use_listener();
    ASSERT_EQ(manager()->session_add(60, TK_SESSION_TYPE_P2P), 0);
    // Distinct non-null addresses used only as values for the bridge calls to store and return.
    auto *a = reinterpret_cast<esSndlist *>(0x1000);
    auto *b = reinterpret_cast<esSndlist *>(0x2000);
    struct Row {
        const char *what;
        // The row fields that an operation does not use are left as nullptr or 0.
        char op; // b bind, u unbind, g get
        int handle;
        esSndlist *list;
        int key;
        int rc;              // bind, unbind
        esSndlist *got;      // get
        int bound;           // session 4's bound state afterwards
    } rows[] = {
        {"bind to handle -1", 'b', -1, a, 1, 1, nullptr, 0},
        {"bind a null list", 'b', 4, nullptr, 1, 1, nullptr, 0},
        {"bind to no session", 'b', 13, a, 1, 1, nullptr, 0},
        {"bind a, key 1", 'b', 4, a, 1, 0, nullptr, 1},
        {"bind b, key 2", 'b', 4, b, 2, 0, nullptr, 1},
        {"get key 1", 'g', 4, nullptr, 1, 0, a, 1},
        {"get key 2", 'g', 4, nullptr, 2, 0, b, 1},
        {"get key 3", 'g', 4, nullptr, 3, 0, nullptr, 1},
        {"get another session", 'g', 5, nullptr, 1, 0, nullptr, 1},
        {"get handle -1", 'g', -1, nullptr, 1, 0, nullptr, 1},
        {"unbind key 3: no entry", 'u', 4, nullptr, 3, 16, nullptr, 1},
        {"unbind handle -1", 'u', -1, nullptr, 1, 1, nullptr, 1},
        {"unbind key 1: b still feeds it", 'u', 4, nullptr, 1, 0, nullptr, 1},
        {"get key 1 again", 'g', 4, nullptr, 1, 0, nullptr, 1},
        {"unbind key 2: none left", 'u', 4, nullptr, 2, 0, nullptr, 0},
        {"get key 2 again", 'g', 4, nullptr, 2, 0, nullptr, 0},
        {"unbind key 2 again", 'u', 4, nullptr, 2, 16, nullptr, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.op == 'b')
            EXPECT_EQ(tk_api_bridge_bind(r.handle, r.list, r.key), r.rc);
        else if (r.op == 'u')
            EXPECT_EQ(tk_api_bridge_unbind(r.handle, r.key), r.rc);
        else
            EXPECT_EQ(tk_api_get_bridge(r.handle, r.key), r.got);
        EXPECT_EQ(at(4)->bridge_bound, r.bound);
    }
    std::string log = tk_test_log_text();
    // Each of these log lines must have been written at least once during the rows above.
    for (const char *line : {"tk_api_bridge_bind bind param error", "tk_api_bridge_bind ret_code=0",
                             "tk_api_bridge_unbind param error", "error session !", "unbind success !",
                             "tk_api_get_bridge param error"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // A null bridge handle is refused with 1. A bridge from tk_api_stream_bridge_init is accepted
    // and read back unchanged.
    EXPECT_EQ(tk_api_set_bridge_handle(nullptr), 1);
    tk_stream_bridge *bridge = tk_api_stream_bridge_init();
    EXPECT_EQ(tk_api_set_bridge_handle(bridge), 0);
    EXPECT_EQ(tk_api_get_bridge_handle(), bridge);
}

namespace {

// Records every forwarded call in order. The final EXPECT_EQ compares the whole sequence, so calls
// that should not be forwarded must leave no entry.
std::vector<std::string> forwarded; // what the recording cloud client and Link Visual were asked

int rec_post_property(const char *text, int size)
{
    forwarded.push_back("property " + std::string(text, (size_t)size));
    return 0;
}
int rec_post_event(int type, const char *text)
{
    forwarded.push_back("event " + std::to_string(type) + " " + text);
    return 0;
}
int rec_power(int on)
{
    forwarded.push_back("power " + std::to_string(on));
    return 0;
}
int rec_query(void)
{
    forwarded.push_back("query time");
    return 0;
}
void time_cb(int64_t) {}
int rec_time_cb(tk_client_time_fn cb)
{
    // Records whether the exact function pointer passed to tk_api_client_set_time_cb reached the
    // table.
    forwarded.push_back(cb == time_cb ? "time cb" : "other time cb");
    return 0;
}
int rec_cells(const char *grid, char *out)
{
    forwarded.push_back(std::string("cells ") + grid);
    // Writes four characters and a NUL, so the caller's buffer needs at least five bytes. The
    // return of 1 checks that the wrapper answers 0 anyway.
    strcpy(out, "AAAA");
    return 1;
}
int rec_wait(intptr_t handle, long ms)
{
    forwarded.push_back("wait " + std::to_string(handle) + " " + std::to_string(ms));
    // Returns 20, which a viewer's wait_close must pass back unchanged.
    return 20;
}

// The initializer is positional, so the entries follow the member order of tk_client_iot_ops. The
// first four members are left null.
const tk_client_iot_ops recording_iot = {nullptr,       nullptr,   nullptr,     nullptr,  rec_post_property,
                                         rec_post_event, rec_power, rec_query, rec_time_cb, rec_cells};
// Only the fifth member, the wait call, is set.
const tk_client_lv_ops recording_lv = {nullptr, nullptr, nullptr, nullptr, rec_wait};

// Atomic because count_send runs from several sender threads at once.
std::atomic<long> frames_sent{0};

int count_send(intptr_t, const tk_media_frame_info *, const uint8_t *, int)
{
    frames_sent++;
    return 0;
}

// Only the fourth member, the frame send, is set. It counts frames and reports success.
const tk_client_lv_ops counting_lv = {nullptr, nullptr, nullptr, count_send, nullptr};

} // namespace

// Viewers come and go, services start and stop, frames, events and messages flow,
// all at once from eight threads. Run under ThreadSanitizer as well.
TEST_F(Sessions, ConcurrentUse)
{
    use_listener();
    // Registers the frame counter so that sends reaching the transport glue can be counted.
    tk_client_lv_ops_register(&counting_lv);
    tk_stream_bridge *bridge = tk_api_stream_bridge_init();
    ASSERT_NE(bridge, nullptr);
    // Registers one video stream on the bridge. The returned slot is what the viewer threads send
    // on.
    int slot = tk_api_stream_bridge_reg_video_stream(bridge, "video/320", 10, 320, 180, 25, 1);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(tk_api_set_bridge_handle(bridge), 0);
    // Frees each viewer on removal. Otherwise its slot would stay closing and unavailable for
    // reuse, and the table would fill within a few rounds.
    tk_api_client_set_event_cb([](int source, int event, int handle) {
        if (source == TK_CLIENT_SRC_P2P && event == TK_P2P_EVENT_REMOVED)
            tk_api_client_session_stop_service(handle, TK_SERVICE_ALL); // frees it
        return 0;
    });
    std::atomic<long> delivered{0};
    // Static because the message callback must stay captureless to convert to a function pointer,
    // so it reaches the counter through this pointer.
    static std::atomic<long> *delivered_p;
    delivered_p = &delivered;
    tk_api_client_set_msg_cb([](const char *, iot_msg *, int handle) {
        tk_api_client_session_is_live(handle);
        ++*delivered_p;
        return 0;
    });

    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::vector<std::thread> threads;
    const uint8_t frame[64] = {0, 0, 0, 1, 0x65};
    // Four viewer threads run under the names t = 0 to 3.
    for (int t = 0; t < 4; t++) { // viewers: arrive, watch, send, leave
        threads.emplace_back([&, t] {
            for (int round = 0; !stop; round++) {
                // Each thread alternates between two subs: thread 0 uses 100 and 101, and thread 3
                // uses 106 and 107. That makes eight subs in all, fewer than the nine viewer
                // slots.
                intptr_t sub = 100 + t * 2 + (round & 1);
                tk_api_client_p2p_event_handle(nullptr, sub, TK_P2P_EVENT_ADDED);
                int h = manager()->find_handle(sub);
                // The add may fail while slots are still closing. The handle is then -1, and the
                // round skips to the removal.
                if (h > 0) {
                    // Every third round watches at 1080 and the others at 480, so the live kinds
                    // keep changing under the readers.
                    tk_api_client_session_start_service(h, TK_SERVICE_LIVE, round % 3 == 0 ? TK_RES_1080 : TK_RES_480);
                    // Each thread uses its own fake list and key t, so the threads never unbind
                    // each other's entries.
                    tk_api_bridge_bind(h, reinterpret_cast<esSndlist *>(0x100 + t), t);
                    for (int i = 0; i < 20; i++) {
                        tk_api_client_live_send_data((void *)(intptr_t)h, slot, 10, i ? 1 : 0, 1000 + i, 1, frame,
                                                     sizeof frame);
                        tk_api_client_live_send_data((void *)(intptr_t)h, 3, 105, 10, 1000 + i, 1, frame,
                                                     sizeof frame);
                    }
                    tk_api_get_bridge(h, t);
                    tk_api_bridge_unbind(h, t);
                }
                // The event callback turns this removal into a stop of every service, which frees
                // the slot.
                tk_api_client_p2p_event_handle(nullptr, sub, TK_P2P_EVENT_REMOVED);
                rounds++;
            }
        });
    }
    // One cloud thread connects on four of every five rounds and disconnects on the fifth (i % 5
    // == 4). Each round it sends a live message, which the layer deletes.
    threads.emplace_back([&] { // the cloud: connects, drops, sends live commands
        for (int i = 0; !stop; i++) {
            tk_api_client_iot_event_handle(kCloudSub, i % 5 == 4 ? TK_IOT_EVENT_DISCONNECTED : TK_IOT_EVENT_CONNECTED);
            auto *m = new iot_msg_live;
            m->set_msg_head("03", "MD031", "00000000", 102, 0, 0);
            tk_api_client_iot_msg_handle(kCloudSub, m);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    threads.emplace_back([&] { // frames to whichever session, pre-event ones included
        for (int i = 0; !stop; i++) {
            // Cycles through all handles 1 to 12, including free and closing ones, so sends must
            // cope with sessions changing underneath them.
            int h = 1 + i % 12;
            tk_api_client_prebuffer_send_data((void *)(intptr_t)h, 10, i % 25 ? 1 : 0, 1000 + i, 0, frame,
                                              sizeof frame);
            tk_api_client_live_send_data((void *)(intptr_t)h, 3, 105, 10, 1000 + i, 0, frame, sizeof frame);
        }
    });
    threads.emplace_back([&] { // the application looks at the table and starts alarms
        // The application thread cycles through viewer handles 4 to 12 via 4 + i % 9, reading the
        // table and starting and stopping alarms.
        for (int i = 0; !stop; i++) {
            int a[12], n = 12;
            tk_api_client_session_list(TK_SERVICE_LIVE, a, &n);
            tk_api_client_live_max_kind();
            tk_api_client_get_service_capbility(4 + i % 9, TK_RES_1080);
            tk_api_client_session_start_service(4 + i % 9, TK_SERVICE_ALARM, 0);
            tk_api_client_session_stop_service(4 + i % 9, TK_SERVICE_ALARM);
            tk_api_client_is_connected();
        }
    });
    threads.emplace_back([&] { // settings change under the senders
        while (!stop) {
            // Reloads the stream parameters every 5 ms while the senders are running.
            tk_api_client_load_stream_params();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto &t : threads)
        t.join();
    // Unregistered only after every thread has joined, so no send can reach the counting glue as
    // it goes away.
    tk_client_lv_ops_register(nullptr);
    tk_api_stream_bridge_unreg_video_stream(bridge, slot);

    EXPECT_GT(rounds, 20);
    EXPECT_GT(frames_sent, 100);
    EXPECT_GT(delivered, 0);
    // Every viewer thread ends its last round with a removal, and each removal frees its slot and
    // bridge state. So all nine viewer slots must end free and unbound.
    for (int h = 4; h <= 12; h++) {
        EXPECT_EQ(at(h)->state, SESSION_FREE) << "every viewer left and was freed: " << h;
        EXPECT_EQ(at(h)->bridge_bound, 0) << h;
    }
    // Disconnects never unbind the cloud session, as EventNotify also shows.
    EXPECT_EQ(at(1)->state, SESSION_ACTIVE);
}

// The cloud client forwards reach its table unchanged; without the table they
// fail, and only a viewer waits for its transport to close.
TEST_F(Sessions, ForwardsAndWhatEachKindAnswers)
{
    use_listener();
    char out[64] = "untouched";
    // Without a registered cloud table, reports fail with 16, and cell encoding returns 0 with the
    // output emptied.
    EXPECT_EQ(tk_api_client_iot_report_string(0, "{\"IpV4\": \"192.168.1.9\"}", 24), 16) << "no cloud client";
    EXPECT_EQ(tk_api_client_md_cells_encode("0101", out), 0);
    EXPECT_STREQ(out, "");

    tk_client_iot_ops_register(&recording_iot);
    tk_client_lv_ops_register(&recording_lv);
    forwarded.clear();
    // The text is forwarded with exactly the given size, since the recorder builds its string from
    // text and size. Report kinds 2 and 0 are forwarded.
    EXPECT_EQ(tk_api_client_iot_report_string(2, "{\"IpV4\": \"192.168.1.9\"}", 23), 0);
    EXPECT_EQ(tk_api_client_iot_report_string(0, "{\"A\":1}", 7), 0);
    // Kind 3 logs an error once and returns 16, and kind -1 also returns 16. Neither leaves an
    // entry in forwarded.
    EXPECT_EQ(logged_during("---->>tk_api_client_iot_report_string [3]:[ERROR]",
                            [] { EXPECT_EQ(tk_api_client_iot_report_string(3, "{}", 2), 16); }),
              1);
    EXPECT_EQ(tk_api_client_iot_report_string(-1, "{}", 2), 16);
    EXPECT_EQ(tk_api_client_iot_post_event(6, "ok"), 0);
    EXPECT_EQ(tk_api_client_set_power_state(0), 0);
    EXPECT_EQ(tk_api_client_iot_query_time(), 0);
    EXPECT_EQ(tk_api_client_set_time_cb(time_cb), 0);
    // The recorder returns 1, but the wrapper answers 0 and passes the encoder's output through.
    EXPECT_EQ(tk_api_client_md_cells_encode("0101", out), 0) << "0 whatever the encoder answers";
    EXPECT_STREQ(out, "AAAA");

    // The cloud takes handle 1, web 2, onvif 3, and viewer sub 7 takes handle 4.
    ASSERT_EQ(tk_api_client_iot_event_handle(kCloudSub, TK_IOT_EVENT_CONNECTED), 0);
    ASSERT_EQ(manager()->session_add(2, TK_SESSION_TYPE_WEB), 0);
    ASSERT_EQ(manager()->session_add(3, TK_SESSION_TYPE_ONVIF), 0);
    ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, 7, TK_P2P_EVENT_ADDED), 0);
    // Only the viewer kind implements these two calls. The cloud, web and onvif sessions answer
    // 16.
    for (int h : {1, 2, 3}) {
        EXPECT_EQ(at(h)->wait_close(), 16) << h;
        EXPECT_EQ(at(h)->bridge_notify(1), 16) << h;
    }
    // Forwarded to the wait entry with the session's sub handle, 7, and a fixed second argument of
    // 4000000. The recorder's 20 comes back unchanged.
    EXPECT_EQ(at(4)->wait_close(), 20) << "the glue's answer";
    EXPECT_EQ(at(4)->bridge_notify(1), 0);
    tk_client_iot_ops_register(nullptr);
    tk_client_lv_ops_register(nullptr);
    // With the tables unregistered, the wait is not forwarded and returns TK_ERR_TIMEOUT, so
    // forwarded gets no second wait entry.
    EXPECT_EQ(at(4)->wait_close(), TK_ERR_TIMEOUT) << "no glue: as if the wait timed out";
    // Only successful forwards, in call order. The two refused report kinds and the unregistered
    // wait are absent.
    const std::vector<std::string> expected = {
        "property {\"IpV4\": \"192.168.1.9\"}", "property {\"A\":1}", "event 6 ok", "power 0", "query time", "time cb",
        "cells 0101", "wait 7 4000000"};
    EXPECT_EQ(forwarded, expected);
}
