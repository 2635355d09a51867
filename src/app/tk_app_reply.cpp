// Replies to setting commands: the router picks a builder by the reply's name;
// each reply is an iot_msg_setting with the request's msg_id and result code,
// printed and handed to the requesting session through the client layer.
#include "tk_app_service_win.h"

#include "iot_msg_mask.h"
#include "iot_msg_setting.h"
#include "tk_api_client.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"
#include "tov_time.h"
#include "tov_timer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The rsp value that new_reply writes into each reply's head; setting_reply maps three request
// kinds onto 212, 218 and 219.
enum {
    REPLY_SET_PARAM = 212,  // "TK_SETTING_SET_PARAM_R"
    REPLY_ABILITY = 214,
    REPLY_CONFIG = 215,     // "TK_SETTING_GET_CONFIG_R"
    REPLY_GET_ALARM = 218,  // "TK_SETTING_GET_ALARM_R"
    REPLY_SET_ALARM = 219,  // "TK_SETTING_SET_ALARM_R"
};

// Bit n of a timer's week_flags selects entry n, so week_flags 5 (bits 0 and 2) yields "mon" and
// "wed".
const char *const kWeekdayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// How a reply's text goes to the log: as "msg:", or as it is, the alarm-plan
// replies also to the console. Password values never show (masked).
enum print_as { PRINT_LOG_MSG, PRINT_CONSOLE, PRINT_LOG };

// A reply with its head, msg_id and result code; null (logged) when it cannot be made.
std::unique_ptr<iot_msg_setting> new_reply(int rsp, const tk_app_sysset_reply *request, const char *code)
{
    // The unique_ptr owns the created message, so every return path of the builders releases it.
    std::unique_ptr<iot_msg_setting> msg(static_cast<iot_msg_setting *>(create_iot_msg(IOT_MSG_SETTING)));
    if (!msg) {
        tk_log_error("create_iot_msg failed.");
        return nullptr;
    }
    msg->set_msg_head("03", "MD031", "00000000", 0, rsp, 0);
    msg->set_msg_id(request->msg_id);
    // The request's code is the default result; fill_alarm_plan's code replaces it for the
    // plan-list reply.
    tk_iot_msg_set_result(msg.get(), code);
    return msg;
}

void send_reply(iot_msg_setting *msg, int session, print_as how)
{
    const char *text = msg->toString();
    // Only the printed copy is masked; the session receives the unmasked text.
    std::string shown = iot_msg_masked_text(text);
    // A PRINT_CONSOLE reply goes to the console and also to the log, without the "msg:" prefix.
    if (how == PRINT_CONSOLE)
        printf("to_string:\n%s\n", shown.c_str());
    if (how == PRINT_LOG_MSG)
        tk_log_info("msg:%s\n", shown.c_str());
    else
        tk_log_info("%s", shown.c_str());
    // The +1 sends the terminating NUL with the text.
    tk_api_client_session_send(session, text, (int)strlen(text) + 1);
}

// One stored alarm timer as a list entry: start and end in ms since local
// midnight, the weekday names packed from the first slot, on or off.
iot_timer_entry timer_entry(const TimerRequest &request, uint32_t start, uint32_t duration)
{
    iot_timer_entry t{};
    // Only the time of day is kept: a start whose local time is 08:30:00 gives 30600 s, so s is
    // 30600000 and a 3600 s duration makes e 34200000.
    int seconds_of_day = 0;
    tov_TIME_utc_to_relative_time(&seconds_of_day, nullptr, start);
    t.s = (uint64_t)seconds_of_day * 1000;
    t.e = t.s + (uint64_t)duration * 1000;
    // slot advances only for set days, so the names fill r from index 0 with no gaps.
    int slot = 0;
    for (int day = 0; day < 7; day++)
        if (request.week_flags & (1 << day))
            snprintf(t.r[slot++], sizeof t.r[0], "%s", kWeekdayNames[day]);
    // Only argument 1 reads as "on"; any other value is "off".
    snprintf(t.on_off, sizeof t.on_off, "%s", request.argument == 1 ? "on" : "off");
    return t;
}

// The stored alarm plan into the reply; the result code it earns.
const char *fill_alarm_plan(iot_msg_setting *msg)
{
    long count = 0;
    // If the count call fails, count stays 0, no entries are read and C0500 results.
    const char *code = tov_TIMER_count(TOV_TIMER_ALARM, &count) == 0 ? "C0000" : "C0500";
    msg->timer_enable = 1;
    msg->timer_count = (int32_t)count;
    snprintf(msg->timer_repeat, sizeof msg->timer_repeat, "%s", "optional");
    tk_log_info("alarm timer count :%ld", count);
    for (long i = 0; i < count; i++) {
        TimerRequest request{};
        uint32_t start = 0, duration = 0;
        if (tov_TIMER_Get_Timer_by_event_index(&request, &start, &duration, TOV_TIMER_ALARM, (int)i) != 0) {
            tk_log_error("tov_TIMER_Get_Timer_by_event_index failed.");
            // A timer that cannot be read is left out of the list and the rest still go in.
            continue;
        }
        msg->timer_list.push_back(timer_entry(request, start, duration));
    }
    // Any stored timer yields C0000, even when some entries were skipped; with none, the count
    // call's outcome decides.
    return count > 0 ? "C0000" : code;
}

void setting_reply(const tk_app_sysset_reply *request, int session)
{
    // Only the result and plan kinds are routed here; any other kind, ability and config included,
    // leaves rsp 0 and is logged and dropped.
    static const struct {
        int kind;
        int rsp;
    } kinds[] = {{TK_SYSSET_REPLY_RESULT, REPLY_SET_PARAM},
                 {TK_SYSSET_REPLY_PLAN_LIST, REPLY_GET_ALARM},
                 {TK_SYSSET_REPLY_PLAN_SET, REPLY_SET_ALARM}};
    int rsp = 0;
    for (const auto &k : kinds)
        if (k.kind == request->kind)
            rsp = k.rsp;
    if (rsp == 0) {
        tk_log_error("Not support sysset type\n");
        return;
    }
    std::unique_ptr<iot_msg_setting> msg = new_reply(rsp, request, request->code);
    if (!msg)
        return;
    // Only the plan-list reply carries the alarm plan, and its result code overrides the
    // request's.
    if (rsp == REPLY_GET_ALARM)
        tk_iot_msg_set_result(msg.get(), fill_alarm_plan(msg.get()));
    // The 212 reply is logged with "msg:"; the 218 and 219 replies also go to the console.
    send_reply(msg.get(), session, rsp == REPLY_SET_PARAM ? PRINT_LOG_MSG : PRINT_CONSOLE);
}

// Read-only syscfg values and fixed ones (2.4 GHz Wi-Fi only, wired port, one video stream, fixed
// codec and resolution lists) make up the capabilities.
void ability_reply(const tk_app_sysset_reply *request, int session)
{
    std::unique_ptr<iot_msg_setting> msg = new_reply(REPLY_ABILITY, request, request->code);
    if (!msg)
        return;
    iot_msg_setting &m = *msg;
    m.ptz_type = tk_api_syscfg_get_ro_ptz_type();
    m.ptz_x_max = tk_api_syscfg_get_ro_ptz_position_x_range();
    m.ptz_y_max = tk_api_syscfg_get_ro_ptz_position_y_range();
    m.ptz_x_def = tk_api_syscfg_get_ro_ptz_position_x_def();
    m.ptz_y_def = tk_api_syscfg_get_ro_ptz_position_y_def();
    m.wifi_2_4G = 1;
    m.wifi_5G = 0;
    m.wifi_ap_max = tk_api_syscfg_get_wifi_ap_max();
    m.enthnet = 1;
    m.ir_cut_mode = tk_api_syscfg_get_sys_ir_cut_mode();
    m.speaker = tk_api_syscfg_get_sys_speaker_enable();
    m.mic = tk_api_syscfg_get_sys_mic_enable(0);
    m.white_light_level = tk_api_syscfg_get_sys_white_light_level();
    m.video_stream_max_num = 1;
    m.video_enc_type = {"H264", "H265"};
    m.video_resolution = {"640*480", "1280*720", "1920*1080"};
    m.video_enc_vbr = tk_api_syscfg_get_ro_video_vbr();
    m.audio_enc_type = {"PCM", "G711", "G726"};
    m.audio_channel_num = tk_api_syscfg_get_ro_audio_channel_num();
    m.audio_sample_rate = {"16k"};
    m.audio_bit_depth = tk_api_syscfg_get_ro_audio_bit_depth();
    m.audio_bit_rate = tk_api_syscfg_get_ro_audio_bit_rate();
    send_reply(msg.get(), session, PRINT_LOG);
}

// Current settings; cruise times, card presence and space are always sent as 0.
void config_reply(const tk_app_sysset_reply *request, int session)
{
    std::unique_ptr<iot_msg_setting> msg = new_reply(REPLY_CONFIG, request, request->code);
    if (!msg)
        return;
    iot_msg_setting &m = *msg;
    m.ptz_x = tk_api_syscfg_get_ptz_position_x();
    m.ptz_y = tk_api_syscfg_get_ptz_position_y();
    m.cruise_mode = tk_api_syscfg_get_ptz_cruise_mode();
    m.cruise_interval = tk_api_syscfg_get_ptz_cruise_interval();
    m.cruise_start_time = 0;
    m.cruise_end_time = 0;
    m.access_mode = tk_api_syscfg_get_sys_access_mode();
    m.image_inversion = tk_api_syscfg_get_sys_picture_flip_enable();
    m.tf_inserted = 0;
    m.total_space = 0;
    m.free_space = 0;
    m.md_enable = tk_api_syscfg_get_alm_motion_detect_enable();
    m.md_level = tk_api_syscfg_get_alm_motion_detect_sensitivity();
    send_reply(msg.get(), session, PRINT_LOG);
}

// Names are matched exactly; "setting" covers the three kinds that setting_reply maps.
const struct {
    const char *name;
    void (*build)(const tk_app_sysset_reply *request, int session);
} routes[] = {
    {"setting", setting_reply},
    {"setting_ability_r", ability_reply},
    {"setting_get_config_r", config_reply},
};

} // namespace

void tk_app_iot_reply(const char *name, const tk_app_sysset_reply *request, int session)
{
    // A null name or request, or session -1, sends nothing.
    if (!name || !request || session == -1)
        return;
    // An unknown name matches no route and nothing is sent.
    for (const auto &r : routes)
        if (strcmp(r.name, name) == 0)
            r.build(request, session);
}
