// Pre-processing engine: channel 0 and its output ports; each enabled port
// delivers the sensor picture at its own size.
#include "mi_vpe.h"
#include "misim_internal.h"

namespace misim {

namespace {

// Keeps the one simulated pre-processing channel and its MI_VPE_MAX_PORT output ports in a shared
// record under the simulator's recursive mutex. Create resets the record and stores the
// attributes; Start and Stop only flip a flag, and Destroy refuses while the channel is started. A
// port needs a mode with a non-zero width before Enable succeeds, and Disable also clears that
// port's queue. vpe_port_size reports a port's size to other modules only while the channel is
// started and that port is enabled.
struct Port {
    // The default mode has width and height 0, which EnablePort treats as not configured.
    MI_VPE_PortMode_t mode{0, 0, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420, E_MI_SYS_COMPRESS_MODE_NONE};
    bool enabled = false;
};

struct Channel {
    bool created = false, started = false;
    MI_VPE_ChannelAttr_t attr{};
    MI_VPE_ChannelPara_t para{};
    Port ports[MI_VPE_MAX_PORT];
};

Channel &chn()
{
    static Channel &c = *new Channel; // outlives threads still running at exit
    return c;
}

} // namespace

// Writes *w and *h from the stored mode before the 16-pixel check, so they are filled even when
// that check returns false. For example, a 1280 x 720 port on a started channel with the port
// enabled yields true, 1280 and 720.
bool vpe_port_size(MI_U32 port, int *w, int *h)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    const Channel &c = chn();
    if (port >= MI_VPE_MAX_PORT || !c.started || !c.ports[port].enabled)
        return false;
    *w = c.ports[port].mode.u16Width;
    *h = c.ports[port].mode.u16Height;
    return *w >= 16 && *h >= 16;
}

} // namespace misim

using namespace misim;

extern "C" {

// Only channel 0 exists. Both macros return from the enclosing function on a bad id or port,
// before any lock is taken.
#define MISIM_VPE_CHN(c)                                                                           \
    do {                                                                                           \
        if ((c) != 0)                                                                              \
            return MI_ERR_INVALID_CHNID;                                                           \
    } while (0)
#define MISIM_VPE_PORT(p)                                                                          \
    do {                                                                                           \
        if ((p) >= MI_VPE_MAX_PORT)                                                                \
            return MI_ERR_ILLEGAL_PARAM;                                                           \
    } while (0)

MI_S32 MI_VPE_CreateChannel(MI_U32 u32ChnId, const MI_VPE_ChannelAttr_t *pstAttr)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (chn().created)
        return MI_ERR_EXIST;
    // The reset also discards parameters stored by SetChannelParam before creation, since that
    // call does not require the channel to exist.
    chn() = Channel();
    chn().created = true;
    chn().attr = *pstAttr;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_DestroyChannel(MI_U32 u32ChnId)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!chn().created)
        return MI_ERR_UNEXIST;
    // A started channel must be stopped first.
    if (chn().started)
        return MI_ERR_BUSY;
    chn() = Channel();
    return MI_SUCCESS;
}

MI_S32 MI_VPE_StartChannel(MI_U32 u32ChnId)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!chn().created)
        return MI_ERR_UNEXIST;
    // Needs no enabled port; starting an already started channel also succeeds.
    chn().started = true;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_StopChannel(MI_U32 u32ChnId)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!chn().created)
        return MI_ERR_UNEXIST;
    chn().started = false;
    return MI_SUCCESS;
}

// No existence check: parameters stored before Create, or after Destroy, are wiped by the next
// Create's reset.
MI_S32 MI_VPE_SetChannelParam(MI_U32 u32ChnId, const MI_VPE_ChannelPara_t *pstPara)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    if (!pstPara)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    chn().para = *pstPara;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_GetChannelParam(MI_U32 u32ChnId, MI_VPE_ChannelPara_t *pstPara)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    if (!pstPara)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    *pstPara = chn().para;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_GetPortMode(MI_U32 u32ChnId, MI_U32 u32PortId, MI_VPE_PortMode_t *pstMode)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    MISIM_VPE_PORT(u32PortId);
    if (!pstMode)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!chn().created)
        return MI_ERR_UNEXIST;
    *pstMode = chn().ports[u32PortId].mode;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_SetPortMode(MI_U32 u32ChnId, MI_U32 u32PortId, const MI_VPE_PortMode_t *pstMode)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    MISIM_VPE_PORT(u32PortId);
    if (!pstMode)
        return MI_ERR_NULL_PTR;
    // Checked before the lock and the existence check, so a bad mode on a missing channel returns
    // MI_ERR_ILLEGAL_PARAM, not MI_ERR_UNEXIST.
    if (pstMode->ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 || pstMode->u16Width < 16 ||
        pstMode->u16Height < 16 || pstMode->u16Width > 4096 || pstMode->u16Height > 2304)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!chn().created)
        return MI_ERR_UNEXIST;
    chn().ports[u32PortId].mode = *pstMode;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_EnablePort(MI_U32 u32ChnId, MI_U32 u32PortId)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    MISIM_VPE_PORT(u32PortId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!chn().created)
        return MI_ERR_UNEXIST;
    // A width of 0 is the default mode's width, so this catches a port that was never given a
    // mode.
    if (chn().ports[u32PortId].mode.u16Width == 0)
        return MI_ERR_NOT_CONFIG;
    chn().ports[u32PortId].enabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_DisablePort(MI_U32 u32ChnId, MI_U32 u32PortId)
{
    MISIM_ENTER();
    MISIM_VPE_CHN(u32ChnId);
    MISIM_VPE_PORT(u32PortId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!chn().created)
        return MI_ERR_UNEXIST;
    chn().ports[u32PortId].enabled = false;
    // The queue of this output is cleared under the same lock as the flag change, so no other call
    // sees the port disabled with its queue still full.
    port_queue_clear(MI_SYS_ChnPort_t{E_MI_MODULE_ID_VPE, 0, u32ChnId, u32PortId});
    return MI_SUCCESS;
}

} // extern "C"
