// The picture, light and video objects set by the cloud ("FillLight", "Image",
// "Light", "Video"): the day/night record, the image settings and the encoder
// settings. A reset to defaults answers with the whole object instead of the
// echo, so that the cloud sees the values the defaults gave.
#include "iot_client_property.h"

#include "tk_conv.h"
#include "tk_daynight.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"
#include "tk_venc_settings.h"

#include <cstdio>
#include <cstring>

namespace {

// A number of obj that fits its field; one that does not is refused (logged)
// and the stored value kept.
bool in_range(const cJSON *obj, const char *key, int lo, int hi, int *v)
{
    if (!iot_prop_number(obj, key, v))
        return false;
    if (*v < lo || *v > hi) {
        tk_log_error("%s %d out of %d..%d, kept", key, *v, lo, hi);
        return false;
    }
    return true;
}

bool wants_default(const cJSON *obj)
{
    int v = 0;
    return iot_prop_number(obj, "default", &v) && v == 1;
}

/* Image */

struct image_key {
    const char *key;
    int (*set)(int);
    int (*get)(int def);
    bool reapplied; // applied again from the defaults on "default"
};

const image_key image_keys[] = {
    {"brightness", tk_img_set_brightness, tk_img_get_brightness, true},
    {"contrast", tk_img_set_contrast, tk_img_get_contrast, true},
    {"saturation", tk_img_set_saturation, tk_img_get_saturation, true},
    {"sharpness", tk_img_set_sharpness, tk_img_get_sharpness, true},
    {"flip", tk_img_set_mirroring, tk_img_get_mirroring, false},
};

/* Video */

// The stream an element names: "main..." the main stream, "second..." the sub
// stream, anything else none.
tk_venc_param *stream_of(tk_venc_param params[2], const char *name)
{
    if (strncmp(name, "main", 4) == 0)
        return &params[0];
    if (strncmp(name, "second", 6) == 0)
        return &params[1];
    return nullptr;
}

const char *text_of(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

void take_stream(const cJSON *e, tk_venc_param params[2], tk_venc_param &p)
{
    if (const char *encode = text_of(e, "encode")) {
        int codec = strncmp(encode, "H264", 4) == 0 ? 10 : 11;
        // The two streams always share one codec.
        for (int i = 0; i < 2; i++) {
            params[i].codec = codec;
            params[i].change_mask |= TK_VENC_CHG_CODEC;
        }
    }
    if (const char *rc = text_of(e, "ratecontrol")) {
        p.bitrate_mode = strncmp(rc, "CBR", 3) == 0 ? 0 : strncmp(rc, "VBR", 3) == 0 ? 1 : 2;
        p.change_mask |= TK_VENC_CHG_BITRATE_MODE;
    }
    int w = 0, h = 0;
    const char *res = text_of(e, "resolution");
    if (res && sscanf(res, "%d*%d", &w, &h) == 2 && w > 0 && h > 0) {
        tk_conv_resolution_label(w, h, p.resolution, sizeof p.resolution);
        p.change_mask |= TK_VENC_CHG_RESOLUTION;
    }
    int v = 0;
    if (in_range(e, "fps", 1, 255, &v)) {
        p.fps = (uint8_t)v;
        p.change_mask |= TK_VENC_CHG_FPS;
    }
    if (in_range(e, "bitrate", 1, 1 << 20, &v)) {
        p.bitrate = v;
        p.change_mask |= TK_VENC_CHG_BITRATE;
    }
    if (in_range(e, "gop", 1, 255, &v)) {
        p.gop = (uint8_t)v;
        p.change_mask |= TK_VENC_CHG_GOP;
    }
}

const uint8_t kAllChanges = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_CODEC | TK_VENC_CHG_FPS | TK_VENC_CHG_BITRATE |
                            TK_VENC_CHG_BITRATE_MODE | TK_VENC_CHG_GOP;

} // namespace

int iot_prop_fill_light(const iot_prop_request &, const cJSON *obj)
{
    tk_photosensitive_parm p = {};
    tk_api_get_photosensitive_parm(&p, 0);
    int duration = 0;
    if (in_range(obj, "duration", 0, 255, &duration)) {
        tk_api_syscfg_set_light_fill_duration(duration);
        p.has_fill_duration = 1;
        p.fill_duration = (uint8_t)duration;
    }
    int mode = 0;
    if (iot_prop_number(obj, "mode", &mode)) {
        if (const char *name = tk_conv_night_vision_name(mode)) {
            tk_api_syscfg_set_light_fill_mode(name);
            p.has_fill_mode = 1;
            p.fill_mode = mode;
        } else {
            tk_log_error("fill light mode %d unknown, kept", mode);
        }
    }
    tk_api_set_photosensitive_parm(&p);
    return IOT_PROP_ECHO;
}

int iot_prop_image(const iot_prop_request &, const cJSON *obj)
{
    tk_log_info(" image_property_set ");
    for (const image_key &k : image_keys) {
        int v = 0;
        if (iot_prop_number(obj, k.key, &v)) {
            tk_log_info("%s %d", k.key, v);
            k.set(v);
        }
    }
    if (!wants_default(obj))
        return IOT_PROP_ECHO;
    for (const image_key &k : image_keys)
        if (k.reapplied)
            k.set(k.get(1));
    iot_client_report_image();
    return IOT_PROP_QUIET;
}

int iot_prop_light(const iot_prop_request &, const cJSON *obj)
{
    tk_log_info(" light_property_set ");
    tk_photosensitive_parm p = {};
    tk_api_get_photosensitive_parm(&p, 0);
    int v = 0;
    if (iot_prop_number(obj, "brightnessmode", &v)) {
        p.has_auto_adj = 1;
        p.auto_adj = v == 1 ? 0 : 1;
    }
    if (in_range(obj, "brightness", 0, 100, &v)) {
        p.has_brightness = 1;
        p.brightness = (uint8_t)v;
    }
    tk_api_set_photosensitive_parm(&p);
    return IOT_PROP_ECHO;
}

int iot_prop_video(const iot_prop_request &, const cJSON *array)
{
    tk_log_info(" video_property_set ");
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    params[0].change_mask = params[1].change_mask = 0;
    bool defaults = false;
    for (int i = 0; i < cJSON_GetArraySize(array); i++) {
        const cJSON *e = cJSON_GetArrayItem(array, i);
        if (!e) {
            tk_log_error("cJSON_GetArrayItem NULL");
            break;
        }
        const char *name = text_of(e, "name");
        if (!name) {
            tk_log_error("cJSON_GetObjectItem name NULL");
            break;
        }
        tk_venc_param *p = stream_of(params, name);
        if (!p)
            continue;
        if (wants_default(e)) {
            tk_venc_params_load(params, 1);
            params[0].change_mask = params[1].change_mask = kAllChanges;
            defaults = true;
            break;
        }
        take_stream(e, params, *p);
    }
    tk_api_venc_set(params);
    if (!defaults)
        return IOT_PROP_ECHO;
    iot_client_report_video();
    return IOT_PROP_QUIET;
}
