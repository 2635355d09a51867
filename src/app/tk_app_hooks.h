// Every hook between modules that tovapp installs, registered in one place: the
// first step of tovapp's start-up. A module that calls through a hook works without it:
// until its hook is registered, the default below holds. As later modules are
// built, their real functions replace the defaults in tk_app_hooks.cpp; nothing
// registers a hook from a static initialiser.
//
// hook                                  default until registered          tovapp registers
// tk_pub_reboot_register                tk_pub_reboot logs, fails (-1)    tk_api_sysset_reboot
// tk_storage_start_register             no storage monitor, 0             tk_fs_monitor_init
// tk_api_syscfg_timer_init_register     schedule files not read (logged)  tk_api_syscfg_timer_init
// tk_api_syscfg_set_zone_register       zone stored, not applied (logged) tov_TIME_Set_Zone
// tk_app_sysset_register_plan_load      plans not loaded (logged)         tk_api_plan_init
// tk_app_register_number_report         number reports not sent (logged)  tk_api_client_iot_report_number_property
// tk_audio_cfg_register                 each operation logs, answers 16   audio capture + RTSP restart
// tk_app_stream_rtsp_register           codec change: RTSP left alone     RTSP restart pair
// tk_api_dispatch_rtsp_push_register    packets for RTSP dropped          tk_api_media_rtsp_server_push_packet
// tk_app_media_rtsp_cmd_handler_register  "CMD" gets no answer            tk_api_jcp_rtsp_cb (JCP commands)
// tk_jcp_hooks_register                 each logs; device texts from the   key frame: the main stream's encoder;
//                                       device information; reports 0     device texts: the LAN search's
//                                                                         (tk_jco_get_*); alarm schedule callback:
//                                                                         tk_api_ai_alarm_timer_start_callback;
//                                                                         reports: iot_client_report_video,
//                                                                         _night_mode_plan, _detect_param, _int_property
// tk_rtsp_playback_set_msg_ops         no playback message made          tk_app_playback_msg_ops
// tk_rtsp_playback_register            no playback message sent          default (client layer's connect::init)
// tk_hdi_venc_osd_update_register       OSD not told of new sizes         tk_api_osd_update_osd
// tk_hdi_net_type_register              network type 0                    tk_app_net_type_get
// tk_img_mirror_report_register         mirror change only logged         iot_client_report_image_flip
// tk_fs_card_status_register            card events only logged           card messages to the main window
// tk_api_plan_hooks_register            each service logs its absence     start callbacks: tk_api_sysset_timer_start_callback_get;
//                                                                         night lights: tk_app_daynight_light_fill_set;
//                                                                         plan-end clears: tk_api_ai_plan_end_clear_kind;
//                                                                         detection report: iot_client_report_detect_param
// tk_api_ai_callbacks_register          detector results ignored (0)      tk_api_ai_alarm_callbacks_install
//                                                                         (start-up step "alarm", before "detectors")
// tk_api_ai_alarm_hooks_register        ONVIF begin/end and the prompt    prompt: post to window 256;
//                                       log once that they are absent     ONVIF: tk_onvif_event_begin/_end
// tk_api_ai_set_alarm_text_sink         alarm texts dropped               tk_app_media_rtsp_send_by_extra_channel
//                                                                         (by the RTSP start, tk_app_media_rtsp_start)
// tk_osd_pass_register                  nothing on an OSD pass            tk_api_ai_pd_box_timeout
// tk_daynight_report_register           "FillLight", "DayNightMode" only  iot_client_report_fill_light,
//                                       logged                            iot_client_report_day_night_mode
// tov_TIME_client_hooks_register        no cloud time                     tk_api_client_set_time_cb (through an adapter
//                                                                         of the result type), tk_api_client_iot_query_time
// tk_app_net_register_reply_flags       search replies not held (logged)  WS-Discovery: tk_onvif_set_search_replay_flag;
//                                                                         LAN search: tk_api_jco_set_search_reply_flag
// tk_jco_hooks_register                 LAN search: network type 0, no    tk_app_net_type_get, tk_app_stream_cb_register,
//                                       reboot, each use logged           tk_app_upgrade_notify, tk_api_sysset_reboot,
//                                                                         tk_api_flash_data_reset, tk_api_sync_drop_caches
// tk_api_jco_set_search_reply_cb        recorders' searches not told      tk_app_net_set_onvif_searchip_cb
// tk_app_net_register_report            "NetworkType" not sent (logged)   tk_api_client_iot_report_number_property
// tk_app_net_register_onvif_netchange   no new announcement (logged)      tk_onvif_net_changed
// tk_onvif_app_ops_register             no address, type 0, no reboot,    address, network type, address set,
//                                       no cloud report (each logged      reboot, data reset of the application;
//                                       once)                             reports: iot_client_report_video,
//                                                                         _night_mode_plan, _detect_param
// tk_onvif_set_probe_peer_callback      Probe senders not reported        tk_app_net_set_onvif_searchip_cb
// The client layer's hooks (src/cloud/tk_client_hooks.h), for when tovapp links it:
// tk_client_iot_ops_register            each call logs once, fails (16);  the cloud thing-model client (iot_client_*);
//                                       login fails, "client" retries 5 s md_cells_encode: iot_client_md_cells_encode
// tk_client_lv_ops_register             each call logs once, fails (16);  tk_lv_client_ops() (the live-view glue)
//                                       viewers get no frames
// tk_client_sys_ops_register            reboot, data reset, log upload,   tk_api_sysset_reboot, tk_api_flash_data_reset,
//                                       cache drop: each logs once, 16;   tk_api_upload_log, tk_api_sync_drop_caches,
//                                       boot not completed (cloud plans   tk_api_is_boot_completed,
//                                       refused)                          tk_api_sysset_shutdown_timer_start_callback
// tk_api_client_register_sync_handler   web RPC requests answered         tk_api_client_msg_handle_sync
//                                       "no callback"                     (the web settings service)
#pragma once

// Called once, before any other start-up step.
void tk_app_hooks_register(void);
