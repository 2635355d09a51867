// JCP "devvecfg": the main and sub stream encoder settings in the tool's codes.
#include "tk_jcp_internal.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_venc_settings.h"

#include <cstdio>

namespace {

const int kCodecH264 = 10, kCodecH265 = 11;
const int kJcpH264 = 2, kJcpH265 = 7;

struct size_code {
    int code, w, h;
};
// The sizes a vencsize code selects; other codes keep the stream's size.
const size_code kMainSizes[] = {{3, 1280, 720}, {5, 1920, 1080}, {8, 1280, 960}, {9, 2304, 1296}, {12, 2560, 1440}};
// Code 7 is the 640-wide sub size: the camera offers it as 640*360 (the encoder
// codes 368 rows and crops 8), which a tool's 640x368 means.
const size_code kSubSizes[] = {{7, 640, 360}, {1, 352, 288}, {0, 320, 240}};

int main_code(int w, int h)
{
    if (w >= 2560 && h >= 1440)
        return 12;
    if (w >= 2304 && h >= 1296)
        return 9;
    if (w >= 1920 && h >= 1080)
        return 5;
    if (w < 1280)
        return 0;
    return h >= 960 ? 8 : h >= 720 ? 3 : 0;
}

int sub_code(int w, int h)
{
    if (w >= 640)
        return h >= 360 ? 7 : h >= 288 ? 1 : 0;
    if (w >= 352)
        return h >= 288 ? 1 : 0;
    return 0;
}

int gop_rounded(int gop)
{
    static const int steps[] = {10, 12, 15, 20, 25, 30, 50, 60, 90, 120};
    for (int s : steps)
        if (gop <= s)
            return s;
    return 150;
}

// One stream in the tool's codes.
struct jcp_stream {
    int codec, vencsize, fps, bps, gop, fixbps;
};

jcp_stream to_jcp(const tk_venc_param &p, bool main)
{
    int w = 0, h = 0;
    sscanf(p.resolution, "%d*%d", &w, &h);
    return {p.codec == kCodecH265 ? kJcpH265 : kJcpH264, main ? main_code(w, h) : sub_code(w, h), p.fps, p.bitrate,
            gop_rounded(p.gop), p.bitrate_mode == 0 ? 1 : 0};
}

// The part of the text that belongs to stream id: from its marker up to the
// other stream's marker after it (or the end). Empty when the marker is absent.
std::string stream_part(const std::string &text, const char *marker, const char *other)
{
    size_t at = text.find(marker);
    if (at == std::string::npos)
        return "";
    size_t end = text.find(other, at);
    std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return part.substr(0, 2047);
}

const char *const kFields[] = {"-codec ", "-vencsize ", "-fps ", "-bps ", "-gop ", "-fixbps "};

// A part carries all six options or the set gets no reply.
bool part_complete(const std::string &part)
{
    for (const char *f : kFields)
        if (tk_jcp_opt_at(part, f) == std::string::npos) {
            printf("===>>>error: [%s_L%d]\n", __func__, __LINE__);
            return false;
        }
    return true;
}

// The size a vencsize code selects: false for a code the table does not hold.
bool size_of(int code, bool main, tk_venc_param *p)
{
    const size_code *table = main ? kMainSizes : kSubSizes;
    size_t n = main ? sizeof kMainSizes / sizeof *kMainSizes : sizeof kSubSizes / sizeof *kSubSizes;
    for (size_t i = 0; i < n; i++)
        if (table[i].code == code) {
            char label[32];
            tk_conv_resolution_label(table[i].w, table[i].h, label, sizeof label);
            snprintf(p->resolution, sizeof p->resolution, "%d*%d", table[i].w, table[i].h);
            tk_log_info("devvecfg resolution %s", label);
            return true;
        }
    return false;
}

// One stream's part over its stored block: only what differs from the list is a
// change (the list's rounded GOP, the code of a size the table does not name, the
// fixbps of a smart rate mode sent back change nothing). The codec code comes
// back in *code; whether the block fits is tk_venc_params_fit's.
void read_part(tk_jcp_opts &o, const jcp_stream &listed, bool main, tk_venc_param *p, int *code)
{
    p->change_mask = 0;
    if (tk_jcp_whole(o, "-codec ", code))
        tk_jcp_check(o, *code == kJcpH264 || *code == kJcpH265, "codec");
    int v = 0;
    if (tk_jcp_changed(o, "-vencsize ", listed.vencsize, &v) && tk_jcp_check(o, size_of(v, main, p), "vencsize"))
        p->change_mask |= TK_VENC_CHG_RESOLUTION;
    const struct {
        const char *name;
        int listed;
        int tk_venc_param::*field;
        uint8_t bit;
    } numbers[] = {{"-fps ", listed.fps, &tk_venc_param::fps, TK_VENC_CHG_FPS},
                   {"-bps ", listed.bps, &tk_venc_param::bitrate, TK_VENC_CHG_BITRATE},
                   {"-gop ", listed.gop, &tk_venc_param::gop, TK_VENC_CHG_GOP}};
    for (const auto &n : numbers)
        if (tk_jcp_changed(o, n.name, n.listed, &v)) {
            p->*n.field = v;
            p->change_mask |= n.bit;
        }
    if (tk_jcp_changed(o, "-fixbps ", listed.fixbps, &v) && tk_jcp_check(o, v == 0 || v == 1, "fixbps")) {
        p->bitrate_mode = v == 1 ? 0 : 1;
        p->change_mask |= TK_VENC_CHG_BITRATE_MODE;
    }
}

} // namespace

void tk_jcp_devvecfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    tk_venc_param p[2];
    tk_venc_params_load(p, 0);
    jcp_stream m = to_jcp(p[0], true), s = to_jcp(p[1], false);
    tk_jcp_reply_printf(out,
                        "[Success]gnum=2;id=0;enable=1;codec=%d;vencsize=%d;standard=0;fps=%d;bps=%d;gop=%d;fixfps=1;"
                        "fixbps=%d;#id=1;enable=1;codec=%d;vencsize=%d;standard=0;fps=%d;bps=%d;gop=%d;fixfps=1;"
                        "fixbps=%d;#\r\n",
                        m.codec, m.vencsize, m.fps, m.bps, m.gop, m.fixbps, s.codec, s.vencsize, s.fps, s.bps, s.gop,
                        s.fixbps);
}

void tk_jcp_devvecfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_venc_param p[2];
    tk_venc_params_load(p, 0);
    const jcp_stream listed[2] = {to_jcp(p[0], true), to_jcp(p[1], false)};
    const std::string parts[2] = {stream_part(rq.text, "-id 0", "-id 1"), stream_part(rq.text, "-id 1", "-id 0")};
    for (const std::string &part : parts)
        if (!part.empty() && !part_complete(part))
            return; // no reply, nothing changed
    int codes[2] = {listed[0].codec, listed[1].codec};
    bool ok = true;
    for (int i = 0; i < 2; i++) {
        if (parts[i].empty()) {
            p[i].change_mask = 0;
            continue;
        }
        tk_jcp_opts o = tk_jcp_opts_of(parts[i]);
        read_part(o, listed[i], i == 0, &p[i], &codes[i]);
        ok = ok && o.ok;
    }
    // Both streams have one codec: a set that asks for two (one part H.265, the
    // other H.264, sent or stored) cannot be held.
    if (ok && codes[0] != codes[1]) {
        tk_log_error("devvecfg: codecs %d and %d, the streams share one", codes[0], codes[1]);
        ok = false;
    }
    for (tk_venc_param &b : p) {
        b.codec = codes[0] == kJcpH265 ? kCodecH265 : kCodecH264;
        b.change_mask |= TK_VENC_CHG_CODEC;
    }
    if (!ok || !tk_venc_params_fit(p) || tk_api_venc_set(p) != 0)
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_jcp_hooks_get().report_video();
    tk_jcp_reply_text(out, TK_JCP_OK);
}
