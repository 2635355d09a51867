// Bring-up and teardown of the video pipeline: system unit, sensor, video input
// and pre-processing channel 0 with its three ports, then the encoder channels
// (tk_hdi_venc_chn.cpp). Each chip call is logged as a step; teardown takes down
// only what came up.
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"

#include "mi_isp.h"
#include "mi_sensor.h"
#include "mi_vif.h"
#include "mi_vpe.h"
#include "tk_log.h"
#include "tk_os.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

const MI_U32 kPad = E_MI_SNR_PAD_ID_0;
// The sensor rate, both rates of the input-to-pre-processing binding, and the fallback in
// tk_hdi_ae_shutter_for_fps.
const MI_U32 kSensorFps = 25;
const MI_U32 kVpeChn = 0;
const MI_U32 kRunningMode = 24;

// What is up, so that teardown undoes exactly that.
std::atomic<bool> sys_up{false}, sensor_up{false}, vif_up{false}, vpe_up{false}, venc_up{false};
// Held from the layer check through the pre-processing and encoder bring-up, and across the whole
// teardown. Sensor and video-input bring-up in tk_hdi_venc_init happen before it is taken.
std::mutex init_mu; // one bring-up at a time

MI_SYS_ChnPort_t vif_port(void) { return MI_SYS_ChnPort_t{E_MI_MODULE_ID_VIF, 0, 0, 0}; }
MI_SYS_ChnPort_t vpe_port(MI_U32 port) { return MI_SYS_ChnPort_t{E_MI_MODULE_ID_VPE, 0, kVpeChn, port}; }

ST_Sys_BindInfo_T vif_to_vpe(void)
{
    // Bind and unbind both build the pair here, so they always name the same ports.
    return ST_Sys_BindInfo_T{vif_port(), vpe_port(0), kSensorFps, kSensorFps, E_MI_SYS_BIND_TYPE_REALTIME, 0};
}

// The sensor's raw format as the video input and pre-processing take it.
MI_SYS_PixelFormat_e bayer_format(const MI_SNR_PlaneInfo_t &plane)
{
    // Each precision spans four Bayer orders: precision 2 with order 1 gives base + 9.
    return (MI_SYS_PixelFormat_e)(E_MI_SYS_PIXEL_FRAME_RGB_BAYER_BASE + plane.ePixPrecision * 4 + plane.eBayerId);
}

MI_S32 read_plane(MI_SNR_PlaneInfo_t *plane)
{
    // Cleared first so any field the call leaves unset reads 0.
    memset(plane, 0, sizeof *plane);
    return MI_SNR_GetPlaneInfo((MI_SNR_PAD_ID_e)kPad, 0, plane);
}

// The record of the port: 0 snapshot picture, 1 main stream, 2 sub stream.
const tk_hdi_stream_ctrl &port_record(const tk_hdi_venc_init_param *p, int port)
{
    return port == 0 ? p->stPictureCfg : port == 1 ? p->stMainVEncCtrl : p->stMinVEncCtrl;
}

} // namespace

// Hands ret back unchanged, so TK_MEDIA_STEP and TK_MEDIA_UNDO can test the same value they log.
MI_S32 tk_hdi_media_step(const char *func, int line, MI_S32 ret)
{
    if (ret == MI_SUCCESS)
        tk_log_info("@@@@@@@@@@@@@@@@@@ (%s %d)exec function pass\n", func, line);
    else
        tk_log_error("!!!!!!!!!!!!!!!! [%s %d]exec function failed, error:0x%x\n", func, line, (unsigned)ret);
    return ret;
}

MI_S32 tk_hdi_media_bind_step(const char *func, int line, MI_S32 ret)
{
    if (ret == MI_SUCCESS)
        tk_log_info("############### [%s %d]exec function pass\n", func, line);
    else
        tk_log_error("!!!!!!!!!!!!!! [%s %d]exec function failed, error:%x\n", func, line, (unsigned)ret);
    return ret;
}

int Module_System_Init(void)
{
    MI_SYS_Version_t version;
    MI_U64 pts = 0;
    TK_MEDIA_STEP(MI_SYS_Init());
    // Set right after MI_SYS_Init, so a failure further down still lets teardown call MI_SYS_Exit.
    sys_up = true;
    TK_MEDIA_STEP(MI_SYS_GetVersion(&version));
    tk_log_info("chip version: %s", version.u8Version);
    TK_MEDIA_STEP(MI_SYS_GetCurPts(&pts));
    // Each time stamp step is followed by 200 ms, so the function takes at least 600 ms. The read
    // values are discarded.
    tk_sleep_ms(200);
    TK_MEDIA_STEP(MI_SYS_InitPtsBase(0));
    TK_MEDIA_STEP(MI_SYS_GetCurPts(&pts));
    tk_sleep_ms(200);
    TK_MEDIA_STEP(MI_SYS_SyncPts(0));
    TK_MEDIA_STEP(MI_SYS_GetCurPts(&pts));
    tk_sleep_ms(200);
    return MI_SUCCESS;
}

int Module_System_Uninit(void)
{
    // Cleared before MI_SYS_Exit, so a failed exit is not retried by a later teardown.
    sys_up = false;
    return tk_hdi_media_step(__func__, __LINE__, MI_SYS_Exit());
}

int Module_Sensor_Init(void)
{
    MI_U32 count = 0, fps = 0;
    MI_SNR_Res_t res;
    TK_MEDIA_STEP(MI_SNR_SetPlaneMode((MI_SNR_PAD_ID_e)kPad, 0));
    TK_MEDIA_STEP(MI_SNR_QueryResCount((MI_SNR_PAD_ID_e)kPad, &count));
    // Only lists the modes; a failing index is logged and skipped.
    for (MI_U32 i = 0; i < count; i++) {
        if (MI_SNR_GetRes((MI_SNR_PAD_ID_e)kPad, i, &res) != MI_SUCCESS)
            tk_log_error("!!!!!!!!!!!!!!! Get index[%d] res failed!\n", (int)i);
        else
            tk_log_info("sensor resolution %u: %ux%u %s", i, res.stOutputSize.u16Width, res.stOutputSize.u16Height,
                        res.strResDesc);
    }
    // Always selects mode 0, whatever the list above held.
    TK_MEDIA_STEP(MI_SNR_GetRes((MI_SNR_PAD_ID_e)kPad, 0, &res));
    TK_MEDIA_STEP(MI_SNR_SetRes((MI_SNR_PAD_ID_e)kPad, 0));
    TK_MEDIA_STEP(MI_SNR_Enable((MI_SNR_PAD_ID_e)kPad));
    // Set once enabled, so a failing frame-rate step still leads to MI_SNR_Disable at teardown.
    sensor_up = true;
    TK_MEDIA_STEP(MI_SNR_GetFps((MI_SNR_PAD_ID_e)kPad, &fps));
    TK_MEDIA_STEP(MI_SNR_SetFps((MI_SNR_PAD_ID_e)kPad, kSensorFps));
    return MI_SUCCESS;
}

int Module_Sensor_Uninit(void)
{
    sensor_up = false;
    return tk_hdi_media_step(__func__, __LINE__, MI_SNR_Disable((MI_SNR_PAD_ID_e)kPad));
}

int Module_VIF_Init(void)
{
    MI_SNR_PADInfo_t pad;
    MI_SNR_PlaneInfo_t plane;
    TK_MEDIA_STEP(MI_SNR_GetPadInfo((MI_SNR_PAD_ID_e)kPad, &pad));
    TK_MEDIA_STEP(read_plane(&plane));
    MI_VIF_DevAttr_t dev = {};
    // MIPI pads get MIPI mode; any other interface gets digital-camera mode.
    dev.eIntfMode = pad.eIntfMode == E_MI_SNR_INTF_MIPI ? E_MI_VIF_MODE_MIPI : E_MI_VIF_MODE_DIGITAL_CAMERA;
    dev.eWorkMode = E_MI_VIF_WORK_MODE_RGB_REALTIME;
    dev.u32HdrType = pad.u32HdrMode;
    dev.u32LaneNum = pad.u32LaneNum;
    TK_MEDIA_STEP(MI_VIF_SetDevAttr(0, &dev));
    TK_MEDIA_STEP(MI_VIF_EnableDev(0));
    vif_up = true;
    MI_VIF_ChnPortAttr_t port = {};
    port.stCapRect = plane.stCapRect;
    // The destination size equals the capture window, so the video input does not scale.
    port.stDestSize = {plane.stCapRect.u16Width, plane.stCapRect.u16Height};
    port.ePixFormat = bayer_format(plane);
    TK_MEDIA_STEP(MI_VIF_SetChnPortAttr(0, 0, &port));
    TK_MEDIA_STEP(MI_VIF_EnableChnPort(0, 0));
    return MI_SUCCESS;
}

int Module_VIF_Uninit(void)
{
    MI_S32 first = MI_SUCCESS;
    vif_up = false;
    TK_MEDIA_UNDO(first, MI_VIF_DisableChnPort(0, 0));
    TK_MEDIA_UNDO(first, MI_VIF_DisableDev(0));
    return first;
}

int Module_VPE_Init(const tk_hdi_venc_init_param *param)
{
    MI_SNR_PlaneInfo_t plane;
    TK_MEDIA_STEP(read_plane(&plane));
    MI_VPE_ChannelPara_t para = {};
    TK_MEDIA_STEP(MI_VPE_SetChannelParam(kVpeChn, &para));
    MI_VPE_ChannelAttr_t attr = {};
    // Taken from the records before Module_VENC_Init sanitises them, so the channel maximum
    // follows the caller's main-stream size.
    attr.u16MaxW = (MI_U16)param->stMainVEncCtrl.Width;
    attr.u16MaxH = (MI_U16)param->stMainVEncCtrl.Height;
    attr.ePixFmt = bayer_format(plane);
    attr.eRunningMode = kRunningMode;
    TK_MEDIA_STEP(MI_VPE_CreateChannel(kVpeChn, &attr));
    // Set after creation, so a failing start or bind still destroys the channel at teardown.
    vpe_up = true;
    TK_MEDIA_STEP(MI_VPE_StartChannel(kVpeChn));
    ST_Sys_BindInfo_T bind = vif_to_vpe();
    TK_MEDIA_STEP(ST_Sys_Bind(&bind));
    return MI_SUCCESS;
}

MI_S32 tk_hdi_vpe_port_resize(MI_U32 port, int width, int height)
{
    MI_VPE_PortMode_t mode;
    // Read first so that mode fields not set here keep their current values.
    TK_MEDIA_STEP(MI_VPE_GetPortMode(kVpeChn, port, &mode));
    mode.u16Width = (MI_U16)width;
    mode.u16Height = (MI_U16)height;
    mode.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    mode.eCompressMode = E_MI_SYS_COMPRESS_MODE_NONE;
    TK_MEDIA_STEP(MI_VPE_SetPortMode(kVpeChn, port, &mode));
    return MI_SUCCESS;
}

int Module_VPE_Start(const tk_hdi_venc_init_param *param)
{
    // The first failing port ends the loop and leaves earlier ports enabled; Module_VPE_Uninit
    // disables all three.
    for (MI_U32 port = 0; port < 3; port++) {
        const tk_hdi_stream_ctrl &r = port_record(param, (int)port);
        TK_MEDIA_STEP(tk_hdi_vpe_port_resize(port, r.Width, r.Height));
        MI_SYS_ChnPort_t p = vpe_port(port);
        TK_MEDIA_STEP(MI_SYS_SetChnOutputPortDepth(&p, 0, 2));
        TK_MEDIA_STEP(MI_VPE_EnablePort(kVpeChn, port));
    }
    return MI_SUCCESS;
}

int Module_VPE_Uninit(void)
{
    MI_S32 first = MI_SUCCESS;
    vpe_up = false;
    // Undoes bring-up in reverse: ports, the binding from the video input, then the channel. Every
    // step runs, and the first failure is returned.
    for (MI_U32 port = 0; port < 3; port++)
        TK_MEDIA_UNDO(first, MI_VPE_DisablePort(kVpeChn, port));
    ST_Sys_BindInfo_T bind = vif_to_vpe();
    TK_MEDIA_UNDO(first, ST_Sys_UnBind(&bind));
    TK_MEDIA_UNDO(first, MI_VPE_StopChannel(kVpeChn));
    TK_MEDIA_UNDO(first, MI_VPE_DestroyChannel(kVpeChn));
    return first;
}

MI_S32 tk_hdi_ae_shutter_for_fps(int fps)
{
    MI_ISP_AE_ExpoLimit_t limit;
    TK_MEDIA_STEP(MI_ISP_AE_GetExposureLimit(0, &limit));
    // 30 fps gives 33333 µs. Zero or negative fps falls back to 25 fps, which gives 40000 µs.
    limit.u32MaxShutterUS = 1000000u / (MI_U32)(fps > 0 ? fps : (int)kSensorFps);
    TK_MEDIA_STEP(MI_ISP_AE_SetExposureLimit(0, &limit));
    return MI_SUCCESS;
}

int tk_hdi_sys_init(void)
{
    // The chip result is dropped; callers always get 0.
    Module_System_Init();
    return 0;
}

int tk_hdi_venc_init(const tk_hdi_venc_init_param *param)
{
    if (!param)
        return TK_ERR_FAIL;
    MI_SNR_PADInfo_t pad;
    MI_SNR_PlaneInfo_t plane;
    // Sensor and video input are only brought up if not already up. A failure returns its chip
    // code before the encoder layer is touched.
    if (!sensor_up) {
        TK_MEDIA_STEP(Module_Sensor_Init());
        TK_MEDIA_STEP(MI_SNR_GetPadInfo((MI_SNR_PAD_ID_e)kPad, &pad));
        TK_MEDIA_STEP(read_plane(&plane));
    }
    if (!vif_up) {
        TK_MEDIA_STEP(Module_VIF_Init());
        TK_MEDIA_STEP(read_plane(&plane));
    }
    std::lock_guard<std::mutex> lock(init_mu);
    // A repeated call changes nothing and reports 0.
    if (tk_hdi_venc_inited()) {
        tk_log_error("vencoder has been inited, nothing to do");
        return 0;
    }
    tk_hdi_venc_layer_begin(param->keep_table != 0);
    // A local copy, so Module_VENC_Init sanitises it without altering the caller's record.
    tk_hdi_venc_init_param records = *param;
    int ret = Module_VPE_Init(&records);
    if (ret == MI_SUCCESS)
        ret = Module_VPE_Start(&records);
    if (ret == MI_SUCCESS)
        ret = Module_VENC_Init(&records);
    // Set even when a step failed, so teardown also destroys partly created encoder channels.
    venc_up = true;
    if (ret != MI_SUCCESS) {
        tk_log_error("tk_hdi_vi_dev_init faield with %#x!\n", (unsigned)ret);
        ret = TK_ERR_FAIL;
    }
    // Marked even after a failure, so the stream threads run and report time-outs.
    tk_hdi_venc_layer_end();
    return ret;
}

int tk_hdi_media_uninit(void)
{
    // Stream threads stop first so that no thread holds a picture while the channels go. Units
    // then go down in reverse order of bring-up, each only if its flag says it came up.
    tk_hdi_venc_stop_all();
    tk_hdi_venc_mark_uninit();
    std::lock_guard<std::mutex> lock(init_mu);
    // exchange lets only one teardown run Module_VENC_Uninit.
    if (venc_up.exchange(false))
        Module_VENC_Uninit();
    if (vpe_up)
        Module_VPE_Uninit();
    if (vif_up)
        Module_VIF_Uninit();
    if (sensor_up)
        Module_Sensor_Uninit();
    if (sys_up)
        Module_System_Uninit();
    return 0;
}

// Like tk_hdi_vpe_port_resize plus depth and enable, but for any channel and with the caller's
// pixel format. A null info returns -1 without any chip call.
int ST_Vpe_StartPort(MI_U32 port, const ST_VPE_PortInfo_T *info)
{
    if (!info)
        return -1;
    tk_log_info("xxxxxxxxxxx........ST_Vpe_StartPort......%d  %d....\n", (int)info->chn, (int)port);
    MI_VPE_PortMode_t mode;
    TK_MEDIA_STEP(MI_VPE_GetPortMode(info->chn, port, &mode));
    mode.u16Width = info->width;
    mode.u16Height = info->height;
    mode.ePixelFormat = info->format;
    mode.eCompressMode = E_MI_SYS_COMPRESS_MODE_NONE;
    TK_MEDIA_STEP(MI_VPE_SetPortMode(info->chn, port, &mode));
    MI_SYS_ChnPort_t p{E_MI_MODULE_ID_VPE, 0, info->chn, port};
    TK_MEDIA_STEP(MI_SYS_SetChnOutputPortDepth(&p, 0, 2));
    TK_MEDIA_STEP(MI_VPE_EnablePort(info->chn, port));
    return MI_SUCCESS;
}

// Only disables the port; the caller removes any binding itself.
int ST_Vpe_StopPort(MI_U32 chn, MI_U32 port)
{
    return tk_hdi_media_step(__func__, __LINE__, MI_VPE_DisablePort(chn, port));
}

int ST_Sys_Bind(const ST_Sys_BindInfo_T *b)
{
    // A null binding returns -1 without a chip call; rates, type and param pass through unchanged.
    if (!b)
        return -1;
    return tk_hdi_media_bind_step(__func__, __LINE__,
                                  MI_SYS_BindChnPort2(&b->src, &b->dst, b->src_fps, b->dst_fps, b->type, b->param));
}

int ST_Sys_UnBind(const ST_Sys_BindInfo_T *b)
{
    if (!b)
        return -1;
    return tk_hdi_media_bind_step(__func__, __LINE__, MI_SYS_UnBindChnPort(&b->src, &b->dst));
}
