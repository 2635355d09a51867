// Shared inside the media layer: the step log of every chip call, the units'
// bring-up and teardown, and the state the encoder files share.
#pragma once

#include "mi_common.h"
#include "tk_hdi_frame.h"
#include "tk_hdi_media.h"

#include <atomic>
#include <cstdint>
#include <shared_mutex>

// Logs one chip call of a module step, pass or fail, and hands its result on.
MI_S32 tk_hdi_media_step(const char *func, int line, MI_S32 ret);
MI_S32 tk_hdi_media_bind_step(const char *func, int line, MI_S32 ret);

// A bring-up step: the first failure ends the function with its code.
#define TK_MEDIA_STEP(call)                                                                        \
    do {                                                                                           \
        MI_S32 step_ret_ = tk_hdi_media_step(__func__, __LINE__, (call));                          \
        if (step_ret_ != MI_SUCCESS)                                                               \
            return step_ret_;                                                                      \
    } while (0)
// A teardown step: every step runs; first keeps the first failure.
#define TK_MEDIA_UNDO(first, call)                                                                 \
    do {                                                                                           \
        MI_S32 step_ret_ = tk_hdi_media_step(__func__, __LINE__, (call));                          \
        if (step_ret_ != MI_SUCCESS && (first) == MI_SUCCESS)                                      \
            (first) = step_ret_;                                                                   \
    } while (0)

/* Units (tk_hdi_media_pipeline.cpp) */
int Module_System_Init(void);
int Module_System_Uninit(void);
int Module_Sensor_Init(void);
int Module_Sensor_Uninit(void);
int Module_VIF_Init(void);
int Module_VIF_Uninit(void);
int Module_VPE_Init(const tk_hdi_venc_init_param *param);
int Module_VPE_Start(const tk_hdi_venc_init_param *param);
int Module_VPE_Uninit(void);
// Brings a stream record within the camera's limits (row 0 main, 1 sub).
void tk_hdi_stream_sanitise(tk_hdi_stream_ctrl *r, int row);
// Size of one port of pre-processing channel 0 (read mode, change, write back).
MI_S32 tk_hdi_vpe_port_resize(MI_U32 port, int width, int height);
// Longest shutter of the exposure limit: 1,000,000 / fps microseconds.
MI_S32 tk_hdi_ae_shutter_for_fps(int fps);

/* Encoder layer state (tk_hdi_venc.cpp) */
// One open video channel. The table mutex guards the plain fields; the stream
// thread reads run and callback without it.
struct tk_hdi_venc_info {
    uint8_t in_use = 0;
    std::atomic<uint8_t> run{0};
    int m_h_venc = -1;
    int venc_code_id = 0;
    int resolution = 0;
    std::atomic<tk_hdi_frame_cb> callback{nullptr};
    long task_id = -1;
};
// Encoder channel of a stream handle: 1 for handle 0, else 2.
inline MI_U32 tk_hdi_venc_chn_of(int handle) { return handle == 0 ? 1 : 2; }
// The entry of handle while it is in use (logs and null otherwise).
tk_hdi_venc_info *tk_hdi_venc_entry(int handle);
void tk_hdi_venc_task_proc(void *arg);
// The stream handle whose thread this is (-1 on other threads).
extern thread_local int tk_hdi_venc_thread_handle;
bool tk_hdi_venc_inited(void);
void tk_hdi_venc_layer_begin(bool keep_table); // clears the table unless kept
void tk_hdi_venc_layer_end(void);              // marks the layer initialised
void tk_hdi_venc_frame_codec_set(int codec);
int tk_hdi_venc_frame_codec(void);
// Stops and joins every stream thread (exit).
void tk_hdi_venc_stop_all(void);
// Held shared by whoever holds a picture of an encoder channel (stream threads,
// snapshots), exclusively by whoever destroys and re-creates the channels.
std::shared_mutex &tk_hdi_venc_picture_lock(void);

int tk_hdi_sensor_type(void);
// The stored settings of a stream (1 main, 0 sub), resolution checked.
void tk_hdi_stored_stream(int sel, tk_hdi_stream_ctrl *out);
