// The media layer's tables and rules, checked on the simulated chip's recorded
// state without running the pipeline: stream sizes, the sensor probe and driver,
// orientation, encoder records brought within limits, memory pools, rate control,
// picture settings and their scaling, tuning files, encoder and audio settings.
#include "hdi_media_test.h"

#include "tk_audio_cfg.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_venc.h"
#include "tk_img_api.h"
#include "tk_venc_settings.h"

#include "mi_isp.h"
#include "mi_sensor.h"
#include "mi_venc.h"
#include "mi_vif.h"
#include "misim.h"
#include "tk_product.h"
#include "tk_syscfg_keys.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class HdiUnits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hdi_test_enter("test_hdi_media_units"); }
};

const char kGc2053[] = "0x6e 0xf0 0x20\n0x6e 0xf1 0x53\n";
const char kSc3335[] = "0x60 0x3107 0xcc\n0x60 0x3108 0x1a\n";
const char kSc200ai[] = "0x60 0x3107 0xcb\n0x60 0x3108 0x1c\n";
const char kGc4653[] = "0x52 0x3f0 0x46\n0x52 0x3f1 0x53\n";
const char kNone[] = "";

// Puts a sensor on I2C bus 1 and lets the camera probe it; the type it found.
int use_sensor(const char *regs)
{
    // The probe reads the bus file, so it has to run after the write. The type is then read back
    // through the getter, and it stays -1 if the getter fails.
    tk_test_write(tk_test_root() + "/tmp/board/i2c-1.regs", regs);
    tk_hdi_i2c_read_sensor_type();
    int type = -1;
    EXPECT_EQ(tk_hdi_sensor_type_get(&type), 0);
    return type;
}

std::string last_line(const std::string &text)
{
    // Trailing newlines are skipped first. For "a\nb\n\n", end is index 2 (the 'b'), start is
    // index 1, and the substring has length 1, giving "b". An empty text, or one made only of
    // newlines, gives "".
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    // With no newline before end the line starts at index 0, so a one-line text is returned whole.
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(HdiUnits, ResolutionsAreCheckedAgainstTheirSizeClass)
{
    // Per the lists below, row 0 holds the large sizes and rows 1 and 2 the small ones. ret, out_w
    // and out_h are what the check must return and leave in w and h.
    struct {
        int row, w, h, ret, out_w, out_h;
    } cases[] = {
        {0, 1280, 720, 0, 1280, 720},    {0, 1280, 960, 0, 1280, 960},   {0, 1920, 1080, 0, 1920, 1080},
        {0, 2560, 1440, 0, 2560, 1440},  {0, 2304, 1296, 0, 2304, 1296}, {0, 640, 480, -1, 2304, 1296},
        {0, 704, 576, -1, 2304, 1296},   {0, 1280, 1024, -1, 2304, 1296}, {0, 2560, 720, -1, 2560, 1440},
        {1, 704, 576, -1, 640, 360},     {1, 320, 240, 0, 320, 240},      {2, 352, 288, 0, 352, 288},
        {1, 640, 360, 0, 640, 360},      {2, 640, 368, 0, 640, 368},
    };
    // A refused size is not left as given; it is overwritten with one the row accepts. Most row 0
    // refusals become 2304x1296, but 2560x720 becomes 2560x1440, and 704x576 on row 1 becomes
    // 640x360.
    for (auto &c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(tk_hdi_resolution_check(c.row, &w, &h), c.ret) << c.row << ": " << c.w << "x" << c.h;
        EXPECT_EQ(w, c.out_w) << c.row << ": " << c.w << "x" << c.h;
        EXPECT_EQ(h, c.out_h) << c.row << ": " << c.w << "x" << c.h;
    }
    int w = 1280, h = 720;
    // Row 3 lies outside every class and is refused with -1, as is a null width pointer.
    EXPECT_EQ(tk_hdi_resolution_check(3, &w, &h), -1);
    EXPECT_EQ(tk_hdi_resolution_check(0, nullptr, &h), -1);

    char text[128];
    // Each entry is "W*H (label),", largest first. Row 1's list also carries 352*288, the size
    // checked under row 2.
    EXPECT_EQ(tk_hdi_resolution_list_text(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "2304*1296 (3M),1920*1080 (1080P),1280*960 (960P),1280*720 (720P),");
    EXPECT_EQ(tk_hdi_resolution_list_text(1, text, sizeof text), 0);
    EXPECT_STREQ(text, "640*360 (VGA),352*288 (CIF),320*240 (CIF),");
    // A 20-byte buffer takes "2304*1296 (3M)," (15 characters plus the terminator) but not the
    // next entry, and the call still returns 0.
    EXPECT_EQ(tk_hdi_resolution_list_text(0, text, 20), 0) << "stops at the buffer's end";
    EXPECT_STREQ(text, "2304*1296 (3M),");
    // With 10 bytes no whole entry fits, so the buffer is left empty and the call returns 16, the
    // refusal code these calls use throughout. A null buffer returns 1 instead.
    EXPECT_EQ(tk_hdi_resolution_list_text(0, text, 10), 16) << "nothing fits";
    EXPECT_STREQ(text, "");
    EXPECT_EQ(tk_hdi_resolution_list_text(0, nullptr, 10), 1);
}

TEST_F(HdiUnits, TheProbedSensorGetsItsDriver)
{
    // module is the exact driver name the probe must load; its case differs by sensor, as with
    // SC200ai.
    struct {
        const char *regs;
        int type;
        const char *module;
    } cases[] = {
        {kSc3335, TK_SENSOR_SC3335, "sc3335"}, {kSc200ai, TK_SENSOR_SC200AI, "SC200ai"},
        {kGc4653, TK_SENSOR_GC4653, "gc4653"}, {kNone, TK_SENSOR_SP2306, "sp2306"},
        {kGc2053, TK_SENSOR_GC2053, "gc2053"},
    };
    // Each probe appends an insmod command to the simulated board's command log. Only the last
    // line is checked, so it must come from this case's probe.
    for (auto &c : cases) {
        EXPECT_EQ(use_sensor(c.regs), c.type) << c.module;
        std::string line = last_line(tk_test_read(tk_test_root() + "/tmp/board/commands.log"));
        // Every sensor is expected to get the same chmap and lane arguments; only the module name
        // changes.
        std::string want = std::string("insmod /config/modules/4.9.84/") + c.module +
                           "_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2";
        EXPECT_NE(line.find(want), std::string::npos) << line;
    }
}

TEST_F(HdiUnits, RegisterReadToolChecksItsArguments)
{
    // The arguments are argv-style: tool name, bus, device address, first and last register, then
    // register width, data width and step, as the labels of the bad cases show.
    tk_test_write(tk_test_root() + "/tmp/board/i2c-1.regs", kGc2053);
    unsigned first = 0, last = 0;
    const char *ok[] = {"i2c_read", "1", "0x6e", "0xf0", "0xf0", "1", "2", "1"};
    // first and last receive the values read at the range's first and last registers.
    ASSERT_EQ(i2c_read(8, ok, &first, &last), 0);
    EXPECT_EQ(first, 0x2053u) << "two data bytes, high byte first";
    // With only four arguments a single register is read, so first and last hold the same value.
    const char *one[] = {"i2c_read", "1", "0x6e", "0xf1"};
    ASSERT_EQ(i2c_read(4, one, &first, &last), 0);
    EXPECT_EQ(first, 0x53u);
    EXPECT_EQ(last, 0x53u);

    // Each entry breaks one rule and must return -1. The rules are argument count, hex parsing and
    // range order. Register width 3 and data width 0 are refused. So are a range the step does not
    // fit, bus 7, a silent address, and a range reaching a register the device lacks.
    std::vector<std::vector<const char *>> bad = {
        {"i2c_read", "1", "0x6e"},                                  // too few
        {"i2c_read", "1", "0x6e", "0xzz"},                          // not a number
        {"i2c_read", "1", "0x6e", "0xf1", "0xf0", "1", "1", "1"},   // end before start
        {"i2c_read", "1", "0x6e", "0xf0", "0xf1", "3", "1", "1"},   // register width
        {"i2c_read", "1", "0x6e", "0xf0", "0xf1", "1", "0", "1"},   // data width
        {"i2c_read", "1", "0x6e", "0xf1", "0xf2", "1", "1", "2"},   // not on the step
        {"i2c_read", "7", "0x6e", "0xf0"},                          // no such bus
        {"i2c_read", "1", "0x50", "0xf0"},                          // nobody answers
        {"i2c_read", "1", "0x6e", "0xf0", "0xf3", "1", "1", "1"},   // a register that does not answer
    };
    for (auto &args : bad)
        EXPECT_EQ(i2c_read((int)args.size(), args.data(), &first, &last), -1) << args.size() << " " << args.back();
}

TEST_F(HdiUnits, MirrorModesTurnEachSensorItsOwnWay)
{
    // The channel port gets a 1920x1080 capture area first, so the sp2306 rows have a capture
    // origin to read back.
    MI_VIF_ChnPortAttr_t port = {};
    port.stCapRect = {0, 0, 1920, 1080};
    port.stDestSize = {1920, 1080};
    ASSERT_EQ(MI_VIF_SetChnPortAttr(0, 0, &port), MI_SUCCESS);
    struct {
        const char *regs;
        int mode, mirror, flip, origin; // origin: sp2306's capture origin, else -1
    } cases[] = {
        {kGc2053, 0, 0, 0, -1},  {kGc2053, 1, 1, 1, -1},  {kGc2053, 2, 1, 0, -1}, {kGc2053, 3, 0, 1, -1},
        {kGc2053, 7, 0, 0, -1},  {kSc200ai, 0, 1, 1, -1}, {kSc200ai, 1, 0, 0, -1}, {kSc200ai, 2, 1, 0, -1},
        {kSc200ai, 3, 0, 1, -1}, {kGc4653, 0, 1, 1, -1},  {kGc4653, 1, 0, 0, -1},  {kGc4653, 2, 0, 1, -1},
        {kGc4653, 3, 1, 0, -1},  {kGc4653, 9, 0, 0, -1},  {kNone, 0, 0, 0, 4},     {kNone, 1, 1, 1, 1},
        {kNone, 2, 1, 0, 4},     {kNone, 3, 0, 1, 1},
    };
    const char *regs = nullptr;
    int type = -1;
    for (auto &c : cases) {
        // The bus is probed again only when the register text changes, so consecutive rows for one
        // sensor share a probe.
        if (c.regs != regs)
            type = use_sensor(regs = c.regs);
        // On gc2053, mode 1 sets mirror and flip, 2 mirror only and 3 flip only. On sc200ai and
        // gc4653, mode 0 sets both and mode 1 clears both, and gc4653 swaps what 2 and 3 do. Modes
        // 7 and 9 leave both clear.
        ASSERT_EQ(tk_hdi_i2c_mirror_flip(0, c.mode), 0);
        MI_BOOL mirror = -1, flip = -1;
        ASSERT_EQ(MI_SNR_GetOrien(E_MI_SNR_PAD_ID_0, &mirror, &flip), MI_SUCCESS);
        EXPECT_EQ(mirror, c.mirror) << "sensor " << type << " mode " << c.mode;
        EXPECT_EQ(flip, c.flip) << "sensor " << type << " mode " << c.mode;
        // Only the sp2306 rows check the capture rectangle: modes 0 and 2 expect origin 4,4, and
        // modes 1 and 3 expect 1,1.
        if (c.origin >= 0) {
            ASSERT_EQ(MI_VIF_GetChnPortAttr(0, 0, &port), MI_SUCCESS);
            EXPECT_EQ(port.stCapRect.u16X, c.origin) << "mode " << c.mode;
            EXPECT_EQ(port.stCapRect.u16Y, c.origin) << "mode " << c.mode;
        }
    }
    // Leaves the gc2053 on the bus, which later tests assume.
    use_sensor(kGc2053);
}

// These are network-type callbacks for tk_hdi_net_type_register; the stream limits below change
// with whether a wired link (1) or none (0) is reported.
int wired(void) { return 1; }
int not_connected(void) { return 0; }

// Builds a stream record from encoder type, width, height, GOP, rate in kbps and frame rate, with
// the last field zero.
tk_hdi_stream_ctrl record(int enc, int w, int h, int gop, int kbps, int fps)
{
    return tk_hdi_stream_ctrl{enc, w, h, gop, kbps, fps, 0};
}

TEST_F(HdiUnits, StreamRecordsAreBroughtWithinTheCameraLimits)
{
    struct {
        const char *regs;
        int (*net)(void);
        tk_hdi_stream_ctrl main, sub;
        // main: type, gop, fps, kbps; sub: w, h, kbps
        MI_VENC_ModType_e type;
        // These are the expected results: the main channel's codec, GOP, frame rate and kbps, and
        // the sub channel's size and kbps.
        unsigned gop, fps, kbps, sub_w, sub_h, sub_kbps;
    } cases[] = {
        {kGc4653, not_connected, record(3, 1280, 720, 250, 4000, 30), record(1, 704, 576, 30, 4000, 15),
         E_MI_VENC_MODTYPE_H265E, 100, 25, 1228, 640, 360, 1024},
        {kGc2053, not_connected, record(5, 1280, 720, 3, 4000, 3), record(1, 320, 240, 30, 256, 15),
         E_MI_VENC_MODTYPE_H265E, 5, 5, 921, 320, 240, 256},
        {kGc2053, wired, record(1, 1280, 720, 50, 8, 0), record(1, 320, 240, 30, 256, 15), E_MI_VENC_MODTYPE_H264E,
         50, 25, 1536, 320, 240, 256},
        {kGc4653, wired, record(1, 1280, 720, 50, 3000, 25), record(1, 320, 240, 30, 256, 15),
         E_MI_VENC_MODTYPE_H264E, 50, 25, 2048, 320, 240, 256},
    };
    // On gc4653 without a network, type 3 becomes H.265, GOP 250 drops to 100, 30 fps to 25, and
    // 4000 kbps to 1228. Its sub stream, 704x576 at 4000, becomes 640x360 at 1024. On gc2053, GOP
    // 3 and 3 fps rise to 5, and 0 fps becomes 25.
    for (auto &c : cases) {
        use_sensor(c.regs);
        tk_hdi_net_type_register(c.net);
        // Channel 1 is the main stream, 2 the sub stream, and 0 the JPEG snapshot at 352x288; the
        // reads below use the same numbering.
        tk_hdi_venc_init_param p = {0, c.main, c.sub, {TK_HDI_ENC_JPEG, 352, 288, 0, 0, 0, 0}};
        ASSERT_EQ(Module_VENC_Init(&p), 0);
        MI_VENC_ChnAttr_t a;
        ASSERT_EQ(MI_VENC_GetChnAttr(1, &a), MI_SUCCESS);
        EXPECT_EQ(a.stVeAttr.eType, c.type);
        // The rate-control attributes sit in the H.264 or the H.265 VBR member, depending on the
        // codec chosen.
        const MI_VENC_AttrVbr_t &v = c.type == E_MI_VENC_MODTYPE_H264E ? a.stRcAttr.stAttrH264Vbr : a.stRcAttr.stAttrH265Vbr;
        EXPECT_EQ(v.u32Gop, c.gop);
        EXPECT_EQ(v.u32SrcFrmRateNum, c.fps);
        // The chip takes bits per second as kbps times 1024; for example, 1228 kbps is 1257472.
        EXPECT_EQ(v.u32MaxBitRate, c.kbps * 1024);
        EXPECT_EQ(v.u32MaxQp, 48u);
        EXPECT_EQ(v.u32MinQp, 30u);
        if (c.type == E_MI_VENC_MODTYPE_H264E) {
            EXPECT_EQ(a.stVeAttr.stAttrH264e.u32Profile, 1u);
            EXPECT_EQ(a.stVeAttr.stAttrH264e.u32BFrameNum, 2u) << "asked for; the chip makes I and P pictures only";
        }
        ASSERT_EQ(MI_VENC_GetChnAttr(2, &a), MI_SUCCESS);
        EXPECT_EQ(a.stVeAttr.stAttrH264e.u32PicWidth, c.sub_w);
        EXPECT_EQ(a.stVeAttr.stAttrH264e.u32PicHeight, c.sub_h);
        EXPECT_EQ(a.stRcAttr.stAttrH264Vbr.u32MaxBitRate, c.sub_kbps * 1024);
        ASSERT_EQ(MI_VENC_GetChnAttr(0, &a), MI_SUCCESS);
        EXPECT_EQ(a.stVeAttr.eType, E_MI_VENC_MODTYPE_JPEGE);
        EXPECT_EQ(a.stVeAttr.stAttrJpeg.u32PicWidth, 352u);
        // Uninit between cases, so the next sensor and network type start from a fresh encoder
        // setup.
        Module_VENC_Uninit();
    }
    // Clears the network callback and returns to gc2053. The next test's 921 kbps unconnected
    // default is read in this state.
    tk_hdi_net_type_register(nullptr);
    use_sensor(kGc2053);
}

TEST_F(HdiUnits, RateControlSettersKeepTheirBoundsAndRefuseNoChange)
{
    // The main stream is H.264 at 1280x720. The sub stream is 320x240 with encoder type 5, which
    // is read back below as H.265.
    tk_hdi_venc_init_param p = {0, record(1, 1280, 720, 25, 1024, 25), record(5, 320, 240, 25, 256, 15),
                                {TK_HDI_ENC_JPEG, 352, 288, 0, 0, 0, 0}};
    ASSERT_EQ(Module_VENC_Init(&p), 0);
    MI_VENC_ChnAttr_t a;
    MI_VENC_RcParam_t rc;
    // Out-of-range QPs take the defaults; an I pair whose minimum is not below its maximum too.
    EXPECT_EQ(tk_hdi_venc_set_rc(1, 60, 0, 30, 40), 0);
    ASSERT_EQ(MI_VENC_GetChnAttr(1, &a), MI_SUCCESS);
    ASSERT_EQ(MI_VENC_GetRcParam(1, &rc), MI_SUCCESS);
    EXPECT_EQ(a.stRcAttr.stAttrH264Vbr.u32MaxQp, 48u);
    EXPECT_EQ(a.stRcAttr.stAttrH264Vbr.u32MinQp, 30u);
    EXPECT_EQ(rc.stParamH264Vbr.u32MaxIQp, 48u);
    EXPECT_EQ(rc.stParamH264Vbr.u32MinIQp, 30u);
    // Repeating the values already in place changes nothing, and that is reported as 16 rather
    // than success.
    EXPECT_EQ(tk_hdi_venc_set_rc(1, 48, 30, 48, 30), 16) << "nothing to change";
    // Valid QPs on the H.265 sub channel are taken as given.
    EXPECT_EQ(tk_hdi_venc_set_rc(2, 45, 35, 44, 36), 0);
    ASSERT_EQ(MI_VENC_GetChnAttr(2, &a), MI_SUCCESS);
    EXPECT_EQ(a.stRcAttr.stAttrH265Vbr.u32MinQp, 35u);

    EXPECT_EQ(tk_hdi_venc_set_bitrate(1, 5000), 0) << "out of range: the unconnected default";
    ASSERT_EQ(MI_VENC_GetChnAttr(1, &a), MI_SUCCESS);
    // 921 kbps is stored as 921 * 1024 = 943104 bits per second.
    EXPECT_EQ(a.stRcAttr.stAttrH264Vbr.u32MaxBitRate, 921u * 1024);
    EXPECT_EQ(tk_hdi_venc_set_bitrate(1, 921), 16) << "the same rate";
    // The GOP setter caps 300 at 100 on the main channel, and takes 8 on the sub channel
    // unchanged.
    EXPECT_EQ(tk_hdi_venc_set_rc_daynight(1, 300), 0);
    ASSERT_EQ(MI_VENC_GetChnAttr(1, &a), MI_SUCCESS);
    EXPECT_EQ(a.stRcAttr.stAttrH264Vbr.u32Gop, 100u);
    EXPECT_EQ(tk_hdi_venc_set_rc_daynight(2, 8), 0);
    ASSERT_EQ(MI_VENC_GetChnAttr(2, &a), MI_SUCCESS);
    EXPECT_EQ(a.stRcAttr.stAttrH265Vbr.u32Gop, 8u);
    // Channel 0 (JPEG) and channel 3 (no stream) refuse all three setters with 16.
    for (int chn : {0, 3}) {
        EXPECT_EQ(tk_hdi_venc_set_bitrate(chn, 512), 16);
        EXPECT_EQ(tk_hdi_venc_set_rc(chn, 48, 30, 48, 30), 16);
        EXPECT_EQ(tk_hdi_venc_set_rc_daynight(chn, 50), 16);
    }
    Module_VENC_Uninit();
}

TEST_F(HdiUnits, EveryUnitGetsThePoolOfItsSize)
{
    // Expected sizes are given in KiB and compared in bytes.
    const unsigned KiB = 1024;
    struct pool {
        // type is the pool kind, module the owning unit, and dev, chn and port its address.
        int type, module;
        unsigned dev, chn, port, kib;
    };
    struct {
        const char *regs;
        std::vector<pool> pools;
    } cases[] = {
        {kGc2053,
         {{E_MI_SYS_PER_DEV_PRIVATE_RING_POOL, E_MI_MODULE_ID_VPE, 0, 0, 1, 2214},
          {E_MI_SYS_PER_CHN_PORT_OUTPUT_POOL, E_MI_MODULE_ID_VPE, 0, 0, 2, 720},
          {E_MI_SYS_PER_CHN_PORT_OUTPUT_POOL, E_MI_MODULE_ID_DIVP, 0, 2, 0, 456},
          {E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_RGN, 0, 0, 0, 2712},
          {E_MI_SYS_PER_CHN_PRIVATE_POOL, E_MI_MODULE_ID_VENC, 0, 1, 0, 7408},
          {E_MI_SYS_PER_CHN_PRIVATE_POOL, E_MI_MODULE_ID_VENC, 0, 2, 0, 988},
          {E_MI_SYS_PER_CHN_PRIVATE_POOL, E_MI_MODULE_ID_VENC, 1, 0, 0, 104},
          {E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_AI, 0, 0, 0, 128},
          {E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_AO, 0, 0, 0, 128}}},
        {kGc4653,
         {{E_MI_SYS_PER_DEV_PRIVATE_RING_POOL, E_MI_MODULE_ID_VPE, 0, 0, 1, 2700},
          {E_MI_SYS_PER_CHN_PRIVATE_POOL, E_MI_MODULE_ID_VENC, 0, 1, 0, 9008},
          {E_MI_SYS_PER_CHN_PRIVATE_POOL, E_MI_MODULE_ID_VENC, 0, 2, 0, 988}}},
    };
    // The geometry setup creates the pools for the probed sensor. The gc4653 gets a larger VPE
    // ring pool (2700 against 2214 KiB) and a larger main encoder pool (9008 against 7408 KiB).
    // Its sub encoder pool stays at 988 KiB.
    for (auto &c : cases) {
        use_sensor(c.regs);
        ASSERT_EQ(tk_media_geometry_init(), 0);
        for (const pool &p : c.pools) {
            unsigned size = 0;
            // A nonzero return means no pool at that address, and stops the case.
            ASSERT_EQ(misim_pool_size(p.type, p.module, p.dev, p.chn, p.port, &size), 0) << p.module << "/" << p.chn;
            EXPECT_EQ(size, p.kib * KiB) << p.module << "/" << p.chn << "/" << p.port;
        }
        config_video_mma(0); // given back, so the next sensor's pools can be made
        EXPECT_EQ(misim_pool_size(E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_RGN, 0, 0, 0, nullptr), -1);
    }
    use_sensor(kGc2053);
}

// Set by report_mode, the callback registered through tk_img_mirror_report_register.
int reported_mode = -1;
void report_mode(int mode) { reported_mode = mode; }

// Reads a strength on channel 0 through the given getter, expects its three entries to be equal,
// and returns the first.
MI_U16 isp_strength(MI_S32 (*get)(MI_U32, MI_ISP_Strength_t *))
{
    MI_ISP_Strength_t s = {};
    EXPECT_EQ(get(0, &s), MI_SUCCESS);
    EXPECT_TRUE(s.u16Strength[0] == s.u16Strength[1] && s.u16Strength[1] == s.u16Strength[2]);
    return s.u16Strength[0];
}

TEST_F(HdiUnits, PictureSettingsScaleToTheProcessorAndKeepTheUsersValue)
{
    struct {
        int (*set)(int);
        int (*get)(int);
        MI_S32 (*isp)(MI_U32, MI_ISP_Strength_t *);
        // value is the user's setting; isp_value is the strength the processor must receive.
        int value, isp_value;
    } cases[] = {
        {tk_img_set_brightness, tk_img_get_brightness, MI_ISP_GetBrightness, 250, 100},
        {tk_img_set_brightness, tk_img_get_brightness, MI_ISP_GetBrightness, 300, 100},
        {tk_img_set_brightness, tk_img_get_brightness, MI_ISP_GetBrightness, 125, 50},
        {tk_img_set_contrast, tk_img_get_contrast, MI_ISP_GetContrast, 400, 100},
        {tk_img_set_contrast, tk_img_get_contrast, MI_ISP_GetContrast, 96, 50},
        {tk_img_set_sharpness, tk_img_get_sharpness, MI_ISP_GetSharpness, 625, 100},
        {tk_img_set_sharpness, tk_img_get_sharpness, MI_ISP_GetSharpness, 100, 16},
        {tk_img_set_hlc, tk_img_get_hlc, MI_ISP_GetHighlight, 100, 255},
        {tk_img_set_hlc, tk_img_get_hlc, MI_ISP_GetHighlight, 33, 84},
    };
    // Brightness 125 of 250 gives 50, sharpness 100 of 625 gives 16, and highlight 33 gives
    // 33*255/100 = 84. A value past the top, such as brightness 300, is capped at 100 on the
    // processor, yet the getter still returns 300.
    for (auto &c : cases) {
        ASSERT_EQ(c.set(c.value), 0) << c.value;
        EXPECT_EQ(isp_strength(c.isp), c.isp_value) << c.value;
        EXPECT_EQ(c.get(0), c.value);
    }
    // Saturation: three members, on the gc4653 a little more in the second and third.
    use_sensor(kGc4653);
    // On the gc4653, 164 lands as 49, 60 and 54 on the three members.
    ASSERT_EQ(tk_img_set_saturation(164), 0);
    MI_ISP_Saturation_t sat;
    ASSERT_EQ(MI_ISP_GetSaturation(0, &sat), MI_SUCCESS);
    EXPECT_EQ(sat.u16Saturation[0], 49);
    EXPECT_EQ(sat.u16Saturation[1], 60);
    EXPECT_EQ(sat.u16Saturation[2], 54);
    use_sensor(kGc2053);
    // A value the processor refuses is not stored.
    EXPECT_EQ(tk_img_set_saturation(400), 16);
    EXPECT_EQ(tk_img_get_saturation(0), 164);
    // Selector 1 reads the factory default rather than the user's value; here both are 164.
    EXPECT_EQ(tk_img_get_saturation(1), 164) << "the factory default";

    MI_ISP_AntiFlicker_t flicker;
    // The stored value stays 5 as given, while the processor shows the 60 Hz mode.
    ASSERT_EQ(tk_img_set_anti_flicker(5), 0);
    ASSERT_EQ(MI_ISP_GetAntiFlicker(0, &flicker), MI_SUCCESS);
    EXPECT_EQ(flicker.eMode, E_MI_ISP_FLICKER_60HZ);
    EXPECT_EQ(tk_img_get_anti_flicker(0), 5);

    // The callback hears each mirroring change. It is unregistered after the checks, so later
    // mirroring calls reach nothing in this file.
    tk_img_mirror_report_register(report_mode);
    ASSERT_EQ(tk_img_set_mirroring(2), 0);
    EXPECT_EQ(reported_mode, 2);
    EXPECT_EQ(tk_img_get_mirroring(0), 2);
    // The user config file keeps the mode as text rather than as its number.
    std::string img = tk_test_read(tk_test_root() + "/data/config/user/rw_img_config.json");
    EXPECT_NE(img.find("\"rw_img_videoMirroring\":\t\"水平镜像\""), std::string::npos) << img;
    // Mode 0 restores the orientation before the callback is cleared.
    tk_img_set_mirroring(0);
    tk_img_mirror_report_register(nullptr);

    ASSERT_EQ(tk_img_set_white_balance(3), 0);
    EXPECT_EQ(tk_img_get_white_balance(0), 3);
    // As with saturation, selector 1 gives the factory default, here 0.
    EXPECT_EQ(tk_img_get_white_balance(1), 0) << "the factory default";
    ASSERT_EQ(tk_img_set_region_compensation(9), 0);
    EXPECT_EQ(tk_img_get_region_compensation(0), 9);
    ASSERT_EQ(tk_img_set_night_gain(7), 0);
    EXPECT_EQ(tk_img_get_night_gain(0), 7);
}

TEST_F(HdiUnits, TuningFilesLoadOnceTheProcessorIsReadyAndOnlyWithTheirKey)
{
    // The sensor is enabled for the tuning loads and disabled again at the end.
    ASSERT_EQ(MI_SNR_Enable(E_MI_SNR_PAD_ID_0), MI_SUCCESS);
    // The simulator counts loads, so an unchanged count means no file reached the processor.
    unsigned long loads = misim_call_count("MI_ISP_API_CmdLoadBinFile");
    EXPECT_EQ(tk_hdi_isp_set_iq(20), 0) << "no such file: nothing loaded";
    EXPECT_EQ(misim_call_count("MI_ISP_API_CmdLoadBinFile"), loads);

    // The simulator keeps the processor unready for 300 ms, and set_iq must wait at least that
    // long rather than fail.
    misim_isp_not_ready_ms(300);
    uint64_t start = tk_monotonic_ms();
    EXPECT_EQ(tk_hdi_isp_set_iq(18), 0);
    EXPECT_GE(tk_monotonic_ms() - start, 300u) << "waits for the processor";

    // The file that index 0 loads, saved so its contents can be put back.
    std::string file = tk_test_root() + "/opt/param/sensor_335_gc2053/day_20.bin";
    std::string original = tk_test_read(file);
    // mkiq rewrites the file under another key; the next load is refused with 16 and a line goes
    // to syslog.
    ASSERT_EQ(tk_test_run({tk_test_tool("mkiq"), "-k", "0x12345678", "-o", file, "file=foreign"}), 0);
    EXPECT_EQ(tk_hdi_isp_set_iq(0), 16);
    EXPECT_NE(tk_test_read(tk_test_root() + "/data/syslog").find("tk_hdi_isp_set_iq!!!!! ret="), std::string::npos);
    // Writing back the saved contents makes the same load succeed again.
    tk_test_write(file, original);
    EXPECT_EQ(tk_hdi_isp_set_iq(0), 0);
    ASSERT_EQ(MI_SNR_Disable(E_MI_SNR_PAD_ID_0), MI_SUCCESS);
}

// What day/night control decides on: exposure figures, white-balance ratios,
// the longest shutter and the four picture settings at once.
TEST_F(HdiUnits, ExposureWhiteBalanceShutterAndPictureSettingsForDayAndNight)
{
    ASSERT_EQ(MI_SNR_Enable(E_MI_SNR_PAD_ID_0), MI_SUCCESS);
    // Gain in percent of unity (1024), dark below the product's brightness level.
    const int dark_below = tk_product_cap_get(1) == 4 ? -60000 : -75000;
    // gain is the raw exposure gain and bv the brightness value. The expected gain is percent of
    // 1024, truncated: 3000*100/1024 = 292.9 becomes 292, and 16384 becomes 1600.
    struct {
        MI_U32 gain;
        MI_S32 bv;
        int want_gain, want_dark;
    } figures[] = {
        {1024, 25000, 100, 0},
        {3000, -50000, 292, 0},
        {1536, -70000, 150, -70000 < dark_below},
        {16384, -80000, 1600, 1},
    };
    // Darkness is decided by bv against dark_below, so -70000 counts as dark only where the
    // threshold is -60000.
    for (auto &f : figures) {
        misim_set_exposure(1, f.gain, f.bv);
        int dark = -1, gain = -1, bv = 0;
        ASSERT_EQ(tk_hdi_isp_query_exposure_info(&dark, &gain, &bv), 0);
        EXPECT_EQ(gain, f.want_gain) << f.gain;
        EXPECT_EQ(bv, f.bv);
        EXPECT_EQ(dark, f.want_dark) << f.bv;
    }
    // Zeros clear the fixed figures, so the query falls back to the scene's light level.
    misim_set_exposure(0, 0, 0);
    misim_set_light(0.05f); // the scene's own figures: a dim room
    int dark = -1, gain = -1, bv = 0;
    ASSERT_EQ(tk_hdi_isp_query_exposure_info(&dark, &gain, &bv), 0);
    EXPECT_EQ(dark, 1);
    // At light 0.05 the scene yields bv near -93750 and gain 1000, below either threshold, so dark
    // is 1.
    EXPECT_NEAR(bv, -93750, 1);
    EXPECT_EQ(gain, 1000);
    misim_set_light(0.8f);
    // A null output pointer and a processor failure forced once in the simulator both return 16.
    EXPECT_EQ(tk_hdi_isp_query_exposure_info(nullptr, &gain, &bv), 16);
    ASSERT_EQ(misim_fail("MI_ISP_AE_QueryExposureInfo", MI_ERR_SYS_NOTREADY, 1), 0);
    EXPECT_EQ(tk_hdi_isp_query_exposure_info(&dark, &gain, &bv), 16);

    // A lens covered by a grey hand: every zone grey, so both ratios are unity
    // (256) scaled by 280/256 and 190/256. A red cast raises R/G most.
    int rg_hi = 0, rg_lo = 0, bg_hi = 0, bg_lo = 0;
    misim_set_occlusion(1, 0, 0, 0, 0);
    ASSERT_EQ(tk_hdi_isp_get_white_balance_statistics(&rg_hi, &rg_lo, &bg_hi, &bg_lo), 0);
    EXPECT_EQ(rg_hi, 280);
    EXPECT_EQ(rg_lo, 190);
    EXPECT_EQ(bg_hi, 280);
    EXPECT_EQ(bg_lo, 190);
    misim_set_occlusion(0, 0, 0, 0, 0);
    // Each array holds rg_hi, rg_lo, bg_hi and bg_lo, in that order.
    int neutral[4], red[4];
    ASSERT_EQ(tk_hdi_isp_get_white_balance_statistics(&neutral[0], &neutral[1], &neutral[2], &neutral[3]), 0);
    // 160,100 is the red cast. It is set back to 100,100 before the checks, so later code sees a
    // neutral scene.
    misim_set_tint(160, 100);
    ASSERT_EQ(tk_hdi_isp_get_white_balance_statistics(&red[0], &red[1], &red[2], &red[3]), 0);
    misim_set_tint(100, 100);
    EXPECT_GT(red[0], neutral[0] + 20);
    EXPECT_GT(red[1], neutral[1] + 10);
    EXPECT_GT(red[0] - neutral[0], 2 * (red[2] - neutral[2])) << "B/G moves far less";
    // Any null output is refused with 16, as is a statistics failure forced in the simulator.
    EXPECT_EQ(tk_hdi_isp_get_white_balance_statistics(&rg_hi, nullptr, &bg_hi, &bg_lo), 16);
    ASSERT_EQ(misim_fail("MI_ISP_AWB_GetStatistics", MI_ERR_SYS_NOTREADY, 1), 0);
    EXPECT_EQ(tk_hdi_isp_get_white_balance_statistics(&rg_hi, &rg_lo, &bg_hi, &bg_lo), 16);

    // The longest shutter goes to the limit and to the exposure table's entries
    // from 1 on (from 5 on with the gc4653); the first entries keep theirs.
    for (const char *regs : {kGc2053, kGc4653}) {
        // Table entries from this index on take the new shutter.
        int first = use_sensor(regs) == TK_SENSOR_GC4653 ? 5 : 1;
        // before is read first, so the untouched entries can be compared.
        MI_ISP_AE_ExpoTable_t before, after;
        ASSERT_EQ(MI_ISP_AE_GetExpoTable(0, &before), MI_SUCCESS);
        ASSERT_EQ(tk_hdi_isp_set_ae(66666), 0);
        MI_ISP_AE_ExpoLimit_t limit;
        ASSERT_EQ(MI_ISP_AE_GetExposureLimit(0, &limit), MI_SUCCESS);
        EXPECT_EQ(limit.u32MaxShutterUS, 66666u);
        ASSERT_EQ(MI_ISP_AE_GetExpoTable(0, &after), MI_SUCCESS);
        for (int i = 0; i < MI_ISP_AE_TABLE_SIZE; i++)
            EXPECT_EQ(after.astEntry[i].u32ShutterUS, i < first ? before.astEntry[i].u32ShutterUS : 66666u)
                << regs << " entry " << i;
        // 40000 restores a shorter limit before the next sensor.
        ASSERT_EQ(tk_hdi_isp_set_ae(40000), 0);
    }
    use_sensor(kGc2053);
    // The simulator refuses the next limit call once, and set_ae passes that refusal on as 16.
    ASSERT_EQ(misim_fail("MI_ISP_AE_SetExposureLimit", MI_ERR_ILLEGAL_PARAM, 1), 0);
    EXPECT_EQ(tk_hdi_isp_set_ae(50000), 16) << "the processor refused";

    // Contrast, brightness, sharpness, lightness in that order; the first refusal
    // ends the call with the later ones not applied.
    struct tk_api_isp_parm parm = {10, 20, 30, 40};
    // The fields land as brightness 10, sharpness 20, saturation 30 and contrast 40, so the order
    // they are applied in differs from the field order.
    ASSERT_EQ(tk_api_isp_parm(&parm), 0);
    EXPECT_EQ(isp_strength(MI_ISP_GetBrightness), 10);
    EXPECT_EQ(isp_strength(MI_ISP_GetSharpness), 20);
    EXPECT_EQ(isp_strength(MI_ISP_GetContrast), 40);
    MI_ISP_Saturation_t sat;
    ASSERT_EQ(MI_ISP_GetSaturation(0, &sat), MI_SUCCESS);
    EXPECT_EQ(sat.u16Saturation[0], 30);
    parm = {101, 70, 70, 60};
    // 101 is refused at brightness, after contrast has already taken 60.
    EXPECT_EQ(tk_api_isp_parm(&parm), 16) << "brightness above 100";
    EXPECT_EQ(isp_strength(MI_ISP_GetContrast), 60) << "contrast came first";
    EXPECT_EQ(isp_strength(MI_ISP_GetBrightness), 10);
    EXPECT_EQ(isp_strength(MI_ISP_GetSharpness), 20) << "nothing after the refusal";
    EXPECT_EQ(tk_api_isp_parm(nullptr), 16);
    parm = {50, 50, 50, 50};
    // All four set to 50 leave a middle picture for whatever runs next.
    ASSERT_EQ(tk_api_isp_parm(&parm), 0);
    ASSERT_EQ(MI_SNR_Disable(E_MI_SNR_PAD_ID_0), MI_SUCCESS);
}

// Reads a text setting by selector. The buffer starts empty, so a failed read yields "".
std::string stored(int (*get)(int, char *, int, int), int sel)
{
    char text[64] = "";
    get(sel, text, sizeof text, 0);
    return text;
}

TEST_F(HdiUnits, EncoderSettingsRequestsKeepBothStreamsOnOneCodec)
{
    // Stores both streams' settings, so the loader starts from known values.
    hdi_store_streams({"1280*720", "320*240", "H264", 25, 15, 25, 1024, 256});
    tk_venc_param req[2];
    // req[0] is the main stream, and it reports itself as stream 1.
    ASSERT_EQ(tk_venc_params_load(req, 0), 0);
    EXPECT_EQ(req[0].stream, 1);
    EXPECT_EQ(req[0].codec, TK_HDI_CODEC_H264);
    EXPECT_STREQ(req[1].resolution, "320*240");
    EXPECT_EQ(req[1].fps, 15);
    // Only the sub stream asks for H.265: H.264 wins, for both.
    req[0].change_mask = 0;
    // Only fields whose change bit is set are applied.
    req[1].change_mask = TK_VENC_CHG_CODEC | TK_VENC_CHG_FPS;
    req[1].codec = TK_HDI_CODEC_H265;
    req[1].fps = 10;
    ASSERT_EQ(tk_api_venc_set(req), 0);
    // Both streams share one codec: the sub stream's H.265 request loses to the main stream's
    // stored H.264.
    EXPECT_EQ(stored(tk_api_syscfg_get_video_codec, 1), "H264");
    EXPECT_EQ(stored(tk_api_syscfg_get_video_codec, 0), "H264");
    int fps = 0;
    // Selector 0 reads back the 10 fps set through req[1].
    tk_api_syscfg_get_video_fps(0, &fps, 0);
    EXPECT_EQ(fps, 10);
    // Both ask for H.265; fields without their change bit stay as stored.
    ASSERT_EQ(tk_venc_params_load(req, 0), 0);
    // When both streams ask for H.265, the change applies to both.
    req[0].codec = req[1].codec = TK_HDI_CODEC_H265;
    req[0].change_mask = TK_VENC_CHG_CODEC;
    req[1].change_mask = TK_VENC_CHG_CODEC;
    req[0].gop = 99;
    ASSERT_EQ(tk_api_venc_set(req), 0);
    EXPECT_EQ(stored(tk_api_syscfg_get_video_codec, 1), "H265");
    EXPECT_EQ(stored(tk_api_syscfg_get_video_codec, 0), "H265");
    tk_hdi_stream_ctrl main_ctrl;
    // GOP 99 was not flagged, so the stored 25 remains.
    ASSERT_EQ(QZ_GetVedioMainStreamParam2(0, &main_ctrl), 0);
    EXPECT_EQ(main_ctrl.KeyInterval, 25);
    EXPECT_EQ(main_ctrl.EncType, TK_HDI_ENC_H265);
    EXPECT_EQ(main_ctrl.Width, 1280);
    // A null request block is refused.
    EXPECT_EQ(tk_api_venc_set(nullptr), 16);
}

// A request block the camera cannot hold is refused whole: nothing of either
// stream is stored, whatever else the request carried.
TEST_F(HdiUnits, EncoderSettingsTheCameraCannotHoldAreRefusedWhole)
{
    // Stores known settings and keeps the config file's text, so every refusal can be checked to
    // leave it unchanged byte for byte.
    hdi_store_streams({"1920*1080", "640*360", "H264", 25, 15, 50, 1536, 512});
    const std::string before = tk_test_read(tk_test_root() + "/data/config/user/rw_img_config.json");
    struct row {
        int stream; // 0 main, 1 sub
        uint8_t bit;
        const char *resolution;
        int value;
        bool fits;
    } rows[] = {
        {0, TK_VENC_CHG_RESOLUTION, "abc", 0, false},
        {0, TK_VENC_CHG_RESOLUTION, "99999*99999", 0, false},
        {0, TK_VENC_CHG_RESOLUTION, "640*360", 0, false}, // the sub stream's size
        {0, TK_VENC_CHG_RESOLUTION, "1920*1080 (720P)", 0, false},
        {0, TK_VENC_CHG_RESOLUTION, "1920*1080 (1080P)", 0, true},
        {0, TK_VENC_CHG_RESOLUTION, "2304*1296", 0, true},
        {1, TK_VENC_CHG_RESOLUTION, "1920*1080", 0, false},
        {1, TK_VENC_CHG_RESOLUTION, "320*240 (CIF)", 0, true},
        {0, TK_VENC_CHG_CODEC, "", 12, false},
        {0, TK_VENC_CHG_CODEC, "", 10, true},
        {1, TK_VENC_CHG_FPS, "", 0, false},
        {1, TK_VENC_CHG_FPS, "", 60, false},
        {1, TK_VENC_CHG_FPS, "", 4, false},
        {1, TK_VENC_CHG_FPS, "", 5, true},
        {0, TK_VENC_CHG_FPS, "", 25, true},
        {1, TK_VENC_CHG_BITRATE, "", -5, false},
        {1, TK_VENC_CHG_BITRATE, "", 1025, false},
        {1, TK_VENC_CHG_BITRATE, "", 1024, true},
        {0, TK_VENC_CHG_BITRATE, "", 2048, true},
        {0, TK_VENC_CHG_BITRATE, "", 2049, false},
        {0, TK_VENC_CHG_BITRATE, "", 15, false},
        {0, TK_VENC_CHG_BITRATE_MODE, "", 3, false},
        {0, TK_VENC_CHG_BITRATE_MODE, "", 2, true},
        {1, TK_VENC_CHG_GOP, "", 0, false},
        {1, TK_VENC_CHG_GOP, "", 201, false},
        {1, TK_VENC_CHG_GOP, "", 200, true},
    };
    // The rows mark the bounds. GOP must be 1 to 200, and sub fps 0, 4 and 60 are refused while 5
    // is taken. Main bitrates 15 and 2049 are refused, 2048 taken; sub bitrates -5 and 1025 are
    // refused, 1024 taken. A size label must match its size, and the main stream cannot take the
    // sub stream's size.
    for (const row &r : rows) {
        tk_venc_param req[2];
        // Each row starts from the stored settings with no change bits, so only this row's field
        // and the other stream's fps are requested.
        ASSERT_EQ(tk_venc_params_load(req, 0), 0);
        req[0].change_mask = req[1].change_mask = 0;
        tk_venc_param &p = req[r.stream];
        p.change_mask = r.bit;
        snprintf(p.resolution, sizeof p.resolution, "%s", r.resolution);
        // All five fields get the row's value, but only the one named by the change bit is looked
        // at.
        p.codec = p.fps = p.bitrate = p.bitrate_mode = p.gop = r.value;
        // A valid change on the other stream is refused with it.
        req[1 - r.stream].change_mask = TK_VENC_CHG_FPS;
        req[1 - r.stream].fps = 20;
        SCOPED_TRACE(std::to_string(r.stream) + " " + std::to_string(r.bit) + " " + r.resolution + " " +
                     std::to_string(r.value));
        // fit returns 1 for a request it can hold and 0 otherwise.
        EXPECT_EQ(tk_venc_params_fit(req), r.fits ? 1 : 0);
        // Rows that fit are not applied, since that would alter the stored settings the other rows
        // compare against.
        if (r.fits)
            continue;
        // A request that fit refuses is rejected whole by set too, and the config file must be
        // unchanged.
        EXPECT_EQ(tk_api_venc_set(req), 16);
        EXPECT_EQ(tk_test_read(tk_test_root() + "/data/config/user/rw_img_config.json"), before);
    }
}

// Records the calls the fake capture-layer ops receive, in order.
std::vector<std::string> audio_calls;
// A capture-layer op that always refuses with 16.
int fail_op(int) { return 16; }
int mic_ok(int v) { return audio_calls.push_back("mic " + std::to_string(v)), 0; }
int volume_ok(int v) { return audio_calls.push_back("volume " + std::to_string(v)), 0; }
// Offers the first three capabilities and not the fourth.
int caps_ok(uint8_t caps[4])
{
    caps[0] = caps[1] = caps[2] = 1;
    caps[3] = 0;
    return 0;
}
int rtsp_stop(void) { return audio_calls.push_back("rtsp stop"), 0; }
int rtsp_start(void) { return audio_calls.push_back("rtsp start"), 0; }

TEST_F(HdiUnits, AudioSettingsApplyThroughTheCaptureLayerAndFailuresAreReported)
{
    tk_audio_cfg cfg;
    ASSERT_EQ(tk_audio_cfg_get(&cfg, 0), 0);
    int mic_before = cfg.mic_enable;
    // No capture layer yet: the switch fails, nothing is stored, and the caller hears it.
    cfg.mic_enable = !mic_before;
    EXPECT_EQ(tk_audio_cfg_set(&cfg), 16);
    // The stored switch keeps its old value.
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_enable(0), mic_before);

    tk_audio_cfg_ops ops = {mic_ok, fail_op, volume_ok, caps_ok, rtsp_stop, rtsp_start};
    tk_audio_cfg_register(&ops);
    // Starts from an empty record, so only the flagged fields take part.
    cfg = tk_audio_cfg{};
    cfg.flags0 = TK_AUDIO_CFG_MIC_ENABLE | TK_AUDIO_CFG_CODEC | TK_AUDIO_CFG_INPUT_DEV;
    cfg.flags1 = TK_AUDIO_CFG_MIC_VOLUME;
    cfg.mic_enable = 0;
    cfg.codec = TK_HDI_CODEC_G711U;
    cfg.input_dev = 1;
    cfg.mic_volume = 7;
    // The switch goes first, the codec and input change is wrapped in an RTSP stop and start, and
    // the volume comes last.
    EXPECT_EQ(tk_audio_cfg_set(&cfg), 0);
    EXPECT_EQ(audio_calls, (std::vector<std::string>{"mic 0", "rtsp stop", "rtsp start", "volume 7"}));
    tk_audio_cfg got;
    ASSERT_EQ(tk_audio_cfg_get(&got, 0), 0);
    // Besides the bits just set, the read-back flags carry 0x07 and the speaker-volume bit.
    EXPECT_EQ(got.flags0, 0x07 | TK_AUDIO_CFG_MIC_ENABLE | TK_AUDIO_CFG_CODEC | TK_AUDIO_CFG_INPUT_DEV);
    EXPECT_EQ(got.flags1, TK_AUDIO_CFG_MIC_VOLUME | TK_AUDIO_CFG_SPEAKER_VOLUME);
    EXPECT_EQ(got.mic_enable, 0);
    EXPECT_EQ(got.codec, TK_HDI_CODEC_G711U);
    EXPECT_EQ(got.input_dev, 1);
    EXPECT_EQ(got.mic_volume, 7);

    // What the capture layer does not offer, or a number beyond the pages'
    // range, refuses the whole record: nothing applied, nothing stored.
    struct {
        const char *what;
        void (*change)(tk_audio_cfg &c);
    } refused[] = {
        {"line in, not offered", [](tk_audio_cfg &c) { c.input_dev = 2; }},
        {"PCM, not offered", [](tk_audio_cfg &c) { c.codec = TK_HDI_CODEC_PCM; }},
        {"no codec", [](tk_audio_cfg &c) { c.codec = 0; }},
        {"switch 2", [](tk_audio_cfg &c) { c.mic_enable = 2; }},
        {"volume 11", [](tk_audio_cfg &c) { c.mic_volume = 11; }},
        {"volume 261", [](tk_audio_cfg &c) { c.mic_volume = 261; }},
        {"speaker -1", [](tk_audio_cfg &c) { c.speaker_volume = -1; }},
    };
    // The user config's text, compared after each refused record.
    const std::string before = tk_test_read(tk_test_root() + "/data/config/user/rw_config.json");
    for (const auto &r : refused) {
        audio_calls.clear();
        // Each copy starts valid, with the switch on and speaker volume 3, so the refusal comes
        // from the one change alone.
        tk_audio_cfg c = cfg;
        c.mic_enable = 1;
        c.flags1 |= TK_AUDIO_CFG_SPEAKER_VOLUME;
        c.speaker_volume = 3;
        r.change(c);
        // fits says 0, and set returns 16 without calling any op or touching the file.
        EXPECT_EQ(tk_audio_cfg_fits(&c), 0) << r.what;
        EXPECT_EQ(tk_audio_cfg_set(&c), 16) << r.what;
        EXPECT_TRUE(audio_calls.empty()) << r.what;
        EXPECT_EQ(tk_test_read(tk_test_root() + "/data/config/user/rw_config.json"), before) << r.what;
    }
    // The speaker's volume is kept and read back.
    cfg.flags0 = 0;
    cfg.flags1 = TK_AUDIO_CFG_SPEAKER_VOLUME;
    cfg.speaker_volume = 10;
    EXPECT_EQ(tk_audio_cfg_set(&cfg), 0);
    ASSERT_EQ(tk_audio_cfg_get(&got, 0), 0);
    EXPECT_EQ(got.speaker_volume, 10);

    // Only the volume slot is filled, and that op fails.
    tk_audio_cfg_ops broken_volume = {nullptr, nullptr, fail_op, nullptr, nullptr, nullptr};
    tk_audio_cfg_register(&broken_volume);
    cfg.flags1 = TK_AUDIO_CFG_MIC_VOLUME;
    cfg.mic_volume = 3;
    EXPECT_EQ(tk_audio_cfg_set(&cfg), 16);
    // The failed op leaves the stored mic volume at the 7 set earlier.
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_volume(0), 7);
    // A null record is refused as well.
    EXPECT_EQ(tk_audio_cfg_set(nullptr), 16);
}

} // namespace
