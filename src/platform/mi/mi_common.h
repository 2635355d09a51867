// Types, result codes and port addressing shared by every unit of the simulated
// chip SDK. Every call answers MI_SUCCESS or one of the MI_ERR_* codes below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t MI_S32;
typedef uint32_t MI_U32;
typedef int16_t MI_S16;
typedef uint16_t MI_U16;
typedef uint8_t MI_U8;
typedef int8_t MI_S8;
typedef uint64_t MI_U64;
typedef int64_t MI_S64;
typedef int MI_BOOL;
typedef uint64_t MI_PHY;
typedef float MI_FLOAT;

#define MI_SUCCESS 0
#define MI_ERR_INVALID_DEVID 0xA0000001
#define MI_ERR_INVALID_CHNID 0xA0000002
#define MI_ERR_ILLEGAL_PARAM 0xA0000003
#define MI_ERR_EXIST 0xA0000004
#define MI_ERR_UNEXIST 0xA0000005
#define MI_ERR_NULL_PTR 0xA0000006
#define MI_ERR_NOT_CONFIG 0xA0000007
#define MI_ERR_NOT_SUPPORT 0xA0000008
#define MI_ERR_NOT_PERM 0xA0000009
#define MI_ERR_NOMEM 0xA000000C
#define MI_ERR_NOBUF 0xA000000D
#define MI_ERR_BUF_EMPTY 0xA000000E
#define MI_ERR_BUF_FULL 0xA000000F
#define MI_ERR_SYS_NOTREADY 0xA0000010
#define MI_ERR_BUSY 0xA0000012
#define MI_ERR_TIMEOUT 0xA0000013
#define MI_ERR_FAILED 0xA0000014

typedef enum {
    E_MI_MODULE_ID_SYS = 0,
    E_MI_MODULE_ID_SNR,
    E_MI_MODULE_ID_VIF,
    E_MI_MODULE_ID_VPE,
    E_MI_MODULE_ID_VENC,
    E_MI_MODULE_ID_DIVP,
    E_MI_MODULE_ID_VDF,
    E_MI_MODULE_ID_AI,
    E_MI_MODULE_ID_AO,
    E_MI_MODULE_ID_RGN,
    E_MI_MODULE_ID_IVE,
    E_MI_MODULE_ID_MAX,
} MI_ModuleId_e;

// One output or input port of a unit.
typedef struct {
    MI_ModuleId_e eModId;
    MI_U32 u32DevId;
    MI_U32 u32ChnId;
    MI_U32 u32PortId;
} MI_SYS_ChnPort_t;

// Binding modes: a frame at a time, real-time hand-over, hardware ring of lines.
typedef enum {
    E_MI_SYS_BIND_TYPE_FRAME_BASE = 1,
    E_MI_SYS_BIND_TYPE_REALTIME = 4,
    E_MI_SYS_BIND_TYPE_HW_RING = 16,
} MI_SYS_BindType_e;

typedef enum {
    E_MI_SYS_PIXEL_FRAME_YUV422_YUYV = 0,
    E_MI_SYS_PIXEL_FRAME_ARGB8888 = 1,
    E_MI_SYS_PIXEL_FRAME_RGB_BAYER_BASE = 20,
    E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 = 11, // NV12: the format of every video port
} MI_SYS_PixelFormat_e;

typedef enum {
    E_MI_SYS_COMPRESS_MODE_NONE = 0,
} MI_SYS_CompressMode_e;

typedef struct {
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_SYS_WindowSize_t;

typedef struct {
    MI_U16 u16X;
    MI_U16 u16Y;
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_SYS_WindowRect_t;

#ifdef __cplusplus
}
#endif
