// Stream set-up: encoder settings, encoders, bridge, pre-event buffer and
// dispatch; the video and audio channels with their bridge streams; the stream
// table and its lookups.
#include "tk_app_stream.h"

#include "tk_api_client.h"
#include "tk_api_dispatch.h"
#include "tk_api_prebuffer.h"
#include "tk_api_stream_bridge.h"
#include "tk_app_net.h"
#include "tk_app_stream_internal.h"
#include "tk_conv.h"
#include "tk_hdi_aenc.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_venc.h"
#include "tk_venc_settings.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <initializer_list>

// Indexed by TK_APP_STREAM_MAIN, SUB and SNAPSHOT (0, 1, 2). A row's kind field holds the recorded
// kind (3 or 1), not its index. A row's venc_handle stays -1 until tk_app_stream_start stores a
// started channel's handle.
tk_app_stream_row tk_app_vstreams[3];
tk_app_astream_row tk_app_astream;
// Stored by tk_app_stream_init and read for every frame by the encoder and audio callback threads,
// hence atomic.
std::atomic<tk_stream_bridge *> tk_app_bridge{nullptr};
std::atomic<tk_dispatch *> tk_app_dispatch{nullptr};

namespace {

// Swapped to null by tk_app_stream_uninit, so a second uninit finds nothing to stop or close.
std::atomic<tk_prebuffer *> app_prebuffer{nullptr};
// Both stay null until tk_app_stream_rtsp_register. Until then the codec-change restart only logs.
std::atomic<int (*)(void)> rtsp_start_fn{nullptr};
std::atomic<void (*)(void)> rtsp_stop_fn{nullptr};

// type starts at 0, so 0 comes back when the query leaves it untouched. The query's return code is
// not checked.
int sensor_type(void)
{
    int type = 0;
    tk_hdi_sensor_type_get(&type);
    return type;
}

void log_ctrl(const char *name, const tk_hdi_stream_ctrl &c)
{
    tk_log_debug("--%s.EncType:%d---\n", name, c.EncType);
    tk_log_debug("--%s.Width:%d---\n", name, c.Width);
    tk_log_debug("--%s.Height:%d---\n", name, c.Height);
    tk_log_debug("--%s.KeyInterval:%d---\n", name, c.KeyInterval);
    tk_log_debug("--%s.Bitrate:%d---\n", name, c.Bitrate);
    tk_log_debug("--%s.FrameRate:%d---\n", name, c.FrameRate);
    tk_log_debug("--%s.BitflowType:%d---\n", name, c.BitflowType);
}

// Width and height that name a stream in the bridge ("video/%d").
void nominal_size(int kind, int *w, int *h)
{
    // The main stream's name depends on the sensor. On an SC3335 it is named "video/2304", on
    // other sensors "video/1920". Sub and snapshot use 640. Only the width reaches the name; the
    // size registered with the bridge comes from the stored settings.
    if (kind == TK_APP_STREAM_MAIN && sensor_type() == TK_SENSOR_SC3335) {
        *w = 2304;
        *h = 1296;
    } else if (kind == TK_APP_STREAM_MAIN) {
        *w = 1920;
        *h = 1080;
    } else {
        *w = 640;
        *h = 368;
    }
}

int audio_codec_setting(void)
{
    char text[32] = "";
    tk_api_syscfg_get_audio_codec(text, sizeof text, 0);
    return tk_conv_codec_from_name(text);
}

// Each function pointer is loaded once, so a registration running at the same time cannot change
// it between the test and the call.
void rtsp_restart_stop(void)
{
    if (auto stop = rtsp_stop_fn.load())
        stop();
    else
        tk_log_error("tk_app_media_rtsp_stop: not in this build");
}

void rtsp_restart_start(void)
{
    if (auto start = rtsp_start_fn.load())
        start();
    else
        tk_log_error("tk_app_media_rtsp_start: not in this build");
}

} // namespace

// Steps run in order, and a failure returns at once without undoing the steps already done. For
// example, a failing pre-event buffer leaves the encoders up and the bridge published. The
// callbacks are registered only after every step has succeeded.
int tk_app_stream_init(void)
{
    int sensor = sensor_type();
    tk_log_error("---->>tk_app_stream_init ENTER");
    // Makes the mutex the frame callbacks lock, ahead of any channel that could deliver a frame.
    tk_app_stream_clock_init();

    tk_hdi_venc_init_param param{};
    param.keep_table = 0;
    // Selector 1 reads the main stream's stored settings and 0 the sub's. Both are clamped by
    // tk_app_stream_settings_get.
    tk_app_stream_settings_get(1, sensor, &param.stMainVEncCtrl);
    tk_app_stream_settings_get(0, sensor, &param.stMinVEncCtrl);
    // The snapshot encoder's format is fixed here and is not read from the settings.
    param.stPictureCfg.EncType = TK_HDI_ENC_JPEG;
    param.stPictureCfg.Width = 352;
    param.stPictureCfg.Height = 288;
    log_ctrl("stMainVEncCtrl", param.stMainVEncCtrl);
    log_ctrl("stMinVEncCtrl", param.stMinVEncCtrl);
    log_ctrl("stPictureCfg", param.stPictureCfg);

    tk_media_geometry_init();
    int ret = tk_hdi_venc_init(&param);
    if (ret != 0) {
        tk_log_error("---->>tk_app_stream_init: tk_hdi_venc_init failed, tov_ret:%d", ret);
        return ret;
    }
    ret = tk_hdi_aenc_init();
    if (ret != 0) {
        tk_log_error("---->>tk_app_stream_init: tk_hdi_aenc_init failed, tov_ret:%d", ret);
        return ret;
    }
    tk_stream_bridge *bridge = tk_api_stream_bridge_init();
    if (!bridge) {
        tk_log_error("---->>tk_app_stream_init: tk_api_stream_bridge_init failed");
        return TK_ERR_FAIL;
    }
    // Published before the hand-over to the cloud layer. A failed hand-over is only logged, and
    // init goes on.
    tk_app_bridge = bridge;
    if (tk_api_set_bridge_handle(bridge) != 0)
        tk_log_error("tk_api_set_bridge_handle failed");

    tk_prebuffer *prebuffer = tk_api_prebuffer_open(500);
    if (!prebuffer) {
        tk_log_error("---->>tk_app_stream_init: tk_api_prebuffer_open failed");
        return TK_ERR_FAIL;
    }
    app_prebuffer = prebuffer;
    // The dispatch gets its buffer before it is published in tk_app_dispatch, which deliver reads
    // for every frame.
    tk_dispatch *dispatch = tk_api_dispatch_open();
    tk_api_dispatch_prebuffer_attach(dispatch, prebuffer);
    tk_app_dispatch = dispatch;

    tk_app_stream_cb_register(tk_app_media_net_cb);
    tk_hdi_venc_set_ctrl_callback(tk_app_venc_ctrl_cb);
    tk_log_error("---->>tk_app_stream_init EXIT");
    return 0;
}

int tk_app_stream_start(int kind)
{
    // Kinds above 3 give TK_ERR_PARAM, while 3 and negatives give TK_ERR_FAIL. Only 0, 1 and 2
    // index the table, so kind 5 returns 1 and kind 3 returns 16.
    if (kind > 3) {
        tk_log_error("!!!!!!!!!!!! tk_app_stream_start param error, type:%d", kind);
        return TK_ERR_PARAM;
    }
    if (kind == 3 || kind < 0) {
        tk_log_error("tk_app_stream_start type error, type:%d", kind);
        return TK_ERR_FAIL;
    }
    tk_app_stream_row &row = tk_app_vstreams[kind];
    tk_hdi_stream_ctrl ctrl{};
    // Only the main stream reads selector 1. Sub and snapshot both take the sub stream's settings.
    tk_app_stream_settings_get(kind == TK_APP_STREAM_MAIN ? 1 : 0, sensor_type(), &ctrl);
    // Any EncType other than H.265 is opened as H.264.
    int codec = ctrl.EncType == TK_HDI_ENC_H265 ? TK_HDI_CODEC_H265 : TK_HDI_CODEC_H264;
    tk_hdi_venc_open_param open{kind == TK_APP_STREAM_SNAPSHOT ? TK_HDI_CODEC_JPEG : codec,
                                kind == TK_APP_STREAM_MAIN ? 5 : 0};
    // Recorded before the open. A snapshot row is therefore also marked TK_APP_KIND_SUB, but the
    // lookups scan main, sub, snapshot in that order, so kind 1 still finds the sub row first.
    row.kind = kind == TK_APP_STREAM_MAIN ? TK_APP_KIND_MAIN : TK_APP_KIND_SUB;

    int nominal_w, nominal_h;
    nominal_size(kind, &nominal_w, &nominal_h);
    tk_log_info("tk_app_stream_start type:%d nominal size %d*%d", kind, nominal_w, nominal_h);

    int handle = -1;
    int ret = tk_hdi_venc_open(&handle, &open);
    if (ret != 0) {
        tk_log_error("tk_hdi_venc_open, tov_ret:%d", ret);
        return TK_ERR_FAIL;
    }
    // Returns before the handle is stored, so the snapshot row keeps venc_handle -1. That makes
    // tk_app_vstream_stop(2) return 0 without touching the channel.
    if (kind == TK_APP_STREAM_SNAPSHOT)
        return 0; // opened for snapshots; nothing is streamed
    // Stored before the start, so a channel whose start fails still has a handle in its row, and
    // tk_app_vstream_stop tears that channel down.
    row.venc_handle = handle;
    ret = tk_hdi_venc_start(handle);
    if (ret != 0) {
        tk_log_error("tk_app_venc_start error, tov_ret:%d", ret);
        return TK_ERR_FAIL;
    }

    char name[32];
    // For example, main on a non-SC3335 sensor becomes "video/1920", while the width and height
    // passed below are the stored ctrl values.
    snprintf(name, sizeof name, "video/%d", nominal_w);
    tk_log_error("------codec:%d", codec);
    tk_log_error("------width:%d", ctrl.Width);
    tk_log_error("------height:%d", ctrl.Height);
    tk_log_error("------framerate:%d", ctrl.FrameRate);
    int id = tk_api_stream_bridge_reg_video_stream(tk_app_bridge, name, codec, ctrl.Width, ctrl.Height,
                                                    ctrl.FrameRate, 1);
    if (id < 0) {
        tk_log_error("tk_api_stream_bridge_reg_video_stream error, tov_ret:%d", id);
        return TK_ERR_FAIL;
    }
    row.stream_id = id;
    // app_set_image_inversion goes over both the sub and main rows. Each start therefore
    // re-applies the stored flip to every channel and writes the same value back to the settings.
    app_set_image_inversion(tk_api_syscfg_get_sys_picture_flip_enable());
    // Set last, so frames arrive only once row.stream_id holds the id that
    // tk_app_stream_id_by_handle returns.
    tk_hdi_venc_set_callback(handle, tk_app_venc_notify);
    return 0;
}

int tk_app_vstream_stop(int kind)
{
    if (kind > 3)
        return TK_ERR_PARAM;
    // Same range checks as the start. A row with handle -1 (never started, the snapshot, or
    // already stopped) returns 0.
    if (kind == 3 || kind < 0)
        return TK_ERR_FAIL; // no row of that kind
    tk_app_stream_row &row = tk_app_vstreams[kind];
    int handle = row.venc_handle;
    if (handle == -1)
        return 0;
    // The callback is cleared first, so no frame is posted to the stream id about to be
    // unregistered. The row is marked -1 last, so a repeated stop does nothing.
    tk_hdi_venc_set_callback(handle, nullptr);
    tk_api_stream_bridge_unreg_video_stream(tk_app_bridge, row.stream_id);
    tk_hdi_venc_stop(handle);
    tk_hdi_venc_destroy_channel_p(handle);
    row.venc_handle = -1;
    return 0;
}

int tk_app_aenc_start(int type)
{
    // Types above 109 give TK_ERR_PARAM and 4..109 give TK_ERR_FAIL. Any type of 3 or less,
    // negatives included, goes on; type 50 returns 16.
    if (type > 109)
        return TK_ERR_PARAM;
    if (type > 3)
        return TK_ERR_FAIL;
    int codec = audio_codec_setting();
    tk_app_astream.codec = codec; // frames are labelled with what the channel encodes
    tk_log_info("audio codec: %d", codec);

    tk_hdi_aenc_param param{codec, tk_api_syscfg_get_sys_mic_enable(0), 0};
    int handle = -1;
    // Failures of the open, the get and the start are only logged, and the set-up carries on. Only
    // the bridge registration can make this return 16.
    int ret = tk_hdi_aenc_open(&handle, &param);
    if (ret != 0)
        tk_log_error("tk_hdi_aenc_open failed, tov_ret:%d", ret);
    tk_app_astream.aenc_handle = handle;
    tk_hdi_aenc_info info{};
    ret = tk_hdi_aenc_get(handle, &info);
    if (ret != 0)
        tk_log_error("tk_hdi_aenc_get failed, tov_ret:%d", ret);
    tk_log_info("audio type:%d sample rate:%d bits:%d volume:%d aec:%d denoise:%d", info.type, info.sample_rate,
                info.bit_per_sample, info.volume, info.aec_enable, info.denoise_enable);
    ret = tk_hdi_aenc_start(handle);
    if (ret != 0)
        tk_log_error("tk_hdi_aenc_start failed, tov_ret:%d", ret);

    // The sample rate passed here is the one read back from the channel.
    int id = tk_api_stream_bridge_reg_audio_stream(tk_app_bridge, "audio/g711a", codec, info.sample_rate, 1, 2, 1);
    if (id < 0) {
        tk_log_error("tk_api_stream_bridge_reg_audio_stream error, tov_ret:%d", id);
        return TK_ERR_FAIL;
    }
    tk_app_astream.stream_id = id;
    // Set last, so audio frames reach tk_app_aenc_notify only once tk_app_astream.stream_id is
    // set.
    tk_hdi_aenc_set_callback(handle, tk_app_aenc_notify);
    return 0;
}

int tk_app_astream_stop(int type)
{
    if (type > 109)
        return TK_ERR_PARAM;
    if (type > 3)
        return TK_ERR_FAIL;
    int handle = tk_app_astream.aenc_handle;
    if (handle == -1)
        return 0;
    // Mirrors tk_app_vstream_stop: callback first, then unregister, stop, close, and handle -1
    // last.
    tk_hdi_aenc_set_callback(handle, nullptr);
    tk_api_stream_bridge_unreg_audio_stream(tk_app_bridge, tk_app_astream.stream_id);
    tk_hdi_aenc_stop(handle);
    tk_hdi_aenc_close(handle);
    tk_app_astream.aenc_handle = -1;
    return 0;
}

int tk_app_stream_uninit(void)
{
    tk_log_error("enter tk_app_stream_uninit");
    // The cloud layer keeps a handle it was given (the bridge lives as long as
    // the process); a null hand-over only logs.
    tk_api_set_bridge_handle(nullptr);
    // Taken out before the detach, then stopped and closed only after the dispatch no longer holds
    // it.
    tk_prebuffer *prebuffer = app_prebuffer.exchange(nullptr);
    if (tk_dispatch *dispatch = tk_app_dispatch.load())
        tk_api_dispatch_prebuffer_detach(dispatch);
    if (prebuffer) {
        tk_api_prebuffer_stop(prebuffer);
        tk_api_prebuffer_close(prebuffer);
    }
    tk_api_stream_bridge_uninit(); // the bridge lives as long as the process
    return 0;
}

int tk_app_vstream_acquire_iframe(int handle)
{
    tk_log_info("tk_hdi_venc_acquire_iframe venc_handle:%d", handle);
    int ret = tk_hdi_venc_acquire_iframe(handle);
    if (ret != 0)
        tk_log_error("venc_acquire_idr_frame failed, tov_ret:%d", ret);
    return ret;
}

int tk_app_set_venc_handle_resolution(int handle, int resolution)
{
    tk_log_info("tk_app_set_venc_handle_resolution ,resolution: %d", resolution);
    static const int codes[] = {0, 3, 2, 1};
    // Index 0 of codes is never read. Out-of-range resolutions (for example 7) map to 0, and the
    // network type is read at each call.
    int code = resolution >= 1 && resolution <= 3 ? codes[resolution] : 0;
    return tk_hdi_venc_set_resolution(handle, code, tk_hdi_net_type_get());
}

int tk_app_venc_mirror_set(int handle, int mode)
{
    tk_hdi_venc_param param{};
    param.mirror_mode = mode;
    return tk_hdi_venc_set(handle, &param);
}

int app_set_image_inversion(int mode)
{
    int ret = 0;
    // Both channels are tried even when the first fails, and the mode is stored in the settings
    // whatever the channels returned. The result is 16 when any step failed.
    for (int kind : {TK_APP_STREAM_SUB, TK_APP_STREAM_MAIN}) {
        if (tk_app_venc_mirror_set(tk_app_vstreams[kind].venc_handle, mode) != 0) {
            tk_log_error("app_set_image_inversion failed.");
            ret = TK_ERR_FAIL;
        }
    }
    tk_api_syscfg_set_img_videoMirroring(tk_conv_mirror_name(mode));
    if (tk_api_syscfg_set_sys_picture_flip_enable(mode) != 0) {
        tk_log_error("tk_api_syscfg_set_sys_picture_flip_enable failed.");
        ret = TK_ERR_FAIL;
    }
    return ret;
}

void tk_app_venc_ctrl_cb(int codec)
{
    // Each stream the bridge knows gets the new codec. A stream whose info cannot be read, such as
    // one never registered (id -1), is skipped.
    for (int kind : {TK_APP_STREAM_MAIN, TK_APP_STREAM_SUB}) {
        int id = tk_app_vstreams[kind].stream_id;
        tk_bridge_video_info info{};
        if (tk_api_stream_bridge_get_video_info(tk_app_bridge, id, &info) != 0)
            continue;
        info.codec = codec;
        tk_api_stream_bridge_set_video_info(tk_app_bridge, id, &info);
    }
    // RTSP is stopped before the encoders take the new codec and started again after, so it
    // restarts with the new stream settings.
    rtsp_restart_stop();
    tk_venc_apply_current(codec);
    rtsp_restart_start();
}

void tk_app_media_net_cb(int *status)
{
    // A null status counts as 0 and triggers nothing.
    int value = status ? *status : 0;
    tk_log_info("tk_app_media_net_cb: %d", value);
    if (value == TK_APP_NET_ADDRESS || value == 3)
        tk_app_net_onvif_netchange();
}

void tk_app_stream_rtsp_register(int (*start)(void), void (*stop)(void))
{
    rtsp_start_fn = start;
    rtsp_stop_fn = stop;
}

/* Lookups */

namespace {

// The first row (main, sub, snapshot) whose field holds value, or null.
const tk_app_stream_row *row_where(std::atomic<int> tk_app_stream_row::*field, int value)
{
    // A linear scan that returns the first match. With sub and snapshot both started, a lookup of
    // kind 1 returns the sub row.
    for (const auto &row : tk_app_vstreams)
        if ((row.*field).load() == value)
            return &row;
    return nullptr;
}

} // namespace

int tk_app_stream_handle_get(int kind)
{
    const tk_app_stream_row *row = row_where(&tk_app_stream_row::kind, kind);
    return row ? row->venc_handle.load() : -1;
}

int tk_app_stream_id_by_handle(int handle)
{
    const tk_app_stream_row *row = row_where(&tk_app_stream_row::venc_handle, handle);
    return row ? row->stream_id.load() : -1;
}

int tk_app_stream_id_by_kind(int kind)
{
    const tk_app_stream_row *row = row_where(&tk_app_stream_row::kind, kind);
    return row ? row->stream_id.load() : -1;
}

int tk_app_stream_kind_by_handle(int handle)
{
    const tk_app_stream_row *row = row_where(&tk_app_stream_row::venc_handle, handle);
    // Unlike the other lookups, no match gives 0 rather than -1.
    return row ? row->kind.load() : 0;
}

// There is a single audio row, so a handle or codec either matches it or the result is -1.
int tk_app_astream_id_by_handle(int handle)
{
    return tk_app_astream.aenc_handle == handle ? tk_app_astream.stream_id.load() : -1;
}

int tk_app_astream_id_by_codec(int codec)
{
    return tk_app_astream.codec == codec ? tk_app_astream.stream_id.load() : -1;
}
