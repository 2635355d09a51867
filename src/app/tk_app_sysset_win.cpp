// The settings window (1536): setting commands and queries. Commands that carry a
// parameter block hand it to the action, which reads the request's msg_id and
// body, and give it back afterwards; the value commands carry their value in p2
// (or p3) and send no reply.
#include "tk_app_service_win.h"

#include "tk_app_dispatch.h"
#include "tk_app_msg.h"
#include "tk_app_net.h"
#include "tk_app_sysset.h"
#include "tk_app_win_table.h"
#include "tk_hdi_aenc.h"
#include "tk_hdi_isp.h"
#include "tk_log.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"

namespace {

// Turning the microphone on sets both the hardware volume and the stored microphone volume to this
// value, so a level stored before the switch is overwritten.
const int kMicSwitchVolume = 5; // the volume a switched-on microphone starts with

// The command's p2 word holds the parameter block's address; a zero word gives a null block, which
// every caller checks before reading msg_id or body.
tk_app_msg_param *block_of(tk_smallwin_word p2)
{
    return reinterpret_cast<tk_app_msg_param *>(p2);
}

// Only p1 carries a value, widened through intptr_t into a word; the other three words are sent as
// zero.
void post_main(uint32_t code, int p1)
{
    tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), code, (tk_smallwin_word)(intptr_t)p1, 0, 0, 0);
}

// An action that reads the block's msg_id: (session, msg_id, value in p3).
typedef int (*value_action)(int session, const char *msg_id, int value);

// Runs a block command's action and gives the block back.
void with_block(tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3, value_action action)
{
    // The action reads block->msg_id while it builds its reply, so the block is freed only after
    // the action returns.
    tk_app_msg_param *block = block_of(p2);
    // Without a block nothing runs and no reply is sent, because the reply needs the block's
    // msg_id.
    if (!block) {
        tk_log_error("---->> tk_app_sysset_win_proc: command without parameters");
        return;
    }
    // The session comes from p1 and the value from p3. Query actions take the value too but ignore
    // it.
    action(tk_app_win_int(p1), block->msg_id, tk_app_win_int(p3));
    tk_app_msg_param_free(block);
}

// These three wrappers give the two-argument query actions the value_action shape, so with_block
// can run them.
int get_ability(int session, const char *msg_id, int)
{
    return tk_app_sysset_get_ability(session, msg_id);
}

int get_config(int session, const char *msg_id, int)
{
    return tk_app_sysset_get_config(session, msg_id);
}

int get_alarm_plan(int session, const char *msg_id, int)
{
    return tk_app_sysset_get_alarm_plan(session, msg_id);
}

// Used for the card-format command: the block is freed and nothing else happens, so no reply is
// sent.
int no_action(int, const char *, int)
{
    return 0;
}

void on_access_mode(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    // The mode comes from p3, not from the block; the block supplies only msg_id.
    with_block(p1, p2, p3, tk_app_sysset_set_access_mode);
}

void on_password(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word)
{
    // Unlike with_block, a missing block is dropped here without a log line.
    tk_app_msg_param *block = block_of(p2);
    if (!block)
        return;
    // Both passwords are read from the block in place and stay valid until the free below.
    tk_app_sysset_set_password(tk_app_win_int(p1), block->body.password.old_password,
                               block->body.password.new_password, block->msg_id);
    tk_app_msg_param_free(block);
}

void on_image_inversion(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    with_block(p1, p2, p3, tk_app_sysset_set_image_inversion);
    // The flip value is reported to the cloud from p3 even when the action fails, and only after
    // the reply has gone out.
    tk_app_number_report(TK_REPORT_IMAGE_FLIP, tk_app_win_int(p3));
}

void on_get_ability(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    with_block(p1, p2, p3, get_ability);
}

void on_get_config(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    with_block(p1, p2, p3, get_config);
}

void on_get_alarm_plan(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    with_block(p1, p2, p3, get_alarm_plan);
}

// The timer commands: the action takes over the body's list; the block is given
// back with whatever list is left.
typedef int (*timer_action)(int session, const char *msg_id, tk_app_timer_body *body);

void with_timer_block(tk_smallwin_word p1, tk_smallwin_word p2, timer_action action)
{
    // Also returns silently when there is no block.
    tk_app_msg_param *block = block_of(p2);
    if (!block)
        return;
    // The body is passed by address inside the block. The action takes its timer list and sets
    // body->timers to null on every path, so the block is released without that list.
    action(tk_app_win_int(p1), block->msg_id, &block->body.timer);
    // This uses release rather than free: the block goes back with whatever list is left in it.
    tk_app_msg_param_release(block);
}

void on_alarm_plan(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word)
{
    with_timer_block(p1, p2, tk_app_sysset_set_alarm_plan);
}

void on_pvr_timer(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word)
{
    with_timer_block(p1, p2, tk_app_sysset_set_pvr_timer);
}

void on_tf_format(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    with_block(p1, p2, p3, no_action);
}

void on_md_enable(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    with_block(p1, p2, p3, tk_app_sysset_set_md_enable);
}

void on_md_level(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    with_block(p1, p2, p3, tk_app_sysset_set_md_level);
}

void on_config_wifi(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    // A missing block is dropped silently and nothing reaches the network layer.
    tk_app_msg_param *block = block_of(p2);
    if (!block)
        return;
    // The SSID and password are passed straight from the block, which is freed only after the call
    // returns.
    tk_app_net_config_wifi(block->body.wifi.ssid, block->body.wifi.password);
    tk_app_msg_param_free(block);
}

// Both volumes are levels 0..10, the microphone's steps.
bool volume_ok(int volume)
{
    // Both ends are included: 0 and TK_HDI_AENC_VOLUME_MAX pass, and one past the maximum is
    // logged and refused.
    if (volume >= 0 && volume <= TK_HDI_AENC_VOLUME_MAX)
        return true;
    tk_log_error("---->> tk_app_sysset_win_proc: volume %d is not in 0..%d", volume, TK_HDI_AENC_VOLUME_MAX);
    return false;
}

void on_mic_volume(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    // The value travels in p2. A refused value leaves both the stored volume and the encoder
    // unchanged.
    int volume = tk_app_win_int(p2);
    if (!volume_ok(volume))
        return;
    tk_api_syscfg_set_sys_mic_volume(volume);
    tk_hdi_aenc_set_volume(volume);
    // Only after the volume is stored and applied is the main window told, with p1 set to 0.
    post_main(SMM_SYS_DI, 0);
}

// Stored only: this board plays nothing through a speaker.
void on_speaker_volume(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    // The value is stored only when it passes the range check; nothing is applied to hardware.
    int volume = tk_app_win_int(p2);
    if (volume_ok(volume))
        tk_api_syscfg_set_sys_speaker_volume(volume);
}

// The switch commands take 0 or 1; any other value changes nothing (the cloud
// refuses it before it sends the command; logged by the check).
void on_wdr_enable(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    int enable = tk_app_win_int(p2);
    if (!tk_limit_fits(TK_LIMIT_CLOUD_SWITCH, enable))
        return;
    // The level is not part of the command. It is read from the read-only configuration, so only
    // the on/off state changes.
    int level = tk_api_syscfg_get_ro_sys_wide_dynamic_level();
    tk_log_info("---->> tk_app_sysset_win_proc: SMM_SYSSET_WDR_ENABLE:%d level:%d", enable, level);
    tk_api_syscfg_set_sys_wide_dynamic_enable(enable);
    // The limit check above has let through only 0 or 1, so the narrowing to uint8_t loses
    // nothing. The DRC is set on channel 0.
    tk_hdi_isp_set_drc(0, (uint8_t)enable, level);
}

void on_error_light(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    // p2 is read three times, and the same value is checked, stored, and forwarded to the main
    // window as p1.
    if (!tk_limit_fits(TK_LIMIT_CLOUD_SWITCH, tk_app_win_int(p2)))
        return;
    tk_api_syscfg_set_error_light_switch(tk_app_win_int(p2));
    post_main(SMM_SYS_ERROR_LIGHT_SWITCH, tk_app_win_int(p2));
}

void on_status_light(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    // Same pattern as the error light: check, store, then tell the main window.
    if (!tk_limit_fits(TK_LIMIT_CLOUD_SWITCH, tk_app_win_int(p2)))
        return;
    tk_api_syscfg_set_status_light_switch(tk_app_win_int(p2));
    post_main(SMM_SYS_STATUS_LIGHT_SWITCH, tk_app_win_int(p2));
}

void on_mic_switch(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    int enable = tk_app_win_int(p2);
    // This check uses the microphone's own limit, not the cloud switch limit used by the other
    // switches.
    if (!tk_limit_fits(TK_LIMIT_AUDIO_MIC_SWITCH, enable))
        return;
    tk_api_syscfg_set_sys_mic_enable(enable);
    if (enable) {
        tk_hdi_aenc_set_volume(kMicSwitchVolume);
        tk_api_syscfg_set_sys_mic_volume(kMicSwitchVolume);
    } else {
        // Switching off mutes only the hardware and leaves the stored volume as it was; switching
        // on again still resets it to kMicSwitchVolume.
        tk_hdi_aenc_set_volume(0);
    }
}

void on_power_control(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word p3)
{
    // p2 is the switch and p3 the timer enable; no block is involved and no reply is sent. A
    // non-zero switch reboots the camera unless it is already on.
    tk_app_sysset_power_control(tk_app_win_int(p2), tk_app_win_int(p3));
}

// Each case pairs a message code with its logged name, its logging mode and its handler.
// SMM_CREATE and SMM_TICK are listed with no handler.
const tk_app_win_case sysset_cases[] = {
    {SMM_SYSSET_SET_ASSESS_MODE, "SMM_SYSSET_SET_ASSESS_MODE", TK_WIN_LOG_NAME, on_access_mode},
    {SMM_SYSSET_SET_PASSWORD, "SMM_SYSSET_SET_PASSWORD", TK_WIN_LOG_NAME, on_password},
    {SMM_SYSSET_SET_IMAGE_INVERSION, "SMM_SYSSET_SET_IMAGE_INVERSION", TK_WIN_LOG_NAME, on_image_inversion},
    {SMM_SYSSET_GET_ABILITY, "SMM_SYSSET_GET_ABILITY", TK_WIN_LOG_NAME, on_get_ability},
    {SMM_SYSSET_GET_CONFIG, "SMM_SYSSET_GET_CONFIG", TK_WIN_LOG_NAME, on_get_config},
    {SMM_SYSSET_GET_ALARM_PLAN, "SMM_SYSSET_GET_ALARM_PLAN", TK_WIN_LOG_NAME, on_get_alarm_plan},
    {SMM_SYSSET_SET_ALARM_PLAN, "SMM_SYSSET_SET_ALARM_PLAN", TK_WIN_LOG_NAME, on_alarm_plan},
    {SMM_SYSSET_SET_PVR_TIMER, "SMM_SYSSET_SET_PVR_TIMER", TK_WIN_LOG_NAME, on_pvr_timer},
    {SMM_SYSSET_SET_TF_FORMAT, "SMM_SYSSET_SET_TF_FORMAT", TK_WIN_LOG_NAME, on_tf_format},
    {SMM_SYSSET_SET_MD_ENABLE, "SMM_SYSSET_SET_MD_ENABLE", TK_WIN_LOG_NAME, on_md_enable},
    {SMM_SYSSET_SET_MD_LEVEL, "SMM_SYSSET_SET_MD_LEVEL", TK_WIN_LOG_NAME, on_md_level},
    {SMM_SYSSET_CONFIG_WIFI, "SMM_SYSSET_CONFIG_WIFI", TK_WIN_LOG_NAME, on_config_wifi},
    {SMM_SYSSET_SPEAKER_VOLUME, "SMM_SYSSET_SPEAKER_VOLUME", TK_WIN_LOG_VALUE, on_speaker_volume},
    {SMM_SYSSET_MIC_VOLUME, "SMM_SYSSET_MIC_VOLUME", TK_WIN_LOG_VALUE, on_mic_volume},
    {SMM_SYSSET_WDR_ENABLE, "SMM_SYSSET_WDR_ENABLE", TK_WIN_LOG_SELF, on_wdr_enable},
    {SMM_SYSSET_ERROR_LIGHT_SWITCH, "SMM_SYSSET_ERROR_LIGHT_SWITCH", TK_WIN_LOG_VALUE, on_error_light},
    {SMM_SYSSET_STATUS_LIGHT_SWITCH, "SMM_SYSSET_STATUS_LIGHT_SWITCH", TK_WIN_LOG_VALUE, on_status_light},
    {SMM_SYSSET_MIC_SWITCH, "SMM_SYSSET_MIC_SWITCH", TK_WIN_LOG_VALUE, on_mic_switch},
    {SMM_SYSSET_POWER_CONTROL, "SMM_SYSSET_POWER_CONTROL", TK_WIN_LOG_NAME, on_power_control},
    {SMM_CREATE, "SMM_CREATE", TK_WIN_LOG_NAME, nullptr},
    {SMM_TICK, "SMM_TICK", TK_WIN_LOG_NAME, nullptr},
};

} // namespace

void tk_app_sysset_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                            tk_smallwin_word p3, tk_smallwin_word)
{
    // The table and its element count go to tk_app_win_run together; the sixth word is never
    // passed on.
    tk_app_win_run("tk_app_sysset_win_proc", sysset_cases, sizeof sysset_cases / sizeof sysset_cases[0], win, code,
                   p1, p2, p3);
}

void tk_app_sysset_win_create(void)
{
    tk_log_info("---->> tk_app_sysset_win_create ENTER");
    // Registers this window procedure under TK_WIN_SYSSET. Commands posted to that window reach
    // the handlers above only after this call.
    tk_smallwin_create(0, TK_WIN_SYSSET, "tk_sysset_win", tk_app_sysset_win_proc);
    tk_log_info("---->> tk_app_sysset_win_create EXIT");
}
