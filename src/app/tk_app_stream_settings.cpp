// The stored encoder settings of the main and sub streams, clamped to what the
// encoders take.
#include "tk_app_stream.h"

#include "tk_conv.h"
#include "tk_hdi_venc.h"
#include "tk_syscfg_keys.h"

#include <cstdio>

namespace {

// 1 (H.264) for the H.264 codec name, 5 (H.265) for anything else.
int venc_type_from_codec(const char *name)
{
    return tk_conv_codec_from_name(name) == TK_HDI_CODEC_H264 ? TK_HDI_ENC_H264 : TK_HDI_ENC_H265;
}

} // namespace

int tk_app_stream_fps_clamp(int fps)
{
    int max = tk_hdi_sensor_fps_get();
    // The sensor's rate is both the ceiling and the value for 0. With a maximum of 25, 30 gives
    // 25, 3 or -1 gives 5, and 12 stays 12.
    if (fps == 0 || fps > max)
        return max;
    return fps <= 4 ? 5 : fps;
}

int tk_app_stream_bitrate_clamp(int sel, int sensor_type, int kbps)
{
    // With sel 1 and sensor type 4, 3000 gives 2048, and with sensor type 0 it gives 1536. With
    // sel 0, 10 gives 1024.
    int max = sel == 1 ? 2048 : 1024;
    if (kbps >= 16 && kbps <= max)
        return kbps;
    if (sel != 1)
        return 1024;
    return sensor_type == 4 ? 2048 : 1536;
}

int tk_app_stream_gop_clamp(int gop)
{
    if (gop > 200)
        return 100;
    return gop <= 4 ? 5 : gop;
}

uint64_t tk_app_stream_ts_next(uint64_t last, uint64_t ts)
{
    // A stream's first stamp, seen as last 0, passes as is. After last 1000, a ts of 1000 or 990
    // becomes 1010.
    return last != 0 && last >= ts ? last + 10 : ts;
}

void tk_app_stream_settings_get(int sel, int sensor_type, tk_hdi_stream_ctrl *out)
{
    char text[64] = "";
    tk_api_syscfg_get_video_codec(sel, text, sizeof text, 0);
    out->EncType = venc_type_from_codec(text);

    // The buffer is emptied before each read, so a read that writes nothing does not reuse the
    // previous field's text.
    text[0] = '\0';
    tk_api_syscfg_get_video_resolution(sel, text, sizeof text, 0);
    int w = 0, h = 0;
    // Expects text such as "1920*1080". Fields that do not parse stay 0 and are passed to
    // tk_hdi_resolution_check, whose selector is inverted (0 for main, 1 for sub).
    sscanf(text, "%d*%d", &w, &h);
    tk_hdi_resolution_check(sel == 1 ? 0 : 1, &w, &h);
    out->Width = w;
    out->Height = h;

    int value = 0;
    tk_api_syscfg_get_video_fps(sel, &value, 0);
    out->FrameRate = tk_app_stream_fps_clamp(value);

    value = 0;
    tk_api_syscfg_get_video_bitrate(sel, &value, 0);
    out->Bitrate = tk_app_stream_bitrate_clamp(sel, sensor_type, value);

    text[0] = '\0';
    tk_api_syscfg_get_video_bitrate_mode(sel, text, sizeof text, 0);
    // Mode 0 maps to BitflowType 1 and every other mode to 0.
    out->BitflowType = tk_conv_bitrate_mode_from_name(text) == 0 ? 1 : 0;

    value = 0;
    tk_api_syscfg_get_video_gop_size(sel, &value, 0);
    out->KeyInterval = tk_app_stream_gop_clamp(value);
}
