// Region unit: palette overlays (drawn in a back buffer, shown after an update)
// and solid covers, attached to pre-processing ports and blended into each
// picture those ports deliver.
#include "mi_rgn.h"
#include "misim_internal.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace misim {

namespace {

// One showing of a region on a port, with its position, visibility and cover settings.
struct Attachment {
    MI_RGN_ChnPort_t port;
    MI_RGN_ChnPortParam_t param;
};

// back is handed out by MI_RGN_GetCanvasInfo for drawing. front is what pictures show, replaced by
// a copy of back on each MI_RGN_UpdateCanvas. Both stay empty, with stride 0, for covers.
struct Region {
    MI_RGN_Attr_t attr;
    MI_U32 stride = 0;
    std::vector<uint8_t> back, front; // canvas being drawn, canvas shown
    std::vector<Attachment> attached;
};

// Unit-wide state, reset to defaults by MI_RGN_DeInit. Regions are keyed by handle and visited in
// ascending handle order.
struct Rgn {
    bool inited = false;
    MI_RGN_PaletteTable_t palette{};
    std::map<MI_RGN_HANDLE, Region> regions;
};

Rgn &rgn()
{
    static Rgn &r = *new Rgn; // outlives threads still running at exit
    return r;
}

// Indexed formats give 2, 4 or 8 bits. Any other format counts as 16 bits, which blend_overlay
// then skips.
int bits_per_pixel(MI_RGN_PixelFormat_e f)
{
    switch (f) {
    case E_MI_RGN_PIXEL_FORMAT_I2: return 2;
    case E_MI_RGN_PIXEL_FORMAT_I4: return 4;
    case E_MI_RGN_PIXEL_FORMAT_I8: return 8;
    default: return 16;
    }
}

// Ports match on all four fields, including the device id.
bool same_port(const MI_RGN_ChnPort_t &a, const MI_RGN_ChnPort_t &b)
{
    return a.eModId == b.eModId && a.s32DevId == b.s32DevId && a.s32ChnId == b.s32ChnId &&
           a.s32OutputPortId == b.s32OutputPortId;
}

struct Yuva {
    uint8_t y, u, v, a;
};

// Fixed-point BT.601 limited-range RGB to YUV; alpha passes through unchanged. White (255, 255,
// 255) gives Y 235, U 128, V 128.
Yuva to_yuv(const MI_RGN_PaletteElement_t &e)
{
    int r = e.u8Red, g = e.u8Green, b = e.u8Blue;
    return Yuva{(uint8_t)(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
                (uint8_t)(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
                (uint8_t)(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128), e.u8Alpha};
}

// Linear blend with a as the weight of fg out of 255: bg 100, fg 200 and a 128 give 150.
uint8_t mix(uint8_t bg, uint8_t fg, int a) { return (uint8_t)((bg * (255 - a) + fg * a) / 255); }

// memcpy avoids an unaligned 64-bit read. The result is true only if all eight bytes are zero.
bool zero8(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v == 0;
}

// Palette index of pixel x in a row of an indexed canvas.
int index_at(const uint8_t *row, int x, int bpp)
{
    if (bpp == 8)
        return row[x];
    int per = 8 / bpp;
    // Pixels pack from the low bits: at 2 bits per pixel, pixel 5 is bits 2-3 of byte 1.
    return (row[x / per] >> ((x % per) * bpp)) & ((1 << bpp) - 1);
}

void blend_overlay(const Region &r, const MI_RGN_ChnPortParam_t &p, Frame &f, const Yuva *pal)
{
    int bpp = bits_per_pixel(r.attr.stOsdInitParam.ePixelFmt);
    // Non-indexed formats and empty canvases draw nothing.
    if (bpp > 8 || r.front.empty())
        return;
    int w = (int)r.attr.stOsdInitParam.stSize.u32Width, h = (int)r.attr.stOsdInitParam.stSize.u32Height;
    int x0 = (int)p.stPoint.u32X, y0 = (int)p.stPoint.u32Y;
    int per_byte = 8 / bpp;
    bool clear_zero = pal[0].a == 0; // a zero byte is then transparent throughout
    for (int y = 0; y < h && y0 + y < f.h; y++) {
        const uint8_t *row = r.front.data() + (size_t)y * r.stride;
        for (int x = 0; x < w && x0 + x < f.w; x++) {
            if (clear_zero && x % per_byte == 0 && row[x / per_byte] == 0) {
                // Canvases are mostly empty: their zero bytes are skipped eight at a time.
                int b = x / per_byte + 1, end = (std::min(w, f.w - x0) + per_byte - 1) / per_byte;
                while (b + 8 <= end && zero8(row + b))
                    b += 8;
                while (b < end && row[b] == 0)
                    b++;
                x = b * per_byte - 1;
                continue;
            }
            const Yuva &c = pal[index_at(row, x, bpp)];
            if (!c.a)
                continue;
            int fx = x0 + x, fy = y0 + y;
            uint8_t &Y = f.y()[(size_t)fy * f.w + fx];
            Y = mix(Y, c.y, c.a);
            // Chroma is written once per 2x2 block, at even x and y. The NV12 UV plane has the
            // frame's width as stride, so pixel fx's U and V sit at fx and fx + 1.
            if (!(fx & 1) && !(fy & 1)) {
                uint8_t *uv = f.uv() + (size_t)(fy / 2) * f.w + fx;
                uv[0] = mix(uv[0], c.u, c.a);
                uv[1] = mix(uv[1], c.v, c.a);
            }
        }
    }
}

void blend_cover(const MI_RGN_ChnPortParam_t &p, Frame &f)
{
    const MI_RGN_CoverChnPortParam_t &c = p.stCoverChnPort;
    // Cover positions and sizes are in MI_RGN_COVER_SPACE units on each axis, scaled to the frame:
    // on a 1920-wide frame, a u32X of half the space gives x0 = 960. The start is rounded down to
    // even so chroma pairs line up, and the 64-bit product keeps the scaling from overflowing.
    int x0 = (int)((uint64_t)p.stPoint.u32X * f.w / MI_RGN_COVER_SPACE) & ~1;
    int y0 = (int)((uint64_t)p.stPoint.u32Y * f.h / MI_RGN_COVER_SPACE) & ~1;
    int x1 = std::min(f.w, (int)((uint64_t)(p.stPoint.u32X + c.stSize.u32Width) * f.w / MI_RGN_COVER_SPACE));
    int y1 = std::min(f.h, (int)((uint64_t)(p.stPoint.u32Y + c.stSize.u32Height) * f.h / MI_RGN_COVER_SPACE));
    // The colour packs V in bits 16-23, Y in bits 8-15 and U in bits 0-7.
    uint8_t V = (c.u32Color >> 16) & 0xff, Y = (c.u32Color >> 8) & 0xff, U = c.u32Color & 0xff;
    for (int y = y0; y < y1; y++)
        memset(f.y() + (size_t)y * f.w + x0, Y, std::max(0, x1 - x0));
    for (int y = y0 / 2; y < y1 / 2; y++)
        for (int x = x0; x + 1 < x1; x += 2) {
            f.uv()[(size_t)y * f.w + x] = U;
            f.uv()[(size_t)y * f.w + x + 1] = V;
        }
}

} // namespace

// Runs for each picture a pre-processing port delivers. It does nothing before MI_RGN_Init or
// while no regions exist.
void rgn_blend(int vpe_chn, int vpe_port, Frame &f)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    Rgn &g = rgn();
    if (!g.inited || g.regions.empty())
        return;
    // The palette is converted once per picture rather than once per pixel.
    Yuva pal[256];
    for (int i = 0; i < 256; i++)
        pal[i] = to_yuv(g.palette.astElement[i]);
    // Only attachments to VPE device 0 match.
    MI_RGN_ChnPort_t me{E_MI_MODULE_ID_VPE, 0, vpe_chn, vpe_port};
    // Covers first, overlays over them, each by its layer.
    for (int pass = 0; pass < 2; pass++)
        for (auto &kv : g.regions)
            for (auto &a : kv.second.attached) {
                // Pass 0 draws covers and pass 1 draws overlays, so a cover never hides an
                // overlay. Within a pass, handles go in ascending order, later ones over earlier
                // ones. Attachments with bShow clear are skipped.
                bool cover = kv.second.attr.eType == E_MI_RGN_TYPE_COVER;
                if (!same_port(a.port, me) || !a.param.bShow || cover != (pass == 0))
                    continue;
                if (cover)
                    blend_cover(a.param, f);
                else
                    blend_overlay(kv.second, a.param, f, pal);
            }
}

} // namespace misim

using namespace misim;

extern "C" {

// Every use runs with the lock already held, so inited is never read mid-change.
#define MISIM_RGN_READY()                                                                          \
    do {                                                                                           \
        if (!rgn().inited)                                                                         \
            return MI_ERR_SYS_NOTREADY;                                                            \
    } while (0)

MI_S32 MI_RGN_Init(const MI_RGN_PaletteTable_t *pstPaletteTable)
{
    MISIM_ENTER();
    if (!pstPaletteTable)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // A second MI_RGN_Init without MI_RGN_DeInit keeps the first palette and returns MI_ERR_EXIST.
    if (rgn().inited)
        return MI_ERR_EXIST;
    rgn().inited = true;
    rgn().palette = *pstPaletteTable;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_DeInit(void)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_RGN_READY();
    // Replaces the whole state: every region goes with its canvases and attachments, and inited
    // returns to false.
    rgn() = Rgn();
    return MI_SUCCESS;
}

MI_S32 MI_RGN_Create(MI_RGN_HANDLE hHandle, const MI_RGN_Attr_t *pstRegion)
{
    MISIM_ENTER();
    if (!pstRegion)
        return MI_ERR_NULL_PTR;
    // The range is checked before locking and before the readiness check, so an out-of-range
    // handle reports MI_ERR_INVALID_CHNID even before MI_RGN_Init.
    if (hHandle >= MI_RGN_MAX_HANDLE)
        return MI_ERR_INVALID_CHNID;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_RGN_READY();
    if (rgn().regions.count(hHandle))
        return MI_ERR_EXIST;
    Region r;
    r.attr = *pstRegion;
    if (pstRegion->eType == E_MI_RGN_TYPE_OSD) {
        const MI_RGN_OsdInitParam_t &o = pstRegion->stOsdInitParam;
        if (o.stSize.u32Width == 0 || o.stSize.u32Height == 0 || o.stSize.u32Width > 4096 ||
            o.stSize.u32Height > 4096 || o.ePixelFmt > E_MI_RGN_PIXEL_FORMAT_I8)
            return MI_ERR_ILLEGAL_PARAM;
        // Rows are padded to whole bytes: 101 pixels at 2 bits take 26 bytes, and 100 pixels at 4
        // bits take 50.
        r.stride = (o.stSize.u32Width * bits_per_pixel(o.ePixelFmt) + 7) / 8;
        r.back.assign((size_t)r.stride * o.stSize.u32Height, 0);
        // Both canvases start zeroed, so a new overlay shows palette entry 0 everywhere until it
        // is drawn and updated.
        r.front = r.back;
    } else if (pstRegion->eType != E_MI_RGN_TYPE_COVER) {
        return MI_ERR_ILLEGAL_PARAM;
    }
    // std::map nodes stay in place on later inserts, so a Region found by region() keeps its
    // address until MI_RGN_Destroy or MI_RGN_DeInit.
    rgn().regions[hHandle] = std::move(r);
    return MI_SUCCESS;
}

MI_S32 MI_RGN_Destroy(MI_RGN_HANDLE hHandle)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_RGN_READY();
    return rgn().regions.erase(hHandle) ? MI_SUCCESS : MI_ERR_UNEXIST;
}

static Region *region(MI_RGN_HANDLE h)
{
    auto it = rgn().regions.find(h);
    return it == rgn().regions.end() ? nullptr : &it->second;
}

// The attachment of region h to a port, or null; *err says why not.
static Attachment *attachment(MI_RGN_HANDLE h, const MI_RGN_ChnPort_t &port, MI_S32 *err)
{
    // A missing region and a missing attachment both give MI_ERR_UNEXIST.
    Region *r = region(h);
    *err = MI_ERR_UNEXIST;
    if (!r)
        return nullptr;
    for (auto &a : r->attached)
        if (same_port(a.port, port))
            return &a;
    return nullptr;
}

// Runs op on an existing region under the chip's lock.
extern "C++" {
// op runs under the lock and after the readiness check; a missing handle gives MI_ERR_UNEXIST
// without calling op.
template <typename Op> static MI_S32 on_region(MI_RGN_HANDLE h, Op op)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_RGN_READY();
    Region *r = region(h);
    return r ? op(*r) : MI_ERR_UNEXIST;
}
}

MI_S32 MI_RGN_AttachToChn(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort,
                          const MI_RGN_ChnPortParam_t *pstChnAttr)
{
    MISIM_ENTER();
    if (!pstChnPort || !pstChnAttr)
        return MI_ERR_NULL_PTR;
    // Only VPE output ports 0 to 3 take regions. The device and channel are not checked here, but
    // rgn_blend draws only on device 0.
    if (pstChnPort->eModId != E_MI_MODULE_ID_VPE || pstChnPort->s32OutputPortId < 0 ||
        pstChnPort->s32OutputPortId >= 4)
        return MI_ERR_ILLEGAL_PARAM;
    return on_region(hHandle, [&](Region &r) -> MI_S32 {
        // A region attaches to a given port once; a second attach gives MI_ERR_EXIST and keeps the
        // first parameters.
        for (auto &a : r.attached)
            if (same_port(a.port, *pstChnPort))
                return MI_ERR_EXIST;
        r.attached.push_back(Attachment{*pstChnPort, *pstChnAttr});
        return MI_SUCCESS;
    });
}

MI_S32 MI_RGN_DetachFromChn(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort)
{
    MISIM_ENTER();
    if (!pstChnPort)
        return MI_ERR_NULL_PTR;
    return on_region(hHandle, [&](Region &r) -> MI_S32 {
        for (auto it = r.attached.begin(); it != r.attached.end(); ++it)
            if (same_port(it->port, *pstChnPort)) {
                r.attached.erase(it);
                return MI_SUCCESS;
            }
        return MI_ERR_UNEXIST;
    });
}

MI_S32 MI_RGN_GetCanvasInfo(MI_RGN_HANDLE hHandle, MI_RGN_CanvasInfo_t *pstCanvasInfo)
{
    MISIM_ENTER();
    if (!pstCanvasInfo)
        return MI_ERR_NULL_PTR;
    return on_region(hHandle, [&](Region &r) -> MI_S32 {
        if (r.attr.eType != E_MI_RGN_TYPE_OSD)
            return MI_ERR_NOT_PERM;
        // back is never resized after MI_RGN_Create, so this address stays usable until the region
        // is destroyed. The physical and virtual addresses are the same pointer.
        pstCanvasInfo->virtAddr = (uintptr_t)r.back.data();
        pstCanvasInfo->phyAddr = (MI_PHY)(uintptr_t)r.back.data();
        pstCanvasInfo->stSize = r.attr.stOsdInitParam.stSize;
        pstCanvasInfo->u32Stride = r.stride;
        pstCanvasInfo->ePixelFmt = r.attr.stOsdInitParam.ePixelFmt;
        return MI_SUCCESS;
    });
}

MI_S32 MI_RGN_UpdateCanvas(MI_RGN_HANDLE hHandle)
{
    MISIM_ENTER();
    return on_region(hHandle, [&](Region &r) -> MI_S32 {
        if (r.attr.eType != E_MI_RGN_TYPE_OSD)
            return MI_ERR_NOT_PERM;
        // Copies the whole canvas, so drawing done after this shows only after the next update.
        r.front = r.back;
        return MI_SUCCESS;
    });
}

MI_S32 MI_RGN_GetDisplayAttr(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort,
                             MI_RGN_ChnPortParam_t *pstChnPortParam)
{
    MISIM_ENTER();
    if (!pstChnPort || !pstChnPortParam)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_RGN_READY();
    MI_S32 err;
    Attachment *a = attachment(hHandle, *pstChnPort, &err);
    if (!a)
        return err;
    *pstChnPortParam = a->param;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_SetDisplayAttr(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort,
                             const MI_RGN_ChnPortParam_t *pstChnPortParam)
{
    MISIM_ENTER();
    if (!pstChnPort || !pstChnPortParam)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    MISIM_RGN_READY();
    MI_S32 err;
    Attachment *a = attachment(hHandle, *pstChnPort, &err);
    if (!a)
        return err;
    // Replaces position, visibility and cover settings at once; the next picture delivered uses
    // them.
    a->param = *pstChnPortParam;
    return MI_SUCCESS;
}

} // extern "C"
