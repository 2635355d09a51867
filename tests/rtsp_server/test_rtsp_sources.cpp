// The stream sources and the SDP lines in one process: NAL walking, the send-rate
// table, injection (durations, key-frame wait, parameter sets) and delivery on
// the library's event loop, audio conversion, and the fmtp lines.
#include "base64.h"
#include "h264or5_nal.h"
#include "tk_api_dispatch.h"
#include "tk_g711.h"
#include "tk_live_clock.h"
#include "tk_rtsp_nal.h"
#include "tk_rtsp_send_rate.h"
#include "tk_rtsp_stream_source.h"
#include "tk_rtsp_subsession.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tkrtsp;

namespace {

// Owns one event loop for a test. The scheduler is declared first because members are built in
// declaration order and the environment is created from it.
struct Loop {
    BasicTaskScheduler *scheduler = BasicTaskScheduler::createNew(10000);
    UsageEnvironment *env = BasicUsageEnvironment::createNew(*scheduler);
    // The environment is reclaimed before the scheduler it was built on is deleted.
    ~Loop()
    {
        env->reclaim();
        delete scheduler;
    }
};

// Filled by afterGetting. done ends readFrame's wait. data first holds only the delivered size;
// readFrame then copies that many bytes in from its buffer.
struct Delivered {
    bool done = false;
    std::string data;
    struct timeval pts = {0, 0};
    unsigned durationUs = 0;
};

// The unnamed argument is the truncated byte count, which is ignored. Only the frame's size, time
// and duration are recorded here.
void afterGetting(void *clientData, unsigned frameSize, unsigned, struct timeval pts, unsigned durationUs)
{
    auto *d = static_cast<Delivered *>(clientData);
    d->done = true;
    d->data.resize(frameSize);
    d->pts = pts;
    d->durationUs = durationUs;
}

// One frame from the source into a buffer of maxSize bytes, running the loop for
// at most timeoutMs; false when none came.
bool readFrame(Loop &loop, FramedSource &source, Delivered &d, unsigned maxSize = 65536, int timeoutMs = 300)
{
    // A single static 1 MiB buffer is shared by every call, so reads must not overlap. maxSize
    // bounds what the source may write into it.
    static unsigned char buffer[1 << 20];
    // Reset first, so a done flag left by the previous frame cannot end this wait at once.
    d = Delivered();
    source.getNextFrame(buffer, maxSize, afterGetting, &d, nullptr, nullptr);
    // With the default 300 ms the loop runs in steps of at most 5 ms until the callback fires or
    // 300000 us pass.
    int64_t end = tk_live_now_us() + timeoutMs * 1000;
    while (!d.done && tk_live_now_us() < end)
        loop.scheduler->singleStep(5000);
    if (!d.done) {
        // Cancels the pending request, so the next getNextFrame does not find the source still
        // waiting for data.
        source.stopGettingFrames();
        return false;
    }
    d.data.assign((const char *)buffer, d.data.size());
    return true;
}

// Prefixes a four-byte start code, as the sources expect at the start of each unit.
std::string sc(const std::string &nal) { return std::string("\0\0\0\1", 4) + nal; }

// The time goes into both dts and pts, in microseconds as given. The caller frees the packet with
// av_packet_free.
AVPacket *packet(const std::string &bytes, int64_t dtsUs, bool key, int streamIndex = 0)
{
    AVPacket *p = av_packet_alloc();
    av_new_packet(p, (int)bytes.size());
    memcpy(p->data, bytes.data(), bytes.size());
    p->dts = p->pts = dtsUs;
    p->stream_index = streamIndex;
    if (key)
        p->flags |= AV_PKT_FLAG_KEY;
    return p;
}

// Frees the packet as soon as the source's result is back, so a test passes only if the source
// keeps its own copy of what it queues.
int injectVideo(VideoStreamSource &s, const std::string &bytes, int64_t dtsUs, bool key)
{
    AVPacket *p = packet(bytes, dtsUs, key);
    int ret = s.injectVideoEs(p);
    av_packet_free(&p);
    return ret;
}

// H.264 parameter sets and an SEI. They are used by the key-frame tests and by the SDP test, which
// expects its profile-level-id from kSps.
const std::string kSps = std::string("\x67\x42\xC0\x1E\xAB\x40\x50\x1E\xD0\x80", 10);
const std::string kPps = std::string("\x68\xCE\x3C\x80", 4);
const std::string kSei = std::string("\x06\x05\x01\x02\x80", 5);

// size counts the header byte: slice(0x41, 20, 1) is 0x41 followed by 19 bytes of 0x01. size must
// be at least 1.
std::string slice(uint8_t header, int size, int fill)
{
    return std::string(1, (char)header) + std::string((size_t)size - 1, (char)fill);
}

// Each test calls open; TearDown closes the source through Medium::close.
struct VideoFixture : ::testing::Test {
    Loop loop;
    VideoStreamSource *source = nullptr;
    void open(int streamId = 0, int codec = 264)
    {
        rtsp_video_info info = {streamId, codec, 640, 360, 0};
        source = new VideoStreamSource(*loop.env, info);
    }
    void TearDown() override { Medium::close(source); }
};

} // namespace

// tk_next_nal_unit reports a unit's offset and length and where to resume. The walk ends when it
// returns false.
TEST(RtspNal, UnitsBetweenStartCodes)
{
    const struct {
        const char *what;
        std::string stream;
        std::vector<std::string> units;
    } cases[] = {
        {"four-byte codes", sc("\x67\x01") + sc("\x68\x02"), {"\x67\x01", "\x68\x02"}},
        {"three-byte codes", std::string("\0\0\1\x41\x09", 5) + std::string("\0\0\1\x06\x07", 5),
         {"\x41\x09", "\x06\x07"}},
        {"trailing zeros removed", sc(std::string("\x65\x01\0\0", 4)) + sc("\x41"), {"\x65\x01", "\x41"}},
        {"garbage before the first code", std::string("\x12\x34\0\0\1\x41\x05", 7), {"\x41\x05"}},
        {"no start code", std::string("\x41\x05\x00\x01", 4), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        const uint8_t *d = (const uint8_t *)c.stream.data();
        int64_t off = 0, nal, len, next;
        while (tk_next_nal_unit(d, (int64_t)c.stream.size(), off, &nal, &len, &next)) {
            got.emplace_back((const char *)d + nal, (size_t)len);
            // Each step must move forward; otherwise the loop would never end.
            ASSERT_GT(next, off);
            off = next;
        }
        EXPECT_EQ(got, c.units);
    }
    const uint8_t one_zero[] = {0, 1, 0x41};
    EXPECT_EQ(tk_skip_start_code(one_zero, 3, 0), -1) << "a single 00 is no start code";
}

// The factor rises by 0.1 per band of backlog: 0-4 give 1.0, 5-14 give 1.1, 15-29 give 1.2, and so
// on up to 2.0 at 149.
TEST(RtspSendRate, FactorFromBacklog)
{
    const struct {
        int left;
        double rate;
    } table[] = {{0, 1.0}, {4, 1.0}, {5, 1.1}, {14, 1.1}, {15, 1.2}, {29, 1.2}, {30, 1.3}, {134, 1.9}, {149, 2.0}};
    for (const auto &t : table)
        EXPECT_DOUBLE_EQ(tk_rtsp_send_rate_for_backlog(t.left), t.rate) << t.left << " packets left";
    // 3.0 reads back as 2.0, and the following 0.0 leaves that value unchanged.
    tk_rtsp_set_send_rate(3.0);
    EXPECT_DOUBLE_EQ(tk_rtsp_send_rate(), 2.0);
    tk_rtsp_set_send_rate(0.0);
    EXPECT_DOUBLE_EQ(tk_rtsp_send_rate(), 2.0) << "a factor that would divide by zero is refused";
    // Set back to 1.0, since the factor is read through a global getter that BacklogDrainsFaster
    // also checks.
    tk_rtsp_set_send_rate(1.0);
    EXPECT_DOUBLE_EQ(tk_rtsp_send_rate(), 1.0);
}

// Durations come from the dts steps; a live stream's presentation times advance
// by them, a playback stream's are the packets' own.
TEST_F(VideoFixture, DurationsAndPresentationTimes)
{
    // Stream 0 is live and stream 10 is playback. Each gets a fresh source, so the first packet's
    // duration starts from nothing again.
    for (int streamId : {0, 10}) {
        SCOPED_TRACE(streamId);
        if (source)
            Medium::close(source);
        open(streamId);
        // After a start only a key frame is taken, which is why packet 0 is the 0x65 slice.
        source->onStart(1);
        const struct {
            int64_t dts;
            unsigned duration;
        } steps[] = {{1000000, 50000}, {1040000, 40000}, {3040000, 50000}, {3000000, 50000}, {3000000, 0},
                     {3040000, 40000}};
        Delivered d, before;
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
            ASSERT_EQ(injectVideo(*source, sc(slice(i == 0 ? 0x65 : 0x41, 20, 1)), steps[i].dts, i == 0), 0);
            ASSERT_TRUE(readFrame(loop, *source, d));
            EXPECT_EQ(d.durationUs, steps[i].duration) << "packet " << i;
            int64_t pts = tk_live_timeval_us(d.pts);
            if (streamId == 10) {
                EXPECT_EQ(pts, steps[i].dts);
            } else if (i > 0) {
                EXPECT_EQ(pts - tk_live_timeval_us(before.pts), (int64_t)steps[i].duration);
            }
            before = d;
        }
    }
}

TEST_F(VideoFixture, NewClientWaitsForKeyFrame)
{
    open();
    // With no client started, a non-key packet is still accepted.
    EXPECT_EQ(injectVideo(*source, sc(slice(0x41, 30, 2)), 0, false), 0) << "no client yet: nothing waits";
    source->onStart(7);
    EXPECT_EQ(source->queuedPackets(), 0) << "a start flushes what was queued";
    // Once started, a non-key packet ahead of any key frame is refused with -1.
    EXPECT_EQ(injectVideo(*source, sc(slice(0x41, 30, 2)), 40000, false), -1);
    EXPECT_EQ(injectVideo(*source, sc(kSps) + sc(kPps) + sc(slice(0x65, 30, 3)), 80000, true), 0);
    EXPECT_EQ(injectVideo(*source, sc(slice(0x41, 30, 4)), 120000, false), 0);
    Delivered d;
    ASSERT_TRUE(readFrame(loop, *source, d));
    // The key packet is split into units, so the first delivery is the bare SPS without its start
    // code.
    EXPECT_EQ(d.data, kSps) << "delivery starts at the key frame";
}

// A key frame is delivered unit by unit without start codes; a repeated SEI is
// skipped, every slice goes out; only the first unit carries the duration.
TEST_F(VideoFixture, KeyFrameDeliveredUnitByUnit)
{
    open();
    std::string s1 = slice(0x65, 40, 5), s2 = slice(0x65, 50, 6);
    std::string au = sc(kSps) + sc(kPps) + sc(kSei) + sc(s1) + sc(kSei) + sc(s2);
    ASSERT_EQ(injectVideo(*source, au, 0, true), 0);
    std::vector<std::string> want = {kSps, kPps, kSei, s1, s2};
    Delivered d;
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_TRUE(readFrame(loop, *source, d)) << i;
        EXPECT_EQ(d.data, want[i]) << "unit " << i;
        // Only the SPS carries the packet's 50000 us (first packet, no previous dts); the later
        // units of the same picture get 0.
        EXPECT_EQ(d.durationUs, i == 0 ? 50000u : 0u) << "unit " << i;
    }
    // Five units and no more: the second SEI was skipped. The 50 ms limit keeps the empty wait
    // short.
    EXPECT_FALSE(readFrame(loop, *source, d, 65536, 50));
}

// A packet without a start code and a unit larger than the reader's buffer are
// dropped; delivery goes on with the next packet.
TEST_F(VideoFixture, BadPacketsAreDroppedDeliveryGoesOn)
{
    open();
    ASSERT_EQ(injectVideo(*source, std::string("\x41\x01\x02\x03", 4), 0, true), 0);
    // The 2000-byte unit exceeds the 1000-byte reader buffer. The 10-byte unit after it goes too,
    // since the first delivery comes from the next packet.
    ASSERT_EQ(injectVideo(*source, sc(slice(0x41, 2000, 7)) + sc(slice(0x41, 10, 8)), 40000, false), 0);
    ASSERT_EQ(injectVideo(*source, sc(slice(0x41, 10, 9)), 80000, false), 0);
    Delivered d;
    ASSERT_TRUE(readFrame(loop, *source, d, 1000));
    EXPECT_EQ(d.data, slice(0x41, 10, 9));
}

// With 15 packets left after a take the factor is 1.2: 40 ms go out as 33333 us.
TEST_F(VideoFixture, BacklogDrainsFaster)
{
    // 17 packets, 40000 us apart.
    open();
    for (int i = 0; i < 17; i++)
        ASSERT_EQ(injectVideo(*source, sc(slice(0x41, 10, i)), i * 40000, false), 0);
    Delivered d;
    ASSERT_TRUE(readFrame(loop, *source, d)); // first packet: 50000 us, 16 left
    ASSERT_TRUE(readFrame(loop, *source, d)); // 15 left
    // 40000 us divided by 1.2 gives 33333 us.
    EXPECT_EQ(d.durationUs, 33333u);
    EXPECT_DOUBLE_EQ(tk_rtsp_send_rate(), 1.2);
    // 14 taken of 17 leaves 3, inside the 0-4 band, so the factor is back to 1.0 and the duration
    // is the plain 40000 us.
    for (int i = 0; i < 12; i++)
        ASSERT_TRUE(readFrame(loop, *source, d)); // 3 left
    EXPECT_EQ(d.durationUs, 40000u);
    EXPECT_DOUBLE_EQ(tk_rtsp_send_rate(), 1.0);
}

// Parameter sets come from key frames only; one longer than its buffer is
// refused and the previous one stays.
TEST_F(VideoFixture, ParameterSetsFromKeyFrames)
{
    open(0, 265);
    std::string vps = std::string("\x40\x01\x0C\x01\xFF\xFF", 6) + std::string(18, '\x11');
    std::string sps = std::string("\x42\x01", 2) + std::string(30, '\x22');
    std::string pps = std::string("\x44\x01", 2) + std::string(5, '\x33');
    std::string idr = std::string("\x26\x01", 2) + std::string(50, '\x44');
    ASSERT_EQ(injectVideo(*source, sc(vps) + sc(sps) + sc(pps) + sc(idr), 0, true), 0);
    std::string v, s, p;
    source->parameterSets(v, s, p);
    EXPECT_EQ(v, vps);
    EXPECT_EQ(s, sps);
    EXPECT_EQ(p, pps);

    std::string big = std::string("\x42\x01", 2) + std::string(200, '\x55');
    // The 202-byte SPS is in a key frame but is refused, so the earlier SPS stays.
    ASSERT_EQ(injectVideo(*source, sc(big) + sc(idr), 40000, true), 0);
    // This SPS comes in a non-key packet, so it is ignored.
    ASSERT_EQ(injectVideo(*source, sc(std::string("\x42\x01", 2) + std::string(9, '\x66')), 80000, false), 0);
    source->parameterSets(v, s, p);
    EXPECT_EQ(s, sps) << "an oversized set and a set outside a key frame change nothing";
}

// 16 kHz in, 8 kHz out: half the samples, A-law for payload type 8 and mu-law for
// 0; a channel that the dispatch marks as mu-law or PCM is read as such; playback
// audio keeps the packet times. Silence shows the codes.
TEST(RtspAudioSource, ConvertsTo8kHz)
{
    const struct {
        const char *what;
        std::string bytes;
        int flags;
    } inputs[] = {
        {"A-law", std::string(1024, '\xD5'), 0},
        {"mu-law", std::string(1024, '\xFF'), TK_PKT_FLAG_AUDIO | TK_PKT_FLAG_ULAW},
        {"PCM", std::string(2048, '\0'), TK_PKT_FLAG_AUDIO | TK_PKT_FLAG_PCM},
    };
    for (const auto &input : inputs)
        for (int pt : {8, 0}) {
            SCOPED_TRACE(std::string(input.what) + " to payload type " + std::to_string(pt));
            Loop loop;
            // The same format serves as input and output apart from the payload type. Only stream
            // 11's times are checked as the packets' own.
            rtsp_audio_format in = {11, 8, 8000, 1, 64000, 8};
            rtsp_audio_format out = in;
            out.payload_type = pt;
            auto *source = new AudioStreamSource(*loop.env, in, out);
            source->onStart();
            Delivered d;
            for (int i = 0; i < 3; i++) {
                // 1024 one-byte samples at 16 kHz span 64 ms, hence the 64000 us steps. PCM needs
                // 2048 bytes for the same 1024 samples.
                AVPacket *p = packet(input.bytes, 5000000 + i * 64000, true, 11);
                // Added on top of the key flag that packet() set.
                p->flags |= input.flags;
                ASSERT_EQ(source->injectAudioEs(p), 0);
                av_packet_free(&p);
                ASSERT_TRUE(readFrame(loop, *source, d));
                EXPECT_EQ(tk_live_timeval_us(d.pts), 5000000 + i * 64000);
            }
            EXPECT_EQ(d.durationUs, 64000u);
            // Halving 1024 samples gives 512. The 16-sample slack covers the samples the converter
            // holds back from the first block.
            EXPECT_NEAR((double)d.data.size(), 512.0, 16.0);
            // Silence is the A-law sample 8: code 0xD5 again, or its mu-law code.
            char code = (char)(pt == 8 ? 0xD5 : tk_g711_ulaw_encode(tk_g711_alaw_expand(0xD5)));
            EXPECT_EQ(d.data, std::string(d.data.size(), code));
            Medium::close(source);
        }
}

TEST(RtspSdp, FmtpFromTheStreamsParameterSets)
{
    const std::string lines = "m=video 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\nb=AS:1500\r\na=rtpmap:97 H265/90000\r\n"
                              "a=fmtp:97 sprop-vps=old\r\na=control:track2\r\n";
    std::string vps = std::string("\x40\x01\x0C\x01\xFF\xFF\x01\x60\x00\x00\x03\x00\x90\x00\x00\x03\x00\x00\x03\x00\x5A",
                                  21) + std::string(3, '\x95');
    std::string sps = "\x42\x01\x01", pps = "\x44\x01";
    std::string got = tk_rtsp_video_sdp_lines(lines, 265, vps, sps, pps, "track2");
    // Every line before the fmtp line comes through unchanged.
    EXPECT_EQ(got.substr(0, got.find("a=fmtp:")), lines.substr(0, lines.find("a=fmtp:")));
    // Byte 6 is 0x01; with the emulation bytes gone, bytes 11..16 and 17 follow.
    EXPECT_NE(got.find("a=fmtp:97 profile-space=0;profile-id=1;tier-flag=0;level-id=90;"
                       "interop-constraints=900000000000;sprop-vps=" +
                       base64Encode(vps) + ";sprop-sps=" + base64Encode(sps) + ";sprop-pps=" + base64Encode(pps) +
                       "\r\na=control:track2\r\n"),
              std::string::npos)
        << got;
    // Without a VPS the lines come back exactly as given.
    EXPECT_EQ(tk_rtsp_video_sdp_lines(lines, 265, "", sps, pps, "track2"), lines) << "VPS unknown";

    const std::string h264 = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
                             "a=control:track1\r\n";
    // The parameters are appended to the fmtp line's existing packetization-mode=1.
    got = tk_rtsp_video_sdp_lines(h264, 264, "", kSps, kPps, "track1");
    EXPECT_NE(got.find("a=fmtp:96 packetization-mode=1;profile-level-id=42C01E;sprop-parameter-sets=" +
                       base64Encode(kSps) + "," + base64Encode(kPps) + "\r\na=control:track1\r\n"),
              std::string::npos)
        << got;
    // Without an SPS the H.264 lines also come back unchanged.
    EXPECT_EQ(tk_rtsp_video_sdp_lines(h264, 264, "", "", kPps, "track1"), h264) << "SPS unknown";
}
