// Video detection framework: motion (MD), occlusion (OD) and line/region
// crossing (VG) channels fed by a bound scaler port.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_VDF_MAX_CHN 320
#define MI_VDF_MAX_MD_BLOCKS (240 * 135)

typedef MI_S32 MI_VDF_CHANNEL;

typedef enum {
    E_MI_VDF_WORK_MODE_MD = 0,
    E_MI_VDF_WORK_MODE_OD = 1,
    E_MI_VDF_WORK_MODE_VG = 2,
} MI_VDF_WorkMode_e;

typedef struct {
    MI_U16 x;
    MI_U16 y;
} MI_VDF_Point_t;

typedef struct {
    MI_U8 num;
    MI_VDF_Point_t pnt[8];
} MI_VDF_Roi_t;

typedef struct {
    MI_U16 u16InitAreaThr;
    MI_U16 u16Step;
} MI_VDF_CclCtrl_t;

typedef struct {
    MI_U16 width;
    MI_U16 height;
    MI_U16 stride;
    MI_U8 color;        // 1: luma only
    MI_U8 mb_size;      // 1: 8x8 blocks
    MI_U8 sad_out_ctrl; // 1: one byte per block
    MI_VDF_Roi_t roi;
    MI_U8 md_alg_mode;
} MI_VDF_MdStatic_t;

typedef struct {
    MI_U16 sensitivity; // 0..100
    MI_U16 learn_rate;
    MI_U16 md_thr;
} MI_VDF_MdDynamic_t;

typedef struct {
    MI_U8 u8Enable;
    MI_U8 u8MdBufCnt;
    MI_U8 u8VDFIntvl;
    MI_VDF_CclCtrl_t ccl_ctrl;
    MI_VDF_MdStatic_t stMdStaticParamsIn;
    MI_VDF_MdDynamic_t stMdDynamicParamsIn;
} MI_VDF_MdAttr_t;

typedef struct {
    MI_U16 inImgW;
    MI_U16 inImgH;
    MI_U16 inImgStride;
    MI_U8 nClrType;
    MI_U8 div;          // 2: 3x3 windows
    MI_VDF_Roi_t roi;
    MI_U8 alpha;
    MI_U8 M;
    MI_U8 param;
} MI_VDF_OdStatic_t;

typedef struct {
    MI_U16 thd_tamper;
    MI_U16 tamper_blk_thd;
    MI_U16 min_duration; // consecutive pictures before a window counts
} MI_VDF_OdDynamic_t;

typedef struct {
    MI_U8 u8Enable;
    MI_U8 u8OdBufCnt;
    MI_U8 u8VDFIntvl;
    MI_VDF_OdStatic_t stOdStaticParamsIn;
    MI_VDF_OdDynamic_t stOdDynamicParamsIn;
} MI_VDF_OdAttr_t;

typedef struct {
    MI_VDF_Point_t first_point;
    MI_VDF_Point_t second_point;
    MI_VDF_Point_t first_dir_point;  // the direction arrow: first to second
    MI_VDF_Point_t second_dir_point;
} MI_VDF_VgLine_t;

typedef struct {
    MI_U8 u8Enable;
    MI_U8 u8VgBufCnt;
    MI_U16 width;
    MI_U16 height;
    MI_U16 stride;
    MI_FLOAT object_size_thd;
    MI_U8 indoor;
    MI_U8 function_state; // 2 line crossing, 3 region intrusion
    MI_U8 line_number;
    MI_VDF_VgLine_t line[2];
    MI_VDF_Point_t region[4];
    MI_U8 region_direction; // 0 enter, 1 leave, 2 both
} MI_VDF_VgAttr_t;

typedef struct {
    MI_VDF_WorkMode_e enWorkMode;
    MI_VDF_MdAttr_t stMdAttr;
    MI_VDF_OdAttr_t stOdAttr;
    MI_VDF_VgAttr_t stVgAttr;
} MI_VDF_ChnAttr_t;

typedef struct {
    MI_U64 u64Pts;
    MI_U8 u8Enable;
    MI_U8 u8DataReady;  // 1: the block map holds a result
    MI_U16 u16Cols;
    MI_U16 u16Rows;
    MI_U8 *pu8Sad;      // one byte per block, row-major; valid until PutResult
} MI_VDF_MdResult_t;

typedef struct {
    MI_U64 u64Pts;
    MI_U8 u8Enable;
    MI_U8 u8DataLen;    // 9 when the window flags hold a result
    MI_U8 u8RgnAlarm[3][3];
    MI_U32 u32RmsData;
} MI_VDF_OdResult_t;

typedef struct {
    MI_U64 u64Pts;
    MI_U8 u8Enable;
    MI_U8 alarm[2]; // per line (region: [0]): 0 none, 1 crossed along the arrow / entered, 2 against / left
} MI_VDF_VgResult_t;

typedef struct {
    MI_VDF_WorkMode_e enWorkMode;
    MI_VDF_MdResult_t stMdResult;
    MI_VDF_OdResult_t stOdResult;
    MI_VDF_VgResult_t stVgResult;
} MI_VDF_Result_t;

MI_S32 MI_VDF_Init(void);
MI_S32 MI_VDF_Uninit(void);
MI_S32 MI_VDF_CreateChn(MI_VDF_CHANNEL VdfChn, const MI_VDF_ChnAttr_t *pstAttr);
MI_S32 MI_VDF_DestroyChn(MI_VDF_CHANNEL VdfChn);
MI_S32 MI_VDF_SetChnAttr(MI_VDF_CHANNEL VdfChn, const MI_VDF_ChnAttr_t *pstAttr);
MI_S32 MI_VDF_GetChnAttr(MI_VDF_CHANNEL VdfChn, MI_VDF_ChnAttr_t *pstAttr);
MI_S32 MI_VDF_EnableSubWindow(MI_VDF_CHANNEL VdfChn, MI_U8 u8Col, MI_U8 u8Row, MI_U8 u8Enable);
// Starts the channels of one work mode.
MI_S32 MI_VDF_Run(MI_VDF_WorkMode_e enWorkMode);
// Gives what the channel found since the previous result (MD: the strongest
// change of each block); MI_ERR_BUF_EMPTY when nothing came yet.
MI_S32 MI_VDF_GetResult(MI_VDF_CHANNEL VdfChn, MI_VDF_Result_t *pstResult, MI_S32 s32MilliSec);
MI_S32 MI_VDF_PutResult(MI_VDF_CHANNEL VdfChn, MI_VDF_Result_t *pstResult);
MI_S32 MI_VDF_GetLibVersion(MI_VDF_CHANNEL VdfChn, MI_U32 *pu32VdfVersion);

#ifdef __cplusplus
}
#endif
