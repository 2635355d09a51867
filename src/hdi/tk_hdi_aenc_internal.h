// The audio layer's state, shared by its channel calls and its capture task.
#pragma once

#include "tk_hdi_aenc.h"
#include "tk_os.h"

#include <atomic>

#define TK_AENC_CHANNELS 2

enum {
    TK_AENC_OPENED = 1,
    TK_AENC_STARTED = 2,
    TK_AENC_STOPPED = 3,
    TK_AENC_CLOSED = 4,
};

// Channel 0 owns the device and the capture task; channel 1 is a raw PCM tap.
// Handle, state, codec and volume are read without the audio mutex (the capture
// task reads the codec at every frame), so they are atomic words.
struct tk_aenc_chn {
    std::atomic<bool> stop{false};
    std::atomic<int> m_handle{-1}; // 0 or 1; -1 free
    std::atomic<int> state{0};
    int device = 0;
    int chn_index = 0;
    int dev_chn_count = 1;
    long task_id = -1;
    bool owner = false;
    tk_hdi_frame_cb cb = nullptr;
    std::atomic<int> m_type{TK_HDI_CODEC_G711A};
    int m_bit_per_sample = 16;
    int m_sample_rate = 16000;
    int channels = 1;
    std::atomic<int> m_volume{TK_HDI_AENC_VOLUME_MAX};
    int m_aec_enable = 1;
    int m_denoise_enable = 0;
};

struct tk_aenc_ctx {
    std::atomic<int> status{0}; // 1 initialised
    int dev_chn_count = 1;
    std::atomic<int> mic_enable{1};
    int m_mic_type = 0; // the chip's audio device
    tk_aenc_chn chn[TK_AENC_CHANNELS];
    tk_handle mutex = 0; // open, start, stop, close, set-callback and every delivery
};

tk_aenc_ctx &tk_aenc(void);

// Brings the audio device up for the owner channel and starts the capture task;
// called under the audio mutex. 0 or 16.
int tk_aenc_device_start(tk_aenc_chn &c);
// Disables the owner's device channels and the device.
void tk_aenc_device_stop(tk_aenc_chn &c);
