// Re-creation of the encoder channels when the stored encoder settings changed:
// runs on a stream thread between two waits. Both stream threads keep running;
// the rebuild waits until neither holds a picture of the old channels.
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"
#include "tk_venc_settings.h"

#include "mi_venc.h"
#include "tk_log.h"
#include "tk_os.h"

#include <mutex>

namespace {

// Hook run after each rebuild; when none is registered, the rebuild only logs.
std::atomic<void (*)(void)> osd_update{nullptr};

// Logs each way the channel differs from the stored settings; true when it does.
bool stream_differs(const MI_VENC_ChnAttr_t &a, const tk_hdi_stream_ctrl &want)
{
    bool h264 = a.stVeAttr.eType == E_MI_VENC_MODTYPE_H264E;
    const MI_VENC_AttrH26x_t &v = h264 ? a.stVeAttr.stAttrH264e : a.stVeAttr.stAttrH265e;
    const MI_VENC_AttrVbr_t &r = h264 ? a.stRcAttr.stAttrH264Vbr : a.stRcAttr.stAttrH265Vbr;
    // Example: 1536 kbps is compared as 1572864.
    MI_U32 w = (MI_U32)want.Width, h = (MI_U32)want.Height, bps = (MI_U32)want.Bitrate * 1024;
    bool size = v.u32PicWidth != w || v.u32PicHeight != h || v.u32MaxPicWidth != w || v.u32MaxPicHeight != h;
    bool rate = r.u32Gop != (MI_U32)want.KeyInterval || r.u32SrcFrmRateNum != (MI_U32)want.FrameRate ||
                r.u32MaxBitRate != bps;
    if (size)
        tk_log_info("recreate change {%s_%d}\n", __func__, __LINE__);
    if (rate && !h264)
        tk_log_info("recreate change {%s_%d} %d-%d %d-%d %d-%d\n", __func__, __LINE__, (int)r.u32Gop,
                    want.KeyInterval, (int)r.u32SrcFrmRateNum, want.FrameRate, (int)r.u32MaxBitRate, (int)bps);
    else if (rate)
        tk_log_info("recreate change {%s_%d}\n", __func__, __LINE__);
    return size || rate;
}

} // namespace

void tk_hdi_venc_osd_update_register(void (*fn)(void))
{
    osd_update = fn;
}

int tk_venc_recreate(void)
{
    tk_log_info("strat recreate venc {%s_%d}\n", __func__, __LINE__);
    MI_VENC_ChnAttr_t main_attr, sub_attr;
    // Channels 1 and 2 are the main and sub streams; if either is unreadable, the call ends before
    // any rebuild.
    if (MI_VENC_GetChnAttr(1, &main_attr) != MI_SUCCESS || MI_VENC_GetChnAttr(2, &sub_attr) != MI_SUCCESS) {
        tk_log_error("recreate: channel attributes unreadable {%s_%d}", __func__, __LINE__);
        return TK_ERR_FAIL;
    }
    tk_hdi_stream_ctrl main_ctrl, sub_ctrl;
    QZ_GetVedioMainStreamParam2(0, &main_ctrl);
    QZ_GetVedioMinStreamParam2(0, &sub_ctrl);
    // Both are evaluated before the check so each logs its own differences; the stored records are
    // compared as stored, before tk_hdi_stream_sanitise.
    bool main_differs = stream_differs(main_attr, main_ctrl);
    bool sub_differs = stream_differs(sub_attr, sub_ctrl);
    int ret = 0;
    if (main_differs || sub_differs)
        ret = tk_hdi_vi_vpss_restart(&main_ctrl, &sub_ctrl);
    tk_log_info("end recreate venc {%s_%d}\n", __func__, __LINE__);
    return ret;
}

int tk_hdi_vi_vpss_restart(const tk_hdi_stream_ctrl *main_ctrl, const tk_hdi_stream_ctrl *sub_ctrl)
{
    if (!main_ctrl || !sub_ctrl)
        return -1;
    tk_hdi_venc_init_param p = {};
    p.keep_table = 1;
    p.stMainVEncCtrl = *main_ctrl;
    p.stMinVEncCtrl = *sub_ctrl;
    // The snapshot channel is always rebuilt at 352x288.
    p.stPictureCfg = {TK_HDI_ENC_JPEG, 352, 288, 0, 0, 0, 0};
    tk_hdi_stream_sanitise(&p.stMainVEncCtrl, 0);
    tk_hdi_stream_sanitise(&p.stMinVEncCtrl, 1);

    // Exclusive: waits until no reader holds a picture of the old channels, and keeps new readers
    // out until all three channels are started again.
    std::unique_lock<std::shared_mutex> lock(tk_hdi_venc_picture_lock());
    MI_S32 first = MI_SUCCESS;
    // The ports are resized only after every channel is unbound and destroyed.
    TK_MEDIA_UNDO(first, Module_VENC_Uninit());
    // The frame codec is updated before the new channels exist, from the sanitised main record.
    tk_hdi_venc_frame_codec_set(p.stMainVEncCtrl.EncType == TK_HDI_ENC_H265 ? TK_HDI_CODEC_H265 : TK_HDI_CODEC_H264);
    TK_MEDIA_UNDO(first, tk_hdi_vpe_port_resize(1, p.stMainVEncCtrl.Width, p.stMainVEncCtrl.Height));
    TK_MEDIA_UNDO(first, tk_hdi_vpe_port_resize(2, p.stMinVEncCtrl.Width, p.stMinVEncCtrl.Height));
    TK_MEDIA_UNDO(first, Module_VENC_Init(&p));
    for (int chn = 0; chn < 3; chn++)
        TK_MEDIA_UNDO(first, Module_VENC_Start(chn));
    // Released before the on-screen display hook, so the hook never runs under the exclusive lock.
    lock.unlock();
    if (void (*fn)(void) = osd_update.load())
        fn();
    else
        tk_log_error("tk_api_osd_update_osd: not in this build");
    // This rate has been through tk_hdi_stream_sanitise, so it lies between 5 and 25.
    TK_MEDIA_UNDO(first, tk_hdi_ae_shutter_for_fps(p.stMainVEncCtrl.FrameRate));
    return first;
}
