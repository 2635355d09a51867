// The simulated chip's video road, checked on what a decoder makes of it.
#include "mi_test_pipeline.h"
#include "misim.h"

#include "tk_test_clock.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

namespace {

bool is_key(const MiPicture &p) { return !p.types.empty() && p.types[0] != E_MI_VENC_NALU_PSLICE; }

MI_U32 barcode(const Decoded &d)
{
    MI_U32 v = 0xffffffff;
    EXPECT_EQ(misim_barcode_read(d.y.data(), d.w, d.h, d.w, &v), 0);
    return v;
}

// Seconds the threads of this process other than the calling one (the simulated
// sensor's and encoders') have waited for a core so far.
double pipeline_waited(void)
{
    return (double)tk_test_threads_waited_us(gettid()) / 1e6;
}

void drain(MI_U32 chn)
{
    MiPicture p;
    while (mi_take_picture(chn, &p, 0)) {
    }
}

// Pictures the sensor took between the first and the last of pics that are not
// among them; a test failure when pics are not in the order taken.
size_t missing_between(const std::vector<MiPicture> &pics)
{
    size_t missing = 0;
    for (size_t i = 1; i < pics.size(); i++) {
        EXPECT_GT(pics[i].seq, pics[i - 1].seq) << "in the order taken, picture " << i;
        if (pics[i].seq > pics[i - 1].seq)
            missing += pics[i].seq - pics[i - 1].seq - 1;
    }
    return missing;
}

struct CodecCase {
    MI_VENC_ModType_e type;
    const char *name;
};

class EncoderOutput : public ::testing::TestWithParam<CodecCase> {};

TEST_P(EncoderOutput, DecodesAtItsSizeWithKeyFramesEveryGopAndAGaplessCounter)
{
    const int w = 640, h = 360, gop = 8;
    MiPipeline pipe;
    pipe.port(1, w, h);
    pipe.venc(1, 1, GetParam().type, w, h, gop);
    std::vector<MiPicture> pics;
    MiPicture p;
    while (pics.size() < 3 * gop && mi_take_picture(1, &p))
        pics.push_back(p);
    // The chip's output holds eight pictures and leaves unencoded what comes while
    // it is full, so a reader that fell behind (a loaded host) may miss some; any
    // other gap in the counter is a fault.
    unsigned long dropped = misim_venc_dropped(1);
    ASSERT_EQ(pics.size(), 3u * gop);

    // The first picture opens the stream with its parameter sets; key pictures
    // come every GOP and nowhere else.
    int first_key = -1;
    for (size_t i = 0; i < pics.size(); i++) {
        if (!is_key(pics[i]))
            continue;
        if (first_key < 0)
            first_key = (int)i;
        EXPECT_EQ((i - first_key) % gop, 0u) << "key picture " << i;
        EXPECT_EQ(pics[i].types[0], GetParam().type == E_MI_VENC_MODTYPE_H264E ? E_MI_VENC_NALU_SPS : E_MI_VENC_NALU_VPS);
    }
    ASSERT_EQ(first_key, 0);
    // One NAL unit per pack, each with its start code; time stamps in microseconds.
    for (auto &pic : pics) {
        for (auto &pack : pic.packs) {
            ASSERT_GE(pack.size(), 5u);
            EXPECT_EQ(0, memcmp(pack.data(), "\0\0\0\1", 4));
            for (size_t i = 4; i + 2 < pack.size(); i++)
                ASSERT_FALSE(pack[i] == 0 && pack[i + 1] == 0 && pack[i + 2] == 1) << "two units in one pack";
        }
    }
    // Microsecond capture times, 40 ms apart at 25 pictures a second (more when a
    // loaded host held the sensor back for over a second, never less).
    for (size_t i = 1; i < pics.size(); i++) {
        EXPECT_GE(pics[i].pts_us - pics[i - 1].pts_us, 39000u) << i;
        EXPECT_LT(pics[i].pts_us - pics[i - 1].pts_us, 30000000u) << i;
    }

    std::vector<Decoded> dec = mi_decode(GetParam().type, pics);
    ASSERT_EQ(dec.size(), pics.size());
    for (size_t i = 0; i < dec.size(); i++) {
        EXPECT_EQ(dec[i].w, w);
        EXPECT_EQ(dec[i].h, h);
        EXPECT_EQ(dec[i].key, is_key(pics[i])) << i;
        EXPECT_EQ(barcode(dec[i]), pics[i].seq & 0xffff) << "picture " << i;
    }
    EXPECT_LE(missing_between(pics), dropped) << "pictures lost other than to a full output";
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncoderOutput,
                         ::testing::Values(CodecCase{E_MI_VENC_MODTYPE_H264E, "h264"},
                                           CodecCase{E_MI_VENC_MODTYPE_H265E, "h265"}),
                         [](const ::testing::TestParamInfo<CodecCase> &i) { return i.param.name; });

TEST(Encoder, ForcedIdrComesOnTheNextPicture)
{
    MiPipeline pipe;
    pipe.port(2, 320, 180);
    pipe.venc(2, 2, E_MI_VENC_MODTYPE_H264E, 320, 180, 100);
    MiPicture p;
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(mi_take_picture(2, &p));
    // Hold the sensor so that no picture is taken while the request is made; one
    // already taken may still be in the encoder and come out as it was.
    ASSERT_EQ(MI_VIF_DisableChnPort(0, 0), MI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    MI_U32 taken = misim_frame_counter();
    drain(2);
    ASSERT_EQ(MI_VENC_RequestIdr(2, 1), MI_SUCCESS);
    ASSERT_EQ(MI_VIF_EnableChnPort(0, 0), MI_SUCCESS);
    do
        ASSERT_TRUE(mi_take_picture(2, &p));
    while (p.seq <= taken && !is_key(p));
    EXPECT_TRUE(is_key(p)) << "picture " << p.seq << " after " << taken;
    ASSERT_TRUE(mi_take_picture(2, &p));
    EXPECT_FALSE(is_key(p)) << "one request, one key picture";
}

// True when the picture holds an IDR slice.
bool has_idr_slice(const MiPicture &p, MI_VENC_ModType_e type)
{
    for (auto &pack : p.packs) {
        int t = type == E_MI_VENC_MODTYPE_H264E ? (pack[4] & 0x1f) : ((pack[4] >> 1) & 0x3f);
        if (type == E_MI_VENC_MODTYPE_H264E ? t == 5 : (t == 19 || t == 20))
            return true;
    }
    return false;
}

struct KeyRequestCase {
    MI_VENC_ModType_e type;
    int w, h; // H.265 at a size a loaded host still encodes in real time
    const char *name;
};

class KeyRequests : public ::testing::TestWithParam<KeyRequestCase> {};

// A viewer joining asks for a key picture. The encoder keeps the sensor's rate
// through it: every picture comes out, one sensor period after the one before.
TEST_P(KeyRequests, KeepEveryPictureAtTheSensorsRate)
{
    const MI_VENC_ModType_e type = GetParam().type;
    const size_t kPictures = 100, kEvery = 8; // a request every 320 ms
    MiPipeline pipe;
    pipe.port(1, GetParam().w, GetParam().h);
    pipe.venc(1, 1, type, GetParam().w, GetParam().h, 200, 2048);
    pipe.port(2, 640, 360);
    pipe.venc(2, 2, type, 640, 360, 200, 512);
    // A host's encoder is slow for its first pictures (a chip's is not): the
    // requests start once ten pictures in a row came out.
    MiPicture p;
    MI_U32 last = 0;
    size_t in_row = 0;
    for (int i = 0; i < 500 && in_row < 10 && mi_take_picture(1, &p, 10000); i++) {
        in_row = p.seq == last + 1 ? in_row + 1 : 0;
        last = p.seq;
    }
    ASSERT_EQ(in_row, 10u) << "the encoder never kept up";
    std::vector<MiPicture> pics;
    size_t requests = 0;
    unsigned long dropped = misim_venc_dropped(1);
    const double waited0 = pipeline_waited();
    while (pics.size() < kPictures && mi_take_picture(1, &p, 10000)) {
        pics.push_back(p);
        if (pics.size() % kEvery == 0 && pics.size() + kEvery <= kPictures) {
            ASSERT_EQ(MI_VENC_RequestIdr(1, 1), MI_SUCCESS);
            requests++;
        }
    }
    ASSERT_EQ(pics.size(), kPictures);
    dropped = misim_venc_dropped(1) - dropped;
    const double denied = pipeline_waited() - waited0;
    // Every picture comes out, one sensor period after the one before. Only a
    // host that held the sensor back for over a second (too loaded to run it in
    // real time; logged "sensor ... behind") starts its clock again, and only a
    // reader that fell eight pictures behind misses any.
    EXPECT_LE(missing_between(pics), dropped) << "pictures lost other than to a full output";
    size_t forced = 0, on_time = 0;
    for (size_t i = 1; i < pics.size(); i++) {
        int64_t periods = (int64_t)pics[i].seq - (int64_t)pics[i - 1].seq;
        int64_t step = (int64_t)(pics[i].pts_us - pics[i - 1].pts_us);
        bool period = step >= 39000 * periods && step <= 41000 * periods;
        on_time += period;
        EXPECT_TRUE(period || step > 1000000) << "picture " << i << ": " << step << " us after the one before";
        if (is_key(pics[i])) {
            forced++;
            EXPECT_TRUE(has_idr_slice(pics[i], type)) << "picture " << i << ": a forced key picture is IDR";
        }
    }
    EXPECT_EQ(forced, requests) << "one key picture a request";
    // A sensor held back for over a second starts its clock again: as many such
    // restarts as the seconds the pipeline's threads waited for a core are the
    // host's, not the encoder's.
    EXPECT_GE(on_time + (size_t)denied, (pics.size() - 1) * 9 / 10)
        << "the host ran the sensor in real time (its threads waited " << denied << " s for a core)";
    // A decoder joining at the first forced key picture shows every picture after it.
    auto first = std::find_if(pics.begin() + 1, pics.end(), is_key);
    std::vector<MiPicture> joined(first, pics.end());
    std::vector<Decoded> dec = mi_decode(type, joined);
    ASSERT_EQ(dec.size(), joined.size());
    for (size_t i = 0; i < dec.size(); i++) {
        EXPECT_EQ(dec[i].key, is_key(joined[i])) << i;
        EXPECT_EQ(barcode(dec[i]), joined[i].seq & 0xffff) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, KeyRequests,
                         ::testing::Values(KeyRequestCase{E_MI_VENC_MODTYPE_H264E, 1920, 1080, "h264"},
                                           KeyRequestCase{E_MI_VENC_MODTYPE_H265E, 1280, 720, "h265"}),
                         [](const ::testing::TestParamInfo<KeyRequestCase> &i) { return i.param.name; });

TEST(Encoder, JpegChannelGivesAPictureThatDjpegOpens)
{
    MiPipeline pipe;
    pipe.port(0, 352, 288);
    pipe.venc(0, 0, E_MI_VENC_MODTYPE_JPEGE, 352, 288);
    MiPicture p;
    ASSERT_TRUE(mi_take_picture(0, &p));
    ASSERT_EQ(p.types.size(), 1u);
    EXPECT_EQ(p.types[0], E_MI_VENC_NALU_JPEG);
    std::string path = tk_test_tmpdir() + "/snap.jpg";
    std::ofstream(path, std::ios::binary).write((const char *)p.data.data(), (std::streamsize)p.data.size());
    std::string out;
    ASSERT_EQ(tk_test_run({"/usr/bin/djpeg", "-pnm", "-outfile", tk_test_tmpdir() + "/snap.ppm", path}, &out), 0)
        << out;
    std::string ppm = tk_test_read(tk_test_tmpdir() + "/snap.ppm");
    const std::string head = "P6\n352 288\n255\n";
    ASSERT_EQ(ppm.compare(0, head.size(), head), 0) << ppm.substr(0, 16);
    ASSERT_EQ(ppm.size(), head.size() + 352 * 288 * 3);
    // The picture is the sensor's: its counter reads back from the decoded pixels.
    std::vector<MI_U8> luma(352 * 288);
    for (size_t i = 0; i < luma.size(); i++) {
        const unsigned char *px = (const unsigned char *)ppm.data() + head.size() + 3 * i;
        luma[i] = (MI_U8)(16 + (66 * px[0] + 129 * px[1] + 25 * px[2]) / 256);
    }
    MI_U32 counter;
    ASSERT_EQ(misim_barcode_read(luma.data(), 352, 288, 352, &counter), 0);
    EXPECT_EQ(counter, p.seq & 0xffff);
}

// Chroma of the 4:2:0 picture at a luma position.
int v_at(const Decoded &d, int x, int y) { return d.v[(y / 2) * (d.w / 2) + x / 2]; }

TEST(Sensor, MirrorMovesTheOrientationMarker)
{
    const int w = 640, h = 360;
    MiPipeline pipe;
    pipe.port(1, w, h);
    pipe.venc(1, 1, E_MI_VENC_MODTYPE_H264E, w, h, 5);
    auto picture = [&] {
        std::vector<MiPicture> pics;
        MiPicture p;
        drain(1);
        while (pics.size() < 2 && mi_take_picture(1, &p))
            if (is_key(p) || !pics.empty())
                pics.push_back(p);
        return mi_decode(E_MI_VENC_MODTYPE_H264E, pics).back();
    };
    // The red marker sits top-left, the green one top-right (red: V far above 128).
    Decoded plain = picture();
    EXPECT_GT(v_at(plain, 40, 40), 200);
    EXPECT_LT(v_at(plain, w - 40, 40), 80);
    ASSERT_EQ(MI_SNR_SetOrien(E_MI_SNR_PAD_ID_0, 1, 0), MI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Decoded mirrored = picture();
    EXPECT_LT(v_at(mirrored, 40, 40), 80);
    EXPECT_GT(v_at(mirrored, w - 40, 40), 200);
    barcode(mirrored); // the counter is not turned
    ASSERT_EQ(MI_SNR_SetOrien(E_MI_SNR_PAD_ID_0, 0, 1), MI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Decoded flipped = picture();
    EXPECT_GT(v_at(flipped, 40, h - 40), 200) << "flip puts the red marker bottom-left";
}

TEST(Encoder, DescriptorSurvivesDestroyAndCreateOfItsChannel)
{
    MiPipeline pipe;
    pipe.port(2, 320, 180);
    pipe.venc(3, 2, E_MI_VENC_MODTYPE_H264E, 320, 180);
    int fd = MI_VENC_GetFd(3);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(MI_VENC_StopRecvPic(3), MI_SUCCESS);
    ASSERT_EQ(MI_VENC_DestroyChn(3), MI_SUCCESS);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {0, 200000};
    EXPECT_EQ(select(fd + 1, &set, nullptr, nullptr, &tv), 0) << "nothing waits once the channel is gone";

    MI_VENC_ChnAttr_t a = {};
    a.stVeAttr.eType = E_MI_VENC_MODTYPE_H265E;
    a.stVeAttr.stAttrH265e = {320, 180, 320, 180, 0, 0, 1, 0, 1};
    a.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H265VBR;
    a.stRcAttr.stAttrH265Vbr = {25, 0, 25, 1, 256 * 1024, 48, 30};
    ASSERT_EQ(MI_VENC_CreateChn(3, &a), MI_SUCCESS);
    ASSERT_EQ(MI_VENC_StartRecvPic(3), MI_SUCCESS);
    EXPECT_EQ(MI_VENC_GetFd(3), fd);
    FD_ZERO(&set);
    FD_SET(fd, &set);
    tv = {3, 0};
    EXPECT_EQ(select(fd + 1, &set, nullptr, nullptr, &tv), 1);
    MiPicture p;
    EXPECT_TRUE(mi_take_picture(3, &p));
    EXPECT_EQ(MI_VENC_CloseFd(3), MI_SUCCESS);
    EXPECT_EQ(MI_VENC_CloseFd(3), (MI_S32)MI_ERR_UNEXIST);
}

TEST(Encoder, BitrateChangesLiveWithoutANewKeyPicture)
{
    MiPipeline pipe;
    pipe.port(1, 640, 360);
    pipe.venc(1, 1, E_MI_VENC_MODTYPE_H264E, 640, 360, 100, 2048);
    // Something moving, so that P pictures have something to spend bits on.
    for (int id = 1; id <= 40; id++) {
        ASSERT_EQ(misim_object_set(id, id % 2, 47 * id % 1800, 31 * id % 1000, 40 + id, 30 + 2 * id, 1), 0);
        ASSERT_EQ(misim_object_velocity(id, 7 * (id % 5) - 14, 5 * (id % 7) - 15), 0);
    }
    auto bytes = [](int n, bool *key) {
        size_t total = 0;
        MiPicture p;
        for (int i = 0; i < n && mi_take_picture(1, &p); i++) {
            total += p.data.size();
            *key = *key || is_key(p);
        }
        return total;
    };
    // Room for the rate to matter: a low QP floor (this change re-opens the encoder).
    MI_VENC_ChnAttr_t a;
    ASSERT_EQ(MI_VENC_GetChnAttr(1, &a), MI_SUCCESS);
    a.stRcAttr.stAttrH264Vbr.u32MinQp = 10;
    ASSERT_EQ(MI_VENC_SetChnAttr(1, &a), MI_SUCCESS);
    bool key = false;
    bytes(10, &key);
    key = false;
    size_t high = bytes(15, &key);
    a.stRcAttr.stAttrH264Vbr.u32MaxBitRate = 32 * 1024;
    ASSERT_EQ(MI_VENC_SetChnAttr(1, &a), MI_SUCCESS);
    bytes(5, &key);
    size_t low = bytes(15, &key);
    EXPECT_FALSE(key) << "the GOP runs on";
    EXPECT_LT(low * 2, high) << high << " bytes before, " << low << " after";
    misim_object_clear();
}

struct GrainCase {
    MI_VENC_ModType_e type;
    int w, h, kbps;
    const char *name;
};

class Grain : public ::testing::TestWithParam<GrainCase> {};

// Bits a second the channel spends, from 75 pictures after it settled.
double measured_bps(MI_U32 chn, int fps)
{
    MiPicture p;
    for (int i = 0; i < 25; i++)
        EXPECT_TRUE(mi_take_picture(chn, &p, 10000));
    size_t bytes = 0, n = 0;
    while (n < 75 && mi_take_picture(chn, &p, 10000)) {
        bytes += p.data.size();
        n++;
    }
    EXPECT_EQ(n, 75u);
    return n ? bytes * 8.0 * fps / (double)n : 0;
}

// A flat, still scene costs an encoder almost nothing; with the sensor's grain a
// rate-controlled encoder spends its configured rate (within a fifth).
TEST_P(Grain, BringsTheEncoderToItsConfiguredRate)
{
    const GrainCase &c = GetParam();
    const double configured = c.kbps * 1024.0;
    double flat = 0, grainy = 0;
    for (int level : {0, 16}) {
        ASSERT_EQ(misim_set_grain(level), 0);
        MiPipeline pipe;
        pipe.port(1, c.w, c.h);
        pipe.venc(1, 1, c.type, c.w, c.h, 50, c.kbps);
        (level ? grainy : flat) = measured_bps(1, 25);
    }
    ASSERT_EQ(misim_set_grain(0), 0);
    printf("%s %dx%d at %.0f kbit/s: %.0f kbit/s flat, %.0f with grain 16\n", c.name, c.w, c.h, configured / 1000,
           flat / 1000, grainy / 1000);
    EXPECT_LT(flat, configured / 4);
    EXPECT_GT(grainy, configured * 0.8);
    EXPECT_LT(grainy, configured * 1.2);
    EXPECT_EQ(misim_set_grain(MISIM_GRAIN_MAX + 1), -1);
    EXPECT_EQ(misim_set_grain(-1), -1);
}

// H.265 at a size a loaded host still encodes in real time.
INSTANTIATE_TEST_SUITE_P(Codecs, Grain,
                         ::testing::Values(GrainCase{E_MI_VENC_MODTYPE_H264E, 1920, 1080, 2048, "h264"},
                                           GrainCase{E_MI_VENC_MODTYPE_H265E, 1280, 720, 1536, "h265"}),
                         [](const ::testing::TestParamInfo<GrainCase> &i) { return i.param.name; });

TEST(Encoder, StalledChannelGivesNothingAndRecovers)
{
    MiPipeline pipe;
    pipe.port(2, 320, 180);
    pipe.venc(2, 2, E_MI_VENC_MODTYPE_H264E, 320, 180);
    MiPicture p;
    ASSERT_TRUE(mi_take_picture(2, &p));
    ASSERT_EQ(misim_venc_stall(2, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain(2);
    EXPECT_FALSE(mi_take_picture(2, &p, 500));
    ASSERT_EQ(misim_venc_stall(2, 0), 0);
    EXPECT_TRUE(mi_take_picture(2, &p));
}

} // namespace

