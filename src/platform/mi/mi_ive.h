// Image engine: colour conversion and block SAD between two pictures.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_S32 MI_IVE_HANDLE;

typedef enum {
    E_MI_IVE_IMAGE_TYPE_U8C1 = 0,
    E_MI_IVE_IMAGE_TYPE_S8C1 = 1,
    E_MI_IVE_IMAGE_TYPE_YUV420SP = 2,
    E_MI_IVE_IMAGE_TYPE_YUV422SP = 3,
    E_MI_IVE_IMAGE_TYPE_YUV420P = 4,
    E_MI_IVE_IMAGE_TYPE_S16C1 = 5,
    E_MI_IVE_IMAGE_TYPE_U16C1 = 6,
    E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE = 7,
    E_MI_IVE_IMAGE_TYPE_U8C3_PLANAR = 8,
    E_MI_IVE_IMAGE_TYPE_S32C1 = 9,
    E_MI_IVE_IMAGE_TYPE_U32C1 = 10,
    E_MI_IVE_IMAGE_TYPE_S64C1 = 11,
    E_MI_IVE_IMAGE_TYPE_U64C1 = 12,
} MI_IVE_ImageType_e;

typedef struct {
    MI_IVE_ImageType_e eType;
    MI_PHY aphyPhyAddr[3];
    MI_U8 *apu8VirAddr[3];
    MI_U16 azu16Stride[3];
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_IVE_Image_t;

typedef MI_IVE_Image_t MI_IVE_SrcImage_t;
typedef MI_IVE_Image_t MI_IVE_DstImage_t;

typedef enum {
    E_MI_IVE_CSC_MODE_PIC_BT601_YUV2RGB = 0,
} MI_IVE_CscMode_e;

typedef struct {
    MI_IVE_CscMode_e eMode;
} MI_IVE_CscCtrl_t;

typedef enum {
    E_MI_IVE_SAD_MODE_MB_4X4 = 0,
    E_MI_IVE_SAD_MODE_MB_8X8 = 1,
    E_MI_IVE_SAD_MODE_MB_16X16 = 2,
} MI_IVE_SadMode_e;

typedef enum {
    E_MI_IVE_SAD_OUT_CTRL_16BIT_BOTH = 0,
} MI_IVE_SadOutCtrl_e;

typedef struct {
    MI_IVE_SadMode_e eMode;
    MI_IVE_SadOutCtrl_e eOutCtrl;
    MI_U16 u16Thr;   // a block whose SAD is above it is set in the threshold output
    MI_U8 u8MinVal;  // threshold output for blocks at or below the threshold
    MI_U8 u8MaxVal;  // and above it
} MI_IVE_SadCtrl_t;

MI_S32 MI_IVE_Create(MI_IVE_HANDLE hHandle);
MI_S32 MI_IVE_Destroy(MI_IVE_HANDLE hHandle);
// NV12 (YUV420SP) to packed RGB of the same size.
MI_S32 MI_IVE_CSC(MI_IVE_HANDLE hHandle, MI_IVE_SrcImage_t *pstSrc, MI_IVE_DstImage_t *pstDst,
                  MI_IVE_CscCtrl_t *pstCscCtrl, MI_BOOL bInstant);
// Block SAD of two 8-bit pictures: a 16-bit SAD per block and an 8-bit threshold map.
MI_S32 MI_IVE_Sad(MI_IVE_HANDLE hHandle, MI_IVE_SrcImage_t *pstSrc1, MI_IVE_SrcImage_t *pstSrc2,
                  MI_IVE_DstImage_t *pstSad, MI_IVE_DstImage_t *pstThr, MI_IVE_SadCtrl_t *pstSadCtrl,
                  MI_BOOL bInstant);

#ifdef __cplusplus
}
#endif
