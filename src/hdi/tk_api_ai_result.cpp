// Result callbacks of the video detectors (motion, line crossing, region
// intrusion, occlusion): within a plan period a result starts the alarm, and a
// cloud event follows at most once per interval.
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_alarm_internal.h"
#include "tk_api_ai_control.h"
#include "tk_api_ai_state.h"

#include "tk_log.h"

#include <atomic>

namespace {

// Every callback reaches the one shared state through this accessor. The fields it uses are
// atomics, loaded or stored one at a time.
tk_ai_state &st(void)
{
    return tk_ai_state_get();
}

// A plan period is open while its end lies after now.
bool in_plan(const std::atomic<int> &plan_end, int now)
{
    // The atomic is loaded once, so the zero test and the comparison see the same end. Zero means
    // no plan and counts as closed. With end 100, now 99 is open and now 100 is closed.
    int end = plan_end;
    return end != 0 && end > now;
}

// True when the interval since the last event of the kind has passed.
bool interval_passed(std::atomic<int> &last, const std::atomic<int> &interval, int now)
{
    // With last 50, interval 30 and now 80, this gives 30 >= 30, so the interval has passed. A
    // last of 0 lets the first event through once now reaches the interval.
    return now - last.load() >= interval.load();
}

void alarm(int kind)
{
    // The sound and light alarm goes off on every qualifying result, with any direction. Only the
    // cloud event below is held back by the interval.
    tk_alarm_info info = {kind, TOVALARM_DIR_ANY};
    tk_api_ai_sound_light_alarm(&info);
}

} // namespace

extern "C" {

int tk_api_ai_md_callback(tk_hdi_md_result *result)
{
    // A null result, or an enable or started value of zero or less, leaves the result unused.
    if (!result || st().md.enable <= 0 || st().md.started <= 0)
        return 0;
    int now = tk_ai_now_s();
    if (!in_plan(st().md.plan_end, now))
        return 0;
    // The buffer holds TK_AI_CELL_COUNT cell characters plus the terminator.
    char mask[TK_AI_CELL_COUNT + 1];
    tk_ai_mask_copy(TK_AI_MASK_MD, mask);
    // The count is clamped to 0..TK_HDI_MD_MAX_BOXES, so a negative or oversized count never reads
    // outside box[].
    int count = result->count < 0 ? 0 : (result->count > TK_HDI_MD_MAX_BOXES ? TK_HDI_MD_MAX_BOXES : result->count);
    for (int i = 0; i < count; i++) {
        const tk_hdi_md_box &b = result->box[i];
        // Motion boxes are given in a 1920 x 1080 frame, and this call scales them onto the cell
        // grid.
        if (!tk_api_ai_region_overlap(b.x, b.y, b.width, b.height, 1920, 1080, mask))
            continue;
        alarm(TOVALARM_MOTION);
        if (interval_passed(st().md.last_event, st().md.interval, now)) {
            tk_log_info("---->send md event %d<----", (int)result->count);
            st().md.last_event = now;
            tk_ai_cloud_event(0);
        }
        // Only the first box in a watched cell acts, so one result raises at most one alarm and
        // one event.
        break;
    }
    return 0;
}

int tk_api_ai_vg_line_callback(tk_hdi_vg_result *)
{
    int now = tk_ai_now_s();
    if (st().line.started <= 0 || !in_plan(st().line.plan_end, now))
        return 0;
    alarm(TOVALARM_VG_LINE);
    // Line and region share vg.last_event and vg.interval, so an event of either kind holds back
    // the other until the interval passes.
    if (interval_passed(st().vg.last_event, st().vg.interval, now)) {
        tk_log_info("---->send vg event vg line event<----");
        st().vg.last_event = now;
        // The cloud event types are 9 for line, 10 for region and 11 for occlusion, and 0 for
        // motion above.
        tk_ai_cloud_event(9);
    }
    return 0;
}

int tk_api_ai_vg_rect_callback(tk_hdi_vg_result *)
{
    int now = tk_ai_now_s();
    if (st().rect.started <= 0) {
        tk_log_debug("m_rect_start_flag:%d ", st().rect.started.load());
        return 0;
    }
    if (!in_plan(st().rect.plan_end, now)) {
        tk_log_debug("plan timer out, pause vg rect, endtime:%u, cur_time:%u", (unsigned)st().rect.plan_end.load(),
                     (unsigned)now);
        return 0;
    }
    alarm(TOVALARM_VG_RECT);
    if (interval_passed(st().vg.last_event, st().vg.interval, now)) {
        tk_log_info("---->send vg event vg rect event<----");
        st().vg.last_event = now;
        tk_ai_cloud_event(10);
    }
    return 0;
}

int tk_api_ai_od_callback(void *)
{
    int now = tk_ai_now_s();
    // Occlusion checks only started and its plan, with no enable field.
    if (st().od.started <= 0 || !in_plan(st().od.plan_end, now))
        return 0;
    tk_log_info("---->send od event<----");
    alarm(TOVALARM_OCCLUDE);
    if (interval_passed(st().od.last_event, st().od.interval, now)) {
        st().od.last_event = now;
        tk_log_info("---->send od event to ali<----");
        tk_ai_cloud_event(11);
        tk_log_info("---->send od event<----");
    }
    return 0;
}

void tk_api_ai_alarm_callbacks_install(void)
{
    // The members must follow the field order of tk_api_ai_callbacks. The table is static, so its
    // address stays valid after registration.
    static const tk_api_ai_callbacks callbacks = {tk_api_ai_md_callback, tk_api_ai_vg_line_callback,
                                                  tk_api_ai_vg_rect_callback, tk_api_ai_od_callback,
                                                  tk_api_ai_pd_fd_callback};
    tk_api_ai_callbacks_register(&callbacks);
}

} // extern "C"
