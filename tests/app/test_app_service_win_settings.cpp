// The settings window and its actions on the in-process camera: setting commands
// from the cloud session go through the client layer and the dispatch to the
// window, which applies them; the replies are taken at the client layer's send
// seam and decoded field by field.
#include "service_win_env.h"

#include "iot_msg_setting.h"
#include "tk_app_msg.h"
#include "tk_app_net_internal.h"
#include "tk_app_sysset.h"
#include "tk_hdi_aenc.h"
#include "tk_log.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_root.h"
#include "tov_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Setting commands from the cloud session are driven into the settings window, and each test
// checks what the window stored, what it answered, and what it posted to the main window or
// reported to the cloud. setting_msg builds a command with a number and a msg_id. exchange
// delivers it and requires exactly one reply on the cloud session, decoded and matched to that
// msg_id; no_reply requires none. Tests write known values with the syscfg setters first, so a
// changed value can only come from the command. The environment is registered during static
// initialisation through the comma expression, and the pointer itself stays null.
const testing::Environment *const env = (service_win_env_register(), nullptr);
// The session every setting reply must be addressed to; exchange checks each reply against it.
const int kCloudSession = 1;

// Command numbers used below: 112 set parameters, 113 PVR timer, 114 ability, 115 configuration,
// 118 and 119 get and set alarm plan, 120 Wi-Fi, 121 power, 122 to 126 and 129 value commands. The
// caller hands the message to deliver and never frees it here.
iot_msg_setting *setting_msg(int cmd, const char *msg_id)
{
    auto *m = static_cast<iot_msg_setting *>(create_iot_msg(IOT_MSG_SETTING));
    m->set_msg_head("03", "MD031", "00000000", cmd, 0, 0);
    m->set_msg_id(msg_id);
    return m;
}

// Delivers a setting command from the cloud and returns its one reply, decoded;
// null (and a failure) for any other number of replies.
Json exchange(iot_msg_setting *m)
{
    // The msg_id is taken before delivery so the echo check does not read m after it has been
    // handed over.
    std::string id = m->get_msg_id();
    // Replies left over from earlier commands are dropped, so the count below covers only this
    // command.
    take_replies();
    deliver(kCloudSub, m);
    std::vector<Reply> got = take_replies();
    EXPECT_EQ(got.size(), 1u) << "replies to " << id;
    // Zero or several replies give null, and the callers' ASSERT_NE then stops the test before it
    // reads a reply.
    if (got.size() != 1)
        return nullptr;
    EXPECT_EQ(got[0].session, kCloudSession);
    Json j = parse_reply(got[0]);
    // On a parse failure the raw reply text is printed.
    EXPECT_NE(j, nullptr) << got[0].text;
    if (j) {
        // The reply must echo the request's msg_id, and a failed parse skips these checks.
        EXPECT_EQ(json_str(j.get(), "msg_id"), id);
        EXPECT_EQ(json_str(j.get(), "service_type"), "setting");
    }
    return j;
}

// Sends a command that must not be answered.
void no_reply(iot_msg_setting *m)
{
    // Earlier replies are cleared first, so the emptiness check covers this command alone.
    take_replies();
    deliver(kCloudSub, m);
    EXPECT_TRUE(take_replies().empty());
}

// s and e are ms since local midnight. Days beyond IOT_TIMER_REPEATS are dropped, and snprintf
// truncates each text to its field.
iot_timer_entry entry(uint64_t s, uint64_t e, std::vector<std::string> days, const char *on_off)
{
    // Value-initialisation zeroes the day slots this entry does not fill.
    iot_timer_entry t{};
    t.s = s;
    t.e = e;
    for (size_t i = 0; i < days.size() && i < IOT_TIMER_REPEATS; i++)
        snprintf(t.r[i], sizeof t.r[i], "%s", days[i].c_str());
    snprintf(t.on_off, sizeof t.on_off, "%s", on_off);
    return t;
}

Json set_plan(const std::vector<iot_timer_entry> &plan, const char *id)
{
    // timer_count is taken from the vector, so an empty plan sends a count of 0 and no entries.
    iot_msg_setting *m = setting_msg(119, id);
    m->timer_enable = 1;
    m->timer_count = (int32_t)plan.size();
    snprintf(m->timer_repeat, sizeof m->timer_repeat, "optional");
    m->timer_list = plan;
    return exchange(m);
}

Json get_plan(const char *id)
{
    // Command 118 reads back the stored alarm plan.
    return exchange(setting_msg(118, id));
}

// s, e, days and on_off of each entry of a 218 reply, as one text each.
std::vector<std::string> plan_texts(const cJSON *reply)
{
    std::vector<std::string> out;
    const cJSON *item;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(reply, "timer_list"))
    {
        // For entry(1h, 2h, {"mon","sun"}, "on") this yields "3600000-7200000 " + "mon,sun," + "
        // on", giving "3600000-7200000 mon,sun, on". A reply without timer_list gives an empty
        // vector, because cJSON_ArrayForEach skips a null array.
        std::string t = std::to_string((long long)json_num(item, "s")) + "-" +
                        std::to_string((long long)json_num(item, "e")) + " ";
        for (const std::string &d : json_strs(item, "r"))
            t += d + ",";
        out.push_back(t + " " + json_str(item, "on_off"));
    }
    return out;
}

// The alarm plan's weekly events the engine holds.
int alarm_events()
{
    // The buffer holds every event and week entry, and the min guards against a snapshot count
    // larger than the buffer.
    std::vector<tov_timer_view> views(TOV_TIMER_EVENTS + TOV_TIMER_WEEK_ENTRIES);
    int n = std::min(tov_TIMER_snapshot(views.data(), (int)views.size()), (int)views.size()), count = 0;
    // Only weekly alarm entries are counted, so other timers the engine holds do not change the
    // result.
    for (int i = 0; i < n; i++)
        count += views[i].request.kind == TOV_TIMER_ALARM && views[i].notify_type == EVERYWEEK_NOTIFY;
    return count;
}

std::string stored_password()
{
    // The zeroed buffer keeps the result terminated even if the getter writes nothing.
    char buf[64] = {};
    tk_api_syscfg_get_sys_password(buf, sizeof buf);
    return buf;
}

} // namespace

// Access mode, image inversion and motion detection: stored, and answered with
// 212 and the request's msg_id.
TEST(SettingsWindow, SettingResults)
{
    struct Row {
        const char *name;
        std::function<void(iot_msg_setting *)> fill;
        std::function<int()> stored;
        int value;
    } rows[] = {
        {"access mode", [](iot_msg_setting *m) { m->access_mode = 2; }, [] { return tk_api_syscfg_get_sys_access_mode(); }, 2},
        {"image inversion", [](iot_msg_setting *m) { m->image_inversion = 1; },
         [] { return tk_api_syscfg_get_sys_picture_flip_enable(); }, 1},
        {"md enable", [](iot_msg_setting *m) { m->md_enable = 1; },
         [] { return tk_api_syscfg_get_alm_motion_detect_enable(); }, 1},
        {"md level", [](iot_msg_setting *m) { m->md_level = 3; },
         [] { return tk_api_syscfg_get_alm_motion_detect_sensitivity(); }, 3},
    };
    // Every target is reset to 0, so each row's stored value proves that its command wrote it.
    tk_api_syscfg_set_sys_access_mode(0);
    tk_api_syscfg_set_sys_picture_flip_enable(0);
    tk_api_syscfg_set_alm_motion_detect_enable(0);
    tk_api_syscfg_set_alm_motion_detect_sensitivity(0);
    // Earlier reports are discarded, so the single report checked below comes from these four
    // rows.
    take_reports();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row sends command 112 with one field filled and the same msg_id.
        iot_msg_setting *m = setting_msg(112, "req-result");
        r.fill(m);
        Json j = exchange(m);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(json_str(j.get(), "rsp_name"), "TK_SETTING_SET_PARAM_R");
        EXPECT_EQ(json_str(j.get(), "code"), "C0000");
        EXPECT_EQ(r.stored(), r.value);
    }
    std::vector<Report> reports = take_reports();
    // Of the four settings only image inversion produces a report, carrying the new value 1.
    ASSERT_EQ(reports.size(), 1u) << "the image inversion goes to the cloud";
    EXPECT_EQ(reports[0].type, TK_REPORT_IMAGE_FLIP);
    EXPECT_EQ(reports[0].value, 1);
}

// The password: the shipped default is empty, so the first change takes any old
// password; then a wrong old one is refused and the stored one stays. No password
// reaches the log.
TEST(SettingsWindow, PasswordChange)
{
    // The stored password is reset so the rows start from a known state whatever earlier tests
    // left.
    tk_api_syscfg_set_sys_password("");
    unsigned level = tk_tbx_get_log_level();
    // The log level is changed for this test and restored at the end.
    tk_tbx_set_log_level(3);
    struct Row {
        const char *old_password, *new_password, *code, *stored;
    } rows[] = {
        {"any0ld", "s3cretA", "C0000", "s3cretA"},
        {"wr0ngX", "0ther1", "C0510", "s3cretA"},
        {"s3cretA", "n3wPass", "C0000", "n3wPass"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.old_password);
        iot_msg_setting *m = setting_msg(112, "req-password");
        snprintf(m->old_password, sizeof m->old_password, "%s", r.old_password);
        snprintf(m->new_password, sizeof m->new_password, "%s", r.new_password);
        Json j = exchange(m);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(json_str(j.get(), "rsp_name"), "TK_SETTING_SET_PARAM_R");
        EXPECT_EQ(json_str(j.get(), "code"), r.code);
        EXPECT_EQ(stored_password(), r.stored);
        std::string log = tk_test_log_text();
        // After every row the whole log is searched for every row's passwords, including those not
        // yet sent.
        for (const Row &p : rows) {
            EXPECT_EQ(tk_test_count(log, p.old_password), 0) << p.old_password << " in the log";
            EXPECT_EQ(tk_test_count(log, p.new_password), 0) << p.new_password << " in the log";
        }
    }
    tk_tbx_set_log_level(level);
}

// The ability reply: the fixed values and arrays, and the settings' values.
TEST(SettingsWindow, AbilityReply)
{
    // Read-only and read-write keys are written so these reply fields have known values. The other
    // fields are compared with the getters, since this test does not fix them.
    tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_ptz_type", "2");
    tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_ptz_position_x_range", "355");
    tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_ptz_position_y_range", "90");
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_wifi_ap_max", "7");
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_sys_white_light_level", "3");
    Json j = exchange(setting_msg(114, "req-ability"));
    ASSERT_NE(j, nullptr);
    const cJSON *r = j.get();
    EXPECT_EQ(json_str(r, "rsp_name"), "TK_SETTING_GET_ABILITY_R");
    EXPECT_EQ(json_str(r, "code"), "C0000");
    struct Field {
        const char *key;
        double value;
    } fields[] = {
        {"ptz_type", 2},
        {"ptz_x_max", 355},
        {"ptz_y_max", 90},
        {"ptz_x_def", (double)tk_api_syscfg_get_ro_ptz_position_x_def()},
        {"ptz_y_def", (double)tk_api_syscfg_get_ro_ptz_position_y_def()},
        {"wifi_2.4G", 1},
        {"wifi_5G", 0},
        {"wifi_ap_max", 7},
        {"enthnet", 1},
        {"ir_cut_mode", (double)tk_api_syscfg_get_sys_ir_cut_mode()},
        {"speaker", (double)tk_api_syscfg_get_sys_speaker_enable()},
        {"mic", (double)tk_api_syscfg_get_sys_mic_enable(0)},
        {"white_light_level", 3},
        {"video_stream_max_num", 1},
        {"video_enc_vbr", (double)tk_api_syscfg_get_ro_video_vbr()},
        {"audio_channel_num", (double)tk_api_syscfg_get_ro_audio_channel_num()},
        {"audio_bit_depth", (double)tk_api_syscfg_get_ro_audio_bit_depth()},
        {"audio_bit_rate", (double)tk_api_syscfg_get_ro_audio_bit_rate()},
    };
    // json_num is compared exactly, which holds here because every expected value is a whole
    // number.
    for (const Field &f : fields)
        EXPECT_EQ(json_num(r, f.key), f.value) << f.key;
    EXPECT_EQ(json_strs(r, "video_enc_type"), (std::vector<std::string>{"H264", "H265"}));
    EXPECT_EQ(json_strs(r, "video_resolution"), (std::vector<std::string>{"640*480", "1280*720", "1920*1080"}));
    EXPECT_EQ(json_strs(r, "audio_enc_type"), (std::vector<std::string>{"PCM", "G711", "G726"}));
    EXPECT_EQ(json_strs(r, "audio_sample_rate"), (std::vector<std::string>{"16k"}));
}

// The configuration reply: the settings' values and the fixed zeros.
TEST(SettingsWindow, ConfigReply)
{
    // Position, cruise and alarm settings get distinct values, so a field answered from the wrong
    // setting shows up.
    tk_api_syscfg_single_set(TK_SYSCFG_RW_PTZ, "rw_ptz_position_x", "120");
    tk_api_syscfg_single_set(TK_SYSCFG_RW_PTZ, "rw_ptz_position_y", "45");
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_ptz_cruise_mode", "1");
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_ptz_cruise_interval", "600");
    tk_api_syscfg_set_sys_access_mode(1);
    tk_api_syscfg_set_sys_picture_flip_enable(0);
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_api_syscfg_set_alm_motion_detect_sensitivity(4);
    Json j = exchange(setting_msg(115, "req-config"));
    ASSERT_NE(j, nullptr);
    const cJSON *r = j.get();
    EXPECT_EQ(json_str(r, "rsp_name"), "TK_SETTING_GET_CONFIG_R");
    EXPECT_EQ(json_str(r, "code"), "C0000");
    struct Field {
        const char *key;
        double value;
    } fields[] = {
        {"ptz_x", 120},         {"ptz_y", 45},         {"cruise_mode", 1},   {"cruise_interval", 600},
        {"cruise_start_time", 0}, {"cruise_end_time", 0}, {"access_mode", 1}, {"image_inversion", 0},
        {"tf_inserted", 0},     {"total_space", 0},    {"free_space", 0},    {"md_enable", 1},
        {"md_level", 4},
    };
    for (const Field &f : fields)
        EXPECT_EQ(json_num(r, f.key), f.value) << f.key;
}

// The alarm plan: an empty plan, then a plan set and read back as it was set (s
// and e in ms since local midnight of a UTC+8 camera, stored as UTC); a plan with
// an entry that does not convert is refused and the stored one kept.
TEST(SettingsWindow, AlarmPlanSetThenGet)
{
    // Setting an empty plan clears any plan left by earlier tests before the read-back.
    Json j = set_plan({}, "req-plan-empty");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(json_str(j.get(), "rsp_name"), "TK_SETTING_SET_ALARM_R");
    EXPECT_EQ(json_str(j.get(), "code"), "C0000");
    j = get_plan("req-get-empty");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(json_str(j.get(), "rsp_name"), "TK_SETTING_GET_ALARM_R");
    EXPECT_EQ(json_str(j.get(), "code"), "C0000");
    EXPECT_EQ(json_num(j.get(), "timer_count"), 0);
    EXPECT_EQ(json_num(j.get(), "timer_enable"), 1);
    EXPECT_EQ(json_str(j.get(), "timer_repeat"), "optional");
    // An empty plan comes back with no timer_list member at all, not an empty array.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(j.get(), "timer_list"), nullptr) << "an empty list";

    // h is one hour in ms.
    const uint64_t h = 3600000;
    // The second entry runs from 22:00 to 25:00, a three-hour window that crosses local midnight.
    j = set_plan({entry(1 * h, 2 * h, {"mon", "sun"}, "on"), entry(22 * h, 25 * h, {"wed"}, "off")}, "req-plan");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(json_str(j.get(), "code"), "C0000");

    // Stored as UTC: local 01:00 is 17:00 UTC, local 22:00 is 14:00 UTC.
    Json file(cJSON_Parse(tk_test_read(tk_test_root() + "/data/config/user/timer_alarm.json").c_str()));
    ASSERT_NE(file, nullptr);
    // The file holds one event per plan entry, not one per weekday.
    EXPECT_EQ(json_num(file.get(), "event_list_size"), 2);
    struct Stored {
        double type, flags, enable, start_of_day, duration;
    } stored[] = {{6, 0x41, 1, 17 * 3600, 3600}, {6, 0x04, 0, 14 * 3600, 3 * 3600}};
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(file.get(), "event_list");
    ASSERT_EQ(cJSON_GetArraySize(items), 2);
    for (int i = 0; i < 2; i++) {
        const cJSON *item = cJSON_GetArrayItem(items, i);
        EXPECT_EQ(json_num(item, "timer_type"), stored[i].type) << i;
        EXPECT_EQ(json_num(item, "timer_type_flag"), stored[i].flags) << i;
        EXPECT_EQ(json_num(item, "enable"), stored[i].enable) << i;
        // fmod keeps only the time of day, so whole days in start_time do not affect the check.
        EXPECT_EQ(std::fmod(json_num(item, "start_time"), 86400), stored[i].start_of_day) << i;
        EXPECT_EQ(json_num(item, "duration_time"), stored[i].duration) << i;
    }
    // Scheduled: one weekly event a weekday.
    EXPECT_EQ(alarm_events(), 3);

    // The read-back keeps 90000000 ms, which is 25 h, rather than wrapping it to 1 h past
    // midnight.
    const std::vector<std::string> expected = {"3600000-7200000 mon,sun, on", "79200000-90000000 wed, off"};
    j = get_plan("req-get");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(json_str(j.get(), "code"), "C0000");
    EXPECT_EQ(json_num(j.get(), "timer_count"), 2);
    EXPECT_EQ(plan_texts(j.get()), expected);

    // Every day of 101 entries: more weekly events than the engine holds, found
    // only once the entries before have converted.
    std::vector<iot_timer_entry> too_many(101, entry(1 * h, 2 * h, {"mon", "tue", "wed", "thu", "fri", "sat", "sun"},
                                                     "on"));
    // Each bad plan except the last begins with a valid entry, so a refusal must also drop entries
    // that already converted. The last plan has 101 entries times 7 days, which is 707 weekly
    // events.
    struct Bad {
        const char *why;
        std::vector<iot_timer_entry> plan;
    } bad[] = {
        {"start beyond the day", {entry(3 * h, 4 * h, {"tue"}, "on"), entry(24 * h, 25 * h, {"mon"}, "on")}},
        {"end before start", {entry(3 * h, 4 * h, {"tue"}, "on"), entry(5 * h, 4 * h, {"mon"}, "on")}},
        {"longer than a week",
         {entry(3 * h, 4 * h, {"tue"}, "on"), entry(1 * h, 1 * h + 8 * 24 * h, {"mon"}, "on")}},
        {"no weekday", {entry(3 * h, 4 * h, {"tue"}, "on"), entry(1 * h, 2 * h, {"mon", "xyz"}, "on")}},
        {"more than the engine holds", too_many},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.why);
        // Every bad plan is answered C0500, and the plan read back and the scheduled event count
        // must match the good plan stored above.
        j = set_plan(b.plan, "req-plan-bad");
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(json_str(j.get(), "rsp_name"), "TK_SETTING_SET_ALARM_R");
        EXPECT_EQ(json_str(j.get(), "code"), "C0500");
        j = get_plan("req-get-kept");
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(plan_texts(j.get()), expected) << "the stored plan stays";
        EXPECT_EQ(alarm_events(), 3) << "the scheduled plan stays";
    }
}

// PVR recording mode from the timer body; any other repeat text changes nothing.
// No reply.
TEST(SettingsWindow, PvrTimer)
{
    struct Row {
        int enable;
        const char *repeat;
        int mode;
    } rows[] = {{1, "alarm", 1}, {1, "always", 2}, {0, "x", 0}, {1, "x", 0}, {1, "always", 2}, {1, "", 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.enable) + " " + r.repeat);
        iot_msg_setting *m = setting_msg(113, "req-pvr");
        m->timer_enable = r.enable;
        snprintf(m->timer_repeat, sizeof m->timer_repeat, "%s", r.repeat);
        // Each row carries one entry, so the body is never empty, and only enable and repeat vary.
        m->timer_list = {entry(0, 3600000, {"mon"}, "on")};
        no_reply(m);
        EXPECT_EQ(tk_api_syscfg_get_pvr_recording_mode(), r.mode);
    }
}

// The value commands and the others that send no reply.
TEST(SettingsWindow, ValueCommandsSendNoReply)
{
    // Each value command is built, filled by the lambda and sent with the requirement that no
    // reply comes back.
    auto value_cmd = [](int cmd, std::function<void(iot_msg_setting *)> fill) {
        iot_msg_setting *m = setting_msg(cmd, "req-value");
        fill(m);
        no_reply(m);
    };
    tk_hdi_aenc_info audio{};
    // Earlier main-window posts are discarded, so the three checked below come from the commands
    // in between.
    take_main_posts();

    // The microphone switched on starts at volume 5 whatever was stored.
    tk_api_syscfg_set_sys_mic_volume(8);
    // Switching the microphone on sets volume 5 in the encoder and in storage even though 8 was
    // stored.
    value_cmd(129, [](iot_msg_setting *m) { m->mic_switch = 1; });
    ASSERT_EQ(tk_hdi_aenc_get(0, &audio), 0);
    EXPECT_EQ(audio.volume, 5);
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_volume(0), 5);
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_enable(0), 1);
    // Switching it off sets the encoder volume to 0 and clears the stored enable.
    value_cmd(129, [](iot_msg_setting *m) { m->mic_switch = 0; });
    ASSERT_EQ(tk_hdi_aenc_get(0, &audio), 0);
    EXPECT_EQ(audio.volume, 0);
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_enable(0), 0);

    value_cmd(123, [](iot_msg_setting *m) { m->mic_volume = 7; });
    ASSERT_EQ(tk_hdi_aenc_get(0, &audio), 0);
    EXPECT_EQ(audio.volume, 7);
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_volume(0), 7);
    // Volume 11 is refused, and the stored volume stays at 7 from the previous command.
    value_cmd(123, [](iot_msg_setting *m) { m->mic_volume = 11; });
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_volume(0), 7) << "no such volume";

    value_cmd(125, [](iot_msg_setting *m) { m->error_light_switch = 0; });
    EXPECT_EQ(tk_api_syscfg_get_error_light_switch(), 0);
    value_cmd(126, [](iot_msg_setting *m) { m->status_light_switch = 1; });
    EXPECT_EQ(tk_api_syscfg_get_status_light_switch(), 1);
    std::vector<Posted> posts = take_main_posts();
    // Exactly three posts arrive in this order, the light switches carrying their new values in
    // p1.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].code, SMM_SYS_DI);
    EXPECT_EQ(posts[1].code, SMM_SYS_ERROR_LIGHT_SWITCH);
    EXPECT_EQ(posts[1].p1, 0u);
    EXPECT_EQ(posts[2].code, SMM_SYS_STATUS_LIGHT_SWITCH);
    EXPECT_EQ(posts[2].p1, 1u);

    // Wide dynamic range is reset to 0 so that reading 1 proves command 124 wrote it.
    tk_api_syscfg_set_sys_wide_dynamic_enable(0);
    value_cmd(124, [](iot_msg_setting *m) { m->wdr_enable = 1; });
    EXPECT_EQ(tk_api_syscfg_get_sys_wide_dynamic_enable(), 1);

    // A switch is 0 or 1: any other value changes nothing and tells the main
    // window nothing.
    const struct {
        int cmd;
        int32_t iot_msg_setting::*field;
        std::function<int()> stored;
    } switches[] = {
        {129, &iot_msg_setting::mic_switch, [] { return tk_api_syscfg_get_sys_mic_enable(0); }},
        {125, &iot_msg_setting::error_light_switch, tk_api_syscfg_get_error_light_switch},
        {126, &iot_msg_setting::status_light_switch, tk_api_syscfg_get_status_light_switch},
        {124, &iot_msg_setting::wdr_enable, tk_api_syscfg_get_sys_wide_dynamic_enable},
    };
    // Each switch is tried with 2, -1 and 255. The mic volume is also checked, because an accepted
    // mic switch would reset it to 5 or 0.
    for (const auto &sw : switches)
        for (int v : {2, -1, 255}) {
            SCOPED_TRACE(std::to_string(sw.cmd) + " with " + std::to_string(v));
            const int before = sw.stored(), volume = tk_api_syscfg_get_sys_mic_volume(0);
            value_cmd(sw.cmd, [&](iot_msg_setting *m) { m->*sw.field = v; });
            EXPECT_EQ(sw.stored(), before);
            EXPECT_EQ(tk_api_syscfg_get_sys_mic_volume(0), volume);
        }
    // None of the refused values may post to the main window.
    EXPECT_TRUE(take_main_posts().empty());

    value_cmd(120, [](iot_msg_setting *m) {
        snprintf(m->ssid, sizeof m->ssid, "lab-net");
        snprintf(m->password, sizeof m->password, "wifiPw9");
    });
    {
        // app_net_info is read under tk_app_net_mutex, the lock the test takes for that shared
        // state.
        std::lock_guard<std::mutex> hold(tk_app_net_mutex);
        EXPECT_STREQ(app_net_info.wifi_ssid, "lab-net");
        EXPECT_EQ(app_net_info.wifi_request.load(), 1);
    }
    // The Wi-Fi password must never appear in the log.
    EXPECT_EQ(log_count("wifiPw9"), 0);

    // The format and speaker-volume commands are checked only for sending no reply.
    value_cmd(112, [](iot_msg_setting *m) { m->tf_format = 1; });
    value_cmd(122, [](iot_msg_setting *m) { m->speaker_volume = 3; });
    int on = log_count("already power on");
    // Power on while the camera is already on is logged once and answered with no reply.
    value_cmd(121, [](iot_msg_setting *m) {
        m->power_switch = 1;
        m->timerenable = 1;
    });
    EXPECT_EQ(log_count("already power on") - on, 1);
}
