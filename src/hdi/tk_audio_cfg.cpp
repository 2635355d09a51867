// The audio settings record: read from the settings store, applied through the
// audio capture layer and stored again. The capture layer and the RTSP server
// are registered by their modules; until then their calls are logged and fail.
#include "tk_audio_cfg.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"

#include <initializer_list>
#include <mutex>
#include <utility>

namespace {

// Each default logs that its part is absent and returns TK_ERR_FAIL; caps_absent leaves the array
// untouched, so the capabilities read as none.
int absent_int(const char *what)
{
    tk_log_error("%s: not in this build", what);
    return TK_ERR_FAIL;
}

int mic_enable_absent(int) { return absent_int("audio microphone switch"); }
int input_dev_absent(int) { return absent_int("audio input device switch"); }
int volume_absent(int) { return absent_int("audio volume"); }
int caps_absent(uint8_t *) { return absent_int("audio capabilities"); }
int rtsp_stop_absent(void) { return absent_int("rtsp server stop"); }
int rtsp_start_absent(void) { return absent_int("rtsp server start"); }

std::mutex ops_mu;
tk_audio_cfg_ops ops = {mic_enable_absent, input_dev_absent, volume_absent,
                        caps_absent,       rtsp_stop_absent, rtsp_start_absent};

// The table is copied under the lock and its functions are called after the lock is released, so a
// registration during a set affects only later calls.
tk_audio_cfg_ops current_ops(void)
{
    std::lock_guard<std::mutex> lock(ops_mu);
    return ops;
}

template <typename F> void take(F &slot, F fn)
{
    // A null entry keeps the previous function, so a module can register only the calls it has.
    if (fn)
        slot = fn;
}

// A code the capture layer offers: its capability bit is set.
bool offered(const uint8_t caps[4], const char *what, int code, std::initializer_list<std::pair<int, int>> bits)
{
    for (const auto &b : bits)
        if (b.first == code && caps[b.second])
            return true;
    tk_log_error("%s %d is not offered, refused", what, code);
    return false;
}

} // namespace

void tk_audio_cfg_register(const tk_audio_cfg_ops *o)
{
    if (!o)
        return;
    std::lock_guard<std::mutex> lock(ops_mu);
    take(ops.mic_enable, o->mic_enable);
    take(ops.input_dev, o->input_dev);
    take(ops.volume, o->volume);
    take(ops.caps, o->caps);
    take(ops.rtsp_stop, o->rtsp_stop);
    take(ops.rtsp_start, o->rtsp_start);
}

int tk_audio_cfg_get(tk_audio_cfg *cfg, int def)
{
    if (!cfg)
        return TK_ERR_FAIL;
    tk_audio_cfg_ops o = current_ops();
    *cfg = tk_audio_cfg{};
    uint8_t caps[4] = {0, 0, 0, 0};
    // The capability call's result is ignored. For example, caps {1,0,1,0} sets flags0 bits 0 and
    // 2, giving 0x05, and the validity bits below make it 0xE5.
    o.caps(caps);
    for (int i = 0; i < 4; i++)
        if (caps[i])
            cfg->flags0 |= (uint8_t)(1u << i);
    cfg->mic_enable = (uint8_t)tk_api_syscfg_get_sys_mic_enable(def);
    char text[64] = "";
    tk_api_syscfg_get_audio_in_dev(text, sizeof text, def);
    cfg->input_dev = tk_conv_audio_input_from_name(text);
    // text is emptied so that a codec getter that writes nothing is not read as the input device
    // name.
    text[0] = '\0';
    tk_api_syscfg_get_audio_codec(text, sizeof text, def);
    cfg->codec = tk_conv_codec_from_name(text);
    cfg->mic_volume = (uint8_t)tk_api_syscfg_get_sys_mic_volume(def);
    cfg->speaker_volume = (uint8_t)tk_api_syscfg_get_sys_speaker_volume(def);
    cfg->flags0 |= TK_AUDIO_CFG_MIC_ENABLE | TK_AUDIO_CFG_CODEC | TK_AUDIO_CFG_INPUT_DEV;
    cfg->flags1 = TK_AUDIO_CFG_MIC_VOLUME | TK_AUDIO_CFG_SPEAKER_VOLUME;
    return 0;
}

int tk_audio_cfg_fits(const tk_audio_cfg *cfg)
{
    if (!cfg)
        return 0;
    uint8_t caps[4] = {0, 0, 0, 0};
    current_ops().caps(caps);
    // Only fields marked valid are checked, in this order, and the first that does not fit ends
    // the check with 0.
    if ((cfg->flags0 & TK_AUDIO_CFG_MIC_ENABLE) && !tk_limit_fits(TK_LIMIT_AUDIO_MIC_SWITCH, cfg->mic_enable))
        return 0;
    // Input 1 needs caps[2] and input 2 needs caps[3]; any other input is refused. Codec 105 needs
    // caps[0] and 104 needs caps[1], so codec 100 is never offered.
    if ((cfg->flags0 & TK_AUDIO_CFG_INPUT_DEV) && !offered(caps, "audio input", cfg->input_dev, {{1, 2}, {2, 3}}))
        return 0;
    if ((cfg->flags0 & TK_AUDIO_CFG_CODEC) && !offered(caps, "audio codec", cfg->codec, {{105, 0}, {104, 1}}))
        return 0;
    if ((cfg->flags1 & TK_AUDIO_CFG_MIC_VOLUME) && !tk_limit_fits(TK_LIMIT_AUDIO_MIC_VOLUME, cfg->mic_volume))
        return 0;
    return !(cfg->flags1 & TK_AUDIO_CFG_SPEAKER_VOLUME) ||
           tk_limit_fits(TK_LIMIT_AUDIO_SPEAKER_VOLUME, cfg->speaker_volume);
}

int tk_audio_cfg_set(const tk_audio_cfg *cfg)
{
    // Fitting is checked first, so a record with one bad field applies nothing.
    if (!cfg || !tk_audio_cfg_fits(cfg))
        return TK_ERR_FAIL;
    tk_audio_cfg_ops o = current_ops();
    if (cfg->flags0 & TK_AUDIO_CFG_MIC_ENABLE) {
        // A refused microphone switch returns at once: the later fields are neither applied nor
        // stored, and the store keeps the old switch.
        if (o.mic_enable(cfg->mic_enable) != 0) {
            tk_log_error("failed");
            return TK_ERR_FAIL;
        }
        tk_api_syscfg_set_sys_mic_enable(cfg->mic_enable);
    }
    if (cfg->flags0 & TK_AUDIO_CFG_INPUT_DEV) {
        // This board has one microphone input: the switch refuses, the name is kept.
        if (o.input_dev(cfg->input_dev) != 0)
            tk_log_error("failed");
        // The device name is stored whatever the switch returned.
        tk_api_syscfg_set_audio_in_dev(tk_conv_audio_input_name(cfg->input_dev));
    }
    if (cfg->flags0 & TK_AUDIO_CFG_CODEC) {
        // The RTSP server is stopped around the codec change, and the stored codec is written in
        // between; neither server call's result is checked.
        o.rtsp_stop();
        tk_api_syscfg_set_audio_codec(tk_conv_codec_name(cfg->codec));
        o.rtsp_start();
    }
    int ret = 0;
    if (cfg->flags1 & TK_AUDIO_CFG_MIC_VOLUME) {
        // A volume failure only sets the result; the speaker volume below is still stored.
        if (o.volume(cfg->mic_volume) != 0) {
            tk_log_error("failed");
            ret = TK_ERR_FAIL;
        } else {
            tk_api_syscfg_set_sys_mic_volume(cfg->mic_volume);
        }
    }
    // Nothing plays through a speaker on this board: its volume is kept for the
    // pages and the cloud, which read it back.
    if (cfg->flags1 & TK_AUDIO_CFG_SPEAKER_VOLUME)
        tk_api_syscfg_set_sys_speaker_volume(cfg->speaker_volume);
    return ret;
}
