// Media dispatch and the pre-event buffer: packets, timing checks, the buffered
// recording and its switch to live packets.
#include "media_test_support.h"
#include "tk_test_root.h"
#include "tk_api_dispatch.h"
#include "tk_api_prebuffer.h"
#include "tk_packet_queue.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// The RTSP side as the dispatch sees it: every pushed packet, referenced.
std::mutex pushed_mutex;
// Clones owned by this vector until clear_pushed frees them.
std::vector<AVPacket *> pushed;
// A plain global read by push without a lock, so it is only changed while no injector thread runs.
PacketQueue *push_queue; // when set, packets go there instead

// Registered as the dispatch's RTSP push callback; it keeps a clone so the test can inspect each
// packet after inject returns.
int push(void *, AVPacket *pkt)
{
    if (push_queue) {
        AVPacket *ref = av_packet_clone(pkt);
        push_queue->put(ref, 0);
        av_packet_free(&ref);
        return 0;
    }
    std::lock_guard<std::mutex> hold(pushed_mutex);
    pushed.push_back(av_packet_clone(pkt));
    return 0;
}

// Called from TearDown and after a detach, so each test starts with an empty list.
void clear_pushed()
{
    std::lock_guard<std::mutex> hold(pushed_mutex);
    for (AVPacket *p : pushed)
        av_packet_free(&p);
    pushed.clear();
}

// Sink for the pre-event callback: records every argument plus the arrival time, which the backlog
// test uses to check the 2 ms pacing.
struct Recording {
    struct Item {
        int codec, type;
        uint64_t ts;
        int live;
        std::vector<uint8_t> data;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Item> items;

    static int send(void *ctx, int codec, int type, uint64_t ts, int live, const uint8_t *data, int len)
    {
        auto *r = static_cast<Recording *>(ctx);
        std::lock_guard<std::mutex> hold(r->mutex);
        // Copies the bytes so later comparisons do not depend on the sender's buffer.
        r->items.push_back({codec, type, ts, live, std::vector<uint8_t>(data, data + len), Clock::now()});
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return items.size();
    }
    bool wait_for(size_t n) { return wait_until([&] { return count() >= n; }, 5000); }
};

class Dispatch : public testing::Test {
protected:
    void SetUp() override
    {
        d = tk_api_dispatch_open();
        tk_api_dispatch_rtsp_push_register(push);
    }
    // Detaches both consumers even when the test already did, so a failed ASSERT never leaves them
    // attached for the next test.
    void TearDown() override
    {
        tk_api_dispatch_rtsp_detach(d);
        tk_api_dispatch_prebuffer_detach(d);
        clear_pushed();
    }
    tk_dispatch *d = nullptr;
};

} // namespace

TEST_F(Dispatch, PacketsAndTimingChecks)
{
    int rtsp_server;
    ASSERT_EQ(tk_api_dispatch_rtsp_attach(d, &rtsp_server), 0);
    const std::vector<uint8_t> frame(333, 0x41), audio(160, 0xd5);
    // Durations are derived from the gap to the previous packet of the same slot: slot 1 goes 1000
    // to 1040 giving 40000 µs, then 1040 to 1340 giving 300000; a first packet gets 50000, audio's
    // first 60000, and slot 0's 2.5 s gap falls back to 50000.
    struct {
        int slot, codec, type;
        uint64_t t_ms;
        const std::vector<uint8_t> *data;
        int flags;
        int64_t duration_us;
    } steps[] = {
        {1, 10, 0, 1000, &frame, AV_PKT_FLAG_KEY | TK_PKT_FLAG_H264, 50000}, // first of its stream
        {1, 10, 1, 1040, &frame, TK_PKT_FLAG_H264, 40000},
        {1, 10, 1, 1340, &frame, TK_PKT_FLAG_H264, 300000}, // a 300 ms gap
        {0, 11, 1, 1000, &frame, 0, 50000},
        {0, 11, 0, 3500, &frame, AV_PKT_FLAG_KEY, 50000}, // 2.5 s: no duration from a gap that long
        {3, 105, 10, 1000, &audio, AV_PKT_FLAG_KEY | TK_PKT_FLAG_AUDIO, 60000},
        {3, 105, 10, 1064, &audio, AV_PKT_FLAG_KEY | TK_PKT_FLAG_AUDIO, 64000},
        // audio keeps its channel's codec
        {3, 104, 10, 1128, &audio, AV_PKT_FLAG_KEY | TK_PKT_FLAG_AUDIO | TK_PKT_FLAG_ULAW, 64000},
        {3, 100, 10, 1192, &audio, AV_PKT_FLAG_KEY | TK_PKT_FLAG_AUDIO | TK_PKT_FLAG_PCM, 64000},
    };
    // Snapshot of the log so later checks only count lines this test produced.
    std::string before = tk_test_log_text();
    for (auto &s : steps)
        EXPECT_EQ(tk_api_dispatch_inject(d, 0, s.slot, s.codec, s.type, s.data->data(), (uint32_t)s.data->size(),
                                         s.t_ms, s.t_ms),
                  0);
    // Checked without waiting, so each push happens inside tk_api_dispatch_inject.
    ASSERT_EQ(pushed.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const AVPacket *p = pushed[i];
        EXPECT_EQ(p->stream_index, steps[i].slot);
        // Millisecond time stamps become microseconds in pts and dts.
        EXPECT_EQ(p->pts, (int64_t)steps[i].t_ms * 1000);
        EXPECT_EQ(p->dts, (int64_t)steps[i].t_ms * 1000);
        EXPECT_EQ(p->flags, steps[i].flags);
        EXPECT_EQ(p->duration, steps[i].duration_us);
        ASSERT_EQ(p->size, (int)steps[i].data->size());
        EXPECT_EQ(memcmp(p->data, steps[i].data->data(), p->size), 0);
        EXPECT_EQ(tk_api_packet_get_codec(p), steps[i].codec);
    }
    std::string log = tk_test_log_text().substr(before.size());
    EXPECT_EQ(tk_test_count(log, "video:: streamid=1 datalen=333"), 1) << "only the 300 ms gap warns:\n" << log;
    EXPECT_EQ(tk_test_count(log, "pts interval[300000](1040000-1340000)"), 1);
    EXPECT_EQ(tk_test_count(log, "video:: streamid=0 datalen=333"), 1) << "the 2.5 s gap";
    EXPECT_EQ(tk_test_count(log, "audio::streamid=3"), 0);
    // All video steps precede the audio steps in the table, so no audio reference existed yet.
    EXPECT_EQ(tk_test_count(log, "video pts  ["), 0) << "no audio yet when video was injected";

    // Video 2 s away from the audio.
    tk_api_dispatch_inject(d, 0, 1, 10, 1, frame.data(), (uint32_t)frame.size(), 3064, 3064);
    log = tk_test_log_text().substr(before.size());
    // 3064000 - 1192000 = 1872000, the last audio pts being step 8's 1192 ms.
    EXPECT_EQ(tk_test_count(log, "video pts  [3064000] audio pts [1192000] diff=1872000"), 1);

    ASSERT_EQ(tk_api_dispatch_rtsp_detach(d), 0);
    clear_pushed();
    tk_api_dispatch_inject(d, 0, 1, 10, 1, frame.data(), (uint32_t)frame.size(), 3104, 3104);
    EXPECT_TRUE(pushed.empty()) << "detached";
    // Slot 10 is rejected before anything is pushed.
    EXPECT_EQ(tk_api_dispatch_inject(d, 0, 10, 10, 1, frame.data(), 1, 1, 1), -1) << "no such slot";
    EXPECT_EQ(tk_api_dispatch_inject(nullptr, 0, 1, 10, 1, frame.data(), 1, 1, 1), -1);
    EXPECT_EQ(tk_api_dispatch_rtsp_attach(nullptr, &rtsp_server), -1);
    EXPECT_EQ(tk_api_dispatch_prebuffer_attach(nullptr, nullptr), -1);
    EXPECT_NE(tk_test_log_text().find("tk_api_dispatch_rtsp_attach failed handle is close"), std::string::npos);
}

// A pre-event recording: the buffered packets from the oldest main key frame on,
// in order and 2 ms apart, then the live packets as they come.
TEST_F(Dispatch, PreEventRecordingBacklogThenLive)
{
    tk_prebuffer *pb = tk_api_prebuffer_open(500);
    ASSERT_NE(pb, nullptr);
    // The open pre-buffer is reachable process-wide until it is closed.
    EXPECT_EQ(tk_api_prebuffer_get(), pb);
    ASSERT_EQ(tk_api_dispatch_prebuffer_attach(d, pb), 0);
    // gop 30 with 70 frames puts key frames at 0, 30 and 60.
    std::vector<TestFrame> frames = encode_frames(10, 320, 180, 70, 30); // key frames at 0, 30, 60
    const std::vector<uint8_t> audio(256, 0xd5);

    // 2.4 s of main video, audio and sub video, injected at once (time stamps 40 ms apart).
    struct Expect {
        int codec, type;
        uint64_t ts;
        const std::vector<uint8_t> *data;
    };
    std::vector<Expect> buffered;
    for (int i = 0; i < 60; i++) {
        uint64_t t = 10000 + (uint64_t)i * 40;
        const TestFrame &f = frames[i];
        int type = f.key ? 0 : 1;
        // Only injects whose second argument is 1 are buffered; the slot 1 copy with 0 is not.
        tk_api_dispatch_inject(d, 1, 0, 10, type, f.data.data(), (uint32_t)f.data.size(), t, t);
        tk_api_dispatch_inject(d, 0, 1, 10, type, f.data.data(), (uint32_t)f.data.size(), t, t); // not buffered
        // Worked: key frame 30 is at t=11200 and frame 55 at t=12200, 1000 ms later.
        if (i >= 30) // a main packet 1 s after the key frame at 30 drops what came before it
            buffered.push_back({10, type, t, &f.data});
        if (i % 2 == 0) {
            // Audio goes with every other frame at t+1, so it sorts just after its video frame.
            tk_api_dispatch_inject(d, 1, 3, 105, 10, audio.data(), (uint32_t)audio.size(), t + 1, t + 1);
            if (i >= 30)
                buffered.push_back({105, 10, t + 1, &audio});
        }
    }
    Recording rec;
    ASSERT_EQ(tk_api_prebuffer_set_callback(pb, Recording::send, &rec), 0);
    ASSERT_EQ(tk_api_prebuffer_start(pb), 0);
    // 30 main frames (30..59) plus 15 audio packets gives 45 buffered items.
    ASSERT_TRUE(rec.wait_for(buffered.size()));
    // The callback cannot be replaced while the sending thread runs.
    EXPECT_EQ(tk_api_prebuffer_set_callback(pb, Recording::send, &rec), -1) << "not while sending";
    // Let the thread find the queue empty: from then on packets are live.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Live: ten main frames 40 ms apart.
    for (int i = 60; i < 70; i++) {
        uint64_t t = 10000 + (uint64_t)i * 40;
        const TestFrame &f = frames[i];
        // Frame 60 is a key frame; the 40 ms sleep keeps live packets at stream pace.
        tk_api_dispatch_inject(d, 1, 0, 10, f.key ? 0 : 1, f.data.data(), (uint32_t)f.data.size(), t, t);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(rec.wait_for(buffered.size() + 10));
    auto t0 = Clock::now();
    EXPECT_EQ(tk_api_prebuffer_stop(pb), 0);
    // Stopping must not wait on a slow sender loop.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    // Gives a late send time to land before items is read without its mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_EQ(rec.items.size(), buffered.size() + 10);

    for (size_t i = 0; i < buffered.size(); i++) {
        SCOPED_TRACE("buffered " + std::to_string(i));
        const auto &got = rec.items[i];
        EXPECT_EQ(got.codec, buffered[i].codec);
        EXPECT_EQ(got.type, buffered[i].type);
        EXPECT_EQ(got.ts, buffered[i].ts);
        EXPECT_EQ(got.live, 0);
        EXPECT_EQ(got.data, *buffered[i].data);
    }
    EXPECT_EQ(rec.items[0].type, 0) << "starts at a main key frame";
    auto backlog = rec.items[buffered.size() - 1].at - rec.items[0].at;
    // 45 items at 2 ms gives at least 88 ms; the upper bound 1800 ms is the stream's own pace.
    EXPECT_GE(backlog, std::chrono::milliseconds(2 * (buffered.size() - 1))) << "paced 2 ms apart";
    EXPECT_LT(backlog, std::chrono::milliseconds(40 * buffered.size())) << "not at stream pace";
    for (size_t i = buffered.size(); i < rec.items.size(); i++) {
        EXPECT_EQ(rec.items[i].live, 1) << "live after the backlog";
        // The first live item (i=45) is frame 60 at 10000 + 60*40 = 12400.
        EXPECT_EQ(rec.items[i].ts, 10000 + (uint64_t)(60 + i - buffered.size()) * 40);
    }
    EXPECT_EQ(tk_api_prebuffer_set_callback(pb, nullptr, &rec), 0) << "idle again";
    tk_api_dispatch_prebuffer_detach(d);
    tk_api_prebuffer_close(pb);
    EXPECT_EQ(tk_api_prebuffer_get(), nullptr);
    // A closed handle fails each call with -1 and logs it.
    EXPECT_EQ(tk_api_prebuffer_start(pb), -1) << "a closed handle";
    EXPECT_EQ(tk_api_prebuffer_stop(pb), -1);
    EXPECT_EQ(tk_api_prebuffer_set_callback(pb, nullptr, nullptr), -1);
    EXPECT_NE(tk_test_log_text().find("tk_api_prebuffer_start failed handle is close"), std::string::npos);
}

TEST_F(Dispatch, PreEventRecordingWaitsForAMainKeyFrame)
{
    // Only P frames and audio, so the buffer never holds a main key frame.
    tk_prebuffer *pb = tk_api_prebuffer_open(500);
    ASSERT_EQ(tk_api_dispatch_prebuffer_attach(d, pb), 0);
    const std::vector<uint8_t> p_frame(100, 0x41), audio(100, 0xd5);
    for (int i = 0; i < 20; i++) {
        uint64_t t = 5000 + (uint64_t)i * 40;
        tk_api_dispatch_inject(d, 1, 0, 10, 1, p_frame.data(), (uint32_t)p_frame.size(), t, t);
        tk_api_dispatch_inject(d, 1, 3, 105, 10, audio.data(), (uint32_t)audio.size(), t, t);
    }
    Recording rec;
    tk_api_prebuffer_set_callback(pb, Recording::send, &rec);
    std::string before = tk_test_log_text();
    tk_api_prebuffer_start(pb);
    // 650 ms allows about six retries at 100 ms; the bounds 3..7 absorb scheduling slack.
    std::this_thread::sleep_for(std::chrono::milliseconds(650));
    int failures = tk_test_count(tk_test_log_text().substr(before.size()), "prebuffer_get_buffer failed");
    EXPECT_GE(failures, 3) << "one failure per 100 ms without a key frame";
    EXPECT_LE(failures, 7);
    // Without a key frame nothing is sent, audio included.
    EXPECT_EQ(rec.count(), 0u);
    tk_api_prebuffer_stop(pb);
    tk_api_dispatch_prebuffer_detach(d);
    tk_api_prebuffer_close(pb);
}

// Encoder threads inject while the RTSP side and pre-event recordings come and go:
// the dispatch, pre-event and queue locks are always taken in that order.
TEST_F(Dispatch, ManyInjectorsWithConsumersComingAndGoing)
{
    PacketQueue rtsp_queue(150, 1, 1);
    rtsp_queue.start();
    // Routes pushes into the queue so a consumer thread drains them as the RTSP side would.
    push_queue = &rtsp_queue;
    std::atomic<bool> stop{false};
    std::atomic<long> rtsp_taken{0};
    std::vector<std::thread> threads;
    const std::vector<uint8_t> data(600, 0x41);
    // Slot 1 injects with second argument 0, slots 0 and 3 with 1; video has a key frame every
    // 25th packet, while the 0.5 ms sleep runs far faster than the 40 ms stamps.
    for (int slot : {0, 1, 3}) {
        threads.emplace_back([&, slot] {
            for (uint64_t i = 0; !stop; i++) {
                int type = slot == 3 ? 10 : (i % 25 ? 1 : 0);
                tk_api_dispatch_inject(d, slot != 1, slot, slot == 3 ? 105 : 10, type, data.data(),
                                       (uint32_t)data.size(), i * 40, i * 40);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    // Unrefs each packet so the queue's references are released as they are counted.
    threads.emplace_back([&] {
        AVPacket *p = av_packet_alloc();
        while (!stop) {
            if (rtsp_queue.get_timeout(p, nullptr, 20000) == 1) {
                rtsp_taken++;
                av_packet_unref(p);
            }
        }
        av_packet_free(&p);
    });
    // Keeps attaching for 15 ms and detaching for 5 ms while injects run.
    threads.emplace_back([&] {
        int server;
        while (!stop) {
            tk_api_dispatch_rtsp_attach(d, &server);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            tk_api_dispatch_rtsp_detach(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Recording rec;
    // Each round opens, attaches and arms a pre-buffer, fills it for 60 ms, records for 120 ms,
    // then tears it down.
    for (int round = 0; round < 4; round++) {
        tk_prebuffer *pb = tk_api_prebuffer_open(500);
        ASSERT_NE(pb, nullptr);
        tk_api_dispatch_prebuffer_attach(d, pb);
        tk_api_prebuffer_set_callback(pb, Recording::send, &rec);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        tk_api_prebuffer_start(pb);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        tk_api_prebuffer_stop(pb);
        tk_api_prebuffer_set_callback(pb, nullptr, nullptr);
        if (round % 2)
            tk_api_dispatch_prebuffer_detach(d);
        tk_api_prebuffer_close(pb); // even rounds: still attached, the dispatch must not reach it
        tk_api_dispatch_prebuffer_detach(d);
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    // Cleared only after every injector has joined, since rtsp_queue is local and a later push
    // must not reach it.
    push_queue = nullptr;
    EXPECT_GT(rtsp_taken, 50);
    EXPECT_GT(rec.count(), 20u);
}
