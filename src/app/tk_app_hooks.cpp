// The hooks tovapp installs (see tk_app_hooks.h for each one's default).
#include "tk_app_hooks.h"

#include "iot_client.h"
#include "iot_property_texts.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_client.h"
#include "tk_api_dispatch.h"
#include "tk_api_media_rtsp_server.h"
#include "tk_api_plan.h"
#include "tk_api_setting.h"
#include "tk_app_daynight.h"
#include "tk_app_media_rtsp.h"
#include "tk_app_msg.h"
#include "tk_app_net.h"
#include "tk_app_stream.h"
#include "tk_app_sysset.h"
#include "tk_audio_cfg.h"
#include "tk_client_hooks.h"
#include "tk_daynight.h"
#include "tk_fs_monitor.h"
#include "tk_hdi_aenc.h"
#include "tk_hdi_venc.h"
#include "tk_img_api.h"
#include "tk_jco.h"
#include "tk_jcp.h"
#include "tk_lv.h"
#include "tk_onvif.h"
#include "tk_osd.h"
#include "tk_osd_shape.h"
#include "tk_pub.h"
#include "tk_smallwin.h"
#include "tk_syscfg.h"
#include "tk_syscfg_timer.h"
#include "tov_time.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The encoders' re-create tells the OSD of the new stream sizes.
void osd_update(void) { tk_api_osd_update_osd(); }

int rtsp_push(void *ctx, AVPacket *pkt)
{
    return tk_api_media_rtsp_server_push_packet(static_cast<rtsp_server_context *>(ctx), pkt);
}

int rtsp_stop_for_audio(void)
{
    tk_app_media_rtsp_restart_stop();
    return 0;
}

// Card events reach the main window as its card messages.
void card_status(int event, const tk_storage_info *)
{
    static const struct {
        int event;
        uint32_t code;
    } codes[] = {
        {TK_FS_CARD_INSERTED, SMM_TF_CARD_INSERTED},
        {TK_FS_CARD_REMOVED, SMM_TF_CARD_REMOVED},
        {TK_FS_CARD_ERROR, SMM_TF_CARD_ERROR},
    };
    for (const auto &c : codes)
        if (c.event == event)
            tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), c.code, 0, 0, 0, 0);
}

// The system settings start the timers of each schedule kind; the detection
// alarms close their plan periods; a changed detection plan is reported to the
// cloud.
const tk_api_plan_hooks plan_hooks = {tk_api_sysset_timer_start_callback_get, tk_api_ai_plan_end_clear_kind,
                                      tk_app_daynight_light_fill_set, iot_client_report_detect_param};

// The alarm's voice prompts go to the main window; ONVIF events are wired with
// the ONVIF module.
void alarm_prompt(uint32_t code, int alarm_type)
{
    tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), code, (tk_smallwin_word)alarm_type, 0, 0, 0);
}

// The cloud thing-model client under the client layer; the cell-grid packing
// belongs to the cloud's property texts.
int iot_open(const char *credential, tk_client_iot_event_fn event_cb)
{
    return iot_client_open(credential, 0, event_cb, nullptr);
}
const tk_client_iot_ops iot_ops = {iot_open,
                                   iot_client_set_msg_handler,
                                   iot_client_connect,
                                   iot_client_free,
                                   iot_client_post_property,
                                   iot_client_post_event,
                                   iot_client_set_power_state,
                                   iot_client_query_timestamp,
                                   iot_client_set_time_cb,
                                   iot_client_md_cells_encode};

// The clock takes the cloud's time through the client layer; its callback
// answers a result the client's does not.
std::atomic<tov_time_cloud_cb> cloud_time_cb{nullptr};
void cloud_time(int64_t ms)
{
    tov_time_cloud_cb cb = cloud_time_cb;
    if (cb)
        cb(ms);
}
int cloud_time_set_cb(tov_time_cloud_cb cb)
{
    cloud_time_cb = cb;
    return tk_api_client_set_time_cb(cb ? cloud_time : nullptr);
}

// The cloud's reboots, data resets, log uploads and cache drops are the
// application's; so are the boot state its plans wait for and the shutdown
// plan's start callback.
const tk_client_sys_ops client_sys_ops = {tk_api_sysset_reboot,
                                          tk_api_flash_data_reset,
                                          tk_api_upload_log,
                                          tk_api_sync_drop_caches,
                                          tk_api_is_boot_completed,
                                          tk_api_sysset_shutdown_timer_start_callback};

const tk_api_ai_alarm_hooks alarm_hooks = {tk_onvif_event_begin, tk_onvif_event_end, alarm_prompt};

const tk_audio_cfg_ops audio_ops = {tk_hdi_aenc_mic_enable, tk_hdi_aenc_set_input_dev,   tk_hdi_aenc_set_volume,
                                    tk_hdi_audio_caps_get,  rtsp_stop_for_audio,         tk_app_media_rtsp_restart_start};

// The LAN search's answers to recorders follow the network task's flag.
void lan_search_reply(int open) { tk_api_jco_set_search_reply_flag(open); }

const tk_jco_hooks jco_hooks = {tk_app_net_type_get, tk_app_stream_cb_register, tk_app_upgrade_notify,
                                tk_api_sysset_reboot, tk_api_flash_data_reset,   tk_api_sync_drop_caches};

// The JCP commands read the LAN search's device texts.
void jcp_device_text(int which, char *buf, int len)
{
    static const char *(*const texts[])(void) = {tk_jco_get_devver, tk_jco_get_devname, tk_jco_get_devtype,
                                                 tk_jco_get_device_id};
    if (buf && len > 0 && which >= 0 && which < (int)(sizeof texts / sizeof texts[0]))
        snprintf(buf, (size_t)len, "%s", texts[which]());
}

// A JCP key-frame request goes to the main stream's encoder.
int jcp_acquire_iframe(void) { return tk_hdi_venc_acquire_iframe(tk_app_stream_handle_get(3)); }

const tk_jcp_hooks jcp_hooks = {jcp_device_text,
                                jcp_acquire_iframe,
                                iot_client_report_video,
                                iot_client_report_night_mode_plan,
                                iot_client_report_detect_param,
                                iot_client_report_int_property,
                                tk_api_ai_alarm_timer_start_callback};
int onvif_get_ip(char *buf, unsigned len) { return tk_app_net_get_ip(buf, len); }
void onvif_reboot(const char *caller, int line, int type) { tk_api_sysset_reboot(caller, line, type); }

// The ONVIF side asks the application for its address, network type, address
// changes, reboots and the data reset.
const tk_onvif_app_ops onvif_ops = {onvif_get_ip,
                                    tk_app_net_type_get,
                                    tk_app_net_set_ip_addr,
                                    onvif_reboot,
                                    tk_api_flash_data_reset,
                                    iot_client_report_video,
                                    iot_client_report_night_mode_plan,
                                    iot_client_report_detect_param,
                                    tk_api_ai_alarm_timer_start_callback};

// A Probe sender from WS-Discovery: a maker NVR or another ONVIF client.
int onvif_probe_peer(const char *address, const char *mac, int maker_nvr)
{
    return tk_app_net_set_onvif_searchip_cb(address, mac, maker_nvr ? TK_APP_NET_PROBER_NVR : TK_APP_NET_PROBER_ONVIF);
}

void onvif_netchange(void) { tk_onvif_net_changed(); }

/* The cloud client's reports of changed settings. */

void mirror_report(int) { iot_client_report_image_flip(); }

void daynight_report(const char *property)
{
    static const struct {
        const char *property;
        int (*report)(void);
    } reports[] = {{"FillLight", iot_client_report_fill_light}, {"DayNightMode", iot_client_report_day_night_mode}};
    for (const auto &r : reports)
        if (strcmp(r.property, property) == 0)
            r.report();
}

void net_report(int property, int value) { tk_api_client_iot_report_number_property(property, value); }

} // namespace

void tk_app_hooks_register(void)
{
    tk_pub_reboot_register(tk_api_sysset_reboot);
    tk_storage_start_register(tk_fs_monitor_init);
    tk_api_syscfg_timer_init_register(tk_api_syscfg_timer_init);
    tk_api_syscfg_set_zone_register(tov_TIME_Set_Zone);
    tk_app_sysset_register_plan_load(tk_api_plan_init);
    tk_audio_cfg_register(&audio_ops);
    tk_app_stream_rtsp_register(tk_app_media_rtsp_restart_start, tk_app_media_rtsp_restart_stop);
    tk_api_dispatch_rtsp_push_register(rtsp_push);
    tk_hdi_net_type_register(tk_app_net_type_get);
    tk_rtsp_playback_set_msg_ops(&tk_app_playback_msg_ops);
    tk_fs_card_status_register(card_status);
    tk_api_plan_hooks_register(&plan_hooks);
    tk_api_client_register_sync_handler(tk_api_client_msg_handle_sync);
    tk_hdi_venc_osd_update_register(osd_update);
    tk_jcp_hooks_register(&jcp_hooks);
    tk_app_media_rtsp_cmd_handler_register(tk_api_jcp_rtsp_cb);
    tk_api_ai_alarm_hooks_register(&alarm_hooks);
    tk_client_iot_ops_register(&iot_ops);
    tk_client_lv_ops_register(tk_lv_client_ops());
    tov_TIME_client_hooks_register(cloud_time_set_cb, tk_api_client_iot_query_time);
    tk_client_sys_ops_register(&client_sys_ops);
    tk_osd_pass_register(tk_api_ai_pd_box_timeout);
    tk_onvif_app_ops_register(&onvif_ops);
    tk_onvif_set_probe_peer_callback(onvif_probe_peer);
    tk_app_register_number_report(tk_api_client_iot_report_number_property);
    tk_img_mirror_report_register(mirror_report);
    tk_daynight_report_register(daynight_report);
    tk_app_net_register_report(net_report);
    tk_app_net_register_onvif_netchange(onvif_netchange);
    tk_jco_hooks_register(&jco_hooks);
    tk_app_net_register_reply_flags(tk_onvif_set_search_replay_flag, lan_search_reply);
    tk_api_jco_set_search_reply_cb(tk_app_net_set_onvif_searchip_cb);
}
