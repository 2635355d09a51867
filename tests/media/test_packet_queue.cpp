// PacketQueue: opening and closing, the ring modes, blocking and timed gets.
#include "tk_packet_queue.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// One packet to feed the queue: stream index, whether it is a key packet, and its dts in
// milliseconds.
struct P {
    int stream;
    bool key;
    int64_t dts_ms;
};

// Allocates a packet with a zeroed-free payload of size bytes and sets dts and pts to dts_ms *
// 1000, so drain divides by 1000 to recover the millisecond value (dts_ms 1500 gives 1500000). The
// caller owns the returned packet and must free it.
AVPacket *make(const P &p, int size = 100)
{
    AVPacket *pkt = av_packet_alloc();
    av_new_packet(pkt, size);
    pkt->stream_index = p.stream;
    pkt->flags = p.key ? AV_PKT_FLAG_KEY : 0;
    pkt->dts = pkt->pts = p.dts_ms * 1000;
    return pkt;
}

// Takes everything out without waiting: the dts (ms) of the real packets in order.
std::vector<int64_t> drain(PacketQueue &q)
{
    std::vector<int64_t> out;
    AVPacket *pkt = av_packet_alloc();
    // A non-blocking get returns 1 while a packet is available; any other result ends the loop.
    // Flush markers are taken out but not reported.
    while (q.get(pkt, 0, nullptr) == 1) {
        if (!q.is_flush_packet(pkt))
            out.push_back(pkt->dts / 1000);
        // get fills pkt with a new reference, so the previous one is released before the next
        // call.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return out;
}

// maxpackets is the queue bound, mode the ring mode, puts the packets in put order, and left the
// dts values expected after draining, in queue order.
struct RingCase {
    const char *name;
    int maxpackets, mode;
    std::vector<P> puts;
    std::vector<int64_t> left;
};

} // namespace

TEST(PacketQueue, RingModes)
{
    // In the last mode 2 case with drops, the case expects that the 2500 put on stream 0 removes
    // everything before the stream-0 key at 1000 (1500 ms older), including the stream-3 key at
    // 200. It also expects that the stream-3 put at 2600 does not trigger that drop. The results
    // are in put order, which is why 2600 precedes 2500.
    const RingCase cases[] = {
        {"mode 0 keeps the newest three", 3, 0, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}}, {3, 4, 5}},
        {"mode 1 drops everything before the newest key packet",
         5,
         1,
         {{0, 0, 1}, {0, 0, 2}, {0, 1, 3}, {0, 0, 4}, {0, 0, 5}},
         {3, 4, 5}},
        {"mode 1 without a key packet drops the oldest",
         5,
         1,
         {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}, {0, 0, 6}},
         {2, 3, 4, 5, 6}},
        {"mode 1 grows past its bound when the oldest is the only key packet",
         5,
         1,
         {{0, 1, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}, {0, 0, 6}},
         {1, 2, 3, 4, 5, 6}},
        {"mode 2 drops before a main key packet 1.5 s old, not for audio",
         10,
         2,
         {{0, 1, 0}, {0, 0, 100}, {3, 1, 200}, {0, 0, 500}, {0, 1, 1000}, {0, 0, 1200}, {3, 1, 2600}, {0, 0, 2500}},
         {1000, 1200, 2600, 2500}},
        {"mode 2 keeps a key packet under 1 s old",
         10,
         2,
         {{0, 1, 0}, {0, 0, 400}, {0, 1, 1000}, {0, 0, 1900}},
         {0, 400, 1000, 1900}},
    };
    for (const RingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh queue, so drops from one case cannot affect the next.
        PacketQueue q(c.maxpackets, 1, c.mode);
        q.start();
        for (const P &p : c.puts) {
            AVPacket *pkt = make(p);
            EXPECT_EQ(q.put(pkt, 0), 0);
            // A successful put takes over the packet's reference and leaves pkt->buf empty, so
            // freeing pkt afterwards only releases the shell.
            EXPECT_EQ(pkt->buf, nullptr) << "the reference moved into the queue";
            av_packet_free(&pkt);
        }
        EXPECT_EQ(drain(q), c.left);
        // After draining, both the packet count and the byte size must return to zero, flush
        // marker included.
        EXPECT_EQ(q.nb_packets(), 0);
        EXPECT_EQ(q.size(), 0);
    }
}

TEST(PacketQueue, ClosedUntilStartedAndSerials)
{
    PacketQueue q(10, 1, 0);
    AVPacket *pkt = make({0, 1, 1});
    // The clone shares pkt's buffer, so the reference count on mine->buf shows whether the queue
    // or pkt still holds a reference.
    AVPacket *mine = av_packet_clone(pkt);
    // A put before start is refused with -1. Unlike the full-queue refusal below, it still
    // releases the packet's reference, which brings mine back to a count of 1.
    EXPECT_EQ(q.put(pkt, 1), -1);
    EXPECT_EQ(pkt->buf, nullptr) << "a refused packet's reference is released";
    EXPECT_EQ(av_buffer_get_ref_count(mine->buf), 1);
    // With block set to 1, a get on a queue that was never started returns -1 immediately instead
    // of waiting.
    EXPECT_EQ(q.get(pkt, 1, nullptr), -1) << "a get before start does not wait";

    q.start();
    // start sets the serial to 1 and queues a flush marker, which counts as one packet.
    EXPECT_EQ(q.serial(), 1);
    EXPECT_EQ(q.nb_packets(), 1);
    int serial = 0;
    // The serial out-parameter receives the serial that was current when the packet was queued.
    ASSERT_EQ(q.get(pkt, 0, &serial), 1);
    EXPECT_TRUE(q.is_flush_packet(pkt)) << "the flush marker comes first";
    EXPECT_EQ(serial, 1);
    av_packet_unref(pkt);
    EXPECT_FALSE(q.is_flush_packet(mine));

    av_packet_ref(pkt, mine);
    ASSERT_EQ(q.put(pkt, 0), 0);
    // size counts the payload plus per-node overhead, so one 100-byte packet reports more than
    // 100.
    EXPECT_GT(q.size(), mine->size) << "packet bytes plus the node";
    // flush drops every queued packet and releases its reference, leaving mine as the only holder.
    q.flush();
    EXPECT_EQ(q.nb_packets(), 0);
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(av_buffer_get_ref_count(mine->buf), 1) << "flush released the queued reference";
    av_packet_free(&pkt);
    av_packet_free(&mine);
}

TEST(PacketQueue, FullQueueWithoutRing)
{
    // With a bound of 2, the marker queued by start uses one place, so a single packet fills the
    // queue.
    PacketQueue q(2, 0);
    q.start(); // the marker takes one place
    AVPacket *a = make({0, 1, 1});
    ASSERT_EQ(q.put(a, 0), 0);
    EXPECT_EQ(q.is_full(), 1);
    AVPacket *b = make({0, 0, 2});
    // A non-blocking put on a full queue returns 1 and leaves the packet untouched, so the caller
    // still owns b with its 100-byte payload.
    EXPECT_EQ(q.put(b, 0), 1);
    ASSERT_NE(b->buf, nullptr) << "the caller keeps a packet the full queue refused";
    EXPECT_EQ(b->size, 100);

    // A blocking put waits for room.
    std::atomic<int> put_result{99};
    // put_result stays at 99 until the blocking put returns. The check after the 50 ms sleep
    // depends on the writer having started waiting by then.
    std::thread writer([&] { put_result = q.put(b, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(put_result, 99) << "still waiting for room";
    AVPacket *out = av_packet_alloc();
    // Taking the marker frees one place, which lets the waiting put finish.
    ASSERT_EQ(q.get(out, 0, nullptr), 1); // the marker
    writer.join();
    EXPECT_EQ(put_result, 0);
    EXPECT_EQ(drain(q), (std::vector<int64_t>{1, 2}));
    av_packet_free(&out);
    av_packet_free(&a);
    av_packet_free(&b);
}

TEST(PacketQueue, TimedAndBlockingGets)
{
    // The flush marker is taken out first, so the gets below see an empty queue.
    PacketQueue q(10, 1, 1);
    q.start();
    AVPacket *pkt = av_packet_alloc();
    ASSERT_EQ(q.get(pkt, 0, nullptr), 1);
    av_packet_unref(pkt);

    auto t0 = Clock::now();
    // The timeout is in microseconds: 20000 waits 20 ms, then returns 0. The 500 ms upper bound
    // leaves room for scheduling delay.
    EXPECT_EQ(q.get_timeout(pkt, nullptr, 20000), 0);
    auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    t0 = Clock::now();
    // A zero timeout and a non-blocking get on an empty queue both return 0 at once.
    EXPECT_EQ(q.get_timeout(pkt, nullptr, 0), 0);
    EXPECT_EQ(q.get(pkt, 0, nullptr), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(20)) << "no wait";

    // A packet arriving during a timed wait ends it.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        AVPacket *p = make({0, 1, 7});
        q.put(p, 1);
        av_packet_free(&p);
    });
    // The 5000000 µs timeout (5 s) is only an upper bound; the writer's put after about 30 ms ends
    // the wait with 1.
    EXPECT_EQ(q.get_timeout(pkt, nullptr, 5000000), 1);
    EXPECT_EQ(pkt->dts, 7000);
    av_packet_unref(pkt);
    writer.join();

    // A blocking get is released by stop.
    std::atomic<int> got{99};
    std::thread reader([&] {
        AVPacket *p = av_packet_alloc();
        got = q.get(p, 1, nullptr);
        av_packet_free(&p);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got, 99) << "waiting for data";
    // stop wakes the reader blocked in get, which then returns -1. After stop, puts are refused
    // with -1 as well.
    q.stop();
    reader.join();
    EXPECT_EQ(got, -1);
    AVPacket *p = make({0, 1, 8});
    EXPECT_EQ(q.put(p, 0), -1) << "a stopped queue refuses puts";
    av_packet_free(&p);
    av_packet_free(&pkt);
}

// Four writers and three readers on one bounded queue: every packet comes out
// exactly once.
TEST(PacketQueue, ManyWritersAndReaders)
{
    // With a bound of 16 and blocking puts, writers wait when the queue is full instead of losing
    // packets, so every index must arrive.
    PacketQueue q(16, 0);
    q.start();
    const int per_writer = 2000;
    std::vector<std::atomic<int>> seen(4 * per_writer);
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; w++)
        threads.emplace_back([&, w] {
            for (int i = 0; i < per_writer; i++) {
                // The dts in milliseconds is a unique index w * 2000 + i, which the readers map
                // back into seen through dts / 1000.
                AVPacket *p = make({0, 0, (int64_t)(w * per_writer + i)}, 16);
                EXPECT_EQ(q.put(p, 1), 0);
                av_packet_free(&p);
            }
        });
    std::atomic<int> taken{0};
    for (int r = 0; r < 3; r++)
        threads.emplace_back([&] {
            AVPacket *p = av_packet_alloc();
            // Readers stop once 8000 packets have been taken. The 10 ms timed get lets each reader
            // recheck taken after the last packet instead of blocking forever.
            while (taken < 4 * per_writer) {
                if (q.get_timeout(p, nullptr, 10000) != 1)
                    continue;
                if (!q.is_flush_packet(p)) {
                    // Each slot of seen is atomic, so concurrent readers can count; the checks
                    // below require exactly one hit per index.
                    seen[p->dts / 1000]++;
                    taken++;
                }
                av_packet_unref(p);
            }
            av_packet_free(&p);
        });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < seen.size(); i++)
        ASSERT_EQ(seen[i], 1) << "packet " << i;
    EXPECT_EQ(q.nb_packets(), 0);
}
