// Applying one light state: the lights and the filter first (the picture turns
// grey before the filter leaves, so no pink picture is seen), then the tuning
// file, the exposure limit, both GOPs, the filter once more and the anti-flicker
// setting.
#include "tk_daynight_internal.h"
#include "tk_hdi_board.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_venc.h"
#include "tk_img_api.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

namespace {

const int kIrcutDay = 1, kIrcutNight = 0;

// The infrared light to on (0) or off (1), set again up to twice while the board
// reports it otherwise.
void ir_light(int off, unsigned retry_ms)
{
    tk_hdi_irled_set(off);
    for (int i = 0; i < 2; i++) {
        int state = 0;
        tk_hdi_photosensitive_get(1, &state);
        if (state == off)
            return;
        if (!tk_dn_sleep(retry_ms))
            return;
        tk_hdi_irled_set(off);
    }
}

void lights_night_ir(int variant)
{
    tk_log_info("============night=====%d======= \n", variant);
    tk_hdi_isp_set_SetColorToGray(1);
    tk_dn_sleep(400);
    tk_hdi_ircut_switch(0, kIrcutNight);
    tk_hdi_white_led_set_level(0, 0);
    ir_light(0, 1000);
}

void lights_day(int variant)
{
    tk_log_info("============day======%d====== \n", variant);
    tk_hdi_isp_set_SetColorToGray(0);
    tk_hdi_white_led_set_level(0, 0);
    tk_hdi_ircut_switch(0, kIrcutDay);
    ir_light(1, 2000);
}

void lights_night_colour(const tk_dn_product &p)
{
    tk_hdi_isp_set_SetColorToGray(0);
    tk_hdi_ircut_switch(0, kIrcutDay);
    ir_light(1, 1000);
    tk_dn_shared &s = tk_dn();
    int level = s.auto_adj == 1 ? 99 : tk_dn_white_level(&p, s.brightness);
    tk_hdi_white_led_set_level(0, level);
}

// sel 1 the main stream, 0 the sub stream.
int gop_stored(int sel)
{
    int gop = 0;
    if (tk_api_syscfg_get_video_gop_size(sel, &gop, 0) != 0)
        gop = 0;
    return tk_dn_gop_valid(gop);
}

int anti_flicker(void)
{
    int v = tk_img_get_anti_flicker(0);
    return v == 1 || v == 2 ? v : 2;
}

int state_of(int night, int variant)
{
    if (night)
        return variant == 0 ? TK_DN_NIGHT_COLOUR : TK_DN_NIGHT_IR;
    return variant == 1 ? TK_DN_DAY_1 : TK_DN_DAY_2;
}

} // namespace

extern "C" int tk_api_photosensitive_timer(int night, int variant)
{
    int gop_main = gop_stored(1), gop_sub = gop_stored(0), flicker = anti_flicker();
    tk_dn_product p = tk_dn_product_now();
    int state = state_of(night, variant);
    tk_dn_iq iq = tk_dn_iq_select(&p, state);
    tk_dn_shared &s = tk_dn();
    if (state != TK_DN_DAY_2) {
        tk_log_info("======================== TEST  {%s_%d}\n", __func__, __LINE__);
        s.auto_brightness = 99;
        s.last_brightness = 99;
    }
    if (state == TK_DN_NIGHT_IR)
        lights_night_ir(variant);
    else if (state == TK_DN_NIGHT_COLOUR)
        lights_night_colour(p);
    else
        lights_day(variant);
    tk_dn_sleep(2000);

    tk_hdi_isp_set_iq(iq.iq); // a failure is in the persistent log
    tk_dn_sleep(2000);
    if (night || p.sensor != TK_SENSOR_SC200AI)
        tk_hdi_isp_set_ae(iq.shutter_us);
    tk_hdi_venc_set_rc_daynight(1, night ? tk_dn_gop_night(gop_main) : gop_main);
    tk_hdi_venc_set_rc_daynight(2, night ? tk_dn_gop_night(gop_sub) : gop_sub);
    tk_hdi_ircut_switch(0, state == TK_DN_NIGHT_IR ? kIrcutNight : kIrcutDay);
    tk_hdi_isp_set_flicker(flicker);
    tk_log_info("day/night state %d: tuning file %d, shutter %d us", state, iq.iq, iq.shutter_us);
    return 0;
}
