// Scaler channels: take pictures from a bound port and deliver them at their
// output size, to bound units and to callers of MI_SYS_ChnOutputPortGetBuf.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_DIVP_MAX_CHN 16

typedef struct {
    MI_U32 u32MaxWidth;
    MI_U32 u32MaxHeight;
    MI_U32 eRotateType;
    MI_SYS_WindowRect_t stCropRect;
    MI_U32 eTnrLevel;
    MI_BOOL bHorMirror;
    MI_BOOL bVerMirror;
} MI_DIVP_ChnAttr_t;

typedef struct {
    MI_SYS_CompressMode_e eCompMode;
    MI_SYS_PixelFormat_e ePixelFormat;
    MI_U32 u32Width;
    MI_U32 u32Height;
} MI_DIVP_OutputPortAttr_t;

MI_S32 MI_DIVP_CreateChn(MI_U32 u32ChnId, const MI_DIVP_ChnAttr_t *pstAttr);
MI_S32 MI_DIVP_DestroyChn(MI_U32 u32ChnId);
MI_S32 MI_DIVP_StartChn(MI_U32 u32ChnId);
MI_S32 MI_DIVP_StopChn(MI_U32 u32ChnId);
MI_S32 MI_DIVP_SetOutputPortAttr(MI_U32 u32ChnId, const MI_DIVP_OutputPortAttr_t *pstAttr);
MI_S32 MI_DIVP_GetOutputPortAttr(MI_U32 u32ChnId, MI_DIVP_OutputPortAttr_t *pstAttr);

#ifdef __cplusplus
}
#endif
