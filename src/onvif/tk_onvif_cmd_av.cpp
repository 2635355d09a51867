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
#include "tk_setting_limits.h"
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

// A position set: a place in the picture, and the overlay's show flag as it is
// (this command does not switch the overlay on or off). *moved is false for the
// place the get reports for the stored one: converted back it may lie a pixel
// off (the conversion truncates), so the stored place stays as it is.
bool osd_position(int type, const uint8_t *req, int *px, int *py, bool *moved)
{
    uint32_t show = tk_onvif_get_u32(req);
    float x = tk_onvif_get_float(req + 4), y = tk_onvif_get_float(req + 8);
    if (!tk_onvif_osd_from_onvif(x, y, px, py)) {
        tk_log_error("osd position out of range");
        return false;
    }
    if (show != (uint32_t)tk_osd_get_show(type)) {
        tk_log_error("osd %d show %u: this command does not switch the overlay", type, show);
        return false;
    }
    int sx = 0, sy = 0;
    float gx, gy;
    tk_osd_get_position(type, &sx, &sy);
    tk_onvif_osd_to_onvif(sx, sy, &gx, &gy);
    *moved = !(gx == x && gy == y);
    if (!*moved)
        *px = sx, *py = sy;
    tk_log_info("posx=%d posy=%d \n", *px, *py);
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

// The rate control of the record: 0 variable, 1 any other mode. A 1 for a stored
// mode other than variable keeps that mode, so that a record read and sent back
// changes nothing.
int rate_mode_of(uint8_t rate_control, int stored)
{
    if (rate_control == 0)
        return 1;
    return stored == 1 ? 0 : stored;
}

bool stream_set(int index, const uint8_t *req)
{
    tk_onvif_stream_record s;
    tk_onvif_stream_decode(req, &s);
    s.stream = (uint8_t)index;
    // The record a stream can take is one the correction leaves as it is: a set
    // is refused rather than stored corrected.
    bool fits = tk_onvif_stream_unchanged_by_check(&s, tk_hdi_resolution_check);
    tk_log_info("QZ_FLASH_CheckVideoEncParam : w(%d) h(%d)\n", s.width, s.height);
    if (!fits) {
        tk_log_error("stream %d: codec %u %dx%d %d kbit/s %d fps key interval %d rate control %u cannot be taken",
                     index, s.codec, s.width, s.height, s.bitrate, s.fps, s.gop, s.rate_control);
        return false;
    }
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    params[0].change_mask = params[1].change_mask = 0;
    tk_venc_param &p = params[index];
    p.bitrate = s.bitrate;
    p.fps = s.fps;
    p.gop = s.gop;
    p.bitrate_mode = rate_mode_of(s.rate_control, p.bitrate_mode);
    tk_onvif_resolution_text(s.width, s.height, &p);
    p.change_mask = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_FPS | TK_VENC_CHG_BITRATE | TK_VENC_CHG_BITRATE_MODE |
                    TK_VENC_CHG_GOP;
    tk_onvif_venc_codec(params, s.codec == 1 ? 10 : 11);
    if (tk_api_venc_set(params) != 0)
        return false;
    tk_onvif_app_report_video();
    return true;
}

/* Picture: the record's offsets of each value. */
struct image_field {
    int offset;
    tk_limit limit;
    int (*get)(int def);
    int (*set)(int value);
};
const image_field image_fields[] = {
    {132, TK_LIMIT_IMG_BRIGHTNESS, tk_img_get_brightness, tk_img_set_brightness},
    {136, TK_LIMIT_IMG_SATURATION, tk_img_get_saturation, tk_img_set_saturation},
    {140, TK_LIMIT_IMG_CONTRAST, tk_img_get_contrast, tk_img_set_contrast},
    {464, TK_LIMIT_IMG_SHARPNESS, tk_img_get_sharpness, tk_img_set_sharpness},
};

// The daemon's audio codec numbers: 1 G.726 (which the capture layer does not
// offer), 7 G.711 u-law, 3 G.711 A-law.
const struct {
    int32_t number;
    int codec;
} audio_codecs[] = {{1, 106}, {3, 105}, {7, 104}};

} // namespace

void tk_onvif_resolution_text(int width, int height, tk_venc_param *p)
{
    int w = 0, h = 0;
    if (sscanf(p->resolution, "%d*%d", &w, &h) == 2 && w == width && h == height)
        return;
    tk_conv_resolution_label(width, height, p->resolution, sizeof p->resolution);
    tk_log_info("resolution %s", p->resolution);
}

void tk_onvif_venc_codec(tk_venc_param params[2], int codec)
{
    for (int i = 0; i < 2; i++) {
        params[i].codec = codec;
        params[i].change_mask |= TK_VENC_CHG_CODEC;
    }
}

void tk_onvif_get_local_time(const uint8_t *, uint8_t *reply)
{
    struct tm tm = local_now();
    const int values[] = {tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    for (int i = 0; i < 6; i++)
        tk_onvif_put_u32(reply + 4 * i, (uint32_t)values[i]);
}

bool tk_onvif_set_date_time(const uint8_t *req)
{
    tk_onvif_date d = tk_onvif_date_decode(req);
    struct tm now = local_now();
    // The daemon sends the same moment again eight hours apart: nothing to do.
    if (now.tm_year + 1900 == d.year && now.tm_mon + 1 == d.month && now.tm_mday == d.day && now.tm_hour + 8 == d.hour)
        return true;
    if (!tk_onvif_date_valid(&d)) {
        tk_log_error("SetSysTime failure %d \n", -1);
        return false;
    }
    std::lock_guard<std::mutex> lock(onvif_mutex);
    return QZ_PUB_SetLinuxTime(d) == 0;
}

void QZ_GetOsdTime(const uint8_t *, uint8_t *reply) { osd_get(0, reply); }
bool QZ_SetOsdTime(const uint8_t *req)
{
    int px, py;
    bool moved;
    if (!osd_position(0, req, &px, &py, &moved))
        return false;
    if (moved)
        tk_osd_set_position(0, px, py);
    return true;
}

void QZ_GetOsdTitle(const uint8_t *, uint8_t *reply)
{
    osd_get(1, reply);
    char text[64] = "";
    tk_osd_get_text(1, text, sizeof text);
    tk_onvif_put_text(reply + 12, 64, text);
}

// The title is a UTF-8 text of 1 to 63 bytes ended by its NUL within the field
// (for an empty one the overlay would show its default instead).
bool QZ_SetOsdTitle(const uint8_t *req)
{
    int px, py;
    bool moved;
    if (!osd_position(1, req, &px, &py, &moved))
        return false;
    std::string title = tk_onvif_get_text(req + 12, 64);
    if (!memchr(req + 12, 0, 64) || title.empty() || !tk_conv_utf8_text(title.data(), title.size())) {
        tk_log_error("osd title: empty, not UTF-8, or no end within its 64 bytes");
        return false;
    }
    char stored[64] = "";
    tk_osd_get_text(1, stored, sizeof stored);
    if (moved)
        tk_osd_set_position(1, px, py);
    if (title != stored)
        tk_osd_set_text(1, title.c_str());
    return true;
}

void QZ_GetVedioMainStreamParam(const uint8_t *, uint8_t *reply) { stream_get(0, reply); }
bool QZ_SetVedioMainStreamParam(const uint8_t *req) { return stream_set(0, req); }
void QZ_GetVedioMinStreamParam(const uint8_t *, uint8_t *reply) { stream_get(1, reply); }

bool QZ_SetVedioMinStreamParam(const uint8_t *req)
{
    tk_log_info("### {%s_%d} \n", "QZ_SetVedioMinStreamParam", __LINE__);
    return stream_set(1, req);
}

// The codec in use in the daemon's number (3, A-law, for one it has no number
// for), so that the record sent back keeps it.
void QZ_GetAudioParam(const uint8_t *, uint8_t *reply)
{
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    int32_t number = 3;
    for (const auto &c : audio_codecs)
        if (c.codec == cfg.codec)
            number = c.number;
    tk_onvif_put_u32(reply, (uint32_t)number);
    tk_onvif_put_u32(reply + 4, 8);
    tk_onvif_put_u32(reply + 8, 8);
}

// Any number but the daemon's is refused rather than taken for A-law.
bool QZ_SetAudioParam(const uint8_t *req)
{
    int32_t v = tk_onvif_get_i32(req);
    tk_audio_cfg cfg = {};
    cfg.flags0 = TK_AUDIO_CFG_CODEC;
    cfg.codec = -1;
    for (const auto &c : audio_codecs)
        if (c.number == v)
            cfg.codec = c.codec;
    if (cfg.codec < 0) {
        tk_log_error("audio codec number %d is not one of the daemon's", v);
        return false;
    }
    return tk_audio_cfg_set(&cfg) == 0;
}

void QZ_GetAudioOutput(const uint8_t *, uint8_t *reply)
{
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    tk_onvif_put_u32(reply, cfg.speaker_volume);
}

// The whole word is the volume (its low byte alone would take 261 for 5).
bool QZ_SetAudioOutput(const uint8_t *req)
{
    tk_audio_cfg cfg = {};
    cfg.flags1 = TK_AUDIO_CFG_SPEAKER_VOLUME;
    cfg.speaker_volume = tk_onvif_get_i32(req);
    return tk_audio_cfg_set(&cfg) == 0;
}

void tk_onvif_image_get(const uint8_t *req, uint8_t *reply)
{
    for (const image_field &f : image_fields)
        tk_onvif_put_u32(reply + f.offset, (uint32_t)f.get(0)); // whole: sharpness is shipped 312
    memcpy(reply + 608, req + 608, 4);
}

// Each word whole within its setting's range, all four checked before the first
// is applied (their low bytes alone would take 300 for 44).
bool tk_onvif_image_set(const uint8_t *req)
{
    for (const image_field &f : image_fields)
        if (!tk_limit_fits(f.limit, tk_onvif_get_i32(req + f.offset)))
            return false;
    bool ok = true;
    for (const image_field &f : image_fields)
        ok = f.set(tk_onvif_get_i32(req + f.offset)) == 0 && ok;
    return ok;
}
