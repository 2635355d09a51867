// Detection settings records to detector parameters, and the coordinate texts
// of the line and region shapes.
#include "tk_api_ai_setting.h"

#include "tk_json.h"
#include "tk_log.h"
#include "tk_osd_shape.h"

#include <cjson/cJSON.h>
#include <cstdint>
#include <cstdio>

extern "C" {

int tk_api_ai_md_value(int sensitivity)
{
    // Levels 0..5 map to level x 20 + 20: 0 gives 20, 3 gives 80 and 5 gives 120. Any other number
    // passes unchanged, for example 7 stays 7 and -1 stays -1.
    return sensitivity >= 0 && sensitivity <= 5 ? sensitivity * 20 + 20 : sensitivity;
}

int tk_api_ai_vg_value(int sensitivity)
{
    // Examples: 4 gives 100, 2 gives 60, and 1, 0 or -5 give 10.
    if (sensitivity >= 3)
        return 100;
    return sensitivity == 2 ? 60 : 10;
}

int tk_api_ai_pd_level(int sensitivity)
{
    // Examples: 1 gives 0 and 3 gives 2, while 0 or 4 fall back to 1.
    return sensitivity >= 1 && sensitivity <= 3 ? sensitivity - 1 : 1;
}

int tk_api_ai_value_fits(int range, long long value, const char *name)
{
    // The rows are indexed by the TK_AI_RANGE_* values, so their order must match that enum. The
    // point row spans the whole int32 range.
    static const struct {
        long long lo, hi;
    } ranges[] = {
        {INT32_MIN, INT32_MAX}, {0, 1}, {0, 5}, {1, 3}, {0, 100}, {0, 8}, {1, 127}, {0, 2},
    };
    // An unknown range index is refused without a log line.
    if (range < 0 || range >= (int)(sizeof ranges / sizeof ranges[0]))
        return 0;
    if (value >= ranges[range].lo && value <= ranges[range].hi)
        return 1;
    // A null name is logged as "value".
    tk_log_error("%s %lld is not in %lld..%lld", name ? name : "value", value, ranges[range].lo, ranges[range].hi);
    return 0;
}

tk_hdi_md_param tk_api_ai_md_param(const tk_md_setting *s)
{
    return {s->enable, tk_api_ai_md_value(s->m_sensitivity)};
}

int tk_api_ai_od_value(const tk_od_setting *s)
{
    // Occlusion uses the motion mapping, so a level of 2 becomes 60.
    return tk_api_ai_md_value(s->sensitivity);
}

tk_hdi_vg_config tk_api_ai_vg_line_config(const tk_vg_line_setting *s)
{
    // The config is zero-initialised, so every field not set below is 0. Mode 1 selects the line
    // and mode 2 the region.
    tk_hdi_vg_config c = {};
    c.mode = 1;
    c.line.sensitivity = tk_api_ai_vg_value(s->sensitivity);
    c.line.indoor = s->indoor;
    c.line.count = 1;
    c.line.x0 = s->x0, c.line.y0 = s->y0, c.line.x1 = s->x1, c.line.y1 = s->y1;
    c.line.dx0 = s->dx0, c.line.dy0 = s->dy0, c.line.dx1 = s->dx1, c.line.dy1 = s->dy1;
    return c;
}

tk_hdi_vg_config tk_api_ai_vg_rect_config(const tk_vg_rect_setting *s)
{
    tk_hdi_vg_config c = {};
    c.mode = 2;
    c.rect.sensitivity = tk_api_ai_vg_value(s->sensitivity);
    c.rect.indoor = s->indoor;
    c.rect.count = 1;
    c.rect.direction = s->dir;
    c.rect.x0 = s->x0, c.rect.y0 = s->y0, c.rect.x1 = s->x1, c.rect.y1 = s->y1;
    c.rect.x2 = s->x2, c.rect.y2 = s->y2, c.rect.x3 = s->x3, c.rect.y3 = s->y3;
    return c;
}

tk_pd_fd_config tk_api_ai_pd_fd_config(const tk_hd_setting *s)
{
    return {s->enable,      s->people_frame, tk_api_ai_pd_level(s->sensitivity),
            s->face_enable, s->face_frame,   tk_api_ai_pd_level(s->face_sensitivity)};
}

namespace {

cJSON *parse_coords(const char *text)
{
    // A null text is handled like text that fails to parse: it is logged and gives null.
    cJSON *root = text ? tk_json_parse(text) : nullptr;
    if (!root)
        tk_log_error("coords_str failed");
    return root;
}

// Reads "posx"/"posy" of the first n "list" entries into the point pairs.
int read_list(const char *text, int32_t *const xy[][2], int n)
{
    cJSON *root = parse_coords(text);
    if (!root)
        return TK_ERR_FAIL;
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "list");
    // A missing "list" or entry makes the lookups yield null. That fails the number test and stops
    // the loop, and the points already read are kept.
    for (int i = 0; i < n; i++) {
        const cJSON *e = cJSON_GetArrayItem(list, i);
        const cJSON *x = cJSON_GetObjectItemCaseSensitive(e, "posx");
        const cJSON *y = cJSON_GetObjectItemCaseSensitive(e, "posy");
        if (!cJSON_IsNumber(x) || !cJSON_IsNumber(y)) {
            tk_log_error("cJSON_Print get member failed.");
            // After this break the function still returns 0, so a partial read counts as success.
            break;
        }
        *xy[i][0] = x->valueint;
        *xy[i][1] = y->valueint;
    }
    // The values were copied out as ints, so nothing refers to the tree once it is deleted.
    cJSON_Delete(root);
    return 0;
}

// The reader and the JSON writer share these keys, so a text written by one is read back by the
// other.
const char *const kDirKeys[4] = {"dir_point0_x", "dir_point0_y", "dir_point1_x", "dir_point1_y"};

} // namespace

int tk_api_ai_vg_line_list(const char *text, tk_vg_line_setting *s)
{
    // Row i holds the x and y addresses that list entry i fills.
    int32_t *const xy[][2] = {{&s->x0, &s->y0}, {&s->x1, &s->y1}};
    return read_list(text, xy, 2);
}

int tk_api_ai_vg_rect_list(const char *text, tk_vg_rect_setting *s)
{
    int32_t *const xy[][2] = {{&s->x0, &s->y0}, {&s->x1, &s->y1}, {&s->x2, &s->y2}, {&s->x3, &s->y3}};
    return read_list(text, xy, 4);
}

int tk_api_ai_vg_line_points(const char *text, tk_vg_line_setting *s)
{
    cJSON *root = parse_coords(text);
    if (!root)
        return TK_ERR_FAIL;
    int32_t *const out[4] = {&s->dx0, &s->dy0, &s->dx1, &s->dy1};
    // Each key is read on its own, and a missing or non-number key keeps the old value.
    for (int i = 0; i < 4; i++) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, kDirKeys[i]);
        if (cJSON_IsNumber(v))
            *out[i] = v->valueint;
    }
    cJSON_Delete(root);
    return 0;
}

int tk_api_ai_vg_line_outside(const tk_vg_line_setting *s)
{
    const tk_osd_point line[] = {{s->x0, s->y0}, {s->x1, s->y1}}, arrow[] = {{s->dx0, s->dy0}, {s->dx1, s->dy1}};
    // The two bits combine: a line inside the frame with its arrow outside gives TK_AI_OUT_ARROW
    // (2), and both outside give 3.
    return (tk_osd_points_in_frame(line, 2) ? 0 : TK_AI_OUT_POINTS) |
           (tk_osd_points_in_frame(arrow, 2) ? 0 : TK_AI_OUT_ARROW);
}

int tk_api_ai_vg_rect_outside(const tk_vg_rect_setting *s)
{
    const tk_osd_point corners[] = {{s->x0, s->y0}, {s->x1, s->y1}, {s->x2, s->y2}, {s->x3, s->y3}};
    return tk_osd_points_in_frame(corners, 4) ? 0 : TK_AI_OUT_POINTS;
}

int tk_api_ai_vg_line_dir_json(const tk_vg_line_setting *s, char *buf, int len)
{
    int n = snprintf(buf, len, "{\"%s\":%d,\"%s\":%d,\"%s\":%d,\"%s\":%d}", kDirKeys[0], s->dx0, kDirKeys[1],
                     s->dy0, kDirKeys[2], s->dx1, kDirKeys[3], s->dy1);
    // snprintf returns the length it needed, so n >= len means the text was truncated and 16 is
    // returned. A negative n, an encoding failure, also gives 16.
    return n >= 0 && n < len ? 0 : 16;
}

} // extern "C"
