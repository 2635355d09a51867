// Region unit: palette bitmaps (overlays) and solid covers attached to
// pre-processing output ports and blended into their pictures.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_RGN_MAX_HANDLE 1024
// Cover rectangles are scaled from this square to the picture they are attached to. For example,
// an x of 4096 is the horizontal middle of any picture, which is column 960 of a picture 1920
// pixels wide.
#define MI_RGN_COVER_SPACE 8192 // cover positions are given in 8192 x 8192

typedef MI_U32 MI_RGN_HANDLE;

// One colour in the table that MI_RGN_Init takes, with an 8-bit alpha value alongside the red,
// green and blue values.
typedef struct {
    MI_U8 u8Alpha;
    MI_U8 u8Red;
    MI_U8 u8Green;
    MI_U8 u8Blue;
} MI_RGN_PaletteElement_t;

// Exactly 256 entries, so an 8-bit pixel value can select any of them.
typedef struct {
    MI_RGN_PaletteElement_t astElement[256];
} MI_RGN_PaletteTable_t;

typedef enum {
    E_MI_RGN_TYPE_OSD = 0,
    E_MI_RGN_TYPE_COVER = 1,
} MI_RGN_Type_e;

typedef enum {
    E_MI_RGN_PIXEL_FORMAT_ARGB1555 = 0,
    E_MI_RGN_PIXEL_FORMAT_ARGB4444 = 1,
    E_MI_RGN_PIXEL_FORMAT_I2 = 2,
    E_MI_RGN_PIXEL_FORMAT_I4 = 3,
    E_MI_RGN_PIXEL_FORMAT_I8 = 4,
} MI_RGN_PixelFormat_e;

typedef struct {
    MI_U32 u32Width;
    MI_U32 u32Height;
} MI_RGN_Size_t;

typedef struct {
    MI_U32 u32X;
    MI_U32 u32Y;
} MI_RGN_Point_t;

typedef struct {
    MI_RGN_PixelFormat_e ePixelFmt;
    MI_RGN_Size_t stSize;
} MI_RGN_OsdInitParam_t;

// stOsdInitParam gives the format and size of an overlay's drawing buffer. A cover's size and
// colour are not set here; they are given per port in MI_RGN_CoverChnPortParam_t when the region
// is attached.
typedef struct {
    MI_RGN_Type_e eType;
    MI_RGN_OsdInitParam_t stOsdInitParam;
} MI_RGN_Attr_t;

// Names the output port a region is drawn onto. The module, device, channel and port fields
// together identify it.
typedef struct {
    MI_ModuleId_e eModId;
    MI_S32 s32DevId;
    MI_S32 s32ChnId;
    MI_S32 s32OutputPortId;
} MI_RGN_ChnPort_t;

// Separate alpha values for the overlay's background and foreground.
typedef struct {
    MI_U8 u8BgAlpha;
    MI_U8 u8FgAlpha;
} MI_RGN_OsdAlpha_t;

typedef struct {
    MI_U32 u32Layer;
    MI_RGN_OsdAlpha_t stOsdAlphaAttr;
} MI_RGN_OsdChnPortParam_t;

// Cover colour word: 0xAAVVYYUU.
typedef struct {
    MI_U32 u32Layer;
    MI_RGN_Size_t stSize;
    MI_U32 u32Color;
} MI_RGN_CoverChnPortParam_t;

// Carries the overlay block and the cover block side by side, with one shared position and show
// flag. The region's MI_RGN_Type_e decides which block describes it.
typedef struct {
    MI_BOOL bShow;
    MI_RGN_Point_t stPoint;
    MI_RGN_OsdChnPortParam_t stOsdChnPort;
    MI_RGN_CoverChnPortParam_t stCoverChnPort;
} MI_RGN_ChnPortParam_t;

// Rows of the canvas lie u32Stride bytes apart, starting at the buffer's address. Drawing must
// stay inside u32Stride times the height.
typedef struct {
    MI_PHY phyAddr;
    uintptr_t virtAddr;
    MI_RGN_Size_t stSize;
    MI_U32 u32Stride;
    MI_RGN_PixelFormat_e ePixelFmt;
} MI_RGN_CanvasInfo_t;

MI_S32 MI_RGN_Init(const MI_RGN_PaletteTable_t *pstPaletteTable);
MI_S32 MI_RGN_DeInit(void);
MI_S32 MI_RGN_Create(MI_RGN_HANDLE hHandle, const MI_RGN_Attr_t *pstRegion);
MI_S32 MI_RGN_Destroy(MI_RGN_HANDLE hHandle);
MI_S32 MI_RGN_AttachToChn(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort,
                          const MI_RGN_ChnPortParam_t *pstChnAttr);
MI_S32 MI_RGN_DetachFromChn(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort);
// The drawing buffer of an overlay; what is drawn shows after MI_RGN_UpdateCanvas.
MI_S32 MI_RGN_GetCanvasInfo(MI_RGN_HANDLE hHandle, MI_RGN_CanvasInfo_t *pstCanvasInfo);
MI_S32 MI_RGN_UpdateCanvas(MI_RGN_HANDLE hHandle);
MI_S32 MI_RGN_GetDisplayAttr(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort,
                             MI_RGN_ChnPortParam_t *pstChnPortParam);
MI_S32 MI_RGN_SetDisplayAttr(MI_RGN_HANDLE hHandle, const MI_RGN_ChnPort_t *pstChnPort,
                             const MI_RGN_ChnPortParam_t *pstChnPortParam);

#ifdef __cplusplus
}
#endif
