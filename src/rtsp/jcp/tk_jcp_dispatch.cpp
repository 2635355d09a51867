// The JCP dispatcher: the command word and action of a request, the table of
// commands, and the replies of the commands that have no settings behind them.
#include "tk_jcp_internal.h"

#include "tk_conv.h"
#include "tk_jco_status.h"
#include "tk_log.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What a command does for one action: a handler, a fixed reply, or nothing.
struct jcp_action {
    tk_jcp_handler handler;
    const char *reply; // used when handler is NULL; NULL: no reply
};

struct jcp_command {
    const char *word;
    jcp_action act[3]; // list, set, auto
};

#define H(fn) {fn, nullptr}
#define R(text) {nullptr, text}
#define NONE {nullptr, nullptr}

const char kIrcfg[] =
    "[Success]type=1;turnonlux=0;webturnonlux=50;irlightmode=0;irswitchmode=3;beginhour=0;beginmin=0;endhour=0;"
    "endmin=0;irtesten=0;irtestresult=0;ircutmode=1;shinemode=1;shinetime=10;autolighten=1;lightgrade=50;"
    "whitectrl=0;irledctrl=0;lightsuppress=1;ledtest=0;\r\n";
const char kAeawbblccfg[] =
    "[Success]aeCtrlMode=0;awbCtrlMode=0;blcEnable=0;redGain=128;blueGain=128;lowlightenhance=30;aewinweight=0;"
    "nightfacemode=1;whitelightmode=1;defogenhance=0;\r\n";
const char kShowweb[] =
    "[Success]alarmevent=0;blackmargin=0;colorbase=0;hue=0;gain=0;dynamic=0;sharpness=0;ae_aw_blc=0;position_3D=0;"
    "ptz_ctrl=0;customtype=9;new_pelco=0;rain=0;irlight=0;irmode=0;shelter=1;MCUupgrade=0;G3=0;dome=0;alarmin=0;"
    "alarmout=0;audio=1;graintype=0;webdeflang=0;hdetect=1;\r\n";

// The set of a command whose list is a fixed text: the camera holds nothing of
// it, so a set is answered success only when every option it carries that the
// list names has the listed value (a list sent back); any other value would be
// answered and not held.
void fixed_set(const tk_jcp_request &rq, tk_jcp_reply *out, const char *list)
{
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    const char *p = strchr(list, ']');
    for (p = p ? p + 1 : list; *p && *p != '\r';) {
        const char *eq = strchr(p, '='), *end = strchr(p, ';');
        if (!eq || !end || eq > end)
            break;
        std::string name = "-" + std::string(p, (size_t)(eq - p));
        tk_jcp_fixed(o, name.c_str(), atoi(eq + 1));
        p = end + 1;
    }
    tk_jcp_reply_text(out, o.ok ? TK_JCP_OK : TK_JCP_ERROR);
}

void ircfg_set(const tk_jcp_request &rq, tk_jcp_reply *out) { fixed_set(rq, out, kIrcfg); }
void aeawbblccfg_set(const tk_jcp_request &rq, tk_jcp_reply *out) { fixed_set(rq, out, kAeawbblccfg); }
void showweb_set(const tk_jcp_request &rq, tk_jcp_reply *out) { fixed_set(rq, out, kShowweb); }

const jcp_command kCommands[] = {
    {"version", {H(tk_jcp_version_list), H(tk_jcp_version_set), NONE}},
    {"devvecfg", {H(tk_jcp_devvecfg_list), H(tk_jcp_devvecfg_set), NONE}},
    {"lightextcfg", {H(tk_jcp_lightextcfg_list), H(tk_jcp_lightextcfg_set), NONE}},
    {"lightcfg", {H(tk_jcp_lightcfg_list), H(tk_jcp_lightcfg_set), NONE}},
    {"timecfg", {NONE, H(tk_jcp_timecfg_set), NONE}},
    {"vicfg", {H(tk_api_jcp_rtsp_vicfg_cb), H(tk_api_jcp_rtsp_vicfg_cb), R(TK_JCP_UNSUPPORTED)}},
    {"audiocfg", {H(tk_api_jcp_rtsp_aucfg_cb), H(tk_api_jcp_rtsp_aucfg_cb), R(TK_JCP_UNSUPPORTED)}},
    {"osdcfg", {H(tk_api_jcp_rtsp_osdcfg_cb), H(tk_api_jcp_rtsp_osdcfg_cb), R(TK_JCP_ERROR)}},
    {"mdmbcfg", {H(tk_jcp_mdmbcfg_list), H(tk_jcp_mdmbcfg_set), R(TK_JCP_ERROR)}},
    {"ca2mdcfg", {H(tk_jcp_ca2mdcfg_list), H(tk_jcp_ca2mdcfg_set), R(TK_JCP_ERROR)}},
    {"vgrect", {H(tk_api_jcp_rtsp_vgrect_cb), H(tk_api_jcp_rtsp_vgrect_cb), R(TK_JCP_ERROR)}},
    {"ca2vgrectcfg", {H(tk_jcp_ca2vgrectcfg_list), H(tk_jcp_ca2vgrectcfg_set), R(TK_JCP_ERROR)}},
    {"vgline", {H(tk_api_jcp_rtsp_vgline_cb), H(tk_api_jcp_rtsp_vgline_cb), R(TK_JCP_ERROR)}},
    {"ca2vglinecfg", {H(tk_jcp_ca2vglinecfg_list), H(tk_jcp_ca2vglinecfg_set), R(TK_JCP_ERROR)}},
    {"ircfg", {R(kIrcfg), H(ircfg_set), NONE}},
    {"aeawbblccfg", {R(kAeawbblccfg), H(aeawbblccfg_set), NONE}},
    {"getiframe", {NONE, H(tk_jcp_getiframe_set), NONE}},
    {"showweb", {R(kShowweb), H(showweb_set), NONE}},
    {"alarmmanage", {H(tk_jcp_alarmmanage_list), R(TK_JCP_OK), R(TK_JCP_OK)}},
    {"humandetectcfg", {H(tk_jcp_humandetectcfg_list), H(tk_jcp_humandetectcfg_set), NONE}},
    {"ca2humandetectcfg", {H(tk_jcp_ca2humandetectcfg_list), H(tk_jcp_ca2humandetectcfg_set), NONE}},
    {"videomaskcfg", {H(tk_jcp_videomaskcfg_list), H(tk_jcp_videomaskcfg_set), NONE}},
    {"vmaskalarmcfg", {H(tk_jcp_vmaskalarmcfg_list), H(tk_jcp_vmaskalarmcfg_set), NONE}},
    {"pelcod20ctrl", {R(TK_JCP_OK), R(TK_JCP_OK), R(TK_JCP_OK)}},
    {"pelcod20cfg", {NONE, NONE, NONE}},
    {"followcfg", {R(TK_JCP_ERROR), R(TK_JCP_ERROR), R(TK_JCP_OK)}},
};

#undef H
#undef R
#undef NONE

// The first of the three searches that matches wins, set before list before auto.
const struct {
    const char *text;
    int act;
} kActions[] = {{"-act set", TK_JCP_SET}, {"-act list", TK_JCP_LIST}, {"-act auto", TK_JCP_AUTO}};

int find_action(const std::string &text)
{
    for (const auto &a : kActions)
        if (text.find(a.text) != std::string::npos)
            return a.act;
    return -1;
}

const jcp_command *find_command(const std::string &word)
{
    for (const jcp_command &c : kCommands)
        if (word == c.word)
            return &c;
    return nullptr;
}

std::atomic<void (*)(void)> time_callback{nullptr};

// The reply's text into the caller's buffer of cap bytes, when there is one.
void give(const tk_jcp_reply &out, char *reply, int cap, int *reply_len)
{
    if (!out.given)
        return;
    size_t n = std::min(out.text.size(), (size_t)std::min(cap - 1, TK_JCP_REPLY_MAX));
    memcpy(reply, out.text.data(), n);
    reply[n] = '\0';
    *reply_len = (int)n;
}

void run(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    const jcp_command *cmd = find_command(rq.word);
    if (!cmd) {
        printf("===>>>[%s_L%d]: UNKWOWN CMD: jcpcmd=[%s] act=[%d]\n", __func__, __LINE__, rq.word.c_str(),
                rq.act);
        tk_jcp_reply_text(out, TK_JCP_OK);
        return;
    }
    // pelcod20ctrl needs no action; its answer is the same for all of them.
    const jcp_action &a = cmd->act[rq.act < 0 ? TK_JCP_LIST : rq.act];
    if (a.handler)
        a.handler(rq, out);
    else if (a.reply)
        tk_jcp_reply_text(out, a.reply);
}

} // namespace

extern "C" {

void tk_jcp_set_time_callback(void (*fn)(void))
{
    time_callback = fn;
}

int tk_api_jcp_rtsp_cb(const char *body, int body_len, char *reply, int *reply_len)
{
    if (!reply_len)
        return 0;
    int cap = reply ? *reply_len : 0;
    *reply_len = 0;
    if (!body || body_len <= 0 || !reply || cap <= 0)
        return 0;
    uint64_t start = tk_monotonic_ms();
    tk_jcp_request rq;
    size_t end = 0;
    // A command is a text: with a NUL inside it, what a set stores would be cut
    // there (a title), so nothing of it runs.
    if (!tk_conv_text_end(body, (size_t)body_len, &end)) {
        printf("===>>>[%s_L%d] a NUL inside the command: refused\n", __func__, __LINE__);
        tk_jcp_reply out;
        tk_jcp_reply_text(&out, TK_JCP_ERROR);
        give(out, reply, cap, reply_len);
        return 0;
    }
    rq.text.assign(body, end);
    printf("===>>>[%s_L%d] len=[%d] *len=[%d] data: [%s]\n", __func__, 137, body_len, cap, rq.text.c_str());
    rq.word = rq.text.substr(0, std::min(rq.text.find(' '), (size_t)31));
    rq.act = find_action(rq.text);
    if (rq.word != "pelcod20ctrl" && rq.act < 0) {
        printf("===>>>[%s_L%d] tk_parse_jco_rtsp_cmd_header failed\n", __func__, __LINE__);
        return 0;
    }
    tk_set_jco_connect_status(1);
    tk_jcp_reply out;
    run(rq, &out);
    give(out, reply, cap, reply_len);
    printf("===>>>[%s_L%d]resptime is: [%d]\n", __func__, __LINE__, (int)(tk_monotonic_ms() - start));
    // A command without reply leaves the buffer as it came: print only what was written.
    printf("===>>>[%s_L%d] *plen=[%d] resp: [%.*s]\n", __func__, __LINE__, *reply_len, *reply_len, reply);
    return 0;
}

} // extern "C"

void tk_jcp_time_notify(void)
{
    if (void (*fn)(void) = time_callback.load())
        fn();
}
