// JCP "vicfg" (picture settings) and "audiocfg" (microphone, volumes, codec).
// Both decide list or set from their own "<word> -act ..." text, and read the
// options only from there on.
#include "tk_jcp_internal.h"

#include "tk_audio_cfg.h"
#include "tk_conv.h"
#include "tk_hdi_aenc.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstdio>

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
    int (*set)(int);
};
const img_option kImgOptions[] = {{"-bright", tk_img_set_brightness},
                                  {"-contrast", tk_img_set_contrast},
                                  {"-saturation", tk_img_set_saturation},
                                  {"-sharpness", tk_img_set_sharpness}};

void img_call(const char *what, int ret)
{
    if (ret != 0)
        tk_log_error("vicfg: %s failed (%d)", what, ret);
}

void vicfg_list(tk_jcp_reply *out)
{
    int mirror = tk_img_get_mirroring(0);
    int reverse = mirror >= 0 && mirror < 4 ? kMirrorToReverse[mirror] : 0;
    int gain = tk_img_get_night_gain(0);
    tk_jcp_reply_printf(out,
                        "[Success]nightluma=%d;bright=%d;contrast=%d;hue=%d;saturation=%d;sharpness=%d;"
                        "lampfrequency=%d;reverse=%d;gain=%d;stren=%d;brightlevel=%d;suppress=%d;\r\n",
                        50, tk_img_get_brightness(0), tk_img_get_contrast(0), 0, tk_img_get_saturation(0),
                        tk_img_get_sharpness(0), 1, reverse, gain < 0 ? 0 : gain * 255 / 100, 128, 3,
                        tk_img_get_hlc(0));
}

void vicfg_set(const std::string &text, size_t from)
{
    const size_t cap = 6; // values of at most 5 characters
    int v;
    for (const img_option &o : kImgOptions)
        if (tk_jcp_opt_int(text, o.name, &v, from, cap)) {
            if (v >= 0 && v <= 255)
                img_call(o.name, o.set(v));
            else
                printf("[%s:%d] %s:param is error\n", __func__, __LINE__, o.name);
        }
    if (tk_jcp_opt_int(text, "-reverse", &v, from, cap)) {
        if (v >= 0 && v <= 3)
            img_call("-reverse", tk_img_set_mirroring(kReverseToMirror[v]));
        else
            printf("[%s:%d] %s:param is error\n", __func__, __LINE__, "reverse");
    }
    if (tk_jcp_opt_int(text, "-gain", &v, from, cap)) {
        if (v >= 0 && v <= 255)
            img_call("-gain", tk_img_set_night_gain(v * 100 / 255));
        else
            printf("[%s:%d] %s:param is error\n", __func__, __LINE__, "gain");
    }
    if (tk_jcp_opt_int(text, "-suppress", &v, from, cap)) {
        if (v >= 0 && v <= 100)
            img_call("-suppress", tk_img_set_hlc(v));
        else
            printf("[%s:%d] %s:param is error\n", __func__, __LINE__, "suppress");
    }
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

// A volume 0..100 as a level 0..10, or -1.
int volume_level(int v)
{
    return v >= 0 && v <= 100 ? (v + 9) / 10 : -1;
}

void aucfg_set(const std::string &text, size_t from)
{
    const size_t cap = 6;
    int v;
    if (tk_jcp_opt_int(text, "-inenable", &v, from, cap)) {
        if (v == 0 || v == 1) {
            if (tk_hdi_aenc_mic_enable(v) == 0)
                tk_api_syscfg_set_sys_mic_enable(v);
            else
                tk_log_error("audiocfg: microphone switch failed");
        } else {
            printf("[%s:%d]param is error\n", __func__, __LINE__);
        }
    }
    if (tk_jcp_opt_int(text, "-inputtype", &v, from, cap) && (v == 0 || v == 1) &&
        tk_hdi_aenc_set_input_dev(v == 1 ? 2 : 1) != 0)
        printf("[%s:%d] set audio_dev FAILED\n", __func__, __LINE__);
    if (tk_jcp_opt_int(text, "-involume", &v, from, cap) && volume_level(v) >= 0) {
        int level = volume_level(v);
        if (tk_hdi_aenc_set_volume(level) != 0)
            tk_log_error("audiocfg: volume %d failed", level);
        tk_api_syscfg_set_sys_mic_volume(level);
    }
    if (tk_jcp_opt_int(text, "-definvolume", &v, from, cap) && volume_level(v) >= 0)
        tk_api_syscfg_set_sys_mic_volume(volume_level(v));
    if (tk_jcp_opt_int(text, "-defoutvolume", &v, from, cap) && volume_level(v) >= 0)
        tk_api_syscfg_set_sys_speaker_volume(volume_level(v));
    if (tk_jcp_opt_int(text, "-codetype", &v, from, cap)) {
        if (v == 1 || v == 2) {
            int codec = v == 1 ? 105 : 104;
            if (tk_hdi_aenc_set_codec(codec) != 0)
                tk_log_error("audiocfg: codec %d failed", codec);
            tk_api_syscfg_set_audio_codec(v == 1 ? "G711A" : "G711U");
        } else {
            printf("[%s:%d]param is error\n", __func__, __LINE__);
        }
    }
}

} // namespace

void tk_api_jcp_rtsp_vicfg_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (own_action(rq.text, "vicfg", &from)) {
    case TK_JCP_LIST:
        return vicfg_list(out);
    case TK_JCP_SET:
        vicfg_set(rq.text, from);
        return tk_jcp_reply_text(out, TK_JCP_SAME);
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
    case TK_JCP_SET:
        aucfg_set(rq.text, from);
        return tk_jcp_reply_text(out, TK_JCP_SAME);
    default:
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
}

// Shared with osdcfg, vgrect and vgline.
int tk_jcp_own_action(const std::string &text, const char *word, size_t *from)
{
    return own_action(text, word, from);
}
