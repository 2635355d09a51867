// Video detection: initialisation, callbacks, the motion and occlusion
// detectors' start and settings, and the detection path held for them.
#include "tk_hdi_md_internal.h"

#include "tk_hdi_detect_path.h"
#include "tk_log.h"

#include <mutex>

// Built on the first call and never freed; every function of the module reaches the state only
// through here.
tk_hdi_vdf_state &tk_hdi_vdf(void)
{
    static tk_hdi_vdf_state &s = *new tk_hdi_vdf_state; // outlives tasks still running at exit
    return s;
}

namespace {

// Makes the mutex at most once per process even when inits race; if creation leaves the handle 0,
// call_once does not run it again and every later init answers 16.
std::once_flag mutex_once;

// The motion sensitivity the chip takes for a setting value.
MI_U16 md_sensitivity(int v)
{
    // For example, 70 and above give 100, 41..69 give 60, and 40, 0 or a negative value give 40.
    return v > 69 ? 100 : v >= 41 ? 60 : 40;
}

} // namespace

// The argument test comes first, so a null record answers 1 even before init; the mutex is read
// here without being held.
int tk_vdf_precheck(bool has_arg)
{
    if (!has_arg) {
        tk_log_error("pointer == NULL!!");
        return 1;
    }
    if (!tk_hdi_vdf().mutex) {
        tk_log_error("Md not init.");
        return TK_ERR_FAIL;
    }
    return 0;
}

// inited is set only after MI_VDF_Init succeeds, so after a failed init the mutex exists but every
// control call still answers 16.
bool tk_vdf_ready(void)
{
    if (tk_hdi_vdf().inited)
        return true;
    tk_log_error("Md not init.");
    return false;
}

// One reference serves both motion and occlusion: whichever starts second finds path_held set and
// takes none, so vdf_vpe_uinit releases exactly once.
int vdf_vpe_init(void)
{
    tk_hdi_vdf_state &s = tk_hdi_vdf();
    if (s.path_held) {
        tk_log_info("vdf_vpe_init already inited.");
        return 0;
    }
    int r = tk_hdi_detect_path_acquire(TK_HDI_DETECT_USER_VDF);
    if (r == 0)
        s.path_held = true;
    return r;
}

extern "C" {

// Holding the mutex keeps racing inits from running MI_VDF_Init twice; on failure inited stays
// false and the next call tries again.
int tk_hdi_md_init(void)
{
    tk_log_info("md init start.");
    tk_hdi_vdf_state &s = tk_hdi_vdf();
    std::call_once(mutex_once, [&] { tk_mutex_create(&s.mutex); });
    if (!s.mutex)
        return TK_ERR_FAIL;
    tk_vdf_lock lock;
    if (!s.inited) {
        // Channel number equals kind, which hdi_vdf_start and hdi_vdf_stop use to find each
        // channel.
        for (int k = 0; k < 3; k++) {
            s.arg[k].chn = k;
            s.arg[k].kind = k;
        }
        MI_S32 r = MI_VDF_Init();
        if (r != MI_SUCCESS) {
            tk_log_error("MI_VDF_Init failed, ret:%d", r);
            return TK_ERR_FAIL;
        }
        s.inited = true;
    }
    tk_log_info("md init end.");
    return 0;
}

// The callbacks are atomics stored without the mutex, even before init; a result task loads its
// callback on each result, so a change applies from the next one.
int tk_hdi_md_set_callback(tk_hdi_md_cb cb)
{
    tk_hdi_vdf().md_cb = cb;
    return 0;
}

int tk_hdi_vg_line_set_callback(tk_hdi_vg_cb cb)
{
    tk_hdi_vdf().line_cb = cb;
    return 0;
}

int tk_hdi_vg_rect_set_callback(tk_hdi_vg_cb cb)
{
    tk_hdi_vdf().rect_cb = cb;
    return 0;
}

int tk_hdi_od_set_callback(tk_hdi_od_cb cb)
{
    tk_hdi_vdf().od_cb = cb;
    return 0;
}

// Order: channel, VDF run in motion mode, detection path, then bind and task. After each later
// failure hdi_vdf_stop destroys the channel, since create set its created flag.
int tk_hdi_md_start(void)
{
    if (int rc = tk_vdf_precheck(true))
        return rc;
    tk_vdf_lock lock;
    if (!tk_vdf_ready())
        return TK_ERR_FAIL;
    if (create_md_chn() != 0) {
        tk_log_error("create_md_chn failed.");
        return TK_ERR_FAIL;
    }
    if (MI_VDF_Run(E_MI_VDF_WORK_MODE_MD) != MI_SUCCESS) {
        tk_log_error("MI_VDF_Run E_MI_VDF_WORK_MODE_MD failed.");
        hdi_vdf_stop(TK_VDF_KIND_MD);
        return TK_ERR_FAIL;
    }
    if (vdf_vpe_init() != 0) {
        tk_log_error("vdf_vpe_init failed.");
        hdi_vdf_stop(TK_VDF_KIND_MD);
        return TK_ERR_FAIL;
    }
    if (hdi_vdf_start(TK_VDF_KIND_MD) != 0) {
        tk_log_error("hdi_md_start failed.");
        hdi_vdf_stop(TK_VDF_KIND_MD);
        return TK_ERR_FAIL;
    }
    return 0;
}

// The whole record is kept before the chip is read, so it stays even when the update fails; only
// the sensitivity reaches the chip, and the other attributes are written back as read.
int tk_hdi_md_set(const tk_hdi_md_param *param)
{
    if (int rc = tk_vdf_precheck(param != nullptr))
        return rc;
    tk_hdi_vdf_state &s = tk_hdi_vdf();
    tk_vdf_lock lock;
    if (!tk_vdf_ready())
        return TK_ERR_FAIL;
    s.md_param = *param;
    MI_VDF_ChnAttr_t attr;
    MI_S32 r = MI_VDF_GetChnAttr(TK_VDF_KIND_MD, &attr);
    if (r != MI_SUCCESS) {
        tk_log_error("Error(%#x),MI_VDF_GetChnAttr failed!", (unsigned)r);
        return TK_ERR_FAIL;
    }
    MI_VDF_MdDynamic_t &d = attr.stMdAttr.stMdDynamicParamsIn;
    d.sensitivity = md_sensitivity(param->sensitivity);
    tk_log_info("---------s_md_info.m_md_settings.m_sensitivity:%d pstMdAttr.u16SadThr:%d , rect_num:%d",
                (int)d.sensitivity, (int)d.md_thr, (int)attr.stMdAttr.stMdStaticParamsIn.roi.num);
    r = MI_VDF_SetChnAttr(TK_VDF_KIND_MD, &attr);
    if (r != MI_SUCCESS) {
        tk_log_error("Error(%#x),MI_VDF_SetChnAttr failed!", (unsigned)r);
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_hdi_od_start(const int *sensitivity)
{
    if (int rc = tk_vdf_precheck(sensitivity != nullptr))
        return rc;
    tk_vdf_lock lock;
    if (!tk_vdf_ready())
        return TK_ERR_FAIL;
    if (create_od_chn(*sensitivity) != 0) {
        tk_log_error("create_od_chn failed.");
        return TK_ERR_FAIL;
    }
    if (MI_VDF_Run(E_MI_VDF_WORK_MODE_OD) != MI_SUCCESS) {
        tk_log_error("MI_VDF_Run E_MI_VDF_WORK_MODE_OD failed.");
        hdi_vdf_stop(TK_VDF_KIND_OD);
        return TK_ERR_FAIL;
    }
    if (vdf_vpe_init() != 0) {
        tk_log_error("vdf_vpe_init failed.");
        hdi_vdf_stop(TK_VDF_KIND_OD);
        return TK_ERR_FAIL;
    }
    // A failed bind or task start is only logged; the call still answers 0.
    if (hdi_vdf_start(TK_VDF_KIND_OD) != 0)
        tk_log_error("hdi_od_start failed.");
    tk_log_info("--od start end---");
    return 0;
}

// Recomputes both thresholds from the value's band, e.g. 50 gives tamper 4 and block 15, and
// forces the work mode back to occlusion before writing.
int tk_hdi_od_set(const int *sensitivity)
{
    if (int rc = tk_vdf_precheck(sensitivity != nullptr))
        return rc;
    tk_vdf_lock lock;
    if (!tk_vdf_ready())
        return TK_ERR_FAIL;
    MI_VDF_ChnAttr_t attr;
    MI_S32 r = MI_VDF_GetChnAttr(TK_VDF_KIND_OD, &attr);
    if (r != MI_SUCCESS) {
        tk_log_error("Error(%#x),MI_VDF_GetChnAttr failed!", (unsigned)r);
        return TK_ERR_FAIL;
    }
    MI_VDF_OdDynamic_t &d = attr.stOdAttr.stOdDynamicParamsIn;
    tk_hdi_od_thresholds(*sensitivity, &d.thd_tamper, &d.tamper_blk_thd);
    attr.enWorkMode = E_MI_VDF_WORK_MODE_OD;
    tk_log_info("VdfChn:%d workmode = %d", TK_VDF_KIND_OD, (int)attr.enWorkMode);
    r = MI_VDF_SetChnAttr(TK_VDF_KIND_OD, &attr);
    if (r != MI_SUCCESS) {
        tk_log_error("Error(%#x),MI_VDF_SetChnAttr failed!", (unsigned)r);
        return TK_ERR_FAIL;
    }
    return 0;
}

// Without a mutex, init never ran and there is nothing to stop. A stop on a kind with no task and
// no channel just answers 0, so all three kinds are stopped whatever is running; inited stays set,
// so a later start works again.
int vdf_vpe_uinit(void)
{
    tk_hdi_vdf_state &s = tk_hdi_vdf();
    if (!s.mutex)
        return 0;
    tk_vdf_lock lock;
    hdi_vdf_stop(TK_VDF_KIND_VG);
    hdi_vdf_stop(TK_VDF_KIND_MD);
    hdi_vdf_stop(TK_VDF_KIND_OD);
    if (s.path_held) {
        tk_hdi_detect_path_release(TK_HDI_DETECT_USER_VDF);
        s.path_held = false;
    } else {
        tk_log_info("vdf_vpe_init already uinited.");
    }
    return 0;
}

} // extern "C"
