// Image signal processor, channel 0. Tuning files are checked (magic, user key,
// length) and recorded; picture settings shape the rendered picture; exposure
// figures and white-balance statistics are derived from the scene.
#include "mi_isp.h"
#include "misim.h"
#include "misim_internal.h"

#include "tk_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace misim {

namespace {

// Tuning file: "TKIQ", user key and payload length (little-endian 32-bit), payload.
const char kIqMagic[4] = {'T', 'K', 'I', 'Q'};

// Singleton state for channel 0, read and written only under sim_mutex(). Its defaults are
// strengths and saturation 50, highlight 0, grey off, 50 Hz flicker, shutter 150 to 40000 µs,
// sensor gain 1x to 128x and ISP gain 1x to 4x (1024 = 1x).
struct Isp {
    MI_ISP_Strength_t sharpness{1, {50, 50, 50}};
    MI_ISP_Strength_t contrast{1, {50, 50, 50}};
    MI_ISP_Strength_t brightness{1, {50, 50, 50}};
    MI_ISP_Strength_t highlight{1, {0, 0, 0}};
    MI_ISP_Saturation_t saturation{1, {50, 50, 50}};
    MI_ISP_Grey_t grey{0};
    MI_ISP_AntiFlicker_t flicker{E_MI_ISP_FLICKER_50HZ};
    MI_ISP_AE_ExpoLimit_t limit{150, 40000, 1024, 1024 * 128, 1024, 1024 * 4};
    MI_ISP_AE_ExpoTable_t table{};
    std::string iq_path;
    // Default-constructed to the clock's epoch, so until misim_isp_not_ready_ms is called,
    // readiness depends on the sensor alone.
    std::chrono::steady_clock::time_point not_ready_until{};
    // When set by misim_set_exposure, MI_ISP_AE_QueryExposureInfo reports fixed_gain and fixed_bv
    // instead of figures derived from the scene's light.
    bool exposure_fixed = false;
    MI_U32 fixed_gain = 1024;
    MI_S32 fixed_bv = 0;
    Isp()
    {
        // Entry i has a shutter of 1000 + 2500·i µs and a gain of 1024 << (i / 2), so entry 0 is
        // 1000 µs at 1x and entry 15 is 38500 µs at 128x.
        table.u32NumPoints = MI_ISP_AE_TABLE_SIZE;
        for (int i = 0; i < MI_ISP_AE_TABLE_SIZE; i++)
            table.astEntry[i] = {(MI_U32)(1000 + i * 2500), (MI_U32)(1024 << (i / 2))};
    }
};

Isp &isp()
{
    static Isp &s = *new Isp; // outlives threads still running at exit
    return s;
}

// Both conditions must hold: the sensor runs and any not-ready window has passed. The lock is
// recursive, so callers that already hold it can use this.
bool ready(void)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return sensor_running() && std::chrono::steady_clock::now() >= isp().not_ready_until;
}

bool strength_ok(const MI_U16 *v) { return v[0] <= 255 && v[1] <= 255 && v[2] <= 255; }

// Little-endian 32-bit read. The top byte is widened before the 24-bit shift so the shift cannot
// overflow a signed int.
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Checks the channel first, then the null output. The copy happens under the lock, so it never
// sees a half-written setting.
template <typename T> MI_S32 get_attr(MI_U32 chn, const T &from, T *to)
{
    if (chn != 0)
        return MI_ERR_INVALID_CHNID;
    if (!to)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    *to = from;
    return MI_SUCCESS;
}

// Errors are checked channel first, then null, then validity. The Set macros compute valid as
// pstAttr && (check), so a check never dereferences a null pointer.
template <typename T> MI_S32 set_attr(MI_U32 chn, T &to, const T *from, bool valid)
{
    if (chn != 0)
        return MI_ERR_INVALID_CHNID;
    if (!from)
        return MI_ERR_NULL_PTR;
    if (!valid)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    to = *from;
    return MI_SUCCESS;
}

} // namespace

// Only the first of the three values of brightness, contrast and saturation reaches the scene.
// Sharpness, highlight and anti-flicker are not applied here.
void isp_picture(Scene &s)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    s.grey = isp().grey.bEnable != 0;
    s.brightness = isp().brightness.u16Strength[0];
    s.contrast = isp().contrast.u16Strength[0];
    s.saturation = isp().saturation.u16Saturation[0];
}

} // namespace misim

using namespace misim;

extern "C" {

// On success only the path is stored, for misim_isp_describe; the payload itself is not kept.
MI_S32 MI_ISP_API_CmdLoadBinFile(MI_U32 u32Chn, const char *pszFilePath, MI_U32 u32UserKey)
{
    MISIM_ENTER();
    if (u32Chn != 0)
        return MI_ERR_INVALID_CHNID;
    if (!pszFilePath)
        return MI_ERR_NULL_PTR;
    if (!ready())
        return MI_ERR_SYS_NOTREADY;
    // The caller's path is mapped by tk_path before opening, and a file that cannot be opened
    // gives MI_ERR_UNEXIST.
    std::ifstream in(tk_path(pszFilePath), std::ios::binary);
    if (!in)
        return MI_ERR_UNEXIST;
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char *b = (const unsigned char *)body.data();
    // The header is 12 bytes, and the length field must equal the payload size exactly: a 20-byte
    // file must declare 8. A malformed file gives MI_ERR_ILLEGAL_PARAM before the key is compared,
    // so it never reports MI_ERR_NOT_PERM.
    if (body.size() < 12 || memcmp(b, kIqMagic, 4) != 0 || le32(b + 8) != body.size() - 12)
        return MI_ERR_ILLEGAL_PARAM;
    if (le32(b + 4) != u32UserKey)
        return MI_ERR_NOT_PERM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    isp().iq_path = pszFilePath;
    return MI_SUCCESS;
}

// Shared by both ready queries. It answers *out = 0, not an error, while the processor is not
// ready.
static MI_S32 query_ready(MI_U32 chn, MI_U32 *out)
{
    if (chn != 0)
        return MI_ERR_INVALID_CHNID;
    if (!out)
        return MI_ERR_NULL_PTR;
    *out = ready() ? 1 : 0;
    return MI_SUCCESS;
}

// The exposure loop is ready together with the processor.
MI_S32 MI_ISP_QueryReady(MI_U32 u32Chn, MI_U32 *pu32Ready)
{
    MISIM_ENTER();
    return query_ready(u32Chn, pu32Ready);
}

MI_S32 MI_ISP_AE_QueryReady(MI_U32 u32Chn, MI_U32 *pu32Ready)
{
    MISIM_ENTER();
    return query_ready(u32Chn, pu32Ready);
}

// MISIM_ISP_PAIR builds the MI_ISP_Get/Set names from one stem. MISIM_ISP_GET_SET takes both names
// explicitly, for the AE calls whose names do not follow that pattern.
#define MISIM_ISP_PAIR(Name, Type, field, valid) MISIM_ISP_GET_SET(MI_ISP_Get##Name, MI_ISP_Set##Name, Type, field, valid)
#define MISIM_ISP_GET_SET(Get, Set, Type, field, valid)                                            \
    MI_S32 Get(MI_U32 u32Chn, Type *pstAttr)                                                       \
    {                                                                                              \
        MISIM_ENTER();                                                                             \
        return get_attr(u32Chn, isp().field, pstAttr);                                             \
    }                                                                                              \
    MI_S32 Set(MI_U32 u32Chn, const Type *pstAttr)                                                 \
    {                                                                                              \
        MISIM_ENTER();                                                                             \
        return set_attr(u32Chn, isp().field, pstAttr, pstAttr && (valid));                         \
    }

// Each of the three strength or saturation slots must be 0..255. Grey accepts only 0 or 1, and
// anti-flicker accepts modes up to AUTO.
MISIM_ISP_PAIR(Sharpness, MI_ISP_Strength_t, sharpness, strength_ok(pstAttr->u16Strength))
MISIM_ISP_PAIR(Contrast, MI_ISP_Strength_t, contrast, strength_ok(pstAttr->u16Strength))
MISIM_ISP_PAIR(Brightness, MI_ISP_Strength_t, brightness, strength_ok(pstAttr->u16Strength))
MISIM_ISP_PAIR(Highlight, MI_ISP_Strength_t, highlight, strength_ok(pstAttr->u16Strength))
MISIM_ISP_PAIR(Saturation, MI_ISP_Saturation_t, saturation, strength_ok(pstAttr->u16Saturation))
MISIM_ISP_PAIR(GreyMode, MI_ISP_Grey_t, grey, pstAttr->bEnable == 0 || pstAttr->bEnable == 1)
MISIM_ISP_PAIR(AntiFlicker, MI_ISP_AntiFlicker_t, flicker, pstAttr->eMode <= E_MI_ISP_FLICKER_AUTO)

MISIM_ISP_GET_SET(MI_ISP_AE_GetExposureLimit, MI_ISP_AE_SetExposureLimit, MI_ISP_AE_ExpoLimit_t, limit,
                  pstAttr->u32MaxShutterUS > 0 && pstAttr->u32MinShutterUS <= pstAttr->u32MaxShutterUS)
MISIM_ISP_GET_SET(MI_ISP_AE_GetExpoTable, MI_ISP_AE_SetExpoTable, MI_ISP_AE_ExpoTable_t, table,
                  pstAttr->u32NumPoints <= MI_ISP_AE_TABLE_SIZE)

MI_S32 MI_ISP_AE_QueryExposureInfo(MI_U32 u32Chn, MI_ISP_AE_ExpoInfo_t *pstInfo)
{
    MISIM_ENTER();
    if (u32Chn != 0)
        return MI_ERR_INVALID_CHNID;
    if (!pstInfo)
        return MI_ERR_NULL_PTR;
    if (!ready())
        return MI_ERR_SYS_NOTREADY;
    // The scene and its light are read before the lock is taken.
    ScenePtr s = scene_now();
    float light = scene_light(*s);
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    memset(pstInfo, 0, sizeof *pstInfo);
    pstInfo->bIsStable = 1;
    pstInfo->u32IspGain = 1024;
    if (isp().exposure_fixed) {
        pstInfo->u32SensorGain = isp().fixed_gain;
        pstInfo->s32BV = isp().fixed_bv;
    } else {
        // Full daylight (light 1) is BV 25000; every 0.1 of light less is 12500 less.
        pstInfo->s32BV = (MI_S32)(-100000 + light * 125000);
        // Gain stays 1x down to half light, then grows as 0.5 / light, capped at 128x: light 0.25
        // gives 2x (2048), and light at or below about 0.0039 gives 131072. The 0.001 floor keeps
        // zero light from dividing by zero. For BV, light 0.5 gives -37500 and light 0 gives
        // -100000.
        float gain = light >= 0.5f ? 1.0f : std::min(128.0f, 0.5f / std::max(light, 0.001f));
        pstInfo->u32SensorGain = (MI_U32)(gain * 1024);
    }
    // The shutter always reports the configured maximum, whether or not exposure is pinned.
    // bIsStable is always 1 and the ISP gain is always 1x.
    pstInfo->u32ShutterUS = isp().limit.u32MaxShutterUS;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_AWB_GetStatistics(MI_U32 u32Chn, MI_ISP_AWB_Stats_t *pstStats)
{
    MISIM_ENTER();
    if (u32Chn != 0)
        return MI_ERR_INVALID_CHNID;
    if (!pstStats)
        return MI_ERR_NULL_PTR;
    if (!ready())
        return MI_ERR_SYS_NOTREADY;
    // One zone per pixel of a 128 x 90 rendering of the scene. The statistics
    // are gathered before the colour processing, so the grey mode hides nothing.
    auto raw = std::make_shared<Scene>(*scene_now());
    // Works on a private copy, so clearing grey here leaves the shared scene untouched.
    raw->grey = false;
    FramePtr f = render(raw, 128, 90);
    for (int y = 0; y < 90; y++)
        for (int x = 0; x < 128; x++) {
            // Each zone is one pixel, converted with fixed-point BT.601 limited-range coefficients
            // (×256, +128 to round). A UV row serves two picture rows and a U/V pair serves two
            // columns, hence y / 2 and x & ~1. Y 235 with neutral chroma gives 255 in all three
            // channels.
            int Y = f->y()[y * 128 + x] - 16;
            const uint8_t *uv = f->uv() + (y / 2) * 128 + (x & ~1);
            int U = uv[0] - 128, V = uv[1] - 128;
            MI_ISP_AWB_Zone_t &z = pstStats->astZone[y * 128 + x];
            z.u8AvgR = clamp8((298 * Y + 409 * V + 128) >> 8);
            z.u8AvgG = clamp8((298 * Y - 100 * U - 208 * V + 128) >> 8);
            z.u8AvgB = clamp8((298 * Y + 516 * U + 128) >> 8);
        }
    return MI_SUCCESS;
}

void misim_set_exposure(int on, MI_U32 gain, MI_S32 bv)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // Gain and BV are stored even when pinning is turned off, but they are read only while
    // exposure_fixed is set.
    isp().exposure_fixed = on != 0;
    isp().fixed_gain = gain;
    isp().fixed_bv = bv;
}

void misim_isp_describe(char *buf, size_t len)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // snprintf truncates to len bytes, including the terminator.
    snprintf(buf, len, "iq=%s grey=%d shutter=%u", isp().iq_path.c_str(), isp().grey.bEnable ? 1 : 0,
             (unsigned)isp().limit.u32MaxShutterUS);
}

void misim_isp_not_ready_ms(int ms)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // The window starts now, so a zero or negative ms ends it at once. A later call replaces the
    // window rather than extending it.
    isp().not_ready_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

} // extern "C"
