// The camera's video channels on the simulated chip, judged by what a decoder
// makes of the frames they deliver: sizes and codecs from the settings, key-frame
// flags, time stamps, picture settings, oversized pictures, snapshots taken from
// two threads, and codec and size changes at run time.
#include "hdi_media_test.h"

#include "tk_hdi_isp.h"
#include "tk_hdi_venc.h"
#include "tk_img_api.h"
#include "tk_venc_settings.h"

#include "mi_isp.h"
#include "mi_venc.h"
#include "misim.h"
#include "tk_syscfg_keys.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

const HdiStreams kStreams = {"1280*720", "320*240", "H264", 25, 15, 25, 1024, 256};
// Waits for a count of frames end as soon as the count is reached; this bound
// only ends a wait that would never end, even on a slow, loaded machine.
const int kWaitMs = 60000;

class HdiVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hdi_test_enter("test_hdi_video");
        hdi_store_streams(kStreams);
        hdi_media_up();
    }
    static void TearDownTestSuite() { hdi_media_down(); }
};

size_t count_of(const std::vector<HdiFrame> &all, int handle, int codec = -1)
{
    return (size_t)std::count_if(all.begin(), all.end(), [&](const HdiFrame &f) {
        return f.handle == handle && (codec < 0 || f.codec == codec);
    });
}

// The frames of a stream from its first key frame on.
std::vector<HdiFrame> from_first_key(const std::vector<HdiFrame> &frames)
{
    auto it = std::find_if(frames.begin(), frames.end(), [](const HdiFrame &f) { return f.type == TK_HDI_FRAME_KEY; });
    return std::vector<HdiFrame>(it, frames.end());
}

// Every frame decodes at the size, key flags are true, time stamps and the
// picture counter rise.
void expect_stream(const std::vector<HdiFrame> &frames, int codec, int w, int h, const char *what)
{
    ASSERT_FALSE(frames.empty()) << what;
    ASSERT_EQ(frames[0].type, TK_HDI_FRAME_KEY) << what;
    std::vector<Decoded> pics = hdi_decode(frames, codec);
    ASSERT_EQ(pics.size(), frames.size()) << what << ": every frame gives one picture";
    uint32_t last_counter = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        const HdiFrame &f = frames[i];
        EXPECT_EQ(f.codec, codec) << what << " frame " << i;
        EXPECT_EQ(f.type == TK_HDI_FRAME_KEY, hdi_is_idr(f)) << what << " frame " << i << ": key flag against IDR";
        EXPECT_EQ(pics[i].key, f.type == TK_HDI_FRAME_KEY) << what << " frame " << i << ": decoder's key flag";
        EXPECT_EQ(pics[i].w, w) << what;
        EXPECT_EQ(pics[i].h, h) << what;
        if (i > 0) {
            EXPECT_GT(f.pts, frames[i - 1].pts) << what << " frame " << i;
        }
        uint32_t counter = 0;
        ASSERT_EQ(misim_barcode_read(pics[i].y.data(), pics[i].w, pics[i].h, pics[i].w, &counter), 0) << what;
        if (i > 0) {
            EXPECT_GT(counter, last_counter) << what << " frame " << i << ": a new picture each time";
        }
        last_counter = counter;
    }
}

// Mean luma and chroma spread of the sub stream's newest pictures, all taken
// after an IDR picture requested now.
void sub_picture(double *luma, double *spread)
{
    hdi_frames_clear();
    ASSERT_EQ(tk_hdi_venc_acquire_iframe(TK_HDI_VENC_SUB), 0);
    std::vector<HdiFrame> sub;
    ASSERT_TRUE(hdi_frames_wait(
        [&](const std::vector<HdiFrame> &all) {
            sub = from_first_key(hdi_frames_of(all, TK_HDI_VENC_SUB));
            return sub.size() >= 6;
        },
        kWaitMs));
    std::vector<Decoded> pics = hdi_decode(sub, TK_HDI_CODEC_H264);
    ASSERT_EQ(pics.size(), sub.size());
    const Decoded &d = pics.back();
    *luma = hdi_mean(d.y);
    *spread = hdi_chroma_spread(d);
}

TEST_F(HdiVideo, StreamsDecodeAtTheStoredSizesWithTrueKeyFlagsAndRisingTimeStamps)
{
    hdi_frames_clear();
    unsigned long idr_before = misim_call_count("MI_VENC_RequestIdr");
    // Key-frame requests after the next three main frames; a count out of 1..5 gives two.
    ASSERT_EQ(tk_hdi_venc_request_flags_set(0, 0, 3), 0);
    ASSERT_TRUE(hdi_frames_wait([](const std::vector<HdiFrame> &a) { return count_of(a, 0) >= 8; }, kWaitMs));
    EXPECT_EQ(misim_call_count("MI_VENC_RequestIdr") - idr_before, 3u);
    size_t sub_now = count_of(hdi_frames(), 1);
    ASSERT_EQ(tk_hdi_venc_request_flags_set(0, 1, 9), 0);
    ASSERT_TRUE(hdi_frames_wait([&](const std::vector<HdiFrame> &a) { return count_of(a, 1) >= sub_now + 6; }, kWaitMs));
    EXPECT_EQ(misim_call_count("MI_VENC_RequestIdr") - idr_before, 5u);
    EXPECT_EQ(tk_hdi_venc_request_flags_set(1, 0, 1), -1);
    EXPECT_EQ(tk_hdi_venc_request_flags_set(0, 2, 1), -1);
    EXPECT_EQ(tk_hdi_venc_acquire_iframe(2), 16);

    ASSERT_TRUE(hdi_frames_wait([](const std::vector<HdiFrame> &a) { return count_of(a, 0) >= 60 && count_of(a, 1) >= 36; },
                                kWaitMs));
    std::vector<HdiFrame> all = hdi_frames();
    std::vector<HdiFrame> main_frames = from_first_key(hdi_frames_of(all, TK_HDI_VENC_MAIN));
    std::vector<HdiFrame> sub_frames = from_first_key(hdi_frames_of(all, TK_HDI_VENC_SUB));
    expect_stream(main_frames, TK_HDI_CODEC_H264, 1280, 720, "main");
    expect_stream(sub_frames, TK_HDI_CODEC_H264, 320, 240, "sub");
    // Forced key frames on top of the GOP's.
    EXPECT_GE(std::count_if(main_frames.begin(), main_frames.end(), [](const HdiFrame &f) { return f.type == 0; }), 4);
}

TEST_F(HdiVideo, BrightnessAndGreyModeShowInThePictureAndBrightnessIsStored)
{
    double luma0, spread0, luma1, spread1, luma2, spread2;
    ASSERT_NO_FATAL_FAILURE(sub_picture(&luma0, &spread0));

    ASSERT_EQ(tk_img_set_brightness(250), 0);
    MI_ISP_Strength_t b;
    ASSERT_EQ(MI_ISP_GetBrightness(0, &b), MI_SUCCESS);
    EXPECT_EQ(b.u16Strength[0], 100);
    EXPECT_EQ(tk_img_get_brightness(0), 250) << "the user's value is stored";
    ASSERT_NO_FATAL_FAILURE(sub_picture(&luma1, &spread1));
    EXPECT_GT(luma1, luma0 + 30) << "mean luma " << luma0 << " -> " << luma1;

    ASSERT_EQ(tk_hdi_isp_set_SetColorToGray(1), 0);
    ASSERT_NO_FATAL_FAILURE(sub_picture(&luma2, &spread2));
    EXPECT_GT(spread1, 15.0) << "colour bars are far from grey";
    EXPECT_LT(spread2, 3.0) << "grey mode leaves no colour";

    ASSERT_EQ(tk_hdi_isp_set_SetColorToGray(0), 0);
    ASSERT_EQ(tk_img_set_brightness(125), 0);
    EXPECT_EQ(tk_img_get_brightness(0), 125);
}

TEST_F(HdiVideo, AFrameOfTheSizeLimitIsDroppedAndLoggedOneByteLessIsDelivered)
{
    const std::string syslog = tk_test_root() + "/data/syslog";
    unsigned long idr_before = misim_call_count("MI_VENC_RequestIdr");
    hdi_frames_clear();
    ASSERT_EQ(misim_venc_inject_size(1, 512000), 0);
    uint64_t end = tk_monotonic_ms() + kWaitMs;
    while (tk_test_read(syslog).find("(QZ_VENC_Block_GetStream)data more 512000") == std::string::npos &&
           tk_monotonic_ms() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(tk_test_read(syslog).find("(QZ_VENC_Block_GetStream)data more 512000"), std::string::npos);
    // The QP bounds go up and a key frame is asked for, after the log line: the
    // key frame's request comes last.
    while (misim_call_count("MI_VENC_RequestIdr") < idr_before + 1 && tk_monotonic_ms() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MI_VENC_ChnAttr_t attr;
    MI_VENC_RcParam_t rc;
    ASSERT_EQ(MI_VENC_GetChnAttr(1, &attr), MI_SUCCESS);
    ASSERT_EQ(MI_VENC_GetRcParam(1, &rc), MI_SUCCESS);
    EXPECT_EQ(attr.stRcAttr.stAttrH264Vbr.u32MaxQp, 48u);
    EXPECT_EQ(attr.stRcAttr.stAttrH264Vbr.u32MinQp, 43u);
    EXPECT_EQ(rc.stParamH264Vbr.u32MaxIQp, 48u);
    EXPECT_EQ(rc.stParamH264Vbr.u32MinIQp, 43u);
    EXPECT_GE(misim_call_count("MI_VENC_RequestIdr"), idr_before + 1);

    ASSERT_EQ(misim_venc_inject_size(1, 511999), 0);
    std::vector<HdiFrame> main_frames;
    ASSERT_TRUE(hdi_frames_wait(
        [&](const std::vector<HdiFrame> &a) {
            main_frames = hdi_frames_of(a, TK_HDI_VENC_MAIN);
            return std::any_of(main_frames.begin(), main_frames.end(), [](const HdiFrame &f) { return f.data.size() == 511999; });
        },
        kWaitMs));
    for (const HdiFrame &f : main_frames)
        EXPECT_LT(f.data.size(), 512000u) << "no frame at the limit is delivered";
    // The big frame decodes in its sequence.
    std::vector<HdiFrame> seq = from_first_key(main_frames);
    auto big = std::find_if(seq.begin(), seq.end(), [](const HdiFrame &f) { return f.data.size() == 511999; });
    ASSERT_NE(big, seq.end());
    seq.erase(big + 1, seq.end());
    EXPECT_EQ(hdi_decode(seq, TK_HDI_CODEC_H264).size(), seq.size());
    ASSERT_EQ(tk_hdi_venc_set_rc(1, 48, 30, 48, 30), 0);
}

TEST_F(HdiVideo, TwoThreadsTakingSnapshotsAtOnceEachGetOneWholeJpeg)
{
    std::vector<uint8_t> buf[2];
    uint32_t len[2] = {0, 0};
    int ret[2] = {-1, -1};
    std::atomic<bool> go{false};
    std::thread t[2];
    for (int i = 0; i < 2; i++) {
        buf[i].assign(131072, 0);
        t[i] = std::thread([&, i] {
            while (!go)
                std::this_thread::yield();
            ret[i] = tk_hdi_venc_catch_jpeg(buf[i].data(), (uint32_t)buf[i].size(), &len[i]);
        });
    }
    go = true;
    for (auto &th : t)
        th.join();
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(ret[i], 0) << i;
        ASSERT_GT(len[i], 4u) << i;
        const uint8_t *p = buf[i].data();
        EXPECT_TRUE(p[0] == 0xff && p[1] == 0xd8) << "starts a picture";
        EXPECT_TRUE(p[len[i] - 2] == 0xff && p[len[i] - 1] == 0xd9) << "ends it";
        int starts = 0;
        for (uint32_t k = 0; k + 1 < len[i]; k++)
            starts += p[k] == 0xff && p[k + 1] == 0xd8;
        EXPECT_EQ(starts, 1) << "one picture, not several";
        // An outside decoder reads it at the snapshot size.
        std::string path = tk_test_tmpdir() + "/snap" + std::to_string(i), out;
        tk_test_write(path + ".jpg", std::string((const char *)p, len[i]));
        ASSERT_EQ(tk_test_run({"/usr/bin/djpeg", "-pnm", "-outfile", path + ".ppm", path + ".jpg"}, &out), 0) << out;
        EXPECT_EQ(tk_test_read(path + ".ppm").compare(0, 11, "P6\n352 288\n"), 0);
    }
    uint32_t small = 99;
    uint8_t tiny[1000];
    EXPECT_EQ(tk_hdi_venc_catch_jpeg(tiny, sizeof tiny, &small), 16) << "no whole picture fits";
    EXPECT_EQ(small, 0u);
}

TEST_F(HdiVideo, AStoppedChannelDeliversNothingMoreAndOpensAgainWithoutARestart)
{
    hdi_frames_clear();
    ASSERT_TRUE(hdi_frames_wait([](const std::vector<HdiFrame> &a) { return count_of(a, 1) >= 3; }, kWaitMs));
    ASSERT_EQ(tk_hdi_venc_stop(TK_HDI_VENC_SUB), 0);
    size_t delivered = count_of(hdi_frames(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(count_of(hdi_frames(), 1), delivered) << "its thread ended before the stop returned";

    unsigned long starts = misim_call_count("MI_VENC_StartRecvPic");
    int handle = -1;
    tk_hdi_venc_open_param sub_open = {TK_HDI_CODEC_H264, 0};
    EXPECT_EQ(tk_hdi_venc_open(&handle, &sub_open), 0);
    EXPECT_EQ(handle, TK_HDI_VENC_SUB);
    EXPECT_EQ(misim_call_count("MI_VENC_StartRecvPic"), starts) << "an open channel is not started again";
    ASSERT_EQ(tk_hdi_venc_set_callback(TK_HDI_VENC_SUB, hdi_record_frame), 0);
    ASSERT_EQ(tk_hdi_venc_start(TK_HDI_VENC_SUB), 0);
    ASSERT_TRUE(hdi_frames_wait([&](const std::vector<HdiFrame> &a) { return count_of(a, 1) >= delivered + 3; }, kWaitMs));

    tk_hdi_venc_open_param bad = {TK_HDI_CODEC_H264, 3};
    EXPECT_EQ(tk_hdi_venc_open(&handle, &bad), 16);
    EXPECT_EQ(tk_hdi_venc_open(nullptr, &sub_open), 1);
    EXPECT_EQ(tk_hdi_venc_set_callback(5, hdi_record_frame), 16);
    EXPECT_EQ(tk_hdi_venc_start(5), 16);
}

// The longest shutter of the exposure loop is one main-stream picture: at start
// (where the snapshot and sub channels start after the main one, at the sub
// stream's slower rate) and after the channels are re-created alike.
TEST_F(HdiVideo, LongestShutterIsOneMainStreamPictureAtStartAndAfterARecreate)
{
    auto longest = [] {
        MI_ISP_AE_ExpoLimit_t limit = {};
        EXPECT_EQ(MI_ISP_AE_GetExposureLimit(0, &limit), MI_SUCCESS);
        return limit.u32MaxShutterUS;
    };
    EXPECT_EQ(longest(), 1000000u / 25) << "main 25, sub 15 pictures a second";
    struct {
        int main_fps, sub_fps;
    } rates[] = {{20, 10}, {10, 20}, {25, 15}};
    for (auto &r : rates) {
        tk_api_syscfg_set_video_fps(1, r.main_fps);
        tk_api_syscfg_set_video_fps(0, r.sub_fps);
        ASSERT_EQ(tk_venc_apply_current(TK_HDI_CODEC_H264), 0);
        EXPECT_EQ(longest(), 1000000u / (unsigned)r.main_fps) << "main " << r.main_fps << ", sub " << r.sub_fps;
    }
}

std::atomic<int> ctrl_calls{0};
std::atomic<int> ctrl_codec{0};

// What the application does with a codec change: rebuild both streams.
void on_ctrl(int codec)
{
    ctrl_calls++;
    ctrl_codec = codec;
    tk_venc_apply_current(codec);
}

// The longest stretch of capture time, in ms, that a stream has no frame of,
// its time stamps rising throughout.
uint64_t longest_silence(const std::vector<HdiFrame> &all, int handle)
{
    std::vector<HdiFrame> frames = hdi_frames_of(all, handle);
    uint64_t gap = 0;
    for (size_t i = 1; i < frames.size(); i++) {
        EXPECT_GT(frames[i].pts, frames[i - 1].pts) << "handle " << handle << " frame " << i;
        gap = std::max(gap, frames[i].pts - frames[i - 1].pts);
    }
    return gap;
}

// A re-creation rebuilds both channels, so both streams pause once; the sub
// stream's thread goes on through it. Judged on capture times, which a slow
// machine does not stretch (its sensor catches up): the sub stream's pause is the
// main stream's, give or take the pictures waiting in the channels' queues and
// the thread that ran the rebuild (two seconds to spare).
void expect_sub_goes_on(const std::vector<HdiFrame> &all)
{
    uint64_t main_pause = longest_silence(all, TK_HDI_VENC_MAIN), sub_pause = longest_silence(all, TK_HDI_VENC_SUB);
    EXPECT_LE(sub_pause, main_pause + 2000)
        << "the sub stream never stops longer than the rebuild (main " << main_pause << " ms)";
}

std::string stored_text(int (*get)(int, char *, int, int), int sel)
{
    char text[64] = "";
    get(sel, text, sizeof text, 0);
    return text;
}

TEST_F(HdiVideo, CodecAndSizeChangesRecreateTheChannelsWhileTheSubStreamGoesOn)
{
    // Both streams have frames before each change, so each one's pause shows.
    auto both_running = [](const std::vector<HdiFrame> &a) { return count_of(a, 0) >= 5 && count_of(a, 1) >= 5; };
    tk_hdi_venc_set_ctrl_callback(on_ctrl);
    hdi_frames_clear();
    ASSERT_TRUE(hdi_frames_wait(both_running, kWaitMs));

    // H.264 to H.265 and a larger main picture.
    tk_venc_param req[2];
    ASSERT_EQ(tk_venc_params_load(req, 0), 0);
    req[0].change_mask = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_CODEC;
    snprintf(req[0].resolution, sizeof req[0].resolution, "1280*960");
    req[0].codec = TK_HDI_CODEC_H265;
    req[1].change_mask = TK_VENC_CHG_CODEC;
    req[1].codec = TK_HDI_CODEC_H265;
    ASSERT_EQ(tk_api_venc_set(req), 0);
    ASSERT_TRUE(hdi_frames_wait(
        [](const std::vector<HdiFrame> &a) { return count_of(a, 0, 11) >= 12 && count_of(a, 1, 11) >= 8; }, kWaitMs));
    EXPECT_EQ(ctrl_calls, 1);
    EXPECT_EQ(ctrl_codec, TK_HDI_CODEC_H265);
    EXPECT_EQ(stored_text(tk_api_syscfg_get_video_codec, 1), "H265");
    EXPECT_EQ(stored_text(tk_api_syscfg_get_video_codec, 0), "H265");
    EXPECT_EQ(stored_text(tk_api_syscfg_get_video_resolution, 1), "1280*960");

    std::vector<HdiFrame> all = hdi_frames();
    struct {
        int handle, w, h;
        const char *what;
    } streams[] = {{TK_HDI_VENC_MAIN, 1280, 960, "main"}, {TK_HDI_VENC_SUB, 320, 240, "sub"}};
    for (auto &s : streams) {
        std::vector<HdiFrame> frames = hdi_frames_of(all, s.handle);
        auto first = std::find_if(frames.begin(), frames.end(), [](const HdiFrame &f) { return f.codec == 11; });
        ASSERT_NE(first, frames.end());
        EXPECT_TRUE(std::all_of(frames.begin(), first, [](const HdiFrame &f) { return f.codec == 10; })) << s.what;
        std::vector<HdiFrame> after(first, frames.end());
        EXPECT_EQ(after[0].type, TK_HDI_FRAME_KEY) << s.what << ": the new codec starts with a key frame";
        expect_stream(after, TK_HDI_CODEC_H265, s.w, s.h, s.what);
    }
    expect_sub_goes_on(all);

    // The main size alone: the stream threads re-create the channels themselves.
    hdi_frames_clear();
    ASSERT_TRUE(hdi_frames_wait(both_running, kWaitMs));
    ASSERT_EQ(tk_venc_params_load(req, 0), 0);
    req[0].change_mask = TK_VENC_CHG_RESOLUTION;
    snprintf(req[0].resolution, sizeof req[0].resolution, "1280*720");
    req[1].change_mask = 0;
    ASSERT_EQ(tk_api_venc_set(req), 0);
    ASSERT_TRUE(hdi_frames_wait([](const std::vector<HdiFrame> &a) { return count_of(a, 0) >= 50; }, kWaitMs));
    all = hdi_frames();
    std::vector<HdiFrame> main_frames = hdi_frames_of(all, TK_HDI_VENC_MAIN);
    // The first key frame at the new size; from it on everything is at the new size.
    auto resized = std::find_if(main_frames.begin(), main_frames.end(), [](const HdiFrame &f) {
        if (f.type != TK_HDI_FRAME_KEY)
            return false;
        std::vector<Decoded> d = hdi_decode({f}, TK_HDI_CODEC_H265);
        return d.size() == 1 && d[0].w == 1280 && d[0].h == 720;
    });
    ASSERT_NE(resized, main_frames.end());
    expect_stream(std::vector<HdiFrame>(resized, main_frames.end()), TK_HDI_CODEC_H265, 1280, 720, "resized main");
    EXPECT_EQ(ctrl_calls, 1) << "no codec change, no application call";
    expect_sub_goes_on(all);
    tk_hdi_venc_set_ctrl_callback(nullptr);
}

} // namespace
