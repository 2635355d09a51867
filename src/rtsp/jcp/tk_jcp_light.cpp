// JCP "lightextcfg" and "lightcfg": the day/night record (IR-cut mode, timer
// window, light sensitivities, fill light) in the tool's fields.
#include "tk_jcp_internal.h"

#include "tk_api_plan.h"
#include "tk_daynight.h"
#include "tk_log.h"

#include <cstdio>

namespace {

struct jcp_light {
    int devtype, irswitchmode, beginhour, beginmin, endhour, endmin, lightcontrol, openlightlux, closelightlux,
        lightgrade, autolighten, lightsuppress, whitectrl, irledctrl, shinemode, whitetime;
};

// IR-cut mode 0..3 as {irswitchmode, lightcontrol}.
const int kModeToJcp[4][2] = {{2, 1}, {2, 0}, {2, 2}, {3, 1}};

jcp_light to_jcp(const tk_photosensitive_parm &p)
{
    int mode = p.ircut_mode >= 0 && p.ircut_mode <= 3 ? p.ircut_mode : 0;
    int bh = p.timer_start / 3600, eh = p.timer_end / 3600;
    return {p.light_capability, kModeToJcp[mode][0], bh, p.timer_start / 60 - bh * 60, eh, p.timer_end / 60 - eh * 60,
            kModeToJcp[mode][1], p.on_sensitivity, p.off_sensitivity, p.brightness, p.auto_adj, 0, 0, 0,
            p.fill_mode, p.fill_duration};
}

// The record's fields a set may change, each from its option, the list showing it.
struct light_field {
    const char *name;
    int jcp_light::*listed;
    uint8_t tk_photosensitive_parm::*has;
    int tk_photosensitive_parm::*field;
};
const light_field kLightFields[] = {
    {"-openlightlux ", &jcp_light::openlightlux, &tk_photosensitive_parm::has_on_sensitivity,
     &tk_photosensitive_parm::on_sensitivity},
    {"-closelightlux ", &jcp_light::closelightlux, &tk_photosensitive_parm::has_off_sensitivity,
     &tk_photosensitive_parm::off_sensitivity},
    {"-lightgrade ", &jcp_light::lightgrade, &tk_photosensitive_parm::has_brightness,
     &tk_photosensitive_parm::brightness},
    {"-autolighten ", &jcp_light::autolighten, &tk_photosensitive_parm::has_auto_adj,
     &tk_photosensitive_parm::auto_adj},
    {"-shinemode ", &jcp_light::shinemode, &tk_photosensitive_parm::has_fill_mode, &tk_photosensitive_parm::fill_mode},
    {"-whitetime ", &jcp_light::whitetime, &tk_photosensitive_parm::has_fill_duration,
     &tk_photosensitive_parm::fill_duration},
};
// Listed as 0 and never applied.
const char *const kLightFixed[] = {"-lightsuppress ", "-whitectrl ", "-irledctrl "};

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// One part of the night window (an hour or a minute): the listed one unless the
// set changes it within lo..hi.
int window_part(tk_jcp_opts &o, const char *name, int listed, int hi, bool *changed)
{
    int v = listed;
    if (tk_jcp_changed(o, name, listed, &v) && tk_jcp_check(o, in(v, 0, hi), name))
        *changed = true;
    return v;
}

// A lightextcfg set as a record of what changes: the night window, the IR-cut
// mode (irswitchmode 3 the window, else by lightcontrol) and the light values.
// False when a value cannot be held.
bool light_read(const std::string &text, const tk_photosensitive_parm &stored, tk_photosensitive_parm *req)
{
    const jcp_light l = to_jcp(stored);
    tk_jcp_opts o = tk_jcp_opts_of(text);
    *req = tk_photosensitive_parm{};
    bool window = false;
    int bh = window_part(o, "-beginhour ", l.beginhour, 23, &window);
    int bm = window_part(o, "-beginmin ", l.beginmin, 59, &window);
    int eh = window_part(o, "-endhour ", l.endhour, 23, &window);
    int em = window_part(o, "-endmin ", l.endmin, 59, &window);
    if (window) {
        req->has_timer = 1;
        req->timer_start = bh * 3600 + bm * 60;
        req->timer_end = eh * 3600 + em * 60;
        // A window that begins where it ends is none.
        tk_jcp_check(o, req->timer_start != req->timer_end, "night window");
    }
    int sw = l.irswitchmode, control = l.lightcontrol;
    if (tk_jcp_changed(o, "-irswitchmode ", l.irswitchmode, &sw))
        tk_jcp_check(o, sw == 2 || sw == 3, "irswitchmode");
    if (tk_jcp_changed(o, "-lightcontrol ", l.lightcontrol, &control))
        tk_jcp_check(o, in(control, 0, 2), "lightcontrol");
    static const int kControlToMode[3] = {1, 0, 2};
    int mode = sw == 3 ? 3 : in(control, 0, 2) ? kControlToMode[control] : stored.ircut_mode;
    if (mode != stored.ircut_mode) {
        req->has_ircut_mode = 1;
        req->ircut_mode = mode;
    }
    for (const light_field &f : kLightFields) {
        int v = 0;
        if (tk_jcp_changed(o, f.name, l.*f.listed, &v)) {
            req->*f.has = 1;
            req->*f.field = v;
        }
    }
    for (const char *name : kLightFixed)
        tk_jcp_fixed(o, name, 0);
    return o.ok && tk_api_photosensitive_parm_fits(req);
}

} // namespace

void tk_jcp_lightextcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    tk_photosensitive_parm p{};
    tk_api_get_photosensitive_parm(&p, 0);
    jcp_light j = to_jcp(p);
    tk_jcp_reply_printf(out,
                        "[Success]devtype=%d;irswitchmode=%d;beginhour=%d;beginmin=%d;endhour=%d;endmin=%d;"
                        "lightcontrol=%d;openlightlux=%d;closelightlux=%d;lightgrade=%d;autolighten=%d;"
                        "lightsuppress=0;whitectrl=0;irledctrl=0;shinemode=%d;whitetime=%d;\r\n",
                        j.devtype, j.irswitchmode, j.beginhour, j.beginmin, j.endhour, j.endmin, j.lightcontrol,
                        j.openlightlux, j.closelightlux, j.lightgrade, j.autolighten, j.shinemode, j.whitetime);
}

void tk_jcp_lightextcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_photosensitive_parm stored{}, req{};
    tk_api_get_photosensitive_parm(&stored, 0);
    if (!light_read(rq.text, stored, &req))
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    // The night-mode plan follows the window; an unchanged window keeps its plan
    // (rewritten, its start would move to this week). It goes first: the
    // schedule engine takes it whole or not at all, and a plan it did not take
    // refuses the set before the record changes.
    if (req.has_timer && tk_api_plan_set_sysset(1, req.timer_start, req.timer_end) != 0) {
        tk_log_error("lightextcfg: night plan not set, the set is refused");
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    }
    if (tk_api_set_photosensitive_parm(&req) != 0)
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_jcp_hooks_get().report_night_plan();
    tk_jcp_reply_text(out, TK_JCP_OK);
}

void tk_jcp_lightcfg_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    tk_photosensitive_parm p{};
    tk_api_get_photosensitive_parm(&p, 0);
    tk_jcp_reply_printf(out, "[Success]mode=%d;openlightlux=%d;closelightlux=%d;\r\n", p.light_capability,
                        p.on_sensitivity, p.off_sensitivity);
}

void tk_jcp_lightcfg_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    tk_photosensitive_parm stored{};
    tk_api_get_photosensitive_parm(&stored, 0);
    tk_jcp_opts o = tk_jcp_opts_of(rq.text);
    // The list shows the on-sensitivity as openlightlux: that value sent back
    // changes nothing (it is no choice of mode, whatever the timed or forced
    // mode the record holds). Another chooses the mode: 100 forced night, 50
    // automatic, 0 or 1 forced day; any other is one this set cannot hold.
    tk_photosensitive_parm req{};
    int lux = 0;
    if (tk_jcp_changed(o, "-openlightlux ", stored.on_sensitivity, &lux)) {
        int mode = lux == 100 ? 1 : lux == 50 ? 0 : lux == 0 || lux == 1 ? 2 : -1;
        if (tk_jcp_check(o, mode >= 0, "openlightlux")) {
            req.has_ircut_mode = 1;
            req.ircut_mode = mode;
        }
    }
    tk_jcp_fixed(o, "-mode ", stored.light_capability);
    tk_jcp_fixed(o, "-closelightlux ", stored.off_sensitivity);
    if (!o.ok || tk_api_set_photosensitive_parm(&req) != 0)
        return tk_jcp_reply_text(out, TK_JCP_ERROR);
    tk_jcp_reply_text(out, TK_JCP_OK);
}
