// Audio capture: the microphone through the chip's audio input, encoded to G.711
// A-law or mu-law, or passed as 16-bit PCM, and delivered frame by frame to the
// callback registered for the channel. Channel 0 owns the device and the capture
// task "aenc_task_0"; channel 1 is a tap that receives the raw PCM frames.
// Also the input volume, the sound-event detector's parameters and the audio
// capability bytes. Every call answers 0 on success, 16 before tk_hdi_aenc_init
// ("did not inited") and for a handle without a context ("get error ctx").
#pragma once

#include "tk_hdi_frame.h"

#include <cstdint>

extern "C" {

#define TK_HDI_AENC_VOLUME_MAX 10

// What tk_hdi_aenc_open takes.
typedef struct {
    int codec;       // TK_HDI_CODEC_PCM, _G711U or _G711A
    int mic_enable;  // 0 sends G.711 silence instead of the microphone
    int sample_rate; // 8000 or 16000; 0 keeps the current rate (16000)
} tk_hdi_aenc_param;

// The channel's attributes, as tk_hdi_aenc_get reports them.
typedef struct {
    int type;           // codec
    int bit_per_sample; // 16
    int sample_rate;    // 16000
    int channels;       // 1
    int volume;         // volume index 0..10
    int aec_enable;     // 1
    int denoise_enable; // 0
} tk_hdi_aenc_info;

// Once per process; a second call answers 0.
int tk_hdi_aenc_init(void);
// Stops and closes both channels and undoes tk_hdi_aenc_init.
int tk_hdi_aenc_term(void);
// Takes channel 0 when free, else channel 1; *handle gets its number.
int tk_hdi_aenc_open(int *handle, const tk_hdi_aenc_param *param);
// Channel 0 brings the device up and starts the capture task.
int tk_hdi_aenc_start(int handle);
int tk_hdi_aenc_stop(int handle);
int tk_hdi_aenc_close(int handle);
// NULL removes the callback. A delivery never races this call.
int tk_hdi_aenc_set_callback(int handle, tk_hdi_frame_cb cb);
int tk_hdi_aenc_get(int handle, tk_hdi_aenc_info *info);

// Volume index 0..10 of channel 0 (0 mutes the microphone); above 10: 16.
int tk_hdi_aenc_set_volume(int index);
// Codec of channel 0, taken by the capture task at the next frame; -1 when
// channel 0 is not open.
int tk_hdi_aenc_set_codec(int codec);
// Microphone on (1) or off (0); 16 when channel 0 is not open.
int tk_hdi_aenc_mic_enable(int enable);
// The board has one microphone input only: always 16.
int tk_hdi_aenc_set_input_dev(int dev);
// The chip's audio device and the handle of channel 0; 16 when it is closed.
int tk_hdi_aenc_get_dev_handle(int *dev, int *handle);
// Four capability bytes: 1, 1, 1, 0. 1 for NULL.
int tk_hdi_audio_caps_get(uint8_t caps[4]);

// Sound-event detector parameters: the sensitivity level (0..2) and a word kept
// for the caller.
typedef struct {
    int level;
    int reserved;
} tk_hdi_aed_param;

int tk_hdi_aed_get_param(tk_hdi_aed_param *param);
// Stores the parameters (the detector is never started here).
int tk_hdi_aed_set_param(const tk_hdi_aed_param *param);
// The detector is idle: 16.
int tk_hdi_aed_stop(void);
// The detector is idle: 16.
int tk_hdi_aed_term(void);

} // extern "C"
