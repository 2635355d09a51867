// The TK_SETTING_* commands of the JSON settings command: the gets of night
// light, video, picture, device information, volume and the storage and record
// queries, and the table of every command (the sets are tk_onvif_json_set.cpp).
#include "tk_onvif_json.h"
#include "tk_onvif_internal.h"

#include "tk_audio_cfg.h"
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

// The format attribute lets the compiler check each call's arguments against its format, as
// printf's are checked.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Members longer than 1023 characters are cut off there, since vsnprintf stops at the buffer's
    // end and still ends the text with a NUL.
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

/* Night light */

bool fill_options(const tk_onvif_json_req &, std::string *m)
{
    *m = tk_onvif_json_fill_light_options;
    // The option lists are fixed texts, and the gets never return false, so a get never answers
    // C0400 on its own.
    return true;
}

// The camera's IR-cut mode goes back to the request's numbering (camera 0 automatic reads 2).
// Brightnessmode is 1 unless auto_adj is 1, the inverse of the set's mapping. Repeatdays and
// enable are fixed because the set accepts only every day and enable 1.
bool get_filllight(const tk_onvif_json_req &, std::string *m)
{
    tk_photosensitive_parm p = {};
    tk_api_get_photosensitive_parm(&p, 0);
    *m = fmt(",\"daynightmode\": %d,\"filllightmode\": %d,\"duration\": %d,\"brightnessmode\": %d,\"brightness\": "
             "%d,\"begintime\": %d,\"endtime\": %d,\"repeatdays\": \"sun,mon,tue,wed,thu,fri,sat,\",\"enable\": 1",
             tk_onvif_json_ircut_to_daynight(p.ircut_mode), p.fill_mode, p.fill_duration, p.auto_adj != 1 ? 1 : 0,
             p.brightness, p.timer_start, p.timer_end);
    return true;
}

/* Video: params[0] main, params[1] sub. */

std::string stream_json(const char *name, const tk_venc_param &p)
{
    // With "1920*1080", w becomes 1920 and h 1080. A text that does not match leaves the unread
    // numbers at 0, so "0*0" or "1920*0" is reported.
    int w = 0, h = 0;
    sscanf(p.resolution, "%d*%d", &w, &h);
    // Codec 10 is reported as H264 and any other value as H265. The stream's "default" is always
    // 0.
    return fmt("{\"name\": \"%s\",\"encode\": \"%s\",\"resolution\": \"%d*%d\",\"fps\": %d,\"ratecontrol\": "
               "\"%s\",\"bitrate\": %d,\"gop\": %d,\"default\": %d}",
               name, p.codec == 10 ? "H264" : "H265", w, h, p.fps, tk_onvif_json_rate_name(p.bitrate_mode), p.bitrate,
               p.gop, 0);
}

bool video_options(const tk_onvif_json_req &, std::string *m)
{
    *m = tk_onvif_json_video_options;
    return true;
}

bool get_video(const tk_onvif_json_req &, std::string *m)
{
    tk_venc_param params[2];
    // Flag 0 loads the stored blocks, while the set's "default" path passes 1 for the defaults.
    tk_venc_params_load(params, 0);
    *m = ",\"video\": [" + stream_json("main", params[0]) + "," + stream_json("second", params[1]) + "]";
    return true;
}

/* Picture */

bool image_options(const tk_onvif_json_req &, std::string *m)
{
    *m = tk_onvif_json_image_options;
    return true;
}

// Flip reports the mirroring value. Whitebalance and default are always 0, matching the set, which
// takes whitebalance only as 0.
bool get_image(const tk_onvif_json_req &, std::string *m)
{
    *m = fmt(",\"brightness\": %d,\"contrast\": %d,\"saturation\": %d,\"sharpness\": %d,\"flip\": %d,"
             "\"whitebalance\": 0,\"default\": 0",
             tk_img_get_brightness(0), tk_img_get_contrast(0), tk_img_get_saturation(0), tk_img_get_sharpness(0),
             tk_img_get_mirroring(0));
    return true;
}

/* Device */

std::string setting_text(int (*get)(char *, int))
{
    // The getter is given one byte less than the zeroed buffer, so the last byte stays NUL even if
    // it fills every byte it may.
    char buf[128] = "";
    get(buf, sizeof buf - 1);
    return tk_onvif_json_quote(buf);
}

// Every stored text passes through tk_onvif_json_quote, so a quote or control character in it is
// escaped. The wifi MAC is a fixed text.
bool device_info(const tk_onvif_json_req &, std::string *m)
{
    char mac[32] = "";
    // The wired MAC is written into a zeroed 32-byte buffer, so it reads as empty if nothing is
    // written.
    tov_net_get_mac_hex(0, mac, sizeof mac);
    *m = ",\"vender\":" + setting_text(tk_api_syscfg_get_ro_product_brand) +
         " ,\"model\": " + setting_text(tk_product_model_code) +
         ",\"device_type\": " + setting_text(tk_api_syscfg_get_ro_product_sw_ver) +
         ",\"hw_id\": " + setting_text(tk_api_syscfg_get_ro_product_hw_ver) +
         ",\"sn\": " + setting_text(tk_api_syscfg_get_ro_product_sn) +
         ",\"did\": " + setting_text(tk_api_syscfg_get_ro_product_did) +
         ",\"dname\": " + setting_text(tk_api_syscfg_get_ro_product_dev_name) + ",\"eth_mac\":" +
         tk_onvif_json_quote(mac) + ",\"wifi_mac\": \"000000000000\"";
    return true;
}

/* Volume */

bool get_volume(const tk_onvif_json_req &, std::string *m)
{
    // Speakerswitch is derived from the volume (35 reads 1, 0 reads 0), the same rule the volume
    // set uses when it stores off as volume 0.
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    *m = fmt(",\"speakerswitch\": %d,\"speakervolume\": %d,\"micswitch\": %d,\"micvolume\": %d",
             cfg.speaker_volume ? 1 : 0, cfg.speaker_volume, cfg.mic_enable, cfg.mic_volume);
    return true;
}

/* Records and storage: no local recording in this camera's ONVIF view. */

bool video_list(const tk_onvif_json_req &, std::string *m)
{
    *m = ",\"RecordList\":[]";
    return true;
}
// tk_system_data leaves the sequence out of this command's reply.
bool lookback_url(const tk_onvif_json_req &, std::string *m)
{
    *m = ",\"lookbackurl\": \"\"";
    return true;
}

bool month_record(const tk_onvif_json_req &r, std::string *m)
{
    int year = 0, month = 0;
    // "%4d%2d" reads the first four digits as the year and the next two as the month. Fields that
    // are missing stay 0, and both values are only logged.
    sscanf(tk_onvif_json_text(r.root, "Month", 64).c_str(), "%4d%2d", &year, &month);
    tk_log_info("year:%d month:%d", year, month);
    *m = ",\"RecordFlags\": \"" + std::string(31, '0') + "\"";
    return true;
}

// The set accepts "recordmode" only when it equals this same stored value, so a reply sent back
// unchanged passes.
bool get_storage(const tk_onvif_json_req &, std::string *m)
{
    *m = fmt(",\"storage\":[{\"name\": \"disk_0\",\"type\": \"sdcard\",\"status\": 0,\"filesystem\": \"fat32\","
             "\"totalcapacity\": 0,\"remaincapacity\": 0,\"recordmode\": %d}]",
             tk_api_syscfg_get_pvr_recording_mode());
    return true;
}


} // namespace

// find matches each name over its own length, first row first. Each "_OPTION" row must therefore
// come before its shorter name, or "TK_SETTING_GET_FILLLIGHT" would take
// "TK_SETTING_GET_FILLLIGHT_OPTION". A cmd_name with characters after a full name also matches its
// row.
const tk_onvif_json_cmd tk_onvif_json_cmds[] = {
    {"TK_SETTING_SET_FILLLIGHT", tk_onvif_json_set_filllight},
    {"TK_SETTING_GET_FILLLIGHT_OPTION", fill_options},
    {"TK_SETTING_GET_FILLLIGHT", get_filllight},
    {"TK_SETTING_GET_VIDEO_OPTION", video_options},
    {"TK_SETTING_GET_VIDEO", get_video},
    {"TK_SETTING_SET_VIDEO", tk_onvif_json_set_video},
    {"TK_SETTING_GET_IMAGE_OPTION", image_options},
    {"TK_SETTING_GET_IMAGE", get_image},
    {"TK_SETTING_SET_IMAGE", tk_onvif_json_set_image},
    {"TK_SETTING_GET_DEVICE_INFO", device_info},
    {"TK_SETTING_GET_VOLUME", get_volume},
    {"TK_SETTING_SET_VOLUME", tk_onvif_json_set_volume},
    {"TK_SETTING_GET_LOCAL_VIDEO_LIST", video_list},
    {"TK_SETTING_GET_LOOKBACK_VIDEO_URL", lookback_url},
    {"TK_SETTING_GET_LOCAL_VIDEO_MONTH_RECORD", month_record},
    {"TK_SETTING_GET_STORAGE", get_storage},
    {"TK_SETTING_SET_STORAGE", tk_onvif_json_set_storage},
};
// The count follows the array, so a new row needs no other change.
const size_t tk_onvif_json_cmd_count = sizeof tk_onvif_json_cmds / sizeof tk_onvif_json_cmds[0];
