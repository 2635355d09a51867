// Pre-processing engine: one channel fed by the video input, with output ports
// that each deliver the picture at their own size.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the pre-processing interface: channel 0 is created and started, and each output port,
// numbered 0 to MI_VPE_MAX_PORT - 1, is given a mode and enabled to deliver pictures at that size.
// The implementation accepts only semi-planar 4:2:0 modes from 16 x 16 up to 4096 x 2304.
#define MI_VPE_MAX_PORT 4

typedef struct {
    MI_U16 u16MaxW;
    MI_U16 u16MaxH;
    MI_SYS_PixelFormat_e ePixFmt;
    MI_U32 eRunningMode;
    MI_U32 eSensorBindId;
    MI_U32 eHDRType;
    MI_BOOL bNrEn;
} MI_VPE_ChannelAttr_t;

typedef struct {
    MI_U32 u32NrLevel;
    MI_BOOL bWdrEn;
    MI_U32 eHDRType;
} MI_VPE_ChannelPara_t;

typedef struct {
    MI_U16 u16Width;
    MI_U16 u16Height;
    MI_SYS_PixelFormat_e ePixelFormat;
    MI_SYS_CompressMode_e eCompressMode;
} MI_VPE_PortMode_t;

MI_S32 MI_VPE_CreateChannel(MI_U32 u32ChnId, const MI_VPE_ChannelAttr_t *pstAttr);
MI_S32 MI_VPE_DestroyChannel(MI_U32 u32ChnId);
MI_S32 MI_VPE_StartChannel(MI_U32 u32ChnId);
MI_S32 MI_VPE_StopChannel(MI_U32 u32ChnId);
MI_S32 MI_VPE_SetChannelParam(MI_U32 u32ChnId, const MI_VPE_ChannelPara_t *pstPara);
MI_S32 MI_VPE_GetChannelParam(MI_U32 u32ChnId, MI_VPE_ChannelPara_t *pstPara);
MI_S32 MI_VPE_GetPortMode(MI_U32 u32ChnId, MI_U32 u32PortId, MI_VPE_PortMode_t *pstMode);
MI_S32 MI_VPE_SetPortMode(MI_U32 u32ChnId, MI_U32 u32PortId, const MI_VPE_PortMode_t *pstMode);
MI_S32 MI_VPE_EnablePort(MI_U32 u32ChnId, MI_U32 u32PortId);
MI_S32 MI_VPE_DisablePort(MI_U32 u32ChnId, MI_U32 u32PortId);

#ifdef __cplusplus
}
#endif
