// The picture and sound records of a setting message: image, OSD, privacy mask,
// audio, video and night light. Each reads the keys it finds at the top level of
// a parsed message and prints its marked keys, in the reply form after its
// option arrays inside "data".
#include "iot_msg_record_util.h"
#include "iot_msg_records.h"
#include "tk_conv.h"
#include "tk_log.h"

#include <cstring>
#include <string>

using namespace iot_rec;

namespace {

/* "default" of image, video and night light: a non-zero value stands for the
   whole record, so nothing after it is read or printed. */

bool get_default(const cJSON *root, uint8_t *has_default, uint8_t *value)
{
    // When "default" is missing, this returns false and leaves has_default alone. When it is
    // present, has_default is set, and the result is true only for a non-zero value, which tells
    // the caller to stop reading. For example, "default":0 marks the key as present but lets the
    // remaining keys be read.
    if (!get_number(root, "default", value))
        return false;
    *has_default = 1;
    return *value != 0;
}

// Prints "default" whenever has_default is set. It returns true only when it is set and non-zero,
// so the caller prints nothing after it.
bool put_default(cJSON *obj, uint8_t has_default, uint8_t value)
{
    put_number(obj, "default", is_set(has_default), value);
    return is_set(has_default) && value != 0;
}

/* Image: one row per key, row i marked by bit i of the mask. */

struct img_key {
    // Each row sets exactly one of number, wide and code, as the three macros below show. name and
    // from_name are filled only for code rows.
    const char *key;
    uint8_t img_param_record::*number; // a plain number, or
    int32_t img_param_record::*wide;   // one beyond a byte, or
    int32_t img_param_record::*code;   // a code that travels as its text
    name_fn name;
    from_name_fn from_name;
    bool logged; // the reader notes finding it (the keys a browser form changes most)
};

// The key is the member name turned into a string, so the JSON key and the field always match.
#define IMG_NUMBER(f, logged) {#f, &img_param_record::f, nullptr, nullptr, nullptr, nullptr, logged}
#define IMG_WIDE(f, logged) {#f, nullptr, &img_param_record::f, nullptr, nullptr, nullptr, logged}
#define IMG_CODE(f, conv, logged)                                                                                    \
    {#f, nullptr, nullptr, &img_param_record::f, tk_conv_##conv##_name, tk_conv_##conv##_from_name, logged}

// A row's position is its bit in rec->mask: brightness is bit 0, contrast bit 1, and so on to
// antiFlicker at bit 14. Reordering rows changes what the stored masks mean.
const img_key img_keys[] = {
    IMG_NUMBER(brightness, true),
    IMG_NUMBER(contrast, false),
    IMG_WIDE(saturation, true),
    IMG_WIDE(sharpness, true),
    IMG_NUMBER(HLC, false),
    IMG_CODE(videoMirr, mirror, true),
    IMG_NUMBER(lowEnhancement, false),
    IMG_NUMBER(gain, false),
    IMG_NUMBER(nightFaceEnhancement, false),
    IMG_CODE(whiteBalance, white_balance, false),
    IMG_CODE(exposure, shutter, false),
    IMG_NUMBER(licensePlate, false),
    IMG_NUMBER(WDCompensation, false),
    IMG_CODE(regionCompensation, region, false),
    IMG_NUMBER(antiFlicker, false),
};
static_assert(sizeof img_keys / sizeof img_keys[0] == 15, "one row per bit of the image mask");

#undef IMG_NUMBER
#undef IMG_WIDE
#undef IMG_CODE

// One option array of the reply form: its key, the name function for its entries and the count
// handed to put_name_array.
struct img_option {
    const char *key;
    name_fn name;
    int count;
};

const img_option img_options[] = {
    {"videoMirrArray", tk_conv_mirror_name, 4},
    {"whiteBalanceArray", tk_conv_white_balance_name, 5},
    {"exposureArray", tk_conv_shutter_name, 11},
    {"regionCompensationArray", tk_conv_region_name, 11},
};

// Reads one row into its member: number and wide rows through get_number into a uint8_t or an
// int32_t, and code rows through get_code with the row's from_name. It returns whether the key was
// read, which the caller turns into the row's mask bit. Rows marked logged write a debug line on
// success.
bool img_read_key(const cJSON *root, const img_key &k, img_param_record *rec)
{
    if (k.number || k.wide) {
        // The two branches call get_number with different pointer types, so the member can't be
        // chosen by one expression.
        if (k.number ? !get_number(root, k.key, &(rec->*k.number)) : !get_number(root, k.key, &(rec->*k.wide)))
            return false;
        if (k.logged)
            tk_log_debug("has %s:%d", k.key, k.number ? rec->*k.number : rec->*k.wide);
        return true;
    }
    if (!get_code(root, k.key, k.from_name, &(rec->*k.code)))
        return false;
    if (k.logged)
        tk_log_debug("has %s", k.key);
    return true;
}

/* OSD */

void osd_read_coord(const cJSON *root, const char *key, osd_coord_item *item)
{
    // A missing key leaves the item untouched. Once the text is read, present is set whatever the
    // conversion yields. point starts zeroed.
    char text[64];
    if (!iot_json_get_text(root, key, text, sizeof text))
        return;
    tk_conv_point point{};
    tk_api_coord_to_struct(text, &point);
    item->present = 1;
    item->x = point.x;
    item->y = point.y;
}

// Prints nothing unless present is set. The point goes back to text in a 32-byte buffer.
void osd_put_coord(cJSON *obj, const char *key, const osd_coord_item &item)
{
    if (!is_set(item.present))
        return;
    char text[32];
    tk_conv_point point{item.x, item.y};
    tk_conv_coord_to_text(text, sizeof text, &point);
    iot_json_add_string(obj, key, text);
}

/* Audio */

// "devArray" and "codecArray": only what tovapp offers, in this order.
struct audio_offer {
    // key names the array a row belongs to, bit is the mask bit that offers it and code is the
    // value passed to name.
    const char *key;
    unsigned bit;
    name_fn name;
    int code;
};

// Rows sharing a key print in table order, so line-in comes before mic and G711A before G711U.
const audio_offer audio_offers[] = {
    {"devArray", AUDIO_OFFER_LINE_IN, tk_conv_audio_input_name, 2},
    {"devArray", AUDIO_OFFER_MIC, tk_conv_audio_input_name, 1},
    {"codecArray", AUDIO_OFFER_G711A, tk_conv_codec_name, 105},
    {"codecArray", AUDIO_OFFER_G711U, tk_conv_codec_name, 104},
};

void audio_put_offers(cJSON *obj, const audio_param_record *rec, const char *key)
{
    // texts is sized to the whole table, so n can't run past it even if every row matched. For
    // example, a mask holding MIC and G711U gives "devArray" one entry and "codecArray" one entry.
    const char *texts[sizeof audio_offers / sizeof audio_offers[0]];
    int n = 0;
    for (const audio_offer &o : audio_offers)
        if (strcmp(o.key, key) == 0 && (rec->mask & o.bit))
            texts[n++] = o.name(o.code);
    iot_json_add_text_array(obj, key, texts, n);
}

/* Video */

void video_read_stream(const cJSON *item, video_stream_entry *s)
{
    // Each key goes through mark with its own bit, according to whether it was read from this list
    // item.
    mark(&s->mask, VIDEO_STREAM_MODE, get_number(item, "streamMode", &s->streamMode));
    mark(&s->mask, VIDEO_RESOLUTION, iot_json_get_text(item, "resolution", s->resolution, sizeof s->resolution));
    mark(&s->mask, VIDEO_CODEC, get_code(item, "codec", tk_conv_codec_from_name, &s->codec));
    mark(&s->mask, VIDEO_FPS, get_number(item, "fps", &s->fps));
    mark(&s->mask, VIDEO_BPS, get_number(item, "bps", &s->bps));
    mark(&s->mask, VIDEO_VBR, get_code(item, "VBR", tk_conv_bitrate_mode_from_name, &s->VBR));
    mark(&s->mask, VIDEO_IFRAME, get_number(item, "Iframe", &s->Iframe));
}

void video_put_stream(cJSON *list, const video_stream_entry &s)
{
    cJSON *item = cJSON_CreateObject();
    // The object is attached before it is filled. If creating or attaching it fails, it is deleted
    // and nothing is printed for this stream.
    if (!item || !cJSON_AddItemToArray(list, item)) {
        cJSON_Delete(item);
        return;
    }
    // streamMode is printed unconditionally, since the caller only prints streams whose
    // VIDEO_STREAM_MODE bit is set. resolution comes last.
    put_number(item, "streamMode", true, s.streamMode);
    put_code(item, "codec", s.mask & VIDEO_CODEC, tk_conv_codec_name, s.codec);
    put_number(item, "fps", s.mask & VIDEO_FPS, s.fps);
    put_number(item, "bps", s.mask & VIDEO_BPS, s.bps);
    put_code(item, "VBR", s.mask & VIDEO_VBR, tk_conv_bitrate_mode_name, s.VBR);
    put_number(item, "Iframe", s.mask & VIDEO_IFRAME, s.Iframe);
    if (s.mask & VIDEO_RESOLUTION)
        iot_json_add_field(item, "resolution", s.resolution, sizeof s.resolution);
}

// The stream's resolution choices that are not empty.
void video_put_options(cJSON *obj, const char *key, const video_stream_entry &s)
{
    // The array is added even when every choice is empty. strnlen bounds the read, because a
    // choice may fill its buffer with no terminating NUL.
    cJSON *array = cJSON_AddArrayToObject(obj, key);
    if (!array)
        return;
    for (const auto &option : s.res_option) {
        std::string text(option, strnlen(option, sizeof option));
        if (!text.empty())
            cJSON_AddItemToArray(array, cJSON_CreateString(text.c_str()));
    }
}

/* Night light */

// What tovapp offers when the camera has both lights, by its light type.
void night_put_double_light(cJSON *obj, const night_light_record *rec)
{
    // When double_light isn't set, n stays 0 and the array gets no entries. Otherwise light_type 0
    // and 1 each give one entry, and any other value gives all three.
    static const char *const modes[] = {"全彩夜视", "红外夜视", "智能夜视"};
    const char *const *texts = modes;
    int n = 0;
    if (is_set(rec->double_light)) {
        if (rec->light_type == 0)
            texts = &modes[1], n = 1; // infrared only
        else if (rec->light_type == 1)
            texts = &modes[0], n = 1; // full colour only
        else
            n = 3;
    }
    iot_json_add_text_array(obj, "doubleLightarray", texts, n);
}

} // namespace

/* Image */

int iot_rec_img_read(const cJSON *root, img_param_record *rec)
{
    // A non-zero default ends the read with nothing else taken. Otherwise row i of img_keys sets
    // or clears bit i of rec->mask. This always returns 0.
    if (get_default(root, &rec->has_default, &rec->default_value))
        return 0;
    for (size_t i = 0; i < sizeof img_keys / sizeof img_keys[0]; i++)
        mark(&rec->mask, 1u << i, img_read_key(root, img_keys[i], rec));
    return 0;
}

void iot_rec_img_print(cJSON *obj, const img_param_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    // In the reply form the fixed option arrays are printed first, even when a default follows and
    // ends the record.
    if (reply_form)
        for (const img_option &o : img_options)
            put_name_array(out, o.key, o.name, o.count);
    if (put_default(out, rec->has_default, rec->default_value))
        return;
    // Each row prints from the member its kind points at, gated by its own mask bit.
    for (size_t i = 0; i < sizeof img_keys / sizeof img_keys[0]; i++) {
        const img_key &k = img_keys[i];
        bool present = rec->mask & (1u << i);
        if (k.number)
            put_number(out, k.key, present, rec->*k.number);
        else if (k.wide)
            put_number(out, k.key, present, rec->*k.wide);
        else
            put_code(out, k.key, present, k.name, rec->*k.code);
    }
}

/* OSD */

int iot_rec_osd_read(const cJSON *root, osd_param_record *rec)
{
    // Each key has its own has_ flag, and this only sets flags, so keys absent from this message
    // keep whatever the record already held.
    get_flagged(root, "nameShow", &rec->has_nameShow, &rec->nameShow);
    if (iot_json_get_text(root, "name", rec->name, sizeof rec->name))
        rec->has_name = 1;
    get_flagged(root, "timeShow", &rec->has_timeShow, &rec->timeShow);
    get_flagged(root, "bitsShow", &rec->has_bitsShow, &rec->bitsShow);
    get_flagged(root, "customDefineShow", &rec->has_customDefineShow, &rec->customDefineShow);
    if (iot_json_get_text(root, "customDefine", rec->customDefine, sizeof rec->customDefine))
        rec->has_customDefine = 1;
    get_flagged_code(root, "fontSize", tk_conv_size_from_name, &rec->has_fontSize, &rec->fontSize);
    get_flagged_code(root, "fontColour", tk_conv_colour_from_name, &rec->has_fontColour, &rec->fontColour);
    osd_read_coord(root, "nameCoord", &rec->nameCoord);
    osd_read_coord(root, "timeCoord", &rec->timeCoord);
    osd_read_coord(root, "bitsCoord", &rec->bitsCoord);
    osd_read_coord(root, "customDefineCoord", &rec->customDefineCoord);
    get_flagged(root, "webCanvasW", &rec->has_webCanvasW, &rec->webCanvasW);
    get_flagged(root, "webCanvasH", &rec->has_webCanvasH, &rec->webCanvasH);
    return 0;
}

void iot_rec_osd_print(cJSON *obj, const osd_param_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    // Print order differs from read order: the canvas size comes first. name is printed only when
    // it is both flagged and non-empty, while customDefine is printed whenever it is flagged, even
    // if empty.
    put_number(out, "webCanvasW", is_set(rec->has_webCanvasW), rec->webCanvasW);
    put_number(out, "webCanvasH", is_set(rec->has_webCanvasH), rec->webCanvasH);
    put_number(out, "nameShow", is_set(rec->has_nameShow), rec->nameShow);
    if (is_set(rec->has_name) && rec->name[0])
        iot_json_add_field(out, "name", rec->name, sizeof rec->name);
    put_number(out, "timeShow", is_set(rec->has_timeShow), rec->timeShow);
    put_number(out, "bitsShow", is_set(rec->has_bitsShow), rec->bitsShow);
    put_number(out, "customDefineShow", is_set(rec->has_customDefineShow), rec->customDefineShow);
    if (is_set(rec->has_customDefine))
        iot_json_add_field(out, "customDefine", rec->customDefine, sizeof rec->customDefine);
    put_code(out, "fontSize", is_set(rec->has_fontSize), tk_conv_size_name, rec->fontSize);
    put_code(out, "fontColour", is_set(rec->has_fontColour), tk_conv_colour_name, rec->fontColour);
    osd_put_coord(out, "nameCoord", rec->nameCoord);
    osd_put_coord(out, "timeCoord", rec->timeCoord);
    osd_put_coord(out, "bitsCoord", rec->bitsCoord);
    osd_put_coord(out, "customDefineCoord", rec->customDefineCoord);
}

/* Privacy mask */

int iot_rec_privacy_read(const cJSON *root, privacy_param_record *rec)
{
    // Without a "list" key the stored areas stay as they were and PRIVACY_LIST isn't set.
    mark(&rec->mask, PRIVACY_MASK, get_number(root, "privacyMask", &rec->privacyMask));
    mark(&rec->mask, PRIVACY_COLOUR, get_code(root, "colour", tk_conv_colour_from_name, &rec->colour));
    const cJSON *list = iot_json_get_array(root, "list");
    if (!list)
        return 0;
    rec->mask |= PRIVACY_LIST;
    tk_log_debug("list_num:%d", cJSON_GetArraySize(list));
    // The list replaces all areas: the slots after it are emptied, so a print
    // stops where the list ended.
    memset(rec->area, 0, sizeof rec->area);
    int i = 0;
    const cJSON *item;
    // At most PRIVACY_AREAS items are taken and the rest are ignored. Any of x, y, w or h missing
    // from an item stays 0 from the memset.
    cJSON_ArrayForEach(item, list) {
        if (i == PRIVACY_AREAS)
            break;
        privacy_area *a = &rec->area[i++];
        get_number(item, "x", &a->x);
        get_number(item, "y", &a->y);
        get_number(item, "w", &a->w);
        get_number(item, "h", &a->h);
    }
    return 0;
}

void iot_rec_privacy_print(cJSON *obj, const privacy_param_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    put_number(out, "privacyMask", rec->mask & PRIVACY_MASK, rec->privacyMask);
    put_code(out, "colour", rec->mask & PRIVACY_COLOUR, tk_conv_colour_name, rec->colour);
    if (!(rec->mask & PRIVACY_LIST))
        return;
    cJSON *list = cJSON_AddArrayToObject(out, "list");
    // Printing stops at the first slot whose w and h are both 0. A list of two areas, read into
    // zeroed slots, prints exactly two. An area sent with w and h both 0 also ends the list there.
    for (int i = 0; list && i < PRIVACY_AREAS; i++) {
        const privacy_area &a = rec->area[i];
        if (a.w == 0 && a.h == 0)
            break;
        cJSON *item = cJSON_CreateObject();
        // If an area object can't be created or attached, it is deleted and the rest of the list
        // is not printed.
        if (!item || !cJSON_AddItemToArray(list, item)) {
            cJSON_Delete(item);
            return;
        }
        iot_json_add_number(item, "x", a.x);
        iot_json_add_number(item, "y", a.y);
        iot_json_add_number(item, "w", a.w);
        iot_json_add_number(item, "h", a.h);
    }
}

/* Audio: a default of exactly 1 stands for the whole record. */

int iot_rec_audio_read(const cJSON *root, audio_param_record *rec)
{
    // Unlike get_default, only a value of exactly 1 ends the read. Any other default is recorded
    // and the remaining keys are still read.
    if (get_number(root, "default", &rec->default_value)) {
        rec->mask |= AUDIO_HAS_DEFAULT;
        if (rec->default_value == 1)
            return 0;
    }
    mark(&rec->mask, AUDIO_HAS_IN_ENABLE, get_number(root, "audioInEnable", &rec->audioInEnable));
    mark(&rec->mask, AUDIO_HAS_CODEC, get_code(root, "codec", tk_conv_codec_from_name, &rec->codec));
    mark(&rec->mask, AUDIO_HAS_DEV, get_code(root, "audioDev", tk_conv_audio_input_from_name, &rec->audioDev));
    // The two gains use the second mask, mask2.
    mark(&rec->mask2, AUDIO_HAS_GAIN_IN, get_number(root, "gainIn", &rec->gainIn));
    mark(&rec->mask2, AUDIO_HAS_GAIN_OUT, get_number(root, "gainOut", &rec->gainOut));
    return 0;
}

void iot_rec_audio_print(cJSON *obj, const audio_param_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    // In the reply form the offer arrays are printed before "default", so they appear even when a
    // default of 1 ends the record.
    if (reply_form) {
        audio_put_offers(out, rec, "devArray");
        audio_put_offers(out, rec, "codecArray");
    }
    // "default" is printed whenever it was read. The keys after it are skipped only when it equals
    // 1.
    bool has_default = rec->mask & AUDIO_HAS_DEFAULT;
    put_number(out, "default", has_default, rec->default_value);
    if (has_default && rec->default_value == 1)
        return;
    put_number(out, "audioInEnable", rec->mask & AUDIO_HAS_IN_ENABLE, rec->audioInEnable);
    put_code(out, "audioDev", rec->mask & AUDIO_HAS_DEV, tk_conv_audio_input_name, rec->audioDev);
    put_code(out, "codec", rec->mask & AUDIO_HAS_CODEC, tk_conv_codec_name, rec->codec);
    put_number(out, "gainIn", rec->mask2 & AUDIO_HAS_GAIN_IN, rec->gainIn);
    put_number(out, "gainOut", rec->mask2 & AUDIO_HAS_GAIN_OUT, rec->gainOut);
}

/* Video: main and sub stream in "list". */

int iot_rec_video_read(const cJSON *root, video_param_record *rec)
{
    // A non-zero default ends the read. A missing "list" is logged and returns TK_ERR_FAIL. Only
    // the first VIDEO_STREAMS items are read, and streams beyond the items sent keep their
    // previous contents.
    if (get_default(root, &rec->has_default, &rec->default_value))
        return 0;
    const cJSON *list = iot_json_get_array(root, "list");
    if (!list) {
        tk_log_error("video settings without \"list\"");
        return TK_ERR_FAIL;
    }
    int i = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, list) {
        if (i == VIDEO_STREAMS)
            break;
        video_read_stream(item, &rec->stream[i++]);
    }
    return 0;
}

void iot_rec_video_print(cJSON *obj, const video_param_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    if (reply_form) {
        // The codec array in the reply form always lists the names of codes 10 and 11. The
        // resolution choices come from stream 0 for the master and stream 1 for the sub stream.
        const char *codecs[] = {tk_conv_codec_name(10), tk_conv_codec_name(11)};
        iot_json_add_text_array(out, "codecArray", codecs, 2);
        video_put_options(out, "masterResArray", rec->stream[0]);
        video_put_options(out, "subResArray", rec->stream[1]);
    }
    if (put_default(out, rec->has_default, rec->default_value))
        return;
    cJSON *list = cJSON_AddArrayToObject(out, "list");
    // A stream is printed only when its VIDEO_STREAM_MODE bit is set, so streams never read leave
    // no entry.
    for (int i = 0; list && i < VIDEO_STREAMS; i++)
        if (rec->stream[i].mask & VIDEO_STREAM_MODE)
            video_put_stream(list, rec->stream[i]);
}

/* Night light */

int iot_rec_night_light_read(const cJSON *root, night_light_record *rec)
{
    // A non-zero default ends the read. For the other keys, each flag is set only when its key is
    // read.
    if (get_default(root, &rec->has_default, &rec->default_value))
        return 0;
    get_flagged_code(root, "lightFillMode", tk_conv_night_vision_from_name, &rec->has_lightFillMode,
                     &rec->lightFillMode);
    get_flagged(root, "duration", &rec->has_duration, &rec->duration);
    get_flagged(root, "autoAdj", &rec->has_autoAdj, &rec->autoAdj);
    get_flagged(root, "brightness", &rec->has_brightness, &rec->brightness);
    get_flagged(root, "onSensitivity", &rec->has_onSensitivity, &rec->onSensitivity);
    get_flagged(root, "offSensitivity", &rec->has_offSensitivity, &rec->offSensitivity);
    get_flagged_code(root, "nightVisionMode", tk_conv_daynight_mode_from_name, &rec->has_nightVisionMode,
                     &rec->nightVisionMode);
    // endTime is read only alongside startTime. has_time is set even when endTime is missing, and
    // an endTime sent alone is ignored.
    if (get_number(root, "startTime", &rec->startTime)) {
        rec->has_time = 1;
        get_number(root, "endTime", &rec->endTime);
    }
    return 0;
}

void iot_rec_night_light_print(cJSON *obj, const night_light_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    if (put_default(out, rec->has_default, rec->default_value))
        return;
    // The double-light array is printed before the other keys in both forms, not only in the reply
    // form.
    night_put_double_light(out, rec);
    put_code(out, "lightFillMode", is_set(rec->has_lightFillMode), tk_conv_night_vision_name, rec->lightFillMode);
    put_number(out, "duration", is_set(rec->has_duration), rec->duration);
    put_number(out, "autoAdj", is_set(rec->has_autoAdj), rec->autoAdj);
    put_number(out, "brightness", is_set(rec->has_brightness), rec->brightness);
    put_number(out, "onSensitivity", is_set(rec->has_onSensitivity), rec->onSensitivity);
    put_number(out, "offSensitivity", is_set(rec->has_offSensitivity), rec->offSensitivity);
    put_code(out, "nightVisionMode", is_set(rec->has_nightVisionMode), tk_conv_daynight_mode_name,
             rec->nightVisionMode);
    // Both times share has_time, so they are printed together or not at all.
    put_number(out, "startTime", is_set(rec->has_time), rec->startTime);
    put_number(out, "endTime", is_set(rec->has_time), rec->endTime);
}
