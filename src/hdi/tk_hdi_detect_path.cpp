// The shared detection picture path, reference-counted per user.
#include "tk_hdi_detect_path.h"

#include "mi_divp.h"
#include "tk_hdi_media.h"
#include "tk_hdi_media_internal.h"
#include "tk_log.h"

#include <mutex>

namespace {

// path_mu guards held and built. held[user] marks each user that has acquired the path. built says
// whether the DIVP channel, the VPE port and their bind exist.
std::mutex path_mu;
bool held[2];
bool built;

const MI_U32 kFps = 25;

ST_Sys_BindInfo_T vpe_to_divp(void)
{
    return ST_Sys_BindInfo_T{MI_SYS_ChnPort_t{E_MI_MODULE_ID_VPE, 0, 0, TK_HDI_DETECT_VPE_PORT},
                             tk_hdi_detect_port(), kFps, kFps, E_MI_SYS_BIND_TYPE_REALTIME, 0};
}

// Pictures for a caller only while the person detector takes them.
MI_S32 set_depth(void)
{
    // Called on every change of holders, so the port depth follows whether the person detector
    // holds the path.
    MI_SYS_ChnPort_t p = tk_hdi_detect_port();
    return held[TK_HDI_DETECT_USER_PD] ? MI_SYS_SetChnOutputPortDepth(&p, 3, 3)
                                       : MI_SYS_SetChnOutputPortDepth(&p, 0, 2);
}

// stage records the last step that completed: 1 channel created, 2 started, 3 VPE port started, 4
// bound. After a failure, undo(stage) then takes down only what exists.
MI_S32 build_steps(int *stage)
{
    MI_DIVP_ChnAttr_t attr = {};
    attr.u32MaxWidth = TK_HDI_DETECT_W;
    attr.u32MaxHeight = TK_HDI_DETECT_H;
    TK_MEDIA_STEP(MI_DIVP_CreateChn(TK_HDI_DETECT_DIVP, &attr));
    *stage = 1;
    TK_MEDIA_STEP(MI_DIVP_StartChn(TK_HDI_DETECT_DIVP));
    *stage = 2;
    TK_MEDIA_STEP(set_depth());
    MI_DIVP_OutputPortAttr_t out = {E_MI_SYS_COMPRESS_MODE_NONE, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420,
                                    TK_HDI_DETECT_W, TK_HDI_DETECT_H};
    TK_MEDIA_STEP(MI_DIVP_SetOutputPortAttr(TK_HDI_DETECT_DIVP, &out));
    ST_VPE_PortInfo_T port = {0, TK_HDI_DETECT_W, TK_HDI_DETECT_H, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420};
    TK_MEDIA_STEP(ST_Vpe_StartPort(TK_HDI_DETECT_VPE_PORT, &port));
    *stage = 3;
    tk_log_info("Vpe create port w %d h %d", TK_HDI_DETECT_W, TK_HDI_DETECT_H);
    ST_Sys_BindInfo_T bind = vpe_to_divp();
    TK_MEDIA_STEP(ST_Sys_Bind(&bind));
    *stage = 4;
    return MI_SUCCESS;
}

// Takes down what build_steps brought up, in reverse order of need.
void undo(int stage)
{
    MI_S32 first = MI_SUCCESS;
    // Example: a failure in MI_DIVP_StartChn leaves stage 1, so only DestroyChn runs.
    if (stage >= 2)
        TK_MEDIA_UNDO(first, MI_DIVP_StopChn(TK_HDI_DETECT_DIVP));
    if (stage >= 1)
        TK_MEDIA_UNDO(first, MI_DIVP_DestroyChn(TK_HDI_DETECT_DIVP));
    if (stage >= 3)
        TK_MEDIA_UNDO(first, ST_Vpe_StopPort(0, TK_HDI_DETECT_VPE_PORT));
    if (stage >= 4) {
        ST_Sys_BindInfo_T bind = vpe_to_divp();
        TK_MEDIA_UNDO(first, ST_Sys_UnBind(&bind));
    }
}

bool valid(int user)
{
    return user == TK_HDI_DETECT_USER_VDF || user == TK_HDI_DETECT_USER_PD;
}

} // namespace

extern "C" {

MI_SYS_ChnPort_t tk_hdi_detect_port(void)
{
    return MI_SYS_ChnPort_t{E_MI_MODULE_ID_DIVP, 0, TK_HDI_DETECT_DIVP, 0};
}

int tk_hdi_detect_path_acquire(int user)
{
    if (!valid(user))
        return -1;
    std::lock_guard<std::mutex> lock(path_mu);
    // A repeated acquire by the same user answers 0 and counts once, so one release undoes it.
    if (held[user])
        return 0;
    // Marked before set_depth so the depth reflects the new holder. The mark is reset if the step
    // fails.
    held[user] = true;
    if (built) {
        MI_S32 r = set_depth();
        if (r != MI_SUCCESS)
            held[user] = false;
        return r;
    }
    int stage = 0;
    MI_S32 r = build_steps(&stage);
    if (r != MI_SUCCESS) {
        undo(stage);
        held[user] = false;
        return r;
    }
    built = true;
    return 0;
}

int tk_hdi_detect_path_release(int user)
{
    if (!valid(user))
        return -1;
    std::lock_guard<std::mutex> lock(path_mu);
    // Releasing a path that the user does not hold answers 1.
    if (!held[user])
        return 1;
    held[user] = false;
    if (held[0] || held[1]) {
        set_depth();
        return 0;
    }
    // With the last holder gone, everything is torn down as from stage 4.
    undo(4);
    built = false;
    return 0;
}

int tk_hdi_detect_path_built(void)
{
    std::lock_guard<std::mutex> lock(path_mu);
    return built ? 1 : 0;
}

} // extern "C"
