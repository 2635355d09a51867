// The encoder table: the open video channels (entry 0 main, 1 sub), their
// opening, stream threads, callbacks and closing. A channel's stream thread is
// joined before its entry is cleared, so a thread never outlives what it uses.
#include "tk_hdi_isp.h"
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"

#include "tk_log.h"
#include "tk_os.h"

#include <cstdio>
#include <mutex>
#include <vector>

// Per-thread handle, -1 in any thread that never assigns it. entry_halt compares it with an
// entry's handle, so only a thread that set it to its own channel is kept from joining itself.
thread_local int tk_hdi_venc_thread_handle = -1;

namespace {

const int kEntries = 6; // entries 0 (main) and 1 (sub) are used

std::mutex table_mu;
// Indexed by the channel index from tk_hdi_venc_open, which is also the handle returned, so a live
// entry's m_h_venc equals its position.
tk_hdi_venc_info table[kEntries];
std::atomic<bool> inited{false};
std::atomic<int> frame_codec{TK_HDI_CODEC_H264};
// Taken shared around a snapshot read, and exclusively by tk_hdi_vi_vpss_restart while the
// channels are rebuilt.
std::shared_mutex picture_mu;

// Back to the free state: in_use 0 makes entry_locked skip the entry, and task_id -1 makes a later
// join do nothing.
void entry_clear(tk_hdi_venc_info &e)
{
    e.in_use = 0;
    e.run = 0;
    e.m_h_venc = -1;
    e.venc_code_id = 0;
    e.resolution = 0;
    e.callback = nullptr;
    e.task_id = -1;
}

// Clears the run flag and hands back the task to join (-1: none, or the caller
// is that task itself). Called under the table mutex.
long entry_halt(tk_hdi_venc_info &e)
{
    e.run = 0;
    long task = e.task_id;
    e.task_id = -1;
    return e.m_h_venc == tk_hdi_venc_thread_handle ? -1 : task;
}

// Both callers run this after releasing the table mutex, so the wait for the thread does not hold
// the table.
void join(long task)
{
    if (task >= 0)
        tk_task_destroy(task);
}

// The entry of a handle under the table mutex, with the log lines of a miss.
tk_hdi_venc_info *entry_locked(int handle)
{
    for (tk_hdi_venc_info &e : table)
        if (e.in_use && e.m_h_venc == handle)
            return &e;
    tk_log_error("can not find the valid encoder handle !!");
    tk_log_error("p_venc_info == NULL!!");
    return nullptr;
}

} // namespace

bool tk_hdi_venc_inited(void) { return inited; }
void tk_hdi_venc_layer_end(void) { inited = true; }
void tk_hdi_venc_frame_codec_set(int codec) { frame_codec = codec; }
int tk_hdi_venc_frame_codec(void) { return frame_codec; }
std::shared_mutex &tk_hdi_venc_picture_lock(void) { return picture_mu; }

// keep_table leaves the entries and their run flags as they are; otherwise every entry is cleared
// under the mutex.
void tk_hdi_venc_layer_begin(bool keep_table)
{
    if (keep_table)
        return;
    std::lock_guard<std::mutex> lock(table_mu);
    for (tk_hdi_venc_info &e : table)
        entry_clear(e);
}

tk_hdi_venc_info *tk_hdi_venc_entry(int handle)
{
    std::lock_guard<std::mutex> lock(table_mu);
    tk_hdi_venc_info *e = entry_locked(handle);
    // entry_locked already matched the handle, so this only rejects handle -1 matching an in-use
    // entry whose handle is -1.
    if (e && e->m_h_venc == -1) {
        tk_log_error("venc handle invalid !!");
        return nullptr;
    }
    return e;
}

void tk_hdi_venc_stop_all(void)
{
    // Tasks are gathered under the mutex and joined after it. Entries stay in use with run 0, and
    // join skips the -1 slots.
    std::vector<long> tasks;
    {
        std::lock_guard<std::mutex> lock(table_mu);
        for (tk_hdi_venc_info &e : table)
            if (e.in_use)
                tasks.push_back(entry_halt(e));
    }
    for (long t : tasks)
        join(t);
}

void tk_hdi_venc_mark_uninit(void)
{
    // Besides ending the loops, this makes open, set and stop return 1, so stop no longer joins
    // threads after it.
    inited = false;
}

int tk_hdi_venc_open(int *handle, const tk_hdi_venc_open_param *param)
{
    // The snapshot path starts encoder channel 0 directly, before any pointer or init check, with
    // no table entry or handle.
    if (param && param->codec == TK_HDI_CODEC_JPEG) {
        tk_log_info("tk_hdi_venc_open venc_code_id=%d\n", param->codec);
        return Module_VENC_Start(0) == MI_SUCCESS ? 0 : TK_ERR_FAIL;
    }
    if (!handle || !param) {
        tk_log_error("pointer == NULL!!");
        return TK_ERR_PARAM;
    }
    if (!inited) {
        tk_log_error("vencoder has not been inited !!");
        return 1;
    }
    int idx;
    // Example: resolution 0 picks the sub entry and 4 to 6 the main entry; 1 to 3 or anything
    // above 6 is rejected.
    if (param->resolution == 0) {
        idx = TK_HDI_VENC_SUB;
    } else if (param->resolution >= 4 && param->resolution <= 6) {
        idx = TK_HDI_VENC_MAIN;
    } else {
        tk_log_error("Invalid resolution param!!");
        return TK_ERR_FAIL;
    }
    std::lock_guard<std::mutex> lock(table_mu);
    tk_hdi_venc_info &e = table[idx];
    // These fields are written even when the channel is already open, so a second open changes the
    // codec and resolution and drops the callback.
    e.m_h_venc = idx;
    e.venc_code_id = param->codec;
    e.resolution = param->resolution;
    e.callback = nullptr;
    tk_log_info("create p_venc_info. (0x%08x)", (unsigned)(uintptr_t)&e);
    *handle = idx;
    if (e.in_use) {
        tk_log_info("no need opened again\n");
        return 0;
    }
    // Per the header, handle 0 is encoder channel 1 and any other handle is channel 2.
    int ret = Module_VENC_Start((int)tk_hdi_venc_chn_of(idx));
    e.in_use = 1;
    frame_codec = param->codec;
    tk_log_info("tk_hdi_venc_open venc_code_id=%d\n", param->codec);
    return ret == MI_SUCCESS ? 0 : TK_ERR_FAIL;
}

int tk_hdi_venc_start(int handle)
{
    std::lock_guard<std::mutex> lock(table_mu);
    tk_hdi_venc_info *e = entry_locked(handle);
    if (!e)
        return TK_ERR_FAIL;
    if (e->m_h_venc == -1) {
        tk_log_error("venc handle invalid !!");
        return TK_ERR_FAIL;
    }
    char name[32];
    snprintf(name, sizeof name, "venc_task_%d", handle);
    // run is set before the thread exists so its loop sees 1 from the first check, and it is reset
    // if creation fails.
    e->run = 1;
    long id = -1;
    // The table mutex is held across creation, so a concurrent stop cannot see the entry running
    // with task_id still -1.
    if (tk_task_create(&id, name, tk_hdi_venc_task_proc, (void *)(intptr_t)handle, 0, 0x40000, 88) != 0) {
        tk_log_error("!!!!!! Inject task create failed.");
        e->run = 0;
        return TK_ERR_FAIL;
    }
    e->task_id = id;
    return 0;
}

int tk_hdi_venc_stop(int handle)
{
    if (!inited)
        return 1;
    long task;
    {
        std::lock_guard<std::mutex> lock(table_mu);
        tk_hdi_venc_info *e = entry_locked(handle);
        if (!e)
            return TK_ERR_FAIL;
        task = entry_halt(*e);
    }
    join(task);
    return 0;
}

int tk_hdi_venc_destroy_channel_p(int handle)
{
    int ret = tk_hdi_venc_stop(handle);
    if (ret != 0)
        return ret;
    // The entry is looked up again because the mutex was released while the thread was joined.
    std::lock_guard<std::mutex> lock(table_mu);
    if (tk_hdi_venc_info *e = entry_locked(handle))
        entry_clear(*e);
    return 0;
}

int tk_hdi_venc_set_callback(int handle, tk_hdi_frame_cb fn)
{
    std::lock_guard<std::mutex> lock(table_mu);
    for (tk_hdi_venc_info &e : table)
        if (e.in_use && e.m_h_venc == handle) {
            e.callback = fn;
            return 0;
        }
    tk_log_error("tk_hdi_venc_get_handle_info_p error!!!,venchn[%d]\n", handle);
    return TK_ERR_FAIL;
}

int tk_hdi_venc_set(int handle, const tk_hdi_venc_param *param)
{
    (void)handle;
    if (!param) {
        tk_log_error("pointer == NULL!!");
        return TK_ERR_PARAM;
    }
    if (!inited) {
        tk_log_error("vencoder has not been inited !!");
        return 1;
    }
    return tk_hdi_i2c_mirror_flip(0, param->mirror_mode);
}

// Resolution changes go through the re-create path; these change nothing.
int tk_hdi_venc_get(int, tk_hdi_venc_param *) { return 0; }
int tk_hdi_venc_set_resolution(int, int, int) { return 0; }

int tk_hdi_sensor_fps_get(void) { return 25; }

namespace {
std::atomic<int (*)(void)> net_type_fn{nullptr};
}

void tk_hdi_net_type_register(int (*fn)(void))
{
    net_type_fn = fn;
}

int tk_hdi_net_type_get(void)
{
    // Loaded once, so a concurrent register cannot swap the function between the check and the
    // call.
    if (int (*fn)(void) = net_type_fn.load())
        return fn();
    tk_log_error("network type: not in this build, taken as not connected");
    return 0;
}
