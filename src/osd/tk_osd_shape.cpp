// Line and region shapes, detection boxes and privacy covers on the OSD.
#include "tk_osd_shape.h"

#include "tk_json.h"
#include "tk_log.h"
#include "tk_osd.h"
#include "tk_syscfg_keys.h"

#include <algorithm>
#include <cjson/cJSON.h>
#include <mutex>
#include <string>

namespace {

// Guards the two shapes and the four stream sizes, and serialises each redraw of regions 10 and
// 11; std::mutex is not recursive, so nothing below may be called with it already held by the same
// thread.
std::mutex shape_mutex;
// A save with more than two points goes to s_vg_rect and one with two or fewer to s_vg_line, and
// each save empties the other, so after any save at most one of them holds points.
tk_osd_shape s_vg_rect, s_vg_line; // guarded by shape_mutex
// Written by tk_osd_shape_set_sizes and read by redraw, both under shape_mutex.
int main_w = 1920, main_h = 1080, sub_w = 640, sub_h = 360;

// pen is the polygon line width, box_thickness the detection box width, and sub picks the sub
// stream's size and box rounding.
struct ShapeRegion {
    int handle;
    int pen;
    int box_thickness;
    bool sub;
};
const ShapeRegion shape_regions[] = {
    {TK_OSD_MAIN_SHAPE, 6, 8, false},
    {TK_OSD_SUB_SHAPE, 2, 2, true},
};

void stream_size(const ShapeRegion &r, int *w, int *h)
{
    *w = r.sub ? sub_w : main_w;
    *h = r.sub ? sub_h : main_h;
}

// Redraws one shape region: clear, boxes (when given), the region, the line.
// Called with shape_mutex held.
void redraw(const ShapeRegion &r, const tk_osd_box_list *boxes)
{
    // When the canvas cannot be fetched the region keeps whatever it showed before; nothing is
    // cleared or drawn.
    tk_osd_canvas c;
    if (tk_hdi_osd_rgn_get_canvas_info(r.handle, &c) != 0) {
        tk_log_error("tk_hdi_osd_rgn_get_canvas_info failed.");
        return;
    }
    // Each redraw paints the whole picture from scratch, so boxes left out of this call vanish
    // from the region.
    tk_osd_canvas_clear(&c);
    int w, h;
    stream_size(r, &w, &h);
    if (boxes) {
        // The count is clamped to 0..13, so a negative count draws nothing and a larger one stops
        // at the array's end.
        int n = std::min(std::max(boxes->count, 0), TK_OSD_BOXES);
        for (int i = 0; i < n; i++) {
            int k[4];
            tk_osd_box_scale(&boxes->boxes[i], w, h, r.sub, k);
            tk_osd_draw_rect(&c, k[0], k[1], k[2], k[3], r.box_thickness, 1);
        }
    }
    // The region shape is drawn before the line, each in its own colour; empty shapes are skipped.
    for (const tk_osd_shape *s : {&s_vg_rect, &s_vg_line})
        if (s->count > 0)
            tk_osd_draw_polygon(w, h, s, r.pen, s->color, &c);
    if (tk_hdi_osd_rgn_update(r.handle) != 0)
        tk_log_error("tk_hdi_osd_rgn_update failed.");
}

// Given null boxes, as colour changes and shape saves pass, every detection box is erased until
// the next tk_osd_draw_boxes.
void redraw_all(const tk_osd_box_list *boxes)
{
    for (const ShapeRegion &r : shape_regions)
        redraw(r, boxes);
}

// A missing key or a non-number value gives the fallback.
int json_int(const cJSON *obj, const char *key, int fallback)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(v) ? v->valueint : fallback;
}

// Takes ownership of root and deletes it; a failed print yields an empty string.
std::string print_json(cJSON *root)
{
    char *text = cJSON_PrintUnformatted(root);
    std::string s = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return s;
}

// "num" carries count as given, while the list holds at most TK_OSD_SHAPE_POINTS points.
std::string shape_json(const tk_osd_shape &s)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "num", s.count);
    cJSON *list = cJSON_AddArrayToObject(root, "list");
    for (int i = 0; i < std::min(s.count, TK_OSD_SHAPE_POINTS); i++) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "posx", s.points[i].x);
        cJSON_AddNumberToObject(e, "posy", s.points[i].y);
        cJSON_AddItemToArray(list, e);
    }
    return print_json(root);
}

// As with shapes, "cover_num" is count as given and the list stops at TK_OSD_COVER_RECTS.
std::string cover_json(const tk_osd_cover_record &rec)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "cover_num", rec.count);
    cJSON_AddNumberToObject(root, "cover_show", rec.show);
    cJSON_AddNumberToObject(root, "cover_color", rec.color);
    cJSON *list = cJSON_AddArrayToObject(root, "list");
    for (int i = 0; i < std::min(rec.count, TK_OSD_COVER_RECTS); i++) {
        const tk_osd_cover_rect &r = rec.rects[i];
        cJSON *e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "posx", r.x);
        cJSON_AddNumberToObject(e, "posy", r.y);
        cJSON_AddNumberToObject(e, "width", r.width);
        cJSON_AddNumberToObject(e, "height", r.height);
        cJSON_AddNumberToObject(e, "show", r.show);
        cJSON_AddItemToArray(list, e);
    }
    return print_json(root);
}

// With two's complement, even_down(7) = 6 and even_down(-3) = -4; even_up(7) = 8 and even_up(6) =
// 6.
int even_down(int v) { return v & ~1; }
int even_up(int v) { return (v + 1) & ~1; }

} // namespace

extern "C" {

// Edges count as inside, and n <= 0 gives 1, so an empty shape always passes.
int tk_osd_points_in_frame(const tk_osd_point *points, int n)
{
    for (int i = 0; i < n; i++)
        if (points[i].x < 0 || points[i].x > TK_OSD_FRAME_W || points[i].y < 0 || points[i].y > TK_OSD_FRAME_H)
            return 0;
    return 1;
}

// While a caller holds the lock, calling any function here that locks it would deadlock.
void tk_osd_shape_lock(void) { shape_mutex.lock(); }
void tk_osd_shape_unlock(void) { shape_mutex.unlock(); }

// The sizes take effect at the next redraw; nothing is redrawn here.
void tk_osd_shape_set_sizes(int mw, int mh, int sw, int sh)
{
    std::lock_guard<std::mutex> lock(shape_mutex);
    main_w = mw, main_h = mh, sub_w = sw, sub_h = sh;
}

// The emptied shape stays on screen until some later redraw.
void tk_osd_shape_forget(int region)
{
    std::lock_guard<std::mutex> lock(shape_mutex);
    (region ? s_vg_rect : s_vg_line).count = 0;
}

// Either pointer may be null and is then skipped.
void tk_osd_shapes_get(tk_osd_shape *region, tk_osd_shape *line)
{
    std::lock_guard<std::mutex> lock(shape_mutex);
    if (region)
        *region = s_vg_rect;
    if (line)
        *line = s_vg_line;
}

// Coordinates widen to 64 bits before multiplying. Main, w = 1920, x = 176, width 88: k0 =
// 176*1920/352 = 960, k2 = 264*1920/352 = 1440. Sub, w = 640: k0 = 2*(176*640/704) = 320, k2 =
// (480+1)/2*2 = 480.
void tk_osd_box_scale(const tk_osd_box *b, int w, int h, bool sub, int k[4])
{
    int64_t x = b->x, y = b->y, bw = b->width, bh = b->height;
    if (sub) {
        k[0] = 2 * (int)(x * w / 704);
        k[2] = (int)(((x + bw) * w / 352 + 1) / 2 * 2);
    } else {
        k[0] = (int)(x * w / 352);
        k[2] = (int)((x + bw) * w / 352);
    }
    k[1] = (int)(y * h / 288);
    k[3] = (int)((y + bh) * h / 288);
    // Corners off the picture are pulled in, so a box never leaves it.
    if (k[0] >= w)
        k[0] = w - 10;
    // For example, with w = 1920 a right edge of 1925 becomes 1918 and stays even. A left edge at
    // or past w becomes w - 10, so the box keeps some width.
    if (k[1] >= h)
        k[1] = h - 10;
    if (k[2] >= w)
        k[2] = w - 2;
    if (k[3] >= h)
        k[3] = h - 2;
    // Corners are made even after clamping, and any negative result becomes 0.
    k[0] = std::max(0, even_down(k[0]));
    k[1] = std::max(0, even_down(k[1]));
    k[2] = std::max(0, even_up(k[2]));
    k[3] = std::max(0, even_up(k[3]));
}

// Draws the list together with the current shapes on both regions; always returns 0, even when a
// redraw fails.
int tk_osd_draw_boxes(tk_osd_box_list list)
{
    std::lock_guard<std::mutex> lock(shape_mutex);
    redraw_all(&list);
    return 0;
}

// The lock is released before tk_osd_draw_boxes takes it again; the net effect is both regions
// cleared of shapes and boxes.
int tk_osd_draw_boxes_entry(void)
{
    {
        std::lock_guard<std::mutex> lock(shape_mutex);
        s_vg_rect.count = 0;
        s_vg_line.count = 0;
    }
    tk_osd_box_list empty{};
    return tk_osd_draw_boxes(empty);
}

int tk_osd_vg_change_color(int state)
{
    tk_log_info("change_color :%d ", state);
    std::lock_guard<std::mutex> lock(shape_mutex);
    // State 0 or below gives colour 1, anything higher gives 0; only shapes with points are
    // recoloured.
    int color = state <= 0 ? 1 : 0;
    tk_log_info("s_vg_rect.coords_num:%d", s_vg_rect.count);
    for (tk_osd_shape *s : {&s_vg_rect, &s_vg_line})
        if (s->count > 0)
            s->color = color;
    redraw_all(nullptr);
    return 0;
}

int tk_osd_vg_coords_load(const char *json, tk_osd_shape *shape)
{
    // A null text or shape, or text that does not parse, fails with nothing written to shape.
    cJSON *root = json ? tk_json_parse(json) : nullptr;
    if (!root || !shape) {
        tk_log_error("coords_str failed");
        cJSON_Delete(root);
        return TK_ERR_FAIL;
    }
    const cJSON *num = cJSON_GetObjectItemCaseSensitive(root, "num");
    if (!cJSON_IsNumber(num)) {
        tk_log_error("cJSON_Print get num failed.");
        cJSON_Delete(root);
        return TK_ERR_FAIL;
    }
    // Points default to colour 1.
    tk_osd_shape s{};
    s.color = 1;
    tk_log_info("coords_num:%d ", num->valueint);
    // At most the points a shape holds, and no more than the list has.
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "list");
    // For example, num 5 with a list of three objects gives count 3; a missing list reads no item,
    // so count stays 0.
    int want = std::max(0, std::min(num->valueint, TK_OSD_SHAPE_POINTS));
    for (int i = 0; i < want; i++) {
        const cJSON *e = cJSON_GetArrayItem(list, i);
        if (!cJSON_IsObject(e)) {
            tk_log_error("cJSON_Print get member failed.");
            break;
        }
        // A missing posx or posy reads as 0.
        s.points[i] = {json_int(e, "posx", 0), json_int(e, "posy", 0)};
        tk_log_info("i:%d m_x:%d m_y:%d ", i, s.points[i].x, s.points[i].y);
        s.count = i + 1;
    }
    // A stored point off the picture would be drawn (and detected on) at every
    // start: the shape falls back to the default, which has none.
    if (!tk_osd_points_in_frame(s.points, s.count)) {
        tk_log_error("coords out of the picture, default shape");
        s.count = 0;
    }
    *shape = s;
    cJSON_Delete(root);
    return 0;
}

int tk_osd_vg_coords_store(tk_osd_shape shape)
{
    // With two or fewer points, including none, the text goes to the line key.
    shape.count = std::max(0, std::min(shape.count, TK_OSD_SHAPE_POINTS));
    if (!tk_osd_points_in_frame(shape.points, shape.count)) {
        tk_log_error("coords out of the picture, not saved");
        return TK_ERR_FAIL;
    }
    std::string text = shape_json(shape);
    tk_log_info("coords_str : %s ", text.c_str());
    (shape.count > 2 ? tk_api_syscfg_set_osd_vg_rect : tk_api_syscfg_set_osd_vg_line)(text.c_str());
    return 0;
}

int tk_osd_vg_coords_save(tk_osd_shape shape)
{
    // Storing happens under the lock; when it fails, neither the in-memory shapes nor the screen
    // change.
    shape.count = std::max(0, std::min(shape.count, TK_OSD_SHAPE_POINTS));
    std::lock_guard<std::mutex> lock(shape_mutex);
    if (tk_osd_vg_coords_store(shape) != 0)
        return TK_ERR_FAIL;
    // Only one shape is kept: saving a region empties the line and the other way round.
    if (shape.count > 2) {
        s_vg_rect = shape;
        s_vg_line.count = 0;
    } else {
        s_vg_line = shape;
        s_vg_rect.count = 0;
    }
    redraw_all(nullptr);
    return 0;
}

int tk_osd_cover_parse(const char *json, tk_osd_cover_record *rec)
{
    // Same failure rules as tk_osd_vg_coords_load; rec is untouched on failure.
    cJSON *root = json ? tk_json_parse(json) : nullptr;
    if (!root || !rec) {
        tk_log_error("coords_str failed");
        cJSON_Delete(root);
        return TK_ERR_FAIL;
    }
    const cJSON *num = cJSON_GetObjectItemCaseSensitive(root, "cover_num");
    if (!cJSON_IsNumber(num)) {
        tk_log_error("cJSON_Print get num failed.");
        cJSON_Delete(root);
        return TK_ERR_FAIL;
    }
    tk_osd_cover_record r{};
    // Colour and show default to 0 when absent.
    r.color = json_int(root, "cover_color", 0);
    r.show = json_int(root, "cover_show", 0);
    tk_log_info("rect_num:%d ", num->valueint);
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "list");
    int want = std::max(0, std::min(num->valueint, TK_OSD_COVER_RECTS));
    // The count stops at the first list entry that is not an object.
    for (int i = 0; i < want; i++) {
        const cJSON *e = cJSON_GetArrayItem(list, i);
        if (!cJSON_IsObject(e))
            break;
        tk_osd_cover_rect &c = r.rects[i];
        c = {json_int(e, "posx", 0), json_int(e, "posy", 0), json_int(e, "width", 0),
             json_int(e, "height", 0), json_int(e, "show", 0)};
        tk_log_info("i:%d m_x:%d m_y:%d m_width:%d m_height:%d m_show %d ", i, c.x, c.y, c.width, c.height,
                    c.show);
        r.count = i + 1;
    }
    *rec = r;
    cJSON_Delete(root);
    return 0;
}

int tk_osd_cover_load(tk_osd_cover_record *rec)
{
    char buf[2048] = "";
    // The settings result is ignored; what the buffer holds decides the outcome of parsing.
    tk_api_syscfg_get_osd_vg_cover_rect(buf, sizeof buf);
    return tk_osd_cover_parse(buf, rec);
}

uint32_t tk_osd_cover_color_word(int code)
{
    // Codes 0, 1 and any code above 5 fall to the default word.
    switch (code) {
    case 2: return 0xff80eb80; // white
    case 3: return 0xfff0525b; // red
    case 4: return 0xff239137; // green
    case 5: return 0xff6e29f0; // blue
    default: return 0xff801080; // black
    }
}

int tk_osd_cover_clear(void)
{
    // Only the first four regions of each stream are touched, and only those that exist.
    for (int base : {TK_OSD_MAIN_COVER, TK_OSD_SUB_COVER})
        for (int i = 0; i < TK_OSD_COVERS_SHOWN; i++)
            if (tk_hdi_osd_rgn_exists(base + i))
                tk_hdi_osd_rgn_destory(base + i);
    return 0;
}

int tk_osd_cover_save(tk_osd_cover_record rec)
{
    // Old covers go first, so a rectangle now hidden or removed disappears.
    tk_osd_cover_clear();
    rec.count = std::max(0, std::min(rec.count, TK_OSD_COVER_RECTS));
    std::string text = cover_json(rec);
    tk_log_info("rects_str : %s ", text.c_str());
    // All up to five rectangles are stored, but only the first four with show set get a region.
    tk_api_syscfg_set_osd_vg_cover_rect(text.c_str());
    tk_log_info("covers_save %s ", text.c_str());
    uint32_t word = tk_osd_cover_color_word(rec.color);
    int result = 0;
    for (int sel = 0; sel < 2; sel++)
        for (int i = 0; i < std::min(rec.count, TK_OSD_COVERS_SHOWN); i++) {
            const tk_osd_cover_rect &r = rec.rects[i];
            if (!r.show)
                continue;
            tk_osd_region_attr a{TK_OSD_RGN_COVER, sel, 0, (uint8_t)rec.show, r.x, r.y, r.width, r.height, word};
            // A failed create sets 16, and the remaining covers are still tried; the stored text
            // is not rolled back.
            if (tk_hdi_osd_rgn_create((sel ? TK_OSD_SUB_COVER : TK_OSD_MAIN_COVER) + i, &a) != 0)
                result = 16;
        }
    return result;
}

int tk_osd_shape_init(void)
{
    // Canvas sizes of the two overlay regions, created before any shape is drawn on them.
    const struct {
        int handle, sel, w, h;
    } regions[] = {{TK_OSD_MAIN_SHAPE, 0, 2304, 1296}, {TK_OSD_SUB_SHAPE, 1, 640, 368}};
    for (auto &r : regions) {
        tk_osd_region_attr a{TK_OSD_RGN_OVERLAY, r.sel, 2, 1, 0, 0, r.w, r.h, 0};
        // Returns at the first failed create, before any shape or cover is loaded.
        if (tk_hdi_osd_rgn_create(r.handle, &a) != 0) {
            tk_log_error("tk_hdi_osd_rgn_create failed.");
            return TK_ERR_FAIL;
        }
    }
    char rect[1024] = "", line[1024] = "";
    tk_api_syscfg_get_osd_vg_rect(rect, sizeof rect);
    tk_api_syscfg_get_osd_vg_line(line, sizeof line);
    tk_log_info("vg_rect:%s vg_line:%s", rect, line);
    tk_osd_shape r{}, l{};
    tk_osd_vg_coords_load(rect, &r);
    tk_osd_vg_coords_load(line, &l);
    tk_log_info("s_vg_rect num:%d s_vg_line num:%d ", r.count, l.count);
    // A stored shape is drawn only while its detector is enabled. When both are enabled the line
    // is saved last and empties the region shape, so only the line remains.
    if (r.count > 0 && tk_api_syscfg_get_alm_vg_rect_enable() >= 1)
        tk_osd_vg_coords_save(r);
    else
        r.count = 0;
    if (l.count > 0 && tk_api_syscfg_get_alm_vg_line_enable() >= 1)
        tk_osd_vg_coords_save(l);
    else
        l.count = 0;
    tk_osd_cover_record covers{};
    // Covers are recreated only when the stored record parses and holds at least one rectangle.
    if (tk_osd_cover_load(&covers) == 0 && covers.count > 0)
        tk_osd_cover_save(covers);
    return 0;
}

int tk_osd_shape_exit(void)
{
    // The text overlays stop first; then both shape regions are destroyed, each attempted even if
    // the other fails, with 16 for any failure.
    sal_osd_exit();
    int result = 0;
    for (int h : {TK_OSD_MAIN_SHAPE, TK_OSD_SUB_SHAPE})
        if (tk_hdi_osd_rgn_destory(h) != 0) {
            tk_log_error("tk_hdi_osd_rgn_destory failed.");
            result = 16;
        }
    return result;
}

} // extern "C"
