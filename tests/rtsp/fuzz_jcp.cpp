// libFuzzer target: any body handed to the JCP dispatcher as an RTSP "CMD" request.
// The dispatcher and every command handler run for real; the settings store is a
// small in-memory map and the devices below are stand-ins that answer with
// plausible values, so that lists and sets of every command are reached. The
// reply must fit the buffer and end with its NUL.
#include "tk_api_ai_control.h"
#include "tk_api_ai_setting.h"
#include "tk_api_plan.h"
#include "tk_audio_cfg.h"
#include "tk_daynight.h"
#include "tk_hdi_aenc.h"
#include "tk_img_api.h"
#include "tk_jco_status.h"
#include "tk_jcp.h"
#include "tk_log.h"
#include "tk_osd.h"
#include "tk_osd_shape.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"
#include "tk_venc_settings.h"
#include "tk_wallclock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Backs every syscfg getter and setter defined below, keyed by the key string. It lives for the
// whole fuzzing process, so values set by one input are seen by later inputs.
std::map<std::string, std::string> store;

// Copies the stored text, cut to len-1 bytes by snprintf. operator[] inserts an unknown key with
// empty text, so an unset key reads as "". A null buffer or a non-positive len returns 16 before
// the map is touched.
int get_text(const char *key, char *buf, int len)
{
    if (!buf || len <= 0)
        return 16;
    snprintf(buf, (size_t)len, "%s", store[key].c_str());
    return 0;
}
// Returns fail only when the key was never stored. Stored text that is not a number gives atoi's
// 0.
int get_num(const char *key, int fail)
{
    auto it = store.find(key);
    return it == store.end() ? fail : atoi(it->second.c_str());
}
int set_text(const char *key, const char *text)
{
    // Null text is stored as an empty string.
    store[key] = text ? text : "";
    return 0;
}
int set_num(const char *key, long v)
{
    // Stores the number as decimal text, which get_num reads back with atoi.
    store[key] = std::to_string(v);
    return 0;
}

} // namespace

extern "C" {

// Each G_ and S_ macro turns one entry of tk_syscfg_keys.def into a getter or setter over the
// store, with the shape its name picks. The _D forms take an extra ignored int. The G_OUT forms
// write through a pointer and return 16 on null. G_NONE and S_NONE define nothing.
#define G_NONE(name, key, fail)
#define G_TEXT(name, key, fail) \
    int tk_api_syscfg_get_##name(char *b, int l) { return get_text(key, b, l); }
#define G_TEXT1 G_TEXT
#define G_OBJ G_TEXT
#define G_CRUISE G_TEXT
#define G_TEXT_D(name, key, fail) \
    int tk_api_syscfg_get_##name(char *b, int l, int) { return get_text(key, b, l); }
#define G_NUM(name, key, fail) \
    int tk_api_syscfg_get_##name(void) { return get_num(key, fail); }
#define G_RES G_NUM
#define G_NUM_D(name, key, fail) \
    int tk_api_syscfg_get_##name(int) { return get_num(key, fail); }
// The value passes through get_num's int, so this 64-bit getter only yields values in int range.
#define G_NUM64(name, key, fail) \
    long long tk_api_syscfg_get_##name(void) { return get_num(key, fail); }
#define G_ZONE G_NUM64
#define G_OUT(name, key, fail) \
    int tk_api_syscfg_get_##name(int *o) { return o ? (*o = get_num(key, 0), 0) : 16; }
#define G_OUT_Z G_OUT
#define G_OUT_D(name, key, fail) \
    int tk_api_syscfg_get_##name(int *o, int) { return o ? (*o = get_num(key, 0), 0) : 16; }
#define S_NONE(name, key)
#define S_TEXT(name, key) \
    int tk_api_syscfg_set_##name(const char *t) { return set_text(key, t); }
#define S_OBJ S_TEXT
#define S_CRUISE S_TEXT
#define S_LD(name, key) \
    int tk_api_syscfg_set_##name(int v) { return set_num(key, v); }
#define S_D6 S_LD
#define S_RES S_LD
// The long long is narrowed to long before it is stored.
#define S_ZONE(name, key) \
    int tk_api_syscfg_set_##name(long long v) { return set_num(key, (long)v); }
// Each key entry expands to the getter and setter that its get and set columns name. Pair entries
// produce nothing here.
#define TK_SYSCFG_KEY(name, key, file, get, fail, size, set) get(name, key, fail) set(name, key)
#define TK_SYSCFG_PAIR(name, key, file, get, fail, size, set)
#include "tk_syscfg_keys.def"
#undef TK_SYSCFG_KEY
#undef TK_SYSCFG_PAIR

void tk_log_error(const char *, ...) {}
void tk_log_info(const char *, ...) {}
void tk_log_debug(const char *, ...) {}

void tk_set_jco_connect_status(int) {}

// The AI getters return zeroed settings. The setters accept any non-null record, and md and hd
// additionally need a NUL inside cells.
int tk_api_ai_md_get_config(tk_md_setting *s) { return s ? (*s = tk_md_setting{}, 0) : 16; }
int tk_api_ai_hd_get_config(tk_hd_setting *s) { return s ? (*s = tk_hd_setting{}, 0) : 16; }
int tk_api_ai_od_get_config(tk_od_setting *s) { return s ? (*s = tk_od_setting{}, 0) : 16; }
int tk_api_ai_vg_line_get_config(tk_vg_line_setting *s) { return s ? (*s = tk_vg_line_setting{}, 0) : 16; }
int tk_api_ai_vg_rect_get_config(tk_vg_rect_setting *s) { return s ? (*s = tk_vg_rect_setting{}, 0) : 16; }
int tk_api_ai_md_set(const tk_md_setting *s) { return s && strnlen(s->cells, sizeof s->cells) < sizeof s->cells ? 0 : 16; }
int tk_api_ai_hd_set(const tk_hd_setting *s) { return s && strnlen(s->cells, sizeof s->cells) < sizeof s->cells ? 0 : 16; }
int tk_api_ai_od_set(const tk_od_setting *s) { return s ? 0 : 16; }
int tk_api_ai_vg_line_set(const tk_vg_line_setting *s) { return s ? 0 : 16; }
int tk_api_ai_vg_rect_set(const tk_vg_rect_setting *s) { return s ? 0 : 16; }
int tk_api_ai_mode_switch(int) { return 0; }
int tk_api_ai_osd_frame_enable(int) { return 0; }
int tk_api_ai_vg_line_dir_json(const tk_vg_line_setting *s, char *buf, int len)
{
    // snprintf returns the untruncated length, so 16 means the JSON did not fit in len bytes.
    return snprintf(buf, (size_t)len, "{\"dir_point0_x\":%d}", s->dx0) < len ? 0 : 16;
}

int tk_api_get_photosensitive_parm(tk_photosensitive_parm *p, int)
{
    *p = tk_photosensitive_parm{};
    // Fixed answer: ircut_mode 3 and a timer from 18:00 to 06:00, given as seconds of the day
    // (64800 and 21600).
    p->ircut_mode = 3;
    p->timer_start = 18 * 3600;
    p->timer_end = 6 * 3600;
    return 0;
}
int tk_api_set_photosensitive_parm(const tk_photosensitive_parm *p) { return p ? 0 : 16; }
int tk_api_plan_set_sysset(int, int, int) { return 0; }
int tk_api_sysset_get_time_strategy(char *buf, int len, int) { return get_text("plan", buf, len); }
int tk_api_sysset_set_time_strategy(const char *s, int, int, TimerNotifyFunc cb)
{
    // Stored under "plan" only when both the text and the callback are non-null.
    // tk_api_sysset_get_time_strategy reads it back from the same key.
    return s && cb ? set_text("plan", s) : 16;
}
// Seven pairs, as far as the handlers' paths go.
int tov_TIMER_strategy_check(const char *s)
{
    // Only colons are counted: "a:b:c:d:e:f:g:h", with seven colons, passes and any other count
    // returns 16.
    int colons = 0;
    for (; s && *s; s++)
        colons += *s == ':';
    return colons == 7 ? 0 : 16;
}

int tk_venc_params_load(tk_venc_param params[2], int)
{
    // Two fixed records: index 0 carries "1920*1080" and index 1 carries "640*368".
    params[0] = tk_venc_param{0, 1, "1920*1080", 10, 25, 2048, 0, 50};
    params[1] = tk_venc_param{0, 0, "640*368", 10, 15, 512, 1, 30};
    return 0;
}
// The record checks as far as the handlers' paths go: the table's ranges.
int tk_venc_params_fit(const tk_venc_param p[2])
{
    // Returns 1 when both records fit and 0 as soon as either has a codec, fps or gop outside the
    // limit table. This is unlike the 0/16 returns of the setters.
    for (int i = 0; i < 2; i++)
        if (!tk_limit_fits(TK_LIMIT_VIDEO_CODEC, p[i].codec) || !tk_limit_fits(TK_LIMIT_VIDEO_FPS, p[i].fps) ||
            !tk_limit_fits(TK_LIMIT_VIDEO_GOP, p[i].gop))
            return 0;
    return 1;
}
int tk_api_venc_set(const tk_venc_param params[2]) { return params && tk_venc_params_fit(params) ? 0 : 16; }
int tk_audio_cfg_fits(const tk_audio_cfg *c)
{
    // Only codec 104 or 105 is accepted, and the mic volume must be inside its limit range.
    return c && tk_limit_fits(TK_LIMIT_AUDIO_MIC_VOLUME, c->mic_volume) && (c->codec == 104 || c->codec == 105);
}
int tk_api_photosensitive_parm_fits(const tk_photosensitive_parm *p)
{
    // Brightness is checked only when has_brightness is set.
    return p && (!p->has_brightness || tk_limit_fits(TK_LIMIT_LIGHT_BRIGHTNESS, p->brightness));
}
// Range 0 accepts any value. Every other range accepts 0 to 100.
int tk_api_ai_value_fits(int range, long long v, const char *) { return range == 0 || (v >= 0 && v <= 100); }

int tk_audio_cfg_get(tk_audio_cfg *c, int) { return c ? (*c = tk_audio_cfg{}, c->codec = 105, 0) : 16; }
int tk_hdi_aenc_mic_enable(int) { return 0; }
int tk_hdi_aenc_set_codec(int) { return 0; }
// Selecting the input device always fails with 16. Volume is accepted only from 0 to 10.
int tk_hdi_aenc_set_input_dev(int) { return 16; }
int tk_hdi_aenc_set_volume(int i) { return i >= 0 && i <= 10 ? 0 : 16; }

// For each image property listed, defines a setter that accepts anything and a getter that always
// returns 3.
#define IMG(name) \
    int tk_img_set_##name(int) { return 0; } \
    int tk_img_get_##name(int) { return 3; }
IMG(brightness) IMG(contrast) IMG(hlc) IMG(mirroring) IMG(night_gain) IMG(saturation) IMG(sharpness)

int tk_osd_cover_load(tk_osd_cover_record *r) { return r ? (*r = tk_osd_cover_record{}, r->count = 9, 0) : 16; }
// Counts up to TK_OSD_COVER_RECTS are accepted. The loader above always reports 9.
int tk_osd_cover_save(tk_osd_cover_record r) { return r.count <= TK_OSD_COVER_RECTS ? 0 : 16; }
int tk_osd_draw_boxes_entry(void) { return 0; }
int tk_osd_get_font_color(void) { return 0; }
int tk_osd_set_font_color(int) { return 0; }
// Every overlay reports position 40,40.
int tk_osd_get_position(int, int *x, int *y) { return *x = 40, *y = 40, 0; }
int tk_osd_set_position(int, int, int) { return 0; }
int tk_osd_get_show(int) { return 1; }
int tk_osd_set_show(int, int) { return 0; }
int tk_osd_get_text(int, char *buf, int size) { return get_text("title", buf, size); }
// Titles of 128 bytes or more are refused with 16. Shorter ones go to the "title" key that
// tk_osd_get_text reads.
int tk_osd_set_text(int, const char *t) { return strlen(t) < 128 ? set_text("title", t) : 16; }
int tk_osd_vg_coords_save(tk_osd_shape s) { return s.count <= TK_OSD_SHAPE_POINTS ? 0 : 16; }
int tk_osd_vg_coords_store(tk_osd_shape s) { return s.count <= TK_OSD_SHAPE_POINTS ? 0 : 16; }

} // extern "C"

// Accepts only a non-null time with a positive second count. Anything else gives -1.
int tk_wallclock_set(const struct timeval *tv) { return tv && tv->tv_sec > 0 ? 0 : -1; }
uint64_t tk_monotonic_ms(void) { return 0; }

// Redirects stdout to /dev/null once for the whole process. If the reopen fails, fuzzing still
// goes on.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The dispatcher prints every request and reply on the console.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char reply[2048];
    // The 0x55 fill shows whether the dispatcher wrote the terminator, since any byte it did not
    // write keeps 0x55.
    memset(reply, 0x55, sizeof reply);
    int len = sizeof reply;
    tk_api_jcp_rtsp_cb(reinterpret_cast<const char *>(data), (int)size, reply, &len);
    // Aborts, so libFuzzer keeps the input, when the length is negative or over 2046, or when a
    // nonempty reply has no NUL right after it. With the 2048-byte buffer, length 2046 leaves
    // reply[2046] for the NUL.
    if (len < 0 || len > 2046 || (len > 0 && reply[len] != '\0'))
        abort();
    return 0;
}
