// The video detectors' result tasks: each polls its VDF channel every 300 ms,
// turns the raw result into motion boxes, an occlusion alarm or a crossing, and
// calls the registered callback (on the task, without the module mutex). A task
// is stopped by clearing its run flag; its stop wakes the sleep early and joins
// it before the channel goes, so no result is held across the teardown.
#include "tk_hdi_md_internal.h"

#include "tk_hdi_detect_path.h"
#include "tk_hdi_media.h"
#include "tk_log.h"

#include <cstring>

namespace {

const int kPollMs = 300;
const int kCols = TK_HDI_DETECT_W / 8, kRows = TK_HDI_DETECT_H / 8; // 44 x 36 blocks

struct kind_info {
    const char *task;
    size_t stack;
    const char *get_log;
    const char *create_fail;
    const char *name; // in the stop logs
};
const kind_info kKinds[3] = {
    {"tk_md_proc", 128 * 1024, "Get md result, chn:%d", "Inject task create failed.", "md"},
    {"tk_od_proc", 256 * 1024, "Get OD result, chn:%d", "tk_od_proc task create failed.", "od"},
    {"tk_vg_proc", 128 * 1024, "Get vg result, chn:%d", "Inject task create failed.", "vg"},
};

ST_Sys_BindInfo_T divp_to_vdf(int chn)
{
    return ST_Sys_BindInfo_T{tk_hdi_detect_port(), MI_SYS_ChnPort_t{E_MI_MODULE_ID_VDF, 0, (MI_U32)chn, 0}, 25, 25,
                             E_MI_SYS_BIND_TYPE_FRAME_BASE, 0};
}

void motion(const MI_VDF_MdResult_t &r)
{
    bool data = r.u8Enable == 1 || r.u8DataReady == 1;
    if (!data || !r.pu8Sad || r.u16Cols != kCols || r.u16Rows != kRows)
        return;
    static thread_local tk_hdi_md_result out;
    tk_hdi_md_find_boxes(r.pu8Sad, &out);
    tk_hdi_md_cb cb = tk_hdi_vdf().md_cb;
    if (out.count > 0 && cb)
        cb(&out);
}

void log_od(int which, const MI_VDF_OdResult_t &r)
{
    tk_log_info("[OD result %d][HDL=02] pts=0x%llx [WorkMode=%d, Enable=%d, RmsData=%u (%d, %d)] Get OD-Rst data: ",
                which, (unsigned long long)r.u64Pts, (int)E_MI_VDF_WORK_MODE_OD, r.u8Enable, r.u32RmsData,
                TK_HDI_DETECT_W, TK_HDI_DETECT_H);
    const MI_U8(*a)[3] = r.u8RgnAlarm;
    tk_log_info("[OD result %d] {%u %u %u  %u %u %u  %u %u %u}", which, a[0][0], a[0][1], a[0][2], a[1][0], a[1][1],
                a[1][2], a[2][0], a[2][1], a[2][2]);
}

// Occlusion: a result with data raises the alarm (the callback when at least 3
// of the 9 windows are flagged); 11 polls without data clear it.
void occlusion(bool got, const MI_VDF_OdResult_t &r)
{
    tk_hdi_vdf_state &s = tk_hdi_vdf();
    if (got && r.u8DataLen > 0) {
        log_od(1, r);
        s.od_alarm = 1;
        s.od_count = 1;
        int flagged = 0;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++)
                flagged += r.u8RgnAlarm[y][x] == 1;
        tk_hdi_od_cb cb = s.od_cb;
        static int zero = 0;
        if (flagged >= 3 && cb)
            cb(&zero);
        return;
    }
    if (++s.od_count > 10 && s.od_alarm) {
        log_od(2, r);
        s.od_alarm = 0;
        s.od_count = 1;
    }
}

bool is_alarm(MI_U8 state)
{
    return state == 1 || state == 2;
}

// Line/region: a crossing state of 1 or 2 is an alarm. Both lines of a two-way
// line see the same crossing, along the arrow of one (state 1) and against the
// other (state 2): the line crossed along its arrow names the direction.
void crossing(const MI_VDF_VgResult_t &r, MI_U8 prev[2])
{
    bool alarm = is_alarm(r.alarm[0]) || is_alarm(r.alarm[1]);
    bool changed = r.alarm[0] != prev[0] || r.alarm[1] != prev[1];
    prev[0] = r.alarm[0];
    prev[1] = r.alarm[1];
    if (!alarm)
        return;
    if (changed) {
        tk_sleep_ms(10);
        tk_sleep_ms(10);
    }
    MI_VDF_ChnAttr_t attr;
    if (MI_VDF_GetChnAttr(TK_VDF_KIND_VG, &attr) != MI_SUCCESS)
        return;
    tk_hdi_vdf_state &s = tk_hdi_vdf();
    if (attr.stVgAttr.function_state == 2) {
        int index = r.alarm[0] == 1 ? 0 : r.alarm[1] == 1 ? 1 : is_alarm(r.alarm[0]) ? 0 : 1;
        tk_hdi_vg_result out = {1, tk_hdi_vg_line_direction(s.line_verdict, index)};
        tk_log_info("---------------->vg line alarm set type:%d vg_line_index:%d vg_data.type:%d<----------------",
                    r.alarm[index], index, out.type);
        tk_hdi_vg_cb cb = s.line_cb;
        if (cb)
            cb(&out);
    } else if (attr.stVgAttr.function_state == 3) {
        int rd = attr.stVgAttr.region_direction;
        int dir = rd == 0 ? 1 : rd == 1 ? 2 : is_alarm(r.alarm[0]) ? r.alarm[0] : 0;
        tk_hdi_vg_result out = {2, dir};
        tk_log_info("---------------->vg rect alarm  set mode:%d vg_data.type:%d dir:%s <----------------", rd,
                    out.type, dir == 1 ? "Enter" : "Leaving");
        tk_hdi_vg_cb cb = s.rect_cb;
        if (cb)
            cb(&out);
    }
}

void hdi_vdf_get_result(void *p)
{
    tk_hdi_vdf_thread_arg *arg = (tk_hdi_vdf_thread_arg *)p;
    tk_log_info("hdi_vdf_get_result ");
    tk_log_info(kKinds[arg->kind].get_log, arg->chn);
    MI_U8 prev[2] = {0, 0};
    while (arg->run == 1) {
        MI_VDF_Result_t r;
        memset(&r, 0, sizeof r);
        bool got = MI_VDF_GetResult(arg->chn, &r, 0) == MI_SUCCESS;
        switch (arg->kind) {
        case TK_VDF_KIND_MD:
            if (got)
                motion(r.stMdResult);
            break;
        case TK_VDF_KIND_OD:
            occlusion(got, r.stOdResult);
            break;
        case TK_VDF_KIND_VG:
            if (got)
                crossing(r.stVgResult, prev);
            break;
        }
        if (got)
            MI_VDF_PutResult(arg->chn, &r);
        tk_sleep_ms(kPollMs);
    }
}

} // namespace

void tk_hdi_md_find_boxes(const uint8_t *map, tk_hdi_md_result *out)
{
    out->count = 0;
    for (int row = 0; row + 2 <= kRows; row += 2)
        for (int col = 0; col + 4 <= kCols; col += 4) {
            int active = 0;
            for (int y = row; y < row + 2; y++)
                for (int x = col; x < col + 4; x++)
                    active += map[y * kCols + x] > 20;
            if (active <= 4)
                continue;
            if (out->count >= TK_HDI_MD_MAX_BOXES) {
                tk_log_info("md_detect_cnt :%d", out->count);
                continue;
            }
            out->box[out->count++] = tk_hdi_md_box{(col * 1920 / kCols) & ~1, (row * 1080 / kRows) & ~1,
                                                   (7680 / kCols) & ~1, (2160 / kRows) & ~1};
        }
}

int tk_hdi_vg_line_direction(int verdict, int line_index)
{
    if (verdict == 2)
        return line_index == 0 ? 1 : 2;
    return verdict == 1 ? 2 : 1;
}

int hdi_vdf_start(int kind)
{
    tk_hdi_vdf_thread_arg &arg = tk_hdi_vdf().arg[kind];
    ST_Sys_BindInfo_T bind = divp_to_vdf(arg.chn);
    if (ST_Sys_Bind(&bind) != MI_SUCCESS)
        return TK_ERR_FAIL;
    MI_S32 r = MI_VDF_EnableSubWindow(arg.chn, 0, 0, 1);
    if (r != MI_SUCCESS) {
        tk_log_error("MI_VDF_EnableSubWindow err, chn %d, %x", arg.chn, (unsigned)r);
        return 1;
    }
    arg.run = 1;
    arg.width = TK_HDI_DETECT_W;
    arg.height = TK_HDI_DETECT_H;
    const kind_info &k = kKinds[kind];
    if (tk_task_create(&arg.task_id, k.task, hdi_vdf_get_result, &arg, 0, k.stack, 64) != TK_OK) {
        tk_log_error("%s", k.create_fail);
        arg.run = 0;
        arg.task_id = -1;
        return TK_ERR_FAIL;
    }
    return 0;
}

int hdi_vdf_stop(int kind)
{
    tk_hdi_vdf_thread_arg &arg = tk_hdi_vdf().arg[kind];
    if (arg.chn > 319) {
        tk_log_error("Valid vdfChn:%d", arg.chn);
        return 160;
    }
    const char *name = kKinds[kind].name;
    arg.run = 0;
    if (arg.task_id != -1) {
        tk_log_info("WAIT....hdi_%s_stop.......", name);
        tk_task_cancel(arg.task_id); // wakes its sleep; it leaves at the loop's test
        tk_task_destroy(arg.task_id);
        arg.task_id = -1;
        tk_log_info("WAIT...hdi_%s_stop....END....", name);
    }
    if (!arg.created)
        return 0;
    ST_Sys_BindInfo_T bind = divp_to_vdf(arg.chn);
    ST_Sys_UnBind(&bind);
    tk_log_info("MI_VDF_DestroyChn ret : %x", (unsigned)MI_VDF_DestroyChn(arg.chn));
    arg.created = false;
    return 0;
}
