// Video detection channels, fed by a bound scaler port:
// - motion: the mean absolute luma difference of each 8x8 block between
//   consecutive pictures, scaled by the sensitivity; a result holds the strongest
//   change of each block since the previous result;
// - occlusion: 3x3 windows flagged while the scene's lens cover hides at least
//   half of them for min_duration pictures;
// - line and region crossing: from the scene objects' centres, picture to
//   picture, against the configured line (with its arrow) or quadrilateral.
#include "mi_vdf.h"
#include "misim_internal.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace misim {

namespace {

// State of one detection channel, fed one picture at a time by vdf_push and drained by
// MI_VDF_GetResult. Motion uses prev, acc, out, cols and rows; occlusion uses od_count, od_flags
// and windows; crossing uses centres and vg_alarm. Each field is only touched under sim_mutex().
struct Channel {
    MI_VDF_ChnAttr_t attr{};
    // Enabled sub-windows, indexed [row][column] and all off at creation. Occlusion reads only the
    // top-left 3x3, so it counts but never flags until MI_VDF_EnableSubWindow turns windows on.
    bool windows[16][16] = {};
    FramePtr prev;
    std::vector<uint8_t> acc, out;
    int cols = 0, rows = 0;
    // Cleared by each GetResult. It is set by every picture after the first, even when that
    // picture found nothing.
    bool ready = false; // something came since the last result
    int od_count[3][3] = {};
    uint8_t od_flags[3][3] = {};
    // Object id to its centre in the previous picture. Ids missing from the newest picture are
    // dropped.
    std::map<int, std::pair<double, double>> centres;
    uint8_t vg_alarm[2] = {};
    uint64_t pts = 0;
};

// Unit state: run is indexed by work mode (0..2), and chn is keyed by channel number.
struct Vdf {
    bool inited = false;
    bool run[3] = {};
    std::map<MI_VDF_CHANNEL, Channel> chn;
};

// The object is never destroyed. MI_VDF_Uninit resets it by assigning a fresh Vdf, not by deleting
// it.
Vdf &vdf()
{
    static Vdf &v = *new Vdf; // outlives threads still running at exit
    return v;
}

// Compares the picture with the previous one only when both have the same size. The first picture,
// or one after a size change, is just stored as prev. The grid is w/8 by h/8 blocks, so edge
// pixels past a multiple of 8 are ignored. Luma rows are read at a stride of f.w.
void motion(Channel &c, const FramePtr &fp)
{
    const Frame &f = *fp;
    if (c.prev && c.prev->w == f.w && c.prev->h == f.h) {
        int cols = f.w / 8, rows = f.h / 8;
        // A new grid size starts the running maxima at zero.
        if (c.cols != cols || c.rows != rows) {
            c.cols = cols;
            c.rows = rows;
            c.acc.assign((size_t)cols * rows, 0);
        }
        int sens = c.attr.stMdAttr.stMdDynamicParamsIn.sensitivity;
        // Zero means 80, which makes the scale factor exactly 1.
        if (sens == 0)
            sens = 80;
        for (int by = 0; by < rows; by++)
            for (int bx = 0; bx < cols; bx++) {
                int sad = 0;
                for (int y = by * 8; y < by * 8 + 8; y++) {
                    const uint8_t *a = f.y() + (size_t)y * f.w + bx * 8, *b = c.prev->y() + (size_t)y * f.w + bx * 8;
                    for (int x = 0; x < 8; x++)
                        sad += std::abs(a[x] - b[x]);
                }
                // sad/64 is the mean absolute difference per pixel, truncated. For example, sad
                // 3200 gives a mean of 50, which becomes 50*100/80 = 62 at sensitivity 100 and
                // stays 50 at 80. The result is capped at 255.
                int v = std::min(255, sad / 64 * sens / 80);
                uint8_t &slot = c.acc[(size_t)by * cols + bx];
                // The block keeps the strongest change since the last GetResult.
                slot = (uint8_t)std::max<int>(slot, v);
            }
        c.ready = true;
    }
    c.prev = fp; // pictures are not changed once delivered
}

void occlusion(Channel &c, const Frame &f)
{
    const Scene &s = *f.scene;
    // A min_duration of 0 behaves like 1.
    int need = std::max<int>(1, c.attr.stOdAttr.stOdDynamicParamsIn.min_duration);
    for (int wy = 0; wy < 3; wy++)
        for (int wx = 0; wx < 3; wx++) {
            double x0 = wx * 640, y0 = wy * 360, x1 = x0 + 640, y1 = y0 + 360;
            double ix = std::max(0.0, std::min(x1, (double)s.occ_x + s.occ_w) - std::max(x0, (double)s.occ_x));
            double iy = std::max(0.0, std::min(y1, (double)s.occ_y + s.occ_h) - std::max(y0, (double)s.occ_y));
            bool hidden = s.occluded && ix * iy >= 0.5 * 640 * 360;
            int &n = c.od_count[wy][wx];
            // One unhidden picture restarts the count. The flag itself stays latched until
            // GetResult.
            n = hidden ? n + 1 : 0;
            if (n >= need && c.windows[wy][wx])
                c.od_flags[wy][wx] = 1;
        }
    c.ready = true;
}

// The z component of the 2D cross product. Its sign tells which side of the first vector the
// second one lies on.
double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// p and q must lie on opposite sides of the line through a and b, and a and b on opposite sides of
// the path from p to q. A point exactly on a line counts with the non-negative side.
bool segments_cross(double px, double py, double qx, double qy, const MI_VDF_Point_t &a, const MI_VDF_Point_t &b)
{
    double d1 = cross(b.x - a.x, b.y - a.y, px - a.x, py - a.y);
    double d2 = cross(b.x - a.x, b.y - a.y, qx - a.x, qy - a.y);
    double d3 = cross(qx - px, qy - py, a.x - px, a.y - py);
    double d4 = cross(qx - px, qy - py, b.x - px, b.y - py);
    return ((d1 < 0) != (d2 < 0)) && d1 != d2 && ((d3 < 0) != (d4 < 0));
}

// Even-odd ray casting over the quadrilateral q[0..3]. Horizontal edges fail the y test, so the
// division never sees a zero. For example, with the square (0,0),(10,0),(10,10),(0,10) and point
// (5,5), only the edge at x=10 lies right of the point, so the point is inside.
bool inside(double x, double y, const MI_VDF_Point_t *q)
{
    bool in = false;
    for (int i = 0, j = 3; i < 4; j = i++)
        if ((q[i].y > y) != (q[j].y > y) && x < (double)(q[j].x - q[i].x) * (y - q[i].y) / (q[j].y - q[i].y) + q[i].x)
            in = !in;
    return in;
}

// Only objects seen in both this picture and the previous one can raise an alarm. When several
// objects alarm in one picture, the last one processed sets the value.
void crossing(Channel &c, const Frame &f)
{
    const MI_VDF_VgAttr_t &a = c.attr.stVgAttr;
    std::map<int, std::pair<double, double>> now;
    for (const Object &o : f.scene->objects) {
        int x0, y0, x1, y1;
        scene_object_rect(*f.scene, o, f.w, f.h, &x0, &y0, &x1, &y1);
        double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
        now[o.id] = {cx, cy};
        auto it = c.centres.find(o.id);
        if (it == c.centres.end())
            continue;
        double px = it->second.first, py = it->second.second;
        if (a.function_state == 2) {
            for (int i = 0; i < std::min<int>(a.line_number, 2); i++) {
                const MI_VDF_VgLine_t &l = a.line[i];
                if (!segments_cross(px, py, cx, cy, l.first_point, l.second_point))
                    continue;
                double lx = l.second_point.x - l.first_point.x, ly = l.second_point.y - l.first_point.y;
                // The direction is decided by comparing signs. With the line (0,0)->(100,0) and
                // the arrow (50,0)->(50,10), arrow = 1000. A move from (50,-5) to (50,5) gives
                // moved = 1000, so the alarm is 1; the reverse move gives 2.
                double moved = cross(lx, ly, cx - px, cy - py);
                double arrow = cross(lx, ly, l.second_dir_point.x - l.first_dir_point.x,
                                     l.second_dir_point.y - l.first_dir_point.y);
                c.vg_alarm[i] = (moved > 0) == (arrow > 0) ? 1 : 2;
            }
        } else if (a.function_state == 3) {
            bool was = inside(px, py, a.region), is = inside(cx, cy, a.region);
            // region_direction 0 reports only entering, 1 only leaving, and 2 both. A leave in the
            // same picture overwrites an enter.
            if (!was && is && a.region_direction != 1)
                c.vg_alarm[0] = 1;
            if (was && !is && a.region_direction != 0)
                c.vg_alarm[0] = 2;
        }
    }
    c.centres.swap(now);
    c.ready = true;
}

} // namespace

// The picture is ignored unless the unit is initialised, the channel exists, and MI_VDF_Run
// started its mode. attr_ok limits enWorkMode to 0..2, which keeps the run index in range.
void vdf_push(MI_U32 n, const FramePtr &f)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    auto it = vdf().chn.find((MI_VDF_CHANNEL)n);
    if (!vdf().inited || it == vdf().chn.end() || !vdf().run[it->second.attr.enWorkMode])
        return;
    Channel &c = it->second;
    c.pts = f->pts_us;
    switch (c.attr.enWorkMode) {
    case E_MI_VDF_WORK_MODE_MD:
        motion(c, f);
        break;
    case E_MI_VDF_WORK_MODE_OD:
        occlusion(c, *f);
        break;
    case E_MI_VDF_WORK_MODE_VG:
        crossing(c, *f);
        break;
    }
}

} // namespace misim

using namespace misim;

extern "C" {

// The caller holds sim_mutex(). The pointer stays valid until that channel is erased, because map
// nodes do not move.
static Channel *vdf_channel(MI_VDF_CHANNEL n)
{
    auto it = vdf().chn.find(n);
    return it == vdf().chn.end() ? nullptr : &it->second;
}

#define MISIM_VDF_READY()                                                                          \
    do {                                                                                           \
        if (!vdf().inited)                                                                         \
            return MI_ERR_SYS_NOTREADY;                                                            \
    } while (0)

// Runs op on an existing channel under the chip's lock.
extern "C++" {
// The unit's readiness is checked before the lookup, so an uninitialised unit reports
// MI_ERR_SYS_NOTREADY rather than MI_ERR_UNEXIST.
template <typename Op> static MI_S32 on_vdf(MI_VDF_CHANNEL n, Op op)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_VDF_READY();
    Channel *c = vdf_channel(n);
    return c ? op(*c) : MI_ERR_UNEXIST;
}
}

MI_S32 MI_VDF_Init(void)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (vdf().inited)
        return MI_ERR_EXIST;
    vdf().inited = true;
    return MI_SUCCESS;
}

// Drops every channel and every run flag. After this, MI_VDF_Init must be called again.
MI_S32 MI_VDF_Uninit(void)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_VDF_READY();
    vdf() = Vdf();
    return MI_SUCCESS;
}

// Only the block that belongs to the chosen work mode is checked. An unknown mode is refused.
static bool attr_ok(const MI_VDF_ChnAttr_t &a)
{
    switch (a.enWorkMode) {
    case E_MI_VDF_WORK_MODE_MD:
        return a.stMdAttr.stMdStaticParamsIn.width >= 16 && a.stMdAttr.stMdStaticParamsIn.height >= 16 &&
               a.stMdAttr.stMdDynamicParamsIn.sensitivity <= 100;
    case E_MI_VDF_WORK_MODE_OD:
        return a.stOdAttr.stOdStaticParamsIn.inImgW >= 16 && a.stOdAttr.stOdStaticParamsIn.inImgH >= 16;
    case E_MI_VDF_WORK_MODE_VG:
        return (a.stVgAttr.function_state == 2 || a.stVgAttr.function_state == 3) && a.stVgAttr.line_number <= 2 &&
               a.stVgAttr.region_direction <= 2;
    }
    return false;
}

MI_S32 MI_VDF_CreateChn(MI_VDF_CHANNEL VdfChn, const MI_VDF_ChnAttr_t *pstAttr)
{
    MISIM_ENTER();
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    // Argument errors are reported before the unit's readiness is checked.
    if (VdfChn < 0 || VdfChn >= MI_VDF_MAX_CHN)
        return MI_ERR_INVALID_CHNID;
    if (!attr_ok(*pstAttr))
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_VDF_READY();
    if (vdf_channel(VdfChn))
        return MI_ERR_EXIST;
    Channel &c = vdf().chn[VdfChn];
    c.attr = *pstAttr;
    return MI_SUCCESS;
}

MI_S32 MI_VDF_DestroyChn(MI_VDF_CHANNEL VdfChn)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_VDF_READY();
    return vdf().chn.erase(VdfChn) ? MI_SUCCESS : MI_ERR_UNEXIST;
}

MI_S32 MI_VDF_SetChnAttr(MI_VDF_CHANNEL VdfChn, const MI_VDF_ChnAttr_t *pstAttr)
{
    MISIM_ENTER();
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    return on_vdf(VdfChn, [&](Channel &c) -> MI_S32 {
        // The work mode cannot change. Accumulated state (maxima, counters, centres) carries over
        // to the new attributes.
        if (pstAttr->enWorkMode != c.attr.enWorkMode || !attr_ok(*pstAttr))
            return MI_ERR_ILLEGAL_PARAM;
        c.attr = *pstAttr;
        return MI_SUCCESS;
    });
}

MI_S32 MI_VDF_GetChnAttr(MI_VDF_CHANNEL VdfChn, MI_VDF_ChnAttr_t *pstAttr)
{
    MISIM_ENTER();
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    return on_vdf(VdfChn, [&](Channel &c) -> MI_S32 {
        *pstAttr = c.attr;
        return MI_SUCCESS;
    });
}

MI_S32 MI_VDF_EnableSubWindow(MI_VDF_CHANNEL VdfChn, MI_U8 u8Col, MI_U8 u8Row, MI_U8 u8Enable)
{
    MISIM_ENTER();
    // Only indices 0..15 fit the 16x16 windows array.
    if (u8Col >= 16 || u8Row >= 16)
        return MI_ERR_ILLEGAL_PARAM;
    return on_vdf(VdfChn, [&](Channel &c) -> MI_S32 {
        // (0, 0) stands for the whole picture.
        if (u8Col == 0 && u8Row == 0)
            for (auto &row : c.windows)
                std::fill(std::begin(row), std::end(row), u8Enable != 0);
        else
            c.windows[u8Row][u8Col] = u8Enable != 0;
        return MI_SUCCESS;
    });
}

// A mode stays running until MI_VDF_Uninit, and it applies to every channel of that mode.
MI_S32 MI_VDF_Run(MI_VDF_WorkMode_e enWorkMode)
{
    MISIM_ENTER();
    if (enWorkMode > E_MI_VDF_WORK_MODE_VG)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_VDF_READY();
    vdf().run[enWorkMode] = true;
    return MI_SUCCESS;
}

MI_S32 MI_VDF_GetResult(MI_VDF_CHANNEL VdfChn, MI_VDF_Result_t *pstResult, MI_S32 s32MilliSec)
{
    MISIM_ENTER();
    if (!pstResult)
        return MI_ERR_NULL_PTR;
    return on_vdf(VdfChn, [&](Channel &c) -> MI_S32 {
        if (!c.ready)
            return MI_ERR_BUF_EMPTY;
        memset(pstResult, 0, sizeof *pstResult);
        pstResult->enWorkMode = c.attr.enWorkMode;
        switch (c.attr.enWorkMode) {
        case E_MI_VDF_WORK_MODE_MD: {
            MI_VDF_MdResult_t &r = pstResult->stMdResult;
            // The caller gets a copy in out, so pu8Sad stays valid while acc gathers again from
            // zero. The copy lasts until the next GetResult or the channel's destruction.
            c.out = c.acc;
            std::fill(c.acc.begin(), c.acc.end(), 0);
            r.u64Pts = c.pts;
            r.u8Enable = 1;
            // The map is empty only when the picture was narrower or shorter than 8 pixels.
            r.u8DataReady = !c.out.empty();
            r.u16Cols = (MI_U16)c.cols;
            r.u16Rows = (MI_U16)c.rows;
            r.pu8Sad = c.out.empty() ? nullptr : c.out.data();
            break;
        }
        case E_MI_VDF_WORK_MODE_OD: {
            MI_VDF_OdResult_t &r = pstResult->stOdResult;
            r.u64Pts = c.pts;
            r.u8Enable = 1;
            bool any = false;
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 3; x++) {
                    r.u8RgnAlarm[y][x] = c.od_flags[y][x];
                    any = any || c.od_flags[y][x];
                    c.od_flags[y][x] = 0;
                }
            // 9 only when at least one window was flagged. The flags are cleared as they are
            // copied.
            r.u8DataLen = any ? 9 : 0;
            break;
        }
        case E_MI_VDF_WORK_MODE_VG: {
            MI_VDF_VgResult_t &r = pstResult->stVgResult;
            r.u64Pts = c.pts;
            r.u8Enable = 1;
            r.alarm[0] = c.vg_alarm[0];
            r.alarm[1] = c.vg_alarm[1];
            c.vg_alarm[0] = c.vg_alarm[1] = 0;
            break;
        }
        }
        c.ready = false;
        return MI_SUCCESS;
    });
}

// Only checks that the channel exists. MD data in out stays in place until the next GetResult.
MI_S32 MI_VDF_PutResult(MI_VDF_CHANNEL VdfChn, MI_VDF_Result_t *pstResult)
{
    MISIM_ENTER();
    if (!pstResult)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_VDF_READY();
    return vdf_channel(VdfChn) ? MI_SUCCESS : MI_ERR_UNEXIST;
}

// Answers without checking the channel or whether the unit is initialised.
MI_S32 MI_VDF_GetLibVersion(MI_VDF_CHANNEL VdfChn, MI_U32 *pu32VdfVersion)
{
    MISIM_ENTER();
    if (!pu32VdfVersion)
        return MI_ERR_NULL_PTR;
    *pu32VdfVersion = 0x0100;
    return MI_SUCCESS;
}

} // extern "C"
