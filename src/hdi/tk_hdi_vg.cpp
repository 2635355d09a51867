// Line crossing and region intrusion: the kept configuration, applied to a
// running channel, and the detector started in line or region mode.
#include "tk_hdi_md_internal.h"

#include "tk_log.h"

namespace {

// Set-time object size threshold: values 40 and 70 keep the current one.
void set_size_threshold(MI_VDF_VgAttr_t &vg, int v)
{
    // Sensitivity 39 or any negative value gives 2.0, while 55 or 100 gives 3.0. Only the exact
    // values 40 and 70 fall through both tests.
    if (v < 40)
        vg.object_size_thd = 2.0f;
    else if ((v >= 41 && v <= 69) || v > 70)
        vg.object_size_thd = 3.0f;
}

void apply_line(MI_VDF_VgAttr_t &vg, const tk_hdi_vg_config &c)
{
    // State 2 marks line mode. log_back prints the line points only for this state.
    vg.function_state = 2;
    vg.indoor = (MI_U8)c.line.indoor;
    // The count is clamped to 0..2, so 5 becomes 2 and -1 becomes 0. Only line[0] is written here;
    // any second line keeps the points the channel already held.
    vg.line_number = (MI_U8)(c.line.count < 0 ? 0 : c.line.count > 2 ? 2 : c.line.count);
    vg.line[0].first_point = tk_hdi_vdf_point(c.line.x0, c.line.y0);
    vg.line[0].second_point = tk_hdi_vdf_point(c.line.x1, c.line.y1);
    vg.line[0].first_dir_point = tk_hdi_vdf_point(c.line.dx0, c.line.dy0);
    vg.line[0].second_dir_point = tk_hdi_vdf_point(c.line.dx1, c.line.dy1);
    set_size_threshold(vg, c.line.sensitivity);
    tk_log_info("----line---set object_size_thd:%f", vg.object_size_thd);
}

void apply_region(MI_VDF_VgAttr_t &vg, const tk_hdi_vg_config &c)
{
    tk_log_info("---rect----");
    // State 3 marks region mode. log_back prints the region branch for every state other than 2.
    vg.function_state = 3;
    vg.indoor = (MI_U8)c.rect.indoor;
    // The eight coordinates from x0 onward are read as consecutive int32 pairs, so region[i] takes
    // p[2i] and p[2i+1].
    const int32_t *p = &c.rect.x0;
    for (int i = 0; i < 4; i++)
        vg.region[i] = tk_hdi_vdf_point(p[2 * i], p[2 * i + 1]);
    set_size_threshold(vg, c.rect.sensitivity);
    // A direction outside 0..2 leaves the channel's current region_direction in place.
    if (c.rect.direction >= 0 && c.rect.direction <= 2)
        vg.region_direction = (MI_U8)c.rect.direction;
    tk_log_info("----rect---set object_size_thd:%f", vg.object_size_thd);
}

void log_back(const MI_VDF_VgAttr_t &vg)
{
    tk_log_info("function_state:%d, ", vg.function_state);
    tk_log_info("indoor:%d, ", vg.indoor);
    tk_log_info("object_size_thd:%f, ", vg.object_size_thd);
    if (vg.function_state == 2) {
        const MI_VDF_VgLine_t &l = vg.line[0];
        tk_log_info("fp[%d,%d] sp[%d,%d] fdp[%d,%d] sdp[%d,%d]", l.first_point.x, l.first_point.y,
                    l.second_point.x, l.second_point.y, l.first_dir_point.x, l.first_dir_point.y,
                    l.second_dir_point.x, l.second_dir_point.y);
    } else {
        tk_log_info("region_direction:%d, ", vg.region_direction);
        const MI_VDF_Point_t *r = vg.region;
        tk_log_info("fp[%d,%d] sp[%d,%d] th[%d,%d] fo[%d,%d]", r[0].x, r[0].y, r[1].x, r[1].y, r[2].x, r[2].y,
                    r[3].x, r[3].y);
    }
}

// Line (1) or region (2) start. Under the mutex.
int vg_start(int mode)
{
    // An unready detector fails before any channel is created, so there is nothing to undo.
    if (!tk_vdf_ready())
        return TK_ERR_FAIL;
    if (create_md_od_vg_chn(mode) != 0) {
        tk_log_error("create_md_od_vg_chn failed.");
        return TK_ERR_FAIL;
    }
    // A failed MI_VDF_Run is only logged, and the start goes on.
    if (MI_VDF_Run(E_MI_VDF_WORK_MODE_VG) != MI_SUCCESS)
        tk_log_error("MI_VDF_Run E_MI_VDF_WORK_MODE_VG failed.");
    // Each failure from here on stops the VG kind, which undoes the channel created above.
    if (vdf_vpe_init() != 0) {
        tk_log_error("vdf_vpe_init failed.");
        hdi_vdf_stop(TK_VDF_KIND_VG);
        return TK_ERR_FAIL;
    }
    if (hdi_vdf_start(TK_VDF_KIND_VG) != 0) {
        tk_log_error("hdi_vg_start failed.");
        hdi_vdf_stop(TK_VDF_KIND_VG);
        return TK_ERR_FAIL;
    }
    tk_log_info(mode == 1 ? "---vg-line---" : "---vg-rect---");
    // The mode is recorded only after every step succeeded.
    tk_hdi_vdf().vg_mode = mode;
    return 0;
}

int locked_start(int mode)
{
    // The precheck runs before the lock is taken, and its nonzero code is returned unchanged.
    if (int rc = tk_vdf_precheck(true))
        return rc;
    tk_vdf_lock lock;
    return vg_start(mode);
}

} // namespace

extern "C" {

int tk_hdi_md_vg_set(const tk_hdi_vg_config *config)
{
    // A null config makes the precheck fail, and its code is returned before anything is touched.
    if (int rc = tk_vdf_precheck(config != nullptr))
        return rc;
    tk_hdi_vdf_state &s = tk_hdi_vdf();
    tk_vdf_lock lock;
    if (!tk_vdf_ready())
        return TK_ERR_FAIL;
    // The config is stored before the channel test, so a later line or region start can use it.
    s.vg_config = *config;
    if (!s.arg[TK_VDF_KIND_VG].created) {
        // Kept for the channel the next line or region start creates.
        tk_log_info("vg channel not created, config kept for its start");
        return 0;
    }
    // The attributes are read, modified and written back, so fields that apply_line and
    // apply_region do not set keep their values.
    MI_VDF_ChnAttr_t attr;
    MI_S32 r = MI_VDF_GetChnAttr(TK_VDF_KIND_VG, &attr);
    if (r != MI_SUCCESS) {
        tk_log_error("Error(%#x),MI_VDF_GetChnAttr failed!", (unsigned)r);
        return TK_ERR_FAIL;
    }
    // A mode other than 1 or 2 writes the attributes back unchanged and still returns 0.
    if (config->mode == 1)
        apply_line(attr.stVgAttr, *config);
    else if (config->mode == 2)
        apply_region(attr.stVgAttr, *config);
    r = MI_VDF_SetChnAttr(TK_VDF_KIND_VG, &attr);
    if (r != MI_SUCCESS) {
        tk_log_error("Error(%#x),MI_VDF_SetChnAttr failed!", (unsigned)r);
        return TK_ERR_FAIL;
    }
    // The attributes are read again to log what the channel now holds. A failed read only skips
    // the log.
    if (MI_VDF_GetChnAttr(TK_VDF_KIND_VG, &attr) == MI_SUCCESS)
        log_back(attr.stVgAttr);
    return 0;
}

int tk_hdi_vg_line_start(void)
{
    return locked_start(1);
}

int tk_hdi_vg_rect_start(void)
{
    return locked_start(2);
}

int tk_hdi_vg_set_mode(int mode)
{
    if (int rc = tk_vdf_precheck(true))
        return rc;
    tk_vdf_lock lock;
    tk_log_info("---start---");
    hdi_vdf_stop(TK_VDF_KIND_VG);
    // For a mode other than 1 or 2, the VG channel has already been stopped when 160 comes back.
    int r = mode == 1 || mode == 2 ? vg_start(mode) : 160;
    tk_log_info("---start--end---");
    return r;
}

} // extern "C"
