// Pixels, lines, polygons and rectangle borders in 2-bit (and 4-bit) canvases.
#include "tk_osd_draw.h"

#include "tk_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool inside(int x, int y, const tk_osd_canvas *c) { return x >= 0 && y >= 0 && x < c->width && y < c->height; }

void put2(int x, int y, int color, const tk_osd_canvas *c)
{
    uint8_t &b = c->virt[(size_t)y * c->stride + x / 4];
    int shift = (x % 4) * 2;
    b = (uint8_t)((b & ~(3 << shift)) | ((color & 3) << shift));
}

// A pixel of a line: drawn only inside the canvas.
void plot(int x, int y, int color, const tk_osd_canvas *c)
{
    if (c->virt && inside(x, y, c))
        put2(x, y, color, c);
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
    if (x0 == x1) {
        int top = std::min(y0, y1), rows = std::abs(y1 - y0);
        for (int p = 0; p < pen; p++)
            for (int i = 0; i < rows; i++)
                plot(x0 + p, top + i, color, c);
        return;
    }
    if (y0 == y1) {
        int left = std::min(x0, x1), cols = std::abs(x1 - x0);
        for (int p = 0; p < pen; p++)
            for (int i = 0; i < cols; i++)
                plot(left + i, y0 + p, color, c);
        return;
    }
    int dx = x1 - x0, dy = y1 - y0;
    bool steep = std::abs(dy) > std::abs(dx);
    int steps = steep ? std::abs(dy) : std::abs(dx);
    for (int i = 0; i < steps; i++) {
        if (steep) {
            int y = y0 + (dy > 0 ? i : -i);
            int x = x0 + (int)((float)(y - y0) * (float)dx / (float)dy);
            for (int p = 0; p < pen; p++)
                plot(x + p, y, color, c);
        } else {
            int x = x0 + (dx > 0 ? i : -i);
            int y = y0 + (int)((float)(x - x0) * (float)dy / (float)dx);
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
    for (int i = 0; i < n; i++) {
        p[i].x = (int)((int64_t)shape->points[i].x * width / 15360) * 8;
        p[i].y = (int)((int64_t)shape->points[i].y * height / 1080);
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
        return 16;
    int per; // pixels a byte
    uint8_t value;
    if (c->pixel_fmt == 2) {
        per = 4;
        value = (uint8_t)((color & 3) * 0x55);
    } else if (c->pixel_fmt == 3) {
        if (2 * t > x1 - x0 + 1 || 2 * t > y1 - y0 + 1) {
            tk_log_error("invalid border width");
            return 16;
        }
        if ((x0 & 1) || (x1 & 1)) {
            tk_log_error("invalid rect position");
            return 16;
        }
        per = 2;
        value = (uint8_t)((color & 15) * 0x11);
    } else {
        tk_log_error("format not support");
        return 16;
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
