// The day/night settings record: loading it into the process copy, get and set
// with the product's rules, the small state setters, and the tasks' start and stop.
#include "tk_daynight_internal.h"
#include "tk_hdi_isp.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_api_plan.h"
#include "tk_product.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"

#include <cstring>
#include <initializer_list>

namespace {

long light_task_id = -1, white_task_id = -1;

// Reads one stored setting through a getter that fills *v and returns 0 on success; any other
// return gives fallback instead. For example, a brightness getter that fails yields 80. def is
// passed to the getter unchanged.
int stored(int (*get)(int *, int), int def, int fallback)
{
    int v = 0;
    return get(&v, def) == 0 ? v : fallback;
}

// Reads the fill-light mode as a name and turns it into a mode number. A failed read, or a number
// outside colour to smart (0 to 2), gives infrared.
int stored_fill_mode(int def)
{
    char text[64] = "";
    if (tk_api_syscfg_get_light_fill_mode(text, sizeof text, def) != 0)
        return TK_DN_FILL_IR;
    int mode = tk_conv_night_vision_from_name(text);
    return mode >= TK_DN_FILL_COLOUR && mode <= TK_DN_FILL_SMART ? mode : TK_DN_FILL_IR;
}

// The stored IR-cut mode is kept only between auto and timer (0 to 3); anything else reads as
// auto.
int stored_ircut_mode(void)
{
    int mode = tk_api_syscfg_get_sys_ir_cut_mode();
    return mode >= TK_DN_MODE_AUTO && mode <= TK_DN_MODE_TIMER ? mode : TK_DN_MODE_AUTO;
}

// Used by tk_dn_report while no report function is registered; it only logs.
void report_default(const char *property) { tk_log_info("cloud report %s: not in this build", property); }

} // namespace

// The one state shared by both tasks and the API, built on first use as a function-local static.
tk_dn_shared &tk_dn(void)
{
    static tk_dn_shared s;
    return s;
}

// Sampled again on every call, so each product rule sees the current sensor and capabilities.
tk_dn_product tk_dn_product_now(void)
{
    int sensor = 0;
    tk_hdi_sensor_type_get(&sensor);
    return {sensor, tk_product_cap_get(1), tk_product_cap_get(3), tk_product_kind()};
}

// The callback is copied once, so the null test and the call use the same pointer.
void tk_dn_notify(int kind, int one, int brightness)
{
    tk_photosensitive_cb cb = tk_dn().cb;
    if (cb)
        cb(kind, one, brightness);
}

void tk_dn_report(const char *property)
{
    void (*fn)(const char *) = tk_dn().report;
    (fn ? fn : report_default)(property);
}

// Sleeps first, then tells the caller whether to go on: false once the stop flag is set or the
// task is asked to stop. Both task loops use it as their loop condition.
bool tk_dn_sleep(unsigned ms)
{
    tk_sleep_ms(ms);
    return !tk_dn().stop && !tk_task_stop_requested();
}

extern "C" {

// Loads every stored setting into the shared copy the tasks read, with the same fallbacks as the
// get below (night window 64800 to 21600, i.e. 18:00 to 06:00). The fill mode passes through the
// product rule, so a product with one kind of light holds that mode whatever is stored. A set
// calls this again afterwards.
int tk_api_photosensitive_init(void)
{
    tk_dn_shared &s = tk_dn();
    tk_dn_product p = tk_dn_product_now();
    s.ircut_mode = stored_ircut_mode();
    s.auto_adj = stored(tk_api_syscfg_get_light_auto_adj, 0, 1);
    s.brightness = stored(tk_api_syscfg_get_light_brightness, 0, 80);
    s.on_sensitivity = stored(tk_api_syscfg_get_light_on_sensitivity, 0, 50);
    s.off_sensitivity = stored(tk_api_syscfg_get_light_off_sensitivity, 0, 50);
    s.fill_duration = stored(tk_api_syscfg_get_light_fill_duration, 0, 30);
    s.fill_mode = tk_dn_fill_mode(&p, stored_fill_mode(0));
    s.timer_start = stored(tk_api_syscfg_get_light_timer_start, 0, 64800);
    s.timer_end = stored(tk_api_syscfg_get_light_timer_end, 0, 21600);
    return 0;
}

// Each setter writes one shared field without checks; the light task picks a mode change up on its
// next poll.
void tk_api_photosensitive_set_callback(tk_photosensitive_cb fn) { tk_dn().cb = fn; }
void tk_daynight_report_register(void (*fn)(const char *property)) { tk_dn().report = fn; }
void tk_daynight_light_mode_set(int mode) { tk_dn().ircut_mode = mode; }
void tk_daynight_state_set(int state) { tk_dn().request = state; }
void tk_daynight_manual_alarm_set(int flag) { tk_dn().manual_alarm = flag; }

// Fills the record from storage, not from the shared copy. out is zeroed, then every has_ flag is
// set. def goes to each getter, and a failed read gives the same fallback as init.
int tk_api_get_photosensitive_parm(tk_photosensitive_parm *out, int def)
{
    if (!out) {
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
        return TK_ERR_FAIL;
    }
    tk_dn_product p = tk_dn_product_now();
    memset(out, 0, sizeof *out);
    // For example, nonzero capabilities 1 and 3 report 2.
    out->light_capability = tk_dn_light_capability(&p);
    out->has_fill_mode = 1;
    out->fill_mode = tk_dn_fill_mode(&p, stored_fill_mode(def));
    out->has_fill_duration = 1;
    out->fill_duration = (uint8_t)stored(tk_api_syscfg_get_light_fill_duration, def, 30);
    out->has_auto_adj = 1;
    out->auto_adj = (uint8_t)stored(tk_api_syscfg_get_light_auto_adj, def, 1);
    out->has_brightness = 1;
    out->brightness = (uint8_t)stored(tk_api_syscfg_get_light_brightness, def, 80);
    out->has_on_sensitivity = 1;
    out->on_sensitivity = (uint8_t)stored(tk_api_syscfg_get_light_on_sensitivity, def, 50);
    out->has_off_sensitivity = 1;
    out->off_sensitivity = (uint8_t)stored(tk_api_syscfg_get_light_off_sensitivity, def, 50);
    out->has_ircut_mode = 1;
    out->ircut_mode = stored_ircut_mode();
    out->has_timer = 1;
    out->timer_start = stored(tk_api_syscfg_get_light_timer_start, def, 64800);
    out->timer_end = stored(tk_api_syscfg_get_light_timer_end, def, 21600);
    return 0;
}

// Returns 0 on null or on the first failed test, and 1 when every present field lies within its
// limit, the fill mode is one the product keeps, and the night window passes the plan check.
// Absent fields are not tested; the timer has no limit row.
int tk_api_photosensitive_parm_fits(const tk_photosensitive_parm *in)
{
    if (!in)
        return 0;
    const struct {
        uint8_t present;
        tk_limit limit;
        int value;
    } fields[] = {
        {in->has_fill_mode, TK_LIMIT_LIGHT_FILL_MODE, in->fill_mode},
        {in->has_fill_duration, TK_LIMIT_LIGHT_DURATION, in->fill_duration},
        {in->has_auto_adj, TK_LIMIT_LIGHT_AUTO_ADJ, in->auto_adj},
        {in->has_brightness, TK_LIMIT_LIGHT_BRIGHTNESS, in->brightness},
        {in->has_on_sensitivity, TK_LIMIT_LIGHT_ON_SENSITIVITY, in->on_sensitivity},
        {in->has_off_sensitivity, TK_LIMIT_LIGHT_OFF_SENSITIVITY, in->off_sensitivity},
        {in->has_ircut_mode, TK_LIMIT_LIGHT_DAYNIGHT_MODE, in->ircut_mode},
    };
    for (const auto &f : fields)
        if (f.present && !tk_limit_fits(f.limit, f.value))
            return 0;
    // A product whose lights allow one mode only keeps that one: another would
    // be answered and not held.
    tk_dn_product p = tk_dn_product_now();
    // For example, capability 1 of 3 turns every set into colour, so a request for infrared (1)
    // differs and is refused.
    if (in->has_fill_mode && tk_dn_fill_mode_for_set(&p, in->fill_mode) != in->fill_mode) {
        tk_log_error("fill light mode %d is not one this camera's lights have, refused", in->fill_mode);
        return 0;
    }
    if (in->has_timer && !tk_api_plan_times_valid(in->timer_start, in->timer_end)) {
        tk_log_error("night window [%d-%d] is not a period of the day, refused", in->timer_start, in->timer_end);
        return 0;
    }
    return 1;
}

// Nothing is stored unless the whole record fits. After that, only present fields are written, and
// init reloads the shared copy.
int tk_api_set_photosensitive_parm(const tk_photosensitive_parm *in)
{
    if (!in) {
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
        return TK_ERR_FAIL;
    }
    if (!tk_api_photosensitive_parm_fits(in))
        return TK_ERR_FAIL;
    tk_dn_product p = tk_dn_product_now();
    if (in->has_fill_mode) {
        // After the fit check the mapped mode equals the request. With no name for the mode
        // nothing is stored, but the report is still sent.
        const char *name = tk_conv_night_vision_name(tk_dn_fill_mode_for_set(&p, in->fill_mode));
        if (name)
            tk_api_syscfg_set_light_fill_mode(name);
        tk_dn_report("FillLight");
    }
    if (in->has_fill_duration) {
        tk_api_syscfg_set_light_fill_duration(in->fill_duration);
        tk_dn_report("FillLight");
    }
    if (in->has_auto_adj)
        tk_api_syscfg_set_light_auto_adj(in->auto_adj);
    if (in->has_brightness)
        tk_api_syscfg_set_light_brightness(in->brightness);
    if (in->has_on_sensitivity)
        tk_api_syscfg_set_light_on_sensitivity(in->on_sensitivity);
    if (in->has_off_sensitivity)
        tk_api_syscfg_set_light_off_sensitivity(in->off_sensitivity);
    // The range test keeps an out-of-range mode away from storage and from the tasks.
    if (in->has_ircut_mode && in->ircut_mode >= TK_DN_MODE_AUTO && in->ircut_mode <= TK_DN_MODE_TIMER) {
        tk_api_syscfg_set_sys_ir_cut_mode(in->ircut_mode);
        tk_daynight_light_mode_set(in->ircut_mode);
        tk_dn_report("DayNightMode");
    }
    if (in->has_timer) {
        tk_api_syscfg_set_light_timer_start(in->timer_start);
        tk_api_syscfg_set_light_timer_end(in->timer_end);
    }
    // Reload so the shared copy matches storage, including the product-adjusted fill mode.
    tk_api_photosensitive_init();
    tk_log_info("======================== TEST  {%s_%d} %d-%d-%d\n", __func__, __LINE__, (int)tk_dn().fill_mode,
                (int)tk_dn().ircut_mode, (int)tk_dn().brightness);
    return 0;
}

// Returns 0 for null or an absent window, 1 when the stored window cannot be read, and otherwise
// whether either end differs. For example, stored 64800-21600 against 64800-25200 gives 1.
int tk_api_photosensitive_window_changed(const tk_photosensitive_parm *in)
{
    tk_photosensitive_parm now;
    if (!in || !in->has_timer)
        return 0;
    if (tk_api_get_photosensitive_parm(&now, 0) != 0)
        return 1;
    return in->timer_start != now.timer_start || in->timer_end != now.timer_end;
}

// start_flag makes the light task need 5 polls instead of 50 to reach night. stop is cleared first
// so the new tasks' sleeps do not end at once after an earlier stop.
int tk_api_photosensitive_task_start(int start_flag)
{
    tk_dn_shared &s = tk_dn();
    s.start_flag = start_flag;
    s.stop = false;
    if (tk_task_create(&light_task_id, "photosensitive_task", tk_dn_light_task, nullptr, 0, 0x40000, 64) != TK_OK) {
        tk_log_error("tk_task_create ip_time_task 0 erro!");
        light_task_id = -1;
        return TK_ERR_FAIL;
    }
    if (tk_task_create(&white_task_id, "photosensitive_task_ex", tk_dn_white_task, nullptr, 0, 0x40000, 64) !=
        TK_OK) {
        tk_log_error("tk_task_create ip_time_task 1 erro!");
        white_task_id = -1;
        return TK_ERR_FAIL;
    }
    return 0;
}

// stop is set first so both loops leave at their next sleep. Each task with a positive id is then
// cancelled, destroyed and marked -1, so a second call only sets the flag.
void tk_api_photosensitive_stop(void)
{
    tk_dn().stop = true;
    for (long *id : {&light_task_id, &white_task_id}) {
        if (*id > 0) {
            tk_task_cancel(*id);
            tk_task_destroy(*id);
            *id = -1;
        }
    }
}

} // extern "C"
