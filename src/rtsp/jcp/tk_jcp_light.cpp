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

struct light_option {
    const char *name;
    int jcp_light::*field;
};
const light_option kLightOptions[] = {
    {"-irswitchmode ", &jcp_light::irswitchmode},   {"-beginhour ", &jcp_light::beginhour},
    {"-beginmin ", &jcp_light::beginmin},           {"-endhour ", &jcp_light::endhour},
    {"-endmin ", &jcp_light::endmin},               {"-lightcontrol ", &jcp_light::lightcontrol},
    {"-openlightlux ", &jcp_light::openlightlux},   {"-closelightlux ", &jcp_light::closelightlux},
    {"-lightgrade ", &jcp_light::lightgrade},       {"-autolighten ", &jcp_light::autolighten},
    {"-lightsuppress ", &jcp_light::lightsuppress}, {"-whitectrl ", &jcp_light::whitectrl},
    {"-irledctrl ", &jcp_light::irledctrl},         {"-shinemode ", &jcp_light::shinemode},
    {"-whitetime ", &jcp_light::whitetime},
};

// The stored record in the tool's form with the request's options over it.
jcp_light parse(const std::string &text, const tk_photosensitive_parm &p)
{
    jcp_light j = to_jcp(p);
    for (const light_option &o : kLightOptions)
        if (!tk_jcp_opt_int(text, o.name, &(j.*o.field)))
            printf("===>>>error: [%s_L%d]\n", __func__, __LINE__);
    return j;
}

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A byte field of the record: values outside lo..hi keep the stored one.
void put(uint8_t *has, int *field, int v, int lo, int hi)
{
    if (in(v, lo, hi)) {
        *has = 1;
        *field = v;
    } else {
        tk_log_error("lightextcfg: %d out of %d..%d, kept", v, lo, hi);
    }
}

void store(tk_photosensitive_parm &p)
{
    if (tk_api_set_photosensitive_parm(&p) != 0)
        tk_log_error("tk_api_set_photosensitive_parm failed");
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
    tk_photosensitive_parm p{};
    tk_api_get_photosensitive_parm(&p, 0);
    jcp_light j = parse(rq.text, p);
    if (j.irswitchmode == 3) {
        if (in(j.beginhour, 0, 23) && in(j.beginmin, 0, 59) && in(j.endhour, 0, 23) && in(j.endmin, 0, 59)) {
            int start = j.beginhour * 3600 + j.beginmin * 60, end = j.endhour * 3600 + j.endmin * 60;
            if (start != end) {
                p.has_ircut_mode = p.has_timer = 1;
                p.ircut_mode = 3;
                p.timer_start = start;
                p.timer_end = end;
            }
        } else {
            tk_log_error("lightextcfg: timer window out of range, kept");
        }
    } else {
        static const int kControlToMode[3] = {1, 0, 2};
        if (in(j.lightcontrol, 0, 2)) {
            p.has_ircut_mode = 1;
            p.ircut_mode = kControlToMode[j.lightcontrol];
        }
        put(&p.has_on_sensitivity, &p.on_sensitivity, j.openlightlux, 0, 255);
        put(&p.has_off_sensitivity, &p.off_sensitivity, j.closelightlux, 0, 255);
        put(&p.has_auto_adj, &p.auto_adj, j.autolighten, 0, 1);
        put(&p.has_brightness, &p.brightness, j.lightgrade, 0, 100);
        put(&p.has_fill_duration, &p.fill_duration, j.whitetime, 0, 255);
        if (in(j.shinemode, 0, 2)) {
            p.has_fill_mode = 1;
            p.fill_mode = j.shinemode;
        }
    }
    store(p);
    tk_api_plan_set_sysset(1, p.timer_start, p.timer_end);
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
    tk_photosensitive_parm p{};
    tk_api_get_photosensitive_parm(&p, 0);
    jcp_light j = parse(rq.text, p);
    // Only the on-sensitivity counts: 100 forced night, 50 automatic, 1 or less forced day.
    int mode = j.openlightlux == 100 ? 1 : j.openlightlux == 50 ? 0 : j.openlightlux <= 1 ? 2 : -1;
    if (mode >= 0) {
        p.has_ircut_mode = 1;
        p.ircut_mode = mode;
    }
    store(p);
    tk_jcp_reply_text(out, TK_JCP_OK);
}
