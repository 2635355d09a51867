// The library's parts in one process: the event loop, the log hook and clock,
// the port allocator, packetisation by the H.264/H.265 and G.711 sinks (read back
// from the other end of a socket pair), pacing and the extra channel, the fmtp
// lines, streamed Base64, and the Transport and URL parsing.
#include "base64.h"
#include "h264or5_framer.h"
#include "h264or5_rtp_sink.h"
#include "net_socket.h"
#include "rtsp_request.h"
#include "rtsp_transport.h"
#include "simple_rtp_sink.h"
#include "tcp_stream_socket.h"
#include "tk_live_clock.h"
#include "tk_live_log.h"
#include "tk_test_clock.h"
#include "tk_wallclock.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tkrtsp;

namespace {

struct Loop {
    // Owns one scheduler and its environment; the destructor reclaims the environment before
    // deleting the scheduler it was built on. Each test builds its own Loop, so no event state
    // carries over between tests.
    BasicTaskScheduler *scheduler = BasicTaskScheduler::createNew(10000);
    UsageEnvironment *env = BasicUsageEnvironment::createNew(*scheduler);
    // Stop flag that doEventLoop polls. It must be reset to 0 before each run, because stop leaves
    // it at 1.
    volatile char watch = 0;
    ~Loop()
    {
        env->reclaim();
        delete scheduler;
    }
    void run() { scheduler->doEventLoop(&watch); }
    // Static with a void pointer so it fits the scheduler's callback signature and can be passed
    // as a task or an after-playing function. The atomic release store lets another thread end the
    // loop.
    static void stop(void *loop) { __atomic_store_n(&static_cast<Loop *>(loop)->watch, 1, __ATOMIC_RELEASE); }
};

// Delivers a list of frames at once, then ends.
class ListSource : public FramedSource {
public:
    struct Frame {
        std::string data;
        int64_t ptUs;
        unsigned durationUs;
    };
    ListSource(UsageEnvironment &env, std::vector<Frame> frames) : FramedSource(env), fFrames(std::move(frames)) {}

private:
    // Hands out one frame per call and copies as much as fits in fMaxSize. The microsecond stamp
    // is split into the seconds and microseconds of fPresentationTime, so 1000040000 becomes 1 s
    // and 40 us. Once the list is used up, handleClosure ends playback, and that makes the sink
    // call its after-playing function.
    void doGetNextFrame() override
    {
        if (fNext >= fFrames.size()) {
            handleClosure();
            return;
        }
        const Frame &f = fFrames[fNext++];
        fFrameSize = (unsigned)std::min<size_t>(f.data.size(), fMaxSize);
        memcpy(fTo, f.data.data(), fFrameSize);
        fPresentationTime.tv_sec = f.ptUs / 1000000;
        fPresentationTime.tv_usec = f.ptUs % 1000000;
        fDurationInMicroseconds = f.durationUs;
        FramedSource::afterGetting(this);
    }
    std::vector<Frame> fFrames;
    size_t fNext = 0;
};

// One interleaved frame read back by the client: its channel byte, its body, and its arrival time
// on the library's clock.
struct Received {
    unsigned char channel;
    std::string data;
    int64_t atUs;
};

// Plays source into sink over one end of a socket pair and returns what came
// out of the other end, as interleaved frames with their arrival times.
std::vector<Received> playThroughSocketPair(Loop &loop, MultiFramedRTPSink *sink, FramedSource *source)
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    auto *out = new TcpStreamSocket(*loop.env, sv[0]);
    // Attaches the sink to channel 0 of one end of the pair, which becomes the client's single
    // destination. removeClient(1) below undoes this.
    sink->rtpInterface().addStreamSocket(1, out, 0, sink->addClient(1));
    struct Reader {
        int fd;
        std::string buf;
        std::vector<Received> frames;
        // Drains the nonblocking socket, then splits the buffer into interleaved frames: byte 1 is
        // the channel and bytes 2-3 are a big-endian length. A frame that is only partly buffered
        // stays in buf until more bytes arrive.
        static void onReadable(void *self, int)
        {
            auto *r = static_cast<Reader *>(self);
            char tmp[65536];
            ssize_t n;
            while ((n = read(r->fd, tmp, sizeof tmp)) > 0)
                r->buf.append(tmp, (size_t)n);
            while (r->buf.size() >= 4) {
                size_t len = ((unsigned char)r->buf[2] << 8) | (unsigned char)r->buf[3];
                if (r->buf.size() < 4 + len)
                    break;
                r->frames.push_back({(unsigned char)r->buf[1], r->buf.substr(4, len), tk_live_now_us()});
                r->buf.erase(0, 4 + len);
            }
        }
    } reader{sv[1], "", {}};
    loop.scheduler->turnOnBackgroundReadHandling(sv[1], Reader::onReadable, &reader);
    // Clears any stop left over from an earlier run on the same loop, since Loop::stop only ever
    // sets the flag.
    loop.watch = 0;
    sink->startPlaying(*source, Loop::stop, &loop);
    loop.run();
    // The loop ends as soon as the source closes, but the sink may still hold queued bytes. The
    // steps let the socket flush them before the last read.
    while (out->queuedBytes() > 0)
        loop.scheduler->singleStep(10000);
    // A final direct read collects the bytes that were flushed after the loop ended.
    Reader::onReadable(&reader, 0);
    loop.scheduler->disableBackgroundHandling(sv[1]);
    sink->removeClient(1);
    delete out;
    close(sv[1]);
    return reader.frames;
}

// Fills a unit with random bytes, then writes a valid NAL header. For H.264 that is nal_ref_idc 3
// plus the type; for H.265 it is the type in bits 1-6 and a second header byte of 1, which is
// layer 0 with TemporalIdPlus1 = 1.
std::string randomNal(std::mt19937 &rng, int h, size_t size, unsigned type)
{
    std::string nal(size, '\0');
    for (auto &c : nal)
        c = (char)(rng() & 0xFF);
    if (h == 264) {
        nal[0] = (char)(0x60 | type);
    } else {
        nal[0] = (char)(type << 1);
        if (size > 1)
            nal[1] = 1;
    }
    return nal;
}

// Rebuilds the NAL units of an H.264/H.265 RTP packet sequence (single units and
// fragmentation units).
std::vector<std::string> depacketize(int h, const std::vector<Received> &packets)
{
    std::vector<std::string> nals;
    std::string current;
    for (const auto &p : packets) {
        const std::string &pkt = p.data;
        // Skips the fixed 12-byte RTP header, plus 16 more when the X bit (0x10) is set.
        size_t hdr = 12 + (((unsigned char)pkt[0] & 0x10) ? 16 : 0);
        std::string payload = pkt.substr(hdr);
        unsigned type = h == 264 ? (payload[0] & 0x1F) : (((unsigned char)payload[0] >> 1) & 0x3F);
        // 28 is FU-A for H.264 and 49 is the fragmentation unit for H.265. Any other type is a
        // whole unit carried alone.
        unsigned fu = h == 264 ? 28 : 49;
        if (type != fu) {
            nals.push_back(payload);
            continue;
        }
        size_t fuh = h == 264 ? 1 : 2;
        unsigned char flags = (unsigned char)payload[fuh];
        // The start bit (0x80) rebuilds the original header. For H.264, F and NRI come from the FU
        // indicator and the type from the FU header. For H.265, the F and layer bits of the
        // payload header are kept, the type is put back into bits 1-6, and the second header byte
        // is copied.
        if (flags & 0x80) {
            current.clear();
            if (h == 264) {
                current.push_back((char)((payload[0] & 0xE0) | (flags & 0x1F)));
            } else {
                current.push_back((char)((payload[0] & 0x81) | ((flags & 0x3F) << 1)));
                current.push_back(payload[1]);
            }
        }
        current += payload.substr(fuh + 1);
        // The end bit (0x40) completes the unit.
        if (flags & 0x40)
            nals.push_back(current);
    }
    return nals;
}

bool hasMarker(const std::string &rtp) { return ((unsigned char)rtp[1] & 0x80) != 0; }

// The places of the extra-channel (99) frames among what the client received.
std::vector<size_t> extraChannelAt(const std::vector<Received> &got)
{
    std::vector<size_t> at;
    for (size_t k = 0; k < got.size(); k++)
        if (got[k].channel == 99)
            at.push_back(k);
    return at;
}
// Big-endian readers for the RTP sequence number (bytes 2-3) and timestamp (bytes 4-7).
uint16_t seqOf(const std::string &rtp) { return (uint16_t)((unsigned char)rtp[2] << 8 | (unsigned char)rtp[3]); }
uint32_t tsOf(const std::string &rtp)
{
    return (uint32_t)(unsigned char)rtp[4] << 24 | (uint32_t)(unsigned char)rtp[5] << 16 |
           (uint32_t)(unsigned char)rtp[6] << 8 | (unsigned char)rtp[7];
}

} // namespace

TEST(RtspEventLoop, DelayedTasksRunInDeadlineOrderAndCanBeCancelled)
{
    Loop loop;
    struct Ctx {
        std::vector<int> order;
        int64_t start;
        int64_t at30 = 0;
    } ctx{{}, tk_live_now_us()};
    // Captureless lambdas convert to plain function pointers, so the tasks reach the context
    // through a static rather than a capture.
    static Ctx *c;
    c = &ctx;
    auto &s = *loop.scheduler;
    // Deadlines 100 ms apart: the order holds even when this thread is held up
    // between two of the calls on a loaded machine.
    s.scheduleDelayedTask(300000, [](void *) { c->order.push_back(30); c->at30 = tk_live_now_us(); }, nullptr);
    s.scheduleDelayedTask(100000, [](void *) { c->order.push_back(10); }, nullptr);
    TaskToken cancelled = s.scheduleDelayedTask(150000, [](void *) { c->order.push_back(15); }, nullptr);
    s.scheduleDelayedTask(200000, [](void *) { c->order.push_back(20); }, nullptr);
    s.scheduleDelayedTask(400000, Loop::stop, &loop);
    // Unscheduling resets the caller's token to nullptr, which the next check confirms. Passing
    // that null token again must do nothing.
    s.unscheduleDelayedTask(cancelled);
    EXPECT_EQ(cancelled, nullptr);
    TaskToken stale = cancelled;
    s.unscheduleDelayedTask(stale); // harmless
    loop.run();
    EXPECT_EQ(ctx.order, (std::vector<int>{10, 20, 30}));
    // The upper bound allows a full second of delay on a loaded machine while still catching a
    // timer that fires far too late.
    EXPECT_GE(ctx.at30 - ctx.start, 300000);
    EXPECT_LT(ctx.at30 - ctx.start, 1300000);
}

TEST(RtspEventLoop, WorkPostedFromThreadsRunsOnceOnTheLoopThread)
{
    Loop loop;
    int count = 0;
    bool offThread = false;
    std::atomic<int> posters{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; i++)
                loop.scheduler->post([&] {
                    count++;
                    offThread |= !loop.scheduler->inLoopThread();
                });
            // Only the last thread to finish posts the stop, after all 4000 increments have been
            // queued by the four threads. Reaching exactly 4000 then relies on posted work running
            // in order before the stop ends the loop.
            if (--posters == 0)
                loop.scheduler->post([&] { Loop::stop(&loop); });
        });
    loop.run();
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(count, 4000);
    EXPECT_FALSE(offThread);
}

TEST(RtspEventLoop, WatchFlagSetElsewhereEndsTheLoop)
{
    Loop loop;
    // The loop runs on this thread, so its id lets the setter measure how long this thread has
    // waited for a CPU.
    const pid_t loop_thread = gettid();
    std::atomic<int64_t> set_at{0}, waited_before{0};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waited_before = tk_test_thread_waited_us(loop_thread);
        set_at = tk_live_now_us();
        Loop::stop(&loop);
    });
    int64_t t0 = tk_live_now_us();
    loop.run();
    int64_t end = tk_live_now_us();
    int64_t waited = tk_test_thread_waited_us() - waited_before;
    setter.join();
    // The loop ran at least until the setter slept 50 ms, minus 5 ms of clock slack.
    EXPECT_GE(end - t0, 45000);
    // From the flag to the loop's end, less what the loop's thread spent waiting
    // for a core meanwhile: on a loaded machine that wait is the scheduler's.
    int64_t noticed = end - set_at - waited;
    EXPECT_LT(noticed, 100000) << "the loop must notice within its 10 ms granularity: it ended " << end - set_at
                               << " us after the flag, " << waited << " us of them waiting for a core";
}

TEST(RtspLogAndClock, LogHookLevelsAndMonotonicClock)
{
    static std::vector<std::pair<int, std::string>> lines;
    // The hook gets a level and the raw format arguments. Writes to stderr come in at level 1 and
    // writes to stdout at level 0, as the expected lines show.
    tk_live_set_log_func([](int level, const char *fmt, va_list ap) {
        char text[256];
        vsnprintf(text, sizeof text, fmt, ap);
        lines.emplace_back(level, text);
    });
    tk_live_fprintf(stderr, "failed %d\n", 1);
    tk_live_fprintf(stdout, "note %s\n", "x");
    // Clearing the hook before the check stops later logging from landing in the static vector.
    tk_live_set_log_func(nullptr);
    EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{1, "failed 1\n"}, {0, "note x\n"}}));

    // Setting the camera's time of day moves nothing on the library's clock.
    struct timeval y2k = {946684800, 0};
    ASSERT_EQ(tk_wallclock_set(&y2k), 0);
    struct timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    int64_t live = tk_live_now_us();
    // tk_live_now_us must track CLOCK_MONOTONIC within 20 ms, whatever the wall clock was just set
    // to.
    EXPECT_NEAR((double)live, (double)mono.tv_sec * 1e6 + mono.tv_nsec / 1000, 20000.0);
}

TEST(RtspPorts, PairsAreEvenOddAndSkipBusyPorts)
{
    // Hold the odd half of the first pair: the whole pair must be skipped.
    int held = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(6971);
    ASSERT_EQ(bind(held, (struct sockaddr *)&a, sizeof a), 0);
    Groupsock *rtp1, *rtcp1, *rtp2, *rtcp2;
    // Both calls start at 6970. The first finds 6971 busy and skips the whole pair to 6972/6973.
    // The second skips that pair too, because rtp1 and rtcp1 still hold it, and gets 6974/6975.
    ASSERT_TRUE(allocateUdpPortPair(6970, rtp1, rtcp1));
    ASSERT_TRUE(allocateUdpPortPair(6970, rtp2, rtcp2));
    EXPECT_EQ(rtp1->port(), 6972);
    EXPECT_EQ(rtcp1->port(), 6973);
    EXPECT_EQ(rtp2->port(), 6974);
    EXPECT_EQ(rtcp2->port(), 6975);
    delete rtp1;
    delete rtcp1;
    delete rtp2;
    delete rtcp2;
    close(held);
}

// NAL units of random sizes (1 byte to 600 kB) come back whole from the packets;
// no packet exceeds 1416 bytes; the marker bit is on the last packet of each
// coded slice only; every packet of a unit has the unit's time stamp.
TEST(RtspSinks, VideoUnitsRoundTripThroughFragmentation)
{
    for (int h : {264, 265}) {
        for (bool extension : {false, true}) {
            SCOPED_TRACE(std::to_string(h) + (extension ? " with extension" : ""));
            Loop loop;
            // A seed per combination makes each run reproducible while the four runs still differ.
            std::mt19937 rng(h + extension);
            // Without the extension, maxPayload is 1416 - 12 = 1404; with it, 1388. The sizes
            // probe either side of that limit, a unit that needs three fragments, and one very
            // large unit.
            unsigned maxPayload = 1416 - 12 - (extension ? 16 : 0);
            std::vector<size_t> sizes = {2, 3, maxPayload - 1, maxPayload, maxPayload + 1, maxPayload * 2 + 5, 600000};
            for (int i = 0; i < 40; i++)
                sizes.push_back(2 + rng() % 30000);
            std::vector<ListSource::Frame> frames;
            std::vector<bool> vcl;
            for (size_t i = 0; i < sizes.size(); i++) {
                // Every third unit is non-VCL (SEI, type 6 for H.264 or 39 for H.265), which tests
                // that the marker skips units that are not slices.
                bool slice = i % 3 != 0;
                unsigned type = h == 264 ? (slice ? 1 : 6) : (slice ? 1 : 39);
                frames.push_back({randomNal(rng, h, sizes[i], type), 1000000 + (int64_t)i * 40000, 0});
                vcl.push_back(slice);
            }
            FramedSource *source = new ListSource(*loop.env, frames);
            H264or5VideoStreamFramer *framer;
            H264or5VideoRTPSink *sink;
            Groupsock gs(-1, 0);
            if (h == 264) {
                framer = H264VideoStreamDiscreteFramer::createNew(*loop.env, source);
                sink = H264VideoRTPSink::createNew(*loop.env, &gs, 96, 700000, extension);
            } else {
                framer = H265VideoStreamDiscreteFramer::createNew(*loop.env, source);
                sink = H265VideoRTPSink::createNew(*loop.env, &gs, 96, 700000, extension);
            }
            std::vector<Received> packets = playThroughSocketPair(loop, sink, framer);
            std::vector<std::string> nals = depacketize(h, packets);
            ASSERT_EQ(nals.size(), frames.size());
            for (size_t i = 0; i < nals.size(); i++)
                ASSERT_TRUE(nals[i] == frames[i].data) << "unit " << i << " of " << sizes[i] << " bytes";

            size_t unit = 0;
            for (size_t k = 0; k < packets.size(); k++) {
                const std::string &p = packets[k].data;
                EXPECT_LE(p.size(), 1416u);
                EXPECT_EQ(((unsigned char)p[0] & 0x10) != 0, extension);
                if (k > 0) {
                    // Sequence numbers must rise by exactly one across all packets, including
                    // wrap-around through the uint16_t cast.
                    EXPECT_EQ(seqOf(p), (uint16_t)(seqOf(packets[k - 1].data) + 1));
                    // 40 ms between units at 90 kHz; none within a unit.
                    uint32_t step = tsOf(p) - tsOf(packets[k - 1].data);
                    EXPECT_TRUE(step == 0 || step == 3600) << step;
                }
                size_t hdr = 12 + (extension ? 16 : 0);
                unsigned type = h == 264 ? (p[hdr] & 0x1F) : (((unsigned char)p[hdr] >> 1) & 0x3F);
                unsigned fuFlags = (unsigned char)p[hdr + (h == 264 ? 1 : 2)];
                // A packet ends a unit when it is not a fragment, or when it is a fragment with
                // the end bit set. The unit counter advances only there, so vcl[unit] always names
                // the unit this packet belongs to.
                bool ends = type != (h == 264 ? 28u : 49u) || (fuFlags & 0x40);
                EXPECT_EQ(hasMarker(p), ends && vcl[unit]) << "packet " << k << " of unit " << unit;
                if (ends)
                    unit++;
            }
            Medium::close(sink);
            Medium::close(framer);
        }
    }
}

TEST(RtspSinks, PresentationTimeExtensionBytes)
{
    unsigned char ext[TK_RTP_PTS_EXTENSION_SIZE];
    tk_rtp_pts_extension({1700000000, 250000}, ext);
    const unsigned char expected[] = {0xAB, 0xAC, 0x00, 0x03, 0x00, 0x00, 0x01, 0x8B,
                                      0xCF, 0xE5, 0x68, 0xFA, 0x00, 0x0C, 0x00, 0x00};
    EXPECT_EQ(memcmp(ext, expected, sizeof expected), 0);

    // In packets: right after the 12-byte header, from the unit's presentation time.
    Loop loop;
    Groupsock gs(-1, 0);
    auto *source = new ListSource(*loop.env, {{std::string("\x65\x88\x84\x00", 4), 1700000000250000LL, 0}});
    auto *framer = H264VideoStreamDiscreteFramer::createNew(*loop.env, source);
    auto *sink = H264VideoRTPSink::createNew(*loop.env, &gs, 96, 0, true);
    std::vector<Received> packets = playThroughSocketPair(loop, sink, framer);
    ASSERT_EQ(packets.size(), 1u);
    // 0x90 is RTP version 2 with the X bit set and no CSRCs. The 16 extension bytes follow at
    // offset 12 and the NAL unit at 28.
    EXPECT_EQ((unsigned char)packets[0].data[0], 0x90);
    EXPECT_EQ(packets[0].data.substr(12, 16), std::string((const char *)expected, 16));
    EXPECT_EQ(packets[0].data.substr(28), std::string("\x65\x88\x84\x00", 4));
    Medium::close(sink);
    Medium::close(framer);
}

// G.711 frames of 320 bytes: four to a packet (up to the preferred size), time
// stamps advancing by the samples of a packet, never a marker bit.
TEST(RtspSinks, AudioFramesPackedSeveralToAPacket)
{
    Loop loop;
    Groupsock gs(-1, 0);
    std::vector<ListSource::Frame> frames;
    std::string all;
    for (int i = 0; i < 12; i++) {
        std::string f(320, (char)('a' + i));
        frames.push_back({f, 2000000 + i * 40000, 40000});
        all += f;
    }
    // Payload type 8 at 8000 Hz, one channel, with 10000 as the preferred packet budget that
    // bufferSize reports rounded up.
    auto *sink = SimpleRTPSink::createNew(*loop.env, &gs, 8, 8000, "audio", "PCMA", 1, true, true, 10000, false);
    EXPECT_EQ(sink->rtpmapLine(), "a=rtpmap:8 PCMA/8000\r\n");
    // 7 × 1416 = 9912 falls short of 10000, so the buffer gets 8 packets, 11328 bytes.
    EXPECT_EQ(sink->bufferSize(), 8u * 1416) << "10000 bytes rounded up to whole packets";
    auto *source = new ListSource(*loop.env, frames);
    std::vector<Received> packets = playThroughSocketPair(loop, sink, source);
    Medium::close(sink);
    Medium::close(source);
    // Four 320-byte frames give 12 + 1280 = 1292 bytes, and a fifth would make 1612, over 1416. So
    // 12 frames make 3 packets, and the timestamp moves 1280 samples, one byte per sample at 8000
    // Hz.
    ASSERT_EQ(packets.size(), 3u);
    std::string payload;
    for (size_t k = 0; k < packets.size(); k++) {
        const std::string &p = packets[k].data;
        EXPECT_EQ(p.size(), 12u + 4 * 320);
        EXPECT_EQ((unsigned char)p[1], 8) << "payload type 8, no marker";
        if (k > 0) {
            EXPECT_EQ(tsOf(p) - tsOf(packets[k - 1].data), 1280u);
        }
        payload += p.substr(12);
    }
    EXPECT_EQ(payload, all);
}

// A frame's packets leave back to back; the pause comes after the frame's last
// packet and lasts the frame's duration; a pending extra text leaves at the
// start of that pause, the newest one only, once; 1024 bytes and more are refused.
TEST(RtspSinks, PacingAndExtraChannel)
{
    Loop loop;
    Groupsock gs(-1, 0);
    std::mt19937 rng(7);
    std::vector<ListSource::Frame> frames;
    for (int i = 0; i < 3; i++) {
        // Each SEI carries the 300 ms duration and shares its slice's timestamp. The 5000-byte
        // slice (4999 after its header) needs four FU-A packets of up to 1402 payload bytes each.
        frames.push_back({randomNal(rng, 264, 30, 6), 3000000 + i * 300000, 300000}); // SEI, carries the duration
        frames.push_back({randomNal(rng, 264, 5000, 1), 3000000 + i * 300000, 0});     // slice in 4 packets
    }
    auto *framer = H264VideoStreamDiscreteFramer::createNew(*loop.env, new ListSource(*loop.env, frames));
    auto *sink = H264VideoRTPSink::createNew(*loop.env, &gs, 96, 0, false);
    // Only the newest text is kept. The 1024-byte one is refused and leaves the 10-byte text in
    // place.
    sink->setExtraData("older", 5);
    sink->setExtraData("alarm text", 10);
    std::string big(1024, 'x');
    sink->setExtraData(big.data(), 1024);
    EXPECT_EQ(sink->extraDataLength(), 10);
    std::vector<Received> got = playThroughSocketPair(loop, sink, framer);

    std::vector<size_t> extra = extraChannelAt(got);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(got[extra[0]].data, "alarm text");
    // Index 5 puts the text after the SEI at 0 and the slice packets at 1-4, so it leaves just
    // after the first marker packet, got[4].
    ASSERT_EQ(extra[0], 5u) << "after the first frame's SEI and four slice packets";
    EXPECT_TRUE(hasMarker(got[4].data));

    std::vector<Received> rtp;
    for (auto &r : got)
        if (r.channel == 0)
            rtp.push_back(r);
    // Three SEI packets and three four-packet slices make 15 RTP packets.
    ASSERT_EQ(rtp.size(), 15u);
    for (size_t k = 1; k < rtp.size(); k++) {
        int64_t gap = rtp[k].atUs - rtp[k - 1].atUs;
        // Generous bounds: a loaded machine may hold the reader up for a while.
        if (hasMarker(rtp[k - 1].data))
            EXPECT_GE(gap, 200000) << "no pause after the end of a frame";
        else
            EXPECT_LT(gap, 100000) << "a pause inside a frame";
    }
    Medium::close(sink);
    Medium::close(framer);
}

// Frames without durations keep the sink behind its schedule, as frames that
// arrive slower than their nominal rate do: it never pauses, and a pending text
// still leaves right after the picture's last packet.
TEST(RtspSinks, ExtraTextLeavesBetweenPicturesOfASinkThatNeverPauses)
{
    Loop loop;
    Groupsock gs(-1, 0);
    std::mt19937 rng(9);
    std::vector<ListSource::Frame> frames;
    for (int i = 0; i < 3; i++)
        frames.push_back({randomNal(rng, 264, 5000, 1), 3000000 + i * 40000, 0}); // 4 packets each
    auto *framer = H264VideoStreamDiscreteFramer::createNew(*loop.env, new ListSource(*loop.env, frames));
    auto *sink = H264VideoRTPSink::createNew(*loop.env, &gs, 96, 0, false);
    sink->setExtraData("alarm text", 10);
    std::vector<Received> got = playThroughSocketPair(loop, sink, framer);
    std::vector<size_t> extra = extraChannelAt(got);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(got[extra[0]].data, "alarm text");
    EXPECT_EQ(extra[0], 4u) << "after the first picture's four packets";
    // Three pictures of four packets plus one text frame make 13.
    EXPECT_EQ(got.size(), 13u);
    Medium::close(sink);
    Medium::close(framer);
}

TEST(RtspSinks, FmtpLinesFromParameterSets)
{
    Loop loop;
    Groupsock gs(-1, 0);
    // An SPS whose profile bytes hide an emulation-prevention byte.
    const unsigned char sps[] = {0x67, 0x00, 0x00, 0x03, 0x1E, 0xAB};
    const unsigned char pps[] = {0x68, 0xCE};
    auto *h264 = H264VideoRTPSink::createNew(*loop.env, &gs, 96, 0, false, sps, sizeof sps, pps, sizeof pps);
    EXPECT_STREQ(h264->auxSDPLine(),
                 "a=fmtp:96 packetization-mode=1;profile-level-id=00001E;sprop-parameter-sets=ZwAAAx6r,aM4=\r\n");
    // Without parameter sets, H.264 still gets an fmtp line with only the packetization mode.
    auto *bare = H264VideoRTPSink::createNew(*loop.env, &gs, 97, 0, false);
    EXPECT_STREQ(bare->auxSDPLine(), "a=fmtp:97 packetization-mode=1\r\n");
    auto *fromText = H264VideoRTPSink::createNew(*loop.env, &gs, 98, 0, false, "Z2QAHqw=,aM4=");
    EXPECT_NE(std::string(fromText->auxSDPLine()).find("profile-level-id=64001E;sprop-parameter-sets=Z2QAHqw=,aM4="),
              std::string::npos);

    // level-id 93 comes straight from byte 17. The remaining bytes up to 24 stay zero and are
    // encoded as they are into sprop-vps.
    unsigned char vps[24] = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 93};
    const unsigned char hsps[] = {0x42, 0x01, 0x01};
    const unsigned char hpps[] = {0x44, 0x01, 0xC1};
    auto *h265 = H265VideoRTPSink::createNew(*loop.env, &gs, 96, 0, false, vps, sizeof vps, hsps, sizeof hsps, hpps,
                                             sizeof hpps);
    EXPECT_EQ(std::string(h265->auxSDPLine()),
              "a=fmtp:96 profile-space=0;profile-id=1;tier-flag=0;level-id=93;interop-constraints=900000000000;"
              "sprop-vps=" + base64Encode(vps, sizeof vps) + ";sprop-sps=QgEB;sprop-pps=RAHB\r\n");
    auto *h265bare = H265VideoRTPSink::createNew(*loop.env, &gs, 96, 0, false);
    // Without parameter sets, H.265 gives no fmtp line at all, unlike the bare H.264 sink.
    EXPECT_EQ(h265bare->auxSDPLine(), nullptr);
    for (Medium *m : std::vector<Medium *>{h264, bare, fromText, h265, h265bare})
        Medium::close(m);
}

// Requests encoded one by one (each with its own padding) decode the same in any
// split of the stream; a byte outside the alphabet stops it.
TEST(RtspTunnelDecoder, Base64SplitAnywhere)
{
    std::string a = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", b = "CMD * RTSP/1.0\r\nCSeq: 2\r\n\r\nx";
    // Each request keeps its own padding and a CRLF sits between them. The decoder must therefore
    // restart after padding and skip the line break.
    std::string stream = base64Encode(a) + "\r\n" + base64Encode(b);
    // Every cut point from 0 to the full length is tried, including empty first and second feeds.
    for (size_t cut = 0; cut <= stream.size(); cut++) {
        Base64StreamDecoder d;
        std::string out;
        ASSERT_TRUE(d.feed(stream.data(), cut, out));
        ASSERT_TRUE(d.feed(stream.data() + cut, stream.size() - cut, out));
        ASSERT_EQ(out, a + b) << "cut at " << cut;
    }
    Base64StreamDecoder bytewise;
    std::string out;
    for (char c : stream)
        ASSERT_TRUE(bytewise.feed(&c, 1, out));
    EXPECT_EQ(out, a + b);
    // Rejected cases: a character outside the alphabet, padding at the start, data after padding,
    // and three pad characters.
    for (std::string bad : {"QUJD!", "=QUJ", "QQ=Q", "Q==="}) {
        Base64StreamDecoder d;
        std::string o;
        EXPECT_FALSE(d.feed(bad.data(), bad.size(), o)) << bad;
    }
}

TEST(RtspParsing, TransportHeaders)
{
    const struct {
        const char *header;
        bool ok, tcp;
        int a, b; // client ports (UDP) or channels (TCP)
    } cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001", true, false, 5000, 5001},
        {"RTP/AVP/UDP;unicast;client_port=5000;mode=play", true, false, 5000, 5001},
        {"RTP/AVP/TCP;unicast;interleaved=4-5", true, true, 4, 5},
        {"RTP/AVP/TCP;unicast", true, true, -1, -1},
        {"RTP/AVP;multicast;port=5000-5001,RTP/AVP/TCP;unicast;interleaved=0-1", true, true, 0, 1},
        {"RTP/AVP;unicast;client_port=0-1", false, false, 0, 0},
        {"RTP/AVP;unicast;client_port=70000-70001", false, false, 0, 0},
        {"RTP/AVP;unicast;client_port=5000-x", false, false, 0, 0},
        {"RTP/AVP/TCP;interleaved=300-301", false, false, 0, 0},
        {"RAW/RAW/UDP;unicast;client_port=1-2", false, false, 0, 0},
        {"RTP/AVP;unicast", false, false, 0, 0},
        {"", false, false, 0, 0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.header);
        TransportRequest r;
        ASSERT_EQ(parseTransportHeader(t.header, r), t.ok);
        if (!t.ok)
            continue;
        EXPECT_EQ(r.tcp, t.tcp);
        EXPECT_EQ(t.tcp ? r.rtpChannel : (int)r.clientRTPPort, t.a);
        EXPECT_EQ(t.tcp ? r.rtcpChannel : (int)r.clientRTCPPort, t.b);
    }
}

TEST(RtspParsing, RequestUrls)
{
    const struct {
        const char *url, *pre, *suffix;
    } cases[] = {
        {"*", "", "*"},
        {"rtsp://10.0.0.1:554/md0_0", "", "md0_0"},
        {"rtsp://10.0.0.1/stream1/", "", "stream1"},
        {"rtsp://10.0.0.1/md0_0/track2", "md0_0", "track2"},
        {"rtsp://10.0.0.1", "", ""},
        {"/a/b/c", "a/b", "c"},
    };
    for (const auto &t : cases) {
        std::string pre, suffix;
        parseRTSPRequestURL(t.url, pre, suffix);
        EXPECT_EQ(pre, t.pre) << t.url;
        EXPECT_EQ(suffix, t.suffix) << t.url;
    }
}
