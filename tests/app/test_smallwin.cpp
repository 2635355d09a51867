// smallwin: full ring, missing windows, order across posting threads, pointers in
// message words, self-posting, key messages, destruction and the ticker.
#include "tk_log.h"
#include "tk_os.h"
#include "tk_smallwin.h"
#include "tk_test_clock.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Checks smallwin by posting to windows whose procedure, record_proc, appends every delivery
// except CODE_BLOCK to one shared log under log_mutex, which take filters by window id and code
// and wait_for polls. A gate of gate_mutex, gate_cv, gate_open and blocked lets a test hold a
// window's procedure inside a CODE_BLOCK message, so that later posts pile up in its ring instead
// of being delivered. SetUpTestSuite starts smallwin once for every test, and the log is never
// cleared, so each test uses window ids of its own and counts only its own deliveries.
struct delivered {
    uint16_t id;
    uint32_t code;
    tk_smallwin_word p1, p2, p3, p4;
    uint64_t at_ms;
    int64_t waited_us; // of the process's other threads so far, for ticks
};

std::mutex log_mutex;
// Allocated with new and never deleted, so the log is never destroyed and stays usable by any
// delivery that arrives while static objects are torn down at exit.
std::vector<delivered> &deliveries = *new std::vector<delivered>;

// Code that makes a procedure wait until the test opens the gate.
const uint32_t CODE_BLOCK = 0x30001001;
// record_proc reposts CODE_SELF with p1 lowered by one until p1 is 0, so a post with p1 = 20 gives
// 21 deliveries, the last with p1 = 0.
const uint32_t CODE_SELF = 0x30001002;
std::mutex gate_mutex;
std::condition_variable gate_cv;
// The gate starts open, so CODE_BLOCK holds a procedure only after a test has closed it; blocked
// tells the test the procedure is really inside.
bool gate_open = true, blocked = false;

void record_proc(tk_smallwin_window *w, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                 tk_smallwin_word p3, tk_smallwin_word p4)
{
    if (code == CODE_BLOCK) {
        std::unique_lock<std::mutex> lock(gate_mutex);
        blocked = true;
        gate_cv.notify_all();
        // Returns without recording, so CODE_BLOCK never shows up in the log.
        gate_cv.wait(lock, [] { return gate_open; });
        return;
    }
    if (code == CODE_SELF && p1 > 0)
        tk_smallwin_post(w, CODE_SELF, p1 - 1, 0, 0, 0); // a procedure may post to its own window
    uint64_t at_ms = tk_monotonic_ms();
    // The other threads' wait for a core is sampled only on ticks, where TickerPostsEveryPeriod
    // subtracts it from the time between ticks.
    int64_t waited_us = code == SMM_TICK ? tk_test_threads_waited_us(getpid()) : 0;
    std::lock_guard<std::mutex> lock(log_mutex);
    deliveries.push_back({w->id, code, p1, p2, p3, p4, at_ms, waited_us});
}

// Returns copies of the matching entries in delivery order, taken under the lock so a delivery
// recorded at the same moment cannot tear the vector.
std::vector<delivered> take(uint16_t id, uint32_t code)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    std::vector<delivered> out;
    for (auto &d : deliveries)
        if (d.id == id && d.code == code)
            out.push_back(d);
    return out;
}

// Polls every 5 ms, at most timeout_ms / 5 times (1000 polls for 5000 ms), and returns quietly on
// timeout so the caller's own assertion reports the shortfall.
void wait_for(uint16_t id, uint32_t code, size_t n, int timeout_ms = 5000)
{
    for (int i = 0; i < timeout_ms / 5 && take(id, code).size() < n; i++)
        usleep(5000);
}

// Reads this process's two numbered log files; tests compare the text before and after a post to
// see what it alone logged.
std::string tmp_logs(void)
{
    std::string base = tk_test_root() + "/tmp/log_" + std::to_string(getpid());
    return tk_test_read(base + "_0.log") + tk_test_read(base + "_1.log");
}

class Smallwin : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_level(3);
        run_smallwin();
    }
};

TEST_F(Smallwin, KeyReportsBeforeTheMainWindowChangeNothing)
{
    ASSERT_EQ(tk_smallwin_find(TK_WIN_MAIN), nullptr);
    // These 20 reports come before any main window exists; the counts checked below would be too
    // high if any of them were delivered later.
    for (int i = 0; i < 20; i++)
        send_key_message(1, 0);
    tk_smallwin_window *main_win = tk_smallwin_create(0, TK_WIN_MAIN, "tk_main_win", record_proc);
    ASSERT_NE(main_win, nullptr);
    wait_for(TK_WIN_MAIN, SMM_CREATE, 1);
    EXPECT_EQ(take(TK_WIN_MAIN, SMM_CREATE).size(), 1u) << "a window's first message is SMM_CREATE";

    struct {
        int held;             // reports (1, 0) before the release
        bool reset_expected;  // SMM_KEY_RESET posted during the hold
    } holds[] = {{1, false}, {15, false}, {16, true}, {40, true}};
    size_t resets = 0, f1s = 0;
    for (auto &h : holds) {
        for (int i = 0; i < h.held; i++)
            send_key_message(1, 0);
        send_key_message(1, 1);
        // Both counts are totals so far, because take returns every key message since the window
        // was made: after the third hold, one reset and three F1s, so four messages.
        resets += h.reset_expected;
        f1s++;
        // The key task and the window deliver at their pace on a loaded machine;
        // then a little longer, for a message too many to show.
        wait_for(TK_WIN_MAIN, SMM_KEY, resets + f1s);
        usleep(20000);
        std::vector<delivered> keys = take(TK_WIN_MAIN, SMM_KEY);
        size_t r = 0, f = 0;
        for (auto &k : keys)
            (k.p1 == SMM_KEY_RESET ? r : f) += 1;
        EXPECT_EQ(r, resets) << "hold of " << h.held;
        EXPECT_EQ(f, f1s) << "every release posts SMM_KEY_F1";
    }
}

TEST_F(Smallwin, FullRingDropsAndRecovers)
{
    tk_smallwin_window *w = tk_smallwin_create(0, 4000, "ring", record_proc);
    wait_for(4000, SMM_CREATE, 1);
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        gate_open = false;
        blocked = false;
    }
    tk_smallwin_post(w, CODE_BLOCK, 0, 0, 0, 0);
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        // Waiting here makes sure CODE_BLOCK has left the ring before it is filled, or one slot
        // would still be taken.
        gate_cv.wait(lock, [] { return blocked; }); // "sm" is inside the procedure, the ring is empty
    }
    for (tk_smallwin_word i = 0; i < TK_SMALLWIN_RING; i++)
        tk_smallwin_post(w, 0x30001003, i, 0, 0, 0);
    std::string before = tmp_logs();
    // One post past TK_SMALLWIN_RING is dropped, yet the call still returns 0; only the two log
    // lines show it.
    EXPECT_EQ(tk_smallwin_post(w, 0x30001003, 5000, 0, 0, 0), 0) << "the poster is never told";
    std::string after = tmp_logs();
    // Searching from the old length counts only text logged by this one post.
    EXPECT_NE(after.find("......Message push ..... Error", before.size()), std::string::npos);
    EXPECT_NE(after.find("......message...h=", before.size()), std::string::npos);

    // A post to a window that does not exist queues nothing and logs nothing.
    tk_smallwin_post(tk_smallwin_find(TK_WIN_PLAYBACK), 0x30001003, 6000, 0, 0, 0);
    // The log's size is unchanged, so nothing was written.
    EXPECT_EQ(tmp_logs().size(), after.size());
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        gate_open = true;
        gate_cv.notify_all();
    }
    // The gate is open now; the full ring may take a while to drain on a loaded machine.
    wait_for(4000, 0x30001003, TK_SMALLWIN_RING, 10000);
    tk_smallwin_post(w, 0x30001003, 7000, 0, 0, 0);
    wait_for(4000, 0x30001003, TK_SMALLWIN_RING + 1);
    std::vector<delivered> got = take(4000, 0x30001003);
    ASSERT_EQ(got.size(), (size_t)TK_SMALLWIN_RING + 1);
    for (size_t i = 0; i < TK_SMALLWIN_RING; i++)
        ASSERT_EQ(got[i].p1, i) << "delivered in ring order";
    EXPECT_EQ(got.back().p1, 7000u) << "accepted again once there is room";
}

TEST_F(Smallwin, ManyPostersKeepTheirOrderAndPointers)
{
    tk_smallwin_window *w = tk_smallwin_create(0, 4001, "order", record_proc);
    const int threads = 4, each = 150;
    // static, so each poster's marker address stays the same for the whole test and can be
    // compared after the threads have ended.
    static int marker[threads];
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; t++)
        posters.emplace_back([=] {
            for (int i = 0; i < each; i++)
                tk_smallwin_post(w, 0x30001004, (tk_smallwin_word)t, (tk_smallwin_word)i,
                                 (tk_smallwin_word)&marker[t], UINTPTR_MAX - (tk_smallwin_word)i);
        });
    for (auto &p : posters)
        p.join();
    wait_for(4001, 0x30001004, threads * each);
    std::vector<delivered> got = take(4001, 0x30001004);
    ASSERT_EQ(got.size(), (size_t)threads * each);
    std::vector<int> next(threads, 0);
    for (auto &d : got) {
        ASSERT_LT(d.p1, (tk_smallwin_word)threads);
        // Posters may interleave, but each poster's own i values must arrive as 0, 1, 2 and so on.
        EXPECT_EQ(d.p2, (tk_smallwin_word)next[d.p1]++) << "order of poster " << d.p1;
        EXPECT_EQ(d.p3, (tk_smallwin_word)&marker[d.p1]) << "pointer words arrive whole";
        EXPECT_EQ(d.p4, UINTPTR_MAX - d.p2);
    }
}

TEST_F(Smallwin, ProcedurePostsToItsOwnWindow)
{
    tk_smallwin_window *w = tk_smallwin_create(0, 4002, "self", record_proc);
    tk_smallwin_post(w, CODE_SELF, 20, 0, 0, 0);
    wait_for(4002, CODE_SELF, 21);
    std::vector<delivered> got = take(4002, CODE_SELF);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got.back().p1, 0u);
}

TEST_F(Smallwin, DestroyDropsQueuedMessages)
{
    tk_smallwin_window *w = tk_smallwin_create(0, 4003, "doomed", record_proc);
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        gate_open = false;
        blocked = false;
    }
    tk_smallwin_post(w, CODE_BLOCK, 0, 0, 0, 0);
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        gate_cv.wait(lock, [] { return blocked; });
    }
    // SMM_DESTROY and the five posts after it queue behind the blocked procedure.
    tk_smallwin_post(w, SMM_DESTROY, 0, 0, 0, 0);
    for (int i = 0; i < 5; i++)
        tk_smallwin_post(w, 0x30001005, 0, 0, 0, 0);
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        gate_open = true;
        gate_cv.notify_all();
    }
    wait_for(4003, SMM_DESTROY, 1);
    // A little more time so any of the five posts delivered late would still be caught.
    usleep(50000);
    EXPECT_EQ(take(4003, SMM_DESTROY).size(), 1u) << "the procedure sees SMM_DESTROY first";
    EXPECT_TRUE(take(4003, 0x30001005).empty());
    EXPECT_EQ(tk_smallwin_find(4003), nullptr);
}

TEST_F(Smallwin, TickerPostsEveryPeriod)
{
    tk_smallwin_window *a = tk_smallwin_create(0, 4004, "tick_a", record_proc);
    tk_smallwin_window *b = tk_smallwin_create(0, 4005, "tick_b", record_proc);
    // Slots 1 to 32 are accepted and 33 is refused with -1; a 300 ms period gives three 100 ms
    // steps per tick.
    ASSERT_EQ(tk_smallwin_tick_set(1, a, 300, 0), 0);
    ASSERT_EQ(tk_smallwin_tick_set(32, b, 300, 77), 0);
    EXPECT_EQ(tk_smallwin_tick_set(33, b, 300, 0), -1);
    wait_for(4004, SMM_TICK, 5, 30000);
    wait_for(4005, SMM_TICK, 3, 30000);
    // A null window stops the ticker in that slot.
    tk_smallwin_tick_set(1, nullptr, 0, 0);
    tk_smallwin_tick_set(32, nullptr, 0, 0);
    std::vector<delivered> ta = take(4004, SMM_TICK), tb = take(4005, SMM_TICK);
    ASSERT_GE(ta.size(), 3u);
    ASSERT_GE(tb.size(), 3u);
    EXPECT_EQ(ta[0].p1, 1u);
    EXPECT_EQ(ta[0].p2, 3u) << "without a parameter p2 is the step counter";
    EXPECT_EQ(tb[0].p1, 32u);
    EXPECT_EQ(tb[0].p2, 77u);
    // Every tick comes after three 100 ms steps (its counter says so), never
    // sooner. A loaded machine lengthens each step by its delay in waking the
    // ticker, so the time between ticks is bounded only loosely from above, and
    // without the time the ticker and the scheduler waited for a core (this
    // test's thread, which only looks on, aside).
    for (size_t i = 1; i < ta.size(); i++) {
        EXPECT_EQ(ta[i].p2, 3u) << "tick " << i;
        EXPECT_GE(ta[i].at_ms - ta[i - 1].at_ms, 250u);
    }
    int64_t denied_ms = (ta.back().waited_us - ta.front().waited_us) / 1000;
    int64_t span_ms = (int64_t)(ta.back().at_ms - ta.front().at_ms);
    // Example: a span of 2000 ms over 5 ticks with 400 ms waited gives (2000 - 400) / 4 = 400 ms,
    // within the 900 ms bound.
    EXPECT_LE((span_ms - denied_ms) / (int64_t)(ta.size() - 1), 900) << denied_ms << " ms waited for a core";
}

} // namespace
