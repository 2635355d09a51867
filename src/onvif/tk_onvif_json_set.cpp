// The set commands of the JSON settings command: night light, video, picture,
// volume and storage. Each reads every member it takes into the record it
// stores and checks the whole request before anything is stored or applied: a
// member of the wrong type, a number that is not whole or lies outside what the
// camera holds (tk_setting_limits.h, the records' own checks), a word it does
// not know, or a value this command cannot hold refuses the set ("C0400").
// Members a request leaves out keep their stored values.
#include "tk_onvif_internal.h"
#include "tk_onvif_json.h"

#include "tk_api_plan.h"
#include "tk_audio_cfg.h"
#include "tk_conv.h"
#include "tk_daynight.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"
#include "tk_venc_settings.h"

#include <cctype>
#include <cjson/cJSON.h>
#include <climits>
#include <cstring>
#include <set>

namespace {

// The members of one object; the first refused one refuses the set.
struct reader {
    const cJSON *obj;
    bool ok = true;

    bool taken(tk_onvif_member m)
    {
        ok = ok && m != TK_ONVIF_REFUSED;
        return m == TK_ONVIF_TAKEN;
    }
    bool number(const char *name, long long lo, long long hi, int *out)
    {
        return taken(tk_onvif_json_number(obj, name, lo, hi, out));
    }
    bool limit(const char *name, tk_limit which, int *out)
    {
        return number(name, tk_limit_lo(which), tk_limit_hi(which), out);
    }
    bool word(const char *name, size_t max, std::string *out) { return taken(tk_onvif_json_word(obj, name, max, out)); }
    void refuse(const char *why, const std::string &what)
    {
        tk_log_error("%s: \"%.40s\"", why, what.c_str());
        ok = false;
    }
};

/* Night light */

// The night window holds every day of the week: a day list names each of them
// once ("sun,mon,tue,wed,thu,fri,sat," as the get reports it; the last comma
// may be left out).
bool every_day(const std::string &text)
{
    static const std::set<std::string> days = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    std::set<std::string> seen;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        std::string day = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!days.count(day) || !seen.insert(day).second)
            return false;
        at = comma == std::string::npos ? text.size() : comma + 1;
    }
    return seen.size() == days.size();
}

/* Video */

// "W*H": two whole numbers and nothing else.
bool size_of(const std::string &text, int *w, int *h)
{
    size_t star = text.find('*');
    long long a = 0, b = 0;
    if (star == std::string::npos || !tk_conv_whole_text(text.substr(0, star).c_str(), 1, 65535, &a) ||
        !tk_conv_whole_text(text.substr(star + 1).c_str(), 1, 65535, &b) || !isdigit((unsigned char)text[0]) ||
        !isdigit((unsigned char)text[star + 1]))
        return false;
    *w = (int)a;
    *h = (int)b;
    return true;
}

// One stream's members into its block (index 0 main, 1 sub); its codec, when
// named, into *codec.
void read_stream(reader &in, int index, tk_venc_param *p, int *codec)
{
    std::string text;
    if (in.word("encode", 8, &text)) {
        int c = tk_conv_codec_lookup(text.c_str());
        if (c == 10 || c == 11)
            *codec = c;
        else
            in.refuse("not a video codec", text);
    }
    if (in.word("ratecontrol", 8, &text)) {
        int mode = tk_onvif_json_rate_mode(text);
        if (mode < 0)
            in.refuse("not a rate control", text);
        p->bitrate_mode = mode;
        p->change_mask |= TK_VENC_CHG_BITRATE_MODE;
    }
    if (in.word("resolution", 16, &text)) {
        int w = 0, h = 0;
        if (size_of(text, &w, &h))
            tk_onvif_resolution_text(w, h, p);
        else
            in.refuse("not a size", text);
        p->change_mask |= TK_VENC_CHG_RESOLUTION;
    }
    if (in.limit("fps", TK_LIMIT_VIDEO_FPS, &p->fps))
        p->change_mask |= TK_VENC_CHG_FPS;
    if (in.limit("bitrate", index == 0 ? TK_LIMIT_VIDEO_MAIN_BITRATE : TK_LIMIT_VIDEO_SUB_BITRATE, &p->bitrate))
        p->change_mask |= TK_VENC_CHG_BITRATE;
    if (in.limit("gop", TK_LIMIT_VIDEO_GOP, &p->gop))
        p->change_mask |= TK_VENC_CHG_GOP;
}

const uint8_t kAllVideo = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_CODEC | TK_VENC_CHG_FPS | TK_VENC_CHG_BITRATE |
                          TK_VENC_CHG_BITRATE_MODE | TK_VENC_CHG_GOP;

// Whether a "default" element carries nothing besides its name and "default"
// and ends the list: the defaults replace every value, so anything more would
// be answered and not held.
bool default_alone(const cJSON *e)
{
    for (const cJSON *m = e->child; m; m = m->next)
        if (strcmp(m->string, "name") != 0 && strcmp(m->string, "default") != 0) {
            tk_log_error("\"video\": \"%.16s\" beside \"default\" 1 would not be held", m->string);
            return false;
        }
    if (e->next) {
        tk_log_error("\"video\": elements after \"default\" 1 would not be held");
        return false;
    }
    return true;
}

// The elements of "video" into the two blocks: each names "main" or "second"
// (by its first 4 or 6 characters) once; an element with "default" 1 stands for
// the defaults of both and is the last, with nothing else. False when the list
// cannot be taken.
bool read_streams(const cJSON *list, tk_venc_param params[2], int codec[2])
{
    bool named[2] = {false, false};
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, list)
    {
        reader in{e};
        int def = 0;
        std::string name;
        if (!cJSON_IsObject(e)) {
            tk_log_error("a \"video\" element that is no object");
            return false;
        }
        in.number("default", 0, 1, &def);
        if (!in.ok)
            return false;
        if (def) {
            if (!default_alone(e))
                return false;
            tk_venc_params_load(params, 1);
            params[0].change_mask = params[1].change_mask = kAllVideo;
            codec[0] = codec[1] = -1;
            return true;
        }
        in.word("name", 8, &name);
        int index = name.compare(0, 4, "main") == 0 ? 0 : name.compare(0, 6, "second") == 0 ? 1 : -1;
        if (index < 0 || named[index]) {
            tk_log_error("\"video\" element \"%.8s\": not one stream, once", name.c_str());
            return false;
        }
        named[index] = true;
        read_stream(in, index, &params[index], &codec[index]);
        if (!in.ok)
            return false;
    }
    return true;
}

/* Picture: in the order they are applied. */
struct image_row {
    const char *name;
    tk_limit limit;
    int (*get)(int def);
    int (*set)(int value);
};
const image_row image_rows[] = {
    {"brightness", TK_LIMIT_IMG_BRIGHTNESS, tk_img_get_brightness, tk_img_set_brightness},
    {"saturation", TK_LIMIT_IMG_SATURATION, tk_img_get_saturation, tk_img_set_saturation},
    {"sharpness", TK_LIMIT_IMG_SHARPNESS, tk_img_get_sharpness, tk_img_set_sharpness},
    {"contrast", TK_LIMIT_IMG_CONTRAST, tk_img_get_contrast, tk_img_set_contrast},
    {"flip", TK_LIMIT_IMG_MIRROR, nullptr, tk_img_set_mirroring}, // the default is 0
};
const size_t kImageRows = sizeof image_rows / sizeof image_rows[0];

} // namespace

int tk_onvif_json_daynight_to_ircut(int v)
{
    static const int map[] = {2, 1, 0, 3};
    return v >= 0 && v <= 3 ? map[v] : 0;
}

int tk_onvif_json_ircut_to_daynight(int v)
{
    static const int map[] = {2, 1, 0, 3};
    return v >= 0 && v <= 3 ? map[v] : 2;
}

int tk_onvif_json_rate_mode(const std::string &name)
{
    return name == "CBR" ? 0 : name == "VBR" ? 1 : name == "INTE" ? 2 : -1;
}

const char *tk_onvif_json_rate_name(int mode)
{
    return mode == 0 ? "CBR" : mode == 1 ? "VBR" : "INTE";
}

bool tk_onvif_json_set_filllight(const tk_onvif_json_req &r, std::string *)
{
    tk_log_info("set_night_light");
    reader in{r.root};
    tk_photosensitive_parm now = {}, p = {};
    tk_api_get_photosensitive_parm(&now, 0);
    int v = 0;
    if (in.limit("daynightmode", TK_LIMIT_LIGHT_DAYNIGHT_MODE, &v)) {
        p.has_ircut_mode = 1;
        p.ircut_mode = tk_onvif_json_daynight_to_ircut(v);
    }
    p.has_fill_mode = in.limit("filllightmode", TK_LIMIT_LIGHT_FILL_MODE, &p.fill_mode);
    p.has_fill_duration = in.limit("duration", TK_LIMIT_LIGHT_DURATION, &p.fill_duration);
    if (in.limit("brightnessmode", TK_LIMIT_LIGHT_AUTO_ADJ, &v)) {
        p.has_auto_adj = 1;
        p.auto_adj = v == 1 ? 0 : 1;
    }
    p.has_brightness = in.limit("brightness", TK_LIMIT_LIGHT_BRIGHTNESS, &p.brightness);
    // A lone end of the window keeps the stored other end.
    bool begin = in.number("begintime", INT_MIN, INT_MAX, &p.timer_start);
    bool end = in.number("endtime", INT_MIN, INT_MAX, &p.timer_end);
    p.has_timer = begin || end;
    if (!begin)
        p.timer_start = now.timer_start;
    if (!end)
        p.timer_end = now.timer_end;
    // The night plan is always on and holds every day.
    in.number("enable", 1, 1, &v);
    std::string days;
    if (in.word("repeatdays", 256, &days) && !every_day(days))
        in.refuse("the night plan holds every day, not", days);
    // The get reports the fill mode in force, which the product's lights may
    // choose over the stored one: sent back, it stores nothing.
    if (p.has_fill_mode && p.fill_mode == now.fill_mode)
        p.has_fill_mode = 0;
    if (!in.ok || !tk_api_photosensitive_parm_fits(&p))
        return false;
    // The night plan first, so that a plan the engine does not take leaves the
    // window as it was.
    bool window = tk_api_photosensitive_window_changed(&p) != 0;
    if (window && tk_api_plan_set_sysset(1, p.timer_start, p.timer_end) != 0) {
        tk_log_error("night plan [%d-%d] not set", p.timer_start, p.timer_end);
        return false;
    }
    if (tk_api_set_photosensitive_parm(&p) != 0)
        return false;
    if (window)
        tk_onvif_app_report_night_plan();
    return true;
}

bool tk_onvif_json_set_video(const tk_onvif_json_req &r, std::string *)
{
    const cJSON *list = r.root ? cJSON_GetObjectItemCaseSensitive(r.root, "video") : nullptr;
    if (!list)
        return true;
    if (!cJSON_IsArray(list)) {
        tk_log_error("\"video\" is not a list");
        return false;
    }
    tk_venc_param params[2];
    tk_venc_params_load(params, 0);
    params[0].change_mask = params[1].change_mask = 0;
    int codec[2] = {-1, -1};
    if (!read_streams(list, params, codec))
        return false;
    // The two streams share one codec: a set naming two is refused.
    if (codec[0] >= 0 && codec[1] >= 0 && codec[0] != codec[1]) {
        tk_log_error("main %d and second %d: the streams share one codec", codec[0], codec[1]);
        return false;
    }
    if (codec[0] >= 0 || codec[1] >= 0)
        tk_onvif_venc_codec(params, codec[0] >= 0 ? codec[0] : codec[1]);
    if (!params[0].change_mask && !params[1].change_mask)
        return true;
    if (!tk_venc_params_fit(params) || tk_api_venc_set(params) != 0)
        return false;
    tk_onvif_app_report_video();
    return true;
}

bool tk_onvif_json_set_image(const tk_onvif_json_req &r, std::string *)
{
    reader in{r.root};
    int def = 0, white_balance = 0, values[kImageRows];
    bool present[kImageRows];
    in.number("default", 0, 1, &def);
    // The get reports no white balance (0): another one would not be held.
    in.number("whitebalance", 0, 0, &white_balance);
    for (size_t i = 0; i < kImageRows; i++)
        present[i] = in.limit(image_rows[i].name, image_rows[i].limit, &values[i]);
    if (!in.ok)
        return false;
    // The defaults replace every value: one sent beside them would not be held.
    for (size_t i = 0; def && i < kImageRows; i++)
        if (present[i]) {
            tk_log_error("\"%s\" beside \"default\" would not be held", image_rows[i].name);
            return false;
        }
    for (size_t i = 0; def && i < kImageRows; i++) {
        present[i] = true;
        values[i] = image_rows[i].get ? image_rows[i].get(1) : 0;
        if (values[i] < 0) {
            tk_log_error("no default %s", image_rows[i].name);
            return false;
        }
    }
    bool ok = true;
    for (size_t i = 0; i < kImageRows; i++)
        if (present[i])
            ok = image_rows[i].set(values[i]) == 0 && ok;
    return ok;
}

bool tk_onvif_json_set_volume(const tk_onvif_json_req &r, std::string *)
{
    reader in{r.root};
    tk_audio_cfg cfg = {};
    tk_audio_cfg_get(&cfg, 0);
    cfg.flags0 = cfg.flags1 = 0;
    int on = 0, volume = cfg.speaker_volume;
    bool has_switch = in.number("speakerswitch", 0, 1, &on);
    bool has_volume = in.limit("speakervolume", TK_LIMIT_AUDIO_SPEAKER_VOLUME, &volume);
    // The speaker's switch is its volume above 0: off stores 0. A switch and a
    // volume that disagree (off with a volume, on with none) would not be held.
    if (has_switch || has_volume) {
        if (has_switch && (on ? volume == 0 : has_volume && volume != 0)) {
            tk_log_error("speaker switch %d with volume %d would not be held", on, volume);
            return false;
        }
        cfg.flags1 |= TK_AUDIO_CFG_SPEAKER_VOLUME;
        cfg.speaker_volume = !has_switch || on ? volume : 0;
    }
    if (in.limit("micswitch", TK_LIMIT_AUDIO_MIC_SWITCH, &cfg.mic_enable))
        cfg.flags0 |= TK_AUDIO_CFG_MIC_ENABLE;
    if (in.limit("micvolume", TK_LIMIT_AUDIO_MIC_VOLUME, &cfg.mic_volume))
        cfg.flags1 |= TK_AUDIO_CFG_MIC_VOLUME;
    if (!in.ok)
        return false;
    return (!cfg.flags0 && !cfg.flags1) || tk_audio_cfg_set(&cfg) == 0;
}

// The card is neither formatted nor its recording mode changed over this
// command: a request for either is refused, one that asks for neither is
// answered.
bool tk_onvif_json_set_storage(const tk_onvif_json_req &r, std::string *)
{
    const cJSON *storage = r.root ? cJSON_GetObjectItemCaseSensitive(r.root, "storage") : nullptr;
    if (!storage)
        return true;
    if (cJSON_IsArray(storage)) {
        if (cJSON_GetArraySize(storage) > 1) {
            tk_log_error("\"storage\": the camera has one card");
            return false;
        }
        storage = cJSON_GetArrayItem(storage, 0);
        if (!storage)
            return true;
    }
    if (!cJSON_IsObject(storage)) {
        tk_log_error("\"storage\" is not an object");
        return false;
    }
    reader in{storage};
    int v = 0;
    in.number("format", 0, 0, &v);
    int mode = tk_api_syscfg_get_pvr_recording_mode();
    in.number("recordmode", mode, mode, &v);
    return in.ok;
}
