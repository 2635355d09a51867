// The platform stand-ins: libos (semaphores, buffer ring) and the media bridge
// library (shared bodies, per-list limits, calls made without its lock held).
#include "libos.h"
#include "media_bridge.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A list that records the sequence numbers of the frames handed to it.
class Recorder : public SND_LIST {
public:
    // The ring must exist before the list is bound, since the bridge queues frames on it.
    explicit Recorder(MediaBridge &b, unsigned max_frames = 300, unsigned max_bytes = 512000) : bridge(b)
    {
        m_brc = brc_init(10);
        set("rec", 0, max_bytes, max_frames);
    }
    // Unbinds before the ring is freed, so the bridge never queues into a freed ring.
    ~Recorder() override
    {
        bridge.clear_sndlist(this);
        brc_deinit(m_brc);
    }
    void water_level_notify(int level) override { levels.push_back(level); }
    int frame_notify() override
    {
        notifies++;
        return 0;
    }
    // Reads the header post writes: byte 0 type, byte 1 stream, sequence at offset 32.
    int frame_handle(frm_body *f) override
    {
        uint32_t seq;
        memcpy(&seq, f->data + 32, 4);
        got.push_back({f->data[1], seq, f->data[0]});
        return 0;
    }
    struct Got {
        int stream;
        uint32_t seq;
        int type;
    };
    MediaBridge &bridge;
    std::vector<Got> got;
    std::vector<int> levels;
    std::atomic<int> notifies{0};
};

// Posts a frame whose payload is its 32-bit sequence number padded to size bytes.
int post(MediaBridge &b, int stream, uint32_t seq, int type = 1, int size = 64)
{
    // 32 header bytes then the payload; the payload length goes at offset 12.
    frm_body *f = b.get_free_frm_body_with_bufsize(32 + size);
    if (!f)
        return -100;
    memset(f->data, 0, 32);
    f->data[0] = (uint8_t)type;
    f->data[1] = (uint8_t)stream;
    uint32_t len = (uint32_t)size;
    memcpy(f->data + 12, &len, 4);
    memcpy(f->data + 32, &seq, 4);
    // The tests show the result is the number of lists the frame was queued to (3 or 1), -1 for an
    // unregistered stream; -100 means no free body.
    return b.post_frm_body(f);
}

H264StreamInfo stream_info;

} // namespace

TEST(LibOs, RingAndSemaphore)
{
    void *ring = brc_init(2);
    ASSERT_NE(ring, nullptr);
    int items[6];
    // Each round puts 4, is refused a fifth, then takes 4 back, so three rounds move the positions
    // past the end.
    for (int round = 0; round < 3; round++) { // wraps the positions
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(brc_put(ring, &items[i]), 0);
        EXPECT_EQ(brc_put(ring, &items[4]), -1) << "a ring of order 2 holds 4";
        for (int i = 0; i < 3; i++) {
            void *out;
            ASSERT_EQ(brc_get(ring, &out), 0);
            EXPECT_EQ(out, &items[i]);
        }
        void *out;
        brc_get(ring, &out);
    }
    // Two entries stay queued so deinit must pass them to the release callback.
    brc_put(ring, &items[0]);
    brc_put(ring, &items[1]);
    int released = 0;
    brc_set_release(ring, [](void *, void *ctx) { ++*static_cast<int *>(ctx); }, &released);
    brc_deinit(ring);
    EXPECT_EQ(released, 2) << "what is still queued is handed back";

    OS_HANDLE sem = OS_semCreate(0);
    ASSERT_NE(sem, 0u);
    auto t0 = std::chrono::steady_clock::now();
    // A count of 0 makes a 60 ms take time out after at least 60 ms; -1 waits forever, 0 only
    // polls.
    EXPECT_EQ(OS_semTake(sem, 60), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        OS_semGive(sem);
    });
    EXPECT_EQ(OS_semTake(sem, -1), 0);
    giver.join();
    EXPECT_EQ(OS_semTake(sem, 0), -1);
    OS_semDelete(sem);
}

TEST(MediaBridgeLib, EveryListGetsEveryFrameOnceInOrder)
{
    MediaBridge b(1000, 8, 0, 0);
    ASSERT_EQ(b.reg_stream(0, &stream_info), 0);
    Recorder r1(b), r2(b), r3(b), other(b);
    for (Recorder *r : {&r1, &r2, &r3})
        ASSERT_EQ(b.bind_sndlist_with_stream(r, 0), 0);
    ASSERT_EQ(b.reg_stream(1, &stream_info), 0);
    ASSERT_EQ(b.bind_sndlist_with_stream(&other, 1), 0);
    for (uint32_t i = 0; i < 50; i++)
        EXPECT_EQ(post(b, 0, i, i % 10 ? 1 : 0), 3);
    // 150 queued entries share 50 bodies.
    EXPECT_EQ(b.body_count(), 50) << "bodies are shared, not copied per list";
    for (Recorder *r : {&r1, &r2, &r3}) {
        EXPECT_EQ(r->notifies, 50);
        EXPECT_EQ(b.get_ready_frame(r), 50);
        ASSERT_EQ(r->got.size(), 50u);
        for (uint32_t i = 0; i < 50; i++)
            EXPECT_EQ(r->got[i].seq, i);
    }
    EXPECT_EQ(b.get_ready_frame(&other), 0) << "stream 1 had nothing";
    // A body returns to the pool only after all three lists handled it.
    EXPECT_EQ(b.free_body_count(), b.body_count()) << "every body went back to the pool";
    EXPECT_EQ(post(b, 2, 0), -1) << "no stream registered in slot 2";
    // Registering null removes the stream, after which posts to it fail.
    b.reg_stream(0, nullptr);
    EXPECT_EQ(b.get_stream(0), nullptr);
    EXPECT_EQ(post(b, 0, 0), -1);
    EXPECT_EQ(b.free_body_count(), b.body_count());
}

TEST(MediaBridgeLib, SlowListIsToldAndOthersGoOn)
{
    MediaBridge b(1000, 8, 0, 0);
    b.reg_stream(0, &stream_info);
    Recorder slow(b, 10), fast(b, 10);
    b.bind_sndlist_with_stream(&slow, 0);
    b.bind_sndlist_with_stream(&fast, 0);
    // fast drains after every post; slow never does, so its 10-frame limit overflows.
    for (uint32_t i = 0; i < 40; i++) {
        post(b, 0, i, i % 20 ? 1 : 0); // key frames at 0 and 20
        b.get_ready_frame(&fast);
    }
    ASSERT_EQ(fast.got.size(), 40u) << "a consumer that keeps up loses nothing";
    EXPECT_TRUE(fast.levels.empty());
    ASSERT_FALSE(slow.levels.empty()) << "the slow list hears that it overflowed";
    EXPECT_GE(slow.levels[0], 100);
    EXPECT_EQ(b.queued_frames(&slow), 10);
    b.get_ready_frame(&slow);
    post(b, 0, 40, 1);
    post(b, 0, 41, 1);
    b.get_ready_frame(&slow);
    // Frames 40 and 41 are P frames arriving after a loss, so they are dropped.
    EXPECT_EQ(slow.got.size(), 10u) << "after a loss, P frames wait for the next key frame";
    post(b, 0, 42, 0);
    post(b, 0, 43, 1);
    b.get_ready_frame(&slow);
    ASSERT_EQ(slow.got.size(), 12u);
    EXPECT_EQ(slow.got[10].seq, 42u);
    // Frames 10 to 39 (30) plus 40 and 41 (2) give 32.
    EXPECT_EQ(b.dropped_frames(&slow), 32);
    EXPECT_EQ(b.dropped_frames(&fast), 0);

    // A byte limit counts too.
    Recorder small(b, 300, 1000);
    b.bind_sndlist_with_stream(&small, 0);
    for (uint32_t i = 0; i < 5; i++)
        post(b, 0, i, 0, 400);
    EXPECT_EQ(b.queued_frames(&small), 2);
    EXPECT_EQ(small.levels.size(), 3u);
}

TEST(MediaBridgeLib, PoolLimitAndClearing)
{
    // Four bodies and at most two lists here.
    MediaBridge b(4, 2, 0, 0);
    b.reg_stream(0, &stream_info);
    Recorder r(b);
    ASSERT_EQ(b.bind_sndlist_with_stream(&r, 0), 0);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(post(b, 0, i), 1);
    EXPECT_EQ(b.get_free_frm_body_with_bufsize(100), nullptr) << "all four bodies are queued";
    Recorder r2(b), r3(b);
    EXPECT_EQ(b.bind_sndlist_with_stream(&r2, 0), 0);
    EXPECT_EQ(b.bind_sndlist_with_stream(&r3, 0), -1) << "two lists at most";
    EXPECT_EQ(b.bind_sndlist_with_stream(&r3, 5), -1) << "nothing registered there";
    b.clear_sndlist(&r);
    EXPECT_EQ(b.free_body_count(), 4) << "clearing a list gives its frames back";
    EXPECT_EQ(b.get_ready_frame(&r), -1) << "a cleared list is not known";
    // Growing a free body lets one large frame pass a pool of small buffers.
    frm_body *big = b.get_free_frm_body_with_bufsize(100000);
    ASSERT_NE(big, nullptr) << "a free body grows when none is large enough";
    EXPECT_GE(big->bufsize, 100000);
    b.put_free_frm_body(big);
}

// Many producers post to four streams while lists come and go on other threads;
// every list handles its frames on a thread of its own and takes the producer
// lock inside its callback, as the camera's consumers do.
TEST(MediaBridgeLib, ManyProducersAndConsumers)
{
    MediaBridge b(1000, 8, 0, 0);
    H264StreamInfo infos[4];
    for (int s = 0; s < 4; s++)
        b.reg_stream(s, &infos[s]);
    std::atomic<bool> stop{false};

    // Handles frames on its own thread, woken by frame_notify or a 100 ms timeout.
    class Threaded : public SND_LIST {
    public:
        explicit Threaded(MediaBridge &b) : bridge(b)
        {
            m_brc = brc_init(10);
            sem = OS_semCreate(0);
        }
        // Unbinds first so no notify reaches the semaphore after it is deleted; joinable guards a
        // thread already joined by the churn loop.
        ~Threaded() override
        {
            bridge.clear_sndlist(this);
            quit = true;
            OS_semGive(sem);
            if (th.joinable())
                th.join();
            OS_semDelete(sem);
            brc_deinit(m_brc);
        }
        void run()
        {
            th = std::thread([this] {
                while (!quit) {
                    OS_semTake(sem, 100);
                    bridge.get_ready_frame(this);
                }
            });
        }
        int frame_notify() override { return OS_semGive(sem); }
        int frame_handle(frm_body *f) override
        {
            // Producers post while holding this lock, so this deadlocks if frames are handed out
            // under the bridge's own lock.
            bridge.lock(); // as a consumer reading stream information does
            bridge.unlock();
            uint32_t seq;
            memcpy(&seq, f->data + 32, 4);
            int s = f->data[1];
            // Counts any sequence number not above the last one seen for that stream.
            if (seen[s] && seq <= last[s])
                disorder++;
            seen[s] = true;
            last[s] = seq;
            handled++;
            return 0;
        }
        MediaBridge &bridge;
        OS_HANDLE sem;
        std::thread th;
        std::atomic<bool> quit{false};
        uint32_t last[8] = {};
        bool seen[8] = {};
        int disorder = 0;
        long handled = 0;
    };

    std::vector<std::thread> producers;
    std::atomic<long> posted{0};
    for (int p = 0; p < 4; p++) {
        producers.emplace_back([&, p] {
            for (uint32_t seq = 0; !stop; seq++) {
                b.lock();
                // Payloads vary from 200 to 800 bytes so free bodies of different sizes get reused
                // and grown.
                int r = post(b, p, seq, seq % 25 ? 1 : 0, 200 + (int)(seq % 7) * 100);
                b.unlock();
                if (r >= 0)
                    posted++;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    std::atomic<long> handled{0};
    std::atomic<int> disorder{0};
    std::vector<std::thread> churn;
    for (int c = 0; c < 6; c++) {
        churn.emplace_back([&, c] {
            for (int round = 0; round < 15; round++) {
                Threaded list(b);
                list.run();
                // Bound to two streams but unbound from one; the other stays until the
                // destructor's clear_sndlist.
                b.bind_sndlist_with_stream(&list, c % 4);
                b.bind_sndlist_with_stream(&list, (c + 1) % 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(10 + c));
                b.unbind_sndlist_with_stream(&list, c % 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The thread is joined before handled and disorder are read, since they are plain
                // fields.
                list.quit = true;
                OS_semGive(list.sem);
                list.th.join();
                handled += list.handled;
                disorder += list.disorder;
            }
        });
    }
    for (auto &t : churn)
        t.join();
    stop = true;
    for (auto &t : producers)
        t.join();
    EXPECT_GT(posted, 400);
    EXPECT_GT(handled, 100);
    EXPECT_EQ(disorder, 0) << "each stream's frames reach a list in order";
    // Every body is back once all lists are destroyed, so no reference leaked.
    EXPECT_EQ(b.free_body_count(), b.body_count()) << "every reference was given back";
}
