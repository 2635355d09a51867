// OSD settings operations of the configuration paths (web settings service and
// the others): position, text, show, font colour and size of the text overlays.
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_osd_font.h"
#include "tk_osd_internal.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>

namespace {

bool valid_type(int type) { return type >= 0 && type < TK_OSD_TYPES; }

void set_display(const osd_region &r, int show, int x, int y, const char *name)
{
    tk_osd_display d;
    if (!r.exists || tk_hdi_osd_rgn_get_display(r.handle, &d) != 0) {
        tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", name, 1);
        return;
    }
    if (show >= 0)
        d.show = (uint8_t)show;
    else
        d.x = x, d.y = y;
    if (tk_hdi_osd_rgn_set_display(r.handle, &d) != 0)
        tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", name, 2);
}

} // namespace

extern "C" {

int tk_osd_set_position(int type, int x, int y)
{
    // The coordinate is stored as given and reads back so; each stream draws the
    // overlay where its text fits (tk_osd_place), against the edge it would cross.
    // Stored as the place converted back, a position near an edge read back as
    // another ((1920,1080) as (1740,1026)) and the sub stream's rounding moved it.
    // Without the overlays running (no OSD in this process) it is still stored.
    tk_conv_point given{x, y};
    char text[64];
    tk_conv_coord_to_text(text, sizeof text, &given);
    for (int s = 0; s < TK_OSD_STREAMS; s++) {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        osd_args *a = g_osd_args;
        if (!valid_type(type))
            continue;
        osd_region none;
        osd_region &r = a ? a->reg[s][type] : none;
        tk_log_info("osd_type : %d  posx: %d posy %d", type, x, y);
        tk_log_info("width %d height %d", r.w, r.h);
        if (a) {
            int p[2];
            tk_osd_place(x, y, r.w, r.h, a->width[s], a->height[s], p);
            a->set[s][type].x = p[0];
            a->set[s][type].y = p[1];
        }
        osd_type_keys[type].set_coord(text);
        if (a)
            set_display(r, -1, a->set[s][type].x, a->set[s][type].y, "sal_overlay_set_display_location");
    }
    return 0;
}

int tk_osd_get_position(int type, int *x, int *y)
{
    if (!valid_type(type) || !x || !y)
        return 0;
    char text[64] = "";
    osd_type_keys[type].get_coord(text, sizeof text);
    int px = *x, py = *y;
    if (sscanf(text, "(%d,%d)", &px, &py) == 2)
        *x = px, *y = py;
    tk_log_info("get posx:%d posy:%d", *x, *y);
    return 0;
}

int tk_osd_set_text(int type, const char *text)
{
    if (!text)
        return TK_ERR_FAIL;
    if (type != TK_OSD_TITLE && type != TK_OSD_CUSTOM)
        return 0;
    bool title = type == TK_OSD_TITLE;
    // Stored texts are cut at 63 bytes, at a character boundary, like the settings' field.
    char utf8[64];
    snprintf(utf8, sizeof utf8, "%s", *text ? text : title ? "TOVRINAX" : "custom");
    // A cut before a continuation byte split a character: back to its start.
    size_t n = strlen(utf8);
    if (strlen(text) > n)
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            utf8[--n] = 0;
    char gbk[64];
    osd_utf8_to_gbk(utf8, gbk, sizeof gbk);
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        if (osd_args *a = g_osd_args)
            for (int s = 0; s < TK_OSD_STREAMS; s++) {
                snprintf(a->set[s][type].text, sizeof a->set[s][type].text, "%s", gbk);
                a->set[s][type].redraw = true;
            }
    }
    (title ? tk_api_syscfg_set_osd_display_name_ugc : tk_api_syscfg_set_osd_display_custom_ugc)(utf8);
    return 0;
}

int tk_osd_get_text(int type, char *buf, int size)
{
    if (!buf || size <= 0)
        return TK_ERR_FAIL;
    if (type == TK_OSD_TITLE)
        return tk_api_syscfg_get_osd_display_name_ugc(buf, size);
    if (type == TK_OSD_CUSTOM)
        return tk_api_syscfg_get_osd_display_custom_ugc(buf, size);
    return TK_ERR_FAIL;
}

int tk_osd_set_show(int type, int show)
{
    if (!valid_type(type))
        return TK_ERR_FAIL;
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        if (osd_args *a = g_osd_args)
            for (int s = 0; s < TK_OSD_STREAMS; s++) {
                a->set[s][type].show = show != 0;
                a->set[s][type].redraw = true;
                set_display(a->reg[s][type], show != 0, 0, 0, "sal_overlay_set_display_show");
            }
    }
    osd_type_keys[type].set_show(show);
    return 0;
}

int tk_osd_get_show(int type) { return valid_type(type) ? osd_type_keys[type].get_show() : 0; }

int tk_osd_set_font_color(int color)
{
    tk_log_info(" font_color:%d ", color);
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        if (osd_args *a = g_osd_args)
            tk_osd_apply_color_rule(a, color);
    }
    tk_api_syscfg_set_osd_font_color(color);
    return 0;
}

int tk_osd_get_font_color(void) { return tk_api_syscfg_get_osd_font_color(); }

int tk_osd_set_font_size(int size)
{
    tk_log_info(" font_size:%d ", size);
    {
        std::lock_guard<std::mutex> lock(osd_args::mutex);
        if (osd_args *a = g_osd_args)
            tk_osd_apply_size_rule(a, size);
    }
    tk_api_syscfg_set_osd_font_size(size);
    return 0;
}

int tk_osd_get_font_size(void)
{
    int size = tk_api_syscfg_get_osd_font_size();
    return size == 0 ? 2 : size;
}

} // extern "C"
