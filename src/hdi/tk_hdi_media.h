// The chip's video pipeline: sensor pad 0 -> video input -> pre-processing
// channel 0 with three output ports -> encoder channels 0 (JPEG, port 0),
// 1 (main stream, port 1) and 2 (sub stream, port 2). Brought up once at stream
// set-up after every unit's private memory pool was reserved on the media heap,
// taken down in reverse order at exit.
#pragma once

#include "mi_sys.h"

#include <cstdint>

extern "C" {

// EncType of a stream record.
enum {
    TK_HDI_ENC_H264 = 1,
    TK_HDI_ENC_JPEG = 3,
    TK_HDI_ENC_H265 = 5,
};

// One stream's encoder settings.
typedef struct tk_hdi_stream_ctrl {
    int EncType;     // TK_HDI_ENC_*
    int Width;       // pixels
    int Height;      // pixels
    int KeyInterval; // GOP length in frames
    int Bitrate;     // kbps
    int FrameRate;   // frames per second
    int BitflowType; // bitrate mode; kept, no effect on the encoder
} tk_hdi_stream_ctrl;

typedef struct tk_hdi_venc_init_param {
    uint8_t keep_table; // 0 clears the encoder table
    tk_hdi_stream_ctrl stMainVEncCtrl;
    tk_hdi_stream_ctrl stMinVEncCtrl;
    tk_hdi_stream_ctrl stPictureCfg; // {TK_HDI_ENC_JPEG, 352, 288}
} tk_hdi_venc_init_param;

/* Geometry of the pipeline for the current sensor (tk_media_geometry_init). */
typedef struct {
    int enabled;
    MI_U32 chn, port;
    MI_SYS_BindType_e bind;
    int width, height, depth;
} tk_hdi_vpe_port_geometry;

typedef struct {
    int enabled;
    MI_U32 chn;
    int width, height, depth;
} tk_hdi_divp_geometry;

typedef struct {
    int enabled;
    MI_U32 chn;
    MI_SYS_BindType_e bind;
    int kind; // 2 or 3: H.264/H.265 stream, 4: JPEG
    int width, height;
} tk_hdi_venc_geometry;

typedef struct tk_hdi_media_geometry {
    tk_hdi_vpe_port_geometry vpe[3];
    tk_hdi_divp_geometry divp; // the detection scaler
    tk_hdi_venc_geometry venc[3];
} tk_hdi_media_geometry;

const tk_hdi_media_geometry *tk_hdi_media_geometry_get(void);

// System unit and its time stamp clock; 0.
int tk_hdi_sys_init(void);
// Geometry for the current sensor type, then the memory pools; 0.
int tk_media_geometry_init(void);
// Reserves (create 1) the private pools of every unit on the media heap: 0 or -1.
int config_video_mma(int create);

// Sensor, video input, pre-processing and the three encoder channels: 0, the
// failing chip code, or 16 when pre-processing or the encoders failed.
int tk_hdi_venc_init(const tk_hdi_venc_init_param *param);
// Creates the three encoder channels from the records, sanitising them in place:
// 0, the first failing chip code, or -1 for a null record.
int Module_VENC_Init(tk_hdi_venc_init_param *param);
// Starts encoder channel 0, 1 or 2 and binds it to its pre-processing port.
int Module_VENC_Start(int chn);
// Unbinds, stops and destroys the three encoder channels.
int Module_VENC_Uninit(void);
// Stops the stream threads, then takes the pipeline down; 0.
int tk_hdi_media_uninit(void);

/* Further pre-processing ports and bindings (the detection feed). */
typedef struct {
    MI_U32 chn;
    MI_U16 width, height;
    MI_SYS_PixelFormat_e format;
} ST_VPE_PortInfo_T;

int ST_Vpe_StartPort(MI_U32 port, const ST_VPE_PortInfo_T *info);
int ST_Vpe_StopPort(MI_U32 chn, MI_U32 port);

typedef struct {
    MI_SYS_ChnPort_t src, dst;
    MI_U32 src_fps, dst_fps;
    MI_SYS_BindType_e type;
    MI_U32 param;
} ST_Sys_BindInfo_T;

int ST_Sys_Bind(const ST_Sys_BindInfo_T *bind);
int ST_Sys_UnBind(const ST_Sys_BindInfo_T *bind);

} // extern "C"
