// Geometry of the pipeline for the current sensor (port and channel sizes,
// binding modes) and the private memory pool every unit gets on the media heap
// before the pipeline comes up. The pools are reserved once and never freed.
#include "tk_hdi_media_internal.h"

#include "mi_sensor.h"
#include "mi_sys.h"
#include "tk_log.h"

#include <cstring>
#include <unistd.h>

namespace {

// Every pool request, of every unit, names this heap; ConfigMMAHeap copies it into the request's
// heap name field.
const char kHeap[] = "mma_heap_name0";
const MI_U32 KiB = 1024;

// Static, so every unit starts disabled until tk_media_geometry_init fills it. A config_video_mma
// call made earlier would only issue the pre-processing device, region, AI and AO requests.
tk_hdi_media_geometry geometry;

// Sensor types 1 and 4 select a 2560x1440 main stream and the kMainLarge buffers. Every other type
// selects 2304x1296 and kMainOther.
bool large_sensor(int type) { return type == 1 || type == 4; }

// Rounds up to a multiple of 4096: 4096 stays 4096, and 4097 becomes 8192.
MI_U32 round_4k(MI_U32 v) { return (v + 4095) & ~4095u; }
// Rounds up to a multiple of 32, for example 1296 to 1312 and 368 to 384.
MI_U32 align32(MI_U32 v) { return (v + 31) & ~31u; }

// Work buffers of one encoder kind, in KiB.
struct venc_parts {
    // Each field is in KiB; config_venc sums all eight and multiplies by KiB.
    MI_U32 rec, mv, fbcty, fbctc, rdo, task, work, inst;
};

// The sums are 7208 KiB for kMainLarge, 5948 KiB for kMainOther and 756 KiB for kSub.
const venc_parts kMainLarge = {6000, 236, 232, 120, 456, 28, 132, 4};
const venc_parts kMainOther = {4916, 196, 188, 108, 376, 28, 132, 4};
const venc_parts kSub = {496, 20, 24, 16, 36, 28, 132, 4};
// All zero, so a JPEG channel's pool is only its output buffer plus 4 KiB.
const venc_parts kJpeg = {0, 0, 0, 0, 0, 0, 0, 0};

// Only these six modules may request a pool. Any other module is rejected with -1 before any chip
// call.
bool supported_module(MI_ModuleId_e m)
{
    static const MI_ModuleId_e kModules[] = {E_MI_MODULE_ID_VPE, E_MI_MODULE_ID_DIVP, E_MI_MODULE_ID_RGN,
                                             E_MI_MODULE_ID_VENC, E_MI_MODULE_ID_AI, E_MI_MODULE_ID_AO};
    for (MI_ModuleId_e k : kModules)
        if (k == m)
            return true;
    return false;
}

// One module's pool request, issued twice (the second answer is the one logged).
int ConfigMMAHeap(MI_SYS_GlobalPrivPoolConfig_t cfg, int create)
{
    if (!supported_module(cfg.eModule)) {
        tk_log_error("!!!!!!!!!!!!! [%s][%d]Err module id,not support!\n", __func__, __LINE__);
        return -1;
    }
    // The same request serves reserving and releasing; the log below calls it alloc or free.
    cfg.bCreate = create;
    snprintf(cfg.szMMAHeapName, sizeof cfg.szMMAHeapName, "%s", kHeap);
    // A failure of this first call is only logged. After a 200 µs pause the identical request is
    // sent again, and only that second result decides between 0 and -1.
    MI_S32 ret = MI_SYS_ConfigPrivateMMAPool(&cfg);
    if (ret != MI_SUCCESS) {
        if (cfg.eModule == E_MI_MODULE_ID_RGN)
            tk_log_error("!!!!!!!!!!!!!!!!!! TEST  {%s_%d} s32Ret=[0x%x]\n", __func__, __LINE__, (unsigned)ret);
        else
            tk_log_error("!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", __func__, __LINE__);
    }
    usleep(200);
    ret = MI_SYS_ConfigPrivateMMAPool(&cfg);
    tk_log_info("[%s] alloc or free:%d ,result is 0x%x,   size(0x%x), ID:%d\n", __func__, create, (unsigned)ret,
                cfg.u32PrivateHeapSize, (int)cfg.eModule);
    return ret == MI_SUCCESS ? 0 : -1;
}

// Zeroes the whole config, so the ring-pool fields stay 0 unless config_vpe_port fills them.
MI_SYS_GlobalPrivPoolConfig_t pool(MI_SYS_PoolType_e type, MI_ModuleId_e module, MI_U32 dev, MI_U32 chn,
                                   MI_U32 port, MI_U32 size)
{
    MI_SYS_GlobalPrivPoolConfig_t cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.eConfigType = type;
    cfg.eModule = module;
    cfg.u32Devid = dev;
    cfg.u32Channel = chn;
    cfg.u32Port = port;
    cfg.u32PrivateHeapSize = size;
    return cfg;
}

// The pre-processing channel's own buffers for a sensor picture of w x h.
MI_U32 vpe_channel_size(MI_U32 w, MI_U32 h)
{
    // Worked example for a 2560x1440 sensor: a = round_4k(11*16*1440) = 253952 and b =
    // round_4k(160*16*1440) = 3686400. With the fixed 232 KiB (237568) the total is 4177920.
    MI_U32 a = round_4k(((((w + 6) >> 3) + 32) >> 5) * 16 * h);
    MI_U32 b = round_4k(((w + 15) >> 4) * 16 * h);
    return a + 232 * KiB + b;
}

int config_vpe_port(const tk_hdi_vpe_port_geometry &p, int create)
{
    MI_U32 w = (MI_U32)p.width, h = (MI_U32)p.height, size;
    MI_SYS_GlobalPrivPoolConfig_t cfg;
    // Ring pool: for 2560x1440 the size is 3*2560*1440/4 = 2764800 with a ring of 720 lines. For
    // 2304x1296, align32 gives 1312 rows and the size is 2267136.
    if (p.bind == E_MI_SYS_BIND_TYPE_HW_RING) {
        size = 3 * w * align32(h) / 4;
        cfg = pool(E_MI_SYS_PER_DEV_PRIVATE_RING_POOL, E_MI_MODULE_ID_VPE, 0, p.chn, p.port, size);
        cfg.u16MaxWidth = (MI_U16)w;
        cfg.u16RingLine = (MI_U16)(h / 2);
    } else if (p.bind == E_MI_SYS_BIND_TYPE_FRAME_BASE) {
        // Sub-stream example: 640x368 with depth 2 gives 3*640*384/2*2 = 737280.
        size = (3 * w * align32(h) / 2) * (MI_U32)p.depth;
        cfg = pool(E_MI_SYS_PER_CHN_PORT_OUTPUT_POOL, E_MI_MODULE_ID_VPE, 0, p.chn, p.port, size);
    } else {
        return -1;
    }
    tk_log_info("[%s][%d]--->>>VPe-port size:0x%x,w:%d,h:%d\n", __func__, __LINE__, size, p.width, p.height);
    return ConfigMMAHeap(cfg, create);
}

int config_venc(const tk_hdi_venc_geometry &v, int create)
{
    bool jpeg = v.kind == 4;
    // Kind 4 is JPEG. Channel 1 takes the main-stream tables for the current sensor, and any other
    // stream channel takes kSub.
    const venc_parts &k = jpeg ? kJpeg : v.chn == 1 ? (large_sensor(tk_hdi_sensor_type()) ? kMainLarge : kMainOther) : kSub;
    MI_U32 pixels = (MI_U32)v.width * (MI_U32)v.height;
    // Half the pixel count, or the full count for pictures of at most 307200 pixels. Examples:
    // 640x368 gives 235520, rounded to 237568; 352x288 gives 102400 plus 4 KiB for JPEG; 2560x1440
    // gives 1843200.
    MI_U32 output = pixels / 2;
    if (pixels <= 307200)
        output *= 2;
    output = round_4k(output) + (jpeg ? 4 * KiB : 0);
    tk_log_info("[%s][%d]--->>>venc_work_size  :  0x%x\n", __func__, __LINE__, k.work * KiB);
    tk_log_info("[%s][%d]--->>>venc_rec_size   :  0x%x\n", __func__, __LINE__, k.rec * KiB);
    tk_log_info("[%s][%d]--->>>venc_mv_size    :  0x%x\n", __func__, __LINE__, k.mv * KiB);
    tk_log_info("[%s][%d]--->>>venc_fbcty_size :  0x%x\n", __func__, __LINE__, k.fbcty * KiB);
    tk_log_info("[%s][%d]--->>>venc_fbctc_size :  0x%x\n", __func__, __LINE__, k.fbctc * KiB);
    tk_log_info("[%s][%d]--->>>venc_rdo_size   :  0x%x\n", __func__, __LINE__, k.rdo * KiB);
    tk_log_info("[%s][%d]--->>>venc_task_size  :  0x%x\n", __func__, __LINE__, k.task * KiB);
    tk_log_info("[%s][%d]--->>>venc_inst_size  :  0x%x\n", __func__, __LINE__, k.inst * KiB);
    tk_log_info("[%s][%d]--->>>VencOutputSize  :  0x%x\n", __func__, __LINE__, output);
    // Large-sensor main stream: 1843200 + 7208 KiB = 9224192.
    MI_U32 size = output + (k.work + k.rec + k.mv + k.fbcty + k.fbctc + k.rdo + k.task + k.inst) * KiB;
    // Each encoder request waits a second first, so the three channels add at least three seconds
    // to config_video_mma.
    sleep(1);
    tk_log_info("[%s][%d]--->>>Venc size:0x%x,w:%d,h:%d\n", __func__, __LINE__, size, v.width, v.height);
    // The JPEG channel asks under device 1 and the streams under device 0, always on port 0.
    return ConfigMMAHeap(pool(E_MI_SYS_PER_CHN_PRIVATE_POOL, E_MI_MODULE_ID_VENC, jpeg ? 1 : 0, v.chn, 0, size),
                         create);
}

} // namespace

const tk_hdi_media_geometry *tk_hdi_media_geometry_get(void)
{
    // Points at the static geometry; its contents are only meaningful after
    // tk_media_geometry_init.
    return &geometry;
}

int tk_media_geometry_init(void)
{
    bool large = large_sensor(tk_hdi_sensor_type());
    int main_w = large ? 2560 : 2304, main_h = large ? 1440 : 1296;
    // The fields are enabled, channel, port, binding, width, height, depth. Port 0 is disabled
    // here, so it gets no pool.
    geometry.vpe[0] = {0, 0, 0, E_MI_SYS_BIND_TYPE_REALTIME, 352, 288, 2};
    geometry.vpe[1] = {1, 0, 1, E_MI_SYS_BIND_TYPE_HW_RING, main_w, main_h, 2};
    // The sub stream's pools hold whole 16-row blocks: 368 rows for its 360.
    geometry.vpe[2] = {1, 0, 2, E_MI_SYS_BIND_TYPE_FRAME_BASE, 640, 368, 2};
    // The detection scaler runs on channel 2 at 352x288 with three buffers.
    geometry.divp = {1, 2, 352, 288, 3};
    // The fields are enabled, channel, binding, kind, width, height.
    geometry.venc[0] = {1, 0, E_MI_SYS_BIND_TYPE_REALTIME, 4, 352, 288};
    geometry.venc[1] = {1, 1, E_MI_SYS_BIND_TYPE_HW_RING, 3, main_w, main_h};
    geometry.venc[2] = {1, 2, E_MI_SYS_BIND_TYPE_FRAME_BASE, 3, 640, 368};
    // Any pool failure is ignored here; the function always returns 0.
    config_video_mma(1);
    return 0;
}

// Requests go in a fixed order: pre-processing device, enabled ports, scaler, region, encoders,
// AI, AO. A failing request does not stop the later ones; it only turns the result into -1.
int config_video_mma(int create)
{
    MI_U32 idx = 0;
    MI_SNR_Res_t res;
    // The device pool is sized from the sensor's current output, so the sensor must already
    // answer. If it doesn't, nothing is requested and -1 is returned.
    MI_S32 ret = MI_SNR_GetCurRes(E_MI_SNR_PAD_ID_0, &idx, &res);
    if (ret != MI_SUCCESS) {
        tk_log_error("!!!!!!!!!!!!!! [%s][%d]--->>>MI_SNR_GetCurRes failed!ret:0x%d\n", __func__, __LINE__, ret);
        return -1;
    }
    MI_U32 w = res.stOutputSize.u16Width, h = res.stOutputSize.u16Height;
    MI_U32 size = vpe_channel_size(w, h);
    tk_log_info("\n[%s][%d]--->>>VPE size:0x%x,w:%d,h:%d\n", __func__, __LINE__, size, (int)w, (int)h);
    int result = ConfigMMAHeap(pool(E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_VPE, 0, 0, 0, size), create);
    for (const tk_hdi_vpe_port_geometry &p : geometry.vpe)
        if (p.enabled && config_vpe_port(p, create) != 0)
            result = -1;
    const tk_hdi_divp_geometry &d = geometry.divp;
    if (d.enabled) {
        // 352*288*3/2 = 152064, rounded to 155648, times a depth of 3 gives 466944.
        size = round_4k((MI_U32)(d.width * d.height * 3 / 2)) * (MI_U32)d.depth;
        tk_log_info("[%s][%d]--->>>Divp size:0x%x,w:%d,h:%d\n", __func__, __LINE__, size, d.width, d.height);
        if (ConfigMMAHeap(pool(E_MI_SYS_PER_CHN_PORT_OUTPUT_POOL, E_MI_MODULE_ID_DIVP, 0, d.chn, 0, size), create))
            result = -1;
    }
    size = 2712 * KiB;
    tk_log_info("[%s][%d]--->>>rgn size:0x%x\n", __func__, __LINE__, size);
    if (ConfigMMAHeap(pool(E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_RGN, 0, 0, 0, size), create))
        result = -1;
    for (const tk_hdi_venc_geometry &v : geometry.venc)
        if (v.enabled && (v.kind == 2 || v.kind == 3 || v.kind == 4) && config_venc(v, create) != 0)
            result = -1;
    // AI and AO both get 128 KiB; size is reused for the AO request.
    size = 128 * KiB;
    tk_log_info("[%s][%d]--->>>AI size:0x%x\n", __func__, __LINE__, size);
    if (ConfigMMAHeap(pool(E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_AI, 0, 0, 0, size), create))
        result = -1;
    tk_log_info("[%s][%d]--->>>AO size:0x%x\n", __func__, __LINE__, size);
    if (ConfigMMAHeap(pool(E_MI_SYS_PER_DEV_PRIVATE_POOL, E_MI_MODULE_ID_AO, 0, 0, 0, size), create))
        result = -1;
    return result;
}
