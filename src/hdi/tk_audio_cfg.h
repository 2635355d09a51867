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
    int mic_enable;
    int codec;     // 100, 104, 105
    int input_dev; // 1 "MIC", 2 "Line In"
    int mic_volume; // 0..10
    int speaker_volume;
} tk_audio_cfg;

int tk_audio_cfg_get(tk_audio_cfg *cfg, int def);
// Whether the camera can hold the valid fields: the microphone switch and
// volumes within tk_setting_limits.h, and a codec and input that the capture
// layer offers (the capability bits of tk_audio_cfg_get: bit 0 G.711 A-law,
// bit 1 G.711 u-law, bit 2 microphone, bit 3 line in). 1, or 0 (logged).
int tk_audio_cfg_fits(const tk_audio_cfg *cfg);
// Applies and stores the valid fields: 0, or 16 when the microphone switch or
// the volume failed (what was done before stays done); a record that does not
// fit (tk_audio_cfg_fits) is refused whole, with nothing applied or stored.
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
