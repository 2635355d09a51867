// The production test's encoders: fixed settings, the main channel only (H.265),
// the microphone as G.711 A-law; frames go to the production-test RTSP server and,
// while the key is held, the microphone to the SD card.
#include "tk_factory.h"
#include "tk_factory_internal.h"

#include "tk_hdi_aenc.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_hdi_venc.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_syscfg_keys.h"

#include <cstdio>

// Handle of the main H.265 stream, -1 until tk_factory_stream_start(STREAM_MAIN) has opened it;
// tk_factory_mirror_reset uses it.
std::atomic<int> tk_factory_main_handle{-1};

namespace {

// These values double as the type argument of tk_factory_stream_start and as the index into
// streams.
enum { STREAM_MAIN = 0, STREAM_SUB = 1, STREAM_SNAPSHOT = 2 };

// Production-test stream table: main, sub, snapshot.
struct stream_row {
    // Written last by tk_factory_stream_start, after stream_id, so a lookup that finds this handle
    // also sees the new stream id.
    std::atomic<int> handle{-1};
    // The RTSP stream id passed to tk_factory_rtsp_push: type + 1, so main is 1 and sub is 2;
    // audio uses 0.
    std::atomic<int> stream_id{-1};
    int kind;
};
// Only rows 0 and 1 are ever filled; the snapshot row keeps handle and stream_id at -1.
stream_row streams[3];
std::atomic<int> aenc_handle{-1};

// The return code of the getter is ignored, so a failed read gives 0 unless the call wrote type.
int sensor_type(void)
{
    int type = 0;
    tk_hdi_sensor_type_get(&type);
    return type;
}

// Linear search of the table; an unknown handle, such as the snapshot one, gives -1.
int stream_id_by_handle(int handle)
{
    for (auto &row : streams)
        if (row.handle == handle)
            return row.stream_id;
    return -1;
}

} // namespace

// Fixed settings: main 2304x1296, sub 640x368, JPEG 640x368. The geometry is set up before the
// video encoder. The function stops at the first failure and returns its code, so audio is left
// uninitialised when video fails.
int tk_factory_stream_init(void)
{
    tk_log_error("---->>tk_factory_stream_init ENTER");
    tk_hdi_venc_init_param param{};
    param.stMainVEncCtrl = {TK_HDI_ENC_H265, 2304, 1296, 100, 16384, 25, 0};
    param.stMinVEncCtrl = {TK_HDI_ENC_H265, 640, 368, 100, 16384, 25, 0};
    param.stPictureCfg = {TK_HDI_ENC_JPEG, 640, 368, 0, 0, 0, 0};
    tk_media_geometry_init();
    int ret = tk_hdi_venc_init(&param);
    if (ret != 0) {
        tk_log_error("---->>tk_factory_stream_init: tk_hdi_venc_init failed, tov_ret:%d", ret);
        return ret;
    }
    ret = tk_hdi_aenc_init();
    if (ret != 0) {
        tk_log_error("---->>tk_factory_stream_init: tk_hdi_aenc_init failed, tov_ret:%d", ret);
        return ret;
    }
    tk_log_error("---->>tk_factory_stream_init EXIT");
    return 0;
}

int tk_factory_stream_start(int type)
{
    // Only types 0, 1 and 2 get past these two checks: above 3 gives TK_ERR_PARAM, while 3 or a
    // negative type gives TK_ERR_FAIL.
    if (type > 3) {
        tk_log_error("tk_factory_stream_start param error, type:%d", type);
        return TK_ERR_PARAM;
    }
    if (type == 3 || type < 0) {
        tk_log_error("tk_app_stream_start type error, type:%d", type);
        return TK_ERR_FAIL;
    }
    // On an SC3335 sensor the main stream logs 2304x1296 and opens with 6; other sensors log
    // 1920x1080 and open with 5. Sub and snapshot open with 0.
    bool big = sensor_type() == TK_SENSOR_SC3335;
    if (type == STREAM_MAIN)
        tk_log_error("resolution width:%d,height:%d", big ? 2304 : 1920, big ? 1296 : 1080);
    tk_hdi_venc_open_param open{type == STREAM_SNAPSHOT ? TK_HDI_CODEC_JPEG : TK_HDI_CODEC_H265,
                                type == STREAM_MAIN ? (big ? 6 : 5) : 0};
    int handle = -1;
    int ret = tk_hdi_venc_open(&handle, &open);
    if (ret != 0) {
        tk_log_error("tk_hdi_venc_open, tov_ret:%d", ret);
        return TK_ERR_FAIL;
    }
    // The snapshot encoder is opened only. Its handle is not kept, it is not started, and no
    // callback is set for it.
    if (type == STREAM_SNAPSHOT)
        return 0;
    stream_row &row = streams[type];
    row.kind = type == STREAM_MAIN ? 3 : 1;
    row.stream_id = type + 1;
    row.handle = handle;
    if (type == STREAM_MAIN)
        tk_factory_main_handle = handle;
    // On a start failure the row and tk_factory_main_handle stay filled, and the call returns
    // TK_ERR_FAIL.
    ret = tk_hdi_venc_start(handle);
    if (ret != 0) {
        tk_log_error("tk_app_venc_start error, tov_ret:%d", ret);
        return TK_ERR_FAIL;
    }
    tk_log_error("bind video handle %d vstream_id=%d", handle, type + 1);
    // Mirroring follows the system flip setting, and the result of the set is ignored. The
    // callback is added last, so frames reach tk_factory_venc_notify only from a started encoder.
    tk_hdi_venc_param mirror{};
    mirror.mirror_mode = tk_api_syscfg_get_sys_picture_flip_enable();
    tk_hdi_venc_set(handle, &mirror);
    tk_hdi_venc_set_callback(handle, tk_factory_venc_notify);
    return 0;
}

// The argument is unused. A failed info read or start is only logged: the handle is still stored
// and the callback set, and the start's code is returned.
int tk_factory_aenc_start(int)
{
    tk_hdi_aenc_param param{TK_HDI_CODEC_G711A, 1, 0};
    int handle = -1;
    int ret = tk_hdi_aenc_open(&handle, &param);
    if (ret != 0) {
        tk_log_error("tk_hdi_aenc_open failed, tov_ret:%d", ret);
        return ret;
    }
    tk_hdi_aenc_info info{};
    if (tk_hdi_aenc_get(handle, &info) != 0)
        tk_log_error("tk_hdi_aenc_get failed");
    ret = tk_hdi_aenc_start(handle);
    if (ret != 0)
        tk_log_error("tk_hdi_aenc_start failed, tov_ret:%d", ret);
    aenc_handle = handle;
    tk_hdi_aenc_set_callback(handle, tk_factory_aenc_notify);
    return ret;
}

// Switches mirroring off on the main stream, whatever the flip setting says.
void tk_factory_mirror_reset(void)
{
    tk_hdi_venc_param mirror{};
    mirror.mirror_mode = 0;
    tk_hdi_venc_set(tk_factory_main_handle, &mirror);
}

int tk_factory_venc_notify(tk_hdi_frame *frame)
{
    if (!frame)
        return TK_ERR_PARAM;
    // Video frames go out under the stream id of their handle, and that id is -1 when the handle
    // is in no row.
    tk_factory_rtsp_push(stream_id_by_handle(frame->handle), frame->frame_type, frame->data, (int)frame->len,
                         (long long)frame->pts);
    return 0;
}

int tk_factory_aenc_notify(tk_hdi_frame *frame)
{
    if (!frame)
        return TK_ERR_PARAM;
    // While recording, each frame is appended with its own open and close, so the file is complete
    // whenever the key is released. A file that won't open drops that frame's copy silently.
    if (tk_factory_flags_get().recording) {
        if (FILE *f = fopen(tk_path(TK_FACTORY_AUDIO_FILE).c_str(), "a+")) {
            fwrite(frame->data, 1, frame->len, f);
            fflush(f);
            fclose(f);
        }
    }
    tk_factory_rtsp_push(0, frame->frame_type, frame->data, (int)frame->len, (long long)frame->pts);
    return 0;
}
