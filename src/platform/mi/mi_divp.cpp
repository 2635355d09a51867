// Scaler channels: a picture from the bound port comes out at the channel's
// output size (drawn anew from its scene when the size differs).
#include "mi_divp.h"
#include "misim_internal.h"

namespace misim {

namespace {

// Simulates MI_DIVP_MAX_CHN scaler channels, whose state lives in a never-freed array guarded by
// the simulator-wide recursive mutex. A channel is created with maximum sizes, optionally given an
// output size within them, and started; only then does divp_push pass pictures on. divp_push
// forwards the incoming frame untouched when its size already matches, otherwise renders a new
// one, and delivers the result to output port 0 of the channel.
struct Channel {
    bool created = false, started = false;
    MI_DIVP_ChnAttr_t attr{};
    MI_DIVP_OutputPortAttr_t out{};
};

Channel *divp()
{
    static Channel *c = new Channel[MI_DIVP_MAX_CHN]; // outlives threads still running at exit
    return c;
}

} // namespace

// The output size is the set output attribute, or the channel's maximum while none is set: with
// output 640x360, a 1920x1080 frame is rendered anew at 640x360 while a 640x360 frame goes on as
// the same FramePtr. The size is read under the lock; rendering and delivery run after it is
// released.
void divp_push(MI_U32 n, const FramePtr &f)
{
    int w, h;
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        // Frames for an out-of-range, absent or stopped channel are dropped without an error.
        if (n >= MI_DIVP_MAX_CHN || !divp()[n].created || !divp()[n].started)
            return;
        const Channel &c = divp()[n];
        w = (int)(c.out.u32Width ? c.out.u32Width : c.attr.u32MaxWidth);
        h = (int)(c.out.u32Height ? c.out.u32Height : c.attr.u32MaxHeight);
    }
    FramePtr out = (w == f->w && h == f->h) ? f : render(f->scene, w, h);
    deliver(MI_SYS_ChnPort_t{E_MI_MODULE_ID_DIVP, 0, n, 0}, out);
}

} // namespace misim

using namespace misim;

extern "C" {

// Channel ids are unsigned, so only the upper bound needs checking.
#define MISIM_DIVP_CHN(n)                                                                          \
    do {                                                                                           \
        if ((n) >= MI_DIVP_MAX_CHN)                                                                \
            return MI_ERR_INVALID_CHNID;                                                           \
    } while (0)

MI_S32 MI_DIVP_CreateChn(MI_U32 u32ChnId, const MI_DIVP_ChnAttr_t *pstAttr)
{
    MISIM_ENTER();
    MISIM_DIVP_CHN(u32ChnId);
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    if (pstAttr->u32MaxWidth < 16 || pstAttr->u32MaxHeight < 16 || pstAttr->u32MaxWidth > 4096 ||
        pstAttr->u32MaxHeight > 2304)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    Channel &c = divp()[u32ChnId];
    if (c.created)
        return MI_ERR_EXIST;
    // Starting from a fresh Channel leaves it stopped with no output attribute.
    c = Channel();
    c.created = true;
    c.attr = *pstAttr;
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_DestroyChn(MI_U32 u32ChnId)
{
    MISIM_ENTER();
    MISIM_DIVP_CHN(u32ChnId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!divp()[u32ChnId].created)
        return MI_ERR_UNEXIST;
    // Resetting clears started and the output size, and the port's queued output is discarded too,
    // so a re-created channel starts from scratch.
    divp()[u32ChnId] = Channel();
    port_queue_clear(MI_SYS_ChnPort_t{E_MI_MODULE_ID_DIVP, 0, u32ChnId, 0});
    return MI_SUCCESS;
}

// Callers check the id range first; starting or stopping twice is not an error.
static MI_S32 set_started(MI_U32 n, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!divp()[n].created)
        return MI_ERR_UNEXIST;
    divp()[n].started = on;
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_StartChn(MI_U32 u32ChnId)
{
    MISIM_ENTER();
    MISIM_DIVP_CHN(u32ChnId);
    return set_started(u32ChnId, true);
}

MI_S32 MI_DIVP_StopChn(MI_U32 u32ChnId)
{
    MISIM_ENTER();
    MISIM_DIVP_CHN(u32ChnId);
    return set_started(u32ChnId, false);
}

MI_S32 MI_DIVP_SetOutputPortAttr(MI_U32 u32ChnId, const MI_DIVP_OutputPortAttr_t *pstAttr)
{
    MISIM_ENTER();
    MISIM_DIVP_CHN(u32ChnId);
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    if (pstAttr->ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 || pstAttr->u32Width < 16 ||
        pstAttr->u32Height < 16)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    Channel &c = divp()[u32ChnId];
    if (!c.created)
        return MI_ERR_UNEXIST;
    // The output may change while the channel runs; the next divp_push picks it up.
    if (pstAttr->u32Width > c.attr.u32MaxWidth || pstAttr->u32Height > c.attr.u32MaxHeight)
        return MI_ERR_ILLEGAL_PARAM;
    c.out = *pstAttr;
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_GetOutputPortAttr(MI_U32 u32ChnId, MI_DIVP_OutputPortAttr_t *pstAttr)
{
    MISIM_ENTER();
    MISIM_DIVP_CHN(u32ChnId);
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    Channel &c = divp()[u32ChnId];
    if (!c.created)
        return MI_ERR_UNEXIST;
    *pstAttr = c.out;
    // Width 0 means no output attribute was stored, since SetOutputPortAttr never stores less than
    // 16, so the maximum size in NV12 is reported, the same size divp_push falls back to.
    if (!pstAttr->u32Width) {
        pstAttr->u32Width = c.attr.u32MaxWidth;
        pstAttr->u32Height = c.attr.u32MaxHeight;
        pstAttr->ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    }
    return MI_SUCCESS;
}

} // extern "C"
