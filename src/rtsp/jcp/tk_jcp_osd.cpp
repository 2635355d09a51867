// JCP "osdcfg" (time, title and bitrate overlays) and "videomaskcfg" (the four
// privacy masks), both in the 1920 x 1080 reference frame.
#include "tk_jcp_internal.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_osd.h"
#include "tk_osd_shape.h"
#include "tk_setting_limits.h"

#include <cstdio>

namespace {

// An OSD call's result: false (logged) when it failed.
bool osd_call(int ret)
{
    if (ret != 0)
        printf("[%s:%d] set osd FAILED\n", __func__, __LINE__);
    return ret == 0;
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

// Every option of the set: a title without its closing quote ends before the
// first of them that follows it.
const char *const kOsdOptions[] = {"-timeen", "-timeleft", "-timetop", "-bpsen", "-bpsleft", "-bpstop", "-nameen",
                                   "-nameleft", "-nametop", "-name", "-gpsen", "-gpsleft", "-gpstop",
                                   "-osdcolormode", "-osdlanguage"};

// Where the next option after from starts (a blank, then one of the set's
// names and its separator), or the end of the text.
size_t next_option(const std::string &text, size_t from)
{
    size_t end = text.size();
    for (const char *name : kOsdOptions) {
        size_t at = tk_jcp_opt_at(text, name, from);
        if (at != std::string::npos && at > from)
            end = std::min(end, at - 1);
    }
    return end;
}

// The title and where it lies in the text ([*begin, *end)). A title may hold
// blanks: written in double quotes it runs to the closing quote (options inside
// are its words); without them, or without the closing one, it runs to the next
// option of this set, so `-name X -nameleft 40` is the title "X" and a left of
// 40, and `-name Front gate -nametop 300` the title "Front gate".
bool title_of(const std::string &text, size_t from, std::string *title, size_t *begin, size_t *end)
{
    size_t at = tk_jcp_opt_at(text, "-name ", from);
    if (at == std::string::npos)
        return false;
    size_t start = at + 6, stop = std::string::npos;
    if (start < text.size() && text[start] == '"') {
        start++;
        size_t quote = text.find('"', start);
        if (quote != std::string::npos)
            stop = quote + 1;
    }
    if (stop == std::string::npos) {
        stop = next_option(text, start);
        *title = text.substr(start, stop - start);
    } else {
        *title = text.substr(start, stop - 1 - start);
    }
    *begin = at;
    *end = stop;
    return true;
}

struct osd_request {
    int show[3], pos[3][2], color;
    bool new_show[3], new_pos[3], new_color, new_title;
    std::string title;
};

// The set read whole over the listed values: only what differs from the list
// changes. False when a value cannot be held.
bool osd_read(const std::string &text, size_t from, osd_request *r)
{
    // The options are read from the text without the title, whose words are not options.
    std::string rest = text;
    size_t tb = 0, te = 0;
    r->new_title = title_of(text, from, &r->title, &tb, &te);
    if (r->new_title)
        rest.replace(tb, te - tb, std::string(te - tb, ' '));
    tk_jcp_opts o = tk_jcp_opts_of(rest, from);
    if (r->new_title)
        tk_jcp_check(o,
                     tk_limit_fits(TK_LIMIT_JCP_TITLE_LEN, (long long)r->title.size()) &&
                         tk_conv_utf8_text(r->title.data(), r->title.size()),
                     "name");
    for (int i = 0; i < 3; i++) {
        const overlay &s = kShows[i];
        r->show[i] = tk_osd_get_show(s.type);
        r->new_show[i] = tk_jcp_changed(o, s.show, r->show[i], &r->show[i]) &&
                         tk_jcp_check(o, tk_limit_fits(TK_LIMIT_OSD_SHOW, r->show[i]), s.show);
    }
    for (int i = 0; i < 3; i++) {
        const overlay &p = kPositions[i];
        tk_osd_get_position(p.type, &r->pos[i][0], &r->pos[i][1]);
        bool x = tk_jcp_changed(o, p.left, r->pos[i][0], &r->pos[i][0]) &&
                 tk_jcp_check(o, tk_limit_fits(TK_LIMIT_FRAME_X, r->pos[i][0]), p.left);
        bool y = tk_jcp_changed(o, p.top, r->pos[i][1], &r->pos[i][1]) &&
                 tk_jcp_check(o, tk_limit_fits(TK_LIMIT_FRAME_Y, r->pos[i][1]), p.top);
        printf("===>>>[%s:%d] %s.flag_x=[%d] %s.flag_y=[%d]\n", __func__, __LINE__, p.log, x, p.log, y);
        r->new_pos[i] = x || y;
    }
    r->color = tk_osd_get_font_color();
    r->new_color = tk_jcp_changed(o, "-osdcolormode", r->color, &r->color) &&
                   tk_jcp_check(o, tk_limit_fits(TK_LIMIT_JCP_OSD_COLOR, r->color), "osdcolormode");
    // Listed as 0, never applied.
    for (const char *name : {"-gpsen", "-gpsleft", "-gpstop", "-osdlanguage"})
        tk_jcp_fixed(o, name, 0);
    return o.ok;
}

// False when an OSD call did not take its value (the set then answers its
// failure; the checks before leave the calls nothing they refuse).
bool osd_apply(const osd_request &r)
{
    bool held = true;
    for (int i = 0; i < 3; i++)
        if (r.new_show[i])
            held = osd_call(tk_osd_set_show(kShows[i].type, r.show[i])) && held;
    for (int i = 0; i < 3; i++)
        if (r.new_pos[i])
            held = osd_call(tk_osd_set_position(kPositions[i].type, r.pos[i][0], r.pos[i][1])) && held;
    if (r.new_color)
        held = osd_call(tk_osd_set_font_color(r.color)) && held;
    if (r.new_title)
        held = osd_call(tk_osd_set_text(TK_OSD_TITLE, r.title.c_str())) && held;
    return held;
}

// One mask of a videomaskcfg set over the saved one: the options it carries
// replace the saved corners and switch; the mask must lie in the frame with its
// corners in order.
bool mask_read(const std::string &part, const tk_osd_cover_rect &saved, tk_osd_cover_rect *mask)
{
    int v[5] = {saved.show, saved.x, saved.y, saved.x + saved.width, saved.y + saved.height};
    static const char *const kNames[5] = {"-masken ", "-left ", "-top ", "-right ", "-bottom "};
    static const tk_limit kLimits[5] = {TK_LIMIT_PRIVACY_SWITCH, TK_LIMIT_FRAME_X, TK_LIMIT_FRAME_Y, TK_LIMIT_FRAME_X,
                                        TK_LIMIT_FRAME_Y};
    tk_jcp_opts o = tk_jcp_opts_of(part);
    for (int k = 0; k < 5; k++)
        if (tk_jcp_whole(o, kNames[k], &v[k]))
            tk_jcp_check(o, tk_limit_fits(kLimits[k], v[k]), kNames[k]);
    tk_log_info("coord m=%d x0=%d y0=%d x1=%d y1=%d", v[0], v[1], v[2], v[3], v[4]);
    tk_jcp_check(o, v[3] >= v[1] && v[4] >= v[2], "mask corners");
    *mask = {v[1], v[2], v[3] - v[1], v[4] - v[2], v[0]};
    return o.ok;
}

} // namespace

void tk_api_jcp_rtsp_osdcfg_cb(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    size_t from = 0;
    switch (tk_jcp_own_action(rq.text, "osdcfg", &from)) {
    case TK_JCP_LIST:
        return osd_list(out);
    case TK_JCP_SET: {
        osd_request r{};
        bool held = osd_read(rq.text, from, &r) && osd_apply(r);
        return tk_jcp_reply_text(out, held ? TK_JCP_SAME : TK_JCP_ERROR);
    }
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
    tk_osd_cover_record saved{}, rec{};
    tk_osd_cover_load(&saved);
    for (int i = 0; i < 4; i++) {
        // The whole part: one cut to a buffer's size would drop what follows.
        std::string part = rq.text.substr(at[i], at[i + 1] - at[i]);
        tk_log_info("coord%d %.255s", i, part.c_str());
        tk_osd_cover_rect none{};
        const tk_osd_cover_rect &old = i < saved.count && i < TK_OSD_COVER_RECTS ? saved.rects[i] : none;
        if (!mask_read(part, old, &rec.rects[i])) {
            tk_log_error("videomaskcfg: mask %d cannot be held", i);
            return tk_jcp_reply_text(out, TK_JCP_ERROR);
        }
    }
    rec.count = 4;
    rec.color = 1;
    rec.show = 1;
    if (tk_osd_cover_save(rec) != 0) {
        tk_log_error("tk_osd_cover_save failed");
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
    tk_jcp_reply_text(out, TK_JCP_OK);
}
