// The TK_SETTING_* commands of the JSON settings command: night light, video,
// picture, device information, volume and the storage and record queries.
#include "tk_onvif_json.h"
#include "tk_onvif_internal.h"

#include "tk_api_plan.h"
#include "tk_audio_cfg.h"
#include "tk_conv.h"
#include "tk_daynight.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_product.h"
#include "tk_syscfg_keys.h"
#include "tk_venc_settings.h"
#include "tov_net.h"

#include <cjson/cJSON.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

/* Night light */

int daynight_to_ircut(int v)
{
    return v == 0 ? 2 : v == 1 ? 1 : v == 3 ? 3 : 0;
}

int ircut_to_daynight(int v)
{
    static const int map[] = {2, 1, 0, 3};
    return v >= 0 && v <= 3 ? map[v] : 2;
}

void set_filllight(const tk_onvif_json_req &r, std::string *)
{
    tk_log_info("set_night_light");
    tk_photosensitive_parm p = {};
    tk_api_get_photosensitive_parm(&p, 0);
    const cJSON *j = r.root;
    int fill = tk_onvif_json_int(j, "filllightmode");
    p.has_ircut_mode = 1;
    p.ircut_mode = daynight_to_ircut(tk_onvif_json_int(j, "daynightmode"));
    p.has_fill_mode = 1;
    p.fill_mode = fill >= 0 && fill <= 2 ? fill : 2;
    p.has_fill_duration = 1;
    p.fill_duration = (uint8_t)tk_onvif_json_int(j, "duration");
    p.has_auto_adj = 1;
    p.auto_adj = tk_onvif_json_int(j, "brightnessmode") == 1 ? 0 : 1;
    p.has_brightness = 1;
    p.brightness = (uint8_t)tk_onvif_json_int(j, "brightness");
    p.has_timer = 1;
    p.timer_start = tk_onvif_json_int(j, "begintime");
    p.timer_end = tk_onvif_json_int(j, "endtime");
    tk_api_set_photosensitive_parm(&p);
    tk_api_plan_set_sysset(1, p.timer_start, p.timer_end);
    tk_onvif_app_report_night_plan();
}

// The night window is the night-mode plan's period: times it cannot hold are
// refused before anything is stored.
bool filllight_times_ok(const tk_onvif_json_req &r)
{
    return tk_api_plan_times_valid(tk_onvif_json_int(r.root, "begintime"), tk_onvif_json_int(r.root, "endtime"));
}

void fill_options(const tk_onvif_json_req &, std::string *m) { *m = tk_onvif_json_fill_light_options; }

void get_filllight(const tk_onvif_json_req &, std::string *m)
{
    tk_photosensitive_parm p = {};
    tk_api_get_photosensitive_parm(&p, 0);
    *m = fmt(",\"daynightmode\": %d,\"filllightmode\": %d,\"duration\": %d,\"brightnessmode\": %d,\"brightness\": "
             "%d,\"begintime\": %d,\"endtime\": %d,\"repeatdays\": \"sun,mon,tue,wed,thu,fri,sat,\",\"enable\": 1",
             ircut_to_daynight(p.ircut_mode), p.fill_mode, p.fill_duration, p.auto_adj != 1 ? 1 : 0, p.brightness,
             p.timer_start, p.timer_end);
}

/* Video: params[0] main, params[1] sub. */

const char *rate_name(int mode)
{
    return mode == 0 ? "CBR" : mode == 1 ? "VBR" : "INTE";
}

int rate_mode(const std::string &name)
{
    return name == "CBR" ? 0 : name == "VBR" ? 1 : 2;
}

std::string stream_json(const char *name, const tk_venc_param &p)
{
    int w = 0, h = 0;
    sscanf(p.resolution, "%d*%d", &w, &h);
    return fmt("{\"name\": \"%s\",\"encode\": \"%s\",\"resolution\": \"%d*%d\",\"fps\": %d,\"ratecontrol\": "
               "\"%s\",\"bitrate\": %d,\"gop\": %d,\"default\": %d}",
               name, p.codec == 10 ? "H264" : "H265", w, h, p.fps, rate_name(p.bitrate_mode), p.bitrate, p.gop, 0);
}

void video_options(const tk_onvif_json_req &, std::string *m) { *m = tk_onvif_json_video_options; }

void get_video(const tk_onvif_json_req &, std::string *m)
{
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    *m = ",\"video\": [" + stream_json("main", params[0]) + "," + stream_json("second", params[1]) + "]";
}

void apply_stream(const cJSON *e, tk_venc_param *p)
{
    p->bitrate_mode = rate_mode(tk_onvif_json_text(e, "ratecontrol", 8));
    int w, h;
    std::string res = tk_onvif_json_text(e, "resolution", 16);
    if (sscanf(res.c_str(), "%d*%d", &w, &h) == 2) {
        tk_conv_resolution_label(w, h, p->resolution, sizeof p->resolution);
        tk_log_info("resolution %s", p->resolution);
    }
    p->fps = (uint8_t)tk_onvif_json_int(e, "fps");
    p->bitrate = tk_onvif_json_int(e, "bitrate");
    p->gop = (uint8_t)tk_onvif_json_int(e, "gop");
}

// The first "main" and the first "second" element are taken; more elements
// cannot describe more than the two streams.
void set_video(const tk_onvif_json_req &r, std::string *)
{
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    bool main_done = false, sub_done = false, defaults = false;
    const cJSON *list = r.root ? cJSON_GetObjectItemCaseSensitive(r.root, "video") : nullptr;
    const cJSON *e = nullptr;
    if (!cJSON_IsArray(list))
        list = nullptr;
    cJSON_ArrayForEach(e, list)
    {
        if (tk_onvif_json_int(e, "default") == 1) {
            tk_venc_params_load(params, 1);
            defaults = true;
            break;
        }
        std::string name = tk_onvif_json_text(e, "name", 8);
        int codec = tk_onvif_json_text(e, "encode", 8) == "H264" ? 10 : 11;
        if (!main_done && name.compare(0, 4, "main") == 0) {
            params[0].codec = params[1].codec = codec;
            apply_stream(e, &params[0]);
            main_done = true;
        } else if (!sub_done && name.compare(0, 6, "second") == 0) {
            params[1].codec = codec;
            apply_stream(e, &params[1]);
            sub_done = true;
        }
    }
    const uint8_t all = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_CODEC | TK_VENC_CHG_FPS | TK_VENC_CHG_BITRATE |
                        TK_VENC_CHG_BITRATE_MODE | TK_VENC_CHG_GOP;
    // Only the streams the request named change (the main stream's codec is both's).
    params[0].change_mask = defaults || main_done ? all : 0;
    params[1].change_mask = defaults || sub_done ? all : main_done ? (uint8_t)TK_VENC_CHG_CODEC : 0;
    if (!params[0].change_mask && !params[1].change_mask)
        return;
    tk_api_venc_set(params);
    tk_onvif_app_report_video();
}

/* Picture */

void image_options(const tk_onvif_json_req &, std::string *m) { *m = tk_onvif_json_image_options; }

void get_image(const tk_onvif_json_req &, std::string *m)
{
    *m = fmt(",\"brightness\": %d,\"contrast\": %d,\"saturation\": %d,\"sharpness\": %d,\"flip\": %d,"
             "\"whitebalance\": 0,\"default\": 0",
             tk_img_get_brightness(0), tk_img_get_contrast(0), tk_img_get_saturation(0), tk_img_get_sharpness(0),
             tk_img_get_mirroring(0));
}

void set_image(const tk_onvif_json_req &r, std::string *)
{
    const cJSON *j = r.root;
    bool def = tk_onvif_json_int(j, "default") != 0;
    tk_img_set_brightness(def ? tk_img_get_brightness(1) : tk_onvif_json_int(j, "brightness"));
    tk_img_set_saturation(def ? tk_img_get_saturation(1) : tk_onvif_json_int(j, "saturation"));
    tk_img_set_sharpness(def ? tk_img_get_sharpness(1) : tk_onvif_json_int(j, "sharpness"));
    tk_img_set_contrast(def ? tk_img_get_contrast(1) : tk_onvif_json_int(j, "contrast"));
    tk_img_set_mirroring(def ? 0 : tk_onvif_json_int(j, "flip"));
}

/* Device */

std::string setting_text(int (*get)(char *, int))
{
    char buf[128] = "";
    get(buf, sizeof buf - 1);
    return tk_onvif_json_quote(buf);
}

void device_info(const tk_onvif_json_req &, std::string *m)
{
    char mac[32] = "";
    tov_net_get_mac_hex(0, mac, sizeof mac);
    *m = ",\"vender\":" + setting_text(tk_api_syscfg_get_ro_product_brand) +
         " ,\"model\": " + setting_text(tk_product_model_code) +
         ",\"device_type\": " + setting_text(tk_api_syscfg_get_ro_product_sw_ver) +
         ",\"hw_id\": " + setting_text(tk_api_syscfg_get_ro_product_hw_ver) +
         ",\"sn\": " + setting_text(tk_api_syscfg_get_ro_product_sn) +
         ",\"did\": " + setting_text(tk_api_syscfg_get_ro_product_did) +
         ",\"dname\": " + setting_text(tk_api_syscfg_get_ro_product_dev_name) + ",\"eth_mac\":" +
         tk_onvif_json_quote(mac) + ",\"wifi_mac\": \"000000000000\"";
}

/* Volume */

void get_volume(const tk_onvif_json_req &, std::string *m)
{
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    *m = fmt(",\"speakerswitch\": %d,\"speakervolume\": %d,\"micswitch\": %d,\"micvolume\": %d",
             cfg.speaker_volume ? 1 : 0, cfg.speaker_volume, cfg.mic_enable, cfg.mic_volume);
}

void set_volume(const tk_onvif_json_req &r, std::string *)
{
    const cJSON *j = r.root;
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    cfg.flags0 = TK_AUDIO_CFG_MIC_ENABLE;
    cfg.flags1 = TK_AUDIO_CFG_MIC_VOLUME | TK_AUDIO_CFG_SPEAKER_VOLUME;
    cfg.speaker_volume = (uint8_t)(tk_onvif_json_int(j, "speakerswitch") ? tk_onvif_json_int(j, "speakervolume") : 0);
    cfg.mic_enable = (uint8_t)tk_onvif_json_int(j, "micswitch");
    cfg.mic_volume = (uint8_t)tk_onvif_json_int(j, "micvolume");
    tk_audio_cfg_set(&cfg);
}

/* Records and storage: no local recording in this camera's ONVIF view. */

void video_list(const tk_onvif_json_req &, std::string *m) { *m = ",\"RecordList\":[]"; }
void lookback_url(const tk_onvif_json_req &, std::string *m) { *m = ",\"lookbackurl\": \"\""; }

void month_record(const tk_onvif_json_req &r, std::string *m)
{
    int year = 0, month = 0;
    sscanf(tk_onvif_json_text(r.root, "Month", 64).c_str(), "%4d%2d", &year, &month);
    tk_log_info("year:%d month:%d", year, month);
    *m = ",\"RecordFlags\": \"" + std::string(31, '0') + "\"";
}

void get_storage(const tk_onvif_json_req &, std::string *m)
{
    *m = fmt(",\"storage\":[{\"name\": \"disk_0\",\"type\": \"sdcard\",\"status\": 0,\"filesystem\": \"fat32\","
             "\"totalcapacity\": 0,\"remaincapacity\": 0,\"recordmode\": %d}]",
             tk_api_syscfg_get_pvr_recording_mode());
}

void set_storage(const tk_onvif_json_req &, std::string *) {}

} // namespace

const tk_onvif_json_cmd tk_onvif_json_cmds[] = {
    {"TK_SETTING_SET_FILLLIGHT", set_filllight, filllight_times_ok},
    {"TK_SETTING_GET_FILLLIGHT_OPTION", fill_options},
    {"TK_SETTING_GET_FILLLIGHT", get_filllight},
    {"TK_SETTING_GET_VIDEO_OPTION", video_options},
    {"TK_SETTING_GET_VIDEO", get_video},
    {"TK_SETTING_SET_VIDEO", set_video},
    {"TK_SETTING_GET_IMAGE_OPTION", image_options},
    {"TK_SETTING_GET_IMAGE", get_image},
    {"TK_SETTING_SET_IMAGE", set_image},
    {"TK_SETTING_GET_DEVICE_INFO", device_info},
    {"TK_SETTING_GET_VOLUME", get_volume},
    {"TK_SETTING_SET_VOLUME", set_volume},
    {"TK_SETTING_GET_LOCAL_VIDEO_LIST", video_list},
    {"TK_SETTING_GET_LOOKBACK_VIDEO_URL", lookback_url},
    {"TK_SETTING_GET_LOCAL_VIDEO_MONTH_RECORD", month_record},
    {"TK_SETTING_GET_STORAGE", get_storage},
    {"TK_SETTING_SET_STORAGE", set_storage},
};
const size_t tk_onvif_json_cmd_count = sizeof tk_onvif_json_cmds / sizeof tk_onvif_json_cmds[0];
