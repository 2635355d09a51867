// JCP "osdcfg" (time, title and bitrate overlays) and "videomaskcfg" (the four
// privacy masks), both in the 1920 x 1080 reference frame.
#include "tk_jcp_internal.h"

#include "tk_log.h"
#include "tk_osd.h"
#include "tk_osd_shape.h"

#include <cstdio>

namespace {

const int kFrameW = 1920, kFrameH = 1080;

void osd_call(int ret)
{
    if (ret != 0)
        printf("[%s:%d] set osd FAILED\n", __func__, __LINE__);
}

struct overlay {
    int type;
    const char *show, *left, *top, *log;
};
// Switches, then positions in this order: time, title, bitrate.
const overlay kShows[] = {{TK_OSD_TIME, "-timeen", nullptr, nullptr, nullptr},
                          {TK_OSD_BITRATE, "-bpsen", nullptr, nullptr, nullptr},
                          {TK_OSD_TITLE, "-nameen", nullptr, nullptr, nullptr}};
const overlay kPositions[] = {{TK_OSD_TIME, nullptr, "-timeleft", "-timetop", "time_pos"},
                              {TK_OSD_TITLE, nullptr, "-nameleft", "-nametop", "log_pos"},
                              {TK_OSD_BITRATE, nullptr, "-bpsleft", "-bpstop", "br_pos"}};

void osd_list(tk_jcp_reply *out)
{
    int pos[3][2] = {};
    for (int t = 0; t < 3; t++)
        tk_osd_get_position(t, &pos[t][0], &pos[t][1]);
    char name[129] = "";
    tk_osd_get_text(TK_OSD_TITLE, name, sizeof name);
    name[sizeof name - 1] = '\0';
    tk_jcp_reply_printf(out,
                        "[Success]timeen=%d;timeleft=%d;timetop=%d;bpsen=%d;bpsleft=%d;bpstop=%d;nameen=%d;"
                        "nameleft=%d;nametop=%d;name=%s;gpsen=%d;gpsleft=%d;gpstop=%d;osdcolormode=%d;"
                        "osdlanguage=%d;\r\n",
                        tk_osd_get_show(TK_OSD_TIME), pos[TK_OSD_TIME][0], pos[TK_OSD_TIME][1],
                        tk_osd_get_show(TK_OSD_BITRATE), pos[TK_OSD_BITRATE][0], pos[TK_OSD_BITRATE][1],
                        tk_osd_get_show(TK_OSD_TITLE), pos[TK_OSD_TITLE][0], pos[TK_OSD_TITLE][1], name, 0, 0, 0,
                        tk_osd_get_font_color(), 0);
}

// The title: after "-name " and its opening quote, up to the closing quote (or
// the end of the text), at most 127 characters.
bool title_of(const std::string &text, size_t from, std::string *title)
{
    size_t at = tk_jcp_find(text, "-name ", from);
    if (at == std::string::npos)
        return false;
    size_t start = at + 6;
    if (start < text.size() && text[start] == '"')
        start++;
    size_t end = text.find('"', start);
    *title = text.substr(start, std::min(end == std::string::npos ? text.size() - start : end - start, (size_t)127));
    return true;
}

void osd_set(const std::string &text, size_t from)
{
    const size_t cap = 129;
    int v;
    for (const overlay &o : kShows)
        if (tk_jcp_opt_int(text, o.show, &v, from, cap)) {
            if (v == 0 || v == 1)
                osd_call(tk_osd_set_show(o.type, v));
            else
                printf("[%s:%d]param is error\n", __func__, __LINE__);
        }
    for (const overlay &o : kPositions) {
        int x = -1, y = -1;
        tk_jcp_opt_int(text, o.left, &x, from, cap);
        tk_jcp_opt_int(text, o.top, &y, from, cap);
        bool fx = x >= 0 && x < kFrameW, fy = y >= 0 && y < kFrameH;
        printf("===>>>[%s:%d] %s.flag_x=[%d] %s.flag_y=[%d]\n", __func__, __LINE__, o.log, fx, o.log, fy);
        if (!fx && !fy)
            continue;
        int cx = 0, cy = 0;
        tk_osd_get_position(o.type, &cx, &cy);
        osd_call(tk_osd_set_position(o.type, fx ? x : cx, fy ? y : cy));
    }
    if (tk_jcp_opt_int(text, "-osdcolormode", &v, from, cap) && v >= 0 && v <= 3)
        osd_call(tk_osd_set_font_color(v));
    std::string title;
    if (title_of(text, from, &title))
        osd_call(tk_osd_set_text(TK_OSD_TITLE, title.c_str()));
}

} // namespace

void tk_api_jcp_rtsp_osdcfg_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (tk_jcp_own_action(rq.text, "osdcfg", &from)) {
    case TK_JCP_LIST:
        return osd_list(out);
    case TK_JCP_SET:
        osd_set(rq.text, from);
        return tk_jcp_reply_text(out, TK_JCP_SAME);
    default:
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
}

void tk_jcp_videomaskcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    tk_osd_cover_record rec{};
    tk_osd_cover_load(&rec);
    int m[4][5] = {};
    for (int i = 0; i < 4 && i < rec.count && i < TK_OSD_COVER_RECTS; i++) {
        const tk_osd_cover_rect &r = rec.rects[i];
        m[i][0] = r.show;
        m[i][1] = r.x;
        m[i][2] = r.y;
        m[i][3] = r.x + r.width;
        m[i][4] = r.y + r.height;
    }
    tk_jcp_reply_printf(out,
                        "[Success]gnum=4;color=0;maskid=0;masken=%d;left=%d;top=%d;right=%d;bottom=%d;#maskid=1;"
                        "masken=%d;left=%d;top=%d;right=%d;bottom=%d;#maskid=2;masken=%d;left=%d;top=%d;right=%d;"
                        "bottom=%d;#maskid=3;masken=%d;left=%d;top=%d;right=%d;bottom=%d;\r\n",
                        m[0][0], m[0][1], m[0][2], m[0][3], m[0][4], m[1][0], m[1][1], m[1][2], m[1][3], m[1][4],
                        m[2][0], m[2][1], m[2][2], m[2][3], m[2][4], m[3][0], m[3][1], m[3][2], m[3][3], m[3][4]);
}

void tk_jcp_videomaskcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    // Mask 0 is the text before the first marker; each marker is looked for
    // after the one before it, so markers out of order count as missing.
    static const char *const kMarkers[3] = {"-maskid 1", "-maskid 2", "-maskid 3"};
    size_t at[5] = {0, 0, 0, 0, rq.text.size()};
    for (int i = 0; i < 3; i++) {
        at[i + 1] = tk_jcp_find(rq.text, kMarkers[i], at[i]);
        if (at[i + 1] == std::string::npos) {
            tk_log_error("videomaskcfg: %s missing", kMarkers[i]);
            return; // no reply, nothing changed
        }
    }
    tk_osd_cover_record rec{};
    for (int i = 0; i < 4; i++) {
        std::string part = rq.text.substr(at[i], std::min(at[i + 1] - at[i], (size_t)255));
        tk_log_info("coord%d %s", i, part.c_str());
        int v[5] = {0, 0, 0, 0, 0}; // masken, left, top, right, bottom: absent ones are 0
        static const char *const kNames[5] = {"-masken ", "-left ", "-top ", "-right ", "-bottom "};
        for (int k = 0; k < 5; k++)
            tk_jcp_opt_int(part, kNames[k], &v[k]);
        tk_log_info("coord%d m=%d x0=%d y0=%d x1=%d y1=%d", i, v[0], v[1], v[2], v[3], v[4]);
        // A mask must lie inside the frame with its corners in order.
        if (v[1] < 0 || v[2] < 0 || v[3] > kFrameW || v[4] > kFrameH || v[3] < v[1] || v[4] < v[2]) {
            tk_log_error("videomaskcfg: mask %d outside the frame or of negative size", i);
            return tk_jcp_reply_text(out, TK_JCP_ERROR);
        }
        rec.rects[i] = {v[1], v[2], v[3] - v[1], v[4] - v[2], v[0] ? 1 : 0};
    }
    rec.count = 4;
    rec.color = 1;
    rec.show = 1;
    if (tk_osd_cover_save(rec) != 0)
        tk_log_error("tk_osd_cover_save failed");
    tk_jcp_reply_text(out, TK_JCP_OK);
}
