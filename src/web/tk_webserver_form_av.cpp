// The picture, OSD, privacy-mask, video, audio and night-light actions: form
// variables (and, for the privacy masks and the video streams, the JSON body)
// into their records, relayed to tovapp. A value a record field cannot carry as
// sent refuses the request here (webserver_refused), as does a body that is not
// the record's (not JSON, a list that is not a list of the record's entries, more
// entries than the record holds).
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_webserver_action.h"
#include "webs.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A value's reading: a number of the field's range lo..hi (webserver_form_int),
// or one of the camera's words (lookup).
bool form_value(webs *wp, const char *name, webserver_lookup_fn lookup, int *value, bool *fit, long long lo,
                long long hi)
{
    return lookup ? webserver_form_word(wp, name, lookup, value, fit) : webserver_form_int(wp, name, value, fit, lo, hi);
}

// "default": present and 1 means the defaults, and nothing else is read.
bool read_default(webs *wp, uint8_t *has, uint8_t *value, bool *fit)
{
    if (!webserver_form_field(wp, "default", value, fit))
        return false;
    *has = 1;
    return *fit && *value == 1;
}

// The range of a record field's type, for the tables below.
#define FIELD_RANGE(rec, f)                                                                                          \
    std::numeric_limits<decltype(rec::f)>::min(), std::numeric_limits<decltype(rec::f)>::max()

/* Image: one row per form variable, in the record's order. */

struct img_var {
    const char *name;
    uint16_t bit;
    webserver_lookup_fn lookup; // nullptr: a number
    void (*put)(img_param_record &rec, int value);
    long long lo, hi;
};

#define IMG_PUT(f) [](img_param_record &r, int v) { r.f = (decltype(r.f))v; }, FIELD_RANGE(img_param_record, f)

const img_var img_vars[] = {
    {"brightness", IMG_BRIGHTNESS, nullptr, IMG_PUT(brightness)},
    {"contrast", IMG_CONTRAST, nullptr, IMG_PUT(contrast)},
    {"saturation", IMG_SATURATION, nullptr, IMG_PUT(saturation)},
    {"sharpness", IMG_SHARPNESS, nullptr, IMG_PUT(sharpness)},
    {"HLC", IMG_HLC, nullptr, IMG_PUT(HLC)},
    {"videoMirr", IMG_VIDEO_MIRR, tk_conv_mirror_lookup, IMG_PUT(videoMirr)},
    {"lowEnhancement", IMG_LOW_ENHANCEMENT, nullptr, IMG_PUT(lowEnhancement)},
    {"gain", IMG_GAIN, nullptr, IMG_PUT(gain)},
    {"nightFaceEnhancement", IMG_NIGHT_FACE_ENHANCEMENT, nullptr, IMG_PUT(nightFaceEnhancement)},
    {"whiteBalance", IMG_WHITE_BALANCE, tk_conv_white_balance_lookup, IMG_PUT(whiteBalance)},
    {"exposure", IMG_EXPOSURE, tk_conv_shutter_lookup, IMG_PUT(exposure)},
    {"licensePlate", IMG_LICENSE_PLATE, nullptr, IMG_PUT(licensePlate)},
    {"WDCompensation", IMG_WD_COMPENSATION, nullptr, IMG_PUT(WDCompensation)},
    {"regionCompensation", IMG_REGION_COMPENSATION, tk_conv_region_lookup, IMG_PUT(regionCompensation)},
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

// "(x,y)" of two whole numbers, nothing around them.
bool coord_parse(const char *text, osd_coord_item *item)
{
    tk_conv_point p = {0, 0};
    if (!tk_conv_whole_coord(text, &p))
        return false;
    *item = osd_coord_item{1, p.x, p.y};
    return true;
}

/* Privacy masks: the numbers of one area of the body's "list", all four given. */

struct area_key {
    const char *key;
    int32_t privacy_area::*number;
};

const area_key area_keys[] = {
    {"x", &privacy_area::x}, {"y", &privacy_area::y}, {"w", &privacy_area::w}, {"h", &privacy_area::h}};

// The body's "list" into the record's areas; false for what is no list of areas.
bool privacy_list_read(const cJSON *list, privacy_param_record *rec, bool *fit)
{
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) > PRIVACY_AREAS)
        return false;
    rec->mask |= PRIVACY_LIST;
    int i = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, list) {
        if (!cJSON_IsObject(item))
            return false;
        privacy_area &a = rec->area[i++];
        for (const area_key &k : area_keys)
            if (!webserver_json_field(item, k.key, &(a.*k.number), fit))
                return false;
    }
    return true;
}

/* Video: one stream entry of the body's "list". */

void video_stream_read(const cJSON *item, video_stream_entry *s, bool *fit)
{
    if (webserver_json_field(item, "streamMode", &s->streamMode, fit))
        s->mask |= VIDEO_STREAM_MODE;
    if (webserver_json_text(item, "resolution", s->resolution, sizeof s->resolution, fit))
        s->mask |= VIDEO_RESOLUTION;
    if (webserver_json_word(item, "codec", tk_conv_codec_lookup, &s->codec, fit))
        s->mask |= VIDEO_CODEC;
    if (webserver_json_field(item, "fps", &s->fps, fit))
        s->mask |= VIDEO_FPS;
    if (webserver_json_field(item, "bps", &s->bps, fit))
        s->mask |= VIDEO_BPS;
    if (webserver_json_word(item, "VBR", tk_conv_bitrate_mode_lookup, &s->VBR, fit))
        s->mask |= VIDEO_VBR;
    if (webserver_json_field(item, "Iframe", &s->Iframe, fit))
        s->mask |= VIDEO_IFRAME;
}

// The body's "list" of at most the record's streams; false for anything else.
bool video_list_read(const cJSON *list, video_param_record *rec, bool *fit)
{
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) > VIDEO_STREAMS)
        return false;
    int i = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, list) {
        if (!cJSON_IsObject(item))
            return false;
        video_stream_read(item, &rec->stream[i++], fit);
    }
    return true;
}

/* Audio */

struct audio_var {
    const char *name;
    webserver_lookup_fn lookup; // nullptr: a number
    bool second_mask;  // the bit is in mask2
    uint8_t bit;
    void (*put)(audio_param_record &rec, int value);
    long long lo, hi;
};

#define AUDIO_PUT(f) [](audio_param_record &r, int v) { r.f = (decltype(r.f))v; }, FIELD_RANGE(audio_param_record, f)

const audio_var audio_vars[] = {
    {"audioInEnable", nullptr, false, AUDIO_HAS_IN_ENABLE, AUDIO_PUT(audioInEnable)},
    {"audioDev", tk_conv_audio_input_lookup, false, AUDIO_HAS_DEV, AUDIO_PUT(audioDev)},
    {"codec", tk_conv_codec_lookup, false, AUDIO_HAS_CODEC, AUDIO_PUT(codec)},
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

#undef FIELD_RANGE

} // namespace

void imageSet(webs *wp)
{
    img_param_record rec = {};
    bool fit = true;
    if (!read_default(wp, &rec.has_default, &rec.default_value, &fit)) {
        for (const img_var &var : img_vars) {
            int v = 0;
            if (form_value(wp, var.name, var.lookup, &v, &fit, var.lo, var.hi)) {
                var.put(rec, v);
                rec.mask = (uint16_t)(rec.mask | var.bit);
            }
        }
    }
    if (webserver_refused(wp, fit))
        return;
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
    bool fit = true;
    webserver_form_int(wp, "width", &rec.webCanvasW, &fit);
    webserver_form_int(wp, "height", &rec.webCanvasH, &fit);
    if (webserver_refused(wp, fit))
        return;
    iot_msg_setting *msg = webserver_request_new(137);
    if (msg)
        msg->set_osd_param(&rec);
    webserver_relay(wp, msg);
}

void osdSet(webs *wp)
{
    osd_param_record rec = {};
    bool fit = true;
    for (const osd_flag_var &var : osd_shows)
        if (webserver_form_field(wp, var.name, &(rec.*var.value), &fit))
            rec.*var.has = 1;
    // An empty title or own text would be shown as the camera's default instead.
    rec.has_name = webserver_form_text(wp, "name", rec.name, sizeof rec.name, &fit);
    rec.has_customDefine = webserver_form_text(wp, "customDefine", rec.customDefine, sizeof rec.customDefine, &fit);
    if ((rec.has_name && !rec.name[0]) || (rec.has_customDefine && !rec.customDefine[0])) {
        tk_log_error("an empty OSD text");
        fit = false;
    }
    rec.has_fontSize = webserver_form_word(wp, "fontSize", tk_conv_size_lookup, &rec.fontSize, &fit);
    rec.has_fontColour = webserver_form_word(wp, "fontColour", tk_conv_colour_lookup, &rec.fontColour, &fit);
    for (const osd_coord_var &var : osd_coords) {
        const char *text = webserver_form_value(wp, var.name, &fit);
        if (text && !coord_parse(text, &(rec.*var.item))) {
            tk_log_error("%s \"%.40s\" is not (x,y) of whole numbers", var.name, text);
            fit = false;
        }
    }
    if (webserver_refused(wp, fit))
        return;
    iot_msg_setting *msg = webserver_request_new(138);
    if (msg)
        msg->set_osd_param(&rec);
    webserver_relay(wp, msg);
}

void privacyMaskSet(webs *wp)
{
    privacy_param_record rec = {};
    bool fit = true;
    cJSON *body = webserver_body_json(wp, &fit);
    if (fit && !cJSON_IsObject(body)) {
        tk_log_error("privacy masks: the body is not a JSON object");
        fit = false;
    }
    if (fit && webserver_json_field(body, "privacyMask", &rec.privacyMask, &fit))
        rec.mask |= PRIVACY_MASK;
    if (fit && webserver_json_word(body, "colour", tk_conv_colour_lookup, &rec.colour, &fit))
        rec.mask |= PRIVACY_COLOUR;
    const cJSON *list = fit ? cJSON_GetObjectItemCaseSensitive(body, "list") : nullptr;
    if (list && !privacy_list_read(list, &rec, &fit)) {
        tk_log_error("privacy masks: \"list\" is not a list of at most %d areas {x, y, w, h}", PRIVACY_AREAS);
        fit = false;
    }
    cJSON_Delete(body);
    if (webserver_refused(wp, fit))
        return;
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
    bool fit = true;
    if (!read_default(wp, &rec.has_default, &rec.default_value, &fit) && fit) {
        cJSON *body = webserver_body_json(wp, &fit);
        if (fit && !video_list_read(cJSON_GetObjectItemCaseSensitive(body, "list"), &rec, &fit)) {
            tk_log_error("video: the body has no \"list\" of at most %d streams", VIDEO_STREAMS);
            fit = false;
        }
        cJSON_Delete(body);
    }
    if (webserver_refused(wp, fit))
        return;
    iot_msg_setting *msg = webserver_request_new(144);
    if (msg)
        msg->set_video_param(&rec);
    webserver_relay(wp, msg);
}

void audioConfigSet(webs *wp)
{
    audio_param_record rec = {};
    uint8_t has_default = 0;
    bool fit = true;
    if (!read_default(wp, &has_default, &rec.default_value, &fit)) {
        for (const audio_var &var : audio_vars) {
            int v = 0;
            if (form_value(wp, var.name, var.lookup, &v, &fit, var.lo, var.hi)) {
                uint8_t &mask = var.second_mask ? rec.mask2 : rec.mask;
                mask = (uint8_t)(mask | var.bit);
                var.put(rec, v);
            }
        }
    }
    if (has_default)
        rec.mask |= AUDIO_HAS_DEFAULT;
    if (webserver_refused(wp, fit))
        return;
    iot_msg_setting *msg = webserver_request_new(142);
    if (msg)
        msg->set_audio_param(&rec);
    webserver_relay(wp, msg);
}

void nightConfigSet(webs *wp)
{
    night_light_record rec = {};
    bool fit = true;
    if (!read_default(wp, &rec.has_default, &rec.default_value, &fit)) {
        rec.has_lightFillMode =
            webserver_form_word(wp, "lightFillMode", tk_conv_night_vision_lookup, &rec.lightFillMode, &fit);
        for (const night_var &var : night_numbers)
            if (webserver_form_field(wp, var.name, &(rec.*var.value), &fit))
                rec.*var.has = 1;
        rec.has_nightVisionMode =
            webserver_form_word(wp, "nightVisionMode", tk_conv_daynight_mode_lookup, &rec.nightVisionMode, &fit);
        // The record marks both ends at once: the end left out goes as the one
        // tovapp keeps. A time is never negative, so no given one reads as that;
        // an empty one is no time (the page leaves an empty end out).
        rec.startTime = rec.endTime = IOT_NIGHT_TIME_KEPT;
        bool start = webserver_form_int(wp, "startTime", &rec.startTime, &fit, 0);
        bool end = webserver_form_int(wp, "endTime", &rec.endTime, &fit, 0);
        rec.has_time = start || end;
    }
    if (webserver_refused(wp, fit))
        return;
    iot_msg_setting *msg = webserver_request_new(146);
    if (msg)
        msg->set_night_light_param(&rec);
    webserver_relay(wp, msg);
}
