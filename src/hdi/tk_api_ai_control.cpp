// Detection control: prepare, the family switch, stop-all, and person/face.
#include "tk_api_ai_control.h"
#include "tk_api_ai_control_internal.h"
#include "tk_api_ai_state.h"

#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"

#include <atomic>

namespace {

int quiet_md(tk_hdi_md_result *)
{
    return 0;
}
int quiet_vg(tk_hdi_vg_result *)
{
    return 0;
}
int quiet_od(void *)
{
    return 0;
}
int quiet_pd(tk_hdi_pd_fd_result *)
{
    return 0;
}

// Atomics because registration and tk_api_ai_prepare may run on different threads; prepare loads
// whatever is stored at that moment.
std::atomic<tk_hdi_md_cb> cb_md{quiet_md};
std::atomic<tk_hdi_vg_cb> cb_line{quiet_vg}, cb_rect{quiet_vg};
std::atomic<tk_hdi_od_cb> cb_od{quiet_od};
std::atomic<tk_hdi_pd_fd_cb> cb_pd{quiet_pd};

// A null member leaves the slot as it was, so a caller can replace only some of the callbacks.
template <typename F>
void keep(std::atomic<F> &slot, F fn)
{
    if (fn)
        slot = fn;
}

// Drawing an empty list erases the boxes currently on the OSD.
void clear_boxes(void)
{
    tk_osd_box_list none = {};
    tk_osd_draw_boxes(none);
}

// One detector's init and callback registration; the failing step is logged
// with the kind's own line.
template <typename CB>
int prepare_one(int (*set_cb)(CB), CB cb, const char *failed)
{
    // Every kind's preparation runs tk_hdi_md_init first; when it fails, registration is skipped
    // and both the generic line and the kind's own line are logged.
    if (tk_hdi_md_init() != 0) {
        tk_log_error("Md init failed.");
        tk_log_error("%s", failed);
        return TK_ERR_FAIL;
    }
    if (set_cb(cb) != 0) {
        tk_log_error("set callback failed.");
        tk_log_error("%s", failed);
        return TK_ERR_FAIL;
    }
    return 0;
}

// Builds the person/face detector configuration from the stored person setting rather than from
// the live state.
tk_pd_fd_config stored_pd_fd_config(void)
{
    tk_hd_setting s = {};
    tk_api_ai_hd_get_config(&s);
    return tk_api_ai_pd_fd_config(&s);
}

// Only logs the four stop lines; the caller ends the video detectors afterwards with
// vdf_vpe_uinit.
void log_video_stops(const char *term)
{
    tk_log_info("---------MD STOP-----------");
    tk_log_info("---------OD STOP-----------");
    tk_log_info("---------VG LINE STOP-----------");
    tk_log_info("---------VG RECT STOP-----------");
    tk_log_info("%s", term);
}

} // namespace

// Function-local static: built on first use, so any control file can lock it regardless of static
// initialisation order.
std::recursive_mutex &tk_ai_control_mutex(void)
{
    static std::recursive_mutex mu;
    return mu;
}

extern "C" {

void tk_api_ai_callbacks_register(const tk_api_ai_callbacks *cb)
{
    if (!cb)
        return;
    keep(cb_md, cb->md);
    keep(cb_line, cb->line);
    keep(cb_rect, cb->rect);
    keep(cb_od, cb->od);
    keep(cb_pd, cb->pd_fd);
}

// Clears the whole detection state, so every pause, plan end and last-event time starts from zero.
int tk_api_ai_prepare(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_ai_state_clear();
    tk_ai_state &st = tk_ai_state_get();
    st.md.interval = 360;
    st.od.interval = 360;
    st.vg.interval = 360;
    // The results of the motion, line, region and occlusion preparations are only logged; only the
    // person/face preparation decides the return value.
    prepare_one<tk_hdi_md_cb>(tk_hdi_md_set_callback, cb_md.load(), "ai_md_prepare failed.");
    // The region callback is registered only when the line preparation succeeded.
    if (prepare_one<tk_hdi_vg_cb>(tk_hdi_vg_line_set_callback, cb_line.load(), "ai_md_vg_prepare failed.") == 0)
        prepare_one<tk_hdi_vg_cb>(tk_hdi_vg_rect_set_callback, cb_rect.load(), "ai_md_vg_prepare failed.");
    tk_log_info("start.");
    prepare_one<tk_hdi_od_cb>(tk_hdi_od_set_callback, cb_od.load(), "ai_od_prepare failed.");
    tk_log_info("end.");
    int rc = tk_api_ai_pd_fd_prepare();
    if (rc != 0)
        tk_log_error("ai_pd_fd_prepare failed.");
    else
        tk_log_debug("ai_pd_fd_prepare success.");
    return rc;
}

int tk_api_ai_pd_fd_prepare(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    // The holder takes the callback loaded now; a later tk_api_ai_callbacks_register reaches the
    // detector only after another prepare.
    tk_hdi_pd_fd_cb_holder holder = {cb_pd.load()};
    tk_pd_fd_config config = stored_pd_fd_config();
    int rc = tk_hdi_pd_fd_init(&holder, &config);
    if (rc != 0)
        tk_log_error("tk_hdi_pd_fd_init failed");
    return rc;
}

int tk_api_ai_mode_switch(int family)
{
    if (family != 0 && family != 1)
        return 0;
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_log_info("---------PD FD STOP-----------");
    // Person/face is stopped before either branch, so neither family keeps running across the
    // switch.
    tk_api_ai_pd_fd_stop();
    if (family == 0) {
        log_video_stops("---------MD VG TERM-----------");
        vdf_vpe_uinit();
        tk_log_info("---------PD FD PREPARE----------");
        tk_api_ai_pd_fd_prepare();
        tk_log_info("---------PD FD START----------");
        // Family 0 returns the person/face start result, with first_main 0.
        return tk_api_ai_pd_fd_start(0);
    }
    log_video_stops("---------MD VG OD TERM-----------");
    vdf_vpe_uinit();
    // Motion and occlusion are started without checking their enables here; line and region start
    // only when their settings are above 0. Family 1 always returns 0.
    tk_api_ai_md_start();
    tk_api_ai_od_start();
    if (tk_api_syscfg_get_alm_vg_line_enable() > 0)
        tk_api_ai_vg_line_start();
    if (tk_api_syscfg_get_alm_vg_rect_enable() > 0)
        tk_api_ai_vg_rect_start();
    return 0;
}

int tk_api_ai_stop_all(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_log_info("---------PD FD STOP-----------");
    // The result of each individual stop is discarded; only the result of vdf_vpe_uinit is
    // returned.
    tk_api_ai_pd_fd_stop();
    tk_log_info("---------MD STOP-----------");
    tk_api_ai_md_stop();
    tk_log_info("---------OD STOP-----------");
    tk_api_ai_od_stop();
    tk_log_info("---------VG LINE STOP-----------");
    tk_api_ai_vg_line_stop();
    tk_log_info("---------VG RECT STOP-----------");
    tk_api_ai_vg_rect_stop();
    tk_log_info("---------MD VG ODTERM-----------");
    return vdf_vpe_uinit();
}

int tk_api_ai_pd_fd_start(int first_main)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    // Nothing starts unless person or face detection is enabled; that case still returns 0.
    if (tk_api_syscfg_get_alm_human_shape_detect_enable() < 1 && tk_api_syscfg_get_alm_face_detect_enable() < 1) {
        tk_log_info("PD_FD not enable.");
        return 0;
    }
    // Starting person/face writes the other family's enables to 0, keeping the two families
    // exclusive.
    tk_api_syscfg_set_alm_motion_detect_enable(0);
    tk_api_syscfg_set_alm_vg_line_enable(0);
    tk_api_syscfg_set_alm_vg_rect_enable(0);
    tk_api_syscfg_set_alm_occlude_detect_enable(0);
    tk_hd_setting s = {};
    tk_api_ai_hd_get_config(&s);
    tk_ai_state &st = tk_ai_state_get();
    st.hd.person_enable = s.enable;
    tk_ai_mask_set(TK_AI_MASK_HD, s.cells);
    st.hd.alarm_enable = s.alarm_enable;
    st.hd.alarm_type = s.alarm_type;
    st.hd.duration = s.duration;
    tk_pd_fd_config config = tk_api_ai_pd_fd_config(&s);
    // The level stored in the state is the converted configuration's person level, not a raw field
    // of the setting.
    st.hd.level = config.person_level;
    st.hd.people_frame = s.people_frame;
    tk_hdi_pd_fd_set(&config);
    tk_api_syscfg_set_alm_human_shape_first_main(first_main);
    int rc = tk_hdi_pd_fd_start();
    // A failed start terminates the detector, so a later start needs another prepare.
    if (rc != 0) {
        tk_log_error("tk_hdi_pd_fd_start failed");
        tk_hdi_pd_fd_term(nullptr);
    }
    return rc;
}

int tk_api_ai_hd_set(const tk_hd_setting *s)
{
    if (!s) {
        tk_log_error("params error.");
        return TK_ERR_FAIL;
    }
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_pd_fd_config unused = {};
    tk_hdi_pd_fd_get(&unused);
    // The state is updated and the setting saved before the detector is changed, so a failing
    // tk_hdi_pd_fd_set still leaves the new values stored.
    tk_ai_mask_set(TK_AI_MASK_HD, s->cells);
    tk_ai_state &st = tk_ai_state_get();
    st.hd.person_enable = s->enable;
    st.hd.alarm_enable = s->alarm_enable;
    st.hd.alarm_type = s->alarm_type;
    st.hd.duration = s->duration;
    tk_pd_fd_config config = tk_api_ai_pd_fd_config(s);
    st.hd.level = config.person_level;
    tk_api_ai_hd_setting_save(s);
    if (s->enable == 0)
        tk_api_ai_pd_fd_stop();
    else
        tk_ai_resume_in_plan(st.hd.started, st.hd.person_plan_end);
    return tk_hdi_pd_fd_set(&config);
}

int tk_api_ai_pd_pause(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    // Boxes are cleared before started drops to 0.
    clear_boxes();
    tk_ai_state_get().hd.started = 0;
    tk_log_info("pd pause");
    return 0;
}

int tk_api_ai_pd_resume(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_ai_state_get().hd.started = 1;
    tk_log_info("pd resume");
    return 0;
}

int tk_api_ai_fd_pause(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_ai_state_get().hd.face = 0;
    clear_boxes();
    tk_log_info("fd pause");
    return 0;
}

int tk_api_ai_fd_resume(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_ai_state_get().hd.face = 1;
    tk_log_info("fd resume");
    return 0;
}

int tk_api_ai_pd_fd_stop(void)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_log_info("fd stop");
    // person_enable drops first, so the callbacks see it off while the detector stops.
    tk_ai_state_get().hd.person_enable = 0;
    int stop = tk_hdi_pd_fd_stop();
    if (stop != 0)
        tk_log_error("tk_hdi_pd_fd_stop failed");
    // Termination runs even when the stop failed.
    int term = tk_hdi_pd_fd_term(nullptr);
    if (stop != 0 || term != 0)
        tk_log_error("tk_hdi_pd_fd_term failed");
    clear_boxes();
    tk_log_info("fd stop OK");
    // The two codes are ORed, so the result is nonzero when either step failed.
    return stop | term;
}

int tk_api_ai_osd_frame_enable(int on)
{
    tk_ai_lock lock(tk_ai_control_mutex());
    tk_ai_state_get().hd.people_frame = on;
    // Turning the frames off calls tk_osd_draw_boxes_entry.
    if (on == 0)
        tk_osd_draw_boxes_entry();
    return 0;
}

} // extern "C"
