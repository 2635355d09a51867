// The audio device bring-up for the owner channel and the capture task: frames
// from the chip's audio input, encoded by channel 0's codec, delivered to the
// channels' callbacks under the audio mutex.
#include "tk_hdi_aenc_internal.h"
#include "tk_g711.h"

#include "mi_ai.h"
#include "mi_sys.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syslog.h"

#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>

namespace {

// Samples per frame, passed as u32PtNumPerFrm. In 16-bit mono, 1024 samples are 2048 PCM bytes,
// which G.711 turns into 1024 codes.
const int kFrameSamples = 1024;
const int kBufferedFrames = 6;
const int kRetryPauseMs = 10; // after a failed frame, so a failing device cannot spin the task

// Logs one bring-up step; true when it passed.
bool step(int line, const char *text, MI_S32 r)
{
    // Callers pass __LINE__, so each bring-up step can be told apart in the log. They chain step()
    // with ||, so the first failure ends the chain.
    if (r == 0)
        tk_log_error("AUDIO_TEST [%d] %s  exec function pass\n", line, text);
    else
        tk_log_error("AUDIO_TEST [%d] %s exec function failed, result:0x%x\n", line, text, (unsigned)r);
    return r == 0;
}

MI_AUDIO_Attr_t pub_attr(tk_aenc_chn &c)
{
    // Unsupported values are only logged. A channel count other than 1 or 2 stays mono, and 8-bit
    // still gets 16-bit width. Only the sample rate is corrected, and it is written back so that
    // vqe_config and tk_hdi_aenc_get see 16000.
    MI_AUDIO_SoundMode_e mode = E_MI_AUDIO_SOUND_MODE_MONO;
    if (c.channels == 2)
        mode = E_MI_AUDIO_SOUND_MODE_STEREO;
    else if (c.channels != 1)
        tk_log_error("cannot support channelss");
    if (c.m_bit_per_sample == 8)
        tk_log_error("unsupport 8bit");
    if (c.m_sample_rate != 8000 && c.m_sample_rate != 16000) {
        tk_log_error("not support %d", c.m_sample_rate);
        c.m_sample_rate = 16000;
    }
    MI_AUDIO_Attr_t attr{};
    attr.eSamplerate = (MI_AUDIO_SampleRate_e)c.m_sample_rate;
    attr.eBitwidth = E_MI_AUDIO_BIT_WIDTH_16;
    attr.eWorkmode = E_MI_AUDIO_MODE_I2S_MASTER;
    attr.eSoundmode = mode;
    attr.u32FrmNum = kBufferedFrames;
    attr.u32PtNumPerFrm = kFrameSamples;
    attr.u32ChnCnt = (MI_U32)c.dev_chn_count;
    return attr;
}

// High-pass filter, gain control, equaliser and echo cancellation; noise
// reduction when the channel asks for it.
MI_AI_VqeConfig_t vqe_config(const tk_aenc_chn &c)
{
    MI_AI_VqeConfig_t v{};
    v.bHpfOpen = 1;
    v.bAgcOpen = 1;
    v.bEqOpen = 1;
    v.bAecOpen = 1;
    // Noise reduction is on only when m_denoise_enable is exactly 1; chn_reset sets it to 0.
    v.bAnrOpen = c.m_denoise_enable == 1;
    v.u32ChnNum = (MI_U32)c.channels;
    v.s32WorkSampleRate = c.m_sample_rate;
    v.s32FrameSample = 128;
    v.s32HpfCutoffHz = 120;
    v.s32AgcTargetDb = -3;
    v.s32AgcMaxGainDb = 15;
    v.s32AnrLevel = 2;
    const MI_S16 eq[8] = {-3, 0, 2, 2, 1, 0, 0, -2};
    memcpy(v.as16EqGainDb, eq, sizeof eq);
    return v;
}

// Hands one frame to the channel's callback; the caller holds the audio mutex.
void deliver_locked(tk_aenc_chn &c, uint8_t *data, uint32_t len, uint64_t pts_us, int codec)
{
    // A channel closed in the meantime (m_handle -1), or one without a callback, drops the frame.
    if (c.m_handle == -1 || !c.cb)
        return;
    tk_hdi_frame f{};
    f.handle = c.m_handle;
    f.frame_type = TK_HDI_FRAME_AUDIO;
    f.data = data;
    f.len = len;
    // Microseconds become milliseconds: 1500000 us gives pts 1500.
    f.pts = pts_us / 1000;
    f.codec = codec; // what the bytes are, whatever the codec is by now
    c.cb(&f);
}

void deliver(tk_aenc_chn &c, uint8_t *data, uint32_t len, uint64_t pts_us, int codec)
{
    // Taking the audio mutex for each delivery lets set_callback and close exclude deliveries.
    tk_mutex_lock(tk_aenc().mutex, TK_WAIT_FOREVER);
    deliver_locked(c, data, len, pts_us, codec);
    tk_mutex_unlock(tk_aenc().mutex);
}

// Channel 0's frame in its codec: raw PCM, or G.711 (silence codes while the
// microphone is off) in work, which holds at least len bytes.
void deliver_owner(tk_aenc_chn &c, const MI_AUDIO_Frame_t &f, uint8_t *work)
{
    // Read once, so the check below and the frame's codec field agree even if set_codec runs in
    // the meantime.
    int codec = c.m_type;
    uint8_t *pcm = static_cast<uint8_t *>(f.apVirAddr[0]);
    if (codec == TK_HDI_CODEC_PCM) {
        deliver(c, pcm, f.u32Len, f.u64TimeStamp, codec);
        return;
    }
    if (codec != TK_HDI_CODEC_G711U && codec != TK_HDI_CODEC_G711A) {
        tk_log_error("unsupport codec %d", codec);
        return;
    }
    // One code per 16-bit sample: u32Len bytes give u32Len/2 codes, which is half of the work
    // buffer.
    uint32_t n = f.u32Len / 2;
    int alaw = codec == TK_HDI_CODEC_G711A;
    // While the microphone is off, the frame is filled with the code of sample 0 instead of being
    // encoded.
    if (tk_aenc().mic_enable)
        tk_g711_encode(alaw, reinterpret_cast<const int16_t *>(pcm), n, work);
    else
        memset(work, alaw ? TK_G711_ALAW_SILENCE : TK_G711_ULAW_SILENCE, n);
    deliver(c, work, n, f.u64TimeStamp, codec);
}

// The raw PCM tap of channel 1, when it is open.
void deliver_tap(const MI_AUDIO_Frame_t &f)
{
    tk_aenc_chn &tap = tk_aenc().chn[1];
    tk_mutex_lock(tk_aenc().mutex, TK_WAIT_FOREVER);
    // The tap is checked under the mutex, so close cannot free it between the check and the
    // delivery. It gets frames only while open and not the owner.
    if (tap.m_handle != -1 && !tap.owner) {
        // The tap takes PCM only. With any other codec, each frame is logged and dropped.
        if (tap.m_type == TK_HDI_CODEC_PCM)
            deliver_locked(tap, static_cast<uint8_t *>(f.apVirAddr[0]), f.u32Len, f.u64TimeStamp, TK_HDI_CODEC_PCM);
        else
            tk_log_error("unsupport codec");
    }
    tk_mutex_unlock(tk_aenc().mutex);
}

void aenc_task(void *arg)
{
    prctl(PR_SET_NAME, "tk_hdi_aenc");
    tk_aenc_chn &c = *static_cast<tk_aenc_chn *>(arg);
    uint8_t *work = nullptr;
    uint32_t work_size = 0;
    // The loop ends on the channel's stop flag, set by tk_hdi_aenc_stop, or on the task library's
    // stop request. Both are checked only between frames.
    while (!c.stop && !tk_task_stop_requested()) {
        MI_AUDIO_Frame_t f;
        MI_AUDIO_AecFrame_t aec;
        MI_S32 r = MI_AI_GetFrame(c.device, c.chn_index, &f, &aec, -1);
        if (r != 0) {
            tk_log_error("Dev%dChn%d get frame failed!!!error:0x%x\n", c.device, c.chn_index, (unsigned)r);
            tk_sleep_ms(kRetryPauseMs);
            continue;
        }
        // The work buffer only grows and is reused across frames. realloc leaves the old block
        // intact on failure, so free(work) below still releases it. The frame is released before
        // leaving so the chip gets its buffer back.
        if (f.u32Len > work_size) {
            uint8_t *grown = static_cast<uint8_t *>(realloc(work, f.u32Len));
            if (!grown) {
                tk_log_error(work ? "realloc error" : "malloc error");
                MI_AI_ReleaseFrame(c.device, c.chn_index, &f, &aec);
                break;
            }
            work = grown;
            work_size = f.u32Len;
        }
        // Cleared to the full allocated size before each frame is encoded.
        memset(work, 0, work_size);
        // The owner gets the frame first, then the tap, both from the same chip buffer. That
        // buffer is released only after both deliveries.
        deliver_owner(c, f, work);
        deliver_tap(f);
        // A failed release ends the task.
        if (MI_AI_ReleaseFrame(c.device, c.chn_index, &f, &aec) != 0) {
            tk_syslog(0, "!!!!!! MI_AI_ReleaseFrame  {%s_%d}\n", "audio_task", __LINE__);
            tk_log_error("MI_AI_ReleaseFrame error");
            break;
        }
    }
    free(work);
}

} // namespace

int tk_aenc_device_start(tk_aenc_chn &c)
{
    int dev = tk_aenc().m_mic_type;
    // got and vqe_got are read back only so that the Get steps are run and logged.
    MI_AUDIO_Attr_t set = pub_attr(c), got{};
    // Order: public attributes before MI_AI_Enable, then the volume and the channel, then its VQE
    // settings, and the task last.
    if (!step(__LINE__, "MI_AI_SetPubAttr(s_aenc_ctx.m_mic_type, &stAiSetAttr)", MI_AI_SetPubAttr(dev, &set)) ||
        !step(__LINE__, "MI_AI_GetPubAttr(s_aenc_ctx.m_mic_type, &stAiGetAttr)", MI_AI_GetPubAttr(dev, &got)) ||
        !step(__LINE__, "MI_AI_Enable(s_aenc_ctx.m_mic_type)", MI_AI_Enable(dev)))
        return TK_ERR_FAIL;
    // Applies the stored volume index again; the answer is not checked.
    tk_hdi_aenc_set_volume(c.m_volume);
    MI_SYS_ChnPort_t port{E_MI_MODULE_ID_AI, (MI_U32)dev, (MI_U32)c.chn_index, 0};
    if (MI_SYS_SetChnOutputPortDepth(&port, 1, 4) != 0)
        tk_log_error("MI_SYS_SetChnOutputPortDepth error");
    if (!step(__LINE__, "MI_AI_EnableChn(s_aenc_ctx.m_mic_type, u32ChnIdx)", MI_AI_EnableChn(dev, c.chn_index))) {
        tk_log_error("called");
        // A failed channel enable disables the device again before answering.
        MI_AI_Disable(dev);
        return TK_ERR_FAIL;
    }
    MI_AI_VqeConfig_t vqe = vqe_config(c), vqe_got{};
    if (!step(__LINE__, "MI_AI_SetVqeAttr(s_aenc_ctx.m_mic_type, u32ChnIdx, 0, 0, &stAiSetVqeConfig)",
              MI_AI_SetVqeAttr(dev, c.chn_index, 0, 0, &vqe)) ||
        !step(__LINE__, "MI_AI_GetVqeAttr(s_aenc_ctx.m_mic_type, u32ChnIdx, &stAiGetVqeConfig)",
              MI_AI_GetVqeAttr(dev, c.chn_index, &vqe_got)) ||
        !step(__LINE__, "MI_AI_EnableVqe(s_aenc_ctx.m_mic_type, u32ChnIdx)", MI_AI_EnableVqe(dev, c.chn_index)))
        return TK_ERR_FAIL;
    // Cleared again before the task starts, because the task loop exits while stop is set.
    c.stop = false;
    if (tk_task_create(&c.task_id, "aenc_task_0", aenc_task, &c, 0, 0x40000, 88) != 0) {
        // task_id goes back to -1 on failure, so start and stop see no task.
        c.task_id = -1;
        tk_log_error("!!!!!!! Inject task create failed.");
        return TK_ERR_FAIL;
    }
    return 0;
}

void tk_aenc_device_stop(tk_aenc_chn &c)
{
    int dev = tk_aenc().m_mic_type;
    // Disables every channel index from 0 to dev_chn_count-1, not only chn_index. Failures are
    // logged, and the device is still disabled afterwards.
    for (int i = 0; i < c.dev_chn_count; i++)
        step(__LINE__, "MI_AI_DisableChn(s_aenc_ctx.m_mic_type, u32ChnIdx)", MI_AI_DisableChn(dev, i));
    step(__LINE__, "MI_AI_Disable(s_aenc_ctx.m_mic_type)", MI_AI_Disable(dev));
}
