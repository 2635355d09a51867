// Command dispatch: an iot_msg from the client layer becomes one window message.
// The service name picks a table of commands and the command number a row; the
// row names the window, the code and what the message carries: nothing, single
// values in p2/p3, or a parameter block whose body the row fills. The message
// stays the caller's, so everything a window needs is copied before the post.
#include "tk_app_dispatch.h"
#include "tk_app_dispatch_internal.h"

#include "iot_msg_json.h"
#include "iot_msg_media.h"
#include "iot_msg_setting.h"
#include "tk_app_msg.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_smallwin.h"

#include <cstring>

namespace {

tk_smallwin_word word(int32_t value)
{
    return (tk_smallwin_word)(intptr_t)value;
}

/* Bodies: each fills a block from a message of its service's class. */

typedef void (*body_fn)(iot_msg *msg, tk_app_msg_param *block);

void head_only(iot_msg *, tk_app_msg_param *) {}

void live_body(iot_msg *msg, tk_app_msg_param *block)
{
    auto *live = static_cast<iot_msg_live *>(msg);
    block->body.live.sequence = live->sequence;
    block->body.live.resolution = live->resolution;
}

void speaker_body(iot_msg *msg, tk_app_msg_param *block)
{
    block->body.sequence = static_cast<iot_msg_speaker *>(msg)->sequence;
}

void prebuffer_body(iot_msg *msg, tk_app_msg_param *block)
{
    block->body.sequence = static_cast<iot_msg_pre_event_record *>(msg)->sequence;
}

void password_body(iot_msg *msg, tk_app_msg_param *block)
{
    auto *setting = static_cast<iot_msg_setting *>(msg);
    iot_text_copy(block->body.password.old_password, sizeof block->body.password.old_password, setting->old_password);
    iot_text_copy(block->body.password.new_password, sizeof block->body.password.new_password, setting->new_password);
}

void wifi_body(iot_msg *msg, tk_app_msg_param *block)
{
    auto *setting = static_cast<iot_msg_setting *>(msg);
    iot_text_copy(block->body.wifi.ssid, sizeof block->body.wifi.ssid, setting->ssid);
    iot_text_copy(block->body.wifi.password, sizeof block->body.wifi.password, setting->password);
}

// A deep copy: the message and its vector go when the caller deletes it, the
// list lives until the window releases the block.
void timer_body(iot_msg *msg, tk_app_msg_param *block)
{
    auto *setting = static_cast<iot_msg_setting *>(msg);
    tk_app_timer_body &body = block->body.timer;
    body.timer_enable = setting->timer_enable;
    body.timer_count = setting->timer_count;
    iot_text_copy(body.timer_repeat, sizeof body.timer_repeat, setting->timer_repeat);
    body.timers = tk_list_create(-1);
    if (!body.timers) {
        tk_log_error("malloc error.");
        return;
    }
    tk_app_msg_param_own_timers(block);
    for (const iot_timer_entry &entry : setting->timer_list) {
        auto *copy = static_cast<iot_timer_entry *>(tk_mem_malloc(sizeof entry));
        if (!copy) {
            tk_log_error("malloc error.");
            break;
        }
        *copy = entry;
        if (list_append_data(body.timers, nullptr, copy) != 0) {
            tk_log_error("list_append_data error");
            tk_mem_free(copy);
        }
    }
}

/* Plans: what a row posts when it depends on the message. */

struct post_plan {
    uint32_t code;
    body_fn body;            // nullptr: no block
    tk_smallwin_word p2, p3; // p2 becomes the block when there is one
};
// Adjusts the row's plan; false: nothing to post.
typedef bool (*plan_fn)(iot_msg *msg, post_plan *plan);

bool live_resolution(iot_msg *msg, post_plan *plan)
{
    plan->p2 = word(static_cast<iot_msg_live *>(msg)->resolution);
    return true;
}

bool speaker_sequence(iot_msg *msg, post_plan *plan)
{
    plan->p2 = word(static_cast<iot_msg_speaker *>(msg)->sequence);
    return true;
}

// The in-process setting commands carry one field of the message in p2.
template <auto field> bool setting_value(iot_msg *msg, post_plan *plan)
{
    plan->p2 = word(static_cast<iot_msg_setting *>(msg)->*field);
    return true;
}

bool power_control(iot_msg *msg, post_plan *plan)
{
    auto *setting = static_cast<iot_msg_setting *>(msg);
    plan->p2 = word(setting->power_switch);
    plan->p3 = word(setting->timerenable);
    return true;
}

// A setting message sets one field; the first set one, in this order, decides and
// the rest of the message is ignored. No value: the password change, which needs
// both passwords.
struct setting_field {
    uint32_t code;
    int32_t iot_setting_flat::*value;
};

const setting_field setting_fields[] = {
    {SMM_SYSSET_SET_ASSESS_MODE, &iot_setting_flat::access_mode},
    {SMM_SYSSET_SET_IMAGE_INVERSION, &iot_setting_flat::image_inversion},
    {SMM_SYSSET_SET_PASSWORD, nullptr},
    {SMM_SYSSET_SET_TF_FORMAT, &iot_setting_flat::tf_format},
    {SMM_SYSSET_SET_MD_ENABLE, &iot_setting_flat::md_enable},
    {SMM_SYSSET_SET_MD_LEVEL, &iot_setting_flat::md_level},
};

bool field_is_set(const iot_msg_setting *setting, const setting_field &field)
{
    if (!field.value)
        return setting->old_password[0] && setting->new_password[0];
    return setting->*field.value != IOT_SETTING_UNSET;
}

bool setting_param(iot_msg *msg, post_plan *plan)
{
    auto *setting = static_cast<iot_msg_setting *>(msg);
    for (const setting_field &field : setting_fields) {
        if (!field_is_set(setting, field))
            continue;
        plan->code = field.code;
        plan->body = field.value ? head_only : password_body;
        plan->p3 = field.value ? word(setting->*field.value) : 0;
        return true;
    }
    tk_log_info("---->>tk_app_msg_dispatch: no setting to change, msg_id:%s", msg->get_msg_id());
    return false;
}

bool wifi_config(iot_msg *msg, post_plan *)
{
    if (static_cast<iot_msg_setting *>(msg)->ssid[0])
        return true;
    tk_log_info("---->>tk_app_msg_dispatch: no ssid, msg_id:%s", msg->get_msg_id());
    return false;
}

/* The tables */

struct command_rule {
    int cmd;
    const char *log_name;
    uint16_t window; // 0: logged only
    uint32_t code;
    body_fn body; // nullptr: no block
    plan_fn plan; // nullptr: the row as it stands, p2 = p3 = 0
};

const command_rule live_commands[] = {
    {100, "LIVE_START", TK_WIN_LIVE, SMM_LIVE_START, live_body, nullptr},
    {101, "LIVE_STOP", TK_WIN_LIVE, SMM_LIVE_STOP, nullptr, nullptr},
    {102, "LIVE_REQUEST_IFRAME", TK_WIN_LIVE, SMM_LIVE_REQUEST_IFRAME, nullptr, nullptr},
    {103, "LIVE_SET_RESOLUTION", TK_WIN_LIVE, SMM_LIVE_SET_RESOLUTION, nullptr, live_resolution},
};

const command_rule speaker_commands[] = {
    {110, "SPEAKER_START", TK_WIN_LIVE, SMM_SPEAKER_START, speaker_body, nullptr},
    {111, "SPEAKER_STOP", TK_WIN_LIVE, SMM_SPEAKER_STOP, nullptr, speaker_sequence},
};

const command_rule playback_commands[] = {
    {104, "PLAYBACK_START", TK_WIN_PLAYBACK, SMM_PLAYBACK_START, head_only, nullptr},
    {105, "PLAYBACK_STOP", TK_WIN_PLAYBACK, SMM_PLAYBACK_STOP, nullptr, nullptr},
    {106, "PLAYBACK_PAUSE", TK_WIN_PLAYBACK, SMM_PLAYBACK_PAUSE, nullptr, nullptr},
    {107, "PLAYBACK_RESUME", TK_WIN_PLAYBACK, SMM_PLAYBACK_RESUME, head_only, nullptr},
    {108, "PLAYBACK_GET_LIST", TK_WIN_PLAYBACK, SMM_PLAYBACK_GET_LIST, head_only, nullptr},
    {109, "PLAYBACK_GET_CALENDAR", TK_WIN_PLAYBACK, SMM_PLAYBACK_GET_CALENDAR, head_only, nullptr},
};

const command_rule rtsp_playback_commands[] = {
    {163, "RTSP_PLAYBACK_START", TK_WIN_RTSP_PLAYBACK, SMM_RTSP_PLAYBACK_START, head_only, nullptr},
    {164, "RTSP_PLAYBACK_STOP", TK_WIN_RTSP_PLAYBACK, SMM_RTSP_PLAYBACK_STOP, nullptr, nullptr},
    {165, "RTSP_PLAYBACK_PAUSE", TK_WIN_RTSP_PLAYBACK, SMM_RTSP_PLAYBACK_PAUSE, nullptr, nullptr},
    {166, "RTSP_PLAYBACK_RESUME", 0, 0, nullptr, nullptr},
    {167, "RTSP_PLAYBACK_SEEK", TK_WIN_RTSP_PLAYBACK, SMM_RTSP_PLAYBACK_SEEK, head_only, nullptr},
};

const command_rule alarm_commands[] = {
    {116, "PICTURE_GET_LIST", TK_WIN_ALARM_PIC, SMM_PICTURE_GET_LIST, head_only, nullptr},
    {117, "PICTURE_START", TK_WIN_ALARM_PIC, SMM_PICTURE_START, head_only, nullptr},
};

const command_rule setting_commands[] = {
    {112, "SETTING_PARAM", TK_WIN_SYSSET, 0, nullptr, setting_param},
    {113, "SET_PVR_TIMER", TK_WIN_SYSSET, SMM_SYSSET_SET_PVR_TIMER, timer_body, nullptr},
    {114, "GET_ABILITY", TK_WIN_SYSSET, SMM_SYSSET_GET_ABILITY, head_only, nullptr},
    {115, "GET_CONFIG", TK_WIN_SYSSET, SMM_SYSSET_GET_CONFIG, head_only, nullptr},
    {118, "ALARM_PLAN_GET_LIST", TK_WIN_SYSSET, SMM_SYSSET_GET_ALARM_PLAN, head_only, nullptr},
    {119, "ALARM_PLAN_SET_LIST", TK_WIN_SYSSET, SMM_SYSSET_SET_ALARM_PLAN, timer_body, nullptr},
    {120, "CONFIG_WIFI", TK_WIN_SYSSET, SMM_SYSSET_CONFIG_WIFI, wifi_body, wifi_config},
    {121, "POWER_CONTROL", TK_WIN_SYSSET, SMM_SYSSET_POWER_CONTROL, nullptr, power_control},
    {122, "SET_SPEAKER_VOLUME", TK_WIN_SYSSET, SMM_SYSSET_SPEAKER_VOLUME, nullptr,
     setting_value<&iot_setting_flat::speaker_volume>},
    {123, "SET_MIC_VOLUME", TK_WIN_SYSSET, SMM_SYSSET_MIC_VOLUME, nullptr,
     setting_value<&iot_setting_flat::mic_volume>},
    {124, "SET_WDR_ENABLE", TK_WIN_SYSSET, SMM_SYSSET_WDR_ENABLE, nullptr,
     setting_value<&iot_setting_flat::wdr_enable>},
    {125, "SET_ERROR_LIGHT_SWITCH", TK_WIN_SYSSET, SMM_SYSSET_ERROR_LIGHT_SWITCH, nullptr,
     setting_value<&iot_msg_setting::error_light_switch>},
    {126, "SET_STATUS_LIGHT_SWITCH", TK_WIN_SYSSET, SMM_SYSSET_STATUS_LIGHT_SWITCH, nullptr,
     setting_value<&iot_msg_setting::status_light_switch>},
    {129, "SET_MIC_SWITCH", TK_WIN_SYSSET, SMM_SYSSET_MIC_SWITCH, nullptr,
     setting_value<&iot_setting_flat::mic_switch>},
};

const command_rule prebuffer_commands[] = {
    {127, "PRE_EVENT_RECORD_START", TK_WIN_PREBUFFER, SMM_PREBUFFER_START, prebuffer_body, nullptr},
    {128, "PRE_EVENT_RECORD_STOP", TK_WIN_PREBUFFER, SMM_PREBUFFER_STOP, nullptr, nullptr},
};

template <class T> bool is_a(iot_msg *msg)
{
    return dynamic_cast<T *>(msg) != nullptr;
}

struct service_rule {
    const char *name;
    bool (*is_class)(iot_msg *msg); // the bodies read the message as this class
    bool bare_log;                  // the command's name alone
    const command_rule *commands;
    size_t count;
};

#define COMMANDS(table) table, sizeof table / sizeof table[0]

// In the order the names are compared.
const service_rule services[] = {
    {"live", is_a<iot_msg_live>, false, COMMANDS(live_commands)},
    {"speaker", is_a<iot_msg_speaker>, false, COMMANDS(speaker_commands)},
    {"local_playback", is_a<iot_msg_playback>, false, COMMANDS(playback_commands)},
    {"rtsp_playback", is_a<iot_msg_rtsp_playback>, true, COMMANDS(rtsp_playback_commands)},
    {"alarm", is_a<iot_msg_alarm>, false, COMMANDS(alarm_commands)},
    {"setting", is_a<iot_msg_setting>, false, COMMANDS(setting_commands)},
    {"prebuffer", is_a<iot_msg_pre_event_record>, false, COMMANDS(prebuffer_commands)},
};

const service_rule *find_service(const char *name)
{
    for (const service_rule &s : services)
        if (strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

const command_rule *find_command(const service_rule &service, int cmd)
{
    for (size_t i = 0; i < service.count; i++)
        if (service.commands[i].cmd == cmd)
            return &service.commands[i];
    return nullptr;
}

void log_command(const service_rule &service, const command_rule &rule, const char *msg_id)
{
    if (service.bare_log)
        tk_log_info("IOT_MSG_CMD_NAME_%s", rule.log_name);
    else
        tk_log_info("---->>[IOT_MSG_CMD_NAME_%s] msg_id:%s", rule.log_name, msg_id);
}

// Takes and fills a block when the plan has a body, then posts. A window that does
// not exist or a full ring takes nothing: the block, with any timer list it
// holds, goes back at once.
int post_command(uint16_t window_id, const post_plan &plan, iot_msg *msg, int session)
{
    tk_app_msg_param *block = nullptr;
    tk_smallwin_word p2 = plan.p2;
    if (plan.body) {
        block = tk_app_msg_param_alloc();
        if (!block) {
            tk_log_error("no enough msg number");
            return TK_ERR_FAIL;
        }
        iot_text_copy(block->msg_id, sizeof block->msg_id, msg->get_msg_id());
        plan.body(msg, block);
        p2 = (tk_smallwin_word)block;
    }
    tk_smallwin_window *window = tk_smallwin_find(window_id);
    if (window && tk_smallwin_post_report(window, plan.code, word(session), p2, plan.p3, 0) == 0)
        return TK_OK;
    if (window)
        tk_log_error("---->>tk_app_msg_dispatch: ring full, 0x%x msg_id:%s dropped", plan.code, msg->get_msg_id());
    if (block)
        tk_app_msg_param_release(block);
    return TK_ERR_FAIL;
}

} // namespace

int tk_app_msg_dispatch(const char *service_type, iot_msg *msg, int session_handle)
{
    tk_log_debug("---->>tk_app_msg_dispatch");
    tk_log_debug("session_handle:%d\n", session_handle);
    if (!service_type || !msg || session_handle == -1) {
        tk_log_error("---->>tk_app_msg_dispatch: params error");
        return TK_ERR_PARAM;
    }
    const char *msg_id = msg->get_msg_id();
    int cmd = msg->get_msg_head()->cmd;
    tk_log_info("service_type:%s, get_msg_id:%s, cmd_name:%d", service_type, msg_id, cmd);
    const service_rule *service = find_service(service_type);
    if (!service)
        return TK_ERR_FAIL;
    const command_rule *rule = find_command(*service, cmd);
    if (!rule) {
        tk_log_info("---->>unknown msg_id:%s\n", msg_id);
        return TK_ERR_FAIL;
    }
    log_command(*service, *rule, msg_id);
    if (!rule->window)
        return TK_ERR_FAIL;
    if (!service->is_class(msg)) {
        tk_log_error("---->>tk_app_msg_dispatch: %s command %d in a message of another service, msg_id:%s",
                     service_type, cmd, msg_id);
        return TK_ERR_PARAM;
    }
    post_plan plan = {rule->code, rule->body, 0, 0};
    if (rule->plan && !rule->plan(msg, &plan))
        return TK_ERR_FAIL;
    return post_command(rule->window, plan, msg, session_handle);
}
