// State of the OSD text overlays, shared by tk_osd.cpp (render, start, stop),
// tk_osd_task.cpp (the task) and tk_osd_settings.cpp (settings operations).
#pragma once

#include "tk_hdi_osd.h"
#include "tk_osd.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The settings keys of each overlay type (time, title, bitrate, custom).
struct osd_type_keys_t {
    int (*get_show)(void);
    int (*set_show)(int);
    int (*get_coord)(char *, int);
    int (*set_coord)(const char *);
};
extern const osd_type_keys_t osd_type_keys[TK_OSD_TYPES];

#define TK_OSD_STREAMS 2 // main and sub; the third stream of the tables is unused

struct osd_setting {
    bool show = false;
    int x = 0, y = 0; // stream pixels
    int scale = 1;
    int color = 3, outline = 2; // palette indices
    char text[256] = "";        // GBK
    bool redraw = false;
    bool recreate = false;
};

struct osd_region {
    int stream = 0;
    bool show = false;
    int handle = 0xffff;
    int x = 0, y = 0, w = 0, h = 0;
    int scale = 0;
    bool exists = false;
    std::vector<uint16_t> staging; // w x h, present exactly while the region exists
};

struct osd_args {
    osd_setting set[TK_OSD_STREAMS][TK_OSD_TYPES];
    osd_region reg[TK_OSD_STREAMS][TK_OSD_TYPES];
    int width[TK_OSD_STREAMS] = {1920, 640}, height[TK_OSD_STREAMS] = {1080, 360};
    char cjk_path[32] = "/opt/dzk/gbk.dzk";
    char asc_path[32] = "/opt/dzk/asc16.dzk";
    std::atomic<bool> run{false};
    long task = -1;
    // The OSD-args mutex. It lives for the process: it also guards g_osd_args,
    // which the settings paths read under it, so none of them can still be in
    // a record sal_osd_exit frees.
    static std::mutex mutex;
};

// The running overlays' state, or null; read and changed under osd_args::mutex
// (the task has its own pointer and is joined before the state goes).
extern osd_args *g_osd_args;

extern "C" {
void tk_osd_proc(void *arg);
int osd_update_cfg(int stream, int type, int recreate);
int tk_api_osd_refresh_bitmap(osd_region *region, int c1, int c2);
void tk_osd_read_sizes(int width[2], int height[2]);
}

// The font size and colour rules over every overlay; callers hold the OSD-args mutex.
void tk_osd_apply_size_rule(osd_args *a, int size);
void tk_osd_apply_color_rule(osd_args *a, int color);
