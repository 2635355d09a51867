// Result callback of the person detector: boxes filtered by the sensitivity
// level and shown from the third consecutive detection, the person alarm within
// the watched cells, and its cloud event typed by how long the person was away.
// Also the time-out that clears boxes no result has refreshed.
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_alarm_internal.h"
#include "tk_api_ai_state.h"

#include "tk_log.h"
#include "tk_osd_shape.h"

namespace {

const int PD_W = 352, PD_H = 288;
const int BOX_TIMEOUT_S = 3;
const int ABSENT_S = 10;                  // a person away this long counts as new
const int REPEAT_MIN_S = 191, REPEAT_MAX_S = 360;

tk_ai_state &st(void)
{
    return tk_ai_state_get();
}

// Level 0 keeps upright boxes of a least size only.
bool passes_level0(const tk_hdi_pd_fd_box &b)
{
    int ratio = b.height ? 100 * b.width / b.height : 0;
    return ratio <= 80 && (1000 * b.width >= 5280 || 100 * b.height >= 3168);
}

tk_osd_box_list filter(const tk_hdi_pd_fd_result &r, int level)
{
    tk_osd_box_list list = {};
    int count = r.count > TK_HDI_PD_FD_MAX_BOXES ? TK_HDI_PD_FD_MAX_BOXES : r.count;
    for (int i = 0; i < count && list.count < TK_OSD_BOXES; i++) {
        const tk_hdi_pd_fd_box &b = r.box[i];
        if (level == 0 && !passes_level0(b))
            continue;
        list.boxes[list.count++] = {b.x, b.y, b.width, b.height, 0, 1};
    }
    return list;
}

// Boxes appear from the third consecutive detecting result on (at once at level 2).
void consecutive_rule(const tk_hdi_pd_fd_result &r, int level, tk_osd_box_list &list)
{
    if (r.count <= 0) {
        st().hd.count = 0;
        return;
    }
    int n = ++st().hd.count;
    if (level == 2)
        st().hd.count = 1;
    else if (n <= 2)
        list.count = 0;
}

bool any_watched(const tk_osd_box_list &list)
{
    char mask[TK_AI_CELL_COUNT + 1];
    tk_ai_mask_copy(TK_AI_MASK_HD, mask);
    for (int i = 0; i < list.count; i++) {
        const tk_osd_box &b = list.boxes[i];
        if (tk_api_ai_region_overlap(b.x, b.y, b.width, b.height, PD_W, PD_H, mask))
            return true;
    }
    return false;
}

// The event type to send (1 back after an absence, 2 after a long quiet), 0 none.
int event_type(int now)
{
    int since_event = now - st().hd.last_event;
    if (since_event > REPEAT_MAX_S)
        return 2;
    if (since_event >= REPEAT_MIN_S && now - st().hd.last_detect > ABSENT_S)
        return 1;
    return 0;
}

} // namespace

extern "C" {

int tk_api_ai_pd_fd_callback(tk_hdi_pd_fd_result *result)
{
    if (!result)
        return 0;
    if (st().hd.started <= 0) {
        tk_log_debug("m_pd_start_flag:%d ", st().hd.started.load());
        return 0;
    }
    bool detecting = (result->flags & 3) != 0;
    int now = tk_ai_now_s();
    int end = st().hd.person_plan_end;
    if (end == 0 || end <= now) {
        tk_log_debug("plan timer out, pause pd, endtime:%u, cur_time:%u", (unsigned)end, (unsigned)now);
        return 0;
    }
    int level = st().hd.level;
    tk_osd_box_list list = filter(*result, level);
    consecutive_rule(*result, level, list);
    if (st().hd.people_frame > 0) {
        tk_osd_draw_boxes(list); // an empty list clears the boxes
        if (list.count == 0)
            return 0;
        st().hd.last_boxes = now;
    }
    if (!detecting || list.count == 0 || !any_watched(list))
        return 0;
    tk_alarm_info info = {TOVALARM_HUMAN, TOVALARM_DIR_ANY};
    tk_api_ai_sound_light_alarm(&info);
    int type = event_type(now);
    if (type == 0) {
        st().hd.last_detect = now;
        return 0;
    }
    tk_log_info("result:fd event >----send------post_event_type:%d plan endtime:%u--<", type,
                (unsigned)st().hd.face_plan_end.load());
    tk_ai_cloud_event(8);
    st().md.last_event = now;
    st().hd.last_event = now;
    st().hd.last_detect = now;
    return 0;
}

void tk_api_ai_pd_box_timeout(void)
{
    int shown = st().hd.last_boxes;
    if (st().hd.person_enable <= 0 || st().hd.people_frame <= 0 || shown == 0)
        return;
    if (tk_ai_now_s() - shown > BOX_TIMEOUT_S) {
        tk_osd_draw_boxes_entry();
        st().hd.last_boxes = 0;
    }
}

} // extern "C"
