// The services of other modules that JCP commands call, with a logged default
// for each until tovapp registers the real one (src/app/tk_app_hooks.cpp).
#include "tk_jcp_internal.h"

#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <atomic>
#include <cstdio>

namespace {

// Until the LAN search protocol gives its texts, the device information stands in.
void device_text_default(int which, char *buf, int len)
{
    // Indexed by which, so the entry order is the order of the device-text numbers; a which
    // outside 0..3 leaves the buffer empty.
    static int (*const kInfo[4])(char *, int) = {tk_api_syscfg_get_ro_product_sw_ver,
                                                 tk_api_syscfg_get_ro_product_dev_name,
                                                 tk_api_syscfg_get_ro_product_model_ver, tk_api_syscfg_get_ro_product_sn};
    if (!buf || len <= 0)
        return;
    // Cleared first, so the caller gets an empty text when which is out of range or the getter
    // fails.
    buf[0] = '\0';
    tk_log_error("jcp: LAN device text %d not wired, device information used", which);
    // A getter that fails may have written part of buf, so it is emptied again.
    if (which >= 0 && which < 4 && kInfo[which](buf, len) != 0)
        buf[0] = '\0';
}
int iframe_default(void)
{
    tk_log_error("jcp: key-frame request not wired");
    // Nonzero, so getiframe logs the failure, though its reply is still success.
    return TK_ERR_FAIL;
}
int report_video_default(void)
{
    tk_log_error("jcp: iot_client_report_video not wired");
    // The report defaults answer 0, unlike the key-frame default.
    return 0;
}
int report_night_default(void)
{
    tk_log_error("jcp: iot_client_report_night_mode_plan not wired");
    return 0;
}
int report_detect_default(int kind)
{
    tk_log_error("jcp: iot_client_report_detect_param(%d) not wired", kind);
    return 0;
}
int report_int_default(const char *name, int value)
{
    tk_log_error("jcp: iot_client_report_int_property %s=%d not wired", name ? name : "", value);
    return 0;
}
int timer_start_default(TimerNotifyInfo *)
{
    tk_log_error("jcp: detection schedule started, alarm start callback not wired");
    return 0;
}

// Aggregate initialisation is positional: this order must match the field order of tk_jcp_hooks.
const tk_jcp_hooks kDefaults = {device_text_default, iframe_default, report_video_default, report_night_default,
                                report_detect_default, report_int_default, timer_start_default};

// Registered once at start-up before the RTSP server runs, read on its thread.
std::atomic<const tk_jcp_hooks *> current{&kDefaults};
// Holds a copy of the caller's table, so the caller's struct need not outlive the registration.
tk_jcp_hooks registered;

// A null entry falls back to the default, so every hook in a registered table can be called.
template <typename T> void pick(T &to, T given, T fallback) { to = given ? given : fallback; }

} // namespace

extern "C" void tk_jcp_hooks_register(const tk_jcp_hooks *h)
{
    // A null table puts back every default.
    if (!h) {
        current = &kDefaults;
        return;
    }
    tk_jcp_hooks n;
    pick(n.device_text, h->device_text, kDefaults.device_text);
    pick(n.acquire_iframe, h->acquire_iframe, kDefaults.acquire_iframe);
    pick(n.report_video, h->report_video, kDefaults.report_video);
    pick(n.report_night_plan, h->report_night_plan, kDefaults.report_night_plan);
    pick(n.report_detect, h->report_detect, kDefaults.report_detect);
    pick(n.report_int, h->report_int, kDefaults.report_int);
    pick(n.alarm_timer_start, h->alarm_timer_start, kDefaults.alarm_timer_start);
    registered = n;
    // The table is built whole in n and copied before current points at it.
    current = &registered;
}

const tk_jcp_hooks &tk_jcp_hooks_get(void)
{
    // Never null: current starts at kDefaults and is only ever set to kDefaults or registered.
    return *current.load();
}
