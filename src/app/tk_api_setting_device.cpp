// Device requests of the web settings service: the web login, the basic device
// information, and the device-system changes (name, factory reset, reboot, the
// weekly reboot plan, the web password). A reset or reboot is carried out 4 s
// after the request, from the tick service, so that its reply reaches the browser.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "tk_api_client.h"
#include "tk_app_sysset.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_product.h"
#include "tk_syscfg_keys.h"
#include "tov_net.h"
#include "tov_time.h"

#include <atomic>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint32_t kRebootDelayMs = 4000;
const uint32_t kRebootEventDuration = 10; // seconds
const int kRebootArgument = 1;

/* The deferred reset or reboot */

enum deferred_action { DEFER_NONE = 0, DEFER_REBOOT = 1, DEFER_FACTORY = 2 };

std::atomic<int> deferred{DEFER_NONE};
long deferred_slot = -1; // created on the RPC thread at first use

void deferred_fire(long, uintptr_t, int)
{
    int action = deferred.exchange(DEFER_NONE);
    if (action == DEFER_FACTORY) {
        tk_api_flash_data_reset();
        tk_api_sysset_reboot("dev_info_set", __LINE__, TK_REBOOT_QUIET);
    } else if (action == DEFER_REBOOT) {
        tk_api_sysset_reboot("dev_info_set", __LINE__, TK_REBOOT_AFTER_UPGRADE);
    }
}

// The stronger action wins when both were asked for before the timer fired.
void defer(int action)
{
    int old = deferred.load();
    while (old < action && !deferred.compare_exchange_weak(old, action)) {
    }
    if (deferred_slot < 0 && tk_tick_create(&deferred_slot, deferred_fire, 0) != 0) {
        deferred_slot = -1;
        tk_log_error("no timer for the deferred reboot");
        return;
    }
    tk_tick_set(deferred_slot, 1, kRebootDelayMs);
    tk_tick_start(deferred_slot);
}

/* Device basic */

void firmware_version(char *out, size_t size)
{
    char text[32] = "";
    tk_api_syscfg_get_ro_product_sw_ver(text, sizeof text);
    long n = strtol(text, nullptr, 10);
    snprintf(out, size, "V%ld.%.2ld.%.2ld", n / 10000, n % 10000 / 100, n % 100);
}

bool wired_link_up(void)
{
    long link = 0;
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    return link != 0;
}

void rtsp_url(char *out, size_t size)
{
    uint32_t ip = 0, mask, gw, dns1, dns2;
    if (wired_link_up())
        tov_net_get_eth0_config(&ip, &mask, &gw, &dns1, &dns2);
    snprintf(out, size, "rtsp://%lu.%lu.%lu.%lu:554/md0_0", (unsigned long)(ip >> 24), (unsigned long)(ip >> 16 & 255),
             (unsigned long)(ip >> 8 & 255), (unsigned long)(ip & 255));
}

void main_ratio(char *out, size_t size)
{
    char res[64] = "";
    int w = 0, h = 0;
    tk_api_syscfg_get_video_resolution(1, res, sizeof res, 0);
    sscanf(res, "%d*%d", &w, &h);
    snprintf(out, size, "%d:%d", w, h);
}

// The stored reboot plan as weekday and time of day; true when any was read.
bool reboot_plan_read(reboot_day_entry list[IOT_REBOOT_SLOTS])
{
    long count = 0;
    tov_TIMER_count(TOV_TIMER_REBOOT, &count);
    bool any = false;
    for (int i = 0; i < count && i < IOT_REBOOT_SLOTS; i++) {
        TimerRequest request = {};
        uint32_t start = 0, duration = 0;
        if (tov_TIMER_Get_Timer_by_event_index(&request, &start, &duration, TOV_TIMER_REBOOT, i) != 0)
            continue;
        int seconds = 0, weekday = 0;
        tov_TIME_utc_to_relative_time(&seconds, &weekday, start);
        list[i].day = (uint8_t)weekday;
        list[i].seconds = seconds;
        any = true;
    }
    return any;
}

/* Device system */

// A name longer than its field would be stored cut.
iot_msg_setting *set_name(const tk_setting_request *req, const dev_sys_record &rec)
{
    const tk_setting_key name_key[] = {TK_SET_TEXT("deviceName", sizeof rec.u.deviceName - 1)};
    if (!tk_setting_keys_fit(req->json, name_key))
        return tk_setting_refuse(req, "device name");
    tk_log_info("result set dev name:%s", rec.u.deviceName);
    tk_api_syscfg_set_dev_nickname(rec.u.deviceName);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}

// Answered now; the reset or reboot follows once the reply is on its way.
iot_msg_setting *set_factory(const tk_setting_request *req, const dev_sys_record &rec)
{
    tk_log_info("result set reset device:%d", rec.u.num.value);
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (rec.u.num.value)
        defer(DEFER_FACTORY);
    return reply;
}

iot_msg_setting *set_reboot(const tk_setting_request *req, const dev_sys_record &rec)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (rec.u.num.value)
        defer(DEFER_REBOOT);
    return reply;
}

// "H:M", hours 0..23 and minutes 0..59, each a whole number.
bool time_of_day(const char *text)
{
    const char *colon = text ? strchr(text, ':') : nullptr;
    if (!colon || colon - text > 8)
        return false;
    char hours[9] = "";
    memcpy(hours, text, (size_t)(colon - text));
    long long h, m;
    return tk_conv_whole_text(hours, 0, 23, &h) && tk_conv_whole_text(colon + 1, 0, 59, &m);
}

// The request's "list": at most seven entries of a weekday of the camera's and
// a time of day, as sent (the record would read a day it does not know as none
// and "7" as seven o'clock).
bool reboot_list_fits(const cJSON *json)
{
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(json, "list");
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) < 1 || cJSON_GetArraySize(list) > IOT_REBOOT_SLOTS)
        return false;
    const cJSON *item;
    cJSON_ArrayForEach(item, list) {
        const cJSON *day = cJSON_GetObjectItemCaseSensitive(item, "reapeatDay");
        const cJSON *time = cJSON_GetObjectItemCaseSensitive(item, "time");
        if (!cJSON_IsString(day) || !day->valuestring || tk_conv_weekday_lookup(day->valuestring) < 0 ||
            !cJSON_IsString(time) || !time_of_day(time->valuestring))
            return false;
    }
    return true;
}

// The entries replace the old plan whole. A plan with an entry outside
// Monday..Sunday or the day, or without entries, is refused and the old plan
// kept: nothing of it would run as asked.
iot_msg_setting *set_reboot_plan(const tk_setting_request *req, const dev_sys_record &rec)
{
    if (!reboot_list_fits(req->json))
        return tk_setting_refuse(req, "reboot plan: not one to seven days with a time of day each");
    std::vector<tov_timer_entry> plan;
    for (const reboot_day_entry &e : rec.u.list) {
        if (e.day == 0)
            continue; // a slot the list did not fill
        if (!tk_limit_fits(TK_LIMIT_WEEKDAY, e.day) || !tk_limit_fits(TK_LIMIT_DAY_SECONDS, e.seconds))
            return tk_setting_refuse(req, "reboot plan");
        uint32_t start = 0;
        if (tov_TIME_relative_time_to_utc_time(&start, e.seconds, e.day) != 0)
            tk_log_error("tov_TIME_relative_time_to_utc_time failed.");
        plan.push_back({{TOV_TIMER_REBOOT, AUTO_DEFINE_NOTIFY, 1 << (e.day - 1), kRebootArgument, 0}, start,
                        kRebootEventDuration, nullptr});
    }
    bool stored =
        tov_TIMER_replace_kind(TOV_TIMER_REBOOT, plan.data(), (int)plan.size(), reboot_callback, nullptr) == 0;
    return tk_setting_reply_result(req->reply_code, stored ? TK_SETTING_OK : TK_SETTING_FAIL);
}

iot_msg_setting *set_password(const tk_setting_request *req, const dev_sys_record &rec)
{
    tk_setting_login login;
    tk_setting_login_load(&login);
    if (strcmp(rec.u.num.webPasswd, login.passwd) != 0)
        return tk_setting_reply_result(req->reply_code, TK_SETTING_WRONG_PASSWORD);
    login.required = rec.u.num.value;
    snprintf(login.passwd, sizeof login.passwd, "%.15s", rec.u.num.webNewPasswd); // at most 15 characters
    if (tk_setting_login_save(&login) != 0)
        return tk_setting_reply_result(req->reply_code, TK_SETTING_FAIL);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}

typedef iot_msg_setting *(*sys_action)(const tk_setting_request *req, const dev_sys_record &rec);

// Exactly one action: the first whose part the request carries.
const struct {
    uint8_t dev_sys_record::*flag;
    sys_action action;
} sys_actions[] = {
    {&dev_sys_record::has_deviceName, set_name},      {&dev_sys_record::has_factory, set_factory},
    {&dev_sys_record::has_rebootForce, set_reboot},   {&dev_sys_record::has_list, set_reboot_plan},
    {&dev_sys_record::has_webPasswd, set_password},
};

} // namespace

int reboot_callback(TimerNotifyInfo *)
{
    return tk_api_sysset_reboot("reboot_callback", __LINE__, TK_REBOOT_AFTER_UPGRADE);
}

iot_msg_setting *tk_setting_web_login(const tk_setting_request *req)
{
    web_login_record rec = {};
    req->msg->get_web_login(&rec);
    tk_log_info("result username:%s\n", rec.username);
    tk_setting_login login;
    tk_setting_login_load(&login);
    bool refused = login.required && (strcmp(rec.username, login.username) != 0 || strcmp(rec.passwd, login.passwd) != 0);
    return tk_setting_reply_result(req->reply_code, refused ? TK_SETTING_WRONG_PASSWORD : TK_SETTING_OK);
}

iot_msg_setting *tk_setting_dev_basic_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    dev_basic_record rec = {};
    tk_api_syscfg_get_dev_nickname(rec.deviceName, sizeof rec.deviceName);
    tk_product_model_code(rec.deviceModel, sizeof rec.deviceModel);
    firmware_version(rec.firmwareVersion, sizeof rec.firmwareVersion);
    snprintf(rec.serviceVersion, sizeof rec.serviceVersion, "V1.00.00");
    tov_net_get_mac_text(0, rec.wiredMac, sizeof rec.wiredMac);
    tk_api_syscfg_get_ro_product_sn(rec.SN, sizeof rec.SN);
    rtsp_url(rec.url, sizeof rec.url);
    main_ratio(rec.ratio, sizeof rec.ratio);
    rec.streamMode = 0;
    rec.rebootUsed = reboot_plan_read(rec.list) ? 1 : 0;
    int login_mode = 0;
    tk_api_syscfg_get_net_web_login_mode(&login_mode);
    rec.pwdUsed = (uint8_t)login_mode;
    rec.updateDuration = 40;
    reply->set_dev_basic(&rec);
    return reply;
}

iot_msg_setting *tk_setting_dev_sys_set(const tk_setting_request *req)
{
    dev_sys_record rec = {};
    req->msg->get_dev_sys(&rec);
    for (const auto &a : sys_actions)
        if (rec.*a.flag)
            return a.action(req, rec);
    return tk_setting_reply_new(req->reply_code); // nothing asked: no result
}
