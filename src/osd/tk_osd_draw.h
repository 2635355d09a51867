// Drawing into the region layer's 2-bit canvases (four pixels a byte, pixel 0
// in bits 0-1). Every primitive stays inside the canvas it is given: what falls
// outside is not drawn, so a shape or box scaled to a larger stream never
// writes past its region. Callers hold the shape mutex (tk_osd_shape.h).
#pragma once

#include "tk_hdi_osd.h"

extern "C" {

#define TK_OSD_SHAPE_POINTS 8

typedef struct {
    int x, y;
} tk_osd_point;

// A line or region in the 1920x1080 frame.
typedef struct {
    int count;
    int color;
    tk_osd_point points[TK_OSD_SHAPE_POINTS];
} tk_osd_shape;

// Sets one 2-bit pixel, x and y clamped into the canvas.
void tk_osd_set_pixel(int x, int y, int color, const tk_osd_canvas *canvas);
// A line of pen width pen; the far end is not drawn.
void tk_osd_draw_line(int x0, int y0, int x1, int y1, int pen, int color, const tk_osd_canvas *canvas);
// The shape scaled from 1920x1080 to width x height: one line for 2 points, a
// closed outline for more, nothing for fewer.
void tk_osd_draw_polygon(int width, int height, const tk_osd_shape *shape, int pen, int color,
                         const tk_osd_canvas *canvas);
// Border of thickness t of the rectangle with inclusive corners (x0,y0), (x1,y1);
// pixel format 2 or 3. 0, or 16 for a format or geometry it refuses.
int tk_osd_draw_rect(const tk_osd_canvas *canvas, int x0, int y0, int x1, int y1, int t, int color);
// Clears the whole canvas (transparent).
void tk_osd_canvas_clear(const tk_osd_canvas *canvas);

} // extern "C"
