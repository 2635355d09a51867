// Video input: the sensor bus (device 0) and its capture port (channel 0, port 0).
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the video input interface: device 0 takes the bus attributes, and the capture port
// (channel 0, port 0) takes a capture rectangle, output size, pixel format and frame rate. Each
// must be set before it can be read back or enabled, and disabling keeps what was set.
typedef enum {
    E_MI_VIF_MODE_MIPI = 0,
    E_MI_VIF_MODE_BT656,
    E_MI_VIF_MODE_DIGITAL_CAMERA,
} MI_VIF_IntfMode_e;

typedef enum {
    E_MI_VIF_WORK_MODE_RGB_REALTIME = 0,
    E_MI_VIF_WORK_MODE_RGB_FRAMEMODE,
} MI_VIF_WorkMode_e;

typedef struct {
    MI_VIF_IntfMode_e eIntfMode;
    MI_VIF_WorkMode_e eWorkMode;
    MI_U32 u32HdrType;
    MI_U32 u32LaneNum;
} MI_VIF_DevAttr_t;

typedef struct {
    MI_SYS_WindowRect_t stCapRect;
    MI_SYS_WindowSize_t stDestSize;
    MI_SYS_PixelFormat_e ePixFormat;
    MI_U32 u32FrameRate;
} MI_VIF_ChnPortAttr_t;

MI_S32 MI_VIF_SetDevAttr(MI_U32 u32DevId, const MI_VIF_DevAttr_t *pstDevAttr);
MI_S32 MI_VIF_GetDevAttr(MI_U32 u32DevId, MI_VIF_DevAttr_t *pstDevAttr);
MI_S32 MI_VIF_EnableDev(MI_U32 u32DevId);
MI_S32 MI_VIF_DisableDev(MI_U32 u32DevId);
MI_S32 MI_VIF_SetChnPortAttr(MI_U32 u32ChnId, MI_U32 u32PortId, const MI_VIF_ChnPortAttr_t *pstAttr);
MI_S32 MI_VIF_GetChnPortAttr(MI_U32 u32ChnId, MI_U32 u32PortId, MI_VIF_ChnPortAttr_t *pstAttr);
MI_S32 MI_VIF_EnableChnPort(MI_U32 u32ChnId, MI_U32 u32PortId);
MI_S32 MI_VIF_DisableChnPort(MI_U32 u32ChnId, MI_U32 u32PortId);

#ifdef __cplusplus
}
#endif
