// OSD text overlays: state, start and stop, rendering into the overlay regions,
// and the settings operations of the configuration paths.
#include "tk_osd.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_osd_font.h"
#include "tk_osd_internal.h"
#include "tk_osd_shape.h"
#include "tk_syscfg_keys.h"
#include "tov_time.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The running state of the text overlays, null while they are stopped; it is read and swapped only
// under osd_args::mutex, so the settings paths can tell whether the overlays run.
osd_args *g_osd_args;
std::mutex osd_args::mutex;

// Indexed by overlay type in the order time, title, bitrate, custom, matching TK_OSD_TIME to
// TK_OSD_CUSTOM; each entry holds the show-flag and coordinate getter and setter of that type.
const osd_type_keys_t osd_type_keys[TK_OSD_TYPES] = {
    {tk_api_syscfg_get_osd_display_time_enable, tk_api_syscfg_set_osd_display_time_enable,
     tk_api_syscfg_get_osd_display_time_coord, tk_api_syscfg_set_osd_display_time_coord},
    {tk_api_syscfg_get_osd_display_title_enable, tk_api_syscfg_set_osd_display_title_enable,
     tk_api_syscfg_get_osd_display_title_coord, tk_api_syscfg_set_osd_display_title_coord},
    {tk_api_syscfg_get_osd_display_br_enable, tk_api_syscfg_set_osd_display_br_enable,
     tk_api_syscfg_get_osd_display_br_coord, tk_api_syscfg_set_osd_display_br_coord},
    {tk_api_syscfg_get_osd_display_custom_enable, tk_api_syscfg_set_osd_display_custom_enable,
     tk_api_syscfg_get_osd_display_custom_coord, tk_api_syscfg_set_osd_display_custom_coord},
};

namespace {

// Only logs; unlike the font file's FAIL_AT it does not return, so each caller returns on its own.
#define OSD_FAIL(name, loc) tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", name, loc)

// Start and stop one at a time (the stop order and the upgrade preparation may
// meet); taken before the OSD-args mutex.
std::mutex life_mutex;

// The stored coordinate text of a type, parsed into a point in the 1920x1080 frame; the point
// starts at (0, 0) before parsing.
tk_conv_point read_coord(int type)
{
    char text[64] = "";
    osd_type_keys[type].get_coord(text, sizeof text);
    tk_conv_point p{0, 0};
    tk_api_coord_to_struct(text, &p);
    return p;
}

// Title or custom text from its setting, the default stored when empty.
void read_user_text(int type, char *utf8, int size)
{
    // Only the title reads the name setting; every other type reads the custom text.
    bool title = type == TK_OSD_TITLE;
    utf8[0] = 0;
    (title ? tk_api_syscfg_get_osd_display_name_ugc : tk_api_syscfg_get_osd_display_custom_ugc)(utf8, size);
    // An empty setting gets its default, which is also written back so later reads find it stored.
    if (!utf8[0]) {
        snprintf(utf8, (size_t)size, "%s", title ? "TOVRINAX" : "custom");
        (title ? tk_api_syscfg_set_osd_display_name_ugc : tk_api_syscfg_set_osd_display_custom_ugc)(utf8);
    }
}

} // namespace

// Sets the font scale of every setting from the main width and the size setting. A main width
// above 2000 gives base 4, below 1280 gives 1, anything else 3; the sub stream always uses base 1.
// Size 1 adds one and size 3 takes one away but never goes below 1. For example, a 2560-wide main
// stream gives 5, 4 or 3 for sizes 1, 2 and 3, and the sub stream gives 2, 1 or 1.
void tk_osd_apply_size_rule(osd_args *a, int size)
{
    int base_main = a->width[0] > 2000 ? 4 : a->width[0] < 1280 ? 1 : 3;
    for (int s = 0; s < TK_OSD_STREAMS; s++) {
        int c = s == 0 ? base_main : 1;
        int scale = size == 1 ? c + 1 : size == 3 ? std::max(1, c - 1) : c;
        for (auto &set : a->set[s]) {
            set.scale = scale;
            set.redraw = true;
        }
    }
}

// Maps the colour setting to a glyph colour and an outline colour for every setting: 1 gives (2,
// 0), 2 gives (3, 0), 3 gives (1, 0), and any other value falls back to row 0, (3, 2).
void tk_osd_apply_color_rule(osd_args *a, int color)
{
    static const int rule[4][2] = {{3, 2}, {2, 0}, {3, 0}, {1, 0}}; // other, 1, 2, 3
    const int *r = rule[color >= 1 && color <= 3 ? color : 0];
    for (auto &stream : a->set)
        for (auto &set : stream) {
            set.color = r[0];
            set.outline = r[1];
            set.redraw = true;
        }
}

namespace {

// Steps 3 to 8 of the set-up: every setting read again into the running
// state; false when the overlays do not run.
bool load_settings(void)
{
    // All settings are read before the mutex is taken, so the configuration reads never run while
    // the task holds the state.
    int width[TK_OSD_STREAMS], height[TK_OSD_STREAMS];
    tk_osd_read_sizes(width, height);
    int color = tk_api_syscfg_get_osd_font_color(), size = tk_api_syscfg_get_osd_font_size();
    tk_conv_point coord[TK_OSD_TYPES];
    for (int t = 0; t < TK_OSD_TYPES; t++)
        coord[t] = read_coord(t);
    tk_log_info("time coord:x:%d,y:%d", coord[0].x, coord[0].y);
    tk_log_info("title_coord:x:%d,y:%d ", coord[1].x, coord[1].y);
    tk_log_info("br_coord:x:%d,y:%d ", coord[2].x, coord[2].y);
    char title[64], custom[64], title_gbk[64], custom_gbk[64];
    read_user_text(TK_OSD_TITLE, title, sizeof title);
    read_user_text(TK_OSD_CUSTOM, custom, sizeof custom);
    osd_utf8_to_gbk(title, title_gbk, sizeof title_gbk);
    osd_utf8_to_gbk(custom, custom_gbk, sizeof custom_gbk);
    tk_log_info("font_color:%d font_size:%d display_name_enable:%d display_time_enable:%d "
                "display_br_enable:%d display_custom_enable:%d",
                color, size, osd_type_keys[1].get_show(), osd_type_keys[0].get_show(), osd_type_keys[2].get_show(),
                osd_type_keys[3].get_show());
    tk_log_info("title_ugc:%s custom_ugc:%s ", title, custom);
    std::lock_guard<std::mutex> lock(osd_args::mutex);
    osd_args *a = g_osd_args;
    if (!a)
        return false;
    std::copy(width, width + TK_OSD_STREAMS, a->width);
    std::copy(height, height + TK_OSD_STREAMS, a->height);
    tk_osd_apply_size_rule(a, size);
    tk_osd_apply_color_rule(a, color);
    for (int s = 0; s < TK_OSD_STREAMS; s++)
        for (int t = 0; t < TK_OSD_TYPES; t++) {
            osd_setting &set = a->set[s][t];
            set.show = osd_type_keys[t].get_show() > 0;
            // Coordinates are scaled from the 1920x1080 frame to each stream; x 960 on a 640-wide
            // sub stream gives 320.
            set.x = a->width[s] * coord[t].x / 1920;
            set.y = a->height[s] * coord[t].y / 1080;
            // Only title, custom and bitrate get text here (bitrate a zero placeholder); the
            // clock's text is left as it is.
            const char *text = t == TK_OSD_TITLE ? title_gbk : t == TK_OSD_CUSTOM ? custom_gbk
                                                          : t == TK_OSD_BITRATE ? "BR=0K/s" : nullptr;
            if (text)
                snprintf(set.text, sizeof set.text, "%s", text);
            set.redraw = true;
        }
    return true;
}

// Destroys the region only when the layer still has it, and always empties the staging image and
// clears exists, so a later create starts from scratch.
void overlay_destroy(osd_region &r)
{
    if (r.handle != 0xffff && tk_hdi_osd_rgn_exists(r.handle) && tk_hdi_osd_rgn_destory(r.handle) != 0)
        OSD_FAIL("sal_overlay_destory", 1);
    r.staging.clear();
    r.exists = false;
}

int overlay_create(osd_region &r, int stream)
{
    if (r.handle == 0xffff) {
        OSD_FAIL("sal_overlay_create", 1);
        return TK_ERR_FAIL;
    }
    // Always an overlay in pixel format 2, on port selector 1 for stream 1 and 0 otherwise, at the
    // region's rounded position and rendered size.
    tk_osd_region_attr a{TK_OSD_RGN_OVERLAY, stream == 1 ? 1 : 0, 2, (uint8_t)r.show, r.x, r.y, r.w, r.h, 0};
    int ret = tk_hdi_osd_rgn_create(r.handle, &a);
    if (ret != 0) {
        tk_log_error("tk_hdi_osd_rgn_create handle:%d failed", r.handle);
        return ret;
    }
    // One 16-bit staging word per region pixel, zeroed; osd_update_cfg fills it and
    // tk_api_osd_refresh_bitmap copies it to the canvas.
    r.staging.assign((size_t)r.w * r.h, 0);
    r.exists = true;
    return 0;
}

} // namespace

extern "C" {

void tk_osd_read_sizes(int width[2], int height[2])
{
    for (int s = 0; s < TK_OSD_STREAMS; s++) {
        char text[32] = "";
        // Asks for stream 1 (main) or 2 (sub) and parses "W*H". Unparsable text or a size that is
        // not positive falls back to 1920x1080 for main and 640x360 for sub.
        tk_api_syscfg_get_video_resolution(s == 0 ? 1 : 2, text, sizeof text, 0);
        int w = 0, h = 0;
        if (sscanf(text, "%d*%d", &w, &h) != 2 || w <= 0 || h <= 0)
            w = s == 0 ? 1920 : 640, h = s == 0 ? 1080 : 360;
        width[s] = w, height[s] = h;
    }
}

// Scales the frame position to the stream and pulls it back so the overlay fits, never below 0.
// With x=1800, y=1000, w=200, h=32 on 640x360, px=600 and 600+200≥640 gives 440; py=333 and
// 333+32≥360 gives 328.
void tk_osd_place(int x, int y, int w, int h, int width, int height, int out[2])
{
    int px = x * width / 1920, py = y * height / 1080;
    out[0] = std::max(0, w + px < width ? px : width - w);
    out[1] = std::max(0, h + py < height ? py : height - h);
}

void tk_osd_time_text(long long local_seconds, char *buf, size_t size)
{
    // Sunday first, in GBK.
    static const char *const weekday[7] = {
        "\xD0\xC7\xC6\xDA\xC8\xD5", "\xD0\xC7\xC6\xDA\xD2\xBB", "\xD0\xC7\xC6\xDA\xB6\xFE",
        "\xD0\xC7\xC6\xDA\xC8\xFD", "\xD0\xC7\xC6\xDA\xCB\xC4", "\xD0\xC7\xC6\xDA\xCE\xE5",
        "\xD0\xC7\xC6\xDA\xC1\xF9"};
    tov_date_time r{};
    // weekday % 7 keeps the table index in range, whatever value the conversion leaves.
    tov_TIME_from_seconds(&r, (time_t)local_seconds);
    snprintf(buf, size, "%04d-%02d-%02d %s %02d:%02d:%02d", r.year, r.month, r.day, weekday[r.weekday % 7],
             r.hour, r.minute, r.second);
}

// Renders a setting's text into its region's staging image. It creates or re-creates the region
// when needed and pulls the position inside the stream. Empty text returns 0 and leaves the region
// alone.
int osd_update_cfg(int stream, int type, int recreate)
{
    osd_args *a = g_osd_args;
    osd_setting &set = a->set[stream][type];
    osd_region &r = a->reg[stream][type];
    r.stream = stream;
    r.handle = TK_OSD_TEXT_HANDLE(stream, type);
    if (!set.text[0])
        return 0;
    osd_bitmap bm{};
    if (bitmap_alloc(set.text, set.scale, 1, &bm) != 0) {
        OSD_FAIL("osd_update_cfg", 1);
        return -1;
    }
    int W = a->width[stream], H = a->height[stream];
    // Keeps the bitmap inside the stream. On a 640-wide stream, 200 columns at x=600 move x to
    // 430, and y is pulled up by the same rule without the 10-pixel margin.
    if (set.x + bm.cols >= W)
        set.x = W - bm.cols - 10;
    if (set.x < 0)
        set.x = 0;
    if (set.y + bm.rows >= H)
        set.y = H - bm.rows;
    if (set.y < 0)
        set.y = 0;
    // A region holds exactly one rendered size: when it changes, the region is made again.
    if (r.exists && (bm.cols != r.w || bm.rows != r.h))
        recreate = 1;
    r.show = set.show;
    r.scale = set.scale;
    // The region position is rounded down to a multiple of 8, so 430 becomes 424.
    r.x = set.x / 8 * 8;
    r.y = set.y / 8 * 8;
    if (recreate && r.exists)
        overlay_destroy(r);
    if (!r.exists) {
        r.w = bm.cols;
        r.h = bm.rows;
        if (overlay_create(r, stream) != 0) {
            bitmap_free(&bm);
            OSD_FAIL("osd_update_cfg", 2);
            return -1;
        }
    }
    static const uint16_t pixel[3] = {0xFFFF, 0x7FFF, 0x8000}; // 'X', '-', 'o'
    // Staging has exactly bm.cols × bm.rows words here, because a size change forces the
    // re-creation above. Glyph cells become 0xFFFF, outline cells 0x8000, and everything else
    // 0x7FFF.
    for (size_t i = 0; i < r.staging.size(); i++) {
        char c = bm.data[i];
        r.staging[i] = c == 'X' ? pixel[0] : c == 'o' ? pixel[2] : pixel[1];
    }
    bitmap_free(&bm);
    return 0;
}

// Copies the staging image into the region's canvas under the shape mutex and pushes the update.
// 0x7FFF is drawn as colour 0, 0x8000 as c2 and 0xFFFF as c1. Coordinates are clamped to the
// canvas, failures are only logged, and it always returns 0.
int tk_api_osd_refresh_bitmap(osd_region *r, int c1, int c2)
{
    tk_osd_shape_lock();
    tk_osd_canvas c{};
    if (tk_hdi_osd_rgn_get_canvas_info(r->handle, &c) != 0)
        tk_log_error("tk_hdi_osd_rgn_get_canvas_info failed, handle:%d", r->handle);
    else
        for (int y = 0; y < r->h; y++)
            for (int x = 0; x < r->w; x++) {
                uint16_t p = r->staging[(size_t)y * r->w + x];
                int color = p == 0x7FFF ? 0 : p == 0x8000 ? c2 : p == 0xFFFF ? c1 : -1;
                if (color >= 0)
                    tk_osd_set_pixel(std::min(x, c.width - 1), std::min(y, c.height - 1), color, &c);
            }
    if (tk_hdi_osd_rgn_update(r->handle) != 0)
        tk_log_error("tk_hdi_osd_rgn_update failed, handle:%d", r->handle);
    tk_osd_shape_unlock();
    return 0;
}

int sal_osd_init(void)
{
    std::lock_guard<std::mutex> life(life_mutex);
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        // A second start while the state exists is refused; life_mutex keeps a concurrent stop
        // from interleaving.
        if (g_osd_args) {
            OSD_FAIL("sal_osd_init", 1);
            return -1;
        }
    }
    osd_args *a = new osd_args();
    for (int s = 0; s < TK_OSD_STREAMS; s++)
        for (int t = 0; t < TK_OSD_TYPES; t++)
            a->reg[s][t].handle = TK_OSD_TEXT_HANDLE(s, t);
    // Font files are opened before the state is published, so a failure leaves g_osd_args null.
    if (bitmap_create(a->cjk_path, 1, a->asc_path) != 0) {
        delete a;
        OSD_FAIL("sal_osd_init", 2);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        g_osd_args = a;
    }
    // Its result is ignored; the state was published just above.
    load_settings();
    a->run = true;
    if (tk_task_create(&a->task, "tk_osd_proc", tk_osd_proc, a, 0, 128 * 1024, 64) != 0 || a->task < 0) {
        a->run = false;
        a->task = -1;
        OSD_FAIL("sal_osd_init", 3);
        return -1;
    }
    return 0;
}

int sal_osd_exit(void)
{
    std::lock_guard<std::mutex> life(life_mutex);
    osd_args *a;
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        a = g_osd_args;
    }
    if (!a) {
        tk_log_error("sal_osd_exit g_osd_args == NULL");
        return -1;
    }
    // The task first (it renders under the mutex), then the state is taken from
    // the settings paths, which from then on only store what they are given.
    if (a->run) {
        a->run = false;
        if (a->task >= 0) {
            tk_log_info("WAIT.....osd......");
            tk_task_cancel(a->task);
            tk_task_destroy(a->task);
            a->task = -1;
            tk_log_info("WAIT...osd....END....");
        }
    }
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        g_osd_args = nullptr;
    }
    // The regions and the font store are torn down only after the state is unpublished and the
    // task has gone, so nothing can still render into them.
    for (auto &stream : a->reg)
        for (osd_region &r : stream)
            overlay_destroy(r);
    int result = bitmap_destroy() == 0 ? 0 : -1;
    delete a;
    return result;
}

// Reloads every setting and then marks every setting for re-creation; it returns -1 when the
// overlays are not running.
int sal_osd_set_update(void)
{
    if (!load_settings()) {
        tk_log_error("sal_osd_set_update g_osd_args == NULL");
        return -1;
    }
    std::lock_guard<std::mutex> lock(osd_args::mutex);
    if (osd_args *a = g_osd_args)
        for (auto &stream : a->set)
            for (osd_setting &set : stream)
                set.recreate = true;
    return 0;
}

int tk_osd_init(void)
{
    tk_log_info("Osd init start.");
    int w[2], h[2];
    tk_osd_read_sizes(w, h);
    // Stream sizes go to the shape layer before the region layer starts. A failure of sal_osd_init
    // is not passed on: this returns 0 once the region layer is up.
    tk_osd_shape_set_sizes(w[0], h[0], w[1], h[1]);
    tk_log_info("video res [%d * %d] [%d * %d]", w[0], h[0], w[1], h[1]);
    int ret = tk_hdi_osd_init();
    if (ret != 0) {
        tk_log_error("tk_hdi_osd_init failed.");
        return ret;
    }
    tk_log_info("------------rect osd rgn prepare------------");
    tk_osd_shape_init();
    tk_log_info("-----------sal_osd_init----------------");
    sal_osd_init();
    return 0;
}

int tk_api_osd_update_osd(void)
{
    tk_log_info("tk_api_osd_update_osd");
    int w[2], h[2];
    tk_osd_read_sizes(w, h);
    tk_osd_shape_set_sizes(w[0], h[0], w[1], h[1]);
    tk_log_info("video res [%d * %d] [%d * %d]", w[0], h[0], w[1], h[1]);
    tk_osd_shape region, line;
    tk_osd_shapes_get(&region, &line);
    // A shape is saved only when it has at least one point and its alarm enable is set; otherwise
    // it is forgotten, region as 1 and line as 0.
    if (region.count >= 1 && tk_api_syscfg_get_alm_vg_rect_enable() >= 1)
        tk_osd_vg_coords_save(region);
    else
        tk_osd_shape_forget(1);
    if (line.count >= 1 && tk_api_syscfg_get_alm_vg_line_enable() >= 1)
        tk_osd_vg_coords_save(line);
    else
        tk_osd_shape_forget(0);
    sal_osd_set_update();
    tk_log_info("tk_api_osd_update_osd  OK ");
    return 0;
}

} // extern "C"
