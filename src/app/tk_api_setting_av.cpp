// Picture, sound and video requests of the web settings service: read the stored
// values into the reply's record, or apply the request's present values (after
// loading the defaults when the request asks for a reset). A set is checked whole
// first (the ranges of tk_setting_limits.h, the camera's words, the sizes and
// codecs its streams offer) and refused with nothing applied when one value does
// not fit.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "iot_client.h"
#include "tk_audio_cfg.h"
#include "tk_conv.h"
#include "tk_hdi_venc.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_venc_settings.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>

namespace {

/* Image: one row per value, in the order they are applied. */

// The processor takes 2 for "on"; anything else is off (1).
int anti_flicker_to_chip(int value) { return value == 1 ? 2 : 1; }
int anti_flicker_from_chip(int value) { return value == 2 ? 1 : 0; }

struct img_row {
    uint16_t bit;
    int (*get)(int def);
    int (*set)(int value);
    int (*field_get)(const img_param_record &rec);
    void (*field_put)(img_param_record &rec, int value);
};

#define IMG_FIELD(f)                                                                                                 \
    [](const img_param_record &r) { return (int)r.f; },                                                            \
        [](img_param_record &r, int v) { r.f = (decltype(r.f))v; }

const img_row img_rows[] = {
    {IMG_BRIGHTNESS, tk_img_get_brightness, tk_img_set_brightness, IMG_FIELD(brightness)},
    {IMG_CONTRAST, tk_img_get_contrast, tk_img_set_contrast, IMG_FIELD(contrast)},
    {IMG_SATURATION, tk_img_get_saturation, tk_img_set_saturation, IMG_FIELD(saturation)},
    {IMG_SHARPNESS, tk_img_get_sharpness, tk_img_set_sharpness, IMG_FIELD(sharpness)},
    {IMG_HLC, tk_img_get_hlc, tk_img_set_hlc, IMG_FIELD(HLC)},
    {IMG_VIDEO_MIRR, tk_img_get_mirroring, tk_img_set_mirroring, IMG_FIELD(videoMirr)},
    {IMG_LOW_ENHANCEMENT, tk_img_get_night_enhancement, tk_img_set_night_enhancement, IMG_FIELD(lowEnhancement)},
    {IMG_GAIN, tk_img_get_night_gain, tk_img_set_night_gain, IMG_FIELD(gain)},
    {IMG_NIGHT_FACE_ENHANCEMENT, tk_img_get_night_face_enhancement, tk_img_set_night_face_enhancement,
     IMG_FIELD(nightFaceEnhancement)},
    {IMG_WHITE_BALANCE, tk_img_get_white_balance, tk_img_set_white_balance, IMG_FIELD(whiteBalance)},
    {IMG_EXPOSURE, tk_img_get_exposure_mode, tk_img_set_exposure_mode, IMG_FIELD(exposure)},
    {IMG_LICENSE_PLATE, tk_img_get_license_plate_seen, tk_img_set_license_plate_seen, IMG_FIELD(licensePlate)},
    {IMG_WD_COMPENSATION, tk_img_get_wd_compensation, tk_img_set_wd_compensation, IMG_FIELD(WDCompensation)},
    {IMG_REGION_COMPENSATION, tk_img_get_region_compensation, tk_img_set_region_compensation,
     IMG_FIELD(regionCompensation)},
    {IMG_ANTI_FLICKER, [](int def) { return anti_flicker_from_chip(tk_img_get_anti_flicker(def)); },
     [](int v) { return tk_img_set_anti_flicker(anti_flicker_to_chip(v)); }, IMG_FIELD(antiFlicker)},
};

#undef IMG_FIELD

// A value the get shows for the stored one is that one (a stored file's value
// beyond the record's byte shows wrapped): it is left as stored, so a form read
// and saved unchanged stores nothing different.
bool img_unchanged(const img_row &row, const img_param_record &rec)
{
    img_param_record shown = {};
    row.field_put(shown, row.get(0));
    return row.field_get(shown) == row.field_get(rec);
}

const tk_setting_key img_keys[] = {
    TK_SET_NUMBER("default", TK_LIMIT_WEB_DEFAULT),
    TK_SET_NUMBER("brightness", TK_LIMIT_IMG_BRIGHTNESS),
    TK_SET_NUMBER("contrast", TK_LIMIT_IMG_CONTRAST),
    TK_SET_NUMBER("saturation", TK_LIMIT_IMG_SATURATION),
    TK_SET_NUMBER("sharpness", TK_LIMIT_IMG_SHARPNESS),
    TK_SET_NUMBER("HLC", TK_LIMIT_IMG_HLC),
    TK_SET_WORD("videoMirr", tk_conv_mirror_lookup),
    TK_SET_NUMBER("lowEnhancement", TK_LIMIT_IMG_LOW_ENHANCEMENT),
    TK_SET_NUMBER("gain", TK_LIMIT_IMG_GAIN),
    TK_SET_NUMBER("nightFaceEnhancement", TK_LIMIT_IMG_NIGHT_FACE),
    TK_SET_WORD("whiteBalance", tk_conv_white_balance_lookup),
    TK_SET_WORD("exposure", tk_conv_shutter_lookup),
    TK_SET_NUMBER("licensePlate", TK_LIMIT_IMG_LICENSE_PLATE),
    TK_SET_NUMBER("WDCompensation", TK_LIMIT_IMG_WDR),
    TK_SET_WORD("regionCompensation", tk_conv_region_lookup),
    TK_SET_NUMBER("antiFlicker", TK_LIMIT_IMG_ANTI_FLICKER),
};

const tk_setting_key audio_keys[] = {
    TK_SET_NUMBER("default", TK_LIMIT_WEB_DEFAULT),
    TK_SET_NUMBER("audioInEnable", TK_LIMIT_AUDIO_MIC_SWITCH),
    TK_SET_WORD("audioDev", tk_conv_audio_input_lookup),
    TK_SET_WORD("codec", tk_conv_codec_lookup),
    TK_SET_NUMBER("gainIn", TK_LIMIT_AUDIO_MIC_VOLUME),
    TK_SET_NUMBER("gainOut", TK_LIMIT_AUDIO_SPEAKER_VOLUME),
};

// A stream entry's bit rate is held to its stream's range by tk_venc_params_fit.
const tk_setting_key video_keys[] = {TK_SET_NUMBER("default", TK_LIMIT_WEB_DEFAULT)};
const tk_setting_key video_stream_keys[] = {
    TK_SET_NUMBER("streamMode", TK_LIMIT_VIDEO_STREAM),
    TK_SET_TEXT("resolution", 63),
    TK_SET_WORD("codec", tk_conv_codec_lookup),
    TK_SET_NUMBER("fps", TK_LIMIT_VIDEO_FPS),
    TK_SET_NUMBER("bps", TK_LIMIT_VIDEO_MAIN_BITRATE),
    TK_SET_WORD("VBR", tk_conv_bitrate_mode_lookup),
    TK_SET_NUMBER("Iframe", TK_LIMIT_VIDEO_GOP),
};

// The video body: its "list" (when there is one) of at most two stream entries,
// each of values the camera holds.
bool video_request_fits(const cJSON *json)
{
    if (!tk_setting_keys_fit(json, video_keys))
        return false;
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(json, "list");
    if (!list)
        return true;
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) > VIDEO_STREAMS)
        return false;
    const cJSON *item;
    cJSON_ArrayForEach(item, list)
        if (!cJSON_IsObject(item) || !tk_setting_keys_fit(item, video_stream_keys))
            return false;
    return true;
}

/* Audio: the record's masks are the settings record's flags bit for bit. */

void audio_from_cfg(const tk_audio_cfg &cfg, audio_param_record *rec)
{
    *rec = audio_param_record{};
    rec->mask = cfg.flags0;
    rec->mask2 = cfg.flags1;
    rec->audioInEnable = cfg.mic_enable;
    rec->codec = cfg.codec;
    rec->audioDev = cfg.input_dev;
    rec->gainIn = cfg.mic_volume;
    rec->gainOut = cfg.speaker_volume;
}

tk_audio_cfg audio_to_cfg(const audio_param_record &rec)
{
    tk_audio_cfg cfg = {};
    cfg.flags0 = (uint8_t)(rec.mask & ~AUDIO_HAS_DEFAULT);
    cfg.flags1 = rec.mask2;
    cfg.mic_enable = rec.audioInEnable;
    cfg.codec = rec.codec;
    cfg.input_dev = rec.audioDev;
    cfg.mic_volume = rec.gainIn;
    cfg.speaker_volume = rec.gainOut;
    return cfg;
}

/* Video: record stream 0 is the main stream, 1 the sub stream; the record's
   value bits are the encoder block's change bits. */

const uint8_t kVideoValues = VIDEO_RESOLUTION | VIDEO_CODEC | VIDEO_FPS | VIDEO_BPS | VIDEO_VBR | VIDEO_IFRAME;

void video_from_params(const tk_venc_param params[2], video_param_record *rec)
{
    *rec = video_param_record{};
    for (int i = 0; i < VIDEO_STREAMS; i++) {
        const tk_venc_param &p = params[i];
        video_stream_entry &s = rec->stream[i];
        // The stream's own mark too: a printed list shows only marked streams.
        s.mask = (uint8_t)(VIDEO_STREAM_MODE | (p.change_mask & kVideoValues));
        s.streamMode = p.stream;
        snprintf(s.resolution, sizeof s.resolution, "%s", p.resolution);
        s.codec = p.codec;
        s.fps = p.fps;
        s.bps = p.bitrate;
        s.VBR = p.bitrate_mode;
        s.Iframe = p.gop;
    }
}

// Unchanged values keep their stored ones, so only what the request names changes.
void video_to_params(const video_param_record &rec, tk_venc_param params[2])
{
    tk_venc_params_load(params, 0);
    for (int i = 0; i < VIDEO_STREAMS; i++) {
        const video_stream_entry &s = rec.stream[i];
        tk_venc_param &p = params[i];
        p.change_mask = (uint8_t)(s.mask & kVideoValues);
        if (s.mask & VIDEO_RESOLUTION)
            snprintf(p.resolution, sizeof p.resolution, "%.31s", s.resolution);
        if (s.mask & VIDEO_CODEC)
            p.codec = s.codec;
        if (s.mask & VIDEO_FPS)
            p.fps = s.fps;
        if (s.mask & VIDEO_BPS)
            p.bitrate = s.bps;
        if (s.mask & VIDEO_VBR)
            p.bitrate_mode = s.VBR;
        if (s.mask & VIDEO_IFRAME)
            p.gop = s.Iframe;
    }
}

// Each stream's selectable sizes, at most six.
void video_resolution_lists(video_param_record *rec)
{
    for (int row = 0; row < VIDEO_STREAMS; row++) {
        char list[128] = "";
        tk_hdi_resolution_list_text(row, list, sizeof list);
        tk_log_info("list:%s", list);
        int count = tk_conv_find_separator(list, nullptr);
        for (int i = 0; i < count && i < VIDEO_RES_OPTIONS; i++)
            tk_conv_resolution_split(list, i, rec->stream[row].res_option[i], sizeof rec->stream[row].res_option[i]);
    }
}

video_param_record video_load(int selector, bool with_lists)
{
    tk_venc_param params[2];
    tk_venc_params_load(params, selector);
    video_param_record rec;
    video_from_params(params, &rec);
    if (with_lists)
        video_resolution_lists(&rec);
    return rec;
}

} // namespace

void tk_setting_img_param_fill(img_param_record *rec, int selector)
{
    *rec = img_param_record{};
    for (const img_row &row : img_rows) {
        row.field_put(*rec, row.get(selector));
        rec->mask = (uint16_t)(rec->mask | row.bit);
    }
}

iot_msg_setting *tk_setting_img_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (reply)
        tk_setting_img_param_fill(&reply->img, 0);
    return reply;
}

// Every value is checked before the first is applied; a value the processor
// then refuses is not stored (tk_img_set_*), and the answer says so.
iot_msg_setting *tk_setting_img_set(const tk_setting_request *req)
{
    if (!tk_setting_keys_fit(req->json, img_keys))
        return tk_setting_refuse(req, "image");
    img_param_record rec = {};
    req->msg->get_img_param(&rec);
    bool reset = rec.has_default && rec.default_value == 1;
    if (reset)
        tk_setting_img_param_fill(&rec, 1);
    int failed = 0;
    for (const img_row &row : img_rows)
        if ((rec.mask & row.bit) && !img_unchanged(row, rec) && row.set(row.field_get(rec)) != 0)
            failed++;
    iot_client_report_image();
    if (failed)
        tk_log_error("image: %d values not applied", failed);
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, failed ? TK_SETTING_FAIL : TK_SETTING_OK);
    if (reply && reset)
        reply->set_img_param(&rec);
    return reply;
}

iot_msg_setting *tk_setting_audio_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    audio_from_cfg(cfg, &reply->audio);
    return reply;
}

iot_msg_setting *tk_setting_audio_set(const tk_setting_request *req)
{
    if (!tk_setting_keys_fit(req->json, audio_keys))
        return tk_setting_refuse(req, "audio");
    audio_param_record rec = {};
    req->msg->get_audio_param(&rec);
    bool reset = (rec.mask & AUDIO_HAS_DEFAULT) && rec.default_value == 1;
    if (reset) {
        tk_audio_cfg defaults = {};
        tk_audio_cfg_get(&defaults, 1);
        audio_from_cfg(defaults, &rec);
        tk_log_info("has reset");
    }
    tk_audio_cfg cfg = audio_to_cfg(rec);
    int rc = tk_audio_cfg_set(&cfg);
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, rc == 0 ? TK_SETTING_OK : TK_SETTING_FAIL);
    if (reply && reset)
        reply->set_audio_param(&rec);
    return reply;
}

iot_msg_setting *tk_setting_video_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (reply)
        reply->video = video_load(0, true);
    return reply;
}

// Both streams share one codec (a set that would leave them apart has the
// encoders make them one, so the codec sent would not be the one stored): a set
// whose codec would leave them apart is refused, as is one the encoders cannot
// hold (tk_venc_params_fit), before anything is stored.
iot_msg_setting *tk_setting_video_set(const tk_setting_request *req)
{
    if (!video_request_fits(req->json))
        return tk_setting_refuse(req, "video");
    video_param_record rec = {};
    req->msg->get_video_param(&rec);
    bool reset = rec.has_default && rec.default_value == 1;
    if (reset) {
        rec = video_load(1, true);
        tk_log_info("reset");
    }
    tk_venc_param params[2];
    video_to_params(rec, params);
    bool names_codec = (rec.stream[0].mask | rec.stream[1].mask) & VIDEO_CODEC;
    if (names_codec && params[0].codec != params[1].codec)
        return tk_setting_refuse(req, "video: the streams share one codec");
    int rc = tk_api_venc_set(params);
    if (rc == 0)
        iot_client_report_video();
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, rc == 0 ? TK_SETTING_OK : TK_SETTING_FAIL);
    if (reply && reset)
        reply->set_video_param(&rec);
    return reply;
}
