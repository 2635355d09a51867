// Image sensor, pad 0: the model chosen for this board, its resolution, frame
// rate and orientation.
#include "mi_sensor.h"
#include "misim.h"
#include "misim_internal.h"

#include <cstring>

namespace misim {

namespace {

// One sensor model: the name matched against misim_sensor_model(), its full capture size, and its
// Bayer order.
struct Model {
    const char *name;
    int width, height;
    MI_SNR_BayerId_e bayer;
};

// Order matters: the first entry is the one used when the configured name matches no entry.
const Model kModels[] = {
    {"gc2053", 1920, 1080, E_MI_SNR_BAYER_RG}, {"sc3335", 2304, 1296, E_MI_SNR_BAYER_BG},
    {"sp2306", 1920, 1080, E_MI_SNR_BAYER_GR}, {"sc200ai", 1920, 1080, E_MI_SNR_BAYER_BG},
    {"gc4653", 2560, 1440, E_MI_SNR_BAYER_GR},
};
// Also the starting frame rate and the u32MaxFps that fill_res reports.
const int kMaxFps = 30;

// State of pad 0. Every shown reader and writer of these fields holds sim_mutex(). res can only
// ever be 0, because MI_SNR_SetRes accepts no other index.
struct Sensor {
    bool plane_mode = false;
    bool enabled = false;
    MI_U32 res = 0;
    MI_U32 fps = kMaxFps;
    bool mirror = false, flip = false;
};

Sensor &snr()
{
    static Sensor &s = *new Sensor; // outlives threads still running at exit
    return s;
}

// Compares names without regard to case, so "SC3335" selects the 2304 x 1296 entry. A name
// matching no entry falls back to gc2053.
const Model &model()
{
    const char *name = misim_sensor_model();
    for (const Model &m : kModels)
        if (strcasecmp(m.name, name) == 0)
            return m;
    return kModels[0];
}

// Describes the single resolution: the crop covers the whole frame, and the output size is the
// same as the crop. For sc3335 the description reads "2304x1296@30fps". It always quotes kMaxFps,
// not the frame rate set by MI_SNR_SetFps.
void fill_res(MI_SNR_Res_t *r)
{
    const Model &m = model();
    memset(r, 0, sizeof *r);
    r->stCropRect = {0, 0, (MI_U16)m.width, (MI_U16)m.height};
    r->stOutputSize = {(MI_U16)m.width, (MI_U16)m.height};
    r->u32MaxFps = kMaxFps;
    // Same lower bound that MI_SNR_SetFps enforces.
    r->u32MinFps = 3;
    snprintf(r->strResDesc, sizeof r->strResDesc, "%dx%d@%dfps", m.width, m.height, kMaxFps);
}

} // namespace

// The frame rate is the current one from MI_SNR_SetFps, not kMaxFps, while the size comes from the
// model table.
SensorMode sensor_mode(void)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    const Model &m = model();
    return SensorMode{m.width, m.height, (int)snr().fps};
}

// Reflects only the MI_SNR_Enable and MI_SNR_Disable calls; nothing else changes it.
bool sensor_running(void)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return snr().enabled;
}

void sensor_orientation(bool *mirror, bool *flip)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    *mirror = snr().mirror;
    *flip = snr().flip;
}

} // namespace misim

using namespace misim;

extern "C" {

// Any pad other than 0 fails here, before any pointer is checked or any state is touched.
#define MISIM_PAD_CHECK(pad)                                                                       \
    do {                                                                                           \
        if ((pad) != E_MI_SNR_PAD_ID_0)                                                            \
            return MI_ERR_INVALID_DEVID;                                                           \
    } while (0)

MI_S32 MI_SNR_SetPlaneMode(MI_SNR_PAD_ID_e ePADId, MI_BOOL bEnable)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    snr().plane_mode = bEnable != 0;
    return MI_SUCCESS;
}

// Reports 1 because fill_res describes only one resolution, so 0 is the only valid index.
MI_S32 MI_SNR_QueryResCount(MI_SNR_PAD_ID_e ePADId, MI_U32 *pu32ResCount)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (!pu32ResCount)
        return MI_ERR_NULL_PTR;
    *pu32ResCount = 1;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetRes(MI_SNR_PAD_ID_e ePADId, MI_U32 u32ResIdx, MI_SNR_Res_t *pstRes)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (!pstRes)
        return MI_ERR_NULL_PTR;
    // Checked after the pointer, so a null pstRes with a bad index reports MI_ERR_NULL_PTR.
    if (u32ResIdx != 0)
        return MI_ERR_ILLEGAL_PARAM;
    fill_res(pstRes);
    return MI_SUCCESS;
}

// Only index 0 is accepted, so the stored value cannot change from its initial 0.
MI_S32 MI_SNR_SetRes(MI_SNR_PAD_ID_e ePADId, MI_U32 u32ResIdx)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (u32ResIdx != 0)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    snr().res = u32ResIdx;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetCurRes(MI_SNR_PAD_ID_e ePADId, MI_U32 *pu32ResIdx, MI_SNR_Res_t *pstRes)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (!pu32ResIdx || !pstRes)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    *pu32ResIdx = snr().res;
    fill_res(pstRes);
    return MI_SUCCESS;
}

// Sets only the flag that sensor_running reads; it does not require a resolution or frame rate to
// be set first.
MI_S32 MI_SNR_Enable(MI_SNR_PAD_ID_e ePADId)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    snr().enabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_Disable(MI_SNR_PAD_ID_e ePADId)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    snr().enabled = false;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetFps(MI_SNR_PAD_ID_e ePADId, MI_U32 *pu32Fps)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (!pu32Fps)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    *pu32Fps = snr().fps;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_SetFps(MI_SNR_PAD_ID_e ePADId, MI_U32 u32Fps)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    // The range 3 to 30 is inclusive and matches u32MinFps and u32MaxFps. A rejected value, such
    // as 2 or 31, leaves the current frame rate unchanged.
    if (u32Fps < 3 || u32Fps > kMaxFps)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    snr().fps = u32Fps;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetPadInfo(MI_SNR_PAD_ID_e ePADId, MI_SNR_PADInfo_t *pstPadInfo)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (!pstPadInfo)
        return MI_ERR_NULL_PTR;
    // Zeroing leaves u32HdrMode at 0.
    memset(pstPadInfo, 0, sizeof *pstPadInfo);
    pstPadInfo->u32PlaneCount = 1;
    pstPadInfo->eIntfMode = E_MI_SNR_INTF_MIPI;
    pstPadInfo->u32LaneNum = 2;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetPlaneInfo(MI_SNR_PAD_ID_e ePADId, MI_U32 u32PlaneID, MI_SNR_PlaneInfo_t *pstPlaneInfo)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (!pstPlaneInfo)
        return MI_ERR_NULL_PTR;
    if (u32PlaneID != 0)
        return MI_ERR_ILLEGAL_PARAM;
    // Takes no lock, because it reads only the constant table and the configured model name.
    const Model &m = model();
    // u32PlaneID stays 0 after this, matching the only plane accepted above.
    memset(pstPlaneInfo, 0, sizeof *pstPlaneInfo);
    snprintf(pstPlaneInfo->szSensorName, sizeof pstPlaneInfo->szSensorName, "%s", m.name);
    pstPlaneInfo->stCapRect = {0, 0, (MI_U16)m.width, (MI_U16)m.height};
    pstPlaneInfo->eBayerId = m.bayer;
    pstPlaneInfo->ePixPrecision = E_MI_SNR_PRECISION_10BPP;
    return MI_SUCCESS;
}

// Any nonzero MI_BOOL counts as true.
MI_S32 MI_SNR_SetOrien(MI_SNR_PAD_ID_e ePADId, MI_BOOL bMirror, MI_BOOL bFlip)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    snr().mirror = bMirror != 0;
    snr().flip = bFlip != 0;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetOrien(MI_SNR_PAD_ID_e ePADId, MI_BOOL *pbMirror, MI_BOOL *pbFlip)
{
    MISIM_ENTER();
    MISIM_PAD_CHECK(ePADId);
    if (!pbMirror || !pbFlip)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    *pbMirror = snr().mirror;
    *pbFlip = snr().flip;
    return MI_SUCCESS;
}

} // extern "C"
