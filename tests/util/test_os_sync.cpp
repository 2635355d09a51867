// Message queues, semaphores and mutexes: limits, time-outs, bad handles and a
// many-producer many-consumer run.
#include "tk_os.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The layer has no destroy for queues and semaphores; keep them reachable.
std::vector<tk_handle> &keep = *new std::vector<tk_handle>;

// Milliseconds elapsed on the monotonic clock since start, so wall-clock changes cannot skew the
// time-out checks.
long ms_since(uint64_t start) { return (long)(tk_monotonic_ms() - start); }

// A loaded machine may wake a waiter late, never early: time-outs are bounded
// below by their length and above only against a wrong unit or a missed wake-up.
const long kLateWake = 1000;

// Reads both /tmp log files of this process, where the queue layer's error lines are checked.
std::string tmp_logs(void)
{
    std::string dir = tk_test_root() + "/tmp/log_" + std::to_string(getpid());
    return tk_test_read(dir + "_0.log") + tk_test_read(dir + "_1.log");
}

TEST(Queue, DepthLimitsAndNoWait)
{
    tk_handle q = 0;
    ASSERT_EQ(tk_queue_create(&q, "depth100", 100), TK_OK);
    keep.push_back(q);
    unsigned char msg[16] = {};
    for (int i = 0; i < 100; i++) {
        msg[0] = (unsigned char)i;
        ASSERT_EQ(tk_queue_send(q, msg, 0), TK_OK) << i;
    }
    uint64_t t0 = tk_monotonic_ms();
    // The 101st send into a queue of depth 100 with time-out 0 returns a time-out at once and logs
    // an error naming the queue.
    EXPECT_EQ(tk_queue_send(q, msg, 0), TK_ERR_TIMEOUT);
    EXPECT_LT(ms_since(t0), kLateWake) << "a no-wait send does not wait for room";
    EXPECT_NE(tmp_logs().find("error to send queue depth100"), std::string::npos);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(tk_queue_receive(q, msg, 0), TK_OK);
        EXPECT_EQ(msg[0], i) << "first in, first out";
    }
    std::string before = tmp_logs();
    // Receiving from an empty queue with time-out 0 also reports a time-out, but, unlike the full
    // send, without logging.
    EXPECT_EQ(tk_queue_receive(q, msg, 0), TK_ERR_TIMEOUT);
    EXPECT_EQ(tmp_logs(), before) << "an empty no-wait receive logs nothing";
}

TEST(Queue, ParameterChecks)
{
    tk_handle q = 0;
    ASSERT_EQ(tk_queue_create(&q, "q16", 4), TK_OK);
    keep.push_back(q);
    unsigned char msg[32] = {};
    // A length of 17 is refused for both send and receive on a queue made by tk_queue_create.
    EXPECT_EQ(tk_queue_send_ex(q, msg, 17, 0), TK_ERR_PARAM);
    EXPECT_EQ(tk_queue_receive_ex(q, msg, 17, 0), TK_ERR_PARAM);
    EXPECT_EQ(tk_queue_send(q, nullptr, 0), TK_ERR_PARAM);
    EXPECT_EQ(tk_queue_create(nullptr, "x", 4), TK_ERR_PARAM);
    tk_handle huge = 0;
    EXPECT_EQ(tk_queue_create(&huge, "huge", UINT32_MAX), TK_ERR_PARAM) << "the slot count would wrap to 0";
    EXPECT_NE(tmp_logs().find("queue param is invalid."), std::string::npos);

    tk_handle q8 = 0;
    // create_ex sets both depth and message size; an 8-byte message goes through unchanged.
    ASSERT_EQ(tk_queue_create_ex(&q8, "q8", 2, 8), TK_OK);
    keep.push_back(q8);
    EXPECT_EQ(tk_queue_send_ex(q8, "abcdefgh", 8, 0), TK_OK);
    char out[8];
    EXPECT_EQ(tk_queue_receive_ex(q8, out, 8, 0), TK_OK);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
}

TEST(Queue, TimedReceiveWaitsAboutTheTimeOut)
{
    tk_handle q = 0;
    ASSERT_EQ(tk_queue_create(&q, "timed", 1), TK_OK);
    keep.push_back(q);
    unsigned char msg[16];
    uint64_t t0 = tk_monotonic_ms();
    EXPECT_EQ(tk_queue_receive(q, msg, 100), TK_ERR_TIMEOUT);
    // The lower bound sits 5 ms under the time-out; the upper one only catches a wrong unit or a
    // missed wake-up.
    EXPECT_GE(ms_since(t0), 95);
    EXPECT_LT(ms_since(t0), 100 + kLateWake);
}

TEST(Queue, ManyProducersManyConsumers)
{
    const int producers = 4, consumers = 3, per_producer = 5000;
    tk_handle q = 0;
    // Twenty thousand messages from four producers, each tagged with producer and sequence number
    // in its first two ints; time-out -1 lets a sender wait while the queue of eight is full.
    ASSERT_EQ(tk_queue_create(&q, "mpmc", 8), TK_OK); // small: senders block and wrap often
    keep.push_back(q);
    std::vector<std::atomic<int>> seen(producers * per_producer);
    std::atomic<bool> order_ok{true};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++)
        threads.emplace_back([=] {
            for (int i = 0; i < per_producer; i++) {
                int msg[4] = {p, i, 0, 0};
                tk_queue_send(q, msg, -1);
            }
        });
    std::atomic<int> received{0};
    for (int c = 0; c < consumers; c++)
        threads.emplace_back([&] {
            std::vector<int> last(producers, -1);
            int msg[4];
            // Consumers wait at most 50 ms at a time, so each one re-checks the shared count and
            // stops once every message has been received.
            while (received < producers * per_producer) {
                if (tk_queue_receive(q, msg, 50) != TK_OK)
                    continue;
                received++;
                seen[msg[0] * per_producer + msg[1]]++;
                // A producer's messages go through one queue in order, so any consumer must see
                // that producer's sequence numbers rise.
                if (msg[1] <= last[msg[0]])
                    order_ok = false;
                last[msg[0]] = msg[1];
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_TRUE(order_ok) << "each consumer sees every producer's messages in order";
    for (size_t i = 0; i < seen.size(); i++)
        ASSERT_EQ(seen[i], 1) << "message " << i << " not delivered exactly once";
}

TEST(Mutex, TimedLockGivesUpAfterTheTimeOut)
{
    tk_handle m = 0;
    ASSERT_EQ(tk_mutex_create(&m), TK_OK);
    std::atomic<bool> held{false};
    std::thread owner([&] {
        tk_mutex_lock(m, -1);
        held = true;
        usleep(200000);
        tk_mutex_unlock(m);
    });
    while (!held)
        usleep(1000);
    uint64_t t0 = tk_monotonic_ms();
    // A timed mutex lock that gives up returns TK_ERR_FAIL, not the TK_ERR_TIMEOUT the queue and
    // semaphore calls return.
    EXPECT_EQ(tk_mutex_lock(m, 100), TK_ERR_FAIL);
    EXPECT_GE(ms_since(t0), 95);
    EXPECT_LT(ms_since(t0), 100 + kLateWake);
    owner.join();
    // Once the owner thread has unlocked and ended, the same timed lock succeeds.
    EXPECT_EQ(tk_mutex_lock(m, 100), TK_OK);
    EXPECT_EQ(tk_mutex_unlock(m), TK_OK);
    EXPECT_EQ(tk_mutex_destroy(m), TK_OK);
}

TEST(Mutex, RecursiveMutexRelocksByItsOwner)
{
    tk_handle m = 0;
    ASSERT_EQ(tk_mutex_create_recursive(&m), TK_OK);
    EXPECT_EQ(tk_mutex_lock(m, -1), TK_OK);
    // The owner's second lock succeeds, and it takes as many unlocks as locks.
    EXPECT_EQ(tk_mutex_lock(m, 50), TK_OK);
    EXPECT_EQ(tk_mutex_unlock(m), TK_OK);
    EXPECT_EQ(tk_mutex_unlock(m), TK_OK);
    EXPECT_EQ(tk_mutex_destroy(m), TK_OK);
}

TEST(Semaphore, CountsAndTimesOut)
{
    tk_handle s = 0;
    ASSERT_EQ(tk_sem_create(&s, "S", 1), TK_OK);
    keep.push_back(s);
    // A semaphore made with count 1 gives one wait at once; the next one must time out after no
    // less than about 80 ms.
    EXPECT_EQ(tk_sem_wait_timeout(s, 0), TK_OK);
    uint64_t t0 = tk_monotonic_ms();
    EXPECT_EQ(tk_sem_wait_timeout(s, 80), TK_ERR_TIMEOUT);
    EXPECT_GE(ms_since(t0), 75);
    std::thread poster([&] {
        usleep(30000);
        tk_sem_post(s);
    });
    // The post from the other thread after 30 ms ends a wait that would have allowed 2 seconds.
    EXPECT_EQ(tk_sem_wait_timeout(s, 2000), TK_OK);
    poster.join();
}

TEST(Handles, ZeroAndMinusOneAreRefusedEverywhere)
{
    for (tk_handle h : {(tk_handle)0, (tk_handle)-1}) {
        unsigned char msg[16] = {};
        EXPECT_EQ(tk_queue_send(h, msg, 0), TK_ERR_PARAM);
        EXPECT_EQ(tk_queue_receive(h, msg, 0), TK_ERR_PARAM);
        EXPECT_EQ(tk_sem_wait(h), TK_ERR_PARAM);
        EXPECT_EQ(tk_sem_wait_timeout(h, 0), TK_ERR_PARAM);
        // Posting on a bad handle reports TK_ERR_FAIL, while every other call here reports
        // TK_ERR_PARAM.
        EXPECT_EQ(tk_sem_post(h), TK_ERR_FAIL);
        EXPECT_EQ(tk_mutex_lock(h, 0), TK_ERR_PARAM);
        EXPECT_EQ(tk_mutex_unlock(h), TK_ERR_PARAM);
        EXPECT_EQ(tk_mutex_destroy(h), TK_ERR_PARAM);
    }
}

TEST(Memory, ZeroSizeIsRefused)
{
    EXPECT_EQ(tk_mem_malloc(0), nullptr);
    void *p = tk_mem_malloc(8);
    ASSERT_NE(p, nullptr);
    // Reallocating to size 0 returns null and leaves p valid, so the same p is grown to 64 next.
    EXPECT_EQ(tk_mem_realloc(p, 0), nullptr) << "the old block is left alone";
    p = tk_mem_realloc(p, 64);
    ASSERT_NE(p, nullptr);
    tk_mem_free(p);
    // Freeing null is accepted.
    tk_mem_free(nullptr);
}

} // namespace
