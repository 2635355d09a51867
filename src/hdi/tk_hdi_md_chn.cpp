// The three VDF channels' attributes: motion, occlusion, and line crossing or
// region intrusion from the kept line/region configuration. Each watches the
// whole 352x288 detection picture.
#include "tk_hdi_md_internal.h"

#include "tk_hdi_detect_path.h"
#include "tk_log.h"

#include <algorithm>
#include <cstring>

namespace {

// The detection picture's size, used both for the channels' images and as the scale target of
// tk_hdi_vdf_point.
const MI_U16 W = TK_HDI_DETECT_W, H = TK_HDI_DETECT_H;

// Four corners clockwise from the top left, inclusive: (0,0), (W-1,0), (W-1,H-1), (0,H-1).
MI_VDF_Roi_t whole_picture(void)
{
    MI_VDF_Roi_t r = {};
    r.num = 4;
    r.pnt[0] = {0, 0};
    r.pnt[1] = {W - 1, 0};
    r.pnt[2] = {W - 1, H - 1};
    r.pnt[3] = {0, H - 1};
    return r;
}

// Occlusion thresholds by the sensitivity value's band.
struct od_band {
    int max; // highest value of the band
    MI_U16 tamper, block;
};
// Bands are tried in order, the first whose max is at least the value wins: up to 40 gives 8/30,
// 41..69 gives 4/15, and the last max catches every other int, so both outputs are always written.
const od_band kOdBands[] = {{40, 8, 30}, {69, 4, 15}, {0x7fffffff, 2, 5}};

// Object size threshold of a new line/region channel.
float vg_size_threshold(int v)
{
    // 40 matches neither test and gets 3.0, like 70 and above; negatives get 1.0.
    if (v <= 39)
        return 1.0f;
    if (v >= 41 && v <= 69)
        return 2.0f;
    return 3.0f;
}

// created is set only on success, so hdi_vdf_stop unbinds and destroys only channels that exist.
int create(int kind, const MI_VDF_ChnAttr_t &attr)
{
    MI_S32 r = MI_VDF_CreateChn(kind, &attr);
    if (r != MI_SUCCESS) {
        tk_log_error("MI_VDF_CreateChn err, chn %d, ret :%x", kind, (unsigned)r);
        return -1;
    }
    tk_hdi_vdf().arg[kind].created = true;
    return 0;
}

// Reads n consecutive int32 fields from the one given: x0..y1 of the line (the arrow is not
// checked), or the eight region corners.
bool all_zero(const int32_t *v, int n)
{
    for (int i = 0; i < n; i++)
        if (v[i])
            return false;
    return true;
}

MI_VDF_VgLine_t vg_line(const tk_hdi_vg_config &c, int ax, int ay, int bx, int by)
{
    return MI_VDF_VgLine_t{tk_hdi_vdf_point(c.line.x0, c.line.y0), tk_hdi_vdf_point(c.line.x1, c.line.y1),
                           tk_hdi_vdf_point(ax, ay), tk_hdi_vdf_point(bx, by)};
}

// Line channel: one line with the configured arrow, or, when the arrow gives no
// direction, the line twice with opposite arrows across its middle.
int fill_line(MI_VDF_VgAttr_t &vg, const tk_hdi_vg_config &c)
{
    // The verdict is stored before the empty check, so even a rejected configuration changes the
    // direction the result task reports.
    int verdict = tk_hdi_vg_judge_direction(&c);
    tk_hdi_vdf().line_verdict = verdict;
    tk_log_info("judge_direction_with_point dir : %d", verdict);
    if (all_zero(&c.line.x0, 4)) {
        tk_log_error("VG MI_VDF_CreateChn failed. no  rect.");
        return -1;
    }
    // The result task dispatches on this value read back from the chip: 2 line, 3 region.
    vg.function_state = 2;
    vg.object_size_thd = vg_size_threshold(c.line.sensitivity);
    // Verdict 2: the same line twice with arrows swapped between A and A', so whichever way an
    // object crosses, one line sees it along its arrow.
    if (verdict == 2) {
        int ax, ay, bx, by;
        tk_hdi_vg_side_points(&c, &ax, &ay, &bx, &by);
        vg.line_number = 2;
        vg.line[0] = vg_line(c, ax, ay, bx, by);
        vg.line[1] = vg_line(c, bx, by, ax, ay);
    } else {
        vg.line_number = 1;
        vg.line[0] = vg_line(c, c.line.dx0, c.line.dy0, c.line.dx1, c.line.dy1);
    }
    return 0;
}

int fill_region(MI_VDF_VgAttr_t &vg, const tk_hdi_vg_config &c)
{
    if (all_zero(&c.rect.x0, 8)) {
        tk_log_error("VG MI_VDF_CreateChn failed. no  rect.");
        return -1;
    }
    vg.function_state = 3;
    vg.object_size_thd = vg_size_threshold(c.rect.sensitivity);
    const int32_t *p = &c.rect.x0;
    for (int i = 0; i < 4; i++)
        vg.region[i] = tk_hdi_vdf_point(p[2 * i], p[2 * i + 1]);
    // Clamped to 0..2: -1 becomes 0 (enter), 5 becomes 2 (both).
    vg.region_direction = (MI_U8)(c.rect.direction < 0 ? 0 : c.rect.direction > 2 ? 2 : c.rect.direction);
    return 0;
}

} // namespace

MI_VDF_Point_t tk_hdi_vdf_point(int x, int y)
{
    // Wide, and kept on the picture: a point off the frame must neither overflow
    // nor wrap around to the other side.
    auto scale = [](int v, int size, int frame) {
        // The 64-bit product cannot overflow; e.g. x 960 gives 176, x 1920 gives 352, -100 gives
        // 0, and INT_MAX clamps to 352.
        return (MI_U16)std::max<int64_t>(0, std::min<int64_t>(size, (int64_t)v * size / frame));
    };
    return MI_VDF_Point_t{scale(x, W, 1920), scale(y, H, 1080)};
}

void tk_hdi_od_thresholds(int sensitivity, MI_U16 *tamper, MI_U16 *block)
{
    for (const od_band &b : kOdBands)
        if (sensitivity <= b.max) {
            *tamper = b.tamper;
            *block = b.block;
            return;
        }
}

// Zeroed first so every unset attribute is 0; the initial dynamic values stand until tk_hdi_md_set
// replaces the sensitivity.
int create_md_chn(void)
{
    MI_VDF_ChnAttr_t a;
    memset(&a, 0, sizeof a);
    a.enWorkMode = E_MI_VDF_WORK_MODE_MD;
    MI_VDF_MdAttr_t &m = a.stMdAttr;
    m.u8Enable = 1;
    m.u8MdBufCnt = 4;
    m.ccl_ctrl = {8, 2};
    m.stMdStaticParamsIn = {W, H, W, 1, 1, 1, whole_picture(), 1};
    m.stMdDynamicParamsIn = {80, 2000, 16};
    return create(TK_VDF_KIND_MD, a);
}

int create_od_chn(int sensitivity)
{
    MI_VDF_ChnAttr_t a;
    memset(&a, 0, sizeof a);
    a.enWorkMode = E_MI_VDF_WORK_MODE_OD;
    MI_VDF_OdAttr_t &o = a.stOdAttr;
    o.u8OdBufCnt = 4;
    MI_VDF_OdStatic_t &st = o.stOdStaticParamsIn;
    st.inImgW = W;
    st.inImgH = H;
    st.inImgStride = W;
    st.nClrType = 1;
    st.div = 2; // 3x3 windows
    st.roi = whole_picture();
    st.param = 2;
    st.alpha = 60;
    st.M = 0;
    // The same band table as tk_hdi_od_set, so start and later updates agree for a value.
    tk_hdi_od_thresholds(sensitivity, &o.stOdDynamicParamsIn.thd_tamper, &o.stOdDynamicParamsIn.tamper_blk_thd);
    o.stOdDynamicParamsIn.min_duration = 3;
    return create(TK_VDF_KIND_OD, a);
}

// Builds from the configuration kept in the module state, so it must be set before the channel
// starts; a rejected configuration creates no channel.
int create_md_od_vg_chn(int mode)
{
    const tk_hdi_vg_config &c = tk_hdi_vdf().vg_config;
    MI_VDF_ChnAttr_t a;
    memset(&a, 0, sizeof a);
    a.enWorkMode = E_MI_VDF_WORK_MODE_VG;
    MI_VDF_VgAttr_t &vg = a.stVgAttr;
    vg.u8VgBufCnt = 4;
    vg.width = W;
    vg.height = H;
    vg.stride = W;
    vg.indoor = 1;
    // Mode 1 builds a line; any other mode builds a region.
    if ((mode == 1 ? fill_line(vg, c) : fill_region(vg, c)) != 0)
        return -1;
    if (create(TK_VDF_KIND_VG, a) != 0)
        return -1;
    MI_U32 version = 0;
    // The version is only logged; a failed query leaves it 0 and does not fail the call.
    MI_VDF_GetLibVersion(TK_VDF_KIND_VG, &version);
    tk_log_info("VG MI_VDF_CreateChn success, chn %d version:%d", TK_VDF_KIND_VG, (int)version);
    return 0;
}
