// The picture, OSD, privacy-mask, video, audio and night-light actions: form
// variables (and, for the privacy masks and the video streams, the JSON body)
// into their records, relayed to tovapp.
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_webserver_action.h"
#include "webs.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A value's reading: a number (atoi), or a text through its converter.
typedef int (*from_name_fn)(const char *text);

int form_value(webs *wp, const char *name, from_name_fn conv, int *value)
{
    const char *text = webserver_form_var(wp, name);
    if (!text)
        return 0;
    char cut[WEBSERVER_TEXT_MAX + 1];
    webserver_copy_text(cut, sizeof cut, text);
    *value = conv ? conv(cut) : webserver_atoi(cut);
    return 1;
}

// "default": present and 1 means the defaults, and nothing else is read.
bool read_default(webs *wp, uint8_t *has, uint8_t *value)
{
    int v = 0;
    if (!webserver_form_int(wp, "default", &v))
        return false;
    *has = 1;
    *value = (uint8_t)v;
    return v == 1;
}

/* Image: one row per form variable, in the record's order. */

struct img_var {
    const char *name;
    uint16_t bit;
    from_name_fn conv; // nullptr: a number
    void (*put)(img_param_record &rec, int value);
};

#define IMG_PUT(f) [](img_param_record &r, int v) { r.f = (decltype(r.f))v; }

const img_var img_vars[] = {
    {"brightness", IMG_BRIGHTNESS, nullptr, IMG_PUT(brightness)},
    {"contrast", IMG_CONTRAST, nullptr, IMG_PUT(contrast)},
    {"saturation", IMG_SATURATION, nullptr, IMG_PUT(saturation)},
    {"sharpness", IMG_SHARPNESS, nullptr, IMG_PUT(sharpness)},
    {"HLC", IMG_HLC, nullptr, IMG_PUT(HLC)},
    {"videoMirr", IMG_VIDEO_MIRR, tk_conv_mirror_from_name, IMG_PUT(videoMirr)},
    {"lowEnhancement", IMG_LOW_ENHANCEMENT, nullptr, IMG_PUT(lowEnhancement)},
    {"gain", IMG_GAIN, nullptr, IMG_PUT(gain)},
    {"nightFaceEnhancement", IMG_NIGHT_FACE_ENHANCEMENT, nullptr, IMG_PUT(nightFaceEnhancement)},
    {"whiteBalance", IMG_WHITE_BALANCE, tk_conv_white_balance_from_name, IMG_PUT(whiteBalance)},
    {"exposure", IMG_EXPOSURE, tk_conv_shutter_from_name, IMG_PUT(exposure)},
    {"licensePlate", IMG_LICENSE_PLATE, nullptr, IMG_PUT(licensePlate)},
    {"WDCompensation", IMG_WD_COMPENSATION, nullptr, IMG_PUT(WDCompensation)},
    {"regionCompensation", IMG_REGION_COMPENSATION, tk_conv_region_from_name, IMG_PUT(regionCompensation)},
    {"antiFlicker", IMG_ANTI_FLICKER, nullptr, IMG_PUT(antiFlicker)},
};

#undef IMG_PUT

/* OSD: the shows are numbers, the coordinates "(x,y)". */

struct osd_flag_var {
    const char *name;
    uint8_t osd_param_record::*has;
    uint8_t osd_param_record::*value;
};

const osd_flag_var osd_shows[] = {
    {"nameShow", &osd_param_record::has_nameShow, &osd_param_record::nameShow},
    {"timeShow", &osd_param_record::has_timeShow, &osd_param_record::timeShow},
    {"bitsShow", &osd_param_record::has_bitsShow, &osd_param_record::bitsShow},
    {"customDefineShow", &osd_param_record::has_customDefineShow, &osd_param_record::customDefineShow},
};

struct osd_coord_var {
    const char *name;
    osd_coord_item osd_param_record::*item;
};

const osd_coord_var osd_coords[] = {
    {"nameCoord", &osd_param_record::nameCoord},
    {"timeCoord", &osd_param_record::timeCoord},
    {"bitsCoord", &osd_param_record::bitsCoord},
    {"customDefineCoord", &osd_param_record::customDefineCoord},
};

/* Video: one stream entry of the body's "list". */

void video_stream_read(const cJSON *item, video_stream_entry *s)
{
    int v = 0;
    char text[WEBSERVER_TEXT_MAX + 1];
    if (webserver_json_int(item, "streamMode", &v)) {
        s->mask |= VIDEO_STREAM_MODE;
        s->streamMode = (uint8_t)v;
    }
    if (webserver_json_text(item, "resolution", s->resolution, sizeof s->resolution))
        s->mask |= VIDEO_RESOLUTION;
    if (webserver_json_text(item, "codec", text, sizeof text)) {
        s->mask |= VIDEO_CODEC;
        s->codec = tk_conv_codec_from_name(text);
    }
    if (webserver_json_int(item, "fps", &v)) {
        s->mask |= VIDEO_FPS;
        s->fps = (uint8_t)v;
    }
    if (webserver_json_int(item, "bps", &v)) {
        s->mask |= VIDEO_BPS;
        s->bps = v;
    }
    if (webserver_json_text(item, "VBR", text, sizeof text)) {
        s->mask |= VIDEO_VBR;
        s->VBR = tk_conv_bitrate_mode_from_name(text);
    }
    if (webserver_json_int(item, "Iframe", &v)) {
        s->mask |= VIDEO_IFRAME;
        s->Iframe = (uint8_t)v;
    }
}

/* Audio */

struct audio_var {
    const char *name;
    from_name_fn conv; // nullptr: a number
    bool second_mask;  // the bit is in mask2
    uint8_t bit;
    void (*put)(audio_param_record &rec, int value);
};

#define AUDIO_PUT(f) [](audio_param_record &r, int v) { r.f = (decltype(r.f))v; }

const audio_var audio_vars[] = {
    {"audioInEnable", nullptr, false, AUDIO_HAS_IN_ENABLE, AUDIO_PUT(audioInEnable)},
    {"audioDev", tk_conv_audio_input_from_name, false, AUDIO_HAS_DEV, AUDIO_PUT(audioDev)},
    {"codec", tk_conv_codec_from_name, false, AUDIO_HAS_CODEC, AUDIO_PUT(codec)},
    {"gainOut", nullptr, true, AUDIO_HAS_GAIN_OUT, AUDIO_PUT(gainOut)},
    {"gainIn", nullptr, true, AUDIO_HAS_GAIN_IN, AUDIO_PUT(gainIn)},
};

#undef AUDIO_PUT

/* Night light: the plain numbers. */

struct night_var {
    const char *name;
    uint8_t night_light_record::*has;
    uint8_t night_light_record::*value;
};

const night_var night_numbers[] = {
    {"duration", &night_light_record::has_duration, &night_light_record::duration},
    {"autoAdj", &night_light_record::has_autoAdj, &night_light_record::autoAdj},
    {"brightness", &night_light_record::has_brightness, &night_light_record::brightness},
    {"onSensitivity", &night_light_record::has_onSensitivity, &night_light_record::onSensitivity},
    {"offSensitivity", &night_light_record::has_offSensitivity, &night_light_record::offSensitivity},
};

} // namespace

void imageSet(webs *wp)
{
    img_param_record rec = {};
    if (!read_default(wp, &rec.has_default, &rec.default_value)) {
        for (const img_var &var : img_vars) {
            int v = 0;
            if (form_value(wp, var.name, var.conv, &v)) {
                var.put(rec, v);
                rec.mask = (uint16_t)(rec.mask | var.bit);
            }
        }
    }
    iot_msg_setting *msg = webserver_request_new(136);
    if (msg)
        msg->set_img_param(&rec);
    webserver_relay(wp, msg);
}

void osdGet(webs *wp)
{
    const char *width = webs_get_var(wp, "width", WEBSERVER_ABSENT);
    const char *height = webs_get_var(wp, "height", WEBSERVER_ABSENT);
    tk_log_info("widht:%s height:%s", width, height);
    osd_param_record rec = {};
    rec.has_webCanvasW = rec.has_webCanvasH = 1;
    webserver_form_int(wp, "width", &rec.webCanvasW);
    webserver_form_int(wp, "height", &rec.webCanvasH);
    iot_msg_setting *msg = webserver_request_new(137);
    if (msg)
        msg->set_osd_param(&rec);
    webserver_relay(wp, msg);
}

void osdSet(webs *wp)
{
    osd_param_record rec = {};
    for (const osd_flag_var &var : osd_shows) {
        int v = 0;
        if (webserver_form_int(wp, var.name, &v)) {
            rec.*var.has = 1;
            rec.*var.value = (uint8_t)v;
        }
    }
    rec.has_name = webserver_form_text(wp, "name", rec.name, sizeof rec.name);
    rec.has_customDefine = webserver_form_text(wp, "customDefine", rec.customDefine, sizeof rec.customDefine);
    rec.has_fontSize = (uint8_t)form_value(wp, "fontSize", tk_conv_size_from_name, &rec.fontSize);
    rec.has_fontColour = (uint8_t)form_value(wp, "fontColour", tk_conv_colour_from_name, &rec.fontColour);
    for (const osd_coord_var &var : osd_coords) {
        char text[WEBSERVER_TEXT_MAX + 1];
        if (webserver_form_text(wp, var.name, text, sizeof text)) {
            tk_conv_point p = {0, 0};
            tk_api_coord_to_struct(text, &p);
            osd_coord_item &item = rec.*var.item;
            item.present = 1;
            item.x = p.x;
            item.y = p.y;
        }
    }
    iot_msg_setting *msg = webserver_request_new(138);
    if (msg)
        msg->set_osd_param(&rec);
    webserver_relay(wp, msg);
}

void privacyMaskSet(webs *wp)
{
    privacy_param_record rec = {};
    cJSON *body = webserver_body_json(wp);
    int v = 0;
    char text[WEBSERVER_TEXT_MAX + 1];
    if (webserver_json_int(body, "privacyMask", &v)) {
        rec.mask |= PRIVACY_MASK;
        rec.privacyMask = (uint8_t)v;
    }
    if (webserver_json_text(body, "colour", text, sizeof text)) {
        rec.mask |= PRIVACY_COLOUR;
        rec.colour = tk_conv_colour_from_name(text);
    }
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(body, "list");
    if (cJSON_IsArray(list)) {
        rec.mask |= PRIVACY_LIST;
        int i = 0;
        const cJSON *item;
        cJSON_ArrayForEach(item, list) {
            if (i == PRIVACY_AREAS)
                break;
            if (!cJSON_IsObject(item)) {
                tk_log_info("get none array");
                continue;
            }
            privacy_area &a = rec.area[i++];
            webserver_json_int(item, "x", &a.x);
            webserver_json_int(item, "y", &a.y);
            webserver_json_int(item, "w", &a.w);
            webserver_json_int(item, "h", &a.h);
        }
    }
    cJSON_Delete(body);
    iot_msg_setting *msg = webserver_request_new(140);
    if (msg)
        msg->set_privacy_param(&rec);
    webserver_relay(wp, msg);
}

void videoConfigSet(webs *wp)
{
    video_param_record rec = {};
    size_t len = 0;
    tk_log_info("body:%s", webs_body(wp, &len));
    if (!read_default(wp, &rec.has_default, &rec.default_value)) {
        cJSON *body = webserver_body_json(wp);
        const cJSON *list = cJSON_GetObjectItemCaseSensitive(body, "list");
        if (!cJSON_IsArray(list))
            list = nullptr;
        int i = 0;
        const cJSON *item;
        cJSON_ArrayForEach(item, list) {
            if (i == VIDEO_STREAMS)
                break;
            if (!cJSON_IsObject(item)) {
                tk_log_info("get none array");
                continue;
            }
            video_stream_read(item, &rec.stream[i++]);
        }
        cJSON_Delete(body);
    }
    iot_msg_setting *msg = webserver_request_new(144);
    if (msg)
        msg->set_video_param(&rec);
    webserver_relay(wp, msg);
}

void audioConfigSet(webs *wp)
{
    audio_param_record rec = {};
    uint8_t has_default = 0;
    if (!read_default(wp, &has_default, &rec.default_value)) {
        for (const audio_var &var : audio_vars) {
            int v = 0;
            if (form_value(wp, var.name, var.conv, &v)) {
                uint8_t &mask = var.second_mask ? rec.mask2 : rec.mask;
                mask = (uint8_t)(mask | var.bit);
                var.put(rec, v);
            }
        }
    }
    if (has_default)
        rec.mask |= AUDIO_HAS_DEFAULT;
    iot_msg_setting *msg = webserver_request_new(142);
    if (msg)
        msg->set_audio_param(&rec);
    webserver_relay(wp, msg);
}

void nightConfigSet(webs *wp)
{
    night_light_record rec = {};
    if (!read_default(wp, &rec.has_default, &rec.default_value)) {
        rec.has_lightFillMode =
            (uint8_t)form_value(wp, "lightFillMode", tk_conv_night_vision_from_name, &rec.lightFillMode);
        for (const night_var &var : night_numbers) {
            int v = 0;
            if (webserver_form_int(wp, var.name, &v)) {
                rec.*var.has = 1;
                rec.*var.value = (uint8_t)v;
            }
        }
        rec.has_nightVisionMode =
            (uint8_t)form_value(wp, "nightVisionMode", tk_conv_daynight_mode_from_name, &rec.nightVisionMode);
        bool start = webserver_form_int(wp, "startTime", &rec.startTime);
        bool end = webserver_form_int(wp, "endTime", &rec.endTime);
        rec.has_time = start || end;
    }
    iot_msg_setting *msg = webserver_request_new(146);
    if (msg)
        msg->set_night_light_param(&rec);
    webserver_relay(wp, msg);
}
