// Image signal processor, channel 0: tuning files, readiness, picture
// adjustments, exposure limits and figures, white-balance statistics.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// Capacity of an exposure table; MI_ISP_AE_SetExpoTable refuses u32NumPoints above it.
#define MI_ISP_AE_TABLE_SIZE 16
// Zones are stored row by row: zone y * 128 + x holds the pixel at column x, row y.
#define MI_ISP_AWB_ZONES 11520 // 128 x 90

// The three strength members of sharpness, contrast, brightness and highlight.
typedef struct {
    MI_BOOL bEnable;
    // The setters accept only values 0..255 in each slot; the rendered picture uses element 0 for
    // contrast and brightness.
    MI_U16 u16Strength[3];
} MI_ISP_Strength_t;

typedef struct {
    MI_BOOL bEnable;
    // Same 0..255 limit as the strengths; element 0 sets the picture's saturation.
    MI_U16 u16Saturation[3];
} MI_ISP_Saturation_t;

typedef struct {
    // The setter refuses any value other than 0 and 1.
    MI_BOOL bEnable; // 1: grey picture
} MI_ISP_Grey_t;

typedef enum {
    E_MI_ISP_FLICKER_OFF = 0,
    E_MI_ISP_FLICKER_50HZ = 1,
    E_MI_ISP_FLICKER_60HZ = 2,
    // Highest mode the setter accepts.
    E_MI_ISP_FLICKER_AUTO = 3,
} MI_ISP_FlickerMode_e;

typedef struct {
    MI_ISP_FlickerMode_e eMode;
} MI_ISP_AntiFlicker_t;

typedef struct {
    // MI_ISP_AE_SetExposureLimit requires u32MaxShutterUS > 0 and min ≤ max; the gain bounds are
    // stored unchecked.
    MI_U32 u32MinShutterUS;
    MI_U32 u32MaxShutterUS; // longest shutter
    MI_U32 u32MinSensorGain;
    MI_U32 u32MaxSensorGain;
    MI_U32 u32MinIspGain;
    MI_U32 u32MaxIspGain;
} MI_ISP_AE_ExpoLimit_t;

typedef struct {
    MI_U32 u32ShutterUS;
    MI_U32 u32Gain;
} MI_ISP_AE_ExpoEntry_t;

typedef struct {
    // At most MI_ISP_AE_TABLE_SIZE. All entries are copied whatever its value.
    MI_U32 u32NumPoints;
    MI_ISP_AE_ExpoEntry_t astEntry[MI_ISP_AE_TABLE_SIZE];
} MI_ISP_AE_ExpoTable_t;

typedef struct {
    // Always 1 in the figures returned.
    MI_BOOL bIsStable;
    MI_U32 u32SensorGain; // 1024 = 1x
    MI_U32 u32IspGain;    // 1024 = 1x
    // Reports the exposure limit's u32MaxShutterUS.
    MI_U32 u32ShutterUS;
    MI_S32 s32BV;         // brightness figure, higher is brighter
} MI_ISP_AE_ExpoInfo_t;

typedef struct {
    MI_U8 u8AvgR;
    MI_U8 u8AvgG;
    MI_U8 u8AvgB;
} MI_ISP_AWB_Zone_t;

typedef struct {
    MI_ISP_AWB_Zone_t astZone[MI_ISP_AWB_ZONES];
} MI_ISP_AWB_Stats_t;

// Loads a tuning file; it must carry the same 32-bit user key.
MI_S32 MI_ISP_API_CmdLoadBinFile(MI_U32 u32Chn, const char *pszFilePath, MI_U32 u32UserKey);
// *pu32Ready = 1 once the processor (resp. its exposure loop) runs.
MI_S32 MI_ISP_QueryReady(MI_U32 u32Chn, MI_U32 *pu32Ready);
// Answers exactly like MI_ISP_QueryReady: 0 while not ready, not an error.
MI_S32 MI_ISP_AE_QueryReady(MI_U32 u32Chn, MI_U32 *pu32Ready);

// All getters and setters give MI_ERR_INVALID_CHNID for any channel but 0 and MI_ERR_NULL_PTR for
// a null pointer. Setters give MI_ERR_ILLEGAL_PARAM when the value's checks fail.
MI_S32 MI_ISP_GetSharpness(MI_U32 u32Chn, MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_SetSharpness(MI_U32 u32Chn, const MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_GetContrast(MI_U32 u32Chn, MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_SetContrast(MI_U32 u32Chn, const MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_GetBrightness(MI_U32 u32Chn, MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_SetBrightness(MI_U32 u32Chn, const MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_GetHighlight(MI_U32 u32Chn, MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_SetHighlight(MI_U32 u32Chn, const MI_ISP_Strength_t *pstAttr);
MI_S32 MI_ISP_GetSaturation(MI_U32 u32Chn, MI_ISP_Saturation_t *pstAttr);
MI_S32 MI_ISP_SetSaturation(MI_U32 u32Chn, const MI_ISP_Saturation_t *pstAttr);
MI_S32 MI_ISP_GetGreyMode(MI_U32 u32Chn, MI_ISP_Grey_t *pstAttr);
MI_S32 MI_ISP_SetGreyMode(MI_U32 u32Chn, const MI_ISP_Grey_t *pstAttr);
MI_S32 MI_ISP_GetAntiFlicker(MI_U32 u32Chn, MI_ISP_AntiFlicker_t *pstAttr);
MI_S32 MI_ISP_SetAntiFlicker(MI_U32 u32Chn, const MI_ISP_AntiFlicker_t *pstAttr);
MI_S32 MI_ISP_AE_GetExposureLimit(MI_U32 u32Chn, MI_ISP_AE_ExpoLimit_t *pstAttr);
MI_S32 MI_ISP_AE_SetExposureLimit(MI_U32 u32Chn, const MI_ISP_AE_ExpoLimit_t *pstAttr);
MI_S32 MI_ISP_AE_GetExpoTable(MI_U32 u32Chn, MI_ISP_AE_ExpoTable_t *pstAttr);
MI_S32 MI_ISP_AE_SetExpoTable(MI_U32 u32Chn, const MI_ISP_AE_ExpoTable_t *pstAttr);
// Gives MI_ERR_SYS_NOTREADY until the processor is ready, as do the tuning-file load and
// MI_ISP_AWB_GetStatistics.
MI_S32 MI_ISP_AE_QueryExposureInfo(MI_U32 u32Chn, MI_ISP_AE_ExpoInfo_t *pstInfo);
MI_S32 MI_ISP_AWB_GetStatistics(MI_U32 u32Chn, MI_ISP_AWB_Stats_t *pstStats);

#ifdef __cplusplus
}
#endif
