// Command handlers of the clock, the OSD texts, the two video streams, sound and
// the picture.
#include "tk_onvif_cmd.h"
#include "tk_onvif_internal.h"

#include "tk_audio_cfg.h"
#include "tk_conv.h"
#include "tk_hdi_venc.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_osd.h"
#include "tk_syscfg_keys.h"
#include "tk_venc_settings.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace {

std::mutex onvif_mutex; // setting the clock

/* Clock */

struct tm local_now(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t t = tv.tv_sec + (time_t)(tk_api_syscfg_get_sys_time_zone() / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    return tm;
}

int QZ_PUB_SetLinuxTime(const tk_onvif_date &d)
{
    struct tm tm = {};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    struct timeval tv = {timegm(&tm), 0};
    int rc = tk_wallclock_set(&tv);
    tk_log_info("@@@ QZ_PUB_SetLinuxTime [%d-%d-%d-%d-%d-%d]\n", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return rc;
}

/* OSD */

void osd_get(int type, uint8_t *reply)
{
    int px = 0, py = 0;
    float x, y;
    tk_osd_get_position(type, &px, &py);
    tk_onvif_osd_to_onvif(px, py, &x, &y);
    tk_onvif_put_u32(reply, (uint32_t)tk_osd_get_show(type));
    tk_onvif_put_float(reply + 4, x);
    tk_onvif_put_float(reply + 8, y);
}

bool osd_set(int type, const uint8_t *req)
{
    int px, py;
    if (!tk_onvif_osd_from_onvif(tk_onvif_get_float(req + 4), tk_onvif_get_float(req + 8), &px, &py)) {
        tk_log_error("osd position out of range");
        return false;
    }
    tk_log_info("posx=%d posy=%d \n", px, py);
    tk_osd_set_position(type, px, py);
    return true;
}

/* Streams: index 0 main, 1 sub (tk_venc_params_load's order). */

void stream_get(int index, uint8_t *reply)
{
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    const tk_venc_param &p = params[index];
    tk_onvif_stream_record s = {};
    s.stream = (uint8_t)index;
    s.codec = p.codec == 10 ? 1 : 5;
    s.rate_control = p.bitrate_mode == 1 ? 0 : 1;
    sscanf(p.resolution, "%d*%d", &s.width, &s.height);
    s.bitrate = p.bitrate;
    s.fps = p.fps;
    s.gop = p.gop;
    tk_onvif_stream_encode(&s, reply);
}

void stream_set(int index, const uint8_t *req)
{
    tk_onvif_stream_record s;
    tk_onvif_stream_decode(req, &s);
    s.stream = (uint8_t)index;
    QZ_FLASH_CheckVideoEncParam(&s, tk_hdi_resolution_check);
    tk_log_info("QZ_FLASH_CheckVideoEncParam : w(%d) h(%d)\n", s.width, s.height);
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    params[0].change_mask = params[1].change_mask = 0;
    tk_venc_param &p = params[index];
    p.codec = s.codec == 1 ? 10 : 11;
    p.bitrate = s.bitrate;
    p.fps = (uint8_t)s.fps;
    p.gop = (uint8_t)s.gop;
    p.bitrate_mode = s.rate_control == 0 ? 1 : 0;
    tk_conv_resolution_label(s.width, s.height, p.resolution, sizeof p.resolution);
    p.change_mask = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_CODEC | TK_VENC_CHG_FPS | TK_VENC_CHG_BITRATE |
                    TK_VENC_CHG_BITRATE_MODE | TK_VENC_CHG_GOP;
    if (tk_api_venc_set(params) == 0)
        tk_onvif_app_report_video();
}

/* Picture: the record's offsets of each value. */
struct image_field {
    int offset;
    int (*get)(int def);
    int (*set)(int value);
};
const image_field image_fields[] = {
    {132, tk_img_get_brightness, tk_img_set_brightness},
    {136, tk_img_get_saturation, tk_img_set_saturation},
    {140, tk_img_get_contrast, tk_img_set_contrast},
    {464, tk_img_get_sharpness, tk_img_set_sharpness},
};

} // namespace

void tk_onvif_get_local_time(const uint8_t *, uint8_t *reply)
{
    struct tm tm = local_now();
    const int values[] = {tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    for (int i = 0; i < 6; i++)
        tk_onvif_put_u32(reply + 4 * i, (uint32_t)values[i]);
}

void tk_onvif_set_date_time(const uint8_t *req, uint8_t *)
{
    tk_onvif_date d = tk_onvif_date_decode(req);
    struct tm now = local_now();
    // The daemon sends the same moment again eight hours apart: nothing to do.
    if (now.tm_year + 1900 == d.year && now.tm_mon + 1 == d.month && now.tm_mday == d.day && now.tm_hour + 8 == d.hour)
        return;
    if (!tk_onvif_date_valid(&d)) {
        tk_log_error("SetSysTime failure %d \n", -1);
        return;
    }
    std::lock_guard<std::mutex> lock(onvif_mutex);
    QZ_PUB_SetLinuxTime(d);
}

void QZ_GetOsdTime(const uint8_t *, uint8_t *reply) { osd_get(0, reply); }
void QZ_SetOsdTime(const uint8_t *req, uint8_t *) { osd_set(0, req); }

void QZ_GetOsdTitle(const uint8_t *, uint8_t *reply)
{
    osd_get(1, reply);
    char text[64] = "";
    tk_osd_get_text(1, text, sizeof text);
    tk_onvif_put_text(reply + 12, 64, text);
}

void QZ_SetOsdTitle(const uint8_t *req, uint8_t *)
{
    if (osd_set(1, req))
        tk_osd_set_text(1, tk_onvif_get_text(req + 12, 64).c_str());
}

void QZ_GetVedioMainStreamParam(const uint8_t *, uint8_t *reply) { stream_get(0, reply); }
void QZ_SetVedioMainStreamParam(const uint8_t *req, uint8_t *) { stream_set(0, req); }
void QZ_GetVedioMinStreamParam(const uint8_t *, uint8_t *reply) { stream_get(1, reply); }

void QZ_SetVedioMinStreamParam(const uint8_t *req, uint8_t *)
{
    tk_log_info("### {%s_%d} \n", "QZ_SetVedioMinStreamParam", __LINE__);
    stream_set(1, req);
}

void QZ_GetAudioParam(const uint8_t *, uint8_t *reply)
{
    tk_onvif_put_u32(reply, 3);
    tk_onvif_put_u32(reply + 4, 8);
    tk_onvif_put_u32(reply + 8, 8);
}

void QZ_SetAudioParam(const uint8_t *req, uint8_t *)
{
    int32_t v = tk_onvif_get_i32(req);
    tk_audio_cfg cfg = {};
    cfg.flags0 = TK_AUDIO_CFG_CODEC;
    cfg.codec = v == 1 ? 106 : v == 7 ? 104 : 105;
    tk_audio_cfg_set(&cfg);
}

void QZ_GetAudioOutput(const uint8_t *, uint8_t *reply)
{
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    tk_onvif_put_u32(reply, cfg.speaker_volume);
}

void QZ_SetAudioOutput(const uint8_t *req, uint8_t *)
{
    tk_audio_cfg cfg = {};
    cfg.flags1 = TK_AUDIO_CFG_SPEAKER_VOLUME;
    cfg.speaker_volume = req[0];
    tk_audio_cfg_set(&cfg);
}

void tk_onvif_image_get(const uint8_t *req, uint8_t *reply)
{
    for (const image_field &f : image_fields)
        tk_onvif_put_u32(reply + f.offset, (uint32_t)(f.get(0) & 0xff));
    memcpy(reply + 608, req + 608, 4);
}

void tk_onvif_image_set(const uint8_t *req, uint8_t *)
{
    for (const image_field &f : image_fields)
        f.set(req[f.offset]);
}
