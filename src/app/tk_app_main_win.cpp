// The main window (256, "tk_main_win"): system messages become notification
// records for the task "tk_app_alarm_notify"; the window also follows the light
// switches, prepares an upgrade and stops the LED at shutdown.
//
// Everything here runs on the scheduler task "sm", one message at a time, so the
// window's state (shutdown flag, last and online state) needs no lock.
#include "tk_app_main_win.h"
#include "tk_osd_shape.h"

#include "tk_api_ai_alarm.h"
#include "tk_api_ai_control.h"
#include "tk_api_client.h"
#include "tk_app_main.h"
#include "tk_app_media_rtsp.h"
#include "tk_app_msg.h"
#include "tk_app_net.h"
#include "tk_app_net_internal.h"
#include "tk_app_stream.h"
#include "tk_app_sysset.h"
#include "tk_client_hooks.h"
#include "tk_hdi_venc.h"
#include "tk_log.h"
#include "tk_onvif.h"
#include "tk_os.h"
#include "tk_pub.h"
#include "tk_syscall.h"
#include "tk_syscfg_keys.h"
#include "urpc_server.h"

#include <cstdio>
#include <initializer_list>

namespace {

typedef tk_smallwin_word word;

// LED states of the table in tk_app_alarm_notify.cpp.
enum {
    // These values index the LED state table; this window pushes only the twelve listed here, so
    // states 3, 7, 11, 12 and 14 to 16 never come from it.
    LED_OFF = 0,
    LED_STATUS_ON = 1,
    LED_STATUS_10S = 2,
    LED_ERROR_BLINK = 4,
    LED_ERROR_BLINK_10S = 5,
    LED_STARTING = 6,
    LED_UPGRADING = 8,
    LED_CLOUD_ERROR = 9,
    LED_CLOUD_ERROR_10S = 10,
    LED_STREAMING = 13,
    LED_CONNECTING = 17,
    LED_DEVICE_ERROR = 18,
};

// Upgrade preparation: the daemon's queue being full must not hold "sm" for ever.
const long kCommandTimeoutMs = 10000;
// The encoder is marked down and then given this long before the detectors and streams are torn
// down; the wait runs on "sm", so the window handles no other message for these 3 s.
const unsigned kUpgradeEncoderStopMs = 3000;

// Set by SMM_SYS_SHUTDOWN and never cleared in this file; from then on tk_app_main_win_proc drops
// every message and names only SMM_CREATE and SMM_TICK in the log.
bool shutdown_flag;
// The code whose LED the user last saw; a light switch re-posts it so its handler pushes that LED
// again.
uint32_t tk_app_main_last_state;
// Set only by SMM_WIFI_CONNECTED, SMM_CLIENT_CONNECTED and SMM_SYS_START_FINISHED;
// SMM_STREAM_OFFLINE re-posts it so the LED returns from the streaming state.
uint32_t tk_app_main_online_state;

/* Records */

tk_app_alarm_notify_record led_record(int state)
{
    // The field order is action, list, prompt, led_state; list 0 selects the normal list.
    return {TK_NOTIFY_LED, 0, 0, state};
}

tk_app_alarm_notify_record voice_record(int prompt, int list = 0)
{
    // Only the voice bit is set, so the LED state 0 is ignored; list 0 is the normal list and
    // TK_NOTIFY_LIST_HIGH the high one.
    return {TK_NOTIFY_VOICE, list, prompt, 0};
}

// The LED state, with the prompt when there is one (0: none).
tk_app_alarm_notify_record led_voice_record(int state, int prompt)
{
    // Prompt 0 means no prompt, so only the LED bit is set and no empty voice action is queued.
    if (!prompt)
        return led_record(state);
    return {TK_NOTIFY_LED | TK_NOTIFY_VOICE, 0, prompt, state};
}

void push(const tk_app_alarm_notify_record &r)
{
    tk_app_alarm_notify_push(&r); // a failure is logged there; the message is handled anyway
}

// The code is queued to this same window, so its handler runs only after the current handler has
// returned.
void post_self(tk_smallwin_window *win, uint32_t code)
{
    tk_smallwin_post(win, code, 0, 0, 0, 0);
}

bool first_boot(void) { return tk_api_syscfg_get_sys_first_boot() == 1; }
bool status_light_on(void) { return tk_api_syscfg_get_status_light_switch() == 1; }
bool error_light_on(void) { return tk_api_syscfg_get_error_light_switch() == 1; }
bool start_up_finished(void) { return tk_app_boot_completed_pending() != 0; }
// Status light switched on: the steady status state; switched off: the _10S variant.
int status_led(void) { return status_light_on() ? LED_STATUS_ON : LED_STATUS_10S; }

/* Handlers, one per code or range of codes */

struct msg {
    tk_smallwin_window *win;
    uint32_t code;
    word p1, p2;
};

void on_create(const msg &)
{
    tk_log_info("tk_app_sm_main_procedure: SMM_CREATE ");
}

void on_key(const msg &m)
{
    if (m.p1 == SMM_KEY_RESET) {
        tk_log_info("---->> tk_app_main_win_proc: SMM_KEY_RESET");
        post_self(m.win, SMM_SYS_FACTORY_DEFAULT);
    } else if (m.p1 == SMM_KEY_F1) {
        tk_log_info("---->> tk_app_main_win_proc: SMM_KEY_F1");
    }
}

void on_log_only(const msg &) {}

void on_wifi_connected(const msg &m)
{
    // A nonzero p2 drops the message entirely, and neither state is updated.
    if (m.p2)
        return;
    // Prompt 8 plays on the first boot or when p1 is 1; for example, p1 0 after the first boot
    // gives the LED alone.
    int prompt = first_boot() || m.p1 == 1 ? 8 : 0;
    int state = LED_STARTING;
    // Until start-up has finished the LED shows LED_STARTING. Afterwards Wi-Fi alone is not
    // enough: without the client the message becomes SMM_CLIENT_DISCONNECTED, and
    // SMM_WIFI_CONNECTED is not recorded as a state.
    if (start_up_finished()) {
        if (tk_api_client_is_connected() != 1) {
            post_self(m.win, SMM_CLIENT_DISCONNECTED);
            return;
        }
        state = status_led();
    }
    push(led_voice_record(state, prompt));
    // Both states are set, so a light switch or a stream going offline replays this code.
    tk_app_main_last_state = tk_app_main_online_state = SMM_WIFI_CONNECTED;
}

void on_wifi_disconnected(const msg &m)
{
    push(led_record(error_light_on() ? LED_ERROR_BLINK : LED_ERROR_BLINK_10S));
    // Only the last state changes; the online state keeps the last connected code.
    tk_app_main_last_state = m.code;
}

void on_wifi_connecting(const msg &m)
{
    int prompt = 0;
    // p1 2 gives prompt 6, p1 3 gives 7, anything else gives 5; after the first boot, p1 0 gives
    // no prompt at all.
    if (first_boot() || m.p1 != 0)
        prompt = m.p1 == 2 ? 6 : m.p1 == 3 ? 7 : 5;
    push(led_voice_record(LED_CONNECTING, prompt));
}

void on_wifi_connect_failed(const msg &m)
{
    push(led_voice_record(LED_ERROR_BLINK, first_boot() || m.p1 == 1 ? 16 : 0));
}

void on_wifi_getssid_wait(const msg &m)
{
    bool first = first_boot();
    // On the first boot the prompt plays unless p1 is 2; later it plays only when p1 is 1.
    bool prompt = (first && m.p1 != 2) || (!first && m.p1 == 1);
    push(led_voice_record(LED_ERROR_BLINK, prompt ? 4 : 0));
}

// The address goes to the cloud only as a dotted quad written again, so that no
// stored text can break the report's JSON.
void report_address(void)
{
    // Seventeen bytes hold the longest dotted quad, 15 characters, plus the terminator.
    char ip[17] = "";
    tk_api_syscfg_get_network_ip_addr(ip, sizeof ip);
    // No stored address means no report.
    if (!ip[0])
        return;
    char quad[TK_APP_NET_TEXT];
    if (tk_app_net_quad(ip, quad, sizeof quad) != 0) {
        tk_log_error("rw_network_ip_addr is no address, not reported");
        return;
    }
    char text[64];
    // n is the length of the formatted text and is passed with it as the report's size.
    int n = snprintf(text, sizeof text, "{\"IpV4\": \"%s\"}", quad);
    tk_api_client_iot_report_string(2, text, n);
}

void on_client_connected(const msg &m)
{
    // Before start-up has finished, the LED and the address report are skipped, but the state is
    // still recorded so a later replay finds it.
    if (start_up_finished()) {
        push(led_record(status_led()));
        report_address();
    }
    tk_app_main_last_state = tk_app_main_online_state = m.code;
}

void on_client_disconnected(const msg &m)
{
    // The cloud-error LED is shown only while tk_app_net_is_connected returns 0; the ping is
    // requested in every case.
    if (tk_app_net_is_connected() == 0)
        push(led_record(error_light_on() ? LED_CLOUD_ERROR : LED_CLOUD_ERROR_10S));
    tk_app_net_ping_request();
    tk_app_main_last_state = m.code;
}

void on_client_connect_failed(const msg &)
{
    // After the first boot this failure plays nothing.
    if (first_boot())
        push(voice_record(17));
}

void on_welcome(const msg &)
{
    // Only the value 1 silences the greeting; any other value plays prompt 1.
    if (tk_api_syscfg_get_sys_welcome_disable() != 1)
        push(voice_record(1));
}

void on_start_finished(const msg &m)
{
    push(led_record(status_led()));
    tk_app_main_last_state = tk_app_main_online_state = m.code;
}

void on_factory_default(const msg &)
{
    push(voice_record(9));
    // The prompt is queued before the reset starts; push returns without waiting for it to play.
    tk_app_sysset_reset_to_factory_default();
}

void on_alarm(const msg &)
{
    int mode = tk_api_syscfg_get_alm_sound_mode();
    // Mode 0 or below is silent; 1 gives prompt 13 and any other positive mode gives 12, both on
    // the high list.
    if (mode > 0)
        push(voice_record(mode == 1 ? 13 : 12, TK_NOTIFY_LIST_HIGH));
}

void run_background(const char *command)
{
    // A nonzero result, including the 10 s timeout, is only logged; the caller carries on.
    int rc = tk_syscall(TK_SYSCALL_MODE_BACKGROUND, command, kCommandTimeoutMs);
    if (rc != 0)
        tk_log_error("ret:%d", rc);
}

void tk_app_onvif_kill(void)
{
    tk_onvif_stop();
    // The trailing & puts killall in the background of the shell.
    run_background("busybox killall tovrinax_onvif &");
}

void tk_app_webserver_kill(void)
{
    urpc_server_deinit();
    char command[64];
    snprintf(command, sizeof command, "busybox killall %s &", "tkwebserver");
    run_background(command);
}

// Everything that would hold the flash or the chip while the image is written
// stops here; the window returns without waiting for the notification task.
void on_upgrading(const msg &m)
{
    // The upgrading flag is set before anything stops.
    tk_pub_upgrading_set();
    // The upgrade prompt 10 plays only when p1 is 1.
    push(led_voice_record(LED_UPGRADING, m.p1 == 1 ? 10 : 0));
    tk_hdi_venc_mark_uninit();
    tk_sleep_ms(kUpgradeEncoderStopMs);
    // No detector reads the pipeline and no alarm prompts while it goes down.
    tk_api_ai_pd_fd_stop();
    tk_api_ai_aed_stop();
    tk_api_ai_md_stop();
    tk_api_ai_stop_all();
    tk_api_ai_alarm_stop();
    tk_osd_shape_exit();
    tk_client_lv()->deinit();
    tk_app_stream_uninit();
    // Sends signal 35 to every process that pidof finds under this name.
    run_background("pidof tk_srv_syscall | busybox xargs kill -35");
    tk_app_onvif_kill();
    // A nonzero p2 leaves the web server and its RPC server running.
    if (m.p2 == 0)
        tk_app_webserver_kill();
    // RTSP stops last, after the streams that fed it.
    tk_app_media_rtsp_stop();
    tk_log_info("tk_app_main_win_proc: SMM_SYS_UPGRADING end");
}

void on_upgraded(const msg &) { push(voice_record(11)); }
void on_device_info_error(const msg &) { push(led_record(LED_DEVICE_ERROR)); }

void on_stream_online(const msg &m)
{
    if (status_light_on())
        push(led_record(LED_STREAMING));
    tk_app_main_last_state = m.code;
}

void on_stream_offline(const msg &m)
{
    // The recorded online code's handler runs again; the last state is then set by that handler,
    // not here.
    post_self(m.win, tk_app_main_online_state);
}

void on_shutdown(const msg &)
{
    push(led_record(LED_OFF));
    // The LED record is queued before the flag is set, so this handler's own output still goes
    // out.
    shutdown_flag = true;
}

void on_led_off(const msg &) { push(led_record(LED_OFF)); }

bool last_state_in(std::initializer_list<uint32_t> codes)
{
    for (uint32_t c : codes)
        if (c == tk_app_main_last_state)
            return true;
    return false;
}

// A light switched on shows the last state again, switched off puts the LED out.
void light_switch(const msg &m)
{
    // p1 1 re-posts the last state and any other value re-posts SMM_SYS_LED_OFF. For example, the
    // error light switched on after SMM_WIFI_DISCONNECTED re-posts it, and the blinking error LED
    // returns.
    post_self(m.win, m.p1 == 1 ? tk_app_main_last_state : (uint32_t)SMM_SYS_LED_OFF);
}

void on_error_light_switch(const msg &m)
{
    // The error switch acts only while an error state is showing; otherwise the current LED is
    // left alone.
    if (last_state_in({SMM_WIFI_DISCONNECTED, SMM_CLIENT_DISCONNECTED}))
        light_switch(m);
}

void on_status_light_switch(const msg &m)
{
    // The status switch acts only while a connected, started or streaming state is showing.
    if (last_state_in({SMM_WIFI_CONNECTED, SMM_CLIENT_CONNECTED, SMM_SYS_START_FINISHED, SMM_STREAM_ONLINE}))
        light_switch(m);
}

// Prompts 12 to 25 of the sound-and-light alarm and the greetings: high list.
template <int prompt> void on_voice_high(const msg &) { push(voice_record(prompt, TK_NOTIFY_LIST_HIGH)); }
// Normal-list variant of on_voice_high.
template <int prompt> void on_voice(const msg &) { push(voice_record(prompt)); }

struct handler {
    // first and last bound an inclusive range of codes; most entries cover a single code.
    uint32_t first, last;
    const char *name;
    void (*run)(const msg &);
};

const handler handlers[] = {
    {SMM_CREATE, SMM_CREATE, "SMM_CREATE", on_create},
    {SMM_KEY, SMM_KEY, "SMM_KEY", on_key},
    {SMM_TICK, SMM_TICK, "SMM_TICK", on_log_only},
    {SMM_WIFI_CONNECTED, SMM_WIFI_CONNECTED, "SMM_WIFI_CONNECTED", on_wifi_connected},
    {SMM_WIFI_DISCONNECTED, SMM_WIFI_DISCONNECTED, "SMM_WIFI_DISCONNECTED", on_wifi_disconnected},
    {SMM_WIFI_CONNECTING, SMM_WIFI_CONNECTING, "SMM_WIFI_CONNECTING", on_wifi_connecting},
    {SMM_WIFI_CONNECT_FAILED, SMM_WIFI_CONNECT_FAILED, "SMM_WIFI_CONNECT_FAILED", on_wifi_connect_failed},
    {SMM_WIFI_GETSSID_WAIT, SMM_WIFI_GETSSID_WAIT, "SMM_WIFI_GETSSID_WAIT", on_wifi_getssid_wait},
    {SMM_TF_CARD_INSERTED, SMM_TF_CARD_INSERTED, "SMM_TF_CARD_INSERTED", on_log_only},
    {SMM_TF_CARD_REMOVED, SMM_TF_CARD_REMOVED, "SMM_TF_CARD_REMOVED", on_log_only},
    {SMM_TF_CARD_UNFORMATED, SMM_TF_CARD_UNFORMATED, "SMM_TF_CARD_UNFORMATED", on_log_only},
    {SMM_TF_CARD_FULL, SMM_TF_CARD_FULL, "SMM_TF_CARD_FULL", on_log_only},
    {SMM_TF_CARD_FORMAT, SMM_TF_CARD_FORMAT, "SMM_TF_CARD_FORMAT", on_log_only},
    {SMM_TF_CARD_ERROR, SMM_TF_CARD_ERROR, "SMM_TF_CARD_ERROR", on_log_only},
    {SMM_CLIENT_CONNECTED, SMM_CLIENT_CONNECTED, "SMM_CLIENT_CONNECTED", on_client_connected},
    {SMM_CLIENT_DISCONNECTED, SMM_CLIENT_DISCONNECTED, "SMM_CLIENT_DISCONNECTED", on_client_disconnected},
    {SMM_CLIENT_CONNECTE_FAILED, SMM_CLIENT_CONNECTE_FAILED, "SMM_CLIENT_CONNECTE_FAILED",
     on_client_connect_failed},
    {SMM_SYS_WELCOME, SMM_SYS_WELCOME, "SMM_SYS_WELCOME", on_welcome},
    {SMM_SYS_STARTING, SMM_SYS_STARTING, "SMM_SYS_STARTING", on_voice<2>},
    {SMM_SYS_START_FINISHED, SMM_SYS_START_FINISHED, "SMM_SYS_START_FINISHED", on_start_finished},
    {SMM_SYS_FACTORY_DEFAULT, SMM_SYS_FACTORY_DEFAULT, "SMM_SYS_FACTORY_DEFAULT", on_factory_default},
    {SMM_SYS_DEVICE_INFO_ERROR, SMM_SYS_DEVICE_INFO_ERROR, "SMM_SYS_DEVICE_INFO_ERROR", on_device_info_error},
    {SMM_ALARM_FIRST, SMM_ALARM_LAST, "SMM_ALARM_", on_alarm},
    {SMM_SYS_UPGRADING, SMM_SYS_UPGRADING, "SMM_SYS_UPGRADING", on_upgrading},
    {SMM_SYS_UPGRADED, SMM_SYS_UPGRADED, "SMM_SYS_UPGRADED", on_upgraded},
    {SMM_SYS_DI, SMM_SYS_DI, "SMM_SYS_DI", on_voice_high<18>},
    {SMM_STREAM_ONLINE, SMM_STREAM_ONLINE, "SMM_STREAM_ONLINE", on_stream_online},
    {SMM_STREAM_OFFLINE, SMM_STREAM_OFFLINE, "SMM_STREAM_OFFLINE", on_stream_offline},
    {SMM_SYS_SHUTDOWN, SMM_SYS_SHUTDOWN, "SMM_SYS_SHUTDOWN", on_shutdown},
    {SMM_SYS_LED_OFF, SMM_SYS_LED_OFF, "SMM_SYS_LED_OFF", on_led_off},
    {SMM_SYS_ERROR_LIGHT_SWITCH, SMM_SYS_ERROR_LIGHT_SWITCH, "SMM_SYS_ERROR_LIGHT_SWITCH", on_error_light_switch},
    {SMM_SYS_STATUS_LIGHT_SWITCH, SMM_SYS_STATUS_LIGHT_SWITCH, "SMM_SYS_STATUS_LIGHT_SWITCH",
     on_status_light_switch},
    {SMM_ALARM2_FIRST, SMM_ALARM2_LAST, "SMM_ALARM_", on_alarm},
    {SMM_SYS_BYE, SMM_SYS_BYE, "SMM_SYS_BYE", on_voice_high<19>},
    {SMM_SYS_HELLO, SMM_SYS_HELLO, "SMM_SYS_HELLO", on_voice_high<20>},
    {SMM_SYS_WELCOME1, SMM_SYS_WELCOME1, "SMM_SYS_WELCOME1", on_voice_high<21>},
    {SMM_SYS_MONITOR_AREA, SMM_SYS_MONITOR_AREA, "SMM_SYS_MONITOR_AREA", on_voice_high<22>},
    {SMM_SYS_NO_PARKING, SMM_SYS_NO_PARKING, "SMM_SYS_NO_PARKING", on_voice_high<23>},
    {SMM_SYS_DEEP_WATER, SMM_SYS_DEEP_WATER, "SMM_SYS_DEEP_WATER", on_voice_high<24>},
    {SMM_SYS_DANGER_AREA, SMM_SYS_DANGER_AREA, "SMM_SYS_DANGER_AREA", on_voice_high<25>},
    {SMM_SYS_ALARM_SOUND, SMM_SYS_ALARM_SOUND, "SMM_SYS_ALARM_SOUND", on_voice_high<12>},
    {SMM_SYS_PROMPT_SOUND, SMM_SYS_PROMPT_SOUND, "SMM_SYS_PROMPT_SOUND", on_voice_high<13>},
};

const handler *handler_of(uint32_t code)
{
    // The first matching entry wins, in table order, so overlapping ranges resolve to the earlier
    // entry.
    for (const handler &h : handlers)
        if (code >= h.first && code <= h.last)
            return &h;
    return nullptr; // 0x2000001d among others: nothing to do
}

void log_name(const handler &h)
{
    tk_log_info("tk_app_main_win_proc: %s ", h.name);
}

} // namespace

void tk_app_main_win_create(void)
{
    tk_log_info("tk_app_main_win_create ENTER ");
    // Parent 0 and the id TK_WIN_MAIN; every message to this window then goes through
    // tk_app_main_win_proc.
    tk_smallwin_create(0, TK_WIN_MAIN, "tk_main_win", tk_app_main_win_proc);
    tk_log_info("tk_app_main_win_create EXIT ");
}

void tk_app_main_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                          tk_smallwin_word, tk_smallwin_word)
{
    tk_log_info("tk_app_main_win_proc: ENTER ");
    const handler *h = handler_of(code);
    // The lookup comes first so that, during shutdown, SMM_CREATE and SMM_TICK can still be named
    // in the log.
    if (shutdown_flag) {
        tk_log_info("tk_app_main_win_proc shutdown ");
        if (h && (code == SMM_CREATE || code == SMM_TICK))
            log_name(*h);
        return;
    }
    if (!h)
        return;
    log_name(*h);
    // p3 and p4 are unused and dropped here.
    h->run({win, code, p1, p2});
}
