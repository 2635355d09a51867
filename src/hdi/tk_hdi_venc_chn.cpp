// The three encoder channels on the chip: created from the stream records (after
// bringing each record within what the camera supports), started and bound to
// their pre-processing ports, and unbound and destroyed again.
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"

#include "mi_isp.h"
#include "mi_venc.h"
#include "tk_log.h"

namespace {

// Source rate of every binding and the cap on every stream frame rate.
const int kSensorFps = 25;

// The static binding table: pre-processing port n feeds encoder channel n.
struct venc_binding {
    // teardown_fps is the destination rate used when Module_VENC_Uninit rebuilds the binding to
    // undo it.
    MI_U32 vpe_port, venc_chn;
    MI_SYS_BindType_e mode;
    MI_U32 teardown_fps;
};
// Indexed by encoder channel: 0 is the JPEG channel, real-time; 1 is the main stream, hardware
// ring; 2 is the sub stream, frame based.
const venc_binding kBindings[3] = {
    {0, 0, E_MI_SYS_BIND_TYPE_REALTIME, 5},
    {1, 1, E_MI_SYS_BIND_TYPE_HW_RING, 25},
    {2, 2, E_MI_SYS_BIND_TYPE_FRAME_BASE, 25},
};

// Always from the pre-processing unit's device 0 channel 0 into port 0 of the encoder channel, at
// 25 frames in.
ST_Sys_BindInfo_T binding(const venc_binding &b, MI_U32 devid, MI_U32 dst_fps, MI_U32 param)
{
    return ST_Sys_BindInfo_T{MI_SYS_ChnPort_t{E_MI_MODULE_ID_VPE, 0, 0, b.vpe_port},
                             MI_SYS_ChnPort_t{E_MI_MODULE_ID_VENC, devid, b.venc_chn, 0},
                             (MI_U32)kSensorFps,
                             dst_fps,
                             b.mode,
                             param};
}

// A stream's frame rate within what the sensor gives.
int sanitised_fps(int fps)
{
    // Example: 0 or 30 give 25, 3 gives 5, and 12 stays 12; negative rates also give 5.
    return fps == 0 || fps > kSensorFps ? kSensorFps : fps < 5 ? 5 : fps;
}

// The main stream's frame rate as its channel runs it.
int main_stream_fps(void)
{
    tk_hdi_stream_ctrl stored;
    // Record 1 is the one Module_VENC_Start binds channel 1 with.
    tk_hdi_stored_stream(1, &stored);
    return sanitised_fps(stored.FrameRate);
}

} // namespace

// Rewrites the record in place, so callers that pass their own copy see the corrected values.
void tk_hdi_stream_sanitise(tk_hdi_stream_ctrl *rec, int row)
{
    tk_hdi_stream_ctrl &r = *rec;
    // Width and height may be replaced by the row's default size here.
    tk_hdi_resolution_check(row, &r.Width, &r.Height);
    r.FrameRate = sanitised_fps(r.FrameRate);
    // Example: 0 kbps on row 0 over a wired link (type 1) gives 1536, or 2048 with sensor type 4;
    // other rows always get 1024.
    if (r.Bitrate < 16 || r.Bitrate > 2048) {
        bool large = tk_hdi_sensor_type() == 4;
        if (row != 0)
            r.Bitrate = 1024;
        else if (tk_hdi_net_type_get() == 1)
            r.Bitrate = large ? 2048 : 1536;
        else
            r.Bitrate = large ? 1228 : 921;
    }
    // A key interval above 200 falls to 100, not to 200.
    if (r.KeyInterval > 200)
        r.KeyInterval = 100;
    else if (r.KeyInterval < 5)
        r.KeyInterval = 5;
    if (r.EncType != TK_HDI_ENC_H264 && r.EncType != TK_HDI_ENC_H265)
        r.EncType = TK_HDI_ENC_H265;
    if (r.BitflowType > 2)
        r.BitflowType = 0;
}

namespace {

// Fixed-QP MJPEG at one size; the maximum picture size is set equal to the picture size.
MI_VENC_ChnAttr_t jpeg_attr(const tk_hdi_stream_ctrl &r)
{
    MI_VENC_ChnAttr_t a = {};
    a.stVeAttr.eType = E_MI_VENC_MODTYPE_JPEGE;
    MI_VENC_AttrJpeg_t &j = a.stVeAttr.stAttrJpeg;
    j.u32MaxPicWidth = j.u32PicWidth = (MI_U32)r.Width;
    j.u32MaxPicHeight = j.u32PicHeight = (MI_U32)r.Height;
    j.bByFrame = 1;
    a.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_MJPEGFIXQP;
    return a;
}

// Profile 1 and two B-frames are set only for H.264. QP 30 to 48 matches the fallbacks of
// tk_hdi_venc_set_rc.
MI_VENC_ChnAttr_t stream_attr(const tk_hdi_stream_ctrl &r)
{
    MI_VENC_ChnAttr_t a = {};
    bool h264 = r.EncType == TK_HDI_ENC_H264;
    MI_VENC_AttrH26x_t v = {};
    v.u32MaxPicWidth = v.u32PicWidth = (MI_U32)r.Width;
    v.u32MaxPicHeight = v.u32PicHeight = (MI_U32)r.Height;
    v.bByFrame = 1;
    if (h264) {
        v.u32Profile = 1;
        v.u32BFrameNum = 2;
    }
    MI_VENC_AttrVbr_t vbr = {};
    vbr.u32Gop = (MI_U32)r.KeyInterval;
    vbr.u32SrcFrmRateNum = (MI_U32)r.FrameRate;
    vbr.u32SrcFrmRateDen = 1;
    // The record holds kbps; for example, 1536 becomes 1572864.
    vbr.u32MaxBitRate = (MI_U32)r.Bitrate * 1024;
    vbr.u32MaxQp = 48;
    vbr.u32MinQp = 30;
    a.stVeAttr.eType = h264 ? E_MI_VENC_MODTYPE_H264E : E_MI_VENC_MODTYPE_H265E;
    a.stRcAttr.eRcMode = h264 ? E_MI_VENC_RC_MODE_H264VBR : E_MI_VENC_RC_MODE_H265VBR;
    if (h264) {
        a.stVeAttr.stAttrH264e = v;
        a.stRcAttr.stAttrH264Vbr = vbr;
    } else {
        a.stVeAttr.stAttrH265e = v;
        a.stRcAttr.stAttrH265Vbr = vbr;
    }
    return a;
}

MI_S32 create_channel(MI_U32 chn, const MI_VENC_ChnAttr_t &attr, MI_VENC_InputSrcBufferMode_e input)
{
    MI_U32 devid = 0;
    TK_MEDIA_STEP(MI_VENC_CreateChn(chn, &attr));
    TK_MEDIA_STEP(MI_VENC_GetChnDevid(chn, &devid));
    // Ring half-frame input for the main stream pairs with the hardware-ring binding that
    // Module_VENC_Start gives channel 1.
    MI_VENC_InputSourceConfig_t cfg = {input};
    TK_MEDIA_STEP(MI_VENC_SetInputSourceConfig(chn, &cfg));
    return MI_SUCCESS;
}

// I-frame QP bounds and the QP deltas of a stream channel.
MI_S32 stream_rc_defaults(MI_U32 chn)
{
    // Read-modify-write: only the I-frame QP bounds and QP deltas change, and everything else on
    // the channel stays.
    MI_VENC_ChnAttr_t attr;
    MI_VENC_RcParam_t rc;
    TK_MEDIA_STEP(MI_VENC_GetChnAttr(chn, &attr));
    TK_MEDIA_STEP(MI_VENC_GetRcParam(chn, &rc));
    // Any type other than H.264 is written through the H.265 member.
    MI_VENC_ParamVbr_t &p = attr.stVeAttr.eType == E_MI_VENC_MODTYPE_H264E ? rc.stParamH264Vbr : rc.stParamH265Vbr;
    p.s32IPQPDelta = 0;
    p.s32ChangePos = 80;
    p.u32MaxIQp = 48;
    p.u32MinIQp = 30;
    TK_MEDIA_STEP(MI_VENC_SetRcParam(chn, &rc));
    return MI_SUCCESS;
}

} // namespace

int Module_VENC_Init(tk_hdi_venc_init_param *param)
{
    if (!param)
        return -1;
    tk_log_info("@@@@@@@@@@@ Module_VENC_Init start ...\n");
    // Only the two stream records are sanitised; stPictureCfg goes to the JPEG channel as given.
    tk_hdi_stream_sanitise(&param->stMainVEncCtrl, 0);
    tk_hdi_stream_sanitise(&param->stMinVEncCtrl, 1);
    MI_S32 ret = create_channel(0, jpeg_attr(param->stPictureCfg), E_MI_VENC_INPUT_MODE_NORMAL_FRMBASE);
    // Creation stops at the first failure, so the later channels are left uncreated and that
    // failure's code is returned.
    if (ret == MI_SUCCESS)
        ret = create_channel(1, stream_attr(param->stMainVEncCtrl), E_MI_VENC_INPUT_MODE_RING_HALF_FRM);
    if (ret == MI_SUCCESS)
        ret = create_channel(2, stream_attr(param->stMinVEncCtrl), E_MI_VENC_INPUT_MODE_NORMAL_FRMBASE);
    tk_log_info("@@@@@@@@@@@ Module_VENC_Init end ...\n");
    return ret;
}

int Module_VENC_Start(int chn)
{
    if (chn < 0 || chn > 2)
        return -1;
    tk_log_info("@@@@@@@@@@@ Module_VENC_Start start ...\n");
    MI_U32 devid = 0;
    TK_MEDIA_STEP(MI_VENC_StartRecvPic((MI_U32)chn));
    TK_MEDIA_STEP(MI_VENC_GetChnDevid((MI_U32)chn, &devid));
    tk_hdi_stream_ctrl stored;
    // The JPEG and sub channels both take record 0; only channel 1 takes the main record 1.
    tk_hdi_stored_stream(chn == 1 ? 1 : 0, &stored);
    // Unlike sanitised_fps there is no floor of 5: 3 stays 3, while 0 or 30 give 25.
    int fps = stored.FrameRate < 1 || stored.FrameRate > kSensorFps ? kSensorFps : stored.FrameRate;
    const venc_binding &b = kBindings[chn];
    // Example: a 1080-row main stream gets a ring of 540 rows, half a frame; other modes pass 0.
    MI_U32 param = b.mode == E_MI_SYS_BIND_TYPE_HW_RING ? (MI_U32)stored.Height / 2 : 0;
    ST_Sys_BindInfo_T bind = binding(b, devid, (MI_U32)fps, param);
    TK_MEDIA_STEP(ST_Sys_Bind(&bind));
    if (chn != 0)
        TK_MEDIA_STEP(stream_rc_defaults((MI_U32)chn));
    // One main-stream picture is the longest shutter whichever channel starts
    // (the snapshot channel starts last, at the sub stream's slower rate), the
    // same limit a re-creation sets.
    TK_MEDIA_STEP(tk_hdi_ae_shutter_for_fps(main_stream_fps()));
    tk_log_info("@@@@@@@@@@@ Module_VENC_Start end ...\n");
    return MI_SUCCESS;
}

int Module_VENC_Uninit(void)
{
    MI_S32 first = MI_SUCCESS;
    // Each binding is unbound, stopped and destroyed in table order; the result is what the
    // TK_MEDIA_UNDO steps record in first.
    for (const venc_binding &b : kBindings) {
        MI_U32 devid = 0;
        TK_MEDIA_UNDO(first, MI_VENC_GetChnDevid(b.venc_chn, &devid));
        ST_Sys_BindInfo_T bind = binding(b, devid, b.teardown_fps, 0);
        TK_MEDIA_UNDO(first, ST_Sys_UnBind(&bind));
        TK_MEDIA_UNDO(first, MI_VENC_StopRecvPic(b.venc_chn));
        TK_MEDIA_UNDO(first, MI_VENC_DestroyChn(b.venc_chn));
    }
    return first;
}
