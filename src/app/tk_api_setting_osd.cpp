// The web settings codes of the OSD texts (137, 138) and the privacy masks (139,
// 140): positions and rectangles travel in the browser's canvas and are stored in
// the 1920 x 1080 reference frame. The canvas size is the one the last code 137
// reported (tk_api_setting_canvas.cpp keeps it). A set is checked whole before
// anything changes: shows and switches 0 or 1, the camera's words, texts that
// fit (and are not empty: the camera would show its default instead), positions
// and masks inside the canvas; what it does not carry keeps its stored value.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_osd.h"
#include "tk_osd_shape.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct osd_row {
    int type;
    uint8_t osd_param_record::*has_show;
    uint8_t osd_param_record::*show;
    osd_coord_item osd_param_record::*coord;
};
// The Part's order of application: title, time, bitrate, custom.
const osd_row osd_rows[] = {
    {1, &osd_param_record::has_nameShow, &osd_param_record::nameShow, &osd_param_record::nameCoord},
    {0, &osd_param_record::has_timeShow, &osd_param_record::timeShow, &osd_param_record::timeCoord},
    {2, &osd_param_record::has_bitsShow, &osd_param_record::bitsShow, &osd_param_record::bitsCoord},
    {3, &osd_param_record::has_customDefineShow, &osd_param_record::customDefineShow,
     &osd_param_record::customDefineCoord},
};

const tk_setting_key osd_keys[] = {
    TK_SET_NUMBER("nameShow", TK_LIMIT_OSD_SHOW),
    TK_SET_NUMBER("timeShow", TK_LIMIT_OSD_SHOW),
    TK_SET_NUMBER("bitsShow", TK_LIMIT_OSD_SHOW),
    TK_SET_NUMBER("customDefineShow", TK_LIMIT_OSD_SHOW),
    TK_SET_TEXT("name", 63),
    TK_SET_TEXT("customDefine", 63),
    TK_SET_WORD("fontSize", tk_conv_size_lookup),
    TK_SET_WORD("fontColour", tk_conv_colour_lookup),
    TK_SET_POINT("nameCoord"),
    TK_SET_POINT("timeCoord"),
    TK_SET_POINT("bitsCoord"),
    TK_SET_POINT("customDefineCoord"),
};

const tk_setting_key privacy_keys[] = {
    TK_SET_NUMBER("privacyMask", TK_LIMIT_PRIVACY_SWITCH),
    TK_SET_WORD("colour", tk_conv_colour_lookup),
};

bool text_changed(int type, const char *text)
{
    char stored[64] = "";
    return tk_osd_get_text(type, stored, sizeof stored) != 0 || strcmp(stored, text) != 0;
}

// A text the request carries that the camera would replace by its default.
bool text_empty(const cJSON *json, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(json, key);
    return cJSON_IsString(item) && item->valuestring && !item->valuestring[0];
}

// The positions a set names, in the reference frame; false when one lies
// outside the canvas.
bool osd_positions(const osd_param_record &rec, int32_t cw, int32_t ch, tk_conv_point out[4])
{
    for (size_t i = 0; i < sizeof osd_rows / sizeof osd_rows[0]; i++) {
        const osd_coord_item &c = rec.*osd_rows[i].coord;
        int x = 0, y = 0;
        tk_osd_get_position(osd_rows[i].type, &x, &y);
        out[i] = tk_conv_point{x, y};
        if (c.present && (!tk_setting_canvas_take(c.x, x, cw, TK_OSD_FRAME_W, &out[i].x) ||
                          !tk_setting_canvas_take(c.y, y, ch, TK_OSD_FRAME_H, &out[i].y))) {
            tk_log_error("position (%d,%d) is outside the canvas %dx%d", c.x, c.y, cw, ch);
            return false;
        }
    }
    return true;
}

/* Privacy masks */

// The stored masks a get lists: the shown ones, in order.
std::vector<tk_osd_cover_rect> shown_covers(const tk_osd_cover_record &covers)
{
    std::vector<tk_osd_cover_rect> shown;
    for (int i = 0; i < covers.count && i < TK_OSD_COVER_RECTS; i++)
        if (covers.rects[i].show)
            shown.push_back(covers.rects[i]);
    return shown;
}

// One area of the request as a mask of the reference frame: each number as the
// canvas shows the stored mask in its place kept as stored. false for an area
// that is empty or not inside the canvas.
bool take_area(const privacy_area &a, const tk_osd_cover_rect *stored, int32_t cw, int32_t ch,
               tk_osd_cover_rect *out)
{
    tk_osd_cover_rect s = stored ? *stored : tk_osd_cover_rect{-1, -1, -1, -1, 1};
    *out = tk_osd_cover_rect{0, 0, 0, 0, 1};
    if (!tk_setting_canvas_take(a.x, s.x, cw, TK_OSD_FRAME_W, &out->x) ||
        !tk_setting_canvas_take(a.y, s.y, ch, TK_OSD_FRAME_H, &out->y) ||
        !tk_setting_canvas_take(a.w, s.width, cw, TK_OSD_FRAME_W, &out->width) ||
        !tk_setting_canvas_take(a.h, s.height, ch, TK_OSD_FRAME_H, &out->height))
        return false;
    return out->width > 0 && out->height > 0 && out->x + out->width <= TK_OSD_FRAME_W &&
           out->y + out->height <= TK_OSD_FRAME_H;
}

// The request's "list": at most the masks a stream shows, each an object of
// whole numbers (the record would leave a missing one 0).
bool privacy_list_fits(const cJSON *json)
{
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(json, "list");
    if (!list)
        return true;
    if (!cJSON_IsArray(list) || !tk_limit_fits(TK_LIMIT_PRIVACY_AREAS, cJSON_GetArraySize(list)))
        return false;
    const cJSON *item;
    cJSON_ArrayForEach(item, list) {
        if (!cJSON_IsObject(item))
            return false;
        for (const char *key : {"x", "y", "w", "h"})
            if (!cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(item, key)))
                return false;
    }
    return true;
}

// The stored masks with what the request carries; false for a list the camera
// cannot hold.
bool privacy_take(const privacy_param_record &rec, int list_size, tk_osd_cover_record *covers)
{
    int32_t cw, ch;
    tk_setting_canvas_get(&cw, &ch);
    if (rec.mask & PRIVACY_MASK)
        covers->show = rec.privacyMask;
    if (rec.mask & PRIVACY_COLOUR)
        covers->color = rec.colour;
    if (!(rec.mask & PRIVACY_LIST))
        return true;
    std::vector<tk_osd_cover_rect> stored = shown_covers(*covers);
    tk_osd_cover_record taken = *covers;
    for (tk_osd_cover_rect &r : taken.rects)
        r = tk_osd_cover_rect{};
    for (int i = 0; i < list_size; i++) {
        const tk_osd_cover_rect *s = i < (int)stored.size() ? &stored[(size_t)i] : nullptr;
        if (!take_area(rec.area[i], s, cw, ch, &taken.rects[i])) {
            tk_log_error("privacy mask %d (%d,%d %dx%d) is not an area inside the canvas %dx%d", i, rec.area[i].x,
                         rec.area[i].y, rec.area[i].w, rec.area[i].h, cw, ch);
            return false;
        }
        const tk_osd_cover_rect &r = taken.rects[i];
        tk_log_info("i %d m_x %d m_y %d m_width %d m_height %d ", i, r.x, r.y, r.width, r.height);
    }
    taken.count = list_size;
    *covers = taken;
    return true;
}

bool covers_equal(const tk_osd_cover_record &a, const tk_osd_cover_record &b)
{
    if (a.count != b.count || a.color != b.color || a.show != b.show)
        return false;
    for (int i = 0; i < a.count && i < TK_OSD_COVER_RECTS; i++) {
        const tk_osd_cover_rect &p = a.rects[i], &q = b.rects[i];
        if (p.x != q.x || p.y != q.y || p.width != q.width || p.height != q.height || p.show != q.show)
            return false;
    }
    return true;
}

} // namespace

iot_msg_setting *tk_setting_osd_reply(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    osd_param_record &rec = reply->osd;
    rec = osd_param_record{};
    int32_t cw, ch;
    tk_setting_canvas_get(&cw, &ch);
    rec.has_name = tk_osd_get_text(1, rec.name, sizeof rec.name) == 0;
    rec.has_customDefine = tk_osd_get_text(3, rec.customDefine, sizeof rec.customDefine) == 0;
    for (const osd_row &row : osd_rows) {
        rec.*row.has_show = 1;
        rec.*row.show = (uint8_t)tk_osd_get_show(row.type);
        int x = 0, y = 0;
        tk_osd_get_position(row.type, &x, &y);
        osd_coord_item &c = rec.*row.coord;
        c = osd_coord_item{1, tk_setting_canvas_to_view(x, cw, TK_OSD_FRAME_W),
                              tk_setting_canvas_to_view(y, ch, TK_OSD_FRAME_H)};
    }
    rec.has_fontColour = 1;
    rec.fontColour = tk_osd_get_font_color();
    rec.has_fontSize = 1;
    rec.fontSize = tk_osd_get_font_size();
    return reply;
}

iot_msg_setting *tk_setting_osd_set(const tk_setting_request *req)
{
    const osd_param_record &rec = req->msg->osd;
    int32_t cw, ch;
    tk_setting_canvas_get(&cw, &ch);
    tk_conv_point at[4];
    if (!tk_setting_keys_fit(req->json, osd_keys) || text_empty(req->json, "name") ||
        text_empty(req->json, "customDefine") || !osd_positions(rec, cw, ch, at))
        return tk_setting_refuse(req, "OSD");
    // Only what differs from what a get reports is set: a value read and sent
    // back stays as stored (a stored font size 0 reads as 2).
    if (rec.has_name && text_changed(1, rec.name))
        tk_osd_set_text(1, rec.name);
    for (size_t i = 0; i < sizeof osd_rows / sizeof osd_rows[0]; i++) {
        const osd_row &row = osd_rows[i];
        if (rec.*row.has_show && rec.*row.show != tk_osd_get_show(row.type))
            tk_osd_set_show(row.type, rec.*row.show);
        int x = 0, y = 0;
        tk_osd_get_position(row.type, &x, &y);
        if ((rec.*row.coord).present && (at[i].x != x || at[i].y != y))
            tk_osd_set_position(row.type, at[i].x, at[i].y);
    }
    if (rec.has_customDefine && text_changed(3, rec.customDefine))
        tk_osd_set_text(3, rec.customDefine);
    if (rec.has_fontColour && rec.fontColour != tk_osd_get_font_color())
        tk_osd_set_font_color(rec.fontColour);
    if (rec.has_fontSize && rec.fontSize != tk_osd_get_font_size())
        tk_osd_set_font_size(rec.fontSize);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}

iot_msg_setting *tk_setting_privacy_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    tk_osd_cover_record covers{};
    tk_osd_cover_load(&covers);
    int32_t cw, ch;
    tk_setting_canvas_get(&cw, &ch);
    privacy_param_record &rec = reply->privacy;
    rec = privacy_param_record{};
    rec.mask = PRIVACY_MASK | PRIVACY_COLOUR;
    rec.privacyMask = (uint8_t)covers.show;
    rec.colour = covers.color;
    if (covers.count > 0) {
        rec.mask |= PRIVACY_LIST;
        int n = 0;
        for (int i = 0; i < covers.count && i < TK_OSD_COVER_RECTS && n < PRIVACY_AREAS; i++) {
            const tk_osd_cover_rect &r = covers.rects[i];
            if (!r.show)
                continue;
            rec.area[n++] = privacy_area{tk_setting_canvas_to_view(r.x, cw, TK_OSD_FRAME_W),
                                         tk_setting_canvas_to_view(r.y, ch, TK_OSD_FRAME_H),
                                         tk_setting_canvas_to_view(r.width, cw, TK_OSD_FRAME_W),
                                         tk_setting_canvas_to_view(r.height, ch, TK_OSD_FRAME_H)};
        }
    }
    return reply;
}

// The stored masks change only as far as the request names them: a set
// without "list" keeps the masks, one without "colour" the colour.
iot_msg_setting *tk_setting_privacy_set(const tk_setting_request *req)
{
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(req->json, "list");
    if (!tk_setting_keys_fit(req->json, privacy_keys) || !privacy_list_fits(req->json))
        return tk_setting_refuse(req, "privacy masks: not the camera's record");
    tk_osd_cover_record stored{};
    tk_osd_cover_load(&stored);
    tk_osd_cover_record covers = stored;
    if (!privacy_take(req->msg->privacy, list ? cJSON_GetArraySize(list) : 0, &covers))
        return tk_setting_refuse(req, "privacy masks");
    if (!covers_equal(covers, stored))
        tk_osd_cover_save(covers);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}
