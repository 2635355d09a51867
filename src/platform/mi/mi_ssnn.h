// Person network with a built-in model (a day model on packed RGB, a night model
// on luma). The simulated chip answers with the scene's person objects that the
// picture shows, filtered by the network's threshold and area limits (all of
// them, most confident first, up to MI_SSNN_MAX_RESULTS): a stand-in for a
// trained model.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_SSNN_MAX_RESULTS 32

typedef uintptr_t MI_SSNN_HANDLE;

typedef enum {
    E_MI_SSNN_MODEL_PERSON_DAY = 0,   // packed RGB input
    E_MI_SSNN_MODEL_PERSON_NIGHT = 1, // luma input
} MI_SSNN_Model_e;

typedef struct {
    MI_U32 u32InputWidth;
    MI_U32 u32InputHeight;
    MI_FLOAT fProbThresh;
    MI_FLOAT fNmsThresh;
    MI_U32 u32NumClasses;
    MI_U32 u32MaxResults;
} MI_SSNN_Param_t;

typedef struct {
    MI_S32 s32Left; // in the input picture
    MI_S32 s32Top;
    MI_S32 s32Right;
    MI_S32 s32Bottom;
    MI_FLOAT fProb;
    MI_U32 u32Class; // 1 person
} MI_SSNN_Box_t;

typedef struct {
    MI_U32 u32Count;
    MI_SSNN_Box_t astBox[MI_SSNN_MAX_RESULTS];
} MI_SSNN_Result_t;

MI_S32 MI_SSNN_CreateNetwork(MI_SSNN_HANDLE *phNet, const MI_SSNN_Param_t *pstParam);
MI_S32 MI_SSNN_SelectModel(MI_SSNN_HANDLE hNet, MI_SSNN_Model_e eModel);
// Boxes whose area (square pixels of the input) lies outside [min, max] are
// dropped; 0 for no limit.
MI_S32 MI_SSNN_SetAreaLimits(MI_SSNN_HANDLE hNet, MI_U32 u32MinArea, MI_U32 u32MaxArea);
// Runs the model on one picture of u32Width x u32Height (RGB: 3 bytes a pixel).
MI_S32 MI_SSNN_Forward(MI_SSNN_HANDLE hNet, const MI_U8 *pu8Data, MI_U32 u32Width, MI_U32 u32Height,
                       MI_U32 u32Stride, MI_SSNN_Result_t *pstResult);
MI_S32 MI_SSNN_ReleaseNetwork(MI_SSNN_HANDLE hNet);

#ifdef __cplusplus
}
#endif
