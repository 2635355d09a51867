// Pixels, lines, polygons and rectangle borders in 2-bit (and 4-bit) canvases.
#include "tk_osd_draw.h"

#include "tk_log.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool inside(int64_t x, int64_t y, const tk_osd_canvas *c) { return x >= 0 && y >= 0 && x < c->width && y < c->height; }

void put2(int x, int y, int color, const tk_osd_canvas *c)
{
    uint8_t &b = c->virt[(size_t)y * c->stride + x / 4];
    int shift = (x % 4) * 2;
    b = (uint8_t)((b & ~(3 << shift)) | ((color & 3) << shift));
}

// A pixel of a line: drawn only inside the canvas.
void plot(int64_t x, int64_t y, int color, const tk_osd_canvas *c)
{
    if (c->virt && inside(x, y, c))
        put2((int)x, (int)y, color, c);
}

// The steps i of [0, steps) whose coordinate start + dir * i (dir 1 or -1) lies
// in [0, size): a line walks only the part of its axis over the canvas, so its
// length costs nothing however far its ends lie.
void steps_over(int64_t start, int dir, int64_t steps, int size, int64_t *first, int64_t *end)
{
    int64_t lo = dir > 0 ? -start : start - size + 1, hi = dir > 0 ? size - start : start + 1;
    *first = std::max<int64_t>(0, lo);
    *end = std::min<int64_t>(steps, hi);
}

// Fills bytes [from, to) of row y, never at or past the stride or the row's end.
void fill_bytes(const tk_osd_canvas *c, int y, int from, int to, uint8_t value)
{
    int row_bytes = std::min(c->stride, (c->width * (c->pixel_fmt == 3 ? 4 : 2) + 7) / 8);
    from = std::max(from, 0);
    to = std::min(to, row_bytes);
    if (y < 0 || y >= c->height || from >= to)
        return;
    memset(c->virt + (size_t)y * c->stride + from, value, (size_t)(to - from));
}

// Sets the pixels of byte index b in row y selected by mask to the repeated colour.
void mask_byte(const tk_osd_canvas *c, int y, int b, uint8_t mask, uint8_t value)
{
    int row_bytes = std::min(c->stride, (c->width * (c->pixel_fmt == 3 ? 4 : 2) + 7) / 8);
    if (y < 0 || y >= c->height || b < 0 || b >= row_bytes)
        return;
    uint8_t &p = c->virt[(size_t)y * c->stride + b];
    p = (uint8_t)((p & ~mask) | (value & mask));
}

} // namespace

extern "C" {

void tk_osd_set_pixel(int x, int y, int color, const tk_osd_canvas *canvas)
{
    if (!canvas || !canvas->virt || canvas->width <= 0 || canvas->height <= 0)
        return;
    x = std::max(0, std::min(x, canvas->width - 1));
    y = std::max(0, std::min(y, canvas->height - 1));
    put2(x, y, color, canvas);
}

void tk_osd_draw_line(int x0, int y0, int x1, int y1, int pen, int color, const tk_osd_canvas *c)
{
    if (!c || !c->virt)
        return;
    // 64-bit: the ends may be anywhere an int reaches.
    int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0, first, end;
    if (dx == 0 || dy == 0) {
        bool vertical = dx == 0;
        int64_t from = vertical ? std::min(y0, y1) : std::min(x0, x1);
        steps_over(from, 1, std::abs(vertical ? dy : dx), vertical ? c->height : c->width, &first, &end);
        for (int p = 0; p < pen; p++)
            for (int64_t i = first; i < end; i++)
                vertical ? plot((int64_t)x0 + p, from + i, color, c) : plot(from + i, (int64_t)y0 + p, color, c);
        return;
    }
    bool steep = std::abs(dy) > std::abs(dx);
    int dir = (steep ? dy : dx) > 0 ? 1 : -1;
    steps_over(steep ? y0 : x0, dir, std::abs(steep ? dy : dx), steep ? c->height : c->width, &first, &end);
    for (int64_t i = first; i < end; i++) {
        if (steep) {
            int64_t y = y0 + dir * i;
            int64_t x = x0 + (int64_t)((float)(y - y0) * (float)dx / (float)dy);
            for (int p = 0; p < pen; p++)
                plot(x + p, y, color, c);
        } else {
            int64_t x = x0 + dir * i;
            int64_t y = y0 + (int64_t)((float)(x - x0) * (float)dy / (float)dx);
            for (int p = 0; p < pen; p++)
                plot(x, y + p, color, c);
        }
    }
}

void tk_osd_draw_polygon(int width, int height, const tk_osd_shape *shape, int pen, int color,
                         const tk_osd_canvas *canvas)
{
    if (!shape || shape->count < 2)
        return;
    int n = std::min(shape->count, TK_OSD_SHAPE_POINTS);
    tk_osd_point p[TK_OSD_SHAPE_POINTS];
    auto to_int = [](int64_t v) { return (int)std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, v)); };
    for (int i = 0; i < n; i++) {
        p[i].x = to_int((int64_t)shape->points[i].x * width / 15360 * 8);
        p[i].y = to_int((int64_t)shape->points[i].y * height / 1080);
    }
    if (n == 2) {
        tk_osd_draw_line(p[0].x, p[0].y, p[1].x, p[1].y, pen, color, canvas);
        return;
    }
    for (int k = 1; k < n; k++)
        tk_osd_draw_line(p[k - 1].x, p[k - 1].y, p[k].x, p[k].y, pen, color, canvas);
    tk_osd_draw_line(p[0].x, p[0].y, p[n - 1].x, p[n - 1].y, pen, color, canvas);
}

int tk_osd_draw_rect(const tk_osd_canvas *c, int x0, int y0, int x1, int y1, int t, int color)
{
    if (!c || !c->virt)
        return TK_ERR_FAIL;
    int per; // pixels a byte
    uint8_t value;
    if (c->pixel_fmt == 2) {
        per = 4;
        value = (uint8_t)((color & 3) * 0x55);
    } else if (c->pixel_fmt == 3) {
        if (2 * t > x1 - x0 + 1 || 2 * t > y1 - y0 + 1) {
            tk_log_error("invalid border width");
            return TK_ERR_FAIL;
        }
        if ((x0 & 1) || (x1 & 1)) {
            tk_log_error("invalid rect position");
            return TK_ERR_FAIL;
        }
        per = 2;
        value = (uint8_t)((color & 15) * 0x11);
    } else {
        tk_log_error("format not support");
        return TK_ERR_FAIL;
    }
    int bpp = 8 / per;
    int first = x0 / per, last = x1 / per, span = (x1 - x0 + 1) / per;
    for (int r = 0; r < t; r++) {
        fill_bytes(c, y0 + r, first, first + span, value);
        fill_bytes(c, y1 - t + 1 + r, first, first + span, value);
    }
    int side = t / per, rest = t % per;
    // Low pixels of the byte after the left border, high ones of the byte before the right.
    uint8_t low = (uint8_t)((1 << (rest * bpp)) - 1), high = (uint8_t)~((1 << ((per - rest) * bpp)) - 1);
    for (int y = std::max(y0, 0); y <= y1 && y < c->height; y++) {
        fill_bytes(c, y, first, first + side, value);
        fill_bytes(c, y, last - side + 1, last + 1, value);
        if (rest) {
            mask_byte(c, y, first + side, low, value);
            mask_byte(c, y, last - side, high, value);
        }
    }
    return 0;
}

void tk_osd_canvas_clear(const tk_osd_canvas *c)
{
    if (c && c->virt && c->height > 0 && c->stride > 0)
        memset(c->virt, 0, (size_t)c->stride * c->height);
}

} // extern "C"
