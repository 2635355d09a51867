// Object texts of the detection kinds, the encoder streams and the image.
#include "iot_property_texts.h"

#include "tk_api_ai_cells.h"
#include "tk_api_ai_setting.h"
#include "tk_api_plan.h"
#include "tk_base64.h"
#include "tk_json.h"
#include "tk_os.h"
#include "tk_img_api.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"
#include "tk_venc_settings.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Timer kinds of the detection strategies.
enum { KIND_MOTION = 5, KIND_HUMAN = 6, KIND_LINE = 7, KIND_RECT = 8, KIND_OCCLUDE = 9 };

struct num_field {
    const char *key;
    int value;
};

void add_numbers(cJSON *o, const num_field *fields, size_t count)
{
    for (size_t i = 0; i < count; i++)
        cJSON_AddNumberToObject(o, fields[i].key, fields[i].value);
}

void add_strategy(cJSON *o, int kind)
{
    char strategy[512] = "";
    // A failed read empties the buffer, so "timestrategy" is printed as "" and never as a partly
    // filled text.
    if (tk_api_sysset_get_time_strategy(strategy, sizeof strategy, kind) != 0)
        strategy[0] = '\0';
    cJSON_AddStringToObject(o, "timestrategy", strategy);
}

// Reads the stored cell text through the given getter and adds it as the "mbdesc" grid text. The
// grid stays "" when the getter fails or the stored text does not decode.
void add_cells(cJSON *o, int (*getter)(char *, int))
{
    char stored[512] = "";
    // Sized for 18 rows of 22 cells, each row followed by ',', plus the terminating NUL.
    char grid[IOT_MD_GRID_TEXT + 1] = "";
    if (getter(stored, sizeof stored) == 0)
        iot_client_md_cells_decode(stored, grid);
    cJSON_AddStringToObject(o, "mbdesc", grid);
}

// Replaces any negative setting with the fallback. For example, a sensitivity of -1 with fallback
// 2 gives 2, and 0 stays 0.
int negative_to(int value, int fallback) { return value < 0 ? fallback : value; }

// The points of a coordinate setting; all 0 when it does not parse.
iot_coords coords_of(int (*getter)(char *, int))
{
    // Zero-initialised so that a getter failure leaves num and every point at 0.
    iot_coords c{};
    char text[1024] = "";
    // A parse failure can leave some points already filled, so the whole struct is cleared again.
    if (getter(text, sizeof text) != 0 || iot_client_parse_coords(text, &c) != 0)
        memset(&c, 0, sizeof c);
    return c;
}

// A codec value of 10 gives "H264"; every other value, including a zero from an unloaded entry,
// gives "H265".
const char *codec_name(int codec) { return codec == 10 ? "H264" : "H265"; }

const char *rate_control_name(int mode)
{
    static const char *const names[] = {"CBR", "VBR"};
    // The range check keeps the index inside the two-entry table. Any other mode, negative ones
    // included, is printed as "INTE".
    return mode == 0 || mode == 1 ? names[mode] : "INTE";
}

cJSON *stream_object(const char *name, const tk_venc_param &p)
{
    int width = 0, height = 0;
    // Fields that do not scan keep 0. Printing again normalises the text: "1920*1080xyz" becomes
    // "1920*1080", and an unreadable resolution becomes "0*0".
    sscanf(p.resolution, "%d*%d", &width, &height);
    char resolution[32];
    snprintf(resolution, sizeof resolution, "%d*%d", width, height);
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "name", name);
    cJSON_AddStringToObject(o, "encode", codec_name(p.codec));
    cJSON_AddStringToObject(o, "resolution", resolution);
    cJSON_AddNumberToObject(o, "fps", p.fps);
    cJSON_AddStringToObject(o, "ratecontrol", rate_control_name(p.bitrate_mode));
    cJSON_AddNumberToObject(o, "bitrate", p.bitrate);
    cJSON_AddNumberToObject(o, "gop", p.gop);
    cJSON_AddNumberToObject(o, "default", 0);
    return o;
}

} // namespace

// Takes the item over: once the arguments pass the check, item is deleted on every path, whether
// or not the text fits.
int iot_property_print(cJSON *item, char *buf, int len)
{
    if (!item || !buf || len <= 0)
        return TK_ERR_FAIL;
    char *text = cJSON_PrintUnformatted(item);
    cJSON_Delete(item);
    if (!text)
        return TK_ERR_FAIL;
    // The text needs strlen + 1 bytes, so it must be strictly shorter than len. With len 1024, at
    // most 1023 characters fit; a longer text returns 16 and buf is left untouched.
    int rc = (int)strlen(text) < len ? 0 : 16;
    if (rc == 0)
        memcpy(buf, text, strlen(text) + 1);
    cJSON_free(text);
    return rc;
}

int iot_client_md_cells_decode(const char *cells, char *grid)
{
    if (!cells || !grid)
        return TK_ERR_FAIL;
    // Emptied first, so the early return after a failed decode leaves an empty grid.
    grid[0] = '\0';
    size_t length = 0;
    unsigned char *packed = tk_base64_decode(cells, strlen(cells), &length);
    // An undecodable text is logged but still returns 0, which is what lets add_cells print an
    // empty "mbdesc".
    if (!packed || length == 0) {
        tk_log_error("decode_data NULL");
        tk_mem_free(packed);
        return 0;
    }
    // Bounded to the bit field: a longer stored text cannot write past it.
    unsigned char bits[TK_AI_CELL_BYTES + 1] = {};
    tk_api_ai_cells_unpack(packed, (int)length, bits, sizeof bits);
    tk_mem_free(packed);
    char *out = grid;
    // Cells are numbered row-major and read from the most significant bit first. For example, row
    // 1, col 0 gives k = 22, which tests bits[2] & (0x80 >> 6) = 0x02. Eighteen rows of 23
    // characters put the NUL at grid[414].
    for (int row = 0; row < IOT_MD_GRID_ROWS; row++) {
        for (int col = 0; col < IOT_MD_GRID_COLS; col++) {
            int k = row * IOT_MD_GRID_COLS + col;
            *out++ = bits[k / 8] & (0x80 >> (k % 8)) ? '1' : '0';
        }
        *out++ = ',';
    }
    *out = '\0';
    return 0;
}

int iot_client_md_cells_encode(const char *grid, char *out)
{
    if (!out) {
        tk_log_error("cells NULL");
        return 0;
    }
    // Only the lower layer's success maps to 1; anything else is 0. The output is bounded by
    // TK_AI_TEXT_LEN.
    return tk_api_ai_cells_encode(grid, out, TK_AI_TEXT_LEN) == 0 ? 1 : 0;
}

int iot_client_parse_coords(const char *text, iot_coords *out)
{
    if (!text || !out)
        return TK_ERR_FAIL;
    // Cleared before parsing, so every failure return leaves num at 0.
    memset(out, 0, sizeof *out);
    cJSON *root = tk_json_parse(text);
    if (!root) {
        tk_log_error("coords_str failed");
        return TK_ERR_FAIL;
    }
    const cJSON *num = cJSON_GetObjectItemCaseSensitive(root, "num");
    if (!cJSON_IsNumber(num)) {
        tk_log_error("cJSON_Print get num failed.");
        cJSON_Delete(root);
        return TK_ERR_FAIL;
    }
    // Clamped to the eight slots of iot_coords. For example, 12 gives 8 and -3 gives 0.
    int count = num->valueint < 0 ? 0 : num->valueint > 8 ? 8 : num->valueint;
    tk_log_debug("coords_num:%d ", count);
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "list");
    int i = 0;
    // A missing "list" yields no array item, so the loop stops at i = 0.
    for (; i < count; i++) {
        const cJSON *member = cJSON_GetArrayItem(list, i);
        if (!cJSON_IsObject(member)) {
            tk_log_error("cJSON_Print get member failed.");
            break;
        }
        const cJSON *x = cJSON_GetObjectItemCaseSensitive(member, "posx");
        const cJSON *y = cJSON_GetObjectItemCaseSensitive(member, "posy");
        // A missing or non-number coordinate becomes 0 without ending the loop.
        out->x[i] = cJSON_IsNumber(x) ? x->valueint : 0;
        out->y[i] = cJSON_IsNumber(y) ? y->valueint : 0;
        tk_log_debug("i:%d m_x:%d m_y:%d ", i, out->x[i], out->y[i]);
    }
    // Records the points actually read, and still returns 0. For example, "num": 4 with only two
    // objects in "list" gives num 2.
    out->num = i;
    cJSON_Delete(root);
    return 0;
}

int iot_client_md_json(char *buf, int len)
{
    cJSON *o = cJSON_CreateObject();
    // The head and tail arrays are split around add_cells, so "mbdesc" is printed between
    // "alarm_enable" and "white_light".
    const num_field head[] = {
        {"enable", tk_api_syscfg_get_alm_motion_detect_enable()},
        {"indoor", 0},
        {"thresh", 0},
        {"level", tk_api_syscfg_get_alm_motion_detect_sensitivity()},
        {"blink", 1},
        {"alarm_type", tk_api_syscfg_get_alm_motion_detect_alarm_type()},
        {"alarm_enable", tk_api_syscfg_get_alm_motion_detect_alarm_enable()},
    };
    // The element count comes from sizeof, so adding a field to an array needs no other change.
    add_numbers(o, head, sizeof head / sizeof head[0]);
    add_cells(o, tk_api_syscfg_get_alm_motion_detect_cells);
    const num_field tail[] = {
        {"white_light", tk_api_syscfg_get_alm_motion_detect_white_light()},
        {"duration", tk_api_syscfg_get_alm_motion_detect_duration()},
    };
    add_numbers(o, tail, sizeof tail / sizeof tail[0]);
    add_strategy(o, KIND_MOTION);
    return iot_property_print(o, buf, len);
}

int iot_client_hd_json(char *buf, int len)
{
    cJSON *o = cJSON_CreateObject();
    // The key order here differs from motion detection; keys are printed in array order.
    const num_field head[] = {
        {"screenenable", 0},
        {"level", negative_to(tk_api_syscfg_get_alm_human_shape_sensitivity(), 2)},
        {"blink", 0},
        {"alarm_enable", tk_api_syscfg_get_alm_human_shape_alarm_enable()},
        {"duration", tk_api_syscfg_get_alm_human_shape_duration()},
        {"indoor", 0},
    };
    add_numbers(o, head, sizeof head / sizeof head[0]);
    add_cells(o, tk_api_syscfg_get_alm_human_shape_cells);
    const num_field tail[] = {
        {"white_light", tk_api_syscfg_get_alm_human_shape_white_light()},
        {"alarm_type", tk_api_syscfg_get_alm_human_shape_alarm_type()},
        {"enable", negative_to(tk_api_syscfg_get_alm_human_shape_detect_enable(), 0)},
        {"humandistance", 0},
        {"drag", 0},
        {"thresh", 0},
    };
    add_numbers(o, tail, sizeof tail / sizeof tail[0]);
    add_strategy(o, KIND_HUMAN);
    return iot_property_print(o, buf, len);
}

int iot_client_od_json(char *buf, int len)
{
    cJSON *o = cJSON_CreateObject();
    // "duration" is added directly so it comes before "mbdesc", with no head array.
    cJSON_AddNumberToObject(o, "duration", tk_api_syscfg_get_alm_occlude_detect_duration());
    add_cells(o, tk_api_syscfg_get_alm_occlude_detect_cells);
    const num_field tail[] = {
        {"white_light", tk_api_syscfg_get_alm_occlude_detect_white_light()},
        {"alarm_type", tk_api_syscfg_get_alm_occlude_detect_alarm_type()},
        {"level", negative_to(tk_api_syscfg_get_alm_occlude_detect_sensitivity(), 2)},
        {"enable", negative_to(tk_api_syscfg_get_alm_occlude_detect_enable(), 0)},
        {"alarm_enable", tk_api_syscfg_get_alm_occlude_detect_alarm_enable()},
        {"thresh", 0},
    };
    add_numbers(o, tail, sizeof tail / sizeof tail[0]);
    add_strategy(o, KIND_OCCLUDE);
    return iot_property_print(o, buf, len);
}

int iot_client_vgline_json(char *buf, int len)
{
    // Only the first two points of the stored line are printed, as x0/y0 and x1/y1.
    iot_coords line = coords_of(tk_api_syscfg_get_osd_vg_line);
    int dir[4] = {0, 0, 0, 0};
    char text[512] = "";
    // The direction text is parsed only when the getter succeeds; otherwise d stays null and only
    // the error is logged.
    cJSON *d = tk_api_syscfg_get_osd_vg_line_dir(text, sizeof text) == 0 ? tk_json_parse(text) : nullptr;
    if (!d)
        tk_log_error("coords_str failed");
    static const char *const dir_keys[4] = {"dir_point0_x", "dir_point0_y", "dir_point1_x", "dir_point1_y"};
    // With no parsed object the loop does not run, and all four direction values stay 0.
    for (int i = 0; d && i < 4; i++) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(d, dir_keys[i]);
        dir[i] = cJSON_IsNumber(v) ? v->valueint : 0;
    }
    // Called on both paths; with a null d this has no effect.
    cJSON_Delete(d);
    cJSON *o = cJSON_CreateObject();
    const num_field fields[] = {
        {"enable", tk_api_syscfg_get_alm_vg_line_enable()},
        {"indoor", tk_api_syscfg_get_alm_vg_line_indoor()},
        {"thresh", 0},
        {"level", tk_api_syscfg_get_alm_vg_line_sensitivity()},
        {"blink", tk_api_syscfg_get_alm_vg_line_blink()},
        {"x0", line.x[0]},
        {"y0", line.y[0]},
        {"x1", line.x[1]},
        {"y1", line.y[1]},
        {"dx0", dir[0]},
        {"dy0", dir[1]},
        {"dx1", dir[2]},
        {"dy1", dir[3]},
        {"AtoB_alarm_enable", tk_api_syscfg_get_alm_vg_line_AtoB_alarm_enable()},
        {"AtoB_alarm_type", tk_api_syscfg_get_alm_vg_line_AtoB_alarm_type()},
        {"BtoA_alarm_enable", tk_api_syscfg_get_alm_vg_line_BtoA_alarm_enable()},
        {"BtoA_alarm_type", tk_api_syscfg_get_alm_vg_line_BtoA_alarm_type()},
        {"white_light", tk_api_syscfg_get_alm_vg_line_white_light()},
        {"duration", tk_api_syscfg_get_alm_vg_line_duration()},
    };
    add_numbers(o, fields, sizeof fields / sizeof fields[0]);
    add_strategy(o, KIND_LINE);
    return iot_property_print(o, buf, len);
}

int iot_client_vgrect_json(char *buf, int len)
{
    // The first four points are printed as the region's corners; missing points are 0.
    iot_coords rect = coords_of(tk_api_syscfg_get_osd_vg_rect);
    cJSON *o = cJSON_CreateObject();
    const num_field fields[] = {
        {"enable", tk_api_syscfg_get_alm_vg_rect_enable()},
        {"indoor", tk_api_syscfg_get_alm_vg_rect_indoor()},
        {"thresh", 0},
        {"level", tk_api_syscfg_get_alm_vg_rect_sensitivity()},
        {"leave_alarm_type", tk_api_syscfg_get_alm_vg_rect_leave_alarm_type()},
        {"leave_alarm_enable", tk_api_syscfg_get_alm_vg_rect_leave_alarm_enable()},
        {"dir", tk_api_syscfg_get_alm_vg_rect_dir()},
        {"blink", tk_api_syscfg_get_alm_vg_rect_blink()},
        {"enter_alarm_type", tk_api_syscfg_get_alm_vg_rect_enter_alarm_type()},
        {"x0", rect.x[0]},
        {"y0", rect.y[0]},
        {"x1", rect.x[1]},
        {"y1", rect.y[1]},
        {"x2", rect.x[2]},
        {"y2", rect.y[2]},
        {"x3", rect.x[3]},
        {"y3", rect.y[3]},
        {"enter_alarm_enable", tk_api_syscfg_get_alm_vg_rect_enter_alarm_enable()},
        {"white_light", tk_api_syscfg_get_alm_vg_rect_white_light()},
        {"duration", tk_api_syscfg_get_alm_vg_rect_duration()},
    };
    add_numbers(o, fields, sizeof fields / sizeof fields[0]);
    add_strategy(o, KIND_RECT);
    return iot_property_print(o, buf, len);
}

int iot_client_cruise_path_json(char *buf, int len)
{
    // Fewer than 3 bytes cannot hold "[]" and its NUL.
    if (!buf || len < 3)
        return TK_ERR_FAIL;
    buf[0] = '\0';
    // The stored path is written straight into buf, and its result is ignored; buf[0] was cleared
    // just before, so a failed read still leaves a terminated text.
    tk_api_syscfg_get_ptz_cruise_path(buf, len);
    // A text of 9 characters or fewer is taken as no path without being parsed. The parse only
    // validates, and a valid text stays in buf unchanged.
    cJSON *path = strlen(buf) > 9 ? tk_json_parse(buf) : nullptr;
    if (!path)
        snprintf(buf, (size_t)len, "[]");
    cJSON_Delete(path);
    // Returns 0 whether the stored path or "[]" was written.
    return 0;
}

int iot_client_video_json(char *buf, int len)
{
    // Zero-initialised, so any entry the load leaves unfilled prints as H265, "0*0", CBR with zero
    // numbers.
    tk_venc_param params[2] = {};
    tk_venc_params_load(params, 0);
    cJSON *a = cJSON_CreateArray();
    // The main stream is element 0 and the second stream is element 1 of the array.
    cJSON_AddItemToArray(a, stream_object("main", params[0]));
    cJSON_AddItemToArray(a, stream_object("second", params[1]));
    return iot_property_print(a, buf, len);
}

int iot_client_image_json(char *buf, int len)
{
    cJSON *o = cJSON_CreateObject();
    const num_field fields[] = {
        {"brightness", tk_img_get_brightness(0)},
        {"contrast", tk_img_get_contrast(0)},
        {"saturation", tk_img_get_saturation(0)},
        {"sharpness", tk_img_get_sharpness(0)},
        {"flip", tk_img_get_mirroring(4)},
        {"whitebalance", 0},
        {"default", 0},
    };
    // "whitebalance" and "default" are always 0.
    add_numbers(o, fields, sizeof fields / sizeof fields[0]);
    return iot_property_print(o, buf, len);
}
