// Detection units of the simulated chip on the 352x288 detection feed: motion
// map, line crossing, the person network.
#include "mi_test_pipeline.h"
#include "misim.h"

#include "mi_ive.h"
#include "mi_ssnn.h"
#include "mi_vdf.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

// The detection feed's size; meets() scales the scene's 1920x1080 coordinates into it, and the
// motion map has one value per 8x8 block, which gives 44 columns by 36 rows.
const int W = 352, H = 288;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Detection : public ::testing::Test {
protected:
    // The pipeline member is already built when this runs. Objects are cleared first so that no
    // earlier test's scene carries over. Scaler channel 2 is fed from port 3 at the feed's size
    // with a user depth of 3, so the person test can take its buffers itself. MI_ERR_EXIST is
    // accepted because an earlier test in the same process may already have started the detection
    // unit.
    void SetUp() override
    {
        misim_object_clear();
        pipe.port(3, W, H);
        pipe.divp(2, 3, W, H, 3);
        MI_S32 r = MI_VDF_Init();
        ASSERT_TRUE(r == MI_SUCCESS || r == (MI_S32)MI_ERR_EXIST);
    }
    // Bindings are undone before their channels are destroyed. The pipeline member is taken down
    // only after this returns, when the fixture is destroyed.
    void TearDown() override
    {
        for (auto &b : vdf_binds)
            MI_SYS_UnBindChnPort(&b.first, &b.second);
        for (int c : vdf_chns)
            MI_VDF_DestroyChn(c);
        misim_object_clear();
    }
    // Each step is recorded as soon as it succeeds, so when a later ASSERT returns early, TearDown
    // undoes exactly what exists.
    void vdf(MI_VDF_CHANNEL chn, const MI_VDF_ChnAttr_t &a)
    {
        ASSERT_EQ(MI_VDF_CreateChn(chn, &a), MI_SUCCESS);
        vdf_chns.push_back(chn);
        ASSERT_EQ(MI_VDF_EnableSubWindow(chn, 0, 0, 1), MI_SUCCESS);
        MI_SYS_ChnPort_t src{E_MI_MODULE_ID_DIVP, 0, 2, 0}, dst{E_MI_MODULE_ID_VDF, 0, (MI_U32)chn, 0};
        ASSERT_EQ(MI_SYS_BindChnPort2(&src, &dst, 25, 25, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0), MI_SUCCESS);
        vdf_binds.push_back({src, dst});
        ASSERT_EQ(MI_VDF_Run(a.enWorkMode), MI_SUCCESS);
    }
    // Polls without blocking up to 50 times, 20 ms apart, which is about one second in all.
    MI_VDF_Result_t result(MI_VDF_CHANNEL chn)
    {
        MI_VDF_Result_t r;
        for (int i = 0; i < 50 && MI_VDF_GetResult(chn, &r, 0) != MI_SUCCESS; i++)
            sleep_ms(20);
        return r;
    }

    MiPipeline pipe;
    // The bindings and channels that vdf() made, which TearDown undoes.
    std::vector<std::pair<MI_SYS_ChnPort_t, MI_SYS_ChnPort_t>> vdf_binds;
    std::vector<int> vdf_chns;
};

// Whether the 8x8 block (bx, by) meets the scene rectangle (1920x1080 space),
// grown by margin pixels of the detection picture.
bool meets(int bx, int by, int x, int y, int w, int h, int margin)
{
    // For example, the box at x 200, y 300, 300x200 with margin -8 gives x0 = 70400/1920 + 8 = 44,
    // x1 = 91 - 8 = 83, y0 = 80 + 8 = 88 and y1 = 133 - 8 = 125.
    int x0 = x * W / 1920 - margin, x1 = (x + w) * W / 1920 + margin;
    int y0 = y * H / 1080 - margin, y1 = (y + h) * H / 1080 + margin;
    // A block covers [bx*8, bx*8+8). The strict tests mean a block that only touches an edge does
    // not meet it, so the example above keeps bx 5..10 and by 11..15.
    return bx * 8 + 8 > x0 && bx * 8 < x1 && by * 8 + 8 > y0 && by * 8 < y1;
}

TEST_F(Detection, MovedBoxChangesTheMotionMapWhereItMovedAndNowhereElse)
{
    MI_VDF_ChnAttr_t a = {};
    a.enWorkMode = E_MI_VDF_WORK_MODE_MD;
    a.stMdAttr.u8Enable = 1;
    a.stMdAttr.stMdStaticParamsIn = {W, H, W, 1, 1, 1, {}, 1};
    a.stMdAttr.stMdDynamicParamsIn = {80, 2000, 16};
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_BOX, 200, 300, 300, 200, 1), 0);
    vdf(0, a);
    sleep_ms(300);
    // The result is put back before the box moves, so the map checked below is one taken after the
    // move.
    MI_VDF_Result_t r = result(0); // what came before the move
    ASSERT_EQ(MI_VDF_PutResult(0, &r), MI_SUCCESS);
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_BOX, 1200, 300, 300, 200, 1), 0);
    sleep_ms(300);
    r = result(0);
    ASSERT_EQ(r.enWorkMode, E_MI_VDF_WORK_MODE_MD);
    ASSERT_TRUE(r.stMdResult.u8DataReady);
    ASSERT_EQ(r.stMdResult.u16Cols, W / 8);
    ASSERT_EQ(r.stMdResult.u16Rows, H / 8);
    // The bottom rows hold the frame counter, which changes every picture.
    const int counter_rows = 3;
    int moved = 0;
    // This checks 36 - 3 = 33 of the block rows.
    for (int by = 0; by < H / 8 - counter_rows; by++)
        for (int bx = 0; bx < W / 8; bx++) {
            int v = r.stMdResult.pu8Sad[by * (W / 8) + bx];
            // Blocks on the boxes' borders are near but not inner, and neither check applies to
            // them.
            bool inner = meets(bx, by, 200, 300, 300, 200, -8) || meets(bx, by, 1200, 300, 300, 200, -8);
            bool near = meets(bx, by, 200, 300, 300, 200, 2) || meets(bx, by, 1200, 300, 300, 200, 2);
            if (inner) {
                EXPECT_GT(v, 20) << "block " << bx << "," << by;
                moved++;
            } else if (!near) {
                EXPECT_EQ(v, 0) << "block " << bx << "," << by;
            }
        }
    // By the worked example above, each box has 6 x 5 = 30 inner blocks, so more than 20 is well
    // below that.
    EXPECT_GT(moved, 20);
    ASSERT_EQ(MI_VDF_PutResult(0, &r), MI_SUCCESS);
}

TEST_F(Detection, LineCrossingReportsTheDirectionAgainstTheArrow)
{
    MI_VDF_ChnAttr_t a = {};
    a.enWorkMode = E_MI_VDF_WORK_MODE_VG;
    a.stVgAttr = {};
    a.stVgAttr.width = W;
    a.stVgAttr.height = H;
    a.stVgAttr.function_state = 2;
    a.stVgAttr.line_number = 1;
    // A vertical line at x = 176 with its arrow pointing right.
    a.stVgAttr.line[0] = {{176, 20}, {176, 260}, {150, 140}, {200, 140}};
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, 600, 400, 100, 200, 0.9f), 0);
    vdf(2, a);
    sleep_ms(200);
    MI_VDF_Result_t r = result(2); // a picture already on its way may show the last test's scene
    sleep_ms(200);
    r = result(2);
    EXPECT_EQ(r.stVgResult.alarm[0], 0) << "standing still";
    ASSERT_EQ(misim_object_velocity(1, 40, 0), 0); // rightwards, crosses in about 10 pictures
    // At the 25 pictures a second of the binding, 800 ms is about 20 pictures, twice what the
    // crossing needs.
    sleep_ms(800);
    r = result(2);
    EXPECT_EQ(r.stVgResult.alarm[0], 1) << "crossed along the arrow";
    ASSERT_EQ(misim_object_velocity(1, -40, 0), 0);
    sleep_ms(800);
    r = result(2);
    EXPECT_EQ(r.stVgResult.alarm[0], 2) << "crossed back against it";
}

TEST_F(Detection, PersonNetworkReturnsThePersonAboveItsThresholdOnly)
{
    // The person's confidence of 0.7 lies between the two thresholds tried below, so it is found
    // only at 0.6. The box (object 2) is never counted, since every found case expects exactly one
    // result.
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, 700, 200, 700, 700, 0.7f), 0);
    ASSERT_EQ(misim_object_set(2, MISIM_OBJ_BOX, 100, 100, 300, 300, 1.0f), 0);
    sleep_ms(200);
    MI_SYS_ChnPort_t out{E_MI_MODULE_ID_DIVP, 0, 2, 0};
    MI_SYS_BufInfo_t buf;
    MI_SYS_BUF_HANDLE h;
    MI_S32 got = MI_ERR_BUF_EMPTY;
    for (int i = 0; i < 50 && (got = MI_SYS_ChnOutputPortGetBuf(&out, &buf, &h)) != MI_SUCCESS; i++)
        sleep_ms(20);
    ASSERT_EQ(got, MI_SUCCESS);
    ASSERT_EQ(buf.stFrameData.u16Width, W);

    // The day model looks at RGB from the image engine, cut from the whole picture.
    ASSERT_EQ(MI_IVE_Create(2), MI_SUCCESS);
    MI_PHY phy;
    void *rgb;
    // 352 * 288 * 3 = 304128 bytes, one byte for each of the three packed colour values per pixel.
    ASSERT_EQ(MI_SYS_MMA_Alloc("mma_heap_name0", W * H * 3, &phy), MI_SUCCESS);
    ASSERT_EQ(MI_SYS_Mmap(phy, W * H * 3, &rgb, 1), MI_SUCCESS);
    MI_IVE_SrcImage_t src = {};
    src.eType = E_MI_IVE_IMAGE_TYPE_YUV420SP;
    src.apu8VirAddr[0] = (MI_U8 *)buf.stFrameData.pVirAddr[0];
    src.apu8VirAddr[1] = (MI_U8 *)buf.stFrameData.pVirAddr[1];
    // In semi-planar 4:2:0, each chroma row holds W/2 interleaved pairs, which is W bytes.
    src.azu16Stride[0] = src.azu16Stride[1] = W;
    src.u16Width = W;
    src.u16Height = H;
    MI_IVE_DstImage_t dst = {};
    dst.eType = E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE;
    dst.apu8VirAddr[0] = (MI_U8 *)rgb;
    dst.azu16Stride[0] = W;
    dst.u16Width = W;
    dst.u16Height = H;
    MI_IVE_CscCtrl_t csc = {E_MI_IVE_CSC_MODE_PIC_BT601_YUV2RGB};
    // This conversion must come before the loop, because every day-model case reads rgb.
    ASSERT_EQ(MI_IVE_CSC(2, &src, &dst, &csc, 1), MI_SUCCESS);

    struct Case {
        float threshold;
        MI_SSNN_Model_e model;
        unsigned found;
    } cases[] = {{0.6f, E_MI_SSNN_MODEL_PERSON_DAY, 1},
                 {0.8f, E_MI_SSNN_MODEL_PERSON_DAY, 0},
                 {0.6f, E_MI_SSNN_MODEL_PERSON_NIGHT, 1},
                 {0.8f, E_MI_SSNN_MODEL_PERSON_NIGHT, 0}};
    for (const Case &c : cases) {
        MI_SSNN_Param_t p = {W, H, c.threshold, 0.5f, 1, 5};
        MI_SSNN_HANDLE net;
        ASSERT_EQ(MI_SSNN_CreateNetwork(&net, &p), MI_SUCCESS);
        ASSERT_EQ(MI_SSNN_SelectModel(net, c.model), MI_SUCCESS);
        // The person scaled to the feed is 128 x 186 = 23808 pixels, between these two values. The
        // box scales to 55 x 80 = 4400, below the lower one.
        ASSERT_EQ(MI_SSNN_SetAreaLimits(net, 16384, 46080), MI_SUCCESS);
        MI_SSNN_Result_t res;
        // The night model is given the scaler's luma plane as it is, with no conversion.
        const MI_U8 *input = c.model == E_MI_SSNN_MODEL_PERSON_DAY ? (const MI_U8 *)rgb : src.apu8VirAddr[0];
        ASSERT_EQ(MI_SSNN_Forward(net, input, W, H, W, &res), MI_SUCCESS);
        EXPECT_EQ(res.u32Count, c.found) << "threshold " << c.threshold << " model " << c.model;
        if (res.u32Count == 1) {
            // Left is 700*352/1920 = 128, and bottom is (200+700)*288/1080 = 240.
            EXPECT_NEAR(res.astBox[0].s32Left, 700 * W / 1920, 2);
            EXPECT_NEAR(res.astBox[0].s32Bottom, 900 * H / 1080, 2);
            EXPECT_FLOAT_EQ(res.astBox[0].fProb, 0.7f);
        }
        ASSERT_EQ(MI_SSNN_ReleaseNetwork(net), MI_SUCCESS);
    }
    EXPECT_EQ(MI_SYS_Munmap(rgb, W * H * 3), MI_SUCCESS);
    EXPECT_EQ(MI_SYS_MMA_Free(phy), MI_SUCCESS);
    EXPECT_EQ(MI_IVE_Destroy(2), MI_SUCCESS);
    // The buffer is given back last, because src's planes point into it until the final forward.
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h), MI_SUCCESS);
}

} // namespace
