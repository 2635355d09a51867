// The web settings codes of the OSD texts (137, 138) and the privacy masks (139,
// 140): positions and rectangles travel in the browser's canvas and are stored in
// the 1920 x 1080 reference frame. The canvas size is the one the last code 137
// reported (tk_api_setting_absent.cpp keeps it).
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "tk_log.h"
#include "tk_osd.h"
#include "tk_osd_shape.h"

#include <cstdio>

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
        c = osd_coord_item{1, tk_setting_canvas_to_view(x, cw, 1920), tk_setting_canvas_to_view(y, ch, 1080)};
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
    if (rec.has_name)
        tk_osd_set_text(1, rec.name);
    for (const osd_row &row : osd_rows) {
        if (rec.*row.has_show)
            tk_osd_set_show(row.type, rec.*row.show);
        const osd_coord_item &c = rec.*row.coord;
        if (c.present)
            tk_osd_set_position(row.type, tk_setting_canvas_from_view(c.x, cw, 1920),
                                tk_setting_canvas_from_view(c.y, ch, 1080));
    }
    if (rec.has_customDefine)
        tk_osd_set_text(3, rec.customDefine);
    if (rec.has_fontColour)
        tk_osd_set_font_color(rec.fontColour);
    if (rec.has_fontSize)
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
            rec.area[n++] = privacy_area{tk_setting_canvas_to_view(r.x, cw, 1920),
                                         tk_setting_canvas_to_view(r.y, ch, 1080),
                                         tk_setting_canvas_to_view(r.width, cw, 1920),
                                         tk_setting_canvas_to_view(r.height, ch, 1080)};
        }
    }
    return reply;
}

iot_msg_setting *tk_setting_privacy_set(const tk_setting_request *req)
{
    const privacy_param_record &rec = req->msg->privacy;
    int32_t cw, ch;
    tk_setting_canvas_get(&cw, &ch);
    tk_osd_cover_record covers{};
    if (rec.mask & PRIVACY_MASK)
        covers.show = rec.privacyMask;
    if (rec.mask & PRIVACY_COLOUR)
        covers.color = rec.colour;
    for (int i = 0; i < TK_OSD_COVERS_SHOWN && i < PRIVACY_AREAS; i++) {
        const privacy_area &a = rec.area[i];
        if (!(rec.mask & PRIVACY_LIST) || a.w == 0 || a.h == 0)
            break;
        tk_osd_cover_rect &r = covers.rects[i];
        r = tk_osd_cover_rect{tk_setting_canvas_from_view(a.x, cw, 1920), tk_setting_canvas_from_view(a.y, ch, 1080),
                              tk_setting_canvas_from_view(a.w, cw, 1920), tk_setting_canvas_from_view(a.h, ch, 1080),
                              1};
        tk_log_info("i %d m_x %d m_y %d m_width %d m_height %d ", i, r.x, r.y, r.width, r.height);
        covers.count = i + 1;
    }
    tk_osd_cover_save(covers);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}
