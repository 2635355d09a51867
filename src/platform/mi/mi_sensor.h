// Image sensor, pad 0: resolutions, frame rate, bus and plane information,
// orientation.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pad 0 is the only pad; MISIM_PAD_CHECK rejects every other value.
typedef enum {
    E_MI_SNR_PAD_ID_0 = 0,
} MI_SNR_PAD_ID_e;

// As filled in by the sensor unit, the crop and output size are both the model's full frame, with
// frame rates from 3 to 30.
typedef struct {
    MI_SYS_WindowRect_t stCropRect;
    MI_SYS_WindowSize_t stOutputSize;
    MI_U32 u32MaxFps;
    MI_U32 u32MinFps;
    // 32 bytes including the terminator; longer descriptions are cut short by snprintf.
    char strResDesc[32];
} MI_SNR_Res_t;

typedef enum {
    E_MI_SNR_INTF_MIPI = 0,
    E_MI_SNR_INTF_PARALLEL = 1,
} MI_SNR_IntfMode_e;

// One plane on a 2-lane MIPI bus; u32HdrMode is reported as 0.
typedef struct {
    MI_U32 u32PlaneCount;
    MI_SNR_IntfMode_e eIntfMode;
    MI_U32 u32LaneNum;
    MI_U32 u32HdrMode;
} MI_SNR_PADInfo_t;

typedef enum {
    E_MI_SNR_BAYER_RG = 0,
    E_MI_SNR_BAYER_GR,
    E_MI_SNR_BAYER_BG,
    E_MI_SNR_BAYER_GB,
} MI_SNR_BayerId_e;

typedef enum {
    E_MI_SNR_PRECISION_8BPP = 0,
    E_MI_SNR_PRECISION_10BPP,
    E_MI_SNR_PRECISION_12BPP,
} MI_SNR_Precision_e;

// szSensorName holds the model's table name, cut to 31 characters. stCapRect is the full frame,
// and the precision reported is 10 bits.
typedef struct {
    MI_U32 u32PlaneID;
    char szSensorName[32];
    MI_SYS_WindowRect_t stCapRect;
    MI_SNR_BayerId_e eBayerId;
    MI_SNR_Precision_e ePixPrecision;
} MI_SNR_PlaneInfo_t;

MI_S32 MI_SNR_SetPlaneMode(MI_SNR_PAD_ID_e ePADId, MI_BOOL bEnable);
MI_S32 MI_SNR_QueryResCount(MI_SNR_PAD_ID_e ePADId, MI_U32 *pu32ResCount);
MI_S32 MI_SNR_GetRes(MI_SNR_PAD_ID_e ePADId, MI_U32 u32ResIdx, MI_SNR_Res_t *pstRes);
MI_S32 MI_SNR_SetRes(MI_SNR_PAD_ID_e ePADId, MI_U32 u32ResIdx);
MI_S32 MI_SNR_GetCurRes(MI_SNR_PAD_ID_e ePADId, MI_U32 *pu32ResIdx, MI_SNR_Res_t *pstRes);
MI_S32 MI_SNR_Enable(MI_SNR_PAD_ID_e ePADId);
MI_S32 MI_SNR_Disable(MI_SNR_PAD_ID_e ePADId);
MI_S32 MI_SNR_GetFps(MI_SNR_PAD_ID_e ePADId, MI_U32 *pu32Fps);
MI_S32 MI_SNR_SetFps(MI_SNR_PAD_ID_e ePADId, MI_U32 u32Fps);
MI_S32 MI_SNR_GetPadInfo(MI_SNR_PAD_ID_e ePADId, MI_SNR_PADInfo_t *pstPadInfo);
MI_S32 MI_SNR_GetPlaneInfo(MI_SNR_PAD_ID_e ePADId, MI_U32 u32PlaneID, MI_SNR_PlaneInfo_t *pstPlaneInfo);
MI_S32 MI_SNR_SetOrien(MI_SNR_PAD_ID_e ePADId, MI_BOOL bMirror, MI_BOOL bFlip);
MI_S32 MI_SNR_GetOrien(MI_SNR_PAD_ID_e ePADId, MI_BOOL *pbMirror, MI_BOOL *pbFlip);

#ifdef __cplusplus
}
#endif
