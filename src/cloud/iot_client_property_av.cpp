// The picture, light and video objects set by the cloud ("FillLight", "Image",
// "Light", "Video"): the day/night record, the image settings and the encoder
// settings. Each object is checked whole before anything of it is applied: a
// member the camera does not take, a number that is not whole or outside its
// setting's range (tk_setting_limits.h), a word it does not know or a
// resolution its stream does not offer refuses it (-1, nothing stored, no
// echo). Members an object leaves out keep their stored values. Members the
// camera reports with a fixed value ("whitebalance", "irbrightness") are taken
// only with that value, so that an object read and sent back unchanged is
// taken. A reset to defaults answers with the whole object instead of the echo,
// so that the cloud sees the values the defaults gave.
#include "iot_client_property.h"

#include "tk_conv.h"
#include "tk_daynight.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_venc_settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int refuse(const char *object)
{
    tk_log_error("%s: a value the camera cannot hold, nothing set", object);
    return -1;
}

bool wants_default(const iot_prop_int &def)
{
    return def.present && def.value == 1;
}

/* Image */

struct image_key {
    const char *key;
    tk_limit limit;
    int (*set)(int);
    int (*get)(int def);
    bool reapplied; // applied again from the defaults on "default"
};

const image_key image_keys[] = {
    {"brightness", TK_LIMIT_IMG_BRIGHTNESS, tk_img_set_brightness, tk_img_get_brightness, true},
    {"contrast", TK_LIMIT_IMG_CONTRAST, tk_img_set_contrast, tk_img_get_contrast, true},
    {"saturation", TK_LIMIT_IMG_SATURATION, tk_img_set_saturation, tk_img_get_saturation, true},
    {"sharpness", TK_LIMIT_IMG_SHARPNESS, tk_img_set_sharpness, tk_img_get_sharpness, true},
    {"flip", TK_LIMIT_IMG_MIRROR, tk_img_set_mirroring, tk_img_get_mirroring, false},
};
const int kImageKeys = sizeof image_keys / sizeof image_keys[0];

/* Light: "brightnessmode" 1 is the user's brightness (no automatic adjusting). */

int light_mode_of(int auto_adj) { return auto_adj == 0 ? 1 : 0; }

/* Video */

// The cloud's words for the rate modes (the camera's 0 constant, 1 variable, 2 smart).
int rate_mode_of(const char *word)
{
    static const char *const words[] = {"CBR", "VBR", "INTE"};
    for (int i = 0; i < 3; i++)
        if (strcmp(word, words[i]) == 0)
            return i;
    return -1;
}

// "W*H" with whole numbers.
bool resolution_of(const char *text, int *w, int *h)
{
    const char *star = strchr(text, '*');
    long long width = 0, height = 0;
    if (!star || !tk_conv_whole_text(std::string(text, star).c_str(), 1, 65535, &width) ||
        !tk_conv_whole_text(star + 1, 1, 65535, &height))
        return false;
    *w = (int)width;
    *h = (int)height;
    return true;
}

// The size the stream keeps: the stored text starts with "W*H" (it may carry
// the list's label after it).
bool same_size(const char *stored, int w, int h)
{
    int sw = 0, sh = 0;
    return sscanf(stored, "%d*%d", &sw, &sh) == 2 && sw == w && sh == h;
}

// A text member: absent (true, *out null) or a text; false for another type.
bool text_of(const cJSON *obj, const char *key, const char **out)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    *out = cJSON_IsString(item) ? item->valuestring : nullptr;
    if (item && !*out)
        tk_log_error("%s is no text, refused", key);
    return !item || *out;
}

// One element of the array, read whole: what it carries for its stream.
struct stream_set {
    int stream; // 0 main, 1 sub
    iot_prop_int fps, bitrate, gop, def;
    const char *encode, *ratecontrol, *resolution;
    int codec, mode, width, height;
};

bool read_stream(const cJSON *e, stream_set *s)
{
    *s = stream_set{};
    const char *name = nullptr;
    if (!cJSON_IsObject(e) || !text_of(e, "name", &name) || !name) {
        tk_log_error("video element without a stream name, refused");
        return false;
    }
    s->stream = strcmp(name, "main") == 0 ? 0 : strcmp(name, "second") == 0 ? 1 : -1;
    if (s->stream < 0) {
        tk_log_error("stream \"%.40s\" is none of the camera's, refused", name);
        return false;
    }
    tk_limit bitrate = s->stream == 0 ? TK_LIMIT_VIDEO_MAIN_BITRATE : TK_LIMIT_VIDEO_SUB_BITRATE;
    if (!iot_prop_only_keys(e, {"name", "encode", "resolution", "fps", "ratecontrol", "bitrate", "gop", "default"}) ||
        !iot_prop_limited(e, "fps", TK_LIMIT_VIDEO_FPS, &s->fps) ||
        !iot_prop_limited(e, "bitrate", bitrate, &s->bitrate) ||
        !iot_prop_limited(e, "gop", TK_LIMIT_VIDEO_GOP, &s->gop) ||
        !iot_prop_limited(e, "default", TK_LIMIT_CLOUD_SWITCH, &s->def) || !text_of(e, "encode", &s->encode) ||
        !text_of(e, "ratecontrol", &s->ratecontrol) || !text_of(e, "resolution", &s->resolution))
        return false;
    s->codec = s->encode ? tk_conv_codec_lookup(s->encode) : 0;
    if (s->encode && !tk_limit_fits(TK_LIMIT_VIDEO_CODEC, s->codec))
        return false;
    s->mode = s->ratecontrol ? rate_mode_of(s->ratecontrol) : 0;
    if (s->mode < 0) {
        tk_log_error("rate control \"%.40s\" unknown, refused", s->ratecontrol);
        return false;
    }
    if (s->resolution && !resolution_of(s->resolution, &s->width, &s->height)) {
        tk_log_error("resolution \"%.40s\" is no W*H, refused", s->resolution);
        return false;
    }
    return true;
}

// What an element carries into the request; a codec goes to both streams.
void take_stream(const stream_set &s, tk_venc_param params[2])
{
    tk_venc_param &p = params[s.stream];
    if (s.encode)
        for (int i = 0; i < 2; i++) {
            params[i].codec = s.codec;
            params[i].change_mask |= TK_VENC_CHG_CODEC;
        }
    const struct {
        bool present;
        uint8_t bit;
        int *field;
        int value;
    } numbers[] = {
        {s.ratecontrol != nullptr, TK_VENC_CHG_BITRATE_MODE, &p.bitrate_mode, s.mode},
        {s.fps.present, TK_VENC_CHG_FPS, &p.fps, s.fps.value},
        {s.bitrate.present, TK_VENC_CHG_BITRATE, &p.bitrate, s.bitrate.value},
        {s.gop.present, TK_VENC_CHG_GOP, &p.gop, s.gop.value},
    };
    for (const auto &n : numbers)
        if (n.present) {
            *n.field = n.value;
            p.change_mask |= n.bit;
        }
    // A new size is kept as the stream's label; the size the stream has changes
    // nothing (its stored text stays as it is).
    if (s.resolution && !same_size(p.resolution, s.width, s.height)) {
        tk_conv_resolution_label(s.width, s.height, p.resolution, sizeof p.resolution);
        p.change_mask |= TK_VENC_CHG_RESOLUTION;
    }
}

const uint8_t kAllChanges = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_CODEC | TK_VENC_CHG_FPS | TK_VENC_CHG_BITRATE |
                            TK_VENC_CHG_BITRATE_MODE | TK_VENC_CHG_GOP;

} // namespace

int iot_prop_fill_light(const iot_prop_request &, const cJSON *obj)
{
    iot_prop_int duration, mode;
    if (!iot_prop_only_keys(obj, {"duration", "mode"}) ||
        !iot_prop_limited(obj, "duration", TK_LIMIT_LIGHT_DURATION, &duration) ||
        !iot_prop_limited(obj, "mode", TK_LIMIT_LIGHT_FILL_MODE, &mode))
        return refuse("FillLight");
    // Only what the object carries: the rest of the record keeps its values.
    tk_photosensitive_parm p = {};
    p.has_fill_duration = duration.present;
    p.fill_duration = duration.value;
    p.has_fill_mode = mode.present;
    p.fill_mode = mode.value;
    if (tk_api_set_photosensitive_parm(&p) != 0)
        return refuse("FillLight");
    return IOT_PROP_ECHO;
}

int iot_prop_image(const iot_prop_request &, const cJSON *obj)
{
    tk_log_info(" image_property_set ");
    iot_prop_int values[kImageKeys], def;
    bool fits = iot_prop_only_keys(obj, {"brightness", "contrast", "saturation", "sharpness", "flip", "whitebalance",
                                         "default"}) &&
                iot_prop_reported_only(obj, "whitebalance", 0) &&
                iot_prop_limited(obj, "default", TK_LIMIT_CLOUD_SWITCH, &def);
    for (int i = 0; fits && i < kImageKeys; i++)
        fits = iot_prop_limited(obj, image_keys[i].key, image_keys[i].limit, &values[i]);
    if (!fits)
        return refuse("Image");
    int rc = 0;
    for (int i = 0; i < kImageKeys; i++)
        if (values[i].present) {
            tk_log_info("%s %d", image_keys[i].key, values[i].value);
            rc |= image_keys[i].set(values[i].value);
        }
    if (wants_default(def)) {
        for (const image_key &k : image_keys)
            if (k.reapplied)
                rc |= k.set(k.get(1));
        iot_client_report_image();
    }
    // The processor refused a value it was given (it takes every value that fits).
    if (rc != 0)
        return -1;
    return wants_default(def) ? IOT_PROP_QUIET : IOT_PROP_ECHO;
}

int iot_prop_light(const iot_prop_request &, const cJSON *obj)
{
    tk_log_info(" light_property_set ");
    iot_prop_int mode, ir_mode, brightness;
    if (!iot_prop_only_keys(obj, {"brightnessmode", "brightness", "irbrightnessmode", "irbrightness"}) ||
        !iot_prop_limited(obj, "brightnessmode", TK_LIMIT_CLOUD_SWITCH, &mode) ||
        !iot_prop_limited(obj, "irbrightnessmode", TK_LIMIT_CLOUD_SWITCH, &ir_mode) ||
        !iot_prop_limited(obj, "brightness", TK_LIMIT_LIGHT_BRIGHTNESS, &brightness) ||
        !iot_prop_reported_only(obj, "irbrightness", 50))
        return refuse("Light");
    // The infrared light's mode is the white light's: one switch, reported twice.
    if (ir_mode.present) {
        tk_photosensitive_parm stored = {};
        tk_api_get_photosensitive_parm(&stored, 0);
        int kept = mode.present ? mode.value : light_mode_of(stored.auto_adj);
        if (ir_mode.value != kept) {
            tk_log_error("irbrightnessmode %d is not brightnessmode %d, refused", ir_mode.value, kept);
            return refuse("Light");
        }
    }
    tk_photosensitive_parm p = {};
    p.has_auto_adj = mode.present;
    p.auto_adj = mode.value == 1 ? 0 : 1;
    p.has_brightness = brightness.present;
    p.brightness = brightness.value;
    if (tk_api_set_photosensitive_parm(&p) != 0)
        return refuse("Light");
    return IOT_PROP_ECHO;
}

int iot_prop_video(const iot_prop_request &, const cJSON *array)
{
    tk_log_info(" video_property_set ");
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    params[0].change_mask = params[1].change_mask = 0;
    bool defaults = false;
    for (const cJSON *e = array->child; e; e = e->next) {
        stream_set s;
        if (!read_stream(e, &s))
            return refuse("Video");
        take_stream(s, params);
        defaults = defaults || wants_default(s.def);
    }
    if (defaults) {
        tk_venc_params_load(params, 1);
        params[0].change_mask = params[1].change_mask = kAllChanges;
    }
    // A resolution the stream does not offer, refused by the encoder settings
    // before anything is stored.
    if (tk_api_venc_set(params) != 0)
        return refuse("Video");
    if (!defaults)
        return IOT_PROP_ECHO;
    iot_client_report_video();
    return IOT_PROP_QUIET;
}
