// System unit: init, version, the microsecond time stamp clock, bindings between
// units, output port depths, private memory pools and the media heap.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char u8Version[64];
} MI_SYS_Version_t;

typedef enum {
    E_MI_SYS_PER_DEV_PRIVATE_POOL = 0,
    E_MI_SYS_PER_CHN_PRIVATE_POOL = 1,
    E_MI_SYS_PER_CHN_PORT_OUTPUT_POOL = 2,
    E_MI_SYS_PER_DEV_PRIVATE_RING_POOL = 3,
} MI_SYS_PoolType_e;

// One private pool request: which unit it is for and how large, on which heap.
typedef struct {
    MI_SYS_PoolType_e eConfigType;
    MI_BOOL bCreate;
    MI_ModuleId_e eModule;
    MI_U32 u32Devid;
    MI_U32 u32Channel;
    MI_U32 u32Port;
    char szMMAHeapName[32];
    MI_U32 u32PrivateHeapSize;
    MI_U16 u16MaxWidth; // ring pools only
    MI_U16 u16RingLine;
} MI_SYS_GlobalPrivPoolConfig_t;

typedef uintptr_t MI_SYS_BUF_HANDLE;

typedef struct {
    MI_SYS_PixelFormat_e ePixelFormat;
    MI_U16 u16Width;
    MI_U16 u16Height;
    MI_U32 u32Stride[2];
    void *pVirAddr[2];
    MI_PHY phyAddr[2];
} MI_SYS_FrameData_t;

typedef struct {
    MI_U64 u64Pts; // microseconds
    MI_U32 u32Seq; // sensor frame number
    MI_SYS_FrameData_t stFrameData;
} MI_SYS_BufInfo_t;

MI_S32 MI_SYS_Init(void);
MI_S32 MI_SYS_Exit(void);
MI_S32 MI_SYS_GetVersion(MI_SYS_Version_t *pstVersion);
MI_S32 MI_SYS_GetCurPts(MI_U64 *pu64Pts);
// Moves the time stamp clock so that it reads u64PtsBase now.
MI_S32 MI_SYS_InitPtsBase(MI_U64 u64PtsBase);
MI_S32 MI_SYS_SyncPts(MI_U64 u64Pts);

MI_S32 MI_SYS_BindChnPort2(const MI_SYS_ChnPort_t *pstSrc, const MI_SYS_ChnPort_t *pstDst, MI_U32 u32SrcFrmrate,
                           MI_U32 u32DstFrmrate, MI_SYS_BindType_e eBindType, MI_U32 u32BindParam);
MI_S32 MI_SYS_UnBindChnPort(const MI_SYS_ChnPort_t *pstSrc, const MI_SYS_ChnPort_t *pstDst);
// u32UserFrameDepth frames may be held by the caller (GetBuf); the port keeps at
// most u32BufQueueDepth frames waiting.
MI_S32 MI_SYS_SetChnOutputPortDepth(const MI_SYS_ChnPort_t *pstPort, MI_U32 u32UserFrameDepth,
                                    MI_U32 u32BufQueueDepth);
MI_S32 MI_SYS_ConfigPrivateMMAPool(const MI_SYS_GlobalPrivPoolConfig_t *pstConfig);

MI_S32 MI_SYS_ChnOutputPortGetBuf(const MI_SYS_ChnPort_t *pstPort, MI_SYS_BufInfo_t *pstBufInfo,
                                  MI_SYS_BUF_HANDLE *phHandle);
MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE hHandle);

MI_S32 MI_SYS_MMA_Alloc(const char *szHeapName, MI_U32 u32Size, MI_PHY *pPhyAddr);
MI_S32 MI_SYS_MMA_Free(MI_PHY phyAddr);
MI_S32 MI_SYS_Mmap(MI_PHY phyAddr, MI_U32 u32Size, void **ppVirtualAddress, MI_BOOL bCache);
MI_S32 MI_SYS_Munmap(void *pVirtualAddress, MI_U32 u32Size);

#ifdef __cplusplus
}
#endif
