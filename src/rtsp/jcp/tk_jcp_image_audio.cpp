// JCP "vicfg" (picture settings) and "audiocfg" (microphone, volumes, codec).
// Both decide list or set from their own "<word> -act ..." text, and read the
// options only from there on.
#include "tk_jcp_internal.h"

#include "tk_audio_cfg.h"
#include "tk_conv.h"
#include "tk_hdi_aenc.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <vector>

namespace {

// Where the set's options start, or npos when the text is not "<word> -act set".
// list: the text is "<word> -act list". Anything else is answered with an error.
int own_action(const std::string &text, const char *word, size_t *from)
{
    std::string set = std::string(word) + " -act set", list = std::string(word) + " -act list";
    size_t at = text.find(set);
    if (at != std::string::npos) {
        *from = at;
        return TK_JCP_SET;
    }
    return text.find(list) != std::string::npos ? TK_JCP_LIST : -1;
}

// JCP reverse codes and the processor's mirror modes, both ways.
const int kReverseToMirror[4] = {0, 2, 3, 1};
const int kMirrorToReverse[4] = {0, 3, 1, 2};

struct img_option {
    const char *name;
    tk_limit limit;
    int (*get)(int);
    int (*set)(int);
};
const img_option kImgOptions[] = {
    {"-bright", TK_LIMIT_IMG_BRIGHTNESS, tk_img_get_brightness, tk_img_set_brightness},
    {"-contrast", TK_LIMIT_IMG_CONTRAST, tk_img_get_contrast, tk_img_set_contrast},
    {"-saturation", TK_LIMIT_IMG_SATURATION, tk_img_get_saturation, tk_img_set_saturation},
    {"-sharpness", TK_LIMIT_IMG_SHARPNESS, tk_img_get_sharpness, tk_img_set_sharpness},
    {"-suppress", TK_LIMIT_IMG_HLC, tk_img_get_hlc, tk_img_set_hlc},
};
// Shown by the list, never applied: a set may send them back, not change them.
const struct {
    const char *name;
    int listed;
} kImgFixed[] = {{"-nightluma", 50}, {"-hue", 0}, {"-lampfrequency", 1}, {"-stren", 128}, {"-brightlevel", 3}};

// One setting a set changes: the call that applies it (to the device and, when
// the device took it, the store) with the new value, and with the old one to
// put it back.
struct apply_step {
    const char *what;
    int (*set)(int);
    int value, old;
};

// Applies the steps in order. One that fails puts back those before it, so
// that a set holds whole or not at all: false, logged.
bool apply_steps(const std::vector<apply_step> &steps)
{
    for (size_t i = 0; i < steps.size(); i++) {
        int ret = steps[i].set(steps[i].value);
        if (ret == 0)
            continue;
        tk_log_error("jcp: %s %d failed (%d), the set is put back", steps[i].what, steps[i].value, ret);
        while (i-- > 0)
            if (steps[i].set(steps[i].old) != 0)
                tk_log_error("jcp: %s back to %d failed", steps[i].what, steps[i].old);
        return false;
    }
    return true;
}

// The list's gain (0..255) from the stored one (0..100), and back to the
// nearest: a listed gain sent back is the stored one again.
int gain_listed(int stored) { return stored < 0 ? 0 : stored * 255 / 100; }
int gain_stored(int listed) { return (listed * 100 + 127) / 255; }

int reverse_listed(void)
{
    int mirror = tk_img_get_mirroring(0);
    return mirror >= 0 && mirror < 4 ? kMirrorToReverse[mirror] : 0;
}

void vicfg_list(tk_jcp_reply *out)
{
    tk_jcp_reply_printf(out,
                        "[Success]nightluma=%d;bright=%d;contrast=%d;hue=%d;saturation=%d;sharpness=%d;"
                        "lampfrequency=%d;reverse=%d;gain=%d;stren=%d;brightlevel=%d;suppress=%d;\r\n",
                        50, tk_img_get_brightness(0), tk_img_get_contrast(0), 0, tk_img_get_saturation(0),
                        tk_img_get_sharpness(0), 1, reverse_listed(), gain_listed(tk_img_get_night_gain(0)), 128, 3,
                        tk_img_get_hlc(0));
}

// The picture set, read whole first: the values that change and pass their
// range, or false (nothing applied) when one does not.
bool vicfg_set(const std::string &text, size_t from)
{
    tk_jcp_opts o = tk_jcp_opts_of(text, from);
    int values[sizeof kImgOptions / sizeof *kImgOptions];
    bool change[sizeof kImgOptions / sizeof *kImgOptions] = {};
    for (size_t i = 0; i < sizeof kImgOptions / sizeof *kImgOptions; i++)
        change[i] = tk_jcp_changed(o, kImgOptions[i].name, kImgOptions[i].get(0), &values[i]) &&
                    tk_jcp_check(o, tk_limit_fits(kImgOptions[i].limit, values[i]), kImgOptions[i].name);
    int reverse = 0, gain = 0;
    bool new_reverse = tk_jcp_changed(o, "-reverse", reverse_listed(), &reverse) &&
                       tk_jcp_check(o, tk_limit_fits(TK_LIMIT_IMG_MIRROR, reverse), "reverse");
    bool new_gain = tk_jcp_changed(o, "-gain", gain_listed(tk_img_get_night_gain(0)), &gain) &&
                    tk_jcp_check(o, tk_limit_fits(TK_LIMIT_IMG_GAIN, gain), "gain");
    for (const auto &f : kImgFixed)
        tk_jcp_fixed(o, f.name, f.listed);
    if (!o.ok)
        return false;
    std::vector<apply_step> steps;
    for (size_t i = 0; i < sizeof kImgOptions / sizeof *kImgOptions; i++)
        if (change[i])
            steps.push_back({kImgOptions[i].name, kImgOptions[i].set, values[i], kImgOptions[i].get(0)});
    if (new_reverse)
        steps.push_back({"-reverse", tk_img_set_mirroring, kReverseToMirror[reverse], tk_img_get_mirroring(0)});
    if (new_gain)
        steps.push_back({"-gain", tk_img_set_night_gain, gain_stored(gain), tk_img_get_night_gain(0)});
    return apply_steps(steps);
}

int codec_code(int codec)
{
    return codec == 105 ? 1 : codec == 104 ? 2 : 0;
}

void aucfg_list(tk_jcp_reply *out)
{
    tk_audio_cfg cur{}, def{};
    tk_audio_cfg_get(&cur, 0);
    tk_audio_cfg_get(&def, 1);
    tk_jcp_reply_printf(out,
                        "[Success]inenable=%d;inputtype=%d;involume=%d;outvolume=%d;definvolume=%d;"
                        "defoutvolume=%d;codetype=%d;armbps=%d;\r\n",
                        cur.mic_enable, cur.input_dev == 2 ? 1 : 0, cur.mic_volume * 10, cur.speaker_volume * 10,
                        def.mic_volume * 10, def.speaker_volume * 10, codec_code(cur.codec), 1);
}

// A volume in percent as a level 0..10.
int volume_level(int v) { return (v + 9) / 10; }

// The sound set over the stored record, in the order the tools' sets take
// effect: the microphone switch, the input, the volumes (the default ones are
// the stored ones too, listed from the shipped file), the codec. Only what
// differs from the list changes; the whole record must fit
// (tk_audio_cfg_fits) before anything is applied.
bool aucfg_read(const std::string &text, size_t from, tk_audio_cfg *cfg)
{
    tk_audio_cfg cur{}, def{};
    tk_audio_cfg_get(&cur, 0);
    tk_audio_cfg_get(&def, 1);
    *cfg = cur;
    cfg->flags0 &= 0x0f; // capabilities only: no field valid yet
    cfg->flags1 = 0;
    tk_jcp_opts o = tk_jcp_opts_of(text, from);
    int v = 0;
    if (tk_jcp_changed(o, "-inenable", cur.mic_enable, &v)) {
        cfg->mic_enable = v;
        cfg->flags0 |= TK_AUDIO_CFG_MIC_ENABLE;
    }
    if (tk_jcp_changed(o, "-inputtype", cur.input_dev == 2 ? 1 : 0, &v)) {
        tk_jcp_check(o, v == 0 || v == 1, "inputtype");
        cfg->input_dev = v == 1 ? 2 : 1;
        cfg->flags0 |= TK_AUDIO_CFG_INPUT_DEV;
    }
    const struct {
        const char *name;
        int listed;
        int tk_audio_cfg::*field;
        uint8_t bit;
    } volumes[] = {{"-involume", cur.mic_volume * 10, &tk_audio_cfg::mic_volume, TK_AUDIO_CFG_MIC_VOLUME},
                   {"-outvolume", cur.speaker_volume * 10, &tk_audio_cfg::speaker_volume, TK_AUDIO_CFG_SPEAKER_VOLUME},
                   {"-definvolume", def.mic_volume * 10, &tk_audio_cfg::mic_volume, TK_AUDIO_CFG_MIC_VOLUME},
                   {"-defoutvolume", def.speaker_volume * 10, &tk_audio_cfg::speaker_volume,
                    TK_AUDIO_CFG_SPEAKER_VOLUME}};
    for (const auto &vol : volumes)
        if (tk_jcp_changed(o, vol.name, vol.listed, &v) &&
            tk_jcp_check(o, tk_limit_fits(TK_LIMIT_JCP_VOLUME, v), vol.name)) {
            cfg->*vol.field = volume_level(v);
            cfg->flags1 |= vol.bit;
        }
    if (tk_jcp_changed(o, "-codetype", codec_code(cur.codec), &v)) {
        tk_jcp_check(o, v == 1 || v == 2, "codetype");
        cfg->codec = v == 1 ? 105 : 104;
        cfg->flags0 |= TK_AUDIO_CFG_CODEC;
    }
    tk_jcp_fixed(o, "-amrbps", 1);
    return o.ok && tk_audio_cfg_fits(cfg);
}

// Each sound setting: applied to the capture layer, then stored when it took
// it. The codec is switched at the capture layer and stored here: the record's
// own setter restarts the RTSP server, which runs this very command.
int mic_enable_set(int on)
{
    int ret = tk_hdi_aenc_mic_enable(on);
    if (ret == 0)
        tk_api_syscfg_set_sys_mic_enable(on);
    return ret;
}

int input_set(int dev)
{
    // One microphone input on this board: the layer refuses any switch.
    int ret = tk_hdi_aenc_set_input_dev(dev);
    if (ret == 0)
        tk_api_syscfg_set_audio_in_dev(tk_conv_audio_input_name(dev));
    else
        printf("[%s:%d] set audio_dev FAILED\n", __func__, __LINE__);
    return ret;
}

int mic_volume_set(int level)
{
    int ret = tk_hdi_aenc_set_volume(level);
    if (ret == 0)
        tk_api_syscfg_set_sys_mic_volume(level);
    return ret;
}

int speaker_volume_set(int level)
{
    tk_api_syscfg_set_sys_speaker_volume(level);
    return 0;
}

int codec_set(int codec)
{
    int ret = tk_hdi_aenc_set_codec(codec);
    if (ret == 0)
        tk_api_syscfg_set_audio_codec(tk_conv_codec_name(codec));
    return ret;
}

// Applies what aucfg_read found changed over the stored record cur, in the
// order the tools' sets take effect; one the capture layer refuses puts back
// those before it.
bool aucfg_apply(const tk_audio_cfg &cfg, const tk_audio_cfg &cur)
{
    const struct {
        bool on;
        apply_step step;
    } rows[] = {
        {(cfg.flags0 & TK_AUDIO_CFG_MIC_ENABLE) != 0, {"inenable", mic_enable_set, cfg.mic_enable, cur.mic_enable}},
        {(cfg.flags0 & TK_AUDIO_CFG_INPUT_DEV) != 0, {"inputtype", input_set, cfg.input_dev, cur.input_dev}},
        {(cfg.flags1 & TK_AUDIO_CFG_MIC_VOLUME) != 0, {"involume", mic_volume_set, cfg.mic_volume, cur.mic_volume}},
        {(cfg.flags1 & TK_AUDIO_CFG_SPEAKER_VOLUME) != 0,
         {"outvolume", speaker_volume_set, cfg.speaker_volume, cur.speaker_volume}},
        {(cfg.flags0 & TK_AUDIO_CFG_CODEC) != 0, {"codetype", codec_set, cfg.codec, cur.codec}},
    };
    std::vector<apply_step> steps;
    for (const auto &r : rows)
        if (r.on)
            steps.push_back(r.step);
    return apply_steps(steps);
}

} // namespace

void tk_api_jcp_rtsp_vicfg_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (own_action(rq.text, "vicfg", &from)) {
    case TK_JCP_LIST:
        return vicfg_list(out);
    case TK_JCP_SET:
        return tk_jcp_reply_text(out, vicfg_set(rq.text, from) ? TK_JCP_SAME : TK_JCP_ERROR);
    default:
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
}

void tk_api_jcp_rtsp_aucfg_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (own_action(rq.text, "audiocfg", &from)) {
    case TK_JCP_LIST:
        return aucfg_list(out);
    case TK_JCP_SET: {
        tk_audio_cfg cfg{}, cur{};
        tk_audio_cfg_get(&cur, 0);
        bool held = aucfg_read(rq.text, from, &cfg) && aucfg_apply(cfg, cur);
        return tk_jcp_reply_text(out, held ? TK_JCP_SAME : TK_JCP_ERROR);
    }
    default:
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
}

// Shared with osdcfg, vgrect and vgline.
int tk_jcp_own_action(const std::string &text, const char *word, size_t *from)
{
    return own_action(text, word, from);
}
