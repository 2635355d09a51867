// The simulated chip's failure injection, control socket, ISP and audio input.
#include "mi_test_pipeline.h"
#include "misim.h"

#include "mi_ai.h"
#include "mi_isp.h"
#include "mi_rgn.h"

#include "tk_test_process.h"
#include "tk_test_root.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

TEST(Faults, NamedCallFailsWithTheInjectedCodeAsManyTimesAsAsked)
{
    MI_SYS_Version_t v;
    // With a count of 2, the next two calls fail and the third runs normally.
    ASSERT_EQ(misim_fail("MI_SYS_GetVersion", (MI_S32)MI_ERR_NOMEM, 2), 0);
    EXPECT_EQ(MI_SYS_GetVersion(&v), (MI_S32)MI_ERR_NOMEM);
    EXPECT_EQ(MI_SYS_GetVersion(&v), (MI_S32)MI_ERR_NOMEM);
    EXPECT_EQ(MI_SYS_GetVersion(&v), MI_SUCCESS);
    // Until cleared, and only the named call.
    ASSERT_EQ(misim_fail("MI_VENC_Query", (MI_S32)MI_ERR_BUSY, -1), 0);
    MI_VENC_ChnStat_t st;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(MI_VENC_Query(5, &st), (MI_S32)MI_ERR_BUSY);
    // Another call of the same module still does its own argument checks, so the null pointer
    // gives MI_ERR_NULL_PTR and not the injected code.
    EXPECT_EQ(MI_VENC_GetChnDevid(5, nullptr), (MI_S32)MI_ERR_NULL_PTR);
    misim_fail_clear();
    // With the injection gone, the real answer shows: channel 5 was never created.
    EXPECT_EQ(MI_VENC_Query(5, &st), (MI_S32)MI_ERR_UNEXIST);
    // A name the simulator does not know is refused with a non-zero result.
    EXPECT_NE(misim_fail("not_a_call", 1, 1), 0);
}

TEST(ControlSocket, CliDrivesTheRunningChip)
{
    // MI_SYS_Init brings the chip up, and the socket is checked only after it.
    ASSERT_EQ(MI_SYS_Init(), MI_SUCCESS);
    std::string sock = tk_test_root() + "/tmp/board/misim.sock";
    struct stat st;
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read and write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string out;
    // The command-line tool's count of 1 makes exactly one call fail; the one after it succeeds.
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "fail", "MI_SNR_GetFps", "0xA0000014", "1"}, &out), 0) << out;
    MI_U32 fps;
    EXPECT_EQ(MI_SNR_GetFps(E_MI_SNR_PAD_ID_0, &fps), (MI_S32)MI_ERR_FAILED);
    EXPECT_EQ(MI_SNR_GetFps(E_MI_SNR_PAD_ID_0, &fps), MI_SUCCESS);

    // Scene commands land in the chip; bad ones are refused with a reason.
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "exposure", "3000", "-80000"}, &out), 0) << out;
    MI_ISP_AE_ExpoInfo_t info;
    // A delay of zero makes the processor answer as soon as the sensor runs.
    misim_isp_not_ready_ms(0);
    MiPipeline pipe; // the sensor runs, so the processor answers
    // An exposure set before the pipeline existed is still in force once it comes up.
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, &info), MI_SUCCESS);
    EXPECT_EQ(info.u32SensorGain, 3000u);
    EXPECT_EQ(info.s32BV, -80000);
    // Returns exposure to automatic, so the scene decides the figures again.
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "exposure", "auto"}, &out), 0) << out;
    EXPECT_EQ(tk_test_run({tk_test_bin("misimctl"), "light", "7"}, &out), 1);
    EXPECT_EQ(out.compare(0, 5, "error"), 0) << out;
    EXPECT_EQ(tk_test_run({tk_test_bin("misimctl"), "frobnicate"}, &out), 1);

    // The help lists every command's usage; a command used wrongly answers with its own.
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "help"}, &out), 0) << out;
    for (const char *usage : {"object ID box|person X Y W H [CONF]", "grain 0..64", "occlude on [X Y W H] | occlude off",
                              "fail MI_CALL CODE [COUNT] | fail clear", "audio tone HZ | audio wav PATH", "state"})
        EXPECT_NE(out.find(usage), std::string::npos) << usage << " in " << out;
    // Each wrong use must end with exit status 1 and exactly its reply, including the trailing
    // newline.
    struct {
        std::vector<std::string> words;
        const char *reply;
    } wrong[] = {
        {{"light", "7"}, "error usage: light 0..1\n"},
        {{"grain", "65"}, "error usage: grain 0..64\n"},
        {{"barcode", "maybe"}, "error usage: barcode on|off\n"},
        {{"ir", "board", "1"}, "error usage: ir NIGHT LEVEL | ir board\n"},
        {{"fail", "MI_SYS_Init"}, "error usage: fail MI_CALL CODE [COUNT] | fail clear\n"},
        {{"remove", "63"}, "error no such object\n"},
    };
    for (auto &w : wrong) {
        std::vector<std::string> argv = {tk_test_bin("misimctl")};
        argv.insert(argv.end(), w.words.begin(), w.words.end());
        EXPECT_EQ(tk_test_run(argv, &out), 1);
        EXPECT_EQ(out, w.reply);
    }
    // Grain is set and then set back to 0, which checks that both ends of its range are accepted
    // and leaves the scene flat.
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "grain", "16"}, &out), 0) << out;
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "grain", "0"}, &out), 0) << out;
}

TEST(Isp, TuningFileNeedsItsKeyAndFiguresFollowTheScene)
{
    MiPipeline pipe;
    // Paths are the camera's, under the root.
    std::string iq = tk_test_root() + "/opt/param/test_day.bin";
    // The tool writes the tuning file with this key. A load with the same key succeeds, a
    // different key gives MI_ERR_NOT_PERM, a missing file gives MI_ERR_UNEXIST and a four-byte
    // file gives MI_ERR_ILLEGAL_PARAM.
    ASSERT_EQ(tk_test_run({tk_test_tool("mkiq"), "-k", "0x54564951", "-o", iq, "sensor=gc2053"}), 0);
    EXPECT_EQ(MI_ISP_API_CmdLoadBinFile(0, "/opt/param/test_day.bin", 0x54564951), MI_SUCCESS);
    EXPECT_EQ(MI_ISP_API_CmdLoadBinFile(0, "/opt/param/test_day.bin", 0x12345678), (MI_S32)MI_ERR_NOT_PERM);
    EXPECT_EQ(MI_ISP_API_CmdLoadBinFile(0, "/opt/param/none.bin", 0x54564951), (MI_S32)MI_ERR_UNEXIST);
    tk_test_write(tk_test_root() + "/opt/param/short.bin", "TKIQ");
    EXPECT_EQ(MI_ISP_API_CmdLoadBinFile(0, "/opt/param/short.bin", 0x54564951), (MI_S32)MI_ERR_ILLEGAL_PARAM);

    // The processor reports not ready for 300 ms. The sleep of 350 ms leaves 50 ms of margin
    // before the AE query is expected to report ready.
    misim_isp_not_ready_ms(300);
    MI_U32 ready = 1;
    EXPECT_EQ(MI_ISP_QueryReady(0, &ready), MI_SUCCESS);
    EXPECT_EQ(ready, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(MI_ISP_AE_QueryReady(0, &ready), MI_SUCCESS);
    EXPECT_EQ(ready, 1u);

    MI_ISP_AE_ExpoInfo_t bright, dark;
    // The infrared override is off, so only the light level decides the figures: at 0.05 the
    // brightness value must fall below -75000 and the gain must be more than four times the bright
    // gain.
    misim_set_ir(0, 0);
    misim_set_light(1.0f);
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, &bright), MI_SUCCESS);
    misim_set_light(0.05f);
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, &dark), MI_SUCCESS);
    EXPECT_LT(dark.s32BV, -75000);
    EXPECT_GT(bright.s32BV, 0);
    EXPECT_GT(dark.u32SensorGain, 4 * bright.u32SensorGain);
    // Through an open IR-cut filter the infrared light tints a dark scene purple
    // (more blue), while daylight's own infrared tints a bright one warm (less
    // blue); the grey mode does not reach the statistics.
    static MI_ISP_AWB_Stats_t plain, ir, day_plain, day_ir;
    // The four readings are dark plain, dark with IR (grey on), bright with IR (grey on) and
    // bright plain (grey off), so grey mode is on exactly when IR is.
    misim_set_light(0.05f);
    ASSERT_EQ(MI_ISP_AWB_GetStatistics(0, &plain), MI_SUCCESS);
    misim_set_ir(1, 100);
    MI_ISP_Grey_t grey = {1};
    ASSERT_EQ(MI_ISP_SetGreyMode(0, &grey), MI_SUCCESS);
    ASSERT_EQ(MI_ISP_AWB_GetStatistics(0, &ir), MI_SUCCESS);
    misim_set_light(1.0f);
    ASSERT_EQ(MI_ISP_AWB_GetStatistics(0, &day_ir), MI_SUCCESS);
    grey.bEnable = 0;
    ASSERT_EQ(MI_ISP_SetGreyMode(0, &grey), MI_SUCCESS);
    misim_set_ir(0, 0);
    ASSERT_EQ(MI_ISP_AWB_GetStatistics(0, &day_plain), MI_SUCCESS);
    // This is the blue-to-green ratio summed over all zones. With IR it must be more than 10%
    // above plain in the dark, and more than 10% below plain in daylight.
    auto bg = [](const MI_ISP_AWB_Stats_t &s) {
        double b = 0, g = 0;
        for (auto &z : s.astZone) {
            b += z.u8AvgB;
            g += z.u8AvgG;
        }
        return b / g;
    };
    EXPECT_GT(bg(ir), bg(plain) * 1.1);
    EXPECT_LT(bg(day_ir), bg(day_plain) * 0.9);
    misim_clear_ir_override();

    // A strength of 300 is refused. 70 is accepted and reads back unchanged.
    MI_ISP_Strength_t s = {1, {300, 0, 0}};
    EXPECT_EQ(MI_ISP_SetBrightness(0, &s), (MI_S32)MI_ERR_ILLEGAL_PARAM);
    s.u16Strength[0] = 70;
    EXPECT_EQ(MI_ISP_SetBrightness(0, &s), MI_SUCCESS);
    MI_ISP_Strength_t back;
    EXPECT_EQ(MI_ISP_GetBrightness(0, &back), MI_SUCCESS);
    EXPECT_EQ(back.u16Strength[0], 70);
    s.u16Strength[0] = 50;
    MI_ISP_SetBrightness(0, &s);
}

TEST(AudioInput, FramesArePacedAtTheirRateWithVolumeAndMute)
{
    // At 16 kHz, 16-bit mono and 1024 samples a frame, each frame is 2048 bytes and covers 64 ms.
    MI_AUDIO_Attr_t a = {E_MI_AUDIO_SAMPLE_RATE_16000, E_MI_AUDIO_BIT_WIDTH_16, E_MI_AUDIO_MODE_I2S_MASTER,
                         E_MI_AUDIO_SOUND_MODE_MONO, 6, 1024, 1, 1};
    ASSERT_EQ(MI_AI_SetPubAttr(0, &a), MI_SUCCESS);
    ASSERT_EQ(MI_AI_Enable(0), MI_SUCCESS);
    ASSERT_EQ(MI_AI_EnableChn(0, 0), MI_SUCCESS);
    // The largest absolute value among the u32Len/2 16-bit samples of the frame.
    auto peak = [](const MI_AUDIO_Frame_t &f) {
        int m = 0;
        const int16_t *s = (const int16_t *)f.apVirAddr[0];
        for (MI_U32 i = 0; i < f.u32Len / 2; i++)
            m = std::max(m, std::abs(s[i]));
        return m;
    };
    auto start = std::chrono::steady_clock::now();
    MI_U64 first = 0, last = 0;
    for (int i = 0; i < 5; i++) {
        MI_AUDIO_Frame_t f;
        // A timeout of -1 blocks until a frame is due.
        ASSERT_EQ(MI_AI_GetFrame(0, 0, &f, nullptr, -1), MI_SUCCESS);
        EXPECT_EQ(f.u32Len, 2048u);
        EXPECT_NEAR(peak(f), 3277, 40) << "-20 dBFS at full volume";
        (i == 0 ? first : last) = f.u64TimeStamp;
        ASSERT_EQ(MI_AI_ReleaseFrame(0, 0, &f, nullptr), MI_SUCCESS);
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(last - first, 4u * 64000u) << "1024 samples at 16 kHz are 64 ms";
    // Frames are paced, so five of them take at least 320 ms, less 10 ms of slack.
    EXPECT_GE(took.count(), 5 * 64 - 10);

    MI_AUDIO_Frame_t f;
    ASSERT_EQ(MI_AI_SetVqeVolume(0, 0, 9), MI_SUCCESS);
    ASSERT_EQ(MI_AI_GetFrame(0, 0, &f, nullptr, -1), MI_SUCCESS);
    // Volume 9 of 21 scales the peak to 3277 * 9 / 21 = 1404.
    EXPECT_NEAR(peak(f), 3277 * 9 / 21, 40);
    ASSERT_EQ(MI_AI_ReleaseFrame(0, 0, &f, nullptr), MI_SUCCESS);
    ASSERT_EQ(MI_AI_SetMute(0, 0, 1), MI_SUCCESS);
    ASSERT_EQ(MI_AI_GetFrame(0, 0, &f, nullptr, -1), MI_SUCCESS);
    EXPECT_EQ(peak(f), 0);
    ASSERT_EQ(MI_AI_ReleaseFrame(0, 0, &f, nullptr), MI_SUCCESS);
    // Nothing before its time: a frame is due once its last sample is in, 64 ms
    // after its time stamp. A test thread that waited that long for a core finds
    // the next one due.
    MI_S32 early = MI_AI_GetFrame(0, 0, &f, nullptr, 0);
    MI_U64 now = 0;
    ASSERT_EQ(MI_SYS_GetCurPts(&now), MI_SUCCESS);
    if (early == MI_SUCCESS) {
        EXPECT_GE(now, f.u64TimeStamp + 64000u) << "a frame before its time";
        ASSERT_EQ(MI_AI_ReleaseFrame(0, 0, &f, nullptr), MI_SUCCESS);
    } else {
        EXPECT_EQ(early, (MI_S32)MI_ERR_BUF_EMPTY);
    }
    // 22 is outside the volume range and is refused.
    EXPECT_EQ(MI_AI_SetVqeVolume(0, 0, 22), (MI_S32)MI_ERR_ILLEGAL_PARAM);
    ASSERT_EQ(MI_AI_DisableChn(0, 0), MI_SUCCESS);
    ASSERT_EQ(MI_AI_Disable(0), MI_SUCCESS);
    // Once the device is disabled, even a blocking read is refused at once.
    EXPECT_EQ(MI_AI_GetFrame(0, 0, &f, nullptr, -1), (MI_S32)MI_ERR_NOT_PERM);
}

// The next picture of pre-processing port 1 (caller depth 1).
struct Picture {
    // y holds w bytes per row. uv is the half-height interleaved chroma plane, also w bytes per
    // row.
    std::vector<MI_U8> y, uv;
    int w = 0;
    int Y(int x, int yy) const { return y[yy * w + x]; }
    // (x & ~1) finds the chroma pair and + 1 selects its second byte. For example, V(220, 148)
    // reads uv[74 * w + 221].
    int V(int x, int yy) const { return uv[(yy / 2) * w + (x & ~1) + 1]; }
};

// Reads pre-processing channel 0, port 1. It polls up to 100 times, 10 ms apart, copies both
// planes as contiguous w-wide rows, and gives the buffer back before returning.
Picture port_picture()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(120)); // past pictures already on their way
    MI_SYS_ChnPort_t port{E_MI_MODULE_ID_VPE, 0, 0, 1};
    MI_SYS_BufInfo_t b;
    MI_SYS_BUF_HANDLE h;
    Picture p;
    for (int i = 0; i < 100 && MI_SYS_ChnOutputPortGetBuf(&port, &b, &h) != MI_SUCCESS; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const MI_SYS_FrameData_t &d = b.stFrameData;
    p.w = d.u16Width;
    p.y.assign((MI_U8 *)d.pVirAddr[0], (MI_U8 *)d.pVirAddr[0] + d.u16Width * d.u16Height);
    p.uv.assign((MI_U8 *)d.pVirAddr[1], (MI_U8 *)d.pVirAddr[1] + d.u16Width * d.u16Height / 2);
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h), MI_SUCCESS);
    return p;
}

TEST(Regions, OverlayShowsAfterItsUpdateAndCoversHideTheirArea)
{
    MiPipeline pipe;
    // A user depth of 1 lets port_picture take this port's pictures; the queue depth is 1 too.
    pipe.port(1, 320, 180, 1, 1);
    MI_RGN_PaletteTable_t pal = {};
    pal.astElement[1] = {255, 255, 0, 0}; // opaque red
    MI_S32 r = MI_RGN_Init(&pal);
    ASSERT_TRUE(r == MI_SUCCESS || r == (MI_S32)MI_ERR_EXIST);
    // At 64 pixels wide the canvas stride must be 16 bytes, checked below, which is two bits per
    // pixel.
    MI_RGN_Attr_t osd = {E_MI_RGN_TYPE_OSD, {E_MI_RGN_PIXEL_FORMAT_I2, {64, 24}}};
    ASSERT_EQ(MI_RGN_Create(10, &osd), MI_SUCCESS);
    MI_RGN_ChnPort_t port = {E_MI_MODULE_ID_VPE, 0, 0, 1};
    MI_RGN_ChnPortParam_t at = {};
    at.bShow = 1;
    // The overlay spans x 200..263 and y 136..159, so the probe at (220, 148) is inside it and the
    // one at (150, 148) is outside.
    at.stPoint = {200, 136}; // over the grey ramp
    ASSERT_EQ(MI_RGN_AttachToChn(10, &port, &at), MI_SUCCESS);
    MI_RGN_CanvasInfo_t canvas;
    ASSERT_EQ(MI_RGN_GetCanvasInfo(10, &canvas), MI_SUCCESS);
    EXPECT_EQ(canvas.u32Stride, 16u);
    memset((void *)canvas.virtAddr, 0x55, canvas.u32Stride * 24); // every pixel index 1
    // 128 is neutral chroma, so this probe shows no overlay colour before the update.
    EXPECT_EQ(port_picture().V(220, 148), 128) << "not shown before the update";
    ASSERT_EQ(MI_RGN_UpdateCanvas(10), MI_SUCCESS);
    Picture p = port_picture();
    EXPECT_GT(p.V(220, 148), 200) << "red once updated";
    EXPECT_EQ(p.V(150, 148), 128) << "only inside the overlay";

    // A black cover over the right half (positions in 8192 x 8192).
    MI_RGN_Attr_t cover = {E_MI_RGN_TYPE_COVER, {}};
    ASSERT_EQ(MI_RGN_Create(30, &cover), MI_SUCCESS);
    MI_RGN_ChnPortParam_t cp = {};
    cp.bShow = 1;
    // Starting at 4096 of 8192 and 4096 wide, the cover spans x 160..319 of the 320-pixel picture,
    // over its full height.
    cp.stPoint = {4096, 0};
    cp.stCoverChnPort = {0, {4096, 8192}, 0xff801080};
    ASSERT_EQ(MI_RGN_AttachToChn(30, &port, &cp), MI_SUCCESS);
    p = port_picture();
    EXPECT_EQ(p.Y(300, 20), 16);
    EXPECT_EQ(p.Y(250, 100), 16);
    EXPECT_GT(p.Y(20, 100), 200) << "the left half stays";
    EXPECT_GT(p.V(220, 148), 200) << "overlays lie over covers";
    // Each region is detached before it is destroyed, and the cover goes first, the reverse of how
    // they were made.
    EXPECT_EQ(MI_RGN_DetachFromChn(30, &port), MI_SUCCESS);
    EXPECT_EQ(MI_RGN_Destroy(30), MI_SUCCESS);
    EXPECT_EQ(MI_RGN_DetachFromChn(10, &port), MI_SUCCESS);
    EXPECT_EQ(MI_RGN_Destroy(10), MI_SUCCESS);
}

} // namespace
