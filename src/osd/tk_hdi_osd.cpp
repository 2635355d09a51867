// OSD region layer over the chip's region unit (see tk_hdi_osd.h).
#include "tk_hdi_osd.h"

#include "mi_rgn.h"
#include "tk_log.h"

#include <mutex>

namespace {

// Palette of the 2-bit and 4-bit canvases (entries 0..15); the rest stay 0.
const MI_RGN_PaletteElement_t osd_palette[16] = {
    {0, 0, 0, 0},         {255, 255, 0, 0},   {255, 0, 0, 0},     {255, 255, 255, 255},
    {255, 255, 255, 0},   {255, 0, 112, 255}, {255, 0, 255, 255}, {255, 0, 0, 255},
    {255, 128, 0, 0},     {255, 128, 128, 0}, {255, 255, 0, 128}, {255, 255, 165, 0},
    {255, 0, 255, 0},     {255, 0, 128, 128}, {255, 128, 128, 128}, {255, 64, 64, 64},
};

// Bookkeeping per region handle; the array index is the handle itself.
struct Slot {
    int mi_handle = -1; // -1: free
    // Last answer of tk_hdi_osd_rgn_get_canvas_info for this handle.
    tk_osd_canvas canvas{};
    int port = -1; // pre-processing output port, -1 unset
};

// Recursive so a thread holding it through tk_hdi_osd_lock can still call the functions below,
// which lock it again.
std::recursive_mutex osd_mutex;
bool osd_inited;
Slot slots[TK_HDI_OSD_HANDLES];

// Pre-processing module, device 0, channel 0; the port comes from the slot.
MI_RGN_ChnPort_t chn_port(int port) { return MI_RGN_ChnPort_t{E_MI_MODULE_ID_VPE, 0, 0, port}; }

// Next multiple of m at or above v: round_up(13, 8) is 16, round_up(16, 8) stays 16.
int round_up(int v, int m) { return (v + m - 1) / m * m; }

// Position and size of a cover in the unit's 8192 x 8192 space.
void cover_param(const tk_osd_region_attr &a, MI_RGN_ChnPortParam_t *p)
{
    // Scales 1920 x 1080 coordinates to 8192 with 64-bit products so large values cannot overflow
    // int, then evens the point: y 1 gives 8192 / 1080 truncated to 7, evened up to 8. Width and
    // height are truncated but not evened.
    p->stPoint.u32X = (MI_U32)round_up((int)((int64_t)a.x * 8192 / 1920), 2);
    p->stPoint.u32Y = (MI_U32)round_up((int)((int64_t)a.y * 8192 / 1080), 2);
    p->stCoverChnPort.stSize.u32Width = (MI_U32)((int64_t)a.width * 8192 / 1920);
    p->stCoverChnPort.stSize.u32Height = (MI_U32)((int64_t)a.height * 8192 / 1080);
    p->stCoverChnPort.u32Color = a.cover_color;
    tk_log_info("cover u32X:%d u32Y:%d u32Width:%d u32Height:%d ", p->stPoint.u32X, p->stPoint.u32Y,
                p->stCoverChnPort.stSize.u32Width, p->stCoverChnPort.stSize.u32Height);
}

} // namespace

extern "C" {

// Lets a caller keep the region table and canvases steady across several calls; each lock needs
// one unlock on the same thread.
void tk_hdi_osd_lock(void) { osd_mutex.lock(); }
void tk_hdi_osd_unlock(void) { osd_mutex.unlock(); }

int tk_hdi_osd_init(void)
{
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    // A second init changes nothing and answers 0; a failed MI_RGN_Init leaves osd_inited false,
    // so a later call tries again.
    if (osd_inited) {
        tk_log_error("hdi osd aleady inited.");
        return 0;
    }
    // Every slot is marked free before the unit is initialised.
    for (Slot &s : slots)
        s = Slot();
    MI_RGN_PaletteTable_t table{};
    for (int i = 0; i < 16; i++)
        table.astElement[i] = osd_palette[i];
    MI_S32 ret = MI_RGN_Init(&table);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_Init failed ret : 0x%x", (unsigned)ret);
        return TK_ERR_FAIL;
    }
    osd_inited = true;
    return 0;
}

int tk_hdi_osd_rgn_create(int handle, const tk_osd_region_attr *attr)
{
    // Arguments are checked before taking the lock; handle indexes slots directly.
    if (!attr || handle < 0 || handle >= TK_HDI_OSD_HANDLES) {
        tk_log_error("Params error.");
        return TK_ERR_FAIL;
    }
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    MI_RGN_Attr_t mi{};
    bool cover = attr->type == TK_OSD_RGN_COVER;
    mi.eType = cover ? E_MI_RGN_TYPE_COVER : E_MI_RGN_TYPE_OSD;
    // Sizes go up to multiples of 8, 100 x 30 becoming 104 x 32; a cover takes its size from
    // cover_param instead.
    int width = round_up(attr->width, 8), height = round_up(attr->height, 8);
    if (!cover) {
        int f = attr->pixel_fmt;
        // Pixel formats 0, 2 and 3 pass through; any other value is sent as 3.
        mi.stOsdInitParam.ePixelFmt = (MI_RGN_PixelFormat_e)(f == 0 || f == 2 || f == 3 ? f : 3);
        mi.stOsdInitParam.stSize = {(MI_U32)width, (MI_U32)height};
        tk_log_info("###############cal_handle:%d u32Width:%d, u32Height:%d", handle, width, height);
    }
    MI_S32 ret = MI_RGN_Create((MI_RGN_HANDLE)handle, &mi);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_Create handle:%d failed ret : 0x%x", handle, (unsigned)ret);
        return TK_ERR_FAIL;
    }
    Slot &s = slots[handle];
    s.mi_handle = handle;
    // port_sel 0 or 1 selects output port 1 or 2.
    if (attr->port_sel == 0 || attr->port_sel == 1)
        s.port = attr->port_sel + 1;
    else
        tk_log_error("Todo set rgn res.");
    MI_RGN_ChnPortParam_t p{};
    p.bShow = attr->show != 0;
    if (cover) {
        cover_param(*attr, &p);
    } else {
        // An overlay's point goes down to a multiple of 4, x 13 becoming 12, whereas
        // tk_hdi_osd_rgn_set_display rounds up.
        p.stPoint = {(MI_U32)(attr->x / 4 * 4), (MI_U32)(attr->y / 4 * 4)};
        p.stOsdChnPort.u32Layer = 0;
        p.stOsdChnPort.stOsdAlphaAttr = {0, 255};
        tk_log_info("Create region handle:%d success attachto vpe:%d, u32X:%d, u32Y:%d  u32Width:%d, "
                    "u32Height:%d, ePixelFmt:%d",
                    handle, s.port, p.stPoint.u32X, p.stPoint.u32Y, width, height,
                    (int)mi.stOsdInitParam.ePixelFmt);
    }
    MI_RGN_ChnPort_t port = chn_port(s.port);
    ret = MI_RGN_AttachToChn((MI_RGN_HANDLE)handle, &port, &p);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_AttachToChn handle:%d failed ret : 0x%x", handle, (unsigned)ret);
        // A failed attach destroys the new region and frees the slot, so the handle can be created
        // again.
        MI_RGN_Destroy((MI_RGN_HANDLE)handle);
        s = Slot();
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_hdi_osd_rgn_destory(int handle)
{
    if (handle < 0 || handle >= TK_HDI_OSD_HANDLES) {
        tk_log_error("Invalid handle");
        return TK_ERR_FAIL;
    }
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    Slot &s = slots[handle];
    int result = 0;
    MI_RGN_ChnPort_t port = chn_port(s.port);
    // Detach and destroy are both tried even if the first fails; either failure answers 16 rather
    // than TK_ERR_FAIL, and the slot is freed regardless.
    MI_S32 ret = MI_RGN_DetachFromChn((MI_RGN_HANDLE)handle, &port);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_DetachFromChn handle:%d failed ret : 0x%x", handle, (unsigned)ret);
        result = 16;
    }
    ret = MI_RGN_Destroy((MI_RGN_HANDLE)handle);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_Destroy handle:%d failed ret : 0x%x", handle, (unsigned)ret);
        result = 16;
    }
    s = Slot();
    return result;
}

int tk_hdi_osd_rgn_get_canvas_info(int handle, tk_osd_canvas *canvas)
{
    if (!canvas || handle < 0 || handle >= TK_HDI_OSD_HANDLES) {
        tk_log_error("Invalid handle");
        return TK_ERR_FAIL;
    }
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    MI_RGN_CanvasInfo_t info{};
    MI_S32 ret = MI_RGN_GetCanvasInfo((MI_RGN_HANDLE)handle, &info);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_GetCanvasInfo handle:%d failed ret : 0x%x", handle, (unsigned)ret);
        return TK_ERR_FAIL;
    }
    // The slot and the caller get the same copy of the unit's answer.
    tk_osd_canvas c{(uint64_t)info.phyAddr, (uint8_t *)info.virtAddr, (int)info.stSize.u32Width,
                    (int)info.stSize.u32Height, (int)info.u32Stride, (int)info.ePixelFmt};
    slots[handle].canvas = c;
    *canvas = c;
    return 0;
}

int tk_hdi_osd_rgn_update(int handle)
{
    if (handle < 0 || handle >= TK_HDI_OSD_HANDLES) {
        tk_log_error("Invalid handle");
        return TK_ERR_FAIL;
    }
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    // A free slot is only logged; the update is still asked of the unit, whose answer decides the
    // result.
    if (slots[handle].mi_handle < 0)
        tk_log_error("Rgn handle not create, please check.");
    MI_S32 ret = MI_RGN_UpdateCanvas((MI_RGN_HANDLE)handle);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_UpdateCanvas failed handle:%d ret 0x%x", handle, (unsigned)ret);
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_hdi_osd_rgn_get_display(int handle, tk_osd_display *display)
{
    if (!display || handle < 0 || handle >= TK_HDI_OSD_HANDLES)
        return TK_ERR_FAIL;
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    // The port is the one recorded at create; the point comes back in the unit's coordinates
    // unchanged.
    MI_RGN_ChnPort_t port = chn_port(slots[handle].port);
    MI_RGN_ChnPortParam_t p{};
    MI_S32 ret = MI_RGN_GetDisplayAttr((MI_RGN_HANDLE)handle, &port, &p);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_GetDisplayAttr failed, ret : 0x%x", (unsigned)ret);
        return TK_ERR_FAIL;
    }
    *display = tk_osd_display{(uint8_t)p.bShow, (int)p.stPoint.u32X, (int)p.stPoint.u32Y};
    return 0;
}

int tk_hdi_osd_rgn_set_display(int handle, const tk_osd_display *display)
{
    if (!display || handle < 0 || handle >= TK_HDI_OSD_HANDLES)
        return TK_ERR_FAIL;
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    MI_RGN_ChnPort_t port = chn_port(slots[handle].port);
    MI_RGN_ChnPortParam_t p{};
    // Reads the current attributes first so fields other than show and point keep their values.
    MI_S32 ret = MI_RGN_GetDisplayAttr((MI_RGN_HANDLE)handle, &port, &p);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_GetDisplayAttr failed, ret : 0x%x", (unsigned)ret);
        return TK_ERR_FAIL;
    }
    p.bShow = display->show != 0;
    // Negative coordinates clamp to 0, others round up to multiples of 4: x 13 becomes 16, x -5
    // becomes 0.
    p.stPoint = {(MI_U32)round_up(display->x < 0 ? 0 : display->x, 4),
                 (MI_U32)round_up(display->y < 0 ? 0 : display->y, 4)};
    ret = MI_RGN_SetDisplayAttr((MI_RGN_HANDLE)handle, &port, &p);
    if (ret != MI_SUCCESS) {
        tk_log_error("MI_RGN_SetDisplayAttr failed, ret : 0x%x", (unsigned)ret);
        return TK_ERR_FAIL;
    }
    return 0;
}

bool tk_hdi_osd_rgn_exists(int handle)
{
    if (handle < 0 || handle >= TK_HDI_OSD_HANDLES)
        return false;
    std::lock_guard<std::recursive_mutex> lock(osd_mutex);
    // True from a successful create until destroy, or a failed attach, frees the slot.
    return slots[handle].mi_handle >= 0;
}

} // extern "C"
