// The audio settings record: microphone switch, input device, codec and volumes,
// read from the settings store and applied through the audio capture layer.
#pragma once

#include <cstdint>

extern "C" {

// flags0: capability bits 0..3, then which fields are valid; flags1: volumes valid.
enum {
    TK_AUDIO_CFG_MIC_ENABLE = 0x20,
    TK_AUDIO_CFG_CODEC = 0x40,
    TK_AUDIO_CFG_INPUT_DEV = 0x80,
    TK_AUDIO_CFG_MIC_VOLUME = 0x01,     // in flags1
    TK_AUDIO_CFG_SPEAKER_VOLUME = 0x02, // in flags1
};

typedef struct tk_audio_cfg {
    uint8_t flags0;
    uint8_t flags1;
    uint8_t mic_enable;
    int codec;     // 100, 104, 105
    int input_dev; // 1 "MIC", 2 "Line In"
    uint8_t mic_volume; // 0..10
    uint8_t speaker_volume;
} tk_audio_cfg;

int tk_audio_cfg_get(tk_audio_cfg *cfg, int def);
// Applies and stores the valid fields: 0, or 16 when the microphone switch or
// the volume failed (what was done before stays done).
int tk_audio_cfg_set(const tk_audio_cfg *cfg);

// The audio capture layer and the local RTSP server, registered when they are
// built; each default logs that it is not in this build and answers 16.
typedef struct tk_audio_cfg_ops {
    int (*mic_enable)(int flag);
    int (*input_dev)(int dev);
    int (*volume)(int index);
    int (*caps)(uint8_t caps[4]);
    int (*rtsp_stop)(void);
    int (*rtsp_start)(void);
} tk_audio_cfg_ops;
void tk_audio_cfg_register(const tk_audio_cfg_ops *ops);

} // extern "C"
