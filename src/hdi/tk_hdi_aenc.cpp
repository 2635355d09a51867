// Audio channels: open, start, stop, close, their attributes, volume, codec and
// microphone switch. The device bring-up and the capture task are in
// tk_hdi_aenc_task.cpp.
#include "tk_hdi_aenc.h"
#include "tk_hdi_aenc_internal.h"

#include "mi_ai.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstring>

namespace {

// Volume index 0..10 to the chip's volume; index 0 mutes instead.
const int m_ai_volume[TK_HDI_AENC_VOLUME_MAX + 1] = {0, 1, 3, 6, 9, 11, 13, 15, 17, 19, 21};

// Only status 1 counts as initialised. Init sets status to 1 only after the audio mutex exists, so
// a true answer here means Locked has a mutex to take.
bool inited(void)
{
    if (tk_aenc().status == 1)
        return true;
    tk_log_error("did not inited");
    return false;
}

// The channel of an open handle, else NULL ("get error ctx").
tk_aenc_chn *chn_of(int handle)
{
    // A channel is open only while its m_handle equals its own index, and free slots hold -1. A
    // closed channel and an out-of-range handle such as 2 both fail here.
    if (handle < 0 || handle >= TK_AENC_CHANNELS || tk_aenc().chn[handle].m_handle != handle) {
        tk_log_error("get error ctx");
        return nullptr;
    }
    return &tk_aenc().chn[handle];
}

// Puts a channel back to its defaults. owner marks the channel that brings the device up and runs
// the capture task; init gives it only to index 0. The device and channel count are copied from
// the context, so init must set those first.
void chn_reset(tk_aenc_chn &c, bool owner)
{
    c.stop = false;
    c.m_handle = -1;
    c.state = 0;
    c.device = tk_aenc().m_mic_type;
    c.chn_index = 0;
    c.dev_chn_count = tk_aenc().dev_chn_count;
    c.task_id = -1;
    c.owner = owner;
    c.cb = nullptr;
    c.m_type = TK_HDI_CODEC_G711A;
    c.m_bit_per_sample = 16;
    c.m_sample_rate = 16000;
    c.channels = 1;
    c.m_volume = TK_HDI_AENC_VOLUME_MAX;
    c.m_aec_enable = 1;
    c.m_denoise_enable = 0;
}

// RAII guard on the audio mutex: the lock is released on every return from the enclosing scope,
// including early returns inside with_chn's op.
struct Locked {
    Locked() { tk_mutex_lock(tk_aenc().mutex, TK_WAIT_FOREVER); }
    ~Locked() { tk_mutex_unlock(tk_aenc().mutex); }
};

// Runs op on the channel of an open handle under the audio mutex; 16 before
// tk_hdi_aenc_init or for a handle without a context.
template <typename Op> int with_chn(int handle, Op op)
{
    if (!inited())
        return TK_ERR_FAIL;
    // The handle is checked after locking, so a concurrent close cannot free the channel between
    // the check and op.
    Locked lock;
    tk_aenc_chn *c = chn_of(handle);
    return c ? op(*c) : TK_ERR_FAIL;
}

} // namespace

tk_aenc_ctx &tk_aenc(void)
{
    static tk_aenc_ctx ctx;
    return ctx;
}

extern "C" {

int tk_hdi_aenc_init(void)
{
    tk_aenc_ctx &a = tk_aenc();
    // A second init only logs and answers 0, leaving the channels and the mutex as they are.
    if (a.status != 0) {
        tk_log_error("status :%d", a.status.load());
        return 0;
    }
    // These are set before the reset loop because chn_reset copies m_mic_type and dev_chn_count
    // into each channel.
    a.dev_chn_count = 1;
    a.m_mic_type = 0;
    for (int i = 0; i < TK_AENC_CHANNELS; i++)
        chn_reset(a.chn[i], i == 0);
    // If the mutex cannot be made, status stays 0, so every later call keeps failing in inited().
    if (tk_mutex_create(&a.mutex) != 0)
        return TK_ERR_FAIL;
    a.status = 1;
    tk_log_error("init ok");
    return 0;
}

int tk_hdi_aenc_open(int *handle, const tk_hdi_aenc_param *param)
{
    if (!inited())
        return TK_ERR_FAIL;
    if (!handle || !param)
        return TK_ERR_FAIL;
    tk_aenc_ctx &a = tk_aenc();
    Locked lock;
    // Channel 0 is tried first, so the first open gets the owner that drives the device. A second
    // open while 0 is taken gets the tap at 1, and a third open fails.
    int index = a.chn[0].m_handle == -1 ? 0 : a.chn[1].m_handle == -1 ? 1 : -1;
    if (index < 0) {
        tk_log_error("get error ctx");
        return TK_ERR_FAIL;
    }
    tk_aenc_chn &c = a.chn[index];
    c.m_handle = index;
    c.stop = false;
    // The codec is stored unchecked. The capture task logs and drops frames whose codec is not
    // PCM, G.711 mu-law or A-law.
    c.m_type = param->codec;
    // A sample_rate of 0 keeps the current rate. Other values are checked only at device start,
    // where anything but 8000 or 16000 becomes 16000.
    if (param->sample_rate)
        c.m_sample_rate = param->sample_rate;
    c.state = TK_AENC_OPENED;
    // The microphone switch is shared by the whole context, so an open of either channel
    // overwrites it.
    a.mic_enable = param->mic_enable;
    *handle = index;
    tk_log_error("channel create:%ld", (long)index);
    return 0;
}

int tk_hdi_aenc_start(int handle)
{
    return with_chn(handle, [](tk_aenc_chn &c) {
        c.state = TK_AENC_STARTED;
        // Only the owner without a task brings the device up. A repeated start of channel 0 finds
        // task_id set and answers 0.
        if (!c.owner || c.task_id != -1)
            return 0; // a tap has no device; an owner whose task runs is up already
        c.stop = false;
        // Runs under the audio mutex. tk_aenc_device_start creates the capture task and stores its
        // id in task_id.
        return tk_aenc_device_start(c);
    });
}

int tk_hdi_aenc_set_callback(int handle, tk_hdi_frame_cb cb)
{
    // Every delivery holds the same mutex, so a frame goes to either the old callback or the new
    // one.
    return with_chn(handle, [&](tk_aenc_chn &c) {
        c.cb = cb;
        return 0;
    });
}

int tk_hdi_aenc_get(int handle, tk_hdi_aenc_info *info)
{
    if (!inited())
        return TK_ERR_FAIL;
    tk_aenc_chn *c = chn_of(handle);
    if (!c || !info)
        return TK_ERR_FAIL;
    info->type = c->m_type;
    info->bit_per_sample = c->m_bit_per_sample;
    info->sample_rate = c->m_sample_rate;
    info->channels = c->channels;
    info->volume = c->m_volume;
    info->aec_enable = c->m_aec_enable;
    info->denoise_enable = c->m_denoise_enable;
    return 0;
}

int tk_hdi_aenc_stop(int handle)
{
    if (!inited())
        return TK_ERR_FAIL;
    tk_aenc_chn *c = chn_of(handle);
    if (!c)
        return TK_ERR_FAIL;
    long task;
    {
        Locked lock;
        // A second stop answers 0 without touching the device.
        if (c->state == TK_AENC_STOPPED)
            return 0;
        c->stop = true;
        task = c->task_id;
        // task_id is cleared under the lock, so a stop that arrives during the join sees -1 and
        // does not destroy the task again.
        c->task_id = -1;
    }
    // The task delivers under the audio mutex, so it is joined without it.
    if (task != -1) {
        tk_log_error("waiting audio task ");
        tk_task_destroy(task);
    }
    Locked lock;
    // Only the owner disables the device, and only after its task is joined above, so the task is
    // not reading frames from a disabled device.
    if (c->owner)
        tk_aenc_device_stop(*c);
    c->state = TK_AENC_STOPPED;
    return 0;
}

int tk_hdi_aenc_close(int handle)
{
    // Stop validates the handle first. If it fails, close answers stop's code and changes nothing.
    int r = tk_hdi_aenc_stop(handle);
    if (r != 0)
        return r;
    Locked lock;
    tk_aenc_chn &c = tk_aenc().chn[handle];
    if (c.state != TK_AENC_CLOSED) {
        // Freeing m_handle makes chn_of and the task's deliveries skip this channel, and lets the
        // next open reuse the slot.
        c.m_handle = -1;
        c.task_id = -1;
        c.cb = nullptr;
        c.state = TK_AENC_CLOSED;
    }
    return 0;
}

int tk_hdi_aenc_term(void)
{
    tk_aenc_ctx &a = tk_aenc();
    if (a.status != 1)
        return TK_ERR_FAIL;
    // close takes the audio mutex itself, so term calls it without holding the mutex.
    for (int i = 0; i < TK_AENC_CHANNELS; i++)
        if (a.chn[i].m_handle != -1)
            tk_hdi_aenc_close(i);
    // status falls to 0 before the mutex is destroyed, so later calls fail in inited() rather than
    // lock a destroyed mutex.
    a.status = 0;
    tk_mutex_destroy(a.mutex);
    a.mutex = 0;
    return 0;
}

int tk_hdi_aenc_set_volume(int index)
{
    if (!inited())
        return TK_ERR_FAIL;
    if (index < 0 || index > TK_HDI_AENC_VOLUME_MAX) {
        tk_log_error("param error");
        return TK_ERR_FAIL;
    }
    // Volume always applies to channel 0, the owner, and fails while channel 0 is not open.
    tk_aenc_chn *c = chn_of(0);
    if (!c)
        return TK_ERR_FAIL;
    // Stored before the chip calls, so tk_aenc_device_start can apply it again through this
    // function even when the chip calls below fail.
    c->m_volume = index;
    int dev = tk_aenc().m_mic_type;
    if (index == 0)
        return MI_AI_SetMute(dev, c->m_handle, 1);
    // Unmute first, then set the level. For example, index 5 unmutes and sets chip volume 11. The
    // answer is the chip's result code, not TK_ERR_FAIL.
    MI_S32 r = MI_AI_SetMute(dev, c->m_handle, 0);
    if (r == 0)
        r = MI_AI_SetVqeVolume(dev, c->m_handle, m_ai_volume[index]);
    tk_log_error("MI_AI_SetVqeVolume(channel->m_mic_type, channel->m_handle, m_ai_volume[input_vol]) %d: 0x%x",
                 m_ai_volume[index], (unsigned)r);
    return r;
}

int tk_hdi_aenc_set_codec(int codec)
{
    if (!inited())
        return TK_ERR_FAIL;
    tk_aenc_chn *c = chn_of(0);
    // This failure answers -1, not TK_ERR_FAIL.
    if (!c)
        return -1;
    // Atomic store. The capture task reads m_type at every frame, so the new codec applies from
    // the next frame without a restart.
    c->m_type = codec;
    tk_log_error("set codec %d", codec);
    return 0;
}

int tk_hdi_aenc_mic_enable(int enable)
{
    if (!inited())
        return TK_ERR_FAIL;
    tk_aenc_chn *c = chn_of(0);
    if (!c || c->m_volume > TK_HDI_AENC_VOLUME_MAX)
        return TK_ERR_FAIL;
    // The task reads this per frame and, while it is 0, sends silence codes for G.711. PCM frames
    // pass unchanged.
    tk_aenc().mic_enable = enable;
    tk_log_error("set audio in enable:%d", enable);
    return 0;
}

int tk_hdi_aenc_set_input_dev(int dev)
{
    tk_log_error("audio input %d: this board has one microphone input only", dev);
    return TK_ERR_FAIL;
}

int tk_hdi_aenc_get_dev_handle(int *dev, int *handle)
{
    if (!inited() || !dev || !handle)
        return TK_ERR_FAIL;
    tk_aenc_chn &c = tk_aenc().chn[0];
    // Channel 0 counts only when it is open and not closed.
    if (c.m_handle == -1 || c.state == TK_AENC_CLOSED)
        return TK_ERR_FAIL;
    *dev = tk_aenc().m_mic_type;
    *handle = c.m_handle;
    return 0;
}

int tk_hdi_audio_caps_get(uint8_t caps[4])
{
    if (!caps)
        return TK_ERR_PARAM;
    const uint8_t board[4] = {1, 1, 1, 0};
    memcpy(caps, board, sizeof board);
    return 0;
}

} // extern "C"
