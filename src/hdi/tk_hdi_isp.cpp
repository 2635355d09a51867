// The image signal processor, channel 0: tuning files, the picture adjustments,
// exposure limits, and the exposure and white-balance figures the day/night
// control decides on.
#include "tk_hdi_isp.h"
#include "tk_hdi_media_internal.h"

#include "mi_isp.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_product.h"
#include "tk_syslog.h"

#include <memory>
#include <mutex>

namespace {

// Every call in this file addresses ISP channel 0.
const MI_U32 kChn = 0;
// 100 polls 100 ms apart, so each readiness query waits up to about 10 s, and wait_ready up to
// about 20 s.
const int kReadyPolls = 100;
const int kReadyPollMs = 100;

// The position in this table is the tuning index tk_hdi_isp_set_iq takes, so reordering it changes
// which file each index loads.
const char *const kIqFiles[TK_HDI_IQ_COUNT] = {
    "/opt/param/sensor_335_gc2053/day_20.bin",     "/opt/param/sensor_335_gc2053/night_20.bin",
    "/opt/param/sensor_335_gc2053/day_inf.bin",    "/opt/param/sensor_335_gc2053/day_10.bin",
    "/opt/param/sensor_335_gc2053/night_10.bin",   "/opt/param/sensor_335_gc2053/day_20_2.bin",
    "/opt/param/sensor_335_gc2053/night_15_2.bin", "/opt/param/sensor_335_sp2306/day_20.bin",
    "/opt/param/sensor_335_sp2306/night_15.bin",   "/opt/param/sensor_335_gc2053/day_10_9.bin",
    "/opt/param/sensor_335_gc2053/day_20_12.bin",  "/opt/param/sensor_335_gc2053/day_20_9.bin",
    "/opt/param/sensor_335_ssc200ai/day_low.bin",  "/opt/param/sensor_335_gc2053/day_20_4.bin",
    "/opt/param/sensor_335_gc2053/day_10_4.bin",   "/opt/param/sensor_335_gc2053/day_10_6.bin",
    "/opt/param/sensor_335_gc2053/day_20_6.bin",   "/opt/param/sensor_335_gc2053/night_15_6.bin",
    "/opt/param/sensor_337_gc4653/day.bin",        "/opt/param/sensor_337_gc4653/night.bin",
};

// Only tk_hdi_isp_set_iq and tk_hdi_isp_query_exposure_info take these mutexes; the other setters
// run unlocked.
std::mutex iq_mu;  // held through a tuning-file load
std::mutex isp_mu; // held through an exposure query

// The wide dynamic range setting, kept for whoever applies it.
std::atomic<int> drc_enable{0}, drc_level{0};

// Logs the failing function and line, then returns TK_ERR_FAIL, for use when a chip call fails.
int refused(const char *func, int line)
{
    tk_log_error("!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", func, line);
    return TK_ERR_FAIL;
}

// Polls a readiness query until it answers 1; tag tells the callers' log lines apart.
bool poll_ready(MI_S32 (*query)(MI_U32, MI_U32 *), const char *what, const char *tag)
{
    // Returns on the first answer of 1. A failing query counts as not ready and is polled again.
    for (int i = 0; i < kReadyPolls; i++) {
        MI_U32 ready = 0;
        if (query(kChn, &ready) == MI_SUCCESS && ready == 1) {
            tk_log_info("@@@ wait %s ready ok%s  {%s_%d}\n", what, tag, __func__, __LINE__);
            return true;
        }
        tk_log_info("!!! wait %s ready not ok%s  {%s_%d}\n", what, tag, __func__, __LINE__);
        tk_sleep_ms(kReadyPollMs);
    }
    tk_log_error("!!!!! wait %s ready timeout\n", what);
    tk_syslog(0, "!!!!! wait %s ready timeout\n", what);
    return false;
}

// The processor, then its exposure loop.
bool wait_ready(const char *tag)
{
    // Short-circuit: the exposure loop is polled only once the processor itself has answered
    // ready.
    return poll_ready(MI_ISP_QueryReady, "isp", tag) && poll_ready(MI_ISP_AE_QueryReady, "ae", tag);
}

using strength_get = MI_S32 (*)(MI_U32, MI_ISP_Strength_t *);
using strength_set = MI_S32 (*)(MI_U32, const MI_ISP_Strength_t *);

// Read the attribute, put the value into its three strength members, write it back.
int set_strength(strength_get get, strength_set set, int value, int max, const char *func)
{
    // Out-of-range values fail before the chip is touched.
    if (value < 0 || value > max) {
        tk_log_error("!!!!!! {%s_%d} value = %d\n", func, __LINE__, value);
        return TK_ERR_FAIL;
    }
    MI_ISP_Strength_t attr;
    if (get(kChn, &attr) != MI_SUCCESS)
        return refused(func, __LINE__);
    // Every strength entry gets the same value.
    for (MI_U16 &s : attr.u16Strength)
        s = (MI_U16)value;
    if (set(kChn, &attr) != MI_SUCCESS)
        return refused(func, __LINE__);
    return 0;
}

} // namespace

// An index outside the table returns 0 without loading anything. Loads are serialised on iq_mu,
// and each one first waits for the processor and its exposure loop.
int tk_hdi_isp_set_iq(int index)
{
    if (index < 0 || index >= TK_HDI_IQ_COUNT)
        return 0;
    std::lock_guard<std::mutex> lock(iq_mu);
    if (!wait_ready(""))
        return TK_ERR_FAIL;
    MI_S32 ret = MI_ISP_API_CmdLoadBinFile(kChn, kIqFiles[index], TK_HDI_IQ_USER_KEY);
    if (ret != MI_SUCCESS) {
        tk_syslog(0, "[%s,%d],tk_hdi_isp_set_iq!!!!! ret=[0x%x]\n", __func__, __LINE__, (unsigned)ret);
        return TK_ERR_FAIL;
    }
    tk_log_info("set iq ok {%s_%d}\n", __func__, __LINE__);
    return 0;
}

int tk_hdi_isp_set_sharpness(int value)
{
    return set_strength(MI_ISP_GetSharpness, MI_ISP_SetSharpness, value, 100, __func__);
}

int tk_hdi_isp_set_contrast(int value)
{
    return set_strength(MI_ISP_GetContrast, MI_ISP_SetContrast, value, 100, __func__);
}

int tk_hdi_isp_set_brightness(int value)
{
    return set_strength(MI_ISP_GetBrightness, MI_ISP_SetBrightness, value, 100, __func__);
}

int tk_hdi_isp_set_Hlc(int value)
{
    return set_strength(MI_ISP_GetHighlight, MI_ISP_SetHighlight, value, 255, __func__);
}

// Sets the three saturation entries; only the base value is range-checked. On GC4653 the second
// and third entries are raised: value 50 gives 50, 61 and 55.
int tk_hdi_isp_set_lightness(int value)
{
    if (value < 0 || value > 100)
        return TK_ERR_FAIL;
    MI_ISP_Saturation_t attr;
    if (MI_ISP_GetSaturation(kChn, &attr) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    bool gc4653 = tk_hdi_sensor_type() == TK_SENSOR_GC4653;
    attr.u16Saturation[0] = (MI_U16)value;
    attr.u16Saturation[1] = (MI_U16)(gc4653 ? value + 11 : value);
    attr.u16Saturation[2] = (MI_U16)(gc4653 ? value + 5 : value);
    if (MI_ISP_SetSaturation(kChn, &attr) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    return 0;
}

// Accepts only 0 and 1. Unlike the other adjustments, it waits for the processor to be ready
// first.
int tk_hdi_isp_set_SetColorToGray(int grey)
{
    if (grey != 0 && grey != 1)
        return TK_ERR_FAIL;
    if (!wait_ready("2"))
        return TK_ERR_FAIL;
    MI_ISP_Grey_t attr;
    if (MI_ISP_GetGreyMode(kChn, &attr) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    attr.bEnable = grey;
    if (MI_ISP_SetGreyMode(kChn, &attr) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    return 0;
}

// Sets the maximum shutter time, then writes the same shutter into every exposure-table entry from
// index 1 (index 5 on GC4653) to the end; the entries below keep their values.
int tk_hdi_isp_set_ae(int shutter_us)
{
    if (!wait_ready("3"))
        return TK_ERR_FAIL;
    MI_ISP_AE_ExpoLimit_t limit;
    if (MI_ISP_AE_GetExposureLimit(kChn, &limit) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    limit.u32MaxShutterUS = (MI_U32)shutter_us;
    if (MI_ISP_AE_SetExposureLimit(kChn, &limit) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    MI_ISP_AE_ExpoTable_t table;
    if (MI_ISP_AE_GetExpoTable(kChn, &table) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    for (int i = tk_hdi_sensor_type() == TK_SENSOR_GC4653 ? 5 : 1; i < MI_ISP_AE_TABLE_SIZE; i++)
        table.astEntry[i].u32ShutterUS = (MI_U32)shutter_us;
    if (MI_ISP_AE_SetExpoTable(kChn, &table) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    return 0;
}

// Modes 0, 1 and 3 pass through; any other type becomes 2, e.g. 7 gives 2.
int tk_hdi_isp_set_flicker(int type)
{
    MI_ISP_AntiFlicker_t attr;
    if (MI_ISP_GetAntiFlicker(kChn, &attr) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    attr.eMode = (MI_ISP_FlickerMode_e)(type == 0 || type == 1 || type == 3 ? type : 2);
    if (MI_ISP_SetAntiFlicker(kChn, &attr) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    return 0;
}

// Only stores the two values; nothing here applies them to the chip.
int tk_hdi_isp_set_drc(int ignored, int enable, int level)
{
    (void)ignored;
    drc_enable = enable;
    drc_level = level;
    return 0;
}

// Dark when the brightness value is below -60000 (when product capability 1 is 4) or below -75000
// otherwise. Gain is rescaled so that 1024 reads as 100: a sensor gain of 2048 gives 200. Either
// chip query failing fails the whole call.
int tk_hdi_isp_query_exposure_info(int *dark, int *gain, int *bv)
{
    if (!dark || !gain || !bv) {
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
        return TK_ERR_FAIL;
    }
    std::lock_guard<std::mutex> lock(isp_mu);
    MI_ISP_AE_ExpoInfo_t info;
    MI_ISP_AE_ExpoLimit_t limit;
    if (MI_ISP_AE_QueryExposureInfo(kChn, &info) != MI_SUCCESS || MI_ISP_AE_GetExposureLimit(kChn, &limit) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    int threshold = tk_product_cap_get(1) == 4 ? -60000 : -75000;
    *dark = info.s32BV < threshold ? 1 : 0;
    *gain = (int)((uint64_t)info.u32SensorGain * 100 / 1024);
    *bv = info.s32BV;
    return 0;
}

// Averages R, G and B over the zones, then forms R/G and B/G scaled by 256. Each ratio is reported
// at 280/256 and at 190/256 of itself. Averages R 64 and G 128 give rg 128, so rg_hi is 140 and
// rg_lo 95. A zero green average is taken as 1 so the division cannot fail.
int tk_hdi_isp_get_white_balance_statistics(int *rg_hi, int *rg_lo, int *bg_hi, int *bg_lo)
{
    if (!rg_hi || !rg_lo || !bg_hi || !bg_lo)
        return TK_ERR_FAIL;
    auto stats = std::make_unique<MI_ISP_AWB_Stats_t>();
    if (MI_ISP_AWB_GetStatistics(kChn, stats.get()) != MI_SUCCESS)
        return refused(__func__, __LINE__);
    uint64_t r = 0, g = 0, b = 0;
    for (const MI_ISP_AWB_Zone_t &z : stats->astZone) {
        r += z.u8AvgR;
        g += z.u8AvgG;
        b += z.u8AvgB;
    }
    uint64_t avg_g = g / MI_ISP_AWB_ZONES;
    if (avg_g == 0)
        avg_g = 1;
    uint64_t rg = r / MI_ISP_AWB_ZONES * 256 / avg_g, bg = b / MI_ISP_AWB_ZONES * 256 / avg_g;
    *rg_hi = (int)(rg * 280 >> 8);
    *rg_lo = (int)(rg * 190 >> 8);
    *bg_hi = (int)(bg * 280 >> 8);
    *bg_lo = (int)(bg * 190 >> 8);
    return 0;
}

// Applies contrast, brightness, sharpness and lightness in that order and stops at the first
// failure. Settings applied before the failure stay in effect.
int tk_api_isp_parm(const struct tk_api_isp_parm *p)
{
    if (!p)
        return TK_ERR_FAIL;
    if (tk_hdi_isp_set_contrast(p->contrast) || tk_hdi_isp_set_brightness(p->brightness) ||
        tk_hdi_isp_set_sharpness(p->sharpness) || tk_hdi_isp_set_lightness(p->lightness)) {
        tk_log_error("!!!!!! {%s_%d}\n", "tk_api_isp_set", __LINE__);
        return TK_ERR_FAIL;
    }
    return 0;
}
