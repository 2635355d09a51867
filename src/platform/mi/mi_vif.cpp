// Video input: device 0 (the sensor bus) and its capture port.
#include "mi_vif.h"
#include "misim_internal.h"

#include <cstring>

namespace misim {

namespace {

// Holds the simulated video input's one device and one capture port in a single shared record,
// which is read and written under the simulator's recursive mutex. Each Set call checks its ids
// and pointer, then stores a copy and marks it as set. Get and Enable refuse with
// MI_ERR_NOT_CONFIG until the matching Set has happened. Disable only clears the enabled flag and
// keeps the stored attributes. vif_running is true only while both the device and the port are
// enabled, so both Enable calls are needed.
struct Vif {
    bool dev_set = false, dev_enabled = false;
    MI_VIF_DevAttr_t dev{};
    bool port_set = false, port_enabled = false;
    MI_VIF_ChnPortAttr_t port{};
};

Vif &vif()
{
    static Vif &v = *new Vif; // outlives threads still running at exit
    return v;
}

} // namespace

// Takes the lock itself; because the mutex is recursive, code that already holds it can call this
// too.
bool vif_running(void)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return vif().dev_enabled && vif().port_enabled;
}

} // namespace misim

using namespace misim;

extern "C" {

// The id is checked before the pointer, so a call with a bad id and a null pointer returns
// MI_ERR_INVALID_DEVID.
MI_S32 MI_VIF_SetDevAttr(MI_U32 u32DevId, const MI_VIF_DevAttr_t *pstDevAttr)
{
    MISIM_ENTER();
    if (u32DevId != 0)
        return MI_ERR_INVALID_DEVID;
    if (!pstDevAttr)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    vif().dev = *pstDevAttr;
    vif().dev_set = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_GetDevAttr(MI_U32 u32DevId, MI_VIF_DevAttr_t *pstDevAttr)
{
    MISIM_ENTER();
    if (u32DevId != 0)
        return MI_ERR_INVALID_DEVID;
    if (!pstDevAttr)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!vif().dev_set)
        return MI_ERR_NOT_CONFIG;
    *pstDevAttr = vif().dev;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_EnableDev(MI_U32 u32DevId)
{
    MISIM_ENTER();
    if (u32DevId != 0)
        return MI_ERR_INVALID_DEVID;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!vif().dev_set)
        return MI_ERR_NOT_CONFIG;
    vif().dev_enabled = true;
    return MI_SUCCESS;
}

// Needs no earlier Set and succeeds even on a device that was never enabled.
MI_S32 MI_VIF_DisableDev(MI_U32 u32DevId)
{
    MISIM_ENTER();
    if (u32DevId != 0)
        return MI_ERR_INVALID_DEVID;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    vif().dev_enabled = false;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_SetChnPortAttr(MI_U32 u32ChnId, MI_U32 u32PortId, const MI_VIF_ChnPortAttr_t *pstAttr)
{
    MISIM_ENTER();
    if (u32ChnId != 0 || u32PortId != 0)
        return MI_ERR_INVALID_CHNID;
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    SensorMode m = sensor_mode();
    const MI_SYS_WindowRect_t &r = pstAttr->stCapRect;
    // The rectangle must be non-empty and may overrun the sensor mode by at most 8 pixels on each
    // axis. For a 1920 x 1080 mode with X at 0, a width of 1928 passes and 1929 fails. The sensor
    // mode is read before the lock is taken.
    if (r.u16Width == 0 || r.u16Height == 0 || r.u16X + r.u16Width > m.width + 8 || r.u16Y + r.u16Height > m.height + 8)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    vif().port = *pstAttr;
    vif().port_set = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_GetChnPortAttr(MI_U32 u32ChnId, MI_U32 u32PortId, MI_VIF_ChnPortAttr_t *pstAttr)
{
    MISIM_ENTER();
    if (u32ChnId != 0 || u32PortId != 0)
        return MI_ERR_INVALID_CHNID;
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!vif().port_set)
        return MI_ERR_NOT_CONFIG;
    *pstAttr = vif().port;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_EnableChnPort(MI_U32 u32ChnId, MI_U32 u32PortId)
{
    MISIM_ENTER();
    if (u32ChnId != 0 || u32PortId != 0)
        return MI_ERR_INVALID_CHNID;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!vif().port_set)
        return MI_ERR_NOT_CONFIG;
    vif().port_enabled = true;
    return MI_SUCCESS;
}

// Like DisableDev, this needs no prior configuration and leaves the stored attributes in place.
MI_S32 MI_VIF_DisableChnPort(MI_U32 u32ChnId, MI_U32 u32PortId)
{
    MISIM_ENTER();
    if (u32ChnId != 0 || u32PortId != 0)
        return MI_ERR_INVALID_CHNID;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    vif().port_enabled = false;
    return MI_SUCCESS;
}

} // extern "C"
