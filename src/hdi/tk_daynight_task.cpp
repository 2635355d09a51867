// The light-sensing task "photosensitive_task": every 200 ms it reads the
// processor's exposure figures and applies the mode in force (automatic with
// hysteresis, forced day or night, or the daily window), and serves the alarm
// flashes of smart night.
#include "tk_daynight_internal.h"
#include "tk_hdi_board.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media_internal.h"
#include "tk_img_api.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tov_time.h"

#include <algorithm>

namespace {

const unsigned kPollMs = 200;
// At 200 ms per poll, more than 50 polls is just over 10 s and more than 5 is just over 1 s. An
// alarm request nobody serves is dropped after 3 polls.
const int kDayPolls = 50, kNightPolls = 50, kNightPollsAtStart = 5, kRequestPolls = 3;

// Task-private state. mode, fill and auto_adj hold the shared settings last seen, so
// follow_settings can spot a change.
struct light_task {
    tk_dn_product p{};
    bool applied = false; // the state below was applied in this mode
    bool night = false;
    int mode = -1, fill = -1, auto_adj = -1;
    tk_dn_count to_night{}, to_day{};
    int request_polls = 0;
};

// Applies day through the callback and the timer call, then records that the light is in day.
void day(light_task &t)
{
    tk_dn_notify(0, 1, 0);
    tk_api_photosensitive_timer(0, 2);
    t.night = false;
}

// Waits the fill duration; a new alarm request starts it again, a manual alarm
// or a stop ends it.
void smart_flash_wait(void)
{
    // ms rises by 100 per sleep, and a new request sets it back to 0 to restart the full wait. For
    // example, duration 30 gives 300 sleeps; a duration above 60 waits 10 s.
    tk_dn_shared &s = tk_dn();
    int seconds = tk_dn_fill_seconds(s.fill_duration);
    for (int ms = 0; ms < seconds * 1000; ms += 100) {
        if (!tk_dn_sleep(100))
            return;
        if (s.manual_alarm == TK_DN_MANUAL_ALARM) {
            tk_log_info("!!5!!! %s_%d g_tovmanualalarm=%d\n", __func__, __LINE__, (int)s.manual_alarm);
            return;
        }
        if (s.request != TK_DN_REQUEST_IDLE) {
            s.request = TK_DN_REQUEST_IDLE;
            ms = 0;
        }
    }
}

// Colour turns the white light on at 99 and stops there. Smart with a pending request flashes
// white, consumes the request and waits, then falls through to infrared. Every other case goes
// straight to infrared.
void night_by_fill(light_task &t)
{
    tk_dn_shared &s = tk_dn();
    t.night = true;
    int fill = s.fill_mode;
    if (fill == TK_DN_FILL_COLOUR) {
        tk_dn_notify(2, 1, 99);
        tk_api_photosensitive_timer(1, 0);
        return;
    }
    if (fill == TK_DN_FILL_SMART && s.request != TK_DN_REQUEST_IDLE) {
        tk_dn_notify(2, 1, 99);
        tk_api_photosensitive_timer(1, 0);
        s.request = TK_DN_REQUEST_IDLE;
        smart_flash_wait();
    }
    tk_dn_notify(1, 0, 0);
    tk_api_photosensitive_timer(1, 1);
}

// Forced and timed modes: apply once per change of the wanted state.
void apply_wanted(light_task &t, bool night)
{
    // follow_settings clears applied, so a change of any setting reapplies.
    if (t.applied && t.night == night)
        return;
    if (night)
        night_by_fill(t);
    else
        day(t);
    t.applied = true;
}

int local_time_of_day(void)
{
    // The seconds written by the relative-time call, cut to a whole minute: 84645 becomes 84600.
    int seconds = 0;
    tov_TIME_utc_to_relative_time(&seconds, nullptr, (uint32_t)(tov_TIME_now_ms() / 1000));
    return seconds - seconds % 60;
}

void auto_by_day(light_task &t, int gain, int bv)
{
    tk_dn_shared &s = tk_dn();
    int needed = s.start_flag ? kNightPollsAtStart : kNightPolls;
    if (tk_dn_count_poll(&t.to_night, tk_dn_night_condition(&t.p, s.on_sensitivity, gain, bv), needed)) {
        tk_log_info("[Normal -> IR] %s_%d\n", __func__, __LINE__);
        // The day count is cleared so the new night counts from zero towards day.
        t.to_day = {};
        night_by_fill(t);
    }
}

void auto_by_night(light_task &t, int bv)
{
    tk_dn_shared &s = tk_dn();
    int fill = s.fill_mode;
    // A pending smart-night alarm is served before any day test.
    if (fill == TK_DN_FILL_SMART && s.request != TK_DN_REQUEST_IDLE) {
        night_by_fill(t); // the alarm flash first
        return;
    }
    int rg_hi, rg_lo, bg_hi, bg_lo;
    if (tk_hdi_isp_get_white_balance_statistics(&rg_hi, &rg_lo, &bg_hi, &bg_lo) != 0)
        return;
    bool colour = fill == TK_DN_FILL_COLOUR;
    tk_dn_off off = tk_dn_off_threshold(&t.p, colour, s.off_sensitivity, s.auto_adj, s.brightness);
    int cond = tk_dn_day_condition(&off, colour, bg_lo, bv);
    if (tk_dn_count_poll(&t.to_day, cond, kDayPolls)) {
        static const char *const lines[] = {"[while -> Normal] %s_%d\n", "[IR -> Normal] %s_%d\n",
                                            "[2 IR -> Normal] %s_%d\n"};
        tk_log_info(lines[fill], __func__, __LINE__);
        t.to_night = {};
        day(t);
        return;
    }
    // While the day condition holds, counting goes on and the night light is left alone. Once it
    // fails, the light is turned on again if it reads off.
    if (cond)
        return;
    int off_state = 0;
    if (colour) {
        tk_hdi_photosensitive_get(2, &off_state);
        if (off_state || s.auto_brightness == 0) {
            tk_dn_notify(2, 1, 99);
            tk_api_photosensitive_timer(1, 0);
        }
    } else {
        tk_hdi_photosensitive_get(1, &off_state);
        if (off_state) {
            tk_dn_notify(1, 0, 0);
            tk_api_photosensitive_timer(1, 1);
        }
    }
}

// A change of mode, fill-light mode or auto adjust makes this poll apply again.
void follow_settings(light_task &t)
{
    // A fill or auto-adjust change while auto and at night reapplies the night light at once. In
    // forced and timed modes the cleared flag makes apply_wanted act.
    tk_dn_shared &s = tk_dn();
    int mode = s.ircut_mode, fill = s.fill_mode, adj = s.auto_adj;
    if (mode != t.mode || fill != t.fill || adj != t.auto_adj) {
        bool mode_changed = mode != t.mode;
        t.mode = mode;
        t.fill = fill;
        t.auto_adj = adj;
        t.applied = false;
        if (!mode_changed && mode == TK_DN_MODE_AUTO && t.night)
            night_by_fill(t);
    }
}

void poll(light_task &t, int gain, int bv)
{
    tk_dn_shared &s = tk_dn();
    follow_settings(t);
    switch (t.mode) {
    case TK_DN_MODE_DAY:
        apply_wanted(t, false);
        break;
    case TK_DN_MODE_NIGHT:
        apply_wanted(t, true);
        break;
    case TK_DN_MODE_TIMER:
        apply_wanted(t, tk_dn_timer_night(local_time_of_day(), s.timer_start, s.timer_end));
        break;
    default:
        if (t.night)
            auto_by_night(t, bv);
        else
            auto_by_day(t, gain, bv);
        break;
    }
    // Auto mode serves the request inside auto_by_night, so only forced and timed nights are
    // handled here.
    if (t.night && t.mode != TK_DN_MODE_AUTO && s.fill_mode == TK_DN_FILL_SMART && s.request != TK_DN_REQUEST_IDLE)
        night_by_fill(t);
    // An alarm request nobody serves (day, or no smart night) does not linger.
    if (s.request != TK_DN_REQUEST_IDLE && ++t.request_polls >= kRequestPolls) {
        s.request = TK_DN_REQUEST_IDLE;
        t.request_polls = 0;
    } else if (s.request == TK_DN_REQUEST_IDLE) {
        t.request_polls = 0;
    }
}

// The stored picture settings, scaled for the sensor.
void picture_reapply(const tk_dn_product &p)
{
    bool gc4653 = p.sensor == TK_SENSOR_GC4653;
    auto scaled = [](int v, int div) { return std::min(100, v * 100 / div); };
    struct tk_api_isp_parm parm;
    parm.brightness = (uint8_t)scaled(std::max(0, tk_img_get_brightness(0)), 250);
    parm.contrast = (uint8_t)scaled(std::max(0, tk_img_get_contrast(0)), gc4653 ? 250 : 192);
    parm.lightness = (uint8_t)scaled(std::max(0, tk_img_get_saturation(0)), gc4653 ? 337 : 329);
    parm.sharpness = (uint8_t)scaled(std::max(0, tk_img_get_sharpness(0)), gc4653 ? 1785 : 625);
    tk_api_isp_parm(&parm);
    tk_hdi_isp_set_Hlc(std::max(0, tk_img_get_hlc(0)) * 100 / (gc4653 ? 130 : 125));
    if (p.sensor == TK_SENSOR_SC200AI || gc4653) {
        tk_hdi_i2c_mirror_flip(0, 0);
        tk_img_set_mirroring(std::max(0, tk_img_get_mirroring(0)));
    }
}

} // namespace

// The settings seen at start become the baseline, and day is applied at once.
void tk_dn_light_task(void *)
{
    tk_dn_shared &s = tk_dn();
    light_task t;
    t.p = tk_dn_product_now();
    tk_log_info("#################### ircut_proc start....mod_flag=[%d]\n", (int)s.start_flag);
    t.mode = s.ircut_mode;
    t.fill = s.fill_mode;
    t.auto_adj = s.auto_adj;
    tk_api_photosensitive_timer(0, 2);
    // Only forced day counts as applied, since day was just set; forced night and timer act on the
    // first poll.
    t.applied = t.mode == TK_DN_MODE_DAY;
    picture_reapply(t.p);
    // The loop also ends once tk_hdi_venc_inited returns false.
    while (tk_dn_sleep(kPollMs) && tk_hdi_venc_inited()) {
        if (s.manual_alarm == TK_DN_MANUAL_ALARM)
            continue; // the white-light task owns the light during a flash
        int dark, gain, bv;
        if (tk_hdi_isp_query_exposure_info(&dark, &gain, &bv) != 0) {
            tk_log_error("!!!!! %s_%d\n", __func__, __LINE__);
            continue;
        }
        poll(t, gain, bv);
    }
    tk_log_error("!!!!! %s_%d\n", __func__, __LINE__);
}
