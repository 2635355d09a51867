// OSD text overlays: the clock (type 0), title (1), bitrate label (2) and custom
// text (3) on the main (stream 0) and sub stream (1), positioned in a 1920x1080
// frame, rendered from the bitmap fonts into overlay regions 20 + type + 4 x
// stream by the task "tk_osd_proc" every 500 ms.
//
// Thread: "tk_osd_proc", created by sal_osd_init, told to stop by clearing the
// run flag (and tk_task_cancel, which ends its sleep) and joined by sal_osd_exit.
// Locks: the OSD-args mutex guards settings, region records and staging images;
// the task holds it for a whole pass. Order: OSD-args mutex, then the shape
// mutex (tk_osd_shape.h), then the region layer's mutex (tk_hdi_osd.h).
#pragma once

#include <cstddef>

extern "C" {

enum { TK_OSD_TIME = 0, TK_OSD_TITLE = 1, TK_OSD_BITRATE = 2, TK_OSD_CUSTOM = 3, TK_OSD_TYPES = 4 };
#define TK_OSD_TEXT_HANDLE(stream, type) (20 + (type) + 4 * (stream))

// Start of the whole OSD (region layer, shapes, covers, text overlays).
int tk_osd_init(void);
int sal_osd_init(void);
int sal_osd_exit(void);
int sal_osd_set_update(void);
// After a stream-size change: shapes and overlays redrawn at the new sizes.
int tk_api_osd_update_osd(void);
// Called by "tk_osd_proc" after each pass, outside the OSD-args mutex (the
// detection alarm clears person boxes that have timed out). Null: nothing.
void tk_osd_pass_register(void (*fn)(void));

int tk_osd_set_position(int type, int x, int y);
int tk_osd_get_position(int type, int *x, int *y);
int tk_osd_set_text(int type, const char *text);
int tk_osd_get_text(int type, char *buf, int size);
int tk_osd_set_show(int type, int show);
int tk_osd_get_show(int type);
int tk_osd_set_font_color(int color);
int tk_osd_get_font_color(void);
int tk_osd_set_font_size(int size);
int tk_osd_get_font_size(void);

// Where the overlay of a type lands on a stream of width x height for a position
// (x, y) in the 1920x1080 frame, given its rendered size: {x', y'}.
void tk_osd_place(int x, int y, int w, int h, int width, int height, int out[2]);
// The clock's text of a local time in seconds (weekday names in GBK).
void tk_osd_time_text(long long local_seconds, char *buf, size_t size);

} // extern "C"
