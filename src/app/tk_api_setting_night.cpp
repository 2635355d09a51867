// Night-light codes of the web settings service: the day/night record read and
// written through the day/night control, with the night plan beside it. A set
// the camera cannot hold as sent (a number outside the range the page offers, a
// word it does not know, a window that is no period of the day) is refused
// before anything is stored.
#include "tk_api_setting_internal.h"

#include "iot_client.h"
#include "tk_conv.h"
#include "tk_api_plan.h"
#include "tk_daynight.h"
#include "tk_log.h"

namespace {

night_light_record to_record(const tk_photosensitive_parm &p)
{
    night_light_record r = {};
    r.double_light = 1;
    r.light_type = p.light_capability;
    r.has_lightFillMode = p.has_fill_mode;
    r.lightFillMode = p.fill_mode;
    r.has_duration = p.has_fill_duration;
    r.duration = p.fill_duration;
    r.has_autoAdj = p.has_auto_adj;
    r.autoAdj = p.auto_adj;
    r.has_brightness = p.has_brightness;
    r.brightness = p.brightness;
    r.has_onSensitivity = p.has_on_sensitivity;
    r.onSensitivity = p.on_sensitivity;
    r.has_offSensitivity = p.has_off_sensitivity;
    r.offSensitivity = p.off_sensitivity;
    r.has_nightVisionMode = p.has_ircut_mode;
    r.nightVisionMode = p.ircut_mode;
    r.has_time = p.has_timer;
    r.startTime = p.timer_start;
    r.endTime = p.timer_end;
    return r;
}

tk_photosensitive_parm from_record(const night_light_record &r)
{
    tk_photosensitive_parm p = {};
    p.has_fill_mode = r.has_lightFillMode;
    p.fill_mode = r.lightFillMode;
    p.has_fill_duration = r.has_duration;
    p.fill_duration = r.duration;
    p.has_auto_adj = r.has_autoAdj;
    p.auto_adj = r.autoAdj;
    p.has_brightness = r.has_brightness;
    p.brightness = r.brightness;
    p.has_on_sensitivity = r.has_onSensitivity;
    p.on_sensitivity = r.onSensitivity;
    p.has_off_sensitivity = r.has_offSensitivity;
    p.off_sensitivity = r.offSensitivity;
    p.has_ircut_mode = r.has_nightVisionMode;
    p.ircut_mode = r.nightVisionMode;
    p.has_timer = r.has_time;
    p.timer_start = r.startTime;
    p.timer_end = r.endTime;
    return p;
}

// The record's bytes would wrap a larger number into one the day/night control
// takes, and its words fall back to a default: the request is checked as sent.
const tk_setting_key night_keys[] = {
    TK_SET_NUMBER("default", TK_LIMIT_WEB_DEFAULT),
    TK_SET_WORD("lightFillMode", tk_conv_night_vision_lookup),
    TK_SET_NUMBER("duration", TK_LIMIT_LIGHT_DURATION),
    TK_SET_NUMBER("autoAdj", TK_LIMIT_LIGHT_AUTO_ADJ),
    TK_SET_NUMBER("brightness", TK_LIMIT_LIGHT_BRIGHTNESS),
    TK_SET_NUMBER("onSensitivity", TK_LIMIT_LIGHT_ON_SENSITIVITY),
    TK_SET_NUMBER("offSensitivity", TK_LIMIT_LIGHT_OFF_SENSITIVITY),
    TK_SET_WORD("nightVisionMode", tk_conv_daynight_mode_lookup),
};

// A window end the request leaves out (IOT_NIGHT_TIME_KEPT) is the stored one:
// the record has one flag for both ends.
void keep_stored_ends(tk_photosensitive_parm *p)
{
    tk_photosensitive_parm now;
    if (!p->has_timer || (p->timer_start != IOT_NIGHT_TIME_KEPT && p->timer_end != IOT_NIGHT_TIME_KEPT) ||
        tk_api_get_photosensitive_parm(&now, 0) != 0)
        return;
    if (p->timer_start == IOT_NIGHT_TIME_KEPT)
        p->timer_start = now.timer_start;
    if (p->timer_end == IOT_NIGHT_TIME_KEPT)
        p->timer_end = now.timer_end;
}

} // namespace

iot_msg_setting *tk_setting_night_get(const tk_setting_request *req)
{
    tk_photosensitive_parm p;
    int rc = tk_api_get_photosensitive_parm(&p, 0);
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, rc == 0 ? TK_SETTING_OK : TK_SETTING_FAIL);
    if (reply && rc == 0) {
        night_light_record r = to_record(p);
        reply->set_night_light_param(&r);
    }
    return reply;
}

iot_msg_setting *tk_setting_night_set(const tk_setting_request *req)
{
    night_light_record rec = {};
    req->msg->get_night_light_param(&rec);
    bool reset = rec.has_default && rec.default_value != 0;
    if (!tk_setting_keys_fit(req->json, night_keys))
        return tk_setting_refuse(req, "night light");
    tk_photosensitive_parm p = from_record(rec);
    if (reset && tk_api_get_photosensitive_parm(&p, 1) != 0)
        return tk_setting_reply_result(req->reply_code, TK_SETTING_FAIL);
    keep_stored_ends(&p);
    // The window is the night-mode plan's period: one it cannot hold is refused
    // before anything is stored, as is any value the control cannot hold.
    if (!tk_api_photosensitive_parm_fits(&p))
        return tk_setting_refuse(req, "night light");
    bool window_kept = !tk_api_photosensitive_window_changed(&p);
    int rc = tk_api_set_photosensitive_parm(&p);
    // The night plan follows the window: rewritten only when the window changed,
    // so that a form saved unchanged stores nothing different.
    if (rc == 0 && !window_kept) {
        tk_api_plan_set_sysset(1, p.timer_start, p.timer_end);
        iot_client_report_night_mode_plan();
    }
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, rc == 0 ? TK_SETTING_OK : TK_SETTING_FAIL);
    if (reply && reset) {
        night_light_record r = to_record(p);
        reply->set_night_light_param(&r);
    }
    return reply;
}
