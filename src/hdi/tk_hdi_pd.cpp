// Person detection control: the network and image-engine set-up, start and
// stop of the task, settings and the day/night model flag.
#include "tk_hdi_pd_internal.h"

#include "tk_hdi_detect_path.h"
#include "tk_hdi_mma.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstring>

// A function-local static is initialised once, even with concurrent first calls, and is never
// deleted.
tk_hdi_pd_state &tk_hdi_pd(void)
{
    static tk_hdi_pd_state &s = *new tk_hdi_pd_state; // outlives a task still running at exit
    return s;
}

namespace {

// This must equal the handle in tk_hdi_pd_task.cpp. The engine is created here and the task uses
// it there.
const MI_IVE_HANDLE kIve = 2;
const int W = TK_HDI_DETECT_W, H = TK_HDI_DETECT_H;
// Rounds the height up to a multiple of 32. With 288 it stays 288; a height of 290 would give 320.
const int kAlignedH = (H + 31) / 32 * 32;
// One cell per 8x8 block, matching the 8x8 block mode of the frame difference in the task.
const int kCols = W / 8, kRows = H / 8;

// Probability threshold by person level, at initialisation and when the task
// re-creates the network after a level change.
const float kInitThresh[3] = {0.8f, 0.6f, 0.4f};
// Only level 2 differs between the two tables: 0.4 at init and 0.5 after a re-creation.
const float kRecreateThresh[3] = {0.8f, 0.6f, 0.5f};

int clamp_level(int level)
{
    // Out-of-range levels are pinned, for example 7 becomes 2 and -1 becomes 0.
    return level < 0 ? 0 : level > 2 ? 2 : level;
}

void free_images(tk_hdi_pd_state &s)
{
    // The full-size record goes back before freeing, so plane_size computes the sizes that were
    // allocated.
    s.rgb = s.rgb_keep; // the task narrows the working record to its crop
    tk_log_info("ModuleTest_FreeImage RGB_image1 ret=%d", ModuleTest_FreeImage(&s.rgb));
    tk_log_info("ModuleTest_FreeImage SadResult ret=%d", ModuleTest_FreeImage(&s.sad));
    tk_log_info("ModuleTest_FreeImage ThdResult ret=%d", ModuleTest_FreeImage(&s.thr));
    // Copies the cleared record back, so rgb_keep is zeroed as well.
    s.rgb_keep = s.rgb;
}

int ive_init(tk_hdi_pd_state &s)
{
    // Zeroed so that free_images on a failed allocation frees only what was taken.
    memset(&s.rgb, 0, sizeof s.rgb);
    memset(&s.sad, 0, sizeof s.sad);
    memset(&s.thr, 0, sizeof s.thr);
    if (MI_IVE_Create(kIve) != MI_SUCCESS) {
        tk_log_error("Could not create IVE handle");
        return -1;
    }
    struct step {
        MI_IVE_Image_t *img;
        MI_IVE_ImageType_e type;
        int stride, w, h;
        const char *fail;
    } steps[] = {
        {&s.rgb, E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE, W, W, H, "Could not allocate MVE image"},
        {&s.sad, E_MI_IVE_IMAGE_TYPE_U16C1, kCols, kCols, kRows, "Can't allocate output buffer 0"},
        {&s.thr, E_MI_IVE_IMAGE_TYPE_U8C1, kCols, kCols, kRows, "Can't allocate output buffer 1"},
    };
    // Allocated in the order rgb, sad, thr. A failed image has already been cleared by
    // ModuleTest_AllocateImage, so only the earlier ones are freed.
    for (const step &st : steps)
        if (ModuleTest_AllocateImage(st.img, st.type, (uint16_t)st.stride, (uint16_t)st.w, (uint16_t)st.h) != 0) {
            tk_log_error("%s", st.fail);
            // This is set before free_images because free_images restores rgb from rgb_keep.
            s.rgb_keep = s.rgb;
            free_images(s);
            MI_IVE_Destroy(kIve);
            return -1;
        }
    // Keeps the full-size record. detect() in the task compares the picture size against rgb_keep.
    s.rgb_keep = s.rgb;
    return 0;
}

// Stops the task and gives the path back. Under mu.
void stop_locked(tk_hdi_pd_state &s)
{
    // exit is set even when nothing is started, so every task loop that polls it ends.
    s.exit = true;
    if (!s.started) {
        tk_log_info("pd fd not start,return ");
        return;
    }
    // The task may be in the network or holding frames: it is joined before
    // the path it takes pictures from goes.
    if (s.task_id != -1) {
        // The task is ended before the path is released, as the note above requires.
        tk_task_cancel(s.task_id);
        tk_task_destroy(s.task_id);
        s.task_id = -1;
    }
    if (s.path_held) {
        tk_hdi_detect_path_release(TK_HDI_DETECT_USER_PD);
        s.path_held = false;
    }
    s.started = false;
}

} // namespace

// Writes param, net, model and night. It is called under mu from init, and from the task while it
// owns the network.
int tk_hdi_pd_network_create(bool recreated)
{
    tk_hdi_pd_state &s = tk_hdi_pd();
    int level = clamp_level(s.level);
    s.param.u32InputWidth = W;
    s.param.u32InputHeight = kAlignedH;
    // For example, level 2 gives 0.4 at init and 0.5 after a level change.
    s.param.fProbThresh = (recreated ? kRecreateThresh : kInitThresh)[level];
    s.param.fNmsThresh = 0.5f;
    s.param.u32NumClasses = 1;
    s.param.u32MaxResults = 5;
    tk_log_info("prob_thresh %f ", s.param.fProbThresh);
    if (MI_SSNN_CreateNetwork(&s.net, &s.param) != MI_SUCCESS) {
        // net stays 0 on failure, so the task's network_ready tries again on the next cycle.
        s.net = 0;
        tk_log_error("[HD] Could not create Network handle");
        return TK_ERR_FAIL;
    }
    MI_SSNN_SelectModel(s.net, E_MI_SSNN_MODEL_PERSON_DAY);
    s.model = E_MI_SSNN_MODEL_PERSON_DAY;
    // After any creation the night flag is back at day, so night needs another
    // tk_hdi_pd_fd_set_night(1).
    s.night = 0;
    MI_SSNN_SetAreaLimits(s.net, 16384, 46080);
    return 0;
}

extern "C" {

int tk_hdi_pd_fd_init(const tk_hdi_pd_fd_cb_holder *holder, const tk_pd_fd_config *config)
{
    if (!holder || !holder->callback || !config) {
        tk_log_error("init params error.");
        return TK_ERR_FAIL;
    }
    tk_hdi_pd_state &s = tk_hdi_pd();
    std::lock_guard<std::mutex> lock(s.mu);
    // A repeated init keeps the first callback and settings and returns 0.
    if (s.inited)
        return 0;
    s.cb = holder->callback;
    s.config = *config;
    s.level = clamp_level(config->person_level);
    s.level_changed = false;
    tk_log_info(" Module_SAD,Width = %d,Height=%d,align_height=%d", W, H, kAlignedH);
    // ive_init cleans up after itself on failure.
    if (ive_init(s) != 0)
        return TK_ERR_FAIL;
    // An existing network is reused. On failure the images and the engine are freed, so nothing
    // stays allocated.
    if (!s.net && tk_hdi_pd_network_create(false) != 0) {
        free_images(s);
        MI_IVE_Destroy(kIve);
        return TK_ERR_FAIL;
    }
    s.inited = true;
    return 0;
}

int tk_hdi_pd_fd_term(void *)
{
    tk_hdi_pd_state &s = tk_hdi_pd();
    std::lock_guard<std::mutex> lock(s.mu);
    s.exit = true;
    // exit is already set, so a task left running would still leave.
    if (!s.inited) {
        tk_log_info("pd fd not inited,return ");
        return 0;
    }
    // The task is stopped before anything it uses is freed.
    if (s.started)
        stop_locked(s); // nothing is freed under a running task
    free_images(s);
    if (s.net) {
        MI_SSNN_ReleaseNetwork(s.net);
        s.net = 0;
    }
    tk_log_info("MI_IVE_Destroy ret=%d", (int)MI_IVE_Destroy(kIve));
    s.inited = false;
    return 0;
}

int tk_hdi_pd_fd_start(void)
{
    tk_hdi_pd_state &s = tk_hdi_pd();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.inited) {
        tk_log_error("pd fd not inited,return ");
        return TK_ERR_FAIL;
    }
    if (s.started)
        return 0;
    // Cleared before the task is created; otherwise the task would see exit from an earlier stop
    // and leave at once.
    s.exit = false;
    if (tk_task_create(&s.task_id, "hdi_pd_fd_task", tk_hdi_pd_task_proc, nullptr, 0, 512 * 1024, 64) != TK_OK) {
        tk_log_error("start m_pd_fd_threadid fail");
        // Reset so stop_locked does not cancel a task that does not exist.
        s.task_id = -1;
        return TK_ERR_FAIL;
    }
    s.started = true;
    return 0;
}

int tk_hdi_pd_fd_stop(void)
{
    tk_hdi_pd_state &s = tk_hdi_pd();
    std::lock_guard<std::mutex> lock(s.mu);
    stop_locked(s);
    return 0;
}

int tk_hdi_pd_fd_set(const tk_pd_fd_config *config)
{
    if (!config)
        return 1;
    tk_hdi_pd_state &s = tk_hdi_pd();
    int level = clamp_level(config->person_level);
    // The exchange is atomic and done outside mu. Only a real change flags a re-creation: setting
    // 1 over 1 re-creates nothing.
    if (level != s.level.exchange(level))
        s.level_changed = true;
    std::lock_guard<std::mutex> lock(s.mu);
    // The rest of the settings are copied under mu.
    s.config = *config;
    return 0;
}

int tk_hdi_pd_fd_get(tk_pd_fd_config *)
{
    return 0;
}

int tk_hdi_pd_fd_set_night(int value)
{
    // Only exactly 1 selects night; 2 or -1 both mean day.
    tk_hdi_pd().night = value == 1 ? 1 : 0;
    return 0;
}

} // extern "C"
