// Command dispatch end to end: messages and events enter through the session
// layer's transport entries, recorder windows (256, 512, 1536, 2560) take what is
// posted and give the parameter blocks back as the real windows do. Covers every
// command of the table, the setting-field priority, the pool's limit, session
// close, and the pool under full rings with several dispatching threads.
#include "client_listener.h"
#include "iot_msg_media.h"
#include "iot_msg_setting.h"
#include "session_manager.h"
#include "tk_api_client.h"
#include "tk_app_dispatch.h"
#include "tk_app_msg.h"
#include "tk_log.h"
#include "tk_smallwin.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tk_cloud;

namespace {

// Test codes of the recorder windows.
const uint32_t CODE_SYNC = 0x3000fff0; // p1 = number: everything posted before has been delivered
// While the recorder handles this code it waits on rec_cv with the lock released until gate_open
// is true again; the drain comment has every window on one ring in order, so posts made meanwhile
// pile up undelivered.
const uint32_t CODE_GATE = 0x3000fff1; // holds "sm" until the test opens the gate
// The recorder returns at once on this code, so fillers only take up ring slots and never reach
// records or last_sync.
const uint32_t CODE_FILL = 0x3000fff2; // filler of the ring, not recorded

// A posted message as its window saw it, with a copy of the block it carried.
struct posted {
    // The id of the receiving window, taken from w->id when the message arrives.
    uint16_t window;
    uint32_t code;
    // The words as posted; for a code in carries_block, p2 is read as the block's address.
    tk_smallwin_word p1, p2, p3;
    // Set only when carries_block(code); for other codes block stays value-initialized and is
    // never checked.
    bool has_block = false;
    // Copied before the block goes back to the pool, so checks can read it after the slot has been
    // claimed again.
    tk_app_msg_param block{}; // copy at delivery; its list pointer is not to be used
    // True only for a timer code whose block held a non-null list; timers() asserts it even for
    // zero entries.
    bool has_list = false;
    // Copied by value while the list still exists, before the block is given back with it.
    std::vector<iot_timer_entry> timers; // the list's entries, in order
};

// The codes whose p2 is a block, and of those the timer bodies.
bool carries_block(uint32_t code)
{
    // Built once; a code missing here is treated as a plain-word post whose p2 is never
    // dereferenced, and EveryCommandOfTheTable compares has_block against this set, so a new block
    // command needs an entry.
    static const std::set<uint32_t> codes = {
        SMM_LIVE_START,
        SMM_SPEAKER_START,
        SMM_PREBUFFER_START,
        SMM_SYSSET_SET_ASSESS_MODE,
        SMM_SYSSET_SET_PASSWORD,
        SMM_SYSSET_SET_IMAGE_INVERSION,
        SMM_SYSSET_GET_ABILITY,
        SMM_SYSSET_GET_CONFIG,
        SMM_SYSSET_GET_ALARM_PLAN,
        SMM_SYSSET_SET_ALARM_PLAN,
        SMM_SYSSET_SET_PVR_TIMER,
        SMM_SYSSET_SET_TF_FORMAT,
        SMM_SYSSET_SET_MD_ENABLE,
        SMM_SYSSET_SET_MD_LEVEL,
        SMM_SYSSET_CONFIG_WIFI,
    };
    return codes.count(code) != 0;
}

// A subset of carries_block: these bodies carry a tk_list of iot_timer_entry that take_copy walks.
bool carries_timers(uint32_t code)
{
    return code == SMM_SYSSET_SET_ALARM_PLAN || code == SMM_SYSSET_SET_PVR_TIMER;
}

// Guards records, last_sync, bad_blocks and both gate flags; rec_cv is signalled for syncs and
// gate changes alike.
std::mutex rec_mutex;
std::condition_variable rec_cv;
std::vector<posted> records;
// Highest CODE_SYNC number delivered so far; drain's numbers only grow, so its wait can compare
// with >=.
tk_smallwin_word last_sync = 0;
// Checked in every TearDown.
int bad_blocks = 0; // delivered blocks not marked in use
// gate_open is false from gate_close until gate_release; gate_held is true only while the recorder
// sits inside CODE_GATE.
bool gate_open = true, gate_held = false;

// Runs without rec_mutex held; copies what the window received and gives the block back to the
// pool the way the real windows do.
posted take_copy(uint16_t window, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    // Aggregate initialization leaves has_block and has_list false and the copied block zeroed.
    posted rec{window, code, p1, p2, p3};
    // Plain-word codes: p2 is a value, not an address.
    if (!carries_block(code))
        return rec;
    auto *block = reinterpret_cast<tk_app_msg_param *>(p2);
    rec.has_block = true;
    // The whole struct is copied, including the list pointer, which is why that pointer must not
    // be used later.
    rec.block = *block;
    // A null list leaves has_list false, so the timers() check fails for a timer block that lost
    // its list.
    if (carries_timers(code) && block->body.timer.timers) {
        rec.has_list = true;
        tk_list *list = block->body.timer.timers;
        // Walked in list order, so rec.timers keeps the order that timers() compares entry by
        // entry.
        for (tk_list_node *n = tk_list_first(list); n; n = tk_list_next(list, n))
            rec.timers.push_back(*static_cast<iot_timer_entry *>(tk_list_node_data(n)));
    }
    // Given back as the windows do: a timer body with its list, others cleared.
    if (carries_timers(code))
        tk_app_msg_param_release(block);
    else
        tk_app_msg_param_free(block);
    // The caller stores the copy under the lock.
    return rec;
}

// The window procedure of all four test windows; the sixth word is unused.
void recorder(tk_smallwin_window *w, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3,
              tk_smallwin_word)
{
    // Creation messages and fillers return before locking, so they neither record nor affect sync
    // or gate state.
    if (code == SMM_CREATE || code == CODE_FILL)
        return;
    std::unique_lock<std::mutex> lock(rec_mutex);
    // The wait releases rec_mutex, so gate_close can see gate_held and gate_release can set
    // gate_open while this thread is parked.
    if (code == CODE_GATE) {
        gate_held = true;
        rec_cv.notify_all();
        rec_cv.wait(lock, [] { return gate_open; });
        gate_held = false;
        return;
    }
    // p1 carries drain's number; waking waiters lets drain return once its own sync has arrived.
    if (code == CODE_SYNC) {
        last_sync = p1;
        rec_cv.notify_all();
        return;
    }
    // The copy and the return to the pool run unlocked; the lock is taken again only to touch the
    // shared fields.
    lock.unlock();
    posted rec = take_copy(w->id, code, p1, p2, p3);
    lock.lock();
    // Every delivered block must still be marked in use; read from the copy because the block
    // itself has already gone back.
    if (rec.has_block && rec.block.in_use != 1)
        bad_blocks++;
    // Appended in delivery order, which the burst and close tests rely on.
    records.push_back(rec);
}

// Waits until every message posted so far has been delivered (one ring, in
// order), then hands over what was recorded and forgets it.
std::vector<posted> drain(void)
{
    // Counts across all tests, so a last_sync left from an earlier drain cannot satisfy this one:
    // the third drain posts 3 and waits for last_sync >= 3.
    static tk_smallwin_word syncs = 0;
    tk_smallwin_word n = ++syncs;
    // Posted to the main window; because delivery is in order on one ring, its arrival means
    // everything posted before it has been delivered.
    while (tk_smallwin_post_report(tk_smallwin_find(TK_WIN_MAIN), CODE_SYNC, n, 0, 0, 0) != 0)
        usleep(1000); // a full ring: wait for room
    std::unique_lock<std::mutex> lock(rec_mutex);
    // Bounded at 60 s; on timeout the expectation fails and whatever was recorded is still handed
    // over.
    EXPECT_TRUE(rec_cv.wait_for(lock, std::chrono::seconds(60), [n] { return last_sync >= n; }));
    std::vector<posted> out;
    // Swapping leaves records empty for the next drain.
    out.swap(records);
    return out;
}

// Parks the recorder inside the live window so that later posts stay in the ring until
// gate_release.
void gate_close(void)
{
    {
        std::lock_guard<std::mutex> lock(rec_mutex);
        // Cleared before posting, so the recorder finds the gate closed when CODE_GATE arrives.
        gate_open = false;
    }
    tk_smallwin_post(tk_smallwin_find(TK_WIN_LIVE), CODE_GATE, 0, 0, 0, 0);
    std::unique_lock<std::mutex> lock(rec_mutex);
    // Returns only after the recorder is actually parked, so the caller knows no further delivery
    // can happen.
    rec_cv.wait(lock, [] { return gate_held; }); // "sm" waits inside the live window
}

// Wakes the parked recorder; posts queued meanwhile are then delivered in order, and a drain
// afterwards collects them.
void gate_release(void)
{
    std::lock_guard<std::mutex> lock(rec_mutex);
    gate_open = true;
    rec_cv.notify_all();
}

// What the program logged while f ran. Marker lines around f find it in the two
// alternating log files, also when the writer moved to the other file meanwhile.
std::string log_during(const std::function<void()> &f)
{
    // Numbers are unique across calls and threads, so nested calls, as in BadCallsPostNothing, get
    // distinct markers.
    static std::atomic<int> marks{0};
    int n = ++marks;
    std::string start = "<<dispatch mark " + std::to_string(n) + " start>>";
    std::string end = "<<dispatch mark " + std::to_string(n) + " end>>";
    tk_log_info("%s", start.c_str());
    f();
    tk_log_info("%s", end.c_str());
    // Two files per process, named from the test root and the pid, ending in _0 and _1.
    std::string base = tk_test_root() + "/tmp/log_" + std::to_string(getpid()) + "_";
    std::string files[2] = {tk_test_read(base + "0.log"), tk_test_read(base + "1.log")};
    // Either file may hold the start marker, depending on which one the writer was using.
    for (int i = 0; i < 2; i++) {
        size_t from = files[i].find(start);
        if (from == std::string::npos)
            continue;
        // Both markers in one file: the text from the start marker up to, not including, the end
        // marker.
        size_t to = files[i].find(end, from);
        if (to != std::string::npos)
            return files[i].substr(from, to - from);
        // The writer switched files after the start marker: the rest of this file plus the other
        // one up to the end marker; with no end marker, find gives npos and the whole other file
        // is taken.
        std::string &other = files[1 - i];
        return files[i].substr(from) + other.substr(0, other.find(end));
    }
    // Neither file holds the start marker.
    ADD_FAILURE() << "log markers not found";
    return "";
}

// Counts occurrences of line in what f logged; callers expect 1 for a line logged exactly once.
int logged_during(const std::string &line, const std::function<void()> &f)
{
    return tk_test_count(log_during(f), line);
}

session_manager *manager()
{
    return session_manager::get_instance();
}

// A fixed handle for the viewer in P2P events; find_handle maps it to the session number.
const intptr_t kViewerSub = 0x40;

// Allocated with new; the transport entry deletes it after deliver, while tests calling
// tk_app_msg_dispatch directly delete it themselves.
template <class T> T *make(int cmd, const std::string &id)
{
    T *msg = new T;
    // The same head for every message; only cmd and msg_id vary between tests.
    msg->set_msg_head("03", "MD031", "00000000", cmd, 0, 0);
    msg->set_msg_id(id.c_str());
    return msg;
}

// Starts from a zeroed struct so unused bytes are zero, which same_timer's byte comparison relies
// on.
iot_timer_entry timer_entry(uint64_t s, uint64_t e, const char *day, const char *on_off)
{
    iot_timer_entry t{};
    t.s = s;
    t.e = e;
    // snprintf cuts at the field size and always terminates.
    snprintf(t.r[0], sizeof t.r[0], "%s", day);
    snprintf(t.on_off, sizeof t.on_off, "%s", on_off);
    return t;
}

// Compares every byte; this works because both sides come from timer_entry and are copied whole.
bool same_timer(const iot_timer_entry &a, const iot_timer_entry &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

class Dispatch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_level(3);
        run_smallwin();
        // One recorder per window id, so every post from dispatch is recorded wherever it lands.
        for (uint16_t id : {TK_WIN_MAIN, TK_WIN_LIVE, TK_WIN_SYSSET, TK_WIN_PREBUFFER})
            ASSERT_NE(tk_smallwin_create(0, id, "recorder", recorder), nullptr);
        // The listener and both callbacks are set once per suite, so deliver and the event entries
        // run the program's real dispatch functions.
        ASSERT_EQ(manager()->set_listener(client_listener::get_instance()), 0);
        tk_api_client_set_msg_cb(tk_app_msg_dispatch);
        tk_api_client_set_event_cb(tk_app_event_handle);
    }
    // Deleting every session number first means each test starts with exactly one viewer, bound
    // through the P2P added event.
    void SetUp() override
    {
        for (int h = 1; h <= TK_CLIENT_SESSION_MAX; h++)
            manager()->session_delete(h);
        tk_api_client_p2p_event_handle(nullptr, kViewerSub, TK_P2P_EVENT_ADDED);
        // The session number that every post's p1 is compared with.
        viewer = manager()->find_handle(kViewerSub);
        ASSERT_GT(viewer, 0);
        // Discards whatever was recorded before this test.
        drain();
    }
    void TearDown() override
    {
        // Draining first makes sure every delivered block has gone back before the pool is
        // counted.
        drain();
        EXPECT_EQ(tk_app_msg_param_in_use(), 0) << "every block is back in the pool";
        std::lock_guard<std::mutex> lock(rec_mutex);
        EXPECT_EQ(bad_blocks, 0) << "a delivered block was not marked in use";
    }
    // Through the transport entry, which deletes the message after the call.
    void deliver(iot_msg *msg) { ASSERT_EQ(tk_api_client_iot_msg_handle(kViewerSub, msg), 0); }

    // Stays -1 until SetUp binds the viewer.
    int viewer = -1;
};

/* The command table */

typedef std::function<iot_msg *()> msg_maker;
typedef std::function<void(const posted &)> post_check;

// One message, the log line it must produce once, and the post that must follow, if any.
struct CommandRow {
    const char *what;
    // Builds a fresh message on each call; the transport entry deletes it.
    msg_maker make;
    const char *log; // the command's log line
    uint16_t window; // 0: nothing is posted
    // Ignored when window is 0.
    uint32_t code;
    // Called only for rows with a window, so rows that post nothing leave it null.
    post_check check; // p2, p3 and the block
};

// A message of class T with the command number and msg_id, filled by fill.
template <class T> msg_maker msg_of(int cmd, const std::string &id, std::function<void(T *)> fill = nullptr)
{
    // Captures by value, so cmd, id and fill outlive msg_of's return.
    return [=] {
        T *msg = make<T>(cmd, id);
        if (fill)
            fill(msg);
        return static_cast<iot_msg *>(msg);
    };
}

// A setting message that carries all in-process values, each a different number,
// so that a command taking the wrong field shows.
msg_maker values_setting(int cmd, int32_t speaker_volume = 81)
{
    // Each field gets its own number so a wrong pick shows: power control expects p2 7 and p3 8,
    // speaker volume expects 81.
    return msg_of<iot_msg_setting>(cmd, "id-" + std::to_string(cmd), [=](iot_msg_setting *s) {
        s->speaker_volume = speaker_volume;
        s->mic_volume = 62;
        s->wdr_enable = 3;
        s->error_light_switch = 4;
        s->status_light_switch = 5;
        s->mic_switch = 6;
        s->power_switch = 7;
        s->timerenable = 8;
    });
}

// Returns a raw pointer owned by the caller; timer_count follows the vector size and timer_repeat
// is the "1,3,7" that timers() checks.
iot_msg_setting *timer_setting(int cmd, const std::string &id, const std::vector<iot_timer_entry> &timers)
{
    auto *s = make<iot_msg_setting>(cmd, id);
    s->timer_enable = 1;
    s->timer_count = (int32_t)timers.size();
    snprintf(s->timer_repeat, sizeof s->timer_repeat, "%s", "1,3,7");
    s->timer_list = timers;
    return s;
}

void set_passwords(iot_msg_setting *s, const char *old_password, const char *new_password)
{
    snprintf(s->old_password, sizeof s->old_password, "%s", old_password);
    snprintf(s->new_password, sizeof s->new_password, "%s", new_password);
}

// Exact comparison of both words.
post_check values(tk_smallwin_word p2, tk_smallwin_word p3)
{
    return [=](const posted &p) {
        EXPECT_EQ(p.p2, p2);
        EXPECT_EQ(p.p3, p3);
    };
}

// A block with the head (and p3); more checks of the body may follow.
post_check block(const char *msg_id, tk_smallwin_word p3 = 0, post_check body = nullptr)
{
    // Every block must hold a block with the right msg_id and p3 and a zeroed reserved area before
    // body checks run.
    return [=](const posted &p) {
        ASSERT_TRUE(p.has_block);
        EXPECT_STREQ(p.block.msg_id, msg_id);
        EXPECT_EQ(p.p3, p3);
        // Sized from the reserved field itself, so a change in its length needs no edit here.
        static const uint8_t zero[sizeof p.block.reserved] = {};
        EXPECT_EQ(memcmp(p.block.reserved, zero, sizeof zero), 0) << "reserved stays zero";
        if (body)
            body(p);
    };
}

post_check passwords(const char *msg_id, const char *old_password, const char *new_password)
{
    return block(msg_id, 0, [=](const posted &p) {
        EXPECT_STREQ(p.block.body.password.old_password, old_password);
        EXPECT_STREQ(p.block.body.password.new_password, new_password);
    });
}

// The PVR row uses the first two entries, the alarm plan rows all three.
const std::vector<iot_timer_entry> plan_timers = {
    timer_entry(1700000000, 1700003600, "1", "on"),
    timer_entry(1700010000, 1700020000, "7", "off"),
    timer_entry(0, 86399, "3", "on"),
};

// Checks the head fields and then the list, entry by entry in order.
post_check timers(const char *msg_id, int count, std::vector<iot_timer_entry> entries)
{
    return block(msg_id, 0, [=](const posted &p) {
        EXPECT_EQ(p.block.body.timer.timer_enable, 1);
        EXPECT_EQ(p.block.body.timer.timer_count, count);
        EXPECT_STREQ(p.block.body.timer.timer_repeat, "1,3,7");
        ASSERT_TRUE(p.has_list) << "the block holds a list even for no timers";
        ASSERT_EQ(p.timers.size(), entries.size());
        for (size_t i = 0; i < entries.size(); i++)
            EXPECT_TRUE(same_timer(p.timers[i], entries[i])) << "timer " << i;
    });
}

// Compared as whole strings after delivery, so any cut in the block's fields shows.
const std::string long_ssid(127, 's');
const std::string long_wifi_password(127, 'p');

// Command 112 rows pin the field order: access mode before motion detection, image inversion
// before the password, and the password before card format and motion level; the chosen value
// travels in p3.
std::vector<CommandRow> command_rows(void)
{
    typedef iot_msg_setting S;
    return {
        {"live start", msg_of<iot_msg_live>(100, "id-100", [](iot_msg_live *m) { m->sequence = 7, m->resolution = 4; }),
         "---->>[IOT_MSG_CMD_NAME_LIVE_START] msg_id:id-100", TK_WIN_LIVE, SMM_LIVE_START,
         block("id-100", 0,
               [](const posted &p) {
                   EXPECT_EQ(p.block.body.live.sequence, 7);
                   EXPECT_EQ(p.block.body.live.resolution, 4);
               })},
        {"live stop", msg_of<iot_msg_live>(101, "id-101"), "---->>[IOT_MSG_CMD_NAME_LIVE_STOP] msg_id:id-101",
         TK_WIN_LIVE, SMM_LIVE_STOP, values(0, 0)},
        {"key frame", msg_of<iot_msg_live>(102, "id-102"), "---->>[IOT_MSG_CMD_NAME_LIVE_REQUEST_IFRAME] msg_id:id-102",
         TK_WIN_LIVE, SMM_LIVE_REQUEST_IFRAME, values(0, 0)},
        {"resolution", msg_of<iot_msg_live>(103, "id-103", [](iot_msg_live *m) { m->resolution = 2; }),
         "---->>[IOT_MSG_CMD_NAME_LIVE_SET_RESOLUTION] msg_id:id-103", TK_WIN_LIVE, SMM_LIVE_SET_RESOLUTION,
         values(2, 0)},
        {"playback start", msg_of<iot_msg_playback>(104, "id-104"),
         "---->>[IOT_MSG_CMD_NAME_PLAYBACK_START] msg_id:id-104", 0, 0, nullptr},
        {"playback stop", msg_of<iot_msg_playback>(105, "id-105"),
         "---->>[IOT_MSG_CMD_NAME_PLAYBACK_STOP] msg_id:id-105", 0, 0, nullptr},
        {"playback pause", msg_of<iot_msg_playback>(106, "id-106"),
         "---->>[IOT_MSG_CMD_NAME_PLAYBACK_PAUSE] msg_id:id-106", 0, 0, nullptr},
        {"playback resume", msg_of<iot_msg_playback>(107, "id-107"),
         "---->>[IOT_MSG_CMD_NAME_PLAYBACK_RESUME] msg_id:id-107", 0, 0, nullptr},
        {"playback list", msg_of<iot_msg_playback>(108, "id-108"),
         "---->>[IOT_MSG_CMD_NAME_PLAYBACK_GET_LIST] msg_id:id-108", 0, 0, nullptr},
        {"playback calendar", msg_of<iot_msg_playback>(109, "id-109"),
         "---->>[IOT_MSG_CMD_NAME_PLAYBACK_GET_CALENDAR] msg_id:id-109", 0, 0, nullptr},
        {"speaker start", msg_of<iot_msg_speaker>(110, "id-110", [](iot_msg_speaker *m) { m->sequence = 9; }),
         "---->>[IOT_MSG_CMD_NAME_SPEAKER_START] msg_id:id-110", TK_WIN_LIVE, SMM_SPEAKER_START,
         block("id-110", 0, [](const posted &p) { EXPECT_EQ(p.block.body.sequence, 9); })},
        {"speaker stop", msg_of<iot_msg_speaker>(111, "id-111", [](iot_msg_speaker *m) { m->sequence = 5; }),
         "---->>[IOT_MSG_CMD_NAME_SPEAKER_STOP] msg_id:id-111", TK_WIN_LIVE, SMM_SPEAKER_STOP, values(5, 0)},
        // Command 112: the first set field decides.
        {"access mode", msg_of<S>(112, "id-112a", [](S *s) { s->access_mode = 1; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112a", TK_WIN_SYSSET, SMM_SYSSET_SET_ASSESS_MODE,
         block("id-112a", 1)},
        {"image inversion", msg_of<S>(112, "id-112b", [](S *s) { s->image_inversion = 1; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112b", TK_WIN_SYSSET, SMM_SYSSET_SET_IMAGE_INVERSION,
         block("id-112b", 1)},
        {"password", msg_of<S>(112, "id-112c", [](S *s) { set_passwords(s, "old1234", "new5678"); }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112c", TK_WIN_SYSSET, SMM_SYSSET_SET_PASSWORD,
         passwords("id-112c", "old1234", "new5678")},
        {"card format", msg_of<S>(112, "id-112d", [](S *s) { s->tf_format = 1; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112d", TK_WIN_SYSSET, SMM_SYSSET_SET_TF_FORMAT,
         block("id-112d", 1)},
        {"motion detection off (0 is a value)", msg_of<S>(112, "id-112e", [](S *s) { s->md_enable = 0; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112e", TK_WIN_SYSSET, SMM_SYSSET_SET_MD_ENABLE,
         block("id-112e", 0)},
        {"motion level", msg_of<S>(112, "id-112f", [](S *s) { s->md_level = 3; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112f", TK_WIN_SYSSET, SMM_SYSSET_SET_MD_LEVEL,
         block("id-112f", 3)},
        {"access mode and motion detection: access mode only",
         msg_of<S>(112, "id-112g", [](S *s) { s->md_enable = 1, s->access_mode = 2; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112g", TK_WIN_SYSSET, SMM_SYSSET_SET_ASSESS_MODE,
         block("id-112g", 2)},
        {"image inversion before the password",
         msg_of<S>(112, "id-112h", [](S *s) { set_passwords(s, "a", "b"), s->image_inversion = 0; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112h", TK_WIN_SYSSET, SMM_SYSSET_SET_IMAGE_INVERSION,
         block("id-112h", 0)},
        {"password before card format and motion level",
         msg_of<S>(112, "id-112i", [](S *s) { set_passwords(s, "a", "b"), s->tf_format = 1, s->md_level = 2; }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112i", TK_WIN_SYSSET, SMM_SYSSET_SET_PASSWORD,
         passwords("id-112i", "a", "b")},
        {"old password without a new one", msg_of<S>(112, "id-112j", [](S *s) { set_passwords(s, "old", ""); }),
         "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112j", 0, 0, nullptr},
        {"nothing set", msg_of<S>(112, "id-112k"), "---->>[IOT_MSG_CMD_NAME_SETTING_PARAM] msg_id:id-112k", 0, 0,
         nullptr},
        {"PVR timer",
         [] {
             // timer_setting returns the setting type; the row needs the base pointer.
             return (iot_msg *)timer_setting(113, "id-113", {plan_timers[0], plan_timers[1]});
         },
         "---->>[IOT_MSG_CMD_NAME_SET_PVR_TIMER] msg_id:id-113", TK_WIN_SYSSET, SMM_SYSSET_SET_PVR_TIMER,
         timers("id-113", 2, {plan_timers[0], plan_timers[1]})},
        {"ability", msg_of<S>(114, "id-114"), "---->>[IOT_MSG_CMD_NAME_GET_ABILITY] msg_id:id-114", TK_WIN_SYSSET,
         SMM_SYSSET_GET_ABILITY, block("id-114")},
        {"configuration", msg_of<S>(115, "id-115"), "---->>[IOT_MSG_CMD_NAME_GET_CONFIG] msg_id:id-115", TK_WIN_SYSSET,
         SMM_SYSSET_GET_CONFIG, block("id-115")},
        {"alarm picture list", msg_of<iot_msg_alarm>(116, "id-116"),
         "---->>[IOT_MSG_CMD_NAME_PICTURE_GET_LIST] msg_id:id-116", 0, 0, nullptr},
        {"alarm picture", msg_of<iot_msg_alarm>(117, "id-117"), "---->>[IOT_MSG_CMD_NAME_PICTURE_START] msg_id:id-117",
         0, 0, nullptr},
        {"alarm plan read", msg_of<S>(118, "id-118"), "---->>[IOT_MSG_CMD_NAME_ALARM_PLAN_GET_LIST] msg_id:id-118",
         TK_WIN_SYSSET, SMM_SYSSET_GET_ALARM_PLAN, block("id-118")},
        {"alarm plan", [] { return (iot_msg *)timer_setting(119, "id-119", plan_timers); },
         "---->>[IOT_MSG_CMD_NAME_ALARM_PLAN_SET_LIST] msg_id:id-119", TK_WIN_SYSSET, SMM_SYSSET_SET_ALARM_PLAN,
         timers("id-119", 3, plan_timers)},
        {"alarm plan without timers", [] { return (iot_msg *)timer_setting(119, "id-119e", {}); },
         "---->>[IOT_MSG_CMD_NAME_ALARM_PLAN_SET_LIST] msg_id:id-119e", TK_WIN_SYSSET, SMM_SYSSET_SET_ALARM_PLAN,
         timers("id-119e", 0, {})},
        {"Wi-Fi, longest ssid and password",
         msg_of<S>(120, "id-120",
                   [](S *s) {
                       snprintf(s->ssid, sizeof s->ssid, "%s", long_ssid.c_str());
                       snprintf(s->password, sizeof s->password, "%s", long_wifi_password.c_str());
                   }),
         "---->>[IOT_MSG_CMD_NAME_CONFIG_WIFI] msg_id:id-120", TK_WIN_SYSSET, SMM_SYSSET_CONFIG_WIFI,
         block("id-120", 0,
               [](const posted &p) {
                   // std::string comparison checks the full length, not only a prefix.
                   EXPECT_EQ(std::string(p.block.body.wifi.ssid), long_ssid);
                   EXPECT_EQ(std::string(p.block.body.wifi.password), long_wifi_password);
               })},
        {"Wi-Fi without ssid", msg_of<S>(120, "id-120e", [](S *s) { strcpy(s->password, "secret"); }),
         "---->>[IOT_MSG_CMD_NAME_CONFIG_WIFI] msg_id:id-120e", 0, 0, nullptr},
        {"power control", values_setting(121), "---->>[IOT_MSG_CMD_NAME_POWER_CONTROL] msg_id:id-121", TK_WIN_SYSSET,
         SMM_SYSSET_POWER_CONTROL, values(7, 8)},
        {"speaker volume", values_setting(122), "---->>[IOT_MSG_CMD_NAME_SET_SPEAKER_VOLUME] msg_id:id-122",
         TK_WIN_SYSSET, SMM_SYSSET_SPEAKER_VOLUME, values(81, 0)},
        {"speaker volume, negative", values_setting(122, -3),
         "---->>[IOT_MSG_CMD_NAME_SET_SPEAKER_VOLUME] msg_id:id-122", TK_WIN_SYSSET, SMM_SYSSET_SPEAKER_VOLUME,
         [](const posted &p) { EXPECT_EQ((int)(intptr_t)p.p2, -3); }},
        {"mic volume", values_setting(123), "---->>[IOT_MSG_CMD_NAME_SET_MIC_VOLUME] msg_id:id-123", TK_WIN_SYSSET,
         SMM_SYSSET_MIC_VOLUME, values(62, 0)},
        {"WDR", values_setting(124), "---->>[IOT_MSG_CMD_NAME_SET_WDR_ENABLE] msg_id:id-124", TK_WIN_SYSSET,
         SMM_SYSSET_WDR_ENABLE, values(3, 0)},
        {"error light", values_setting(125), "---->>[IOT_MSG_CMD_NAME_SET_ERROR_LIGHT_SWITCH] msg_id:id-125",
         TK_WIN_SYSSET, SMM_SYSSET_ERROR_LIGHT_SWITCH, values(4, 0)},
        {"status light", values_setting(126), "---->>[IOT_MSG_CMD_NAME_SET_STATUS_LIGHT_SWITCH] msg_id:id-126",
         TK_WIN_SYSSET, SMM_SYSSET_STATUS_LIGHT_SWITCH, values(5, 0)},
        {"mic switch", values_setting(129), "---->>[IOT_MSG_CMD_NAME_SET_MIC_SWITCH] msg_id:id-129", TK_WIN_SYSSET,
         SMM_SYSSET_MIC_SWITCH, values(6, 0)},
        {"pre-event start",
         msg_of<iot_msg_pre_event_record>(127, "id-127", [](iot_msg_pre_event_record *m) { m->sequence = 3; }),
         "---->>[IOT_MSG_CMD_NAME_PRE_EVENT_RECORD_START] msg_id:id-127", TK_WIN_PREBUFFER, SMM_PREBUFFER_START,
         block("id-127", 0, [](const posted &p) { EXPECT_EQ(p.block.body.sequence, 3); })},
        {"pre-event stop", msg_of<iot_msg_pre_event_record>(128, "id-128"),
         "---->>[IOT_MSG_CMD_NAME_PRE_EVENT_RECORD_STOP] msg_id:id-128", TK_WIN_PREBUFFER, SMM_PREBUFFER_STOP,
         values(0, 0)},
        {"RTSP playback start", msg_of<iot_msg_rtsp_playback>(163, "id-163"), "IOT_MSG_CMD_NAME_RTSP_PLAYBACK_START", 0,
         0, nullptr},
        {"RTSP playback stop", msg_of<iot_msg_rtsp_playback>(164, "id-164"), "IOT_MSG_CMD_NAME_RTSP_PLAYBACK_STOP", 0,
         0, nullptr},
        {"RTSP playback pause", msg_of<iot_msg_rtsp_playback>(165, "id-165"), "IOT_MSG_CMD_NAME_RTSP_PLAYBACK_PAUSE", 0,
         0, nullptr},
        {"RTSP playback resume: logged only", msg_of<iot_msg_rtsp_playback>(166, "id-166"),
         "IOT_MSG_CMD_NAME_RTSP_PLAYBACK_RESUME", 0, 0, nullptr},
        {"RTSP playback seek", msg_of<iot_msg_rtsp_playback>(167, "id-167"), "IOT_MSG_CMD_NAME_RTSP_PLAYBACK_SEEK", 0,
         0, nullptr},
        {"live: a number of another service", msg_of<iot_msg_live>(110, "id-live-110"),
         "---->>unknown msg_id:id-live-110", 0, 0, nullptr},
        {"setting: the pre-event start's number", msg_of<S>(127, "id-set-127"), "---->>unknown msg_id:id-set-127", 0, 0,
         nullptr},
        {"RTSP playback: an unknown number", msg_of<iot_msg_rtsp_playback>(168, "id-rtsp-168"),
         "---->>unknown msg_id:id-rtsp-168", 0, 0, nullptr},
    };
}

TEST_F(Dispatch, EveryCommandOfTheTable)
{
    // A fresh message per row, each row traced by its name.
    for (const CommandRow &row : command_rows()) {
        SCOPED_TRACE(row.what);
        iot_msg *msg = row.make();
        // The command's line must appear exactly once between the markers.
        EXPECT_EQ(logged_during(row.log,
                                [&] {
                                    deliver(msg); // deleted when this returns
                                    // Checked before the drain, so a block kept claimed by a
                                    // command that posts nothing shows here.
                                    if (!row.window) {
                                        EXPECT_EQ(tk_app_msg_param_in_use(), 0)
                                            << "nothing posted: no block is kept, not even for a moment";
                                    }
                                }),
                  1);
        std::vector<posted> got = drain();
        if (!row.window) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        // Exactly one post per command.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].window, row.window);
        EXPECT_EQ(got[0].code, row.code);
        EXPECT_EQ(got[0].p1, (tk_smallwin_word)viewer) << "p1 is the session";
        // Keeps carries_block in step with what dispatch actually posts.
        EXPECT_EQ(got[0].has_block, carries_block(row.code));
        row.check(got[0]);
        // The recorder has given the block back by now.
        EXPECT_EQ(tk_app_msg_param_in_use(), 0);
    }
}

// Calls that are refused before any table row: nothing posted, no block taken.
TEST_F(Dispatch, BadCallsPostNothing)
{
    // Calls go straight to tk_app_msg_dispatch, so the test keeps ownership of the message.
    struct Row {
        const char *what;
        const char *service;
        std::function<iot_msg *()> make;
        int session;
        int rc;
        const char *log; // nullptr: nothing logged beyond the head lines
    } rows[] = {
        {"unknown service", "pvr", [] { return (iot_msg *)make<iot_msg_live>(100, "x1"); }, 4, 16, nullptr},
        {"no service", nullptr, [] { return (iot_msg *)make<iot_msg_live>(100, "x2"); }, 4, 1,
         "---->>tk_app_msg_dispatch: params error"},
        {"no message", "live", [] { return (iot_msg *)nullptr; }, 4, 1, "---->>tk_app_msg_dispatch: params error"},
        {"session -1", "live", [] { return (iot_msg *)make<iot_msg_live>(100, "x3"); }, -1, 1,
         "---->>tk_app_msg_dispatch: params error"},
        {"live command in a setting message", "live", [] { return (iot_msg *)make<iot_msg_setting>(100, "x4"); }, 4, 1,
         "in a message of another service"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        iot_msg *msg = r.make();
        int rc = -1;
        // The outer window counts unknown-message lines; the inner one checks the expected line.
        int unknown = logged_during("---->>unknown msg_id", [&] {
            if (r.log) {
                EXPECT_EQ(logged_during(r.log, [&] { rc = tk_app_msg_dispatch(r.service, msg, r.session); }), 1);
            } else {
                rc = tk_app_msg_dispatch(r.service, msg, r.session);
            }
        });
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(unknown, 0) << "a service outside the list is dropped without a log";
        // Deleted here since direct dispatch does not take it; deleting a null message does
        // nothing.
        delete msg;
        EXPECT_TRUE(drain().empty());
    }
}

TEST_F(Dispatch, SixteenLiveStartsBeforeTheLiveWindowHandlesOne)
{
    // With the gate closed the live window cannot give blocks back, so each delivered start keeps
    // its block claimed.
    gate_close();
    // Spans the whole burst: the pool's own line, with its full wording, must appear only once,
    // for the sixteenth message.
    int missing = logged_during("no enough msg number to use", [&] {
        for (int i = 0; i < 16; i++) {
            auto *m = make<iot_msg_live>(100, "burst-" + std::to_string(i));
            // Sequence equals the index, so delivery order can be checked afterwards.
            m->sequence = (uint8_t)i;
            m->resolution = 4;
            if (i < 15) {
                deliver(m);
                continue;
            }
            // The shorter text matches both the pool's line and the dispatch's own line.
            EXPECT_EQ(logged_during("no enough msg number", [&] { deliver(m); }), 2)
                << "the pool's line and the dispatch's own";
        }
    });
    EXPECT_EQ(missing, 1);
    // Fifteen blocks held by posts still waiting in the ring.
    EXPECT_EQ(tk_app_msg_param_in_use(), 15);
    gate_release();
    std::vector<posted> got = drain();
    ASSERT_EQ(got.size(), 15u);
    std::set<tk_smallwin_word> blocks;
    // Delivered in posting order.
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(got[i].code, SMM_LIVE_START);
        EXPECT_EQ(got[i].block.body.live.sequence, i);
        EXPECT_EQ(std::string(got[i].block.msg_id), "burst-" + std::to_string(i));
        // Distinct addresses show that no block was handed to two posts.
        blocks.insert(got[i].p2);
    }
    EXPECT_EQ(blocks.size(), 15u) << "fifteen different blocks";
}

/* Events */

TEST_F(Dispatch, Events)
{
    const char *iot = "---->>tk_app_event_handle: IOT_EVENT, event:";
    struct Row {
        const char *what;
        int source, event, handle;
        std::string log;
        uint16_t window; // 0: nothing posted
        uint32_t code;
        tk_smallwin_word p1;
    } rows[] = {
        {"cloud connected", 2, 0, 1, iot + std::string("0"), TK_WIN_MAIN, SMM_CLIENT_CONNECTED, 0},
        {"unbound", 2, 3, 1, iot + std::string("3"), TK_WIN_LIVE, SMM_LIVE_CLOSE, 0},
        {"disconnected", 2, 4, 1, iot + std::string("4"), TK_WIN_MAIN, SMM_CLIENT_DISCONNECTED, 0},
        {"download asked by the cloud", 2, 10, 1, iot + std::string("10"), TK_WIN_MAIN, SMM_SYS_UPGRADING, 1},
        {"download", 2, 11, 1, iot + std::string("11"), TK_WIN_MAIN, SMM_SYS_UPGRADING, 0},
        {"upgraded", 2, 12, 1, iot + std::string("12"), TK_WIN_MAIN, SMM_SYS_UPGRADED, 0},
        {"upgrade failed", 2, 13, 1, iot + std::string("13"), TK_WIN_MAIN, SMM_SYS_UPGRADE_OTHER, 0},
        {"bind notice", 2, 2, 1, iot + std::string("2"), 0, 0, 0},
        {"other cloud event", 2, 7, 1, iot + std::string("7"), 0, 0, 0},
        {"viewer added", 1, 1, 4, "tk_app_event_handle: P2P_EVENT: event=[1] handle=[4]", 0, 0, 0},
        {"viewer restart", 1, 6, 4, "tk_app_event_handle: P2P_EVENT: event=[6] handle=[4]", 0, 0, 0},
        {"session manager", 3, 1, 4, "---->>tk_app_event_handle: SM_EVENT", 0, 0, 0},
        {"unknown source", 9, 0, 4, "---->>tk_app_event_handle: unknown event", 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The handler returns 0 for every row, the unknown source included.
        EXPECT_EQ(logged_during(r.log, [&] { EXPECT_EQ(tk_app_event_handle(r.source, r.event, r.handle), 0); }), 1);
        std::vector<posted> got = drain();
        ASSERT_EQ(got.size(), r.window ? 1u : 0u);
        if (r.window) {
            EXPECT_EQ(got[0].window, r.window);
            EXPECT_EQ(got[0].code, r.code);
            EXPECT_EQ(got[0].p1, r.p1);
            // Event posts carry nothing in the second and third words.
            EXPECT_EQ(got[0].p2 | got[0].p3, 0u);
        }
    }
    // Through the transport entry: the cloud client's connect reaches the main window.
    tk_api_client_iot_event_handle((intptr_t)0x7f5a12345678, TK_IOT_EVENT_CONNECTED);
    std::vector<posted> got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, SMM_CLIENT_CONNECTED);
}

// A viewer closes (Link Visual event 3 through the transport entry): the windows
// of its services hear of it, in the order live, playback, speaker, alarm.
TEST_F(Dispatch, ViewerCloseStopsItsServices)
{
    struct Row {
        const char *what;
        // Started speaker first, so the live-then-speaker order of the close comes from the close
        // handler, not from start order.
        std::vector<int> services;
        std::vector<uint32_t> codes; // posted to window 512 with p1 = the session
        std::vector<const char *> logs;
        int state_after;
    } rows[] = {
        {"live and speaker",
         {TK_SERVICE_SPEAKER, TK_SERVICE_LIVE},
         {SMM_LIVE_CLOSE, SMM_SPEAKER_CLOSE},
         {"---->>tk_app_on_session_close send SMM_LIVE_STOP to live",
          "---->>tk_app_on_session_close send SMM_SPEAKER_STOP to live"},
         SESSION_CLOSING},
        {"playback and alarm: no window takes them",
         {TK_SERVICE_PLAYBACK, TK_SERVICE_ALARM},
         {},
         {"---->>tk_app_on_session_close send msg to local_playback",
          "---->>tk_app_on_session_close send msg to alarm"},
         SESSION_CLOSING},
        {"no service: stopped at once",
         {},
         {},
         {"---->>tk_app_on_session_close no service attached this session"},
         SESSION_FREE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int s : r.services)
            ASSERT_EQ(tk_api_client_session_start_service(viewer, s, TK_RES_1080), 0);
        // The removed event through the transport entry runs the session close.
        std::string logs =
            log_during([] { ASSERT_EQ(tk_api_client_p2p_event_handle(nullptr, kViewerSub, TK_P2P_EVENT_REMOVED), 0); });
        // The search position moves forward, so each line must follow the one before it; a miss
        // keeps the old position.
        size_t at = 0;
        for (const char *line : r.logs) {
            size_t found = logs.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << " (in order)";
            at = found == std::string::npos ? at : found;
        }
        std::vector<posted> got = drain();
        ASSERT_EQ(got.size(), r.codes.size());
        for (size_t i = 0; i < got.size(); i++) {
            // Both live and speaker closes go to the live window.
            EXPECT_EQ(got[i].window, TK_WIN_LIVE);
            EXPECT_EQ(got[i].code, r.codes[i]);
            EXPECT_EQ(got[i].p1, (tk_smallwin_word)viewer);
        }
        // A session with services waits in closing; one without services is freed at once.
        EXPECT_EQ(manager()->find_session(viewer)->state, r.state_after);
        // The windows would stop the services; here the test does, and binds the viewer again.
        tk_api_client_session_stop_service(viewer, TK_SERVICE_ALL);
        tk_api_client_p2p_event_handle(nullptr, kViewerSub, TK_P2P_EVENT_ADDED);
        viewer = manager()->find_handle(kViewerSub);
        ASSERT_GT(viewer, 0);
    }
    // An invalid handle logs its line and posts nothing.
    EXPECT_EQ(logged_during("---->>tk_app_on_session_close TK_INVALID_HANDLE", [] { tk_app_on_session_close(-1); }), 1);
    EXPECT_TRUE(drain().empty());
}

/* The pool */

TEST_F(Dispatch, PoolClaimFreeAndRelease)
{
    tk_app_msg_param *taken[TK_APP_MSG_PARAM_POOL];
    // Each claim logs its index, from 0 upward.
    for (int i = 0; i < TK_APP_MSG_PARAM_POOL; i++) {
        EXPECT_EQ(logged_during("start send msg i::" + std::to_string(i), [&] { taken[i] = tk_app_msg_param_alloc(); }),
                  1);
        ASSERT_NE(taken[i], nullptr);
        EXPECT_EQ(taken[i]->in_use, 1) << "marked by the claim itself";
    }
    // With every block claimed, one more claim fails.
    EXPECT_EQ(tk_app_msg_param_alloc(), nullptr);
    // Given back out of order, the first free block in pool order is taken next.
    strcpy(taken[6]->msg_id, "left over");
    // Freed as 6 then 3; the claims that follow return 3 first, then 6.
    tk_app_msg_param_free(taken[6]);
    tk_app_msg_param_free(taken[3]);
    tk_app_msg_param *again = tk_app_msg_param_alloc();
    EXPECT_EQ(again, taken[3]);
    tk_app_msg_param *next = tk_app_msg_param_alloc();
    EXPECT_EQ(next, taken[6]);
    EXPECT_STREQ(next->msg_id, "") << "a block comes back cleared";

    // Something that is not a block is refused and changes nothing.
    tk_app_msg_param stranger{};
    // Marked in use but lying outside the pool, so free must refuse it.
    stranger.in_use = 1;
    EXPECT_EQ(logged_during("is not a parameter block", [&] { tk_app_msg_param_free(&stranger); }), 1);
    EXPECT_EQ(stranger.in_use, 1);
    // A null pointer is ignored; blocks 3 and 6 were claimed again, so the whole pool is still in
    // use.
    tk_app_msg_param_free(nullptr);
    EXPECT_EQ(tk_app_msg_param_in_use(), TK_APP_MSG_PARAM_POOL);
    // A Wi-Fi body fills the list word of a timer body: a release must not read it as a list.
    strcpy(taken[0]->body.wifi.ssid, "an ssid longer than the first thirty-two bytes of the body");
    tk_app_msg_param_release(taken[0]);
    for (int i = 1; i < TK_APP_MSG_PARAM_POOL; i++)
        tk_app_msg_param_free(taken[i]);
    EXPECT_EQ(tk_app_msg_param_in_use(), 0);
}

// Several threads dispatch while the ring is full and while it drains. Every block
// comes back, no block is handed to two posts, every queued command arrives once
// with its own contents, and no timer list leaks (LeakSanitizer at exit).
TEST_F(Dispatch, PoolUnderFullRingsFromManyThreads)
{
    // Six threads of 240 attempts each; the main thread keeps the gate shut until 6 × 40 = 240
    // attempts have been made.
    const int threads = 6, each = 240, gated = 40;
    gate_close();
    tk_smallwin_window *main_win = tk_smallwin_find(TK_WIN_MAIN);
    // Fills every ring slot behind the parked gate, so each post fails until the gate opens and
    // the ring drains.
    for (int i = 0; i < TK_SMALLWIN_RING; i++)
        tk_smallwin_post(main_win, CODE_FILL, 0, 0, 0, 0);

    std::atomic<int> attempts{0}, dropped_while_gated{0};
    std::atomic<bool> open{false};
    std::mutex queued_mutex;
    std::map<std::string, int> queued; // msg_id -> command number
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; i++) {
                // Unique across threads because i stays below 1000: thread 2, item 5 gives n =
                // 2005 and id "s2005".
                int n = t * 1000 + i;
                std::string id = "s" + std::to_string(n);
                iot_msg *msg;
                // Cycles through live start, alarm plan and speaker stop.
                int cmd = i % 3 == 0 ? 100 : i % 3 == 1 ? 119 : 111;
                if (cmd == 100) {
                    auto *live = make<iot_msg_live>(100, id);
                    // Resolution equals n, so a delivered block can be matched against its msg_id.
                    live->resolution = n;
                    msg = live;
                } else if (cmd == 119) {
                    msg = timer_setting(119, id, {timer_entry(n, n + 1, "2", "on"), timer_entry(n, n + 2, "3", "off")});
                } else {
                    auto *speaker = make<iot_msg_speaker>(111, id);
                    speaker->sequence = (uint8_t)n;
                    msg = speaker;
                }
                // Read before dispatching: a failure counts as gated only if the gate was still
                // closed when the attempt began.
                bool was_open = open;
                int rc = tk_app_msg_dispatch(cmd == 111 ? "speaker" : cmd == 100 ? "live" : "setting", msg, viewer);
                delete msg;
                // 0 means posted, so the command must arrive exactly once.
                if (rc == 0) {
                    std::lock_guard<std::mutex> lock(queued_mutex);
                    queued[id] = cmd;
                } else if (!was_open) {
                    dropped_while_gated++;
                }
                attempts++;
            }
        });
    // Every attempt made here meets a full ring.
    while (attempts < threads * gated)
        usleep(1000);
    // Set before the gate opens, so failures after it are not counted as gated.
    open = true;
    gate_release();
    for (auto &w : workers)
        w.join();

    // Drain's sync post retries while the ring is still full.
    std::vector<posted> got = drain();
    EXPECT_EQ(tk_app_msg_param_in_use(), 0);
    EXPECT_GE(dropped_while_gated, threads * gated);
    EXPECT_GT(queued.size(), 0u) << "some were queued while the ring drained";
    EXPECT_LT(queued.size(), (size_t)threads * each) << "and some dropped";
    // Blocks carry their msg_id and contents derived from it; the speaker stops
    // carry no block and are counted.
    std::map<std::string, int> seen;
    size_t speaker_stops = 0;
    for (const posted &p : got) {
        // Speaker stops carry no block, so only their count is checked.
        if (p.code == SMM_SPEAKER_STOP) {
            speaker_stops++;
            continue;
        }
        ASSERT_TRUE(p.has_block);
        std::string id = p.block.msg_id;
        // Every block must belong to a dispatch that returned 0.
        ASSERT_EQ(queued.count(id), 1u) << id << " was queued";
        // Strips the leading 's' to get n back.
        int n = std::stoi(id.substr(1));
        if (p.code == SMM_LIVE_START) {
            EXPECT_EQ(p.block.body.live.resolution, n) << id << ": the block holds its own command";
        } else {
            ASSERT_EQ(p.code, SMM_SYSSET_SET_ALARM_PLAN);
            ASSERT_EQ(p.timers.size(), 2u) << id;
            // The first entry's start and the second's end follow from n, as built by the worker.
            EXPECT_EQ(p.timers[0].s, (uint64_t)n) << id;
            EXPECT_EQ(p.timers[1].e, (uint64_t)n + 2) << id;
        }
        seen[id]++;
    }
    size_t queued_stops = 0;
    // Each queued block command must have arrived exactly once; speaker stops are matched by
    // count.
    for (auto &q : queued) {
        if (q.second == 111)
            queued_stops++;
        else
            EXPECT_EQ(seen[q.first], 1) << q.first << " arrives exactly once";
    }
    EXPECT_EQ(speaker_stops, queued_stops);
    // No record arrives that was not queued.
    EXPECT_EQ(seen.size() + speaker_stops, queued.size()) << "nothing arrives that was not queued";
}

} // namespace
