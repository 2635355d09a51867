// OSD region layer: 128 region handles over the chip's region unit, each an
// overlay canvas or a privacy cover attached to pre-processing port 1 (main
// stream) or 2 (sub stream). Every call returns 0 or 16 (failure).
//
// Lock: the OSD mutex (tk_hdi_osd_lock) guards the handle table; it is the
// innermost OSD lock (OSD-args mutex, then shape mutex, then this one). The
// region calls take it themselves for their table access.
#pragma once

#include <cstdint>

extern "C" {

#define TK_HDI_OSD_HANDLES 128

enum { TK_OSD_RGN_OVERLAY = 0, TK_OSD_RGN_COVER = 1 };

typedef struct {
    int type;       // TK_OSD_RGN_OVERLAY or TK_OSD_RGN_COVER
    int port_sel;   // 0 main stream (port 1), 1 sub stream (port 2)
    int pixel_fmt;  // overlay: 0, 2 or 3 as given, anything else 3
    uint8_t show;
    int x, y;       // overlay: port pixels; cover: 1920x1080 frame
    int width, height;
    uint32_t cover_color; // the region unit's cover colour word
} tk_osd_region_attr;

typedef struct {
    uint64_t phy;
    uint8_t *virt;
    int width, height;
    int stride; // bytes a row
    int pixel_fmt;
} tk_osd_canvas;

typedef struct {
    uint8_t show;
    int x, y;
} tk_osd_display;

int tk_hdi_osd_init(void);
int tk_hdi_osd_rgn_create(int handle, const tk_osd_region_attr *attr);
int tk_hdi_osd_rgn_destory(int handle);
int tk_hdi_osd_rgn_get_canvas_info(int handle, tk_osd_canvas *canvas);
int tk_hdi_osd_rgn_update(int handle);
int tk_hdi_osd_rgn_set_display(int handle, const tk_osd_display *display);
int tk_hdi_osd_rgn_get_display(int handle, tk_osd_display *display);
// True while the handle holds a region.
bool tk_hdi_osd_rgn_exists(int handle);
void tk_hdi_osd_lock(void);
void tk_hdi_osd_unlock(void);

} // extern "C"
