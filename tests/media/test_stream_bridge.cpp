// The camera's use of the media bridge: stream slots, the frame header, parameter
// sets, and viewer sessions reading frames back out.
#include "media_test_support.h"
#include "tk_test_root.h"
#include "mi_test_pipeline.h"
#include "tk_api_stream_bridge.h"
#include "tk_es_sndlist.h"
#include "tk_bridge_frame_header.h"
#include "tk_stream_bridge_internal.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each test gets a fresh bridge handle. TearDown unregisters video slots 0–2 and audio slots 3–4
// whether or not they were registered, ignoring the -1 returned for empty slots.
class Bridge : public testing::Test {
protected:
    void SetUp() override
    {
        h = tk_api_stream_bridge_init();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        for (int s = 0; s < 3; s++)
            tk_api_stream_bridge_unreg_video_stream(h, s);
        for (int s = 3; s < 5; s++)
            tk_api_stream_bridge_unreg_audio_stream(h, s);
    }
    tk_stream_bridge *h = nullptr;
};

// A raw consumer of the bridge that keeps every body it is handed.
class RawList : public SND_LIST {
public:
    // The consumer is bound to slots by the test itself. Its destructor detaches it from the
    // bridge through clear_sndlist before releasing m_brc.
    explicit RawList(MediaBridge *b) : bridge(b) { m_brc = brc_init(10); }
    ~RawList() override
    {
        bridge->clear_sndlist(this);
        brc_deinit(m_brc);
    }
    // No notification work is done; the test pulls frames itself with get_ready_frame.
    int frame_notify() override { return 0; }
    // Copies each body, which is the 32-byte header followed by the payload, so the checks below
    // do not depend on f after the call.
    int frame_handle(frm_body *f) override
    {
        bodies.emplace_back(f->data, f->data + f->len);
        return 0;
    }
    MediaBridge *bridge;
    std::vector<std::vector<uint8_t>> bodies;
};

// What a viewer session hands to its send callback.
struct Sent {
    int slot, codec, type;
    uint64_t pts;
    int tag;
    std::vector<uint8_t> data;
    bool null_data;
};

struct Viewer {
    std::mutex mutex;
    std::vector<Sent> sent;
    tk_stream_bridge *bridge = nullptr; // when set, the callback reads stream information as the cloud side does

    // When bridge is set, the callback reads slot 0's video information from inside the delivery
    // and discards the result. This exercises that call while frames are being sent.
    static int send(void *ctx, int slot, int codec, int type, uint64_t pts, int tag, const uint8_t *data, int len)
    {
        auto *v = static_cast<Viewer *>(ctx);
        if (v->bridge) {
            tk_bridge_video_info info;
            tk_api_stream_bridge_get_video_info(v->bridge, 0, &info);
        }
        // The lock is needed because the callback runs on the session's thread while the test
        // thread calls count.
        std::lock_guard<std::mutex> hold(v->mutex);
        v->sent.push_back({slot, codec, type, pts, tag, data ? std::vector<uint8_t>(data, data + len)
                                                             : std::vector<uint8_t>(),
                           data == nullptr});
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return sent.size();
    }
    // Polls count until n callbacks have arrived. It returns false if wait_until gives up after
    // its 5000 limit.
    bool wait_for(size_t n) { return wait_until([&] { return count() >= n; }, 5000); }
};

// Each int is truncated to a byte, so the header tables below can write 0xff as -1.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back((uint8_t)b);
    return v;
}

} // namespace

TEST_F(Bridge, SlotsAreTakenInOrderAndChecked)
{
    // The first three video registrations get slots 0, 1 and 2 in order. A null name is accepted,
    // codecs 10 and 11 are accepted, and codec 12 is refused.
    EXPECT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/1920", 10, 1920, 1080, 25, 1), 0);
    EXPECT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/640", 11, 640, 368, 25, 1), 1);
    EXPECT_EQ(tk_api_stream_bridge_reg_video_stream(h, nullptr, 10, 352, 288, 25, 1), 2);
    EXPECT_EQ(tk_api_stream_bridge_reg_video_stream(h, "x", 10, 352, 288, 25, 1), -1) << "all video slots taken";
    EXPECT_EQ(tk_api_stream_bridge_unreg_video_stream(h, 1), 0);
    // The slot freed by the unregistration is given to the next video registration.
    EXPECT_EQ(tk_api_stream_bridge_reg_video_stream(h, "again", 10, 640, 368, 25, 1), 1);
    EXPECT_EQ(tk_api_stream_bridge_reg_video_stream(h, "x", 12, 640, 368, 25, 1), -1) << "unknown codec";
    // Audio registrations take slots 3 and 4; a third is refused with -1.
    EXPECT_EQ(tk_api_stream_bridge_reg_audio_stream(h, "audio/g711a", 105, 16000, 1, 2, 1), 3);
    EXPECT_EQ(tk_api_stream_bridge_reg_audio_stream(h, nullptr, 104, 8000, 1, 2, 1), 4);
    EXPECT_EQ(tk_api_stream_bridge_reg_audio_stream(h, "x", 105, 8000, 1, 2, 1), -1);
    // Unregistration checks the slot's kind, so the video call on audio slot 3 fails, and slot 5
    // is out of range.
    EXPECT_EQ(tk_api_stream_bridge_unreg_video_stream(h, 3), -1) << "slot 3 is an audio slot";
    EXPECT_EQ(tk_api_stream_bridge_unreg_audio_stream(h, 5), -1);

    tk_bridge_video_info info{};
    ASSERT_EQ(tk_api_stream_bridge_get_video_info(h, 1, &info), 0);
    EXPECT_EQ(info.codec, 10);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 368);
    info.codec = 11;
    info.frame_rate = 15;
    // set_video_info replaces the stored codec and frame rate, as read back below. An audio codec
    // such as 105 is refused.
    ASSERT_EQ(tk_api_stream_bridge_set_video_info(h, 1, &info), 0);
    tk_bridge_video_info back{};
    tk_api_stream_bridge_get_video_info(h, 1, &back);
    EXPECT_EQ(back.codec, 11);
    EXPECT_EQ(back.frame_rate, 15);
    info.codec = 105;
    EXPECT_EQ(tk_api_stream_bridge_set_video_info(h, 1, &info), -1) << "not a video codec";
    EXPECT_EQ(tk_api_stream_bridge_get_video_info(h, 3, &info), -1) << "an audio slot has no video information";
    EXPECT_EQ(tk_api_stream_bridge_get_video_info(h, 1, nullptr), -1);
    tk_api_stream_bridge_unreg_video_stream(h, 2);
    EXPECT_EQ(tk_api_stream_bridge_get_video_info(h, 2, &info), -1) << "unregistered";
    // Posting to a slot that has just been unregistered fails with -1.
    EXPECT_EQ(tk_api_stream_bridge_post_frame(h, 2, 10, 1, bytes({0, 0, 0, 1, 0x41}).data(), 5, 1), -1);

    // The copy differs from the real handle only in its magic field. Registration and posting both
    // refuse it, and the refusal is logged with the value in hex.
    tk_stream_bridge forged = *h;
    forged.magic = 0x1234;
    EXPECT_EQ(tk_api_stream_bridge_reg_video_stream(&forged, "x", 10, 640, 368, 25, 1), -1);
    EXPECT_EQ(tk_api_stream_bridge_post_frame(&forged, 0, 10, 0, bytes({1}).data(), 1, 1), -1);
    EXPECT_NE(tk_test_log_text().find("input magic number[0x1234] incorrect!!!"), std::string::npos);
}

TEST_F(Bridge, FrameHeaderBytes)
{
    ASSERT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/1920", 11, 1920, 1080, 25, 1), 0);
    ASSERT_EQ(tk_api_stream_bridge_reg_audio_stream(h, "audio/g711a", 105, 8000, 1, 2, 1), 3);
    // The raw list is bound straight to video slot 0 and audio slot 3, so frames reach it without
    // a viewer session.
    RawList list(h->bridge);
    ASSERT_EQ(h->bridge->bind_sndlist_with_stream(&list, 0), 0);
    ASSERT_EQ(h->bridge->bind_sndlist_with_stream(&list, 3), 0);

    const std::vector<uint8_t> payload = bytes({0, 0, 0, 1, 0x26, 0x01, 0xaf, 0x55});
    struct {
        int slot, codec, frame_type;
        uint64_t pts;
        // Header layout from the tables: byte 0 is the slot, byte 1 the frame-type code (0→0, 1→1,
        // 10→3). Bytes 4–7 hold the codec as a little-endian int, so -2 gives fe ff ff ff. Bytes
        // 12–15 hold the payload length 8, and bytes 16–23 the pts little-endian. For example,
        // 1700000000123 is 0x18BCFE5687B, which gives 7b 68 e5 cf 8b 01.
        std::vector<uint8_t> header;
    } cases[] = {
        {0, 11, 0, 0x0102030405060708ull,
         bytes({0, 0, -1, -1, 11, 0, 0, 0, 0, 0, -1, -1, 8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0})},
        {0, 11, 1, 1700000000123ull,
         bytes({1, 0, -1, -1, 11, 0, 0, 0, 0, 0, -1, -1, 8, 0, 0, 0, 0x7b, 0x68, 0xe5, 0xcf, 0x8b, 1, 0, 0, 0, 0, 0,
                0, 0, 0, 0, 0})},
        {3, 105, 10, 40, bytes({3, 3, -1, -1, 105, 0, 0, 0, 0, 0, -1, -1, 8, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0})},
        {3, -2, 10, 0, bytes({3, 3, -1, -1, 0xfe, 0xff, 0xff, 0xff, 0, 0, -1, -1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (auto &c : cases) {
        list.bodies.clear();
        // A successful post returns 1, not 0.
        EXPECT_EQ(tk_api_stream_bridge_post_frame(h, c.slot, c.codec, c.frame_type, payload.data(),
                                                  (uint32_t)payload.size(), c.pts),
                  1);
        // Hands the slot's pending frame to the list. The next line expects exactly one body per
        // post.
        h->bridge->get_ready_frame(&list);
        ASSERT_EQ(list.bodies.size(), 1u);
        const auto &body = list.bodies[0];
        ASSERT_EQ(body.size(), 32 + payload.size());
        for (int i = 0; i < 32; i++) {
            if (i == 2 || i == 3 || i == 10 || i == 11)
                continue; // reserved: not written by the producer
            EXPECT_EQ(body[i], c.header[i]) << "byte " << i << " of the header for frame type " << c.frame_type;
        }
        EXPECT_EQ(std::vector<uint8_t>(body.begin() + 32, body.end()), payload) << "the payload as delivered";
    }
    // Frame type 2 is not one of the accepted codes (0, 1, 10), so the post fails and the type is
    // logged.
    EXPECT_EQ(tk_api_stream_bridge_post_frame(h, 0, 11, 2, payload.data(), (uint32_t)payload.size(), 1), -1);
    EXPECT_NE(tk_test_log_text().find("unknown frame type: 2!"), std::string::npos);
}

// The parameter sets handed to a slot's stream information are those of its
// frames, and follow the stream through a codec change and a size change.
TEST_F(Bridge, ParameterSetsFollowTheStream)
{
    ASSERT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/320", 10, 320, 180, 25, 1), 0);
    struct Phase {
        int codec, w, h;
    } phases[] = {{10, 320, 180}, {11, 320, 180}, {11, 640, 360}, {10, 640, 360}};
    std::vector<uint8_t> previous;
    for (const Phase &p : phases) {
        SCOPED_TRACE("codec " + std::to_string(p.codec) + " " + std::to_string(p.w) + "x" + std::to_string(p.h));
        if (p.codec != phases[0].codec) {
            tk_bridge_video_info info{};
            tk_api_stream_bridge_get_video_info(h, 0, &info);
            info.codec = p.codec;
            tk_api_stream_bridge_set_video_info(h, 0, &info);
        }
        // The ASSERT below requires six frames for each phase. They are posted with type 0 for key
        // frames and 1 otherwise.
        std::vector<TestFrame> frames = encode_frames(p.codec, p.w, p.h, 6, 5);
        ASSERT_EQ(frames.size(), 6u);
        ASSERT_TRUE(frames[0].key);
        for (const TestFrame &f : frames)
            tk_api_stream_bridge_post_frame(h, 0, p.codec, f.key ? 0 : 1, f.data.data(), (uint32_t)f.data.size(), 1);
        std::vector<uint8_t> sets(4096);
        // param_sets copies the slot's current parameter sets into the buffer and returns their
        // length in bytes. The buffer is then trimmed to that length.
        int n = tk_api_stream_bridge_param_sets(h, 0, sets.data(), (int)sets.size());
        ASSERT_GT(n, 0);
        sets.resize(n);
        // The reference sets come from scanning frames[5], the last frame posted. Codec 10 yields
        // two sets and codec 11 three.
        std::vector<std::string> expected = param_set_nals(frames[5].data, p.codec);
        ASSERT_EQ(expected.size(), p.codec == 10 ? 2u : 3u) << "the independent scan finds the sets";
        // Splits the bridge's bytes into NAL units and compares them one by one with the
        // independent scan.
        EXPECT_EQ(nal_units(sets.data(), sets.size()), expected);
        // Each phase changes codec or size, so its sets must differ from those of the previous
        // phase.
        EXPECT_NE(sets, previous) << "new sets after the change";
        previous = sets;
    }
}

// A viewer session: the start announcement first, nothing before the first video
// key frame, then every frame in order; with audio -1 video only.
TEST_F(Bridge, ViewerSessionStartsAtTheFirstKeyFrame)
{
    ASSERT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/320", 10, 320, 180, 25, 1), 0);
    ASSERT_EQ(tk_api_stream_bridge_reg_audio_stream(h, "audio/g711a", 105, 8000, 1, 2, 1), 3);
    std::vector<TestFrame> frames = encode_frames(10, 320, 180, 12, 10); // key frames at 0 and 10
    const std::vector<uint8_t> audio(160, 0xd5);
    for (int audio_slot : {3, -1}) {
        SCOPED_TRACE("audio slot " + std::to_string(audio_slot));
        Viewer v;
        esSndlist *s = tk_api_stream_bridge_creat_session(h, Viewer::send, &v);
        ASSERT_NE(s, nullptr);
        // The arguments after the session are the tag, the video slot and the audio slot. The
        // announcement echoes the tag.
        ASSERT_EQ(tk_api_stream_bridge_start_session(s, 0x1207, 0, audio_slot), 0);
        // The announcement arrives before any frame has been posted.
        ASSERT_TRUE(v.wait_for(1));
        // Before the key frame at 10: audio and P frames only.
        uint64_t pts = 1000;
        // Posting starts at frame 1, so key frame 0 is never seen and frame 10 is the first key
        // frame. Each video post is followed by an audio post at pts + 1.
        for (int i = 1; i < 12; i++) {
            const TestFrame &f = frames[i];
            tk_api_stream_bridge_post_frame(h, 0, 10, f.key ? 0 : 1, f.data.data(), (uint32_t)f.data.size(), pts);
            tk_api_stream_bridge_post_frame(h, 3, 105, 10, audio.data(), (uint32_t)audio.size(), pts + 1);
            pts += 40;
        }
        // With audio: the announcement, frames 10 and 11, and the audio posted after each, for 5
        // callbacks. Without audio: 3 callbacks.
        size_t expected = 1 + (audio_slot == 3 ? 2 + 2 : 2); // announcement, frames 10 and 11 (and their audio)
        ASSERT_TRUE(v.wait_for(expected));
        // The pause lets any surplus callbacks arrive before stop, so the exact size check below
        // catches them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tk_api_stream_bridge_stop_session(s);
        ASSERT_EQ(v.sent.size(), expected);
        const Sent &a = v.sent[0];
        // The announcement carries the audio slot (-1 when there is none), codec 105, type 10, pts
        // 0, the tag and a null data pointer.
        EXPECT_EQ(a.slot, audio_slot);
        EXPECT_EQ(a.codec, 105);
        EXPECT_EQ(a.type, 10);
        EXPECT_EQ(a.pts, 0u);
        EXPECT_EQ(a.tag, 0x1207);
        EXPECT_TRUE(a.null_data);
        const Sent &key = v.sent[1];
        EXPECT_EQ(key.type, 0);
        EXPECT_EQ(key.slot, 0);
        EXPECT_EQ(key.codec, 10);
        EXPECT_EQ(key.data, frames[10].data);
        // Frame i is posted at 1000 + (i - 1) * 40, so frame 10 has pts 1000 + 360.
        EXPECT_EQ(key.pts, 1000u + 9 * 40);
        if (audio_slot == 3) {
            EXPECT_EQ(v.sent[2].type, 10);
            EXPECT_EQ(v.sent[2].slot, 3);
            EXPECT_EQ(v.sent[2].data, audio);
            EXPECT_EQ(v.sent[3].type, 1);
            // Before frame 10, frames 1–9 and the nine audio posts that follow them are dropped.
            // The audio post after frame 10 is delivered.
            EXPECT_EQ(s->dropped(), 18u) << "9 P frames and 9 audio frames before the key frame";
        } else {
            EXPECT_EQ(v.sent[2].type, 1);
            EXPECT_EQ(v.sent[2].data, frames[11].data);
            EXPECT_EQ(s->dropped(), 9u);
            EXPECT_NE(tk_test_log_text().find("Maybe the play type is Mirror!"), std::string::npos);
        }
        tk_api_stream_bridge_destroy_session(s);
    }
    // Null sessions are refused by start and stop, and destroy accepts a null pointer.
    EXPECT_EQ(tk_api_stream_bridge_start_session(nullptr, 0, 0, 3), -1);
    EXPECT_EQ(tk_api_stream_bridge_stop_session(nullptr), -1);
    tk_api_stream_bridge_destroy_session(nullptr);
    Viewer v;
    esSndlist *s = tk_api_stream_bridge_creat_session(h, Viewer::send, &v);
    // A session needs a registered video slot: -1 is refused, and so is slot 2, which nothing
    // registered in this test.
    EXPECT_EQ(tk_api_stream_bridge_start_session(s, 0, -1, 3), -1) << "no video stream";
    EXPECT_EQ(tk_api_stream_bridge_start_session(s, 0, 2, 3), -1) << "slot 2 is not registered";
    tk_api_stream_bridge_destroy_session(s);
}

// Ten seconds of a stream (250 pictures, with audio) read back out by a viewer
// session decode in full.
TEST_F(Bridge, TenSecondsOfFramesDecode)
{
    ASSERT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/320", 11, 320, 180, 25, 1), 0);
    ASSERT_EQ(tk_api_stream_bridge_reg_audio_stream(h, "audio/g711a", 105, 8000, 1, 2, 1), 3);
    std::vector<TestFrame> frames = encode_frames(11, 320, 180, 250, 25);
    ASSERT_EQ(frames.size(), 250u);
    Viewer v;
    v.bridge = h;
    esSndlist *s = tk_api_stream_bridge_creat_session(h, Viewer::send, &v);
    // v.bridge is set, so every callback also reads stream information.
    ASSERT_EQ(tk_api_stream_bridge_start_session(s, 1, 0, 3), 0);
    const std::vector<uint8_t> audio(512, 0x55);
    uint64_t t0 = 1700000000000ull;
    for (size_t i = 0; i < frames.size(); i++) {
        // Pictures are 40 ms apart from t0. Audio goes with the even-numbered frames only, which
        // makes 125 audio posts.
        uint64_t pts = t0 + i * 40;
        const TestFrame &f = frames[i];
        EXPECT_EQ(tk_api_stream_bridge_post_frame(h, 0, 11, f.key ? 0 : 1, f.data.data(), (uint32_t)f.data.size(), pts),
                  1);
        if (i % 2 == 0)
            tk_api_stream_bridge_post_frame(h, 3, 105, 10, audio.data(), (uint32_t)audio.size(), pts);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One announcement plus 250 pictures plus 125 audio frames.
    ASSERT_TRUE(v.wait_for(1 + 250 + 125));
    tk_api_stream_bridge_stop_session(s);
    tk_api_stream_bridge_destroy_session(s);
    std::vector<MiPicture> video;
    uint64_t last_pts = 0;
    // Index 0 is the announcement, and type 10 entries are audio, so only pictures are collected.
    for (size_t i = 1; i < v.sent.size(); i++) {
        const Sent &f = v.sent[i];
        if (f.type == 10)
            continue;
        EXPECT_GE(f.pts, last_pts);
        last_pts = f.pts;
        MiPicture pic;
        pic.data = f.data;
        video.push_back(pic);
    }
    ASSERT_EQ(video.size(), 250u);
    // The last picture's pts is 249 * 40 = 9960 ms after t0.
    EXPECT_EQ(last_pts - t0, 249u * 40) << "ten seconds of pictures";
    // The collected pictures are decoded in order as H.265; every one must decode and keep the
    // 320x180 size.
    std::vector<Decoded> pictures = mi_decode(E_MI_VENC_MODTYPE_H265E, video);
    ASSERT_EQ(pictures.size(), 250u) << "every picture decodes";
    EXPECT_EQ(pictures.back().w, 320);
    EXPECT_EQ(pictures.back().h, 180);
}

// Producers of three streams post while viewer sessions are created, started,
// stopped and destroyed on other threads, their callbacks reading the stream
// information under the producer lock; meanwhile streams are unregistered and
// registered again. Run under ThreadSanitizer as well.
TEST_F(Bridge, ManyProducersAndViewers)
{
    ASSERT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/320", 10, 320, 180, 25, 1), 0);
    ASSERT_EQ(tk_api_stream_bridge_reg_video_stream(h, "video/320b", 10, 320, 180, 25, 1), 1);
    ASSERT_EQ(tk_api_stream_bridge_reg_audio_stream(h, "audio/g711a", 105, 8000, 1, 2, 1), 3);
    std::vector<TestFrame> frames = encode_frames(10, 320, 180, 50, 10);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Two video producers post to slots 0 and 1 every 300 µs, cycling through the 50 frames with
    // pts i * 40.
    for (int slot : {0, 1}) {
        threads.emplace_back([&, slot] {
            for (uint64_t i = 0; !stop; i++) {
                const TestFrame &f = frames[i % frames.size()];
                tk_api_stream_bridge_post_frame(h, slot, 10, f.key ? 0 : 1, f.data.data(), (uint32_t)f.data.size(),
                                                i * 40);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    threads.emplace_back([&] {
        const std::vector<uint8_t> audio(320, 0xd5);
        for (uint64_t i = 0; !stop; i++) {
            tk_api_stream_bridge_post_frame(h, 3, 105, 10, audio.data(), (uint32_t)audio.size(), i * 20);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The sub stream in slot 1 is unregistered and registered again every 30 ms, so sessions
    // watching slot 1 lose and regain their stream.
    threads.emplace_back([&] { // the sub stream goes away and comes back, as at a stream restart
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            tk_api_stream_bridge_unreg_video_stream(h, 1);
            tk_api_stream_bridge_reg_video_stream(h, "video/320b", 10, 320, 180, 25, 1);
        }
    });
    std::atomic<long> received{0};
    std::vector<std::thread> viewers;
    for (int c = 0; c < 5; c++) {
        // Five viewers run six rounds each. Viewer c uses tag c and video slot c % 2, with audio
        // slot 3 except for viewer 4, which has none.
        viewers.emplace_back([&, c] {
            for (int round = 0; round < 6; round++) {
                Viewer v;
                v.bridge = h;
                esSndlist *s = tk_api_stream_bridge_creat_session(h, Viewer::send, &v);
                tk_api_stream_bridge_start_session(s, c, c % 2, c == 4 ? -1 : 3);
                std::this_thread::sleep_for(std::chrono::milliseconds(40 + 7 * c));
                if (round % 2)
                    tk_api_stream_bridge_stop_session(s);
                // v is destroyed at the end of the round, so the test relies on destroy having
                // ended all callbacks into it, with or without a prior stop.
                tk_api_stream_bridge_destroy_session(s); // destroy without stop on even rounds
                received += (long)v.count();
            }
        });
    }
    for (auto &t : viewers)
        t.join();
    // The producers keep posting until every viewer thread has finished.
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_GT(received, 100);
    // Once all sessions are gone, every frame body must be back in the bridge's free pool.
    EXPECT_EQ(h->bridge->free_body_count(), h->bridge->body_count()) << "every frame body went back";
}
