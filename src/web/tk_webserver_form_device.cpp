// The device and network actions: the device name, reset and reboot (one time
// or a weekly plan), the wired network with the web port, and the 4G mode.
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_setting_limits.h"
#include "tk_webserver.h"
#include "tk_webserver_action.h"
#include "webs.h"

#include <cctype>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int SECONDS_PER_HOUR = 3600;

// One or two digits, at most max.
bool clock_field(const char **text, int max, int *value)
{
    int digits = 0;
    *value = 0;
    for (; digits < 2 && isdigit((unsigned char)**text); digits++, (*text)++)
        *value = *value * 10 + (**text - '0');
    return digits > 0 && *value <= max;
}

// "H:M", hours 0..23 and minutes 0..59: the seconds of the day, or -1.
int reboot_time_parse(const char *text)
{
    int hours, minutes;
    if (!clock_field(&text, 23, &hours) || *text++ != ':' || !clock_field(&text, 59, &minutes) || *text)
        return -1;
    return hours * SECONDS_PER_HOUR + minutes * 60;
}

// The weekly reboot plan of the JSON body: at most seven {"reapeatDay", "time"},
// each a weekday of the camera's and a time "H:M". false for anything else:
// the plan is refused whole rather than run at an hour or on a day nobody asked
// for, or cut short.
bool reboot_list_read(const cJSON *list, dev_sys_record *rec)
{
    tk_log_info("get reboot list");
    rec->has_list = 1;
    if (cJSON_GetArraySize(list) > IOT_REBOOT_SLOTS) {
        tk_log_error("reboot plan of more than %d days refused", IOT_REBOOT_SLOTS);
        return false;
    }
    bool fit = true;
    int i = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, list) {
        reboot_day_entry &slot = rec->u.list[i++];
        int32_t day = 0;
        char text[WEBSERVER_TEXT_MAX + 1] = "";
        if (!cJSON_IsObject(item) || !webserver_json_word(item, "reapeatDay", tk_conv_weekday_lookup, &day, &fit) ||
            !webserver_json_text(item, "time", text, sizeof text, &fit) || !fit) {
            tk_log_error("reboot plan entry %d is not {\"reapeatDay\", \"time\"}, refused", i);
            return false;
        }
        slot.day = (uint8_t)day;
        int seconds = reboot_time_parse(text);
        if (seconds < 0) {
            tk_log_error("reboot time \"%s\" refused", text);
            return false;
        }
        slot.seconds = seconds;
    }
    return true;
}

// A port the settings service will take: digits only, one the pages can be served
// and opened on (none of the camera's own, none browsers refuse).
bool web_port_valid(const char *text)
{
    size_t len = strlen(text);
    if (len == 0 || len > 5 || strspn(text, "0123456789") != len)
        return false;
    return tk_limit_web_port_fits(atoi(text)) == 1;
}

// A switch of the record's flags: 0 or 1.
void net_flag(webs *wp, const char *name, net_param_record *rec, uint8_t has_bit, uint8_t value_bit, bool *fit)
{
    int v = 0;
    if (!webserver_form_int(wp, name, &v, fit, 0, 1))
        return;
    rec->flags |= has_bit;
    if (v == 1)
        rec->flags |= value_bit;
}

} // namespace

void sysBasicInfoSet(webs *wp)
{
    dev_sys_record rec = {};
    rec.has_deviceName = 1;
    bool fit = true;
    // The name is all the set carries: without it there is nothing to set. The
    // text "error", which the form lookups take for absent, is a name here.
    bool named = webserver_form_text(wp, "deviceName", rec.u.deviceName, sizeof rec.u.deviceName, &fit);
    if (!named && webs_get_var_bytes(wp, "deviceName", nullptr)) {
        snprintf(rec.u.deviceName, sizeof rec.u.deviceName, "%s", WEBSERVER_ABSENT);
        named = true;
    }
    if (!named) {
        tk_log_error("deviceName absent, refused");
        fit = false;
    }
    if (webserver_refused(wp, fit))
        return;
    webserver_relay(wp, webserver_make_setting_msg(&rec));
}

void sysDevSet(webs *wp)
{
    dev_sys_record rec = {};
    bool fit = true;
    if (webserver_form_field(wp, "rebootForce", &rec.u.num.value, &fit)) {
        rec.has_rebootForce = 1;
    } else if (webserver_form_field(wp, "factory", &rec.u.num.value, &fit)) {
        rec.has_factory = 1;
    } else {
        // The weekly plan is all a body carries: one without it (no body, not
        // JSON, no "list") asks for nothing tovapp could answer.
        cJSON *body = webserver_body_json(wp, &fit);
        const cJSON *list = cJSON_GetObjectItemCaseSensitive(body, "list");
        if (!cJSON_IsArray(list) || !reboot_list_read(list, &rec)) {
            tk_log_error("sysReset: no reboot plan, refused");
            fit = false;
        }
        cJSON_Delete(body);
    }
    if (webserver_refused(wp, fit))
        return;
    webserver_relay(wp, webserver_make_setting_msg(&rec));
}

void netConfigSet(webs *wp)
{
    net_param_record rec = {};
    bool fit = true;
    net_flag(wp, "dhcpEnable", &rec, NET_HAS_DHCP, NET_DHCP, &fit);
    char *texts[] = {rec.ip, rec.mask, rec.gw, rec.DNS};
    const char *names[] = {"ip", "mask", "gw", "DNS"};
    // The request carries the four in one group, an address not sent as an empty
    // text: an empty one is no address.
    for (size_t i = 0; i < 4; i++) {
        if (!webserver_form_text(wp, names[i], texts[i], sizeof rec.ip, &fit))
            continue;
        rec.flags |= NET_HAS_ADDRESSES;
        if (!texts[i][0]) {
            tk_log_error("%s: an empty address", names[i]);
            fit = false;
        }
    }
    net_flag(wp, "selfAdap", &rec, NET_HAS_SELF_ADAP, NET_SELF_ADAP, &fit);
    const char *port = webserver_form_var(wp, "webPort");
    if (webserver_form_int(wp, "webPort", &rec.webPort, &fit))
        rec.flags |= NET_HAS_WEB_PORT;
    tk_log_info("dhcp:%d %s", (rec.flags & NET_DHCP) ? 1 : 0, rec.ip);
    if (webserver_refused(wp, fit))
        return;
    // The page is told why: a port the pages could not be served or opened on.
    char why[128];
    if ((rec.flags & NET_HAS_WEB_PORT) && !tk_limit_web_port_why(rec.webPort, why, sizeof why)) {
        tk_log_error("webPort %s, refused", why);
        webserver_reply_refusal(wp, (std::string("web port ") + why).c_str());
        return;
    }
    iot_msg_setting *msg = webserver_request_new(148);
    if (msg)
        msg->set_net_param(&rec);
    char *reply = nullptr;
    int rc = webserver_relay(wp, msg, &reply);
    char code[32];
    webserver_reply_code(reply, code, sizeof code);
    tk_mem_free(reply);
    // Only a port that tovapp stored: a refused one would make the next start
    // listen where it did before, and the browser would have been told to move.
    if (rc == 0 && strcmp(code, "S0000") == 0 && port && web_port_valid(port) && atoi(port) != webserver_port) {
        tk_log_info("web server reboot =================");
        webserver_finish = 1;
    }
}

void Net4GInfoSet(webs *wp)
{
    net_4g_record rec = {};
    bool fit = true;
    if (webserver_form_int(wp, "netMode", &rec.netMode, &fit))
        rec.mask |= NET4G_NET_MODE;
    tk_log_info("netMode:%d", rec.netMode);
    if (webserver_refused(wp, fit))
        return;
    iot_msg_setting *msg = webserver_request_new(150);
    if (msg)
        msg->set_net_4g_param(&rec);
    webserver_relay(wp, msg);
}
