// Video encoder: H.264, H.265 and JPEG channels. Each encoded picture comes out
// as one stream of packs, one NAL unit (with its start code) per pack.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_VENC_MAX_CHN 16

typedef enum {
    E_MI_VENC_MODTYPE_H264E = 2,
    E_MI_VENC_MODTYPE_H265E = 3,
    E_MI_VENC_MODTYPE_JPEGE = 4,
} MI_VENC_ModType_e;

typedef struct {
    MI_U32 u32MaxPicWidth;
    MI_U32 u32MaxPicHeight;
    MI_U32 u32PicWidth;
    MI_U32 u32PicHeight;
    MI_U32 u32BufSize;
    MI_U32 u32Profile;
    MI_BOOL bByFrame;
    MI_U32 u32BFrameNum; // kept; the encoder makes I and P pictures only
    MI_U32 u32RefNum;
} MI_VENC_AttrH26x_t;

typedef struct {
    MI_U32 u32MaxPicWidth;
    MI_U32 u32MaxPicHeight;
    MI_U32 u32PicWidth;
    MI_U32 u32PicHeight;
    MI_U32 u32BufSize;
    MI_BOOL bByFrame;
} MI_VENC_AttrJpeg_t;

typedef struct {
    MI_VENC_ModType_e eType;
    union {
        MI_VENC_AttrH26x_t stAttrH264e;
        MI_VENC_AttrH26x_t stAttrH265e;
        MI_VENC_AttrJpeg_t stAttrJpeg;
    };
} MI_VENC_Attr_t;

typedef enum {
    E_MI_VENC_RC_MODE_H264VBR = 2,
    E_MI_VENC_RC_MODE_MJPEGFIXQP = 7,
    E_MI_VENC_RC_MODE_H265VBR = 9,
} MI_VENC_RcMode_e;

typedef struct {
    MI_U32 u32Gop;
    MI_U32 u32StatTime;
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
    MI_U32 u32MaxBitRate; // bits per second
    MI_U32 u32MaxQp;
    MI_U32 u32MinQp;
} MI_VENC_AttrVbr_t;

typedef struct {
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
    MI_U32 u32Qfactor; // 1..99, 0 for the default
} MI_VENC_AttrMjpegFixQp_t;

typedef struct {
    MI_VENC_RcMode_e eRcMode;
    union {
        MI_VENC_AttrVbr_t stAttrH264Vbr;
        MI_VENC_AttrVbr_t stAttrH265Vbr;
        MI_VENC_AttrMjpegFixQp_t stAttrMjpegFixQp;
    };
} MI_VENC_RcAttr_t;

typedef struct {
    MI_VENC_Attr_t stVeAttr;
    MI_VENC_RcAttr_t stRcAttr;
} MI_VENC_ChnAttr_t;

typedef struct {
    MI_S32 s32IPQPDelta;
    MI_S32 s32ChangePos;
    MI_U32 u32MaxIQp;
    MI_U32 u32MinIQp;
    MI_U32 u32MaxIPProp;
} MI_VENC_ParamVbr_t;

typedef struct {
    MI_U32 u32RowQpDelta;
    union {
        MI_VENC_ParamVbr_t stParamH264Vbr;
        MI_VENC_ParamVbr_t stParamH265Vbr;
    };
} MI_VENC_RcParam_t;

typedef enum {
    E_MI_VENC_INPUT_MODE_NORMAL_FRMBASE = 0,
    E_MI_VENC_INPUT_MODE_RING_ONE_FRM = 1,
    E_MI_VENC_INPUT_MODE_RING_HALF_FRM = 2,
} MI_VENC_InputSrcBufferMode_e;

typedef struct {
    MI_VENC_InputSrcBufferMode_e eInputSrcBufferMode;
} MI_VENC_InputSourceConfig_t;

// Kind of the NAL unit a pack carries. A picture whose first pack is a P slice
// is a P frame; a key picture starts with its parameter sets.
typedef enum {
    E_MI_VENC_NALU_PSLICE = 1,
    E_MI_VENC_NALU_ISLICE = 5,
    E_MI_VENC_NALU_SEI = 6,
    E_MI_VENC_NALU_SPS = 7,
    E_MI_VENC_NALU_PPS = 8,
    E_MI_VENC_NALU_VPS = 9,
    E_MI_VENC_NALU_OTHER = 10,
    E_MI_VENC_NALU_JPEG = 20,
} MI_VENC_PackType_e;

typedef struct {
    MI_U8 *pu8Addr;   // pack start
    MI_U32 u32Len;    // bytes from pu8Addr, offset included
    MI_U32 u32Offset; // the data runs from pu8Addr + u32Offset to pu8Addr + u32Len
    MI_VENC_PackType_e eType;
    MI_U64 u64PTS; // microseconds, the capture time of the picture
    MI_BOOL bFrameEnd;
} MI_VENC_Pack_t;

// The caller provides pstPack with room for u32PackCount packs (from Query).
typedef struct {
    MI_VENC_Pack_t *pstPack;
    MI_U32 u32PackCount;
    MI_U32 u32Seq;
} MI_VENC_Stream_t;

typedef struct {
    MI_U32 u32LeftPics;
    MI_U32 u32LeftStreamBytes;
    MI_U32 u32LeftStreamFrames;
    MI_U32 u32LeftRecvPics;
    MI_U32 u32CurPacks; // packs of the next picture, 0 when none waits
} MI_VENC_ChnStat_t;

MI_S32 MI_VENC_CreateChn(MI_U32 u32Chn, const MI_VENC_ChnAttr_t *pstAttr);
MI_S32 MI_VENC_DestroyChn(MI_U32 u32Chn);
MI_S32 MI_VENC_GetChnDevid(MI_U32 u32Chn, MI_U32 *pu32Devid);
MI_S32 MI_VENC_SetInputSourceConfig(MI_U32 u32Chn, const MI_VENC_InputSourceConfig_t *pstConfig);
MI_S32 MI_VENC_StartRecvPic(MI_U32 u32Chn);
MI_S32 MI_VENC_StopRecvPic(MI_U32 u32Chn);
MI_S32 MI_VENC_GetChnAttr(MI_U32 u32Chn, MI_VENC_ChnAttr_t *pstAttr);
MI_S32 MI_VENC_SetChnAttr(MI_U32 u32Chn, const MI_VENC_ChnAttr_t *pstAttr);
MI_S32 MI_VENC_GetRcParam(MI_U32 u32Chn, MI_VENC_RcParam_t *pstParam);
MI_S32 MI_VENC_SetRcParam(MI_U32 u32Chn, const MI_VENC_RcParam_t *pstParam);
// A descriptor that select() reports readable while a picture waits. It belongs
// to the channel number: it stays valid across destroy and create of that
// channel until MI_VENC_CloseFd. Negative on failure.
MI_S32 MI_VENC_GetFd(MI_U32 u32Chn);
MI_S32 MI_VENC_CloseFd(MI_U32 u32Chn);
MI_S32 MI_VENC_Query(MI_U32 u32Chn, MI_VENC_ChnStat_t *pstStat);
MI_S32 MI_VENC_GetStream(MI_U32 u32Chn, MI_VENC_Stream_t *pstStream, MI_S32 s32MilliSec);
MI_S32 MI_VENC_ReleaseStream(MI_U32 u32Chn, MI_VENC_Stream_t *pstStream);
// The next picture of the channel is an IDR picture.
MI_S32 MI_VENC_RequestIdr(MI_U32 u32Chn, MI_BOOL bInstant);

#ifdef __cplusplus
}
#endif
