// The per-property setter: one row per thing-model property the camera takes as
// a plain number, with what the number may be (a row of tk_setting_limits.h, in
// the cloud's terms), its action and whether the new value is echoed to the
// cloud. A value is a JSON number or a text of one; it must be a whole number
// within its row, and is checked before anything is applied, so that a set of
// several members is refused whole. The echo and the cache carry the value the
// camera took, as the cloud counts it.
#include "iot_client_property.h"

#include "iot_msg_mask.h"
#include "iot_msg_media.h"
#include "iot_msg_setting.h"
#include "linkkit_api.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_control.h"
#include "tk_api_plan.h"
#include "tk_daynight.h"
#include "tk_log.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>

namespace {

// An action takes a value that fits its row and answers whether it was taken
// (a message for the application may not be made); where the camera keeps
// another value than the cloud sent (a volume in tenths), it leaves in v the one
// it took, in the cloud's terms.
typedef bool (*set_fn)(tk_iot_client *c, int &v);

struct setter_row {
    const char *name;
    tk_limit limit;
    set_fn set;
    bool echo;
};

bool deliver(tk_iot_client *c, int cmd, int32_t iot_msg_setting::*field, int v)
{
    return iot_prop_deliver_setting(c, cmd, [&](iot_msg_setting &m) { m.*field = v; }) == 0;
}

/* Stored settings */

template <int (*SET)(int)> bool store(tk_iot_client *, int &v)
{
    SET(v);
    return true;
}

/* Detection switches and sensitivities */

void pause_alarms(void)
{
    tk_api_ai_md_pause();
    tk_api_ai_bcd_pause();
    tk_api_ai_fd_pause();
    tk_api_ai_pd_pause();
}

bool alarm_switch(tk_iot_client *c, int &v)
{
    tk_api_syscfg_set_alm_enable(v);
    iot_client_post_short("AlarmSwitch", v);
    c->alarm_switch = v;
    if (v != 1) {
        pause_alarms();
        return true;
    }
    // Each detection comes back only when it is switched on of its own.
    if (tk_api_syscfg_get_alm_motion_detect_sensitivity() > 0)
        tk_api_ai_md_resume();
    if (tk_api_syscfg_get_alm_baby_cry_sensitivity() > 0)
        tk_api_ai_bcd_resume();
    if (tk_api_syscfg_get_alm_face_detect_enable() > 0)
        tk_api_ai_fd_resume();
    if (tk_api_syscfg_get_alm_human_shape_detect_enable() > 0)
        tk_api_ai_pd_resume();
    return true;
}

bool alarms_on(const tk_iot_client *c, int v)
{
    return c->alarm_switch == 1 && v > 0;
}

bool motion_sensitivity(tk_iot_client *c, int &v)
{
    int value = v * 20 + 20;
    tk_log_info("---------!!!!!!!!!!!!---md_setting.m_sensitivity:%d", value);
    if (alarms_on(c, v)) {
        tk_api_ai_md_resume();
        // The rest of the record as it is stored; only the sensitivity changes.
        tk_md_setting s = {};
        tk_api_ai_md_get_config(&s);
        s.m_sensitivity = value;
        tk_api_ai_md_set(&s);
    } else {
        tk_api_ai_md_pause();
    }
    tk_api_syscfg_set_alm_motion_detect_sensitivity(v);
    return true;
}

bool cry_sensitivity(tk_iot_client *c, int &v)
{
    tk_api_syscfg_set_alm_baby_cry_sensitivity(v);
    if (alarms_on(c, v)) {
        tk_bcd_setting s = {v <= 2 ? 1 : v == 3 ? 2 : 3};
        tk_api_ai_bcd_set_sensitivity(&s);
        tk_api_ai_bcd_resume();
    } else {
        tk_api_ai_bcd_pause();
    }
    return true;
}

bool face_sensitivity(tk_iot_client *c, int &v)
{
    alarms_on(c, v) ? tk_api_ai_fd_resume() : tk_api_ai_fd_pause();
    tk_api_syscfg_set_alm_face_detect_enable(v);
    return true;
}

// The person switch: the person plan's switch follows it (its held plan stored
// again, which must be one the engine reads), so that switched on it opens.
bool people_sensitivity(tk_iot_client *c, int &v)
{
    bool changes = v != tk_api_syscfg_get_alm_human_shape_detect_enable();
    if (changes && !tk_api_sysset_time_strategy_fits(nullptr, TK_AI_PLAN_HD))
        return false;
    alarms_on(c, v) ? tk_api_ai_pd_resume() : tk_api_ai_pd_pause();
    tk_api_syscfg_set_alm_human_shape_detect_enable(v);
    if (changes && tk_api_sysset_set_time_strategy(nullptr, TK_AI_PLAN_HD, v, tk_api_ai_alarm_timer_start_callback))
        tk_log_error("plan of kind %d not stored", TK_AI_PLAN_HD);
    return true;
}

bool frame_switch(tk_iot_client *, int &v)
{
    tk_log_info("set frame_enable:%d", v);
    tk_api_syscfg_set_face_frame_switch(v);
    tk_api_syscfg_set_people_frame_switch(v);
    tk_api_ai_osd_frame_enable(v);
    return true;
}

/* Picture and streams */

// Stream quality 2, 1, 0 is resolution code 4, 2, 1.
bool video_quality(tk_iot_client *c, int &v)
{
    static const int codes[] = {1, 2, 4};
    int code = codes[v];
    auto *m = static_cast<iot_msg_live *>(create_iot_msg(IOT_MSG_LIVE));
    if (!m) {
        tk_log_error("create_iot_msg failed.");
        return false;
    }
    tk_api_syscfg_set_sys_resolution(code);
    m->set_msg_head("03", "MD031", "00000000", 103, 0, 0);
    m->resolution = code;
    m->sequence = 0;
    printf("to_string:\n%s\n", m->toString());
    iot_client_deliver_msg(c, m);
    return true;
}

// Cloud mode 0 automatic, 1 night, 2 day, 3 timer; the camera's 2, 1, 0, 3.
bool day_night_mode(tk_iot_client *, int &v)
{
    int mode = v == 0 ? 2 : v == 1 ? 1 : v == 3 ? 3 : 0;
    tk_daynight_light_mode_set(mode);
    tk_api_syscfg_set_sys_ir_cut_mode(mode);
    return true;
}

// Recording mode 0 none, 1 on alarms, 2 always: the application's recording
// timer (it stores the mode), whether the number comes alone, among others or as
// a text.
bool record_mode(tk_iot_client *c, int &v)
{
    return iot_prop_deliver_setting(c, 113, [v](iot_msg_setting &m) {
               m.timer_enable = v < 1 ? 0 : 1;
               snprintf(m.timer_repeat, sizeof m.timer_repeat, "%s", v < 1 ? "no-repeat" : v == 1 ? "alarm" : "always");
               tk_log_info("convert pvr:%s", iot_msg_masked_text(m.toString()).c_str());
           }) == 0;
}

bool image_flip(tk_iot_client *c, int &v) { return deliver(c, 112, &iot_msg_setting::image_inversion, v); }

// The cloud counts a volume 0..100, the camera keeps a level 0..10 (the
// microphone's steps): 1..10 is level 1, 91..100 level 10. The application
// stores the level; the cloud hears back the level times ten.
bool volume(tk_iot_client *c, int cmd, int32_t iot_msg_setting::*field, int &v)
{
    int level = (v + 9) / 10;
    if (!deliver(c, cmd, field, level))
        return false;
    v = level * 10;
    return true;
}

bool speaker_volume(tk_iot_client *c, int &v) { return volume(c, 122, &iot_msg_setting::speaker_volume, v); }
bool mic_volume(tk_iot_client *c, int &v) { return volume(c, 123, &iot_msg_setting::mic_volume, v); }
// Switching the microphone on sets its volume afresh: a switch the camera holds
// already (the cloud's view sent back) changes nothing.
bool mic_switch(tk_iot_client *c, int &v)
{
    return v == tk_api_syscfg_get_sys_mic_enable(0) || deliver(c, 129, &iot_msg_setting::mic_switch, v);
}
bool wdr_switch(tk_iot_client *c, int &v) { return deliver(c, 124, &iot_msg_setting::wdr_enable, v); }
bool error_light(tk_iot_client *c, int &v) { return deliver(c, 125, &iot_msg_setting::error_light_switch, v); }
bool status_light(tk_iot_client *c, int &v) { return deliver(c, 126, &iot_msg_setting::status_light_switch, v); }

/* The client and the logs */

bool ota_status(tk_iot_client *c, int &v)
{
    if (v == 1)
        c->auto_upgrade = 0;
    return true;
}

// The program's level 1..5; the kit follows for 1..3.
bool log_level(tk_iot_client *, int &v)
{
    static const int kit_levels[] = {2, 4, 5};
    tk_tbx_set_log_level((unsigned)v);
    if (v <= 3)
        IOT_SetLogLevel(kit_levels[v - 1]);
    return true;
}

bool log_store_mode(tk_iot_client *, int &v)
{
    tk_tbx_set_log_output_mode((unsigned)v);
    return true;
}

const setter_row setters[] = {
    {"StreamVideoQuality", TK_LIMIT_CLOUD_STREAM_QUALITY, video_quality, false},
    {"SubStreamVideoQuality", TK_LIMIT_CLOUD_STREAM_QUALITY, video_quality, false},
    {"DayNightMode", TK_LIMIT_CLOUD_DAYNIGHT_MODE, day_night_mode, true},
    {"AlarmSwitch", TK_LIMIT_CLOUD_SWITCH, alarm_switch, false}, // echoed at once by its action
    {"MotionDetectSensitivity", TK_LIMIT_CLOUD_MOTION_LEVEL, motion_sensitivity, true},
    {"InfantCryDetectSensitivity", TK_LIMIT_CLOUD_CRY_LEVEL, cry_sensitivity, true},
    // Face and person detection switched on or off (their enables).
    {"FaceDetectSensitivity", TK_LIMIT_CLOUD_SWITCH, face_sensitivity, true},
    {"PeopleDetectSensitivity", TK_LIMIT_CLOUD_SWITCH, people_sensitivity, true},
    {"AlarmFrequencyLevel", TK_LIMIT_CLOUD_ALARM_FREQUENCY, store<tk_api_syscfg_set_alm_freq_level>, true},
    {"AlarmSoundLevel", TK_LIMIT_CLOUD_ALARM_SOUND, store<tk_api_syscfg_set_alm_sound_mode>, true},
    // The picture's mirror mode; the application reports the new state.
    {"ImageFlipState", TK_LIMIT_IMG_MIRROR, image_flip, false},
    {"MonitoringMode", TK_LIMIT_CLOUD_SWITCH, store<tk_api_syscfg_set_sys_monitoring_mode>, true},
    {"LensCover", TK_LIMIT_CLOUD_SWITCH, store<tk_api_syscfg_set_ptz_lens_cover>, true},
    {"StorageRecordMode", TK_LIMIT_CLOUD_RECORD_MODE, record_mode, true},
    {"SpeakerVolume", TK_LIMIT_CLOUD_VOLUME, speaker_volume, true},
    {"MicVolume", TK_LIMIT_CLOUD_VOLUME, mic_volume, true},
    {"MicSwitch", TK_LIMIT_AUDIO_MIC_SWITCH, mic_switch, true},
    {"WDRswitch", TK_LIMIT_CLOUD_SWITCH, wdr_switch, true},
    {"FaceFrameSwitch", TK_LIMIT_CLOUD_SWITCH, frame_switch, true},
    {"PeopleFrameSwitch", TK_LIMIT_CLOUD_SWITCH, frame_switch, true},
    {"ShutdownSwitch", TK_LIMIT_CLOUD_SWITCH, store<tk_api_syscfg_set_shutdown_switch>, true},
    {"ErrorLightSwitch", TK_LIMIT_CLOUD_SWITCH, error_light, true},
    {"StatusLightSwitch", TK_LIMIT_CLOUD_SWITCH, status_light, true},
    {"OtaStatus", TK_LIMIT_CLOUD_SWITCH, ota_status, true},
    {"LogLevel", TK_LIMIT_CLOUD_LOG_LEVEL, log_level, false},
    {"LogStoreMode", TK_LIMIT_CLOUD_LOG_STORE, log_store_mode, false},
};

const setter_row *row_of(const char *name)
{
    for (const setter_row &row : setters)
        if (strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

} // namespace

bool iot_prop_setter_fits(const char *name, const cJSON *value, int *v)
{
    const setter_row *row = row_of(name);
    long long n = 0;
    bool fits = false;
    if (row && cJSON_IsNumber(value))
        fits = tk_limit_fits_number(row->limit, value->valuedouble, &n);
    else if (row && cJSON_IsString(value))
        fits = tk_limit_fits_text(row->limit, value->valuestring, &n);
    if (!row)
        // The value of a name the camera does not know stays out of the log: it
        // may be anything, a secret included.
        tk_log_error("set property [%s]: not a property the camera takes", name);
    else if (!fits)
        tk_log_error("set property [%s]: not a value it takes, refused", name);
    else
        *v = (int)n;
    return fits;
}

bool iot_prop_set(tk_iot_client *client, const char *name, int v, int *taken)
{
    const setter_row *row = row_of(name);
    if (!row)
        return false;
    tk_log_info("set property [%s] = [%d]", name, v);
    if (!row->set(client, v))
        return false;
    if (taken)
        *taken = v;
    if (row->echo)
        iot_client_post_short(name, v);
    return true;
}
