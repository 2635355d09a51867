// The white-light task "photosensitive_task_ex": flashes the white light on a
// manual alarm, loads the high-gain tuning files some products have, and dims
// the white light of a full-colour night by the scene's brightness.
#include "tk_daynight_internal.h"
#include "tk_hdi_board.h"
#include "tk_hdi_isp.h"

#include "tk_log.h"
#include "tk_os.h"

#include <algorithm>

namespace {

// The first poll comes after 15 s, then one every 100 ms; a flash toggles every 500 ms.
const unsigned kStartMs = 15000, kPollMs = 100, kFlashMs = 500;
const int kHighGain = 12800;

struct white_task {
    tk_dn_product p{};
    bool night_iq_loaded = false, day_iq_loaded = false;
};

// A nonzero result from photosensitive query 2 is taken as the white light being off.
bool white_off(void)
{
    int off = 0;
    tk_hdi_photosensitive_get(2, &off);
    return off != 0;
}

void white_set(int level)
{
    tk_dn_notify(2, 1, level);
    tk_hdi_white_led_set_level(0, level);
}

// Waits 2 s, then toggles between 100 and 0 every 500 ms for the fill seconds (30 s gives 60 half
// periods). Afterwards it restores 0 or 99, as read before the flash. Clearing the flag lets both
// tasks resume.
void manual_flash(void)
{
    tk_dn_shared &s = tk_dn();
    if (!tk_dn_sleep(2000))
        return;
    bool was_off = white_off();
    tk_log_info("!!!!! %s_%d g_tovmanualalarm=%d\n", __func__, __LINE__, (int)s.manual_alarm);
    int half_periods = tk_dn_fill_seconds(s.fill_duration) * 1000 / (int)kFlashMs;
    for (int i = 0; i < half_periods; i++) {
        tk_hdi_white_led_set_level(0, i % 2 == 0 ? 100 : 0);
        if (!tk_dn_sleep(kFlashMs))
            break;
    }
    tk_hdi_white_led_set_level(0, was_off ? 0 : 99);
    s.manual_alarm = TK_DN_REQUEST_IDLE;
}

// Dark and bright limits of the automatic dimming.
void dim_limits(const tk_dn_product &p, int *dark, int *bright)
{
    static const struct {
        int cap1, dark, bright;
    } rows[] = {{4, -26500, 56836}, {5, -25100, 57036}, {3, -38000, 37536}, {1, -38000, 57836}};
    for (auto &r : rows)
        if (p.cap1 == r.cap1) {
            *dark = r.dark;
            *bright = r.bright;
            return;
        }
    bool kinds_12_13 = p.kind == 12 || p.kind == 13;
    *dark = kinds_12_13 ? -38000 : -25000;
    *bright = kinds_12_13 ? 52536 : 58836;
}

void auto_dim(const white_task &t, int bv)
{
    // One step per poll: +1 at or below dark up to 100, -1 at or above bright down to 20 or 3. At
    // 100 ms, a climb from 3 to 100 takes about 10 s. At 100, capability 1 of 2 loads a tuning
    // file after 1 s.
    tk_dn_shared &s = tk_dn();
    int dark, bright;
    dim_limits(t.p, &dark, &bright);
    int b = s.auto_brightness;
    if (bv <= dark && b < 100) {
        s.auto_brightness = ++b;
        tk_log_info("++++++++++++++++++++++++++++++++++++  {%s_%d} on=[%d ]m_light_brightness=[%d] bv=%d\n", __func__,
                    __LINE__, 1, b, bv);
        white_set(b);
        if (b == 100 && t.p.cap1 == 2 && tk_dn_sleep(1000))
            tk_hdi_isp_set_iq(t.p.kind == 16 ? 14 : 3);
    } else if (bv >= bright) {
        int floor = t.p.kind == 12 || t.p.kind == 13 ? 20 : 3;
        if (b <= floor)
            return;
        s.auto_brightness = --b;
        tk_log_info("----------------------------------  {%s_%d} off=[%d],m_light_brightness=[%d] bv=[%d] \n", __func__,
                    __LINE__, 0, b, bv);
        white_set(b);
    }
}

// Without auto adjust the user's brightness holds; a change applies while the
// white light is on (a dark light is never switched on by a brightness change).
void user_brightness(const white_task &t, int bv)
{
    // last_brightness changes only while the light is on, so a change made in the dark applies
    // when the light next comes on. Kinds 12 and 13 raise 1 to 19 up to 20.
    tk_dn_shared &s = tk_dn();
    int b = s.brightness;
    if (b == s.last_brightness || white_off())
        return;
    s.last_brightness = b;
    if ((t.p.kind == 12 || t.p.kind == 13) && b >= 1 && b <= 19)
        b = 20;
    tk_log_info("@@@@  {%s_%d} on=[%d ] m_light_brightness0=[%d] bv=%d\n", __func__, __LINE__, 1, b, bv);
    white_set(b);
}

// The tuning files some products load in high gain; true when the poll ends here.
bool high_gain(white_task &t, int gain)
{
    // With infrared on (query 1 zero), listed products load file 4 once at high gain, and the poll
    // always ends. With infrared off, only forced day stops dimming. Each load flag is never
    // cleared, so each file loads at most once per task run.
    int ir_off = 0;
    tk_hdi_photosensitive_get(1, &ir_off);
    if (!ir_off) {
        bool product = t.p.cap1 == 2 && (t.p.kind == 18 || t.p.kind == 11 || t.p.kind == 14);
        if (gain >= kHighGain && product && !t.night_iq_loaded) {
            t.night_iq_loaded = true;
            tk_hdi_isp_set_iq(4);
        }
        return true;
    }
    if (tk_dn().ircut_mode != TK_DN_MODE_DAY)
        return false;
    if (gain >= kHighGain && !t.day_iq_loaded) {
        int iq = t.p.cap1 == 2 ? (t.p.kind == 16 ? 14 : 3) : t.p.kind == 20 ? 15 : -1;
        t.day_iq_loaded = true;
        if (iq >= 0)
            tk_hdi_isp_set_iq(iq);
    }
    return true;
}

} // namespace

void tk_dn_white_task(void *)
{
    tk_dn_shared &s = tk_dn();
    white_task t;
    t.p = tk_dn_product_now();
    if (!tk_dn_sleep(kStartMs))
        return;
    // A manual alarm takes the whole poll. Otherwise, with auto adjust on and the white light on,
    // the light is dimmed by BV; with it off, the user's brightness is followed.
    while (tk_dn_sleep(kPollMs)) {
        if (s.manual_alarm == TK_DN_MANUAL_ALARM) {
            manual_flash();
            continue;
        }
        int dark, gain, bv;
        if (tk_hdi_isp_query_exposure_info(&dark, &gain, &bv) != 0) {
            tk_log_error("!!!!! %s_%d\n", __func__, __LINE__);
            continue;
        }
        if (high_gain(t, gain))
            continue;
        if (s.auto_adj == 1) {
            if (!white_off())
                auto_dim(t, bv);
        } else {
            user_brightness(t, bv);
        }
    }
}
