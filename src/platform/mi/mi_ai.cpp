// Audio input, device 0: a 1 kHz tone at -20 dBFS (or a looped WAV file) at the
// configured rate, in frames of the configured size, paced in real time from the
// moment the device is enabled; volume scales it, mute silences it.
#include "mi_ai.h"
#include "misim.h"
#include "misim_internal.h"

#include "tk_root.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>

namespace misim {

namespace {

// Simulates audio input device 0 with up to two channels, all sharing one Ai object guarded by its
// mutex. A caller sets the attributes, enables the device and then each channel, then pulls frames
// with MI_AI_GetFrame and hands each back with MI_AI_ReleaseFrame before asking again. Nothing is
// buffered: frame n of a channel falls due n+1 periods after the device was enabled, and a waiting
// caller sleeps on the condition variable, which the disable calls wake. Samples come from one
// device-wide position, so each frame of either channel takes the next samples of the source.
const int kMaxChn = 2;
const double kToneAmplitude = 3277; // -20 dBFS

// Per-channel state. held is the one buffer a caller gets from MI_AI_GetFrame; holding stays true
// until MI_AI_ReleaseFrame, and the next frame overwrites held, so a returned pointer is good only
// until then.
struct Chn {
    bool enabled = false;
    MI_AI_VqeConfig_t vqe{};
    bool vqe_set = false, vqe_on = false;
    int volume = 21;
    bool mute = false;
    MI_AI_AedConfig_t aed{};
    bool aed_on = false;
    // Fixes both the due time and the timestamp of the next frame; MI_AI_Enable resets it to 0.
    uint64_t next = 0; // index of the next frame
    std::vector<int16_t> held;
    bool holding = false;
};

// Device-wide state; every field is read and written under mu, and only MI_AI_GetFrame waits on
// cv.
struct Ai {
    std::mutex mu;
    std::condition_variable cv;
    bool attr_set = false, enabled = false;
    MI_AUDIO_Attr_t attr{};
    std::chrono::steady_clock::time_point start;
    uint64_t start_pts = 0;
    Chn chn[kMaxChn];
    int tone_hz = 1000;
    std::vector<int16_t> wav; // mono samples, looped
    // Never reset, not even by MI_AI_Enable, so the tone phase and the WAV loop carry on across a
    // disable and enable.
    uint64_t sample_pos = 0;
};

Ai &ai()
{
    static Ai &a = *new Ai; // outlives threads still running at exit
    return a;
}

MI_S32 check_dev_chn(MI_AUDIO_DEV dev, MI_AI_CHN chn)
{
    if (dev != 0)
        return MI_ERR_INVALID_DEVID;
    if (chn < 0 || chn >= kMaxChn)
        return MI_ERR_INVALID_CHNID;
    return MI_SUCCESS;
}

// Runs op on one channel of device 0 under the device lock.
template <typename Op> MI_S32 on_chn(MI_AUDIO_DEV dev, MI_AI_CHN chn, Op op)
{
    // Ids are checked before the lock, so a bad device or channel never touches shared state.
    if (MI_S32 e = check_dev_chn(dev, chn))
        return e;
    std::lock_guard<std::mutex> lock(ai().mu);
    return op(ai().chn[chn]);
}

// Fills c.held with n sample frames, writing the same value to every channel. Gain is volume/21,
// or zero when muted: at volume 10 a tone sample of 3277 becomes round(3277*10/21) = 1560. A
// loaded WAV takes precedence over the tone and is indexed modulo its length.
void generate(Ai &a, Chn &c, int n, int channels)
{
    c.held.assign((size_t)n * channels, 0);
    double gain = c.mute ? 0 : c.volume / 21.0;
    for (int i = 0; i < n; i++) {
        uint64_t k = a.sample_pos++;
        double s;
        if (!a.wav.empty())
            s = a.wav[k % a.wav.size()];
        else
            s = kToneAmplitude * std::sin(2 * M_PI * a.tone_hz * (double)k / a.attr.eSamplerate);
        int16_t v = (int16_t)std::lround(s * gain);
        for (int ch = 0; ch < channels; ch++)
            c.held[(size_t)i * channels + ch] = v;
    }
}

// 16-bit PCM data of a RIFF/WAVE file, first channel only.
bool load_wav(const std::string &path, std::vector<int16_t> *out)
{
    // Reads the whole file into memory; a missing file gives an empty string, which fails the
    // 44-byte check.
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 44 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
        return false;
    int channels = 1, bits = 16;
    // Walks the chunks from offset 12, each an 8-byte id and length followed by a body padded to
    // even length. In fmt the channel count sits at body offset 2 and the bit depth at 14; a data
    // chunk met before any fmt is read as mono 16-bit.
    for (size_t p = 12; p + 8 <= d.size();) {
        uint32_t len;
        memcpy(&len, d.data() + p + 4, 4);
        if (d.compare(p, 4, "fmt ") == 0 && len >= 16) {
            channels = (unsigned char)d[p + 10] | (unsigned char)d[p + 11] << 8;
            bits = (unsigned char)d[p + 22] | (unsigned char)d[p + 23] << 8;
        } else if (d.compare(p, 4, "data") == 0) {
            if (bits != 16 || channels < 1)
                return false;
            // The sample count is bytes over 2 over channels, capped to what the file holds: a
            // stereo chunk of 8000 bytes gives 2000 samples, keeping only the first 2 bytes of
            // each 4-byte frame.
            size_t n = std::min<size_t>(len, d.size() - p - 8) / 2 / channels;
            out->resize(n);
            for (size_t i = 0; i < n; i++)
                memcpy(&(*out)[i], d.data() + p + 8 + i * 2 * channels, 2);
            return n > 0;
        }
        p += 8 + len + (len & 1);
    }
    return false;
}

} // namespace

} // namespace misim

using namespace misim;

extern "C" {

MI_S32 MI_AI_SetPubAttr(MI_AUDIO_DEV AiDevId, const MI_AUDIO_Attr_t *pstAttr)
{
    MISIM_ENTER();
    if (AiDevId != 0)
        return MI_ERR_INVALID_DEVID;
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    MI_AUDIO_SampleRate_e r = pstAttr->eSamplerate;
    // Only 16-bit samples at 8, 16, 32 or 48 kHz, 1 to 4096 samples per frame and 1 or 2 channels
    // are accepted.
    if ((r != 8000 && r != 16000 && r != 32000 && r != 48000) || pstAttr->eBitwidth != E_MI_AUDIO_BIT_WIDTH_16 ||
        pstAttr->u32PtNumPerFrm == 0 || pstAttr->u32PtNumPerFrm > 4096 || pstAttr->u32ChnCnt == 0 ||
        pstAttr->u32ChnCnt > (MI_U32)kMaxChn)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(ai().mu);
    // GetFrame derives its pacing from these values, so they can't change while the device is
    // enabled.
    if (ai().enabled)
        return MI_ERR_BUSY;
    ai().attr = *pstAttr;
    ai().attr_set = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_GetPubAttr(MI_AUDIO_DEV AiDevId, MI_AUDIO_Attr_t *pstAttr)
{
    MISIM_ENTER();
    if (AiDevId != 0)
        return MI_ERR_INVALID_DEVID;
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> lock(ai().mu);
    if (!ai().attr_set)
        return MI_ERR_NOT_CONFIG;
    *pstAttr = ai().attr;
    return MI_SUCCESS;
}

MI_S32 MI_AI_Enable(MI_AUDIO_DEV AiDevId)
{
    MISIM_ENTER();
    if (AiDevId != 0)
        return MI_ERR_INVALID_DEVID;
    std::lock_guard<std::mutex> lock(ai().mu);
    if (!ai().attr_set)
        return MI_ERR_NOT_CONFIG;
    // Enabling an enabled device changes nothing; a fresh enable restarts the clock and each
    // channel's frame count, so frame 0 is due one period later.
    if (!ai().enabled) {
        ai().enabled = true;
        ai().start = std::chrono::steady_clock::now();
        ai().start_pts = pts_now_us();
        for (auto &c : ai().chn)
            c.next = 0;
    }
    return MI_SUCCESS;
}

MI_S32 MI_AI_Disable(MI_AUDIO_DEV AiDevId)
{
    MISIM_ENTER();
    if (AiDevId != 0)
        return MI_ERR_INVALID_DEVID;
    {
        std::lock_guard<std::mutex> lock(ai().mu);
        ai().enabled = false;
        for (auto &c : ai().chn)
            c.enabled = false;
    }
    // Waiters are woken after the lock is released; their predicate then sees the device off, and
    // MI_AI_GetFrame returns MI_ERR_NOT_PERM.
    ai().cv.notify_all();
    return MI_SUCCESS;
}

MI_S32 MI_AI_EnableChn(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn)
{
    MISIM_ENTER();
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        // MI_AI_Disable turns every channel off, so channels must be enabled again after each
        // device enable.
        if (!ai().enabled)
            return MI_ERR_NOT_PERM;
        c.enabled = true;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_DisableChn(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn)
{
    MISIM_ENTER();
    if (MI_S32 e = check_dev_chn(AiDevId, AiChn))
        return e;
    {
        std::lock_guard<std::mutex> lock(ai().mu);
        ai().chn[AiChn].enabled = false;
    }
    ai().cv.notify_all();
    return MI_SUCCESS;
}

MI_S32 MI_AI_SetVqeAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AUDIO_DEV AoDevId, MI_S32 AoChn,
                        const MI_AI_VqeConfig_t *pstConfig)
{
    MISIM_ENTER();
    if (!pstConfig)
        return MI_ERR_NULL_PTR;
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        // The work rate must equal the configured sample rate.
        if (pstConfig->s32WorkSampleRate != (MI_S32)ai().attr.eSamplerate)
            return MI_ERR_ILLEGAL_PARAM;
        c.vqe = *pstConfig;
        c.vqe_set = true;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_GetVqeAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AI_VqeConfig_t *pstConfig)
{
    MISIM_ENTER();
    if (!pstConfig)
        return MI_ERR_NULL_PTR;
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        if (!c.vqe_set)
            return MI_ERR_NOT_CONFIG;
        *pstConfig = c.vqe;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_EnableVqe(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn)
{
    MISIM_ENTER();
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        // MI_AI_SetVqeAttr must have stored a configuration first.
        if (!c.vqe_set)
            return MI_ERR_NOT_CONFIG;
        c.vqe_on = true;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_DisableVqe(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn)
{
    MISIM_ENTER();
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        c.vqe_on = false;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_SetVqeVolume(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_S32 s32VolumeDb)
{
    MISIM_ENTER();
    if (s32VolumeDb < 0 || s32VolumeDb > 21)
        return MI_ERR_ILLEGAL_PARAM;
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        c.volume = s32VolumeDb;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_SetMute(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_BOOL bMute)
{
    MISIM_ENTER();
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        c.mute = bMute != 0;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_GetFrame(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AUDIO_Frame_t *pstFrm, MI_AUDIO_AecFrame_t *pstAecFrm,
                      MI_S32 s32MilliSec)
{
    MISIM_ENTER();
    if (MI_S32 e = check_dev_chn(AiDevId, AiChn))
        return e;
    if (!pstFrm)
        return MI_ERR_NULL_PTR;
    Ai &a = ai();
    std::unique_lock<std::mutex> lock(a.mu);
    Chn &c = a.chn[AiChn];
    if (!a.enabled || !c.enabled)
        return MI_ERR_NOT_PERM;
    // Only one frame per channel may be out at a time, because the next frame would overwrite the
    // same held buffer.
    if (c.holding)
        return MI_ERR_BUSY;
    // A frame's length in whole microseconds: 320 samples at 16000 Hz give 20000, so frame n is
    // due 20 ms times n+1 after enable.
    uint64_t period_us = (uint64_t)a.attr.u32PtNumPerFrm * 1000000 / a.attr.eSamplerate;
    auto due = a.start + std::chrono::microseconds(period_us * (c.next + 1));
    auto ready = [&] { return !a.enabled || !c.enabled || std::chrono::steady_clock::now() >= due; };
    // A negative timeout loops until the due time or a disable; otherwise the wait ends at the
    // earlier of the due time and the timeout, and a zero timeout checks the predicate without
    // sleeping.
    if (s32MilliSec < 0)
        while (!ready())
            a.cv.wait_until(lock, due);
    else
        a.cv.wait_until(lock, std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(s32MilliSec)),
                        ready);
    if (!a.enabled || !c.enabled)
        return MI_ERR_NOT_PERM;
    // A timeout that ends before the due time does not advance the frame count, so the same frame
    // is asked for again.
    if (std::chrono::steady_clock::now() < due)
        return MI_ERR_BUF_EMPTY;
    int channels = a.attr.eSoundmode == E_MI_AUDIO_SOUND_MODE_STEREO ? 2 : 1;
    generate(a, c, (int)a.attr.u32PtNumPerFrm, channels);
    memset(pstFrm, 0, sizeof *pstFrm);
    pstFrm->eBitwidth = E_MI_AUDIO_BIT_WIDTH_16;
    pstFrm->eSoundmode = a.attr.eSoundmode;
    pstFrm->apVirAddr[0] = c.held.data();
    // Length in bytes counts every interleaved sample: 320 stereo samples give 1280.
    pstFrm->u32Len = (MI_U32)(c.held.size() * 2);
    // Frame n is stamped from the enable clock, not from the time of the call: with 20000 us
    // periods frame 3 gets start_pts + 60000.
    pstFrm->u64TimeStamp = a.start_pts + period_us * c.next;
    pstFrm->u32Seq = (MI_U32)c.next;
    if (pstAecFrm)
        pstAecFrm->bValid = 0;
    c.next++;
    c.holding = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_ReleaseFrame(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AUDIO_Frame_t *pstFrm,
                          MI_AUDIO_AecFrame_t *pstAecFrm)
{
    MISIM_ENTER();
    if (!pstFrm)
        return MI_ERR_NULL_PTR;
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        // Only the frame last returned may be released; its apVirAddr[0] has to match the held
        // buffer.
        if (!c.holding || pstFrm->apVirAddr[0] != c.held.data())
            return MI_ERR_ILLEGAL_PARAM;
        c.holding = false;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_GetAedAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AI_AedConfig_t *pstConfig)
{
    MISIM_ENTER();
    if (!pstConfig)
        return MI_ERR_NULL_PTR;
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        *pstConfig = c.aed;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_SetAedAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, const MI_AI_AedConfig_t *pstConfig)
{
    MISIM_ENTER();
    if (!pstConfig)
        return MI_ERR_NULL_PTR;
    if (pstConfig->eSensitivity > E_MI_AUDIO_AED_SEN_HIGH)
        return MI_ERR_ILLEGAL_PARAM;
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        // The settings can't be replaced while the detector is enabled.
        if (c.aed_on)
            return MI_ERR_BUSY;
        c.aed = *pstConfig;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_EnableAed(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn)
{
    MISIM_ENTER();
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        // No prior MI_AI_SetAedAttr is needed; an unset configuration reads back as all zero.
        c.aed_on = true;
        return MI_SUCCESS;
    });
}

MI_S32 MI_AI_DisableAed(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn)
{
    MISIM_ENTER();
    return on_chn(AiDevId, AiChn, [&](Chn &c) -> MI_S32 {
        // Disabling a detector that is off is refused rather than ignored.
        if (!c.aed_on)
            return MI_ERR_NOT_PERM;
        c.aed_on = false;
        return MI_SUCCESS;
    });
}

int misim_audio_source(const char *wav_path, int tone_hz)
{
    std::vector<int16_t> wav;
    // The file is loaded outside the lock and then swapped in, so a failed load returns -1 and
    // leaves the current source; a null path installs an empty sample set and the tone is used
    // again.
    if (wav_path && !load_wav(tk_path(wav_path), &wav))
        return -1;
    std::lock_guard<std::mutex> lock(ai().mu);
    ai().wav.swap(wav);
    // A tone_hz of zero or less keeps the current frequency.
    if (tone_hz > 0)
        ai().tone_hz = tone_hz;
    return 0;
}

} // extern "C"
