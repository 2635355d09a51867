// Audio input, device 0: capture attributes, channels, voice processing, volume,
// mute, frames paced in real time, and the sound-event detector's attributes.
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the C interface of the simulated audio input unit, device 0 only, with the attribute,
// frame, voice-processing and sound-event structures it copies in and out. Callers set the public
// attributes, enable the device, then enable channels; frames are then taken and released one at a
// time per channel. Every call answers with MI_SUCCESS or an MI_ERR_* code.
typedef MI_S32 MI_AUDIO_DEV;
typedef MI_S32 MI_AI_CHN;

typedef enum {
    E_MI_AUDIO_SAMPLE_RATE_8000 = 8000,
    E_MI_AUDIO_SAMPLE_RATE_16000 = 16000,
    E_MI_AUDIO_SAMPLE_RATE_32000 = 32000,
    E_MI_AUDIO_SAMPLE_RATE_48000 = 48000,
} MI_AUDIO_SampleRate_e;

typedef enum {
    E_MI_AUDIO_BIT_WIDTH_16 = 0,
    E_MI_AUDIO_BIT_WIDTH_24 = 1,
} MI_AUDIO_BitWidth_e;

typedef enum {
    E_MI_AUDIO_SOUND_MODE_MONO = 0,
    E_MI_AUDIO_SOUND_MODE_STEREO = 1,
} MI_AUDIO_SoundMode_e;

typedef enum {
    E_MI_AUDIO_MODE_I2S_MASTER = 0,
    E_MI_AUDIO_MODE_TDM_MASTER = 1,
} MI_AUDIO_Mode_e;

// MI_AI_SetPubAttr accepts only the four listed rates, 16-bit width, 1 to 4096 samples per frame
// and 1 or 2 channels; stereo frames carry each sample twice, interleaved.
typedef struct {
    MI_AUDIO_SampleRate_e eSamplerate;
    MI_AUDIO_BitWidth_e eBitwidth;
    MI_AUDIO_Mode_e eWorkmode;
    MI_AUDIO_SoundMode_e eSoundmode;
    MI_U32 u32FrmNum;       // frames buffered
    MI_U32 u32PtNumPerFrm;  // samples per frame
    MI_U32 u32CodecChnCnt;
    MI_U32 u32ChnCnt;
} MI_AUDIO_Attr_t;

// Filled by MI_AI_GetFrame: only apVirAddr[0] is set, pointing at a buffer the unit owns and
// reuses, and u32Seq counts frames since the device was enabled.
typedef struct {
    MI_AUDIO_BitWidth_e eBitwidth;
    MI_AUDIO_SoundMode_e eSoundmode;
    void *apVirAddr[2];
    MI_U64 u64TimeStamp; // microseconds, the capture time of the first sample
    MI_U32 u32Seq;
    MI_U32 u32Len;       // bytes at apVirAddr[0]
} MI_AUDIO_Frame_t;

// MI_AI_GetFrame always clears bValid when this structure is passed.
typedef struct {
    MI_BOOL bValid;
    MI_AUDIO_Frame_t stRefFrame;
} MI_AUDIO_AecFrame_t;

// Stored per channel; s32WorkSampleRate must equal the device's sample rate.
typedef struct {
    MI_BOOL bHpfOpen;
    MI_BOOL bAnrOpen;
    MI_BOOL bAgcOpen;
    MI_BOOL bEqOpen;
    MI_BOOL bAecOpen;
    MI_U32 u32ChnNum;
    MI_S32 s32WorkSampleRate;
    MI_S32 s32FrameSample;
    MI_S32 s32HpfCutoffHz;
    MI_S32 s32AgcTargetDb;
    MI_S32 s32AgcMaxGainDb;
    MI_S32 s32AnrLevel;
    MI_S16 as16EqGainDb[8];
} MI_AI_VqeConfig_t;

typedef enum {
    E_MI_AUDIO_AED_SEN_LOW = 0,
    E_MI_AUDIO_AED_SEN_MID = 1,
    E_MI_AUDIO_AED_SEN_HIGH = 2,
} MI_AUDIO_AedSensitivity_e;

// An eSensitivity above HIGH is refused, and the settings can't change while the detector is
// enabled.
typedef struct {
    MI_BOOL bEnableNr;
    MI_AUDIO_AedSensitivity_e eSensitivity;
    MI_S32 s32OperatingPoint;
    MI_S32 s32VadThresholdDb;
    MI_S32 s32LsdThresholdDb;
} MI_AI_AedConfig_t;

MI_S32 MI_AI_SetPubAttr(MI_AUDIO_DEV AiDevId, const MI_AUDIO_Attr_t *pstAttr);
MI_S32 MI_AI_GetPubAttr(MI_AUDIO_DEV AiDevId, MI_AUDIO_Attr_t *pstAttr);
MI_S32 MI_AI_Enable(MI_AUDIO_DEV AiDevId);
MI_S32 MI_AI_Disable(MI_AUDIO_DEV AiDevId);
MI_S32 MI_AI_EnableChn(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn);
MI_S32 MI_AI_DisableChn(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn);
MI_S32 MI_AI_SetVqeAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AUDIO_DEV AoDevId, MI_S32 AoChn,
                        const MI_AI_VqeConfig_t *pstConfig);
MI_S32 MI_AI_GetVqeAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AI_VqeConfig_t *pstConfig);
MI_S32 MI_AI_EnableVqe(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn);
MI_S32 MI_AI_DisableVqe(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn);
// Chip volume 0..21 (21 is full scale).
MI_S32 MI_AI_SetVqeVolume(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_S32 s32VolumeDb);
MI_S32 MI_AI_SetMute(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_BOOL bMute);
// Waits for the next frame: s32MilliSec -1 without limit, 0 not at all.
MI_S32 MI_AI_GetFrame(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AUDIO_Frame_t *pstFrm,
                      MI_AUDIO_AecFrame_t *pstAecFrm, MI_S32 s32MilliSec);
// Takes only the frame last returned for the channel; until then, MI_AI_GetFrame on that channel
// answers MI_ERR_BUSY.
MI_S32 MI_AI_ReleaseFrame(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AUDIO_Frame_t *pstFrm,
                          MI_AUDIO_AecFrame_t *pstAecFrm);
MI_S32 MI_AI_GetAedAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, MI_AI_AedConfig_t *pstConfig);
MI_S32 MI_AI_SetAedAttr(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn, const MI_AI_AedConfig_t *pstConfig);
MI_S32 MI_AI_EnableAed(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn);
MI_S32 MI_AI_DisableAed(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChn);

#ifdef __cplusplus
}
#endif
