// The person detection task "hdi_pd_fd_task": every 200 ms at most, the
// difference of two pictures of the detection path finds the moving area, the
// network looks at a crop around it in the current picture, and the persons it
// reports are mapped back into the 352x288 picture and handed to the callback.
#include "tk_hdi_pd_internal.h"

#include "tk_hdi_detect_path.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include "mi_divp.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using clock_type = std::chrono::steady_clock;

// Must match the handle in tk_hdi_pd.cpp, which creates the engine.
const MI_IVE_HANDLE kIve = 2;
const int kCycleMs = 200;

// held marks a buffer that has to be returned to the port.
struct frame {
    bool held = false;
    MI_SYS_BUF_HANDLE handle = 0;
    MI_SYS_BufInfo_t info{};
};

MI_S32 get_frame(frame *f)
{
    MI_SYS_ChnPort_t port = tk_hdi_detect_port();
    MI_S32 r = MI_SYS_ChnOutputPortGetBuf(&port, &f->info, &f->handle);
    // held is set only on success, so a failed get is never put back.
    f->held = r == MI_SUCCESS;
    return r;
}

bool put_frame(frame *f)
{
    if (!f->held)
        return true;
    // held is cleared before the put, so a second put_frame is a no-op even when this one fails.
    f->held = false;
    return MI_SYS_ChnOutputPortPutBuf(f->handle) == MI_SUCCESS;
}

bool stopping(void)
{
    return tk_hdi_pd().exit;
}

MI_IVE_Image_t luma(const frame &f)
{
    const MI_SYS_FrameData_t &d = f.info.stFrameData;
    MI_IVE_Image_t img = {};
    img.eType = E_MI_IVE_IMAGE_TYPE_U8C1;
    img.apu8VirAddr[0] = (MI_U8 *)d.pVirAddr[0];
    img.aphyPhyAddr[0] = d.phyAddr[0];
    img.azu16Stride[0] = (MI_U16)d.u32Stride[0];
    img.u16Width = d.u16Width;
    img.u16Height = d.u16Height;
    return img;
}

// Sleeps until kCycleMs have passed since the previous cycle began.
void pace(clock_type::time_point *begin)
{
    while (!stopping()) {
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - *begin).count();
        if (ms >= kCycleMs)
            break;
        // Sleeps between 20 ms and kCycleMs per round. At 150 ms elapsed it sleeps max(20, 50) =
        // 50; at 195 ms it sleeps 20.
        tk_sleep_ms((unsigned long)std::min((long)kCycleMs, std::max(20L, kCycleMs - ms)));
    }
    *begin = clock_type::now();
}

// A level change re-creates the network (which returns it to the day model).
bool network_ready(tk_hdi_pd_state &s)
{
    if (s.level_changed) {
        // The network is released on the task, which owns it while running. tk_hdi_pd_fd_set only
        // raises the flag.
        if (s.net)
            MI_SSNN_ReleaseNetwork(s.net);
        s.net = 0;
        s.level_changed = false;
    }
    // On a failed creation net stays 0, and the next cycle tries again.
    return s.net || tk_hdi_pd_network_create(true) == 0;
}

void choose_model(tk_hdi_pd_state &s)
{
    // night is read every cycle, but the model is selected only when it differs from the current
    // one.
    if (s.night == 1 && s.model != E_MI_SSNN_MODEL_PERSON_NIGHT) {
        tk_log_info("night model");
        MI_SSNN_SelectModel(s.net, E_MI_SSNN_MODEL_PERSON_NIGHT);
        s.model = E_MI_SSNN_MODEL_PERSON_NIGHT;
    } else if (s.night == 0 && s.model != E_MI_SSNN_MODEL_PERSON_DAY) {
        tk_log_info("day model");
        MI_SSNN_SelectModel(s.net, E_MI_SSNN_MODEL_PERSON_DAY);
        s.model = E_MI_SSNN_MODEL_PERSON_DAY;
    }
}

// The moving area between the two pictures; false when there is none to look at.
bool moving_area(tk_hdi_pd_state &s, const frame &older, const frame &newer, tk_pd_rect *out)
{
    MI_IVE_Image_t a = luma(older), b = luma(newer);
    // The 8x8 block mode gives one thr cell per 8x8 block, the 44x36 map that
    // tk_hdi_pd_moving_rect reads.
    MI_IVE_SadCtrl_t ctrl = {E_MI_IVE_SAD_MODE_MB_8X8, E_MI_IVE_SAD_OUT_CTRL_16BIT_BOTH, 640, 0, 255};
    MI_S32 r = MI_IVE_Sad(kIve, &a, &b, &s.sad, &s.thr, &ctrl, 0);
    if (r != MI_SUCCESS) {
        tk_log_error("MI_IVE_Sad() return ERROR 0x%X", (unsigned)r);
        tk_log_error("MD_frame_difference is failed!");
        // A return of 1 still goes on to read the thr map; any other error skips this cycle.
        if (r != 1)
            return false;
    }
    if (!tk_hdi_pd_moving_rect(s.thr.apu8VirAddr[0], s.thr.azu16Stride[0], out))
        return false;
    // A moving area covering the whole picture is treated as nothing to look at.
    if (out->left == 0 && out->top == 0 && out->right == TK_HDI_DETECT_W - 1 && out->bottom == TK_HDI_DETECT_H - 1) {
        tk_log_info("if full motion, do nothing...");
        return false;
    }
    return true;
}

// Runs the network on the crop of the current picture: its result count, or -1
// when the task must leave (a picture it cannot give back).
int run_network(tk_hdi_pd_state &s, const tk_pd_rect &c, MI_SSNN_Result_t *res)
{
    frame now;
    MI_S32 r;
    // Waits for a current picture. On a stop it returns 0, which detect() takes as no result.
    while ((r = get_frame(&now)) != MI_SUCCESS) {
        if (stopping())
            return 0;
        tk_sleep_ms(20);
    }
    const MI_SYS_FrameData_t &d = now.info.stFrameData;
    int cw = c.right - c.left + 1, ch = c.bottom - c.top + 1;
    // Address of the crop's top-left pixel in the luma plane.
    const MI_U8 *y = (const MI_U8 *)d.pVirAddr[0] + (size_t)c.top * d.u32Stride[0] + c.left;
    res->u32Count = 0;
    // Day: the crop is converted to packed RGB in s.rgb and passed to the network. Night: the luma
    // crop goes straight in with the frame's stride.
    if (s.model == E_MI_SSNN_MODEL_PERSON_DAY) {
        MI_IVE_Image_t src = {};
        src.eType = E_MI_IVE_IMAGE_TYPE_YUV420SP;
        src.apu8VirAddr[0] = (MI_U8 *)y;
        // The interleaved chroma plane has half the rows, so row c.top / 2. Its byte column equals
        // c.left, which tk_hdi_pd_crop keeps even.
        src.apu8VirAddr[1] = (MI_U8 *)d.pVirAddr[1] + (size_t)(c.top / 2) * d.u32Stride[1] + c.left;
        src.azu16Stride[0] = (MI_U16)d.u32Stride[0];
        src.azu16Stride[1] = (MI_U16)d.u32Stride[1];
        src.u16Width = (MI_U16)cw;
        src.u16Height = (MI_U16)ch;
        s.rgb.u16Width = (MI_U16)cw; // the working record narrowed to the crop
        s.rgb.u16Height = (MI_U16)ch;
        s.rgb.azu16Stride[0] = (MI_U16)cw;
        MI_IVE_CscCtrl_t csc = {E_MI_IVE_CSC_MODE_PIC_BT601_YUV2RGB};
        // On a failed conversion or forward, u32Count stays 0 from above, so nothing is reported.
        if ((r = MI_IVE_CSC(kIve, &src, &s.rgb, &csc, 0)) != MI_SUCCESS)
            tk_log_error("[MVE] MI_IVE_CSC error!!! ret[0x%x]", (unsigned)r);
        else if (MI_SSNN_Forward(s.net, s.rgb.apu8VirAddr[0], cw, ch, cw, res) != MI_SUCCESS)
            tk_log_error("[HD] Forward error!!!");
    } else if (MI_SSNN_Forward(s.net, y, cw, ch, d.u32Stride[0], res) != MI_SUCCESS) {
        tk_log_error("[HD] Forward error  Forward_Network_Stride!!!");
    }
    // The picture is returned whatever the network did; only a failed return ends the task.
    if (!put_frame(&now)) {
        tk_log_error("%s %d MI_SYS_ChnOutputPortPutBuf 2 is error!\n", "hdi_pd_fd_proc", __LINE__);
        return -1;
    }
    return (int)res->u32Count;
}

void report(tk_hdi_pd_state &s, const tk_pd_rect &c, const MI_SSNN_Result_t &res, int n)
{
    tk_log_info("human_detect num %d !", n);
    // The callback is read once, so it is stable for this call.
    tk_hdi_pd_fd_cb cb = s.cb;
    if (!cb)
        return;
    tk_hdi_pd_fd_result out;
    memset(&out, 0, sizeof out);
    out.flags = 1;
    // At most 5 boxes are filled, although the array holds TK_HDI_PD_FD_MAX_BOXES.
    out.count = std::min(n, 5);
    for (int i = 0; i < out.count; i++) {
        const MI_SSNN_Box_t &b = res.astBox[i];
        // Boxes move from crop to picture by the crop origin. For crop left 64 and a box from 10
        // to 50, x is 74 and width is 50 - 10 - 1 = 39.
        out.box[i] = tk_hdi_pd_fd_box{c.left + b.s32Left, c.top + b.s32Top, b.s32Right - b.s32Left - 1,
                                      b.s32Bottom - b.s32Top - 1, 0, 1};
    }
    cb(&out);
}

// Steps after both pictures are held: false when the task must leave.
bool detect(tk_hdi_pd_state &s, const frame &older, const frame &newer)
{
    tk_pd_rect moving;
    if (!moving_area(s, older, newer, &moving))
        return true;
    MI_DIVP_OutputPortAttr_t out;
    // The scaler's output size is the picture the crop is scaled to and taken from.
    if (MI_DIVP_GetOutputPortAttr(TK_HDI_DETECT_DIVP, &out) != MI_SUCCESS)
        return true;
    // rgb was allocated at the detection size. A larger output port ends the task rather than
    // converting into it.
    if (s.rgb_keep.u16Width < out.u32Width || s.rgb_keep.u16Height < out.u32Height) {
        tk_log_error("RGB_image1 %d*%d  smaller than port2 %d*%d\n", s.rgb_keep.u16Width, s.rgb_keep.u16Height,
                     (int)out.u32Width, (int)out.u32Height);
        return false;
    }
    tk_pd_rect crop = tk_hdi_pd_crop(moving, (int)out.u32Width, (int)out.u32Height);
    MI_SSNN_Result_t res;
    int n = run_network(s, crop, &res);
    if (n < 0)
        return false;
    if (n >= 1)
        report(s, crop, res, n);
    return true;
}

void bind_path(tk_hdi_pd_state &s)
{
    // Acquired once per start; stop_locked releases it.
    if (s.path_held)
        return;
    int r = tk_hdi_detect_path_acquire(TK_HDI_DETECT_USER_PD);
    // On failure the task runs on without the path, and get_frame keeps failing and retrying.
    if (r != 0)
        tk_log_error("pd_fd_divp_bind_vpe failed ret:0x%x", (unsigned)r);
    else
        s.path_held = true;
}

} // namespace

void tk_hdi_pd_task_proc(void *)
{
    tk_hdi_pd_state &s = tk_hdi_pd();
    if (tk_api_syscfg_get_alm_human_shape_first_main() == 1)
        tk_sleep_ms(30000); // a stop ends it early
    if (!stopping())
        bind_path(s);
    // Two slots alternate. f[cur] holds the older picture; after each detection it is returned and
    // the newer one becomes cur.
    frame f[2];
    int cur = 0;
    MI_S32 r;
    // The first picture is held before the loop, retried every 200 ms until one comes or a stop.
    while (!stopping() && (r = get_frame(&f[0])) != MI_SUCCESS) {
        tk_log_error("MI_SYS_ChnOutputPortGetBuf failed---ret:[0x%x]", (unsigned)r);
        tk_sleep_ms(200);
    }
    // begin is back-dated one cycle, so the first pace() returns without sleeping.
    clock_type::time_point begin = clock_type::now() - std::chrono::milliseconds(kCycleMs);
    while (!stopping()) {
        pace(&begin);
        // continue goes back to the stop test; a network that fails to build is retried next
        // cycle.
        if (stopping() || !network_ready(s))
            continue;
        choose_model(s);
        // Spaces the newer picture at least 20 ms after the older one.
        tk_sleep_ms(20);
        int next = 1 - cur;
        // On failure the older picture stays held and is compared on the next cycle.
        if (get_frame(&f[next]) != MI_SUCCESS)
            continue;
        bool go_on = detect(s, f[cur], f[next]);
        if (!put_frame(&f[cur]))
            tk_log_error(cur == 0 ? "MI_SYS_ChnOutputPortPutBuf 0 is error!" : "MI_SYS_ChnOutputPortPutBuf 1 is error!");
        cur = next;
        // The task leaves only after the swap, so both slots are returned below.
        if (!go_on)
            break;
    }
    // put_frame does nothing for a slot that is not held.
    put_frame(&f[0]);
    put_frame(&f[1]);
    tk_log_info("pd fd loop exit!!!!!!!!");
}
