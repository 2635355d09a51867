// The hooks tovapp installs (see tk_app_hooks.h for each one's default).
#include "tk_app_hooks.h"

#include "tk_api_dispatch.h"
#include "tk_api_media_rtsp_server.h"
#include "tk_api_plan.h"
#include "tk_app_media_rtsp.h"
#include "tk_app_net.h"
#include "tk_app_stream.h"
#include "tk_app_sysset.h"
#include "tk_audio_cfg.h"
#include "tk_fs_monitor.h"
#include "tk_hdi_aenc.h"
#include "tk_hdi_venc.h"
#include "tk_pub.h"
#include "tk_syscfg.h"
#include "tk_syscfg_timer.h"
#include "tov_time.h"

namespace {

int rtsp_push(void *ctx, AVPacket *pkt)
{
    return tk_api_media_rtsp_server_push_packet(static_cast<rtsp_server_context *>(ctx), pkt);
}

int rtsp_stop_for_audio(void)
{
    tk_app_media_rtsp_restart_stop();
    return 0;
}

const tk_audio_cfg_ops audio_ops = {tk_hdi_aenc_mic_enable, tk_hdi_aenc_set_input_dev,   tk_hdi_aenc_set_volume,
                                    tk_hdi_audio_caps_get,  rtsp_stop_for_audio,         tk_app_media_rtsp_restart_start};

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
}
