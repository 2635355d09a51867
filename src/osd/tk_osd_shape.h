// Shapes of the detection features on the OSD: the line-crossing line and the
// intrusion region (regions 10 main, 11 sub), the detection boxes drawn with
// them, and up to four privacy covers a stream (regions 30..33, 35..38).
//
// Lock: the shape mutex (created by tk_osd_init, or by tk_osd_shape_init when
// run alone) serialises every redraw of regions 10 and 11; it is taken after
// the OSD-args mutex and before the region layer's mutex.
#pragma once

#include "tk_osd_draw.h"

extern "C" {

#define TK_OSD_MAIN_SHAPE 10
#define TK_OSD_SUB_SHAPE 11
#define TK_OSD_MAIN_COVER 30
#define TK_OSD_SUB_COVER 35
#define TK_OSD_COVER_RECTS 5
#define TK_OSD_COVERS_SHOWN 4
#define TK_OSD_BOXES 13

// The frame every shape and detection point is given in, edges included.
#define TK_OSD_FRAME_W 1920
#define TK_OSD_FRAME_H 1080

typedef struct {
    int x, y, width, height, show;
} tk_osd_cover_rect;

typedef struct {
    tk_osd_cover_rect rects[TK_OSD_COVER_RECTS];
    int count;
    int color; // colour code 2 white, 3 red, 4 green, 5 blue, other black
    int show;
} tk_osd_cover_record;

// Boxes in the 352x288 detection picture.
typedef struct {
    int x, y, width, height, reserved, valid;
} tk_osd_box;

typedef struct {
    int reserved;
    tk_osd_box boxes[TK_OSD_BOXES];
    int count;
} tk_osd_box_list;

int tk_osd_shape_init(void);
int tk_osd_shape_exit(void);
void tk_osd_shape_lock(void);
void tk_osd_shape_unlock(void);
// The stream sizes the shapes and boxes are scaled to.
void tk_osd_shape_set_sizes(int main_w, int main_h, int sub_w, int sub_h);

// 1 when each of the n points lies in the frame (x 0..1920, y 0..1080), else 0.
int tk_osd_points_in_frame(const tk_osd_point *points, int n);

// Stores and draws the shape: 0, or 16 (nothing stored) when a point lies
// outside the frame.
int tk_osd_vg_coords_save(tk_osd_shape shape);
// Stores the shape without drawing it, for a detector that is off (drawn, it
// would replace the shape of the one that is on): 0, or 16 as above.
int tk_osd_vg_coords_store(tk_osd_shape shape);
// A stored shape; one with a point outside the frame reads as the empty
// (default) shape, logged. 16 when the text is not a shape.
int tk_osd_vg_coords_load(const char *json, tk_osd_shape *shape);
int tk_osd_cover_parse(const char *json, tk_osd_cover_record *rec);
int tk_osd_cover_save(tk_osd_cover_record rec);
int tk_osd_cover_load(tk_osd_cover_record *rec);
int tk_osd_cover_clear(void);
// The cover colour word of a colour code.
uint32_t tk_osd_cover_color_word(int code);
int tk_osd_draw_boxes(tk_osd_box_list list);
int tk_osd_draw_boxes_entry(void);
int tk_osd_vg_change_color(int state);
// Box corners on a stream of width w x height h, for the main (sub = false) or the
// sub stream's rule: {x0, y0, x1, y1}.
void tk_osd_box_scale(const tk_osd_box *box, int w, int h, bool sub, int out[4]);
// Empties the region shape (region != 0) or the line shape, without a redraw.
void tk_osd_shape_forget(int region);
// The current shapes (copies).
void tk_osd_shapes_get(tk_osd_shape *region, tk_osd_shape *line);

} // extern "C"
