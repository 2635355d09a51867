// Property sets from the cloud in one process, on the kit's in-memory link: what
// goes back to the cloud (echoes and reports, byte for byte and in order), what
// the settings store, the plans and the property cache hold afterwards, and the
// messages handed to the application. The setter table is walked once per
// writable property. Last, the client's task telling the cloud what changed in
// the store.
#include "iot_client.h"
#include "iot_msg.h"
#include "iot_msg_media.h"
#include "iot_msg_setting.h"
#include "iot_property_cache.h"
#include "iot_property_texts.h"
#include "linkkit_api.h"
#include "linkkit_mem.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_setting.h"
#include "tk_api_ai_state.h"
#include "tk_api_plan.h"
#include "tk_client_hooks.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syscfg_timer.h"
#include "tk_test_clock.h"
#include "tk_test_root.h"
#include "tk_venc_settings.h"
#include "tov_timer.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kPostTopic[] = "up/property/post"; // the in-memory link leaves out the device prefix

std::atomic<int> boot_completed{1};
int is_boot_completed(void) { return boot_completed; }
int shutdown_started(TimerNotifyInfo *) { return 0; }
// Of the application's operations only the two property sets need.
const tk_client_sys_ops sys_ops = {nullptr, nullptr, nullptr, nullptr, is_boot_completed, shutdown_started};

// Messages the application would get, kept whole (some fields have no JSON key).
std::mutex msgs_mutex;
std::vector<std::unique_ptr<iot_msg>> msgs;

int on_msg(intptr_t, iot_msg *msg)
{
    std::lock_guard<std::mutex> lock(msgs_mutex);
    msgs.emplace_back(msg);
    return 0;
}

std::vector<std::unique_ptr<iot_msg>> take_msgs()
{
    std::lock_guard<std::mutex> lock(msgs_mutex);
    return std::move(msgs);
}

// The property posts sent since the last call.
std::vector<std::string> take_posts()
{
    std::vector<std::string> out;
    for (auto &m : lk_mem_take_uplink())
        if (m.first == kPostTopic)
            out.push_back(m.second);
    return out;
}

int set(const std::string &text)
{
    return iot_client_on_property_set(0, text.c_str(), (int)text.size());
}

std::string cached(const char *name)
{
    char value[256] = "";
    iot_client_property_cache_get(name, value, sizeof value);
    return value;
}

std::string plan_of(int kind)
{
    char plan[2048] = "";
    tk_api_plan_get(plan, sizeof plan, kind);
    return plan;
}

// A number of the plan's first element, or -1.
int plan_number(int kind, const char *key)
{
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> plan(cJSON_Parse(plan_of(kind).c_str()), cJSON_Delete);
    const cJSON *item = cJSON_GetObjectItem(cJSON_GetArrayItem(plan.get(), 0), key);
    return cJSON_IsNumber(item) ? item->valueint : -1;
}

class PropertySet : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_output_mode(2);
        tk_task_table_init();
        iot_msg_cmd_list_init();
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        ASSERT_EQ(tov_TIMER_init(), 0);
        tk_test_write(tk_test_root() + "/etc/linkkit.json", "{\"transport\": \"memory\"}");
        tk_client_sys_ops_register(&sys_ops);
        // The handler and the helpers alone: no application takes their
        // messages here, so the client's looks for changes would tell the cloud
        // the values they left as they were.
        iot_client_set_change_posts(0);
        ASSERT_EQ(iot_client_property_cache_init(1), 0);
        ASSERT_EQ(iot_client_open("pk1,cam1,s3cret", 0, nullptr, nullptr), 0);
        ASSERT_EQ(iot_client_set_msg_handler(on_msg), 0);
        ASSERT_EQ(iot_client_connect(), 0);
        // On connecting the client posts its whole cache in name order, and
        // "WifiSSID" is the last name.
        bool connected = false;
        for (int i = 0; i < 250 && !connected; i++) {
            tk_sleep_ms(20);
            for (const std::string &post : take_posts())
                connected = connected || post.rfind("{\"WifiSSID\":", 0) == 0;
        }
        ASSERT_TRUE(connected) << "the client never connected on the in-memory link";
    }

    static void TearDownTestSuite()
    {
        iot_client_free();
        tk_client_sys_ops_register(nullptr);
    }

    void SetUp() override
    {
        boot_completed = 1;
        iot_client_set_power_state(1);
        take_posts();
        take_msgs();
    }
};

// The kit raises the set on the client's task; the echo comes back the same way.
TEST_F(PropertySet, ThroughTheKit)
{
    tk_api_syscfg_set_ptz_lens_cover(0);
    lk_mem_inject("down/property/set", "{\"LensCover\":1}");
    std::vector<std::string> posts;
    for (int i = 0; i < 250 && posts.empty(); i++) {
        tk_sleep_ms(20);
        posts = take_posts();
    }
    EXPECT_EQ(posts, std::vector<std::string>{"{\"LensCover\":1}"});
    EXPECT_EQ(tk_api_syscfg_get_ptz_lens_cover(), 1);
}

TEST_F(PropertySet, PayloadsThatAreNotObjectsAreRefusedWhole)
{
    const std::string nul(1, '\0'), deep = std::string(999, '[') + std::string(999, ']');
    const std::string refused[] = {
        "[1,2]", "5", "\"AlarmSwitch\"", "{\"AlarmSwitch\":", "{}", "",
        // JSON has no NUL: whatever a NUL stands before, the text is not taken.
        nul + deep, std::string(999, '[') + nul + std::string(999, ']'), "{\"LensCover\":1}" + nul + "junk",
        "{\"LensCover\":1}" + nul + deep, "{\"LensCover\":" + nul + "1}", "{\"LensCover\":1," + nul + "\"x\":2}",
    };
    tk_api_syscfg_set_ptz_lens_cover(0);
    for (const std::string &text : refused) {
        EXPECT_EQ(set(text), -1) << text;
        EXPECT_TRUE(take_posts().empty()) << text;
    }
    EXPECT_EQ(tk_api_syscfg_get_ptz_lens_cover(), 0);
    EXPECT_EQ(set("{\"LensCover\":1}" + nul), 0) << "a NUL closing the text ends it";
    EXPECT_EQ(tk_api_syscfg_get_ptz_lens_cover(), 1);
    take_posts();
    iot_client_set_power_state(0);
    EXPECT_EQ(set("{\"LensCover\":1}"), 16) << "refused while the power is off";
    EXPECT_TRUE(take_posts().empty());
}

TEST_F(PropertySet, MembersGoToTheSetterInOrderAndOnlyHandledOnesReachTheCache)
{
    tk_api_syscfg_set_alm_enable(0);
    tk_api_syscfg_set_ptz_lens_cover(0);
    ASSERT_EQ(set("{\"AlarmSwitch\":1,\"LensCover\":1}"), 0);
    EXPECT_EQ(take_posts(), (std::vector<std::string>{"{\"AlarmSwitch\":1}", "{\"LensCover\":1}"}));
    EXPECT_EQ(tk_api_syscfg_get_alm_enable(), 1);
    EXPECT_EQ(tk_api_syscfg_get_ptz_lens_cover(), 1);
    EXPECT_EQ(iot_client_get()->alarm_switch, 1);
    EXPECT_EQ(cached("AlarmSwitch"), "1");
    EXPECT_EQ(cached("LensCover"), "1");

    // A property the cache knows but the camera does not take, a text where a
    // number belongs, a value outside its range: the whole set is refused, and
    // no member of it changes the store or the cache or is echoed.
    const std::string speaker = cached("SpeakerSwitch"), ssid = cached("WifiSSID");
    for (const char *refused : {"{\"SpeakerSwitch\":1,\"WifiSSID\":\"x\\\"y\"}", "{\"LensCover\":0,\"WifiSSID\":\"x\"}",
                                "{\"AlarmSwitch\":0,\"LensCover\":2}", "{\"LensCover\":0,\"AlarmSwitch\":\"0x1\"}",
                                "{\"AlarmSwitch\":0,\"LensCover\":[0]}", "{\"StreamVideoQuality\":3}"}) {
        SCOPED_TRACE(refused);
        tk_api_syscfg_set_sys_resolution(4);
        const std::string quality = cached("StreamVideoQuality");
        EXPECT_EQ(set(refused), -1);
        EXPECT_EQ(tk_api_syscfg_get_alm_enable(), 1);
        EXPECT_EQ(tk_api_syscfg_get_ptz_lens_cover(), 1);
        EXPECT_EQ(tk_api_syscfg_get_sys_resolution(), 4);
        EXPECT_EQ(cached("SpeakerSwitch"), speaker);
        EXPECT_EQ(cached("WifiSSID"), ssid);
        EXPECT_EQ(cached("AlarmSwitch"), "1");
        EXPECT_EQ(cached("LensCover"), "1");
        EXPECT_EQ(cached("StreamVideoQuality"), quality);
        EXPECT_TRUE(take_posts().empty());
        EXPECT_TRUE(take_msgs().empty());
    }
}

// Whatever else a set carries, secrets do not reach the log.
TEST_F(PropertySet, SecretsStayOutOfTheLog)
{
    // (Members the camera does not take refuse the set.)
    ASSERT_EQ(set("{\"LensCover\":1,\"password\":\"hunter2\",\"DeviceSecret\":\"s3cr3tXYZ\",\"Wifi\":"
                  "{\"password\":\"hunter3\"}}"),
              -1);
    EXPECT_TRUE(take_posts().empty());
    const std::string log = tk_test_log_text();
    EXPECT_NE(log.find("Property Set Received"), std::string::npos) << "the log is read";
    for (const char *secret : {"hunter2", "s3cr3tXYZ", "hunter3"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The recording mode has one handler however it comes (a number alone, a text,
// beside another member): the application's recording timer, command 113,
// echoed and cached as the number.
TEST_F(PropertySet, StorageRecordModeIsOneMessageHoweverItComes)
{
    const struct {
        const char *set;
        int mode, timer_enable;
        const char *repeat;
    } cases[] = {
        {"{\"StorageRecordMode\":2}", 2, 1, "always"},
        {"{\"StorageRecordMode\":\"1\"}", 1, 1, "alarm"},
        {"{\"LensCover\":0,\"StorageRecordMode\":0}", 0, 0, "no-repeat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        tk_api_syscfg_set_pvr_recording_mode(7);
        ASSERT_EQ(set(c.set), 0);
        const std::string echo = "{\"StorageRecordMode\":" + std::to_string(c.mode) + "}";
        auto posts = take_posts();
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back(), echo);
        auto got = take_msgs();
        ASSERT_EQ(got.size(), 1u);
        auto *m = dynamic_cast<iot_msg_setting *>(got[0].get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->get_msg_head()->cmd, 113);
        EXPECT_EQ(m->timer_enable, c.timer_enable);
        EXPECT_STREQ(m->timer_repeat, c.repeat);
        EXPECT_EQ(tk_api_syscfg_get_pvr_recording_mode(), 7) << "the application stores it";
        EXPECT_EQ(cached("StorageRecordMode"), std::to_string(c.mode));
    }
}

TEST_F(PropertySet, PlansWaitForTheBootAndEmptyOnesFollowTheirKind)
{
    boot_completed = 0;
    EXPECT_EQ(set("{\"AlarmNotifyPlan\":[]}"), -1);
    EXPECT_TRUE(take_posts().empty());
    boot_completed = 1;

    ASSERT_EQ(set("{\"AlarmNotifyPlan\":[]}"), 0);
    const std::string full = "{\"AlarmNotifyPlan\":[{\"DayOfWeek\":0,\"BeginTime\":0,\"EndTime\":86399, \"Enable\":1, "
                             "\"RepeatDays\":\"mon,tue,wed,thu,fri,sat,sun\"}]}";
    EXPECT_EQ(take_posts(), std::vector<std::string>{full});
    EXPECT_EQ(plan_number(0, "EndTime"), 86399) << plan_of(0);

    const std::string line_plan =
        "{\"VGLineDetectPlan\":[{\"DayOfWeek\":0,\"BeginTime\":3600,\"EndTime\":7200,\"Enable\":1,"
        "\"RepeatDays\":\"mon\"}]}";
    ASSERT_EQ(set(line_plan), 0);
    EXPECT_EQ(take_posts(), std::vector<std::string>{line_plan});
    const std::string before = plan_of(7);
    EXPECT_EQ(plan_number(7, "BeginTime"), 3600) << before;
    ASSERT_EQ(set("{\"VGLineDetectPlan\":[]}"), 0);
    EXPECT_TRUE(take_posts().empty());
    EXPECT_EQ(plan_of(7), before) << "an empty detection plan changes nothing";

    // A plan the schedule engine cannot place is refused before the old one goes.
    const std::string shutdown =
        "{\"ShutdownPlan\":[{\"DayOfWeek\":0,\"BeginTime\":0,\"EndTime\":60,\"Enable\":1,\"RepeatDays\":\"sun\"}]}";
    ASSERT_EQ(set(shutdown), 0);
    EXPECT_EQ(take_posts(), std::vector<std::string>{shutdown});
    const std::string kept = plan_of(3);
    EXPECT_EQ(plan_number(3, "EndTime"), 60) << kept;
    for (const char *bad : {"{\"ShutdownPlan\":[{\"BeginTime\":90000,\"EndTime\":90060}]}",
                            "{\"ShutdownPlan\":[{\"BeginTime\":-1,\"EndTime\":60}]}",
                            "{\"ShutdownPlan\":[{\"BeginTime\":\"0\",\"EndTime\":60}]}", "{\"ShutdownPlan\":[5]}"}) {
        EXPECT_EQ(set(bad), -1) << bad;
        EXPECT_TRUE(take_posts().empty()) << "a refused plan is not echoed: " << bad;
        EXPECT_EQ(plan_of(3), kept) << bad;
    }
}

TEST_F(PropertySet, DayNightMotionAndLogLevel)
{
    ASSERT_EQ(set("{\"DayNightMode\":2}"), 0);
    EXPECT_EQ(tk_api_syscfg_get_sys_ir_cut_mode(), 0);
    EXPECT_EQ(take_posts(), std::vector<std::string>{"{\"DayNightMode\":2}"});

    // The motion sensitivity is the camera's 0..5: taken as sent, another refused.
    const std::string motion = "{\"MotionDetect\":{\"enable\":1,\"level\":5}}";
    ASSERT_EQ(set(motion), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_sensitivity(), 5);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_enable(), 1);
    auto posts = take_posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), motion);
    EXPECT_EQ(set("{\"MotionDetect\":{\"enable\":0,\"level\":9}}"), -1);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_sensitivity(), 5);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_enable(), 1);
    take_posts();

    unsigned level = tk_tbx_get_log_level();
    ASSERT_EQ(set("{\"LogLevel\":2}"), 0);
    EXPECT_EQ(tk_tbx_get_log_level(), 2u);
    EXPECT_EQ(lk_kit_log_level(), 4);
    EXPECT_TRUE(take_posts().empty()) << "the log level is not echoed";
    tk_tbx_set_log_level(level);
}

// Person detection on switches the motion family off and reports each of its
// objects; motion on switches person detection off and reports it.
TEST_F(PropertySet, DetectionFamiliesExcludeEachOther)
{
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_api_syscfg_set_alm_vg_line_enable(1);
    ASSERT_EQ(set("{\"HumanDetect\":{\"enable\":1,\"level\":3}}"), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_detect_enable(), 1);
    EXPECT_EQ(tk_api_syscfg_get_alm_face_detect_enable(), 1);
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_sensitivity(), 3);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_enable(), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_line_enable(), 0);
    auto posts = take_posts();
    ASSERT_EQ(posts.size(), 5u);
    const char *order[] = {"{\"VGLineDetect\": ", "{\"VGRectDetect\": ", "{\"MotionDetect\": ", "{\"OcclusionDetect\":"};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(posts[i].rfind(order[i], 0), 0u) << posts[i];
    EXPECT_NE(posts[2].find("\"enable\":0"), std::string::npos) << "the report shows it off: " << posts[2];
    EXPECT_EQ(posts[4], "{\"HumanDetect\":{\"enable\":1,\"level\":3}}");

    ASSERT_EQ(set("{\"MotionDetect\":{\"enable\":1}}"), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_detect_enable(), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_face_detect_enable(), 0);
    posts = take_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].rfind("{\"HumanDetect\":", 0), 0u) << posts[0];
    EXPECT_EQ(posts[1], "{\"MotionDetect\":{\"enable\":1}}");
}

// A detection object the camera cannot hold as sent (a cells grid that is not
// 18 rows of 22 cells, a plan the schedule engine refuses, a number outside its
// setting's range) is refused whole: -1, no stored file changes by a byte, and
// the cloud gets the object as it stays instead of the echo. Values it takes
// are stored.
TEST_F(PropertySet, DetectionObjectsTheCameraCannotHoldAreRefusedWhole)
{
    const std::string user = tk_test_root() + "/data/config/user";
    const std::string week = "0:1,1:1,2:1,3:1,4:1,5:1,6:1";
    std::string grid;
    for (int r = 0; r < 18; r++)
        grid += std::string(r == 17 ? "1" : "0") + std::string(21, '0') + ",";
    const struct {
        const char *name;
        std::string members;
    } refused[] = {
        {"MotionDetect", R"("mbdesc":"xyz")"},
        {"MotionDetect", R"("enable":1,"duration":20,"mbdesc":"")"},
        {"HumanDetect", R"("enable":1,"mbdesc":"AAAA")"},
        {"OcclusionDetect", R"("mbdesc":")" + grid.substr(23) + "\""},
        {"OcclusionDetect", R"("timestrategy":"abc")"},
        {"MotionDetect", R"("timestrategy":"0:16777215")"},
        {"VGLineDetect", R"("enable":1,"timestrategy":"0:-1,1:1,2:1,3:1,4:1,5:1,6:1")"},
        {"VGRectDetect", R"("duration":300)"},
        {"HumanDetect", R"("duration":300,"level":2)"},
        {"VGLineDetect", R"("level":4)"},
        {"OcclusionDetect", R"("level":6)"},
        {"MotionDetect", R"("enable":2)"},
        {"MotionDetect", R"("alarm_type":9)"},
        {"VGRectDetect", R"("dir":3,"enable":1)"},
        {"HumanDetect", R"("drag":1e10)"},
        // What the objects report as constants: the camera keeps none of it.
        {"MotionDetect", R"("thresh":50)"},
        {"MotionDetect", R"("blink":0,"duration":20)"},
        {"HumanDetect", R"("humandistance":29)"},
        {"HumanDetect", R"("screenenable":1)"},
        {"HumanDetect", R"("outdoor":1)"},
        {"OcclusionDetect", R"("thresh":0.5)"},
        {"VGLineDetect", R"("thresh":60)"},
    };
    for (const auto &c : refused) {
        const std::string text = "{\"" + std::string(c.name) + "\":{" + c.members + "}}";
        SCOPED_TRACE(text);
        take_posts();
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(set(text), -1);
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        auto posts = take_posts();
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back().rfind("{\"" + std::string(c.name) + "\":", 0), 0u) << posts.back();
        for (const std::string &post : posts)
            EXPECT_NE(post, text) << "echoed as if taken";
    }
    ASSERT_FALSE(tk_test_dir_files(user).empty());

    const std::string taken = R"({"MotionDetect":{"duration":127,"level":1,"indoor":0,"thresh":0,"blink":1,"mbdesc":")" +
                              grid + R"(","timestrategy":")" + week + "\"}}";
    ASSERT_EQ(set(taken), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_duration(), 127);
    char plan[128] = "";
    tk_api_sysset_get_time_strategy(plan, sizeof plan, 5);
    EXPECT_STREQ(plan, week.c_str());
    char cells[128] = "";
    tk_api_syscfg_get_alm_motion_detect_cells(cells, sizeof cells);
    char decoded[IOT_MD_GRID_TEXT + 1] = "";
    iot_client_md_cells_decode(cells, decoded);
    EXPECT_EQ(decoded, grid);
    EXPECT_EQ(take_posts().back(), taken);
}

// The switch of a timer file's schedule (its first event), or -1.
int timer_switch(const std::string &file)
{
    const std::string text = tk_test_read(tk_test_root() + "/data/config/user/" + file);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(text.c_str()), cJSON_Delete);
    const cJSON *event = cJSON_GetArrayItem(cJSON_GetObjectItem(doc.get(), "event_list"), 0);
    const cJSON *enable = cJSON_GetObjectItem(event, "enable");
    return cJSON_IsNumber(enable) ? enable->valueint : -1;
}

// A detection object sets its kind's plan again only for a new plan or a new
// switch: sent back as shown, it leaves the timer file as it is although the
// schedule's own switch is out of step with the detection's (as a family rule
// leaves it); a new switch with the plan it holds moves the schedule's switch
// along.
TEST_F(PropertySet, AHeldPlanIsSetAgainOnlyWithANewSwitch)
{
    const std::string week = "0:7,1:7,2:7,3:7,4:7,5:7,6:7";
    const struct {
        const char *name;
        int kind;
        int (*set_switch)(int);
        int (*object)(char *, int);
        const char *file;
    } kinds[] = {
        {"MotionDetect", TK_AI_PLAN_MD, tk_api_syscfg_set_alm_motion_detect_enable, iot_client_md_json,
         "timer_motion.json"},
        {"OcclusionDetect", TK_AI_PLAN_OD, tk_api_syscfg_set_alm_occlude_detect_enable, iot_client_od_json,
         "timer_od.json"},
        {"VGLineDetect", TK_AI_PLAN_VG_LINE, tk_api_syscfg_set_alm_vg_line_enable, iot_client_vgline_json,
         "timer_vg_line.json"},
        {"VGRectDetect", TK_AI_PLAN_VG_RECT, tk_api_syscfg_set_alm_vg_rect_enable, iot_client_vgrect_json,
         "timer_vg_rect.json"},
        {"HumanDetect", TK_AI_PLAN_HD, tk_api_syscfg_set_alm_human_shape_detect_enable, iot_client_hd_json,
         "timer_pd_fd.json"},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        tk_api_syscfg_set_alm_human_shape_detect_enable(0);
        tk_api_syscfg_set_alm_face_detect_enable(0);
        k.set_switch(1);
        ASSERT_EQ(tk_api_sysset_set_time_strategy(week.c_str(), k.kind, 0, tk_api_ai_alarm_timer_start_callback), 0);
        ASSERT_EQ(timer_switch(k.file), 0);
        const std::string held = tk_test_read(tk_test_root() + "/data/config/user/" + k.file);
        char object[IOT_PROPERTY_TEXT_MAX] = "";
        ASSERT_EQ(k.object(object, sizeof object), 0);
        ASSERT_NE(std::string(object).find("\"timestrategy\":\"" + week + "\""), std::string::npos) << object;
        EXPECT_EQ(set("{\"" + std::string(k.name) + "\":" + object + "}"), 0);
        EXPECT_EQ(tk_test_read(tk_test_root() + "/data/config/user/" + k.file), held) << "sent back as shown";

        k.set_switch(0);
        EXPECT_EQ(set("{\"" + std::string(k.name) + "\":{\"enable\":1,\"timestrategy\":\"" + week + "\"}}"), 0);
        EXPECT_EQ(timer_switch(k.file), 1) << "the schedule follows a new switch";
    }
    take_posts();
    take_msgs();
}

// A detection switched off with its plan and then on by a set that carries no
// plan (its object, or the person switch of the setter) opens the plan: the
// schedule's switch follows the detection's, so the engine's next tick opens
// the kind's plan period, which a plan whose own switch is 0 never does (the
// detection would never raise an alarm).
TEST_F(PropertySet, ADetectionSwitchedOnWithoutAPlanOpensItsPlan)
{
    tk_ai_state &state = tk_ai_state_get();
    const struct {
        const char *set;
        int kind;
        int (*set_switch)(int);
        std::atomic<int> &window; // the end of the open plan period, 0 while none is
    } kinds[] = {
        {"{\"MotionDetect\":{\"enable\":1}}", TK_AI_PLAN_MD, tk_api_syscfg_set_alm_motion_detect_enable,
         state.md.plan_end},
        {"{\"OcclusionDetect\":{\"enable\":1}}", TK_AI_PLAN_OD, tk_api_syscfg_set_alm_occlude_detect_enable,
         state.od.plan_end},
        {"{\"VGLineDetect\":{\"enable\":1}}", TK_AI_PLAN_VG_LINE, tk_api_syscfg_set_alm_vg_line_enable,
         state.line.plan_end},
        {"{\"VGRectDetect\":{\"enable\":1}}", TK_AI_PLAN_VG_RECT, tk_api_syscfg_set_alm_vg_rect_enable,
         state.rect.plan_end},
        {"{\"HumanDetect\":{\"enable\":1}}", TK_AI_PLAN_HD, tk_api_syscfg_set_alm_human_shape_detect_enable,
         state.hd.person_plan_end},
        {"{\"PeopleDetectSensitivity\":1}", TK_AI_PLAN_HD, tk_api_syscfg_set_alm_human_shape_detect_enable,
         state.hd.person_plan_end},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.set);
        // Switched off with a plan of every hour, as the web page does.
        k.set_switch(0);
        ASSERT_EQ(tk_api_sysset_set_time_strategy(TK_PLAN_ALL_HOURS, k.kind, 0, tk_api_ai_alarm_timer_start_callback),
                  0);
        tk_api_ai_plan_end_clear_kind(k.kind);
        tk_sleep_ms(2500); // two ticks of the engine
        ASSERT_EQ(k.window.load(), 0) << "a plan switched off opens nothing";

        EXPECT_EQ(set(k.set), 0);
        EXPECT_TRUE(tk_test_wait_until([&] { return k.window.load() != 0; }, 5000)) << "the plan never opened";
    }
    take_posts();
    take_msgs();
}

// A time zone's name is kept as sent when it is UTF-8 (characters of one to four
// bytes), and refused whole when it is not: not a byte of any file changes, and
// nothing is echoed.
TEST_F(PropertySet, ZoneNamesAreTakenAsSentOrRefusedWhole)
{
    const std::string user = tk_test_root() + "/data/config/user";
    auto zone_name = [] {
        char name[300] = "";
        tk_api_syscfg_get_sys_time_zone_name(name, sizeof name);
        return std::string(name);
    };
    for (const std::string &name : std::vector<std::string>{"(UTC+08:00) 北京", "é 😀 \xF4\x8F\xBF\xBF",
                                                             std::string(85, 'x') + std::string(170, 'y')}) {
        const std::string text = "{\"NewTimeZone\":{\"id\":8,\"name\":\"" + name + "\",\"offset\":28800000}}";
        SCOPED_TRACE(text);
        ASSERT_EQ(set(text), 0);
        EXPECT_EQ(zone_name(), name);
        EXPECT_EQ(take_posts(), (std::vector<std::string>{"{\"TimeZone\":28800000}", text}));
    }
    ASSERT_EQ(set("{\"NewTimeZone\":{\"id\":8,\"name\":\"(UTC+08:00) 北京\",\"offset\":28800000}}"), 0);
    take_posts();
    const std::string refused[] = {
        "{\"NewTimeZone\":{\"id\":0,\"name\":\"\xff\xfe\xc0\xaf\",\"offset\":28800000}}",
        "{\"NewTimeZone\":{\"name\":\"\xc0\xaf\"}}",             // an overlong '/'
        "{\"NewTimeZone\":{\"name\":\"\xed\xb0\x80\"}}",         // a surrogate
        "{\"NewTimeZone\":{\"name\":\"\xf7\xbf\xbf\xbf\"}}",     // beyond U+10FFFF
        "{\"NewTimeZone\":{\"name\":\"\xe5\x8c\x97\xe4\xba\"}}", // the second character cut short
        "{\"NewTimeZone\":{\"name\":\"Paris \xe9t\xe9\"}}",       // Latin-1
    };
    for (const std::string &text : refused) {
        SCOPED_TRACE(text);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(set(text), -1);
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        EXPECT_TRUE(take_posts().empty());
    }
    EXPECT_EQ(zone_name(), "(UTC+08:00) 北京");
    tk_api_syscfg_set_sys_time_zone(0);
}

// A plan stored before sets were checked, or by hand (days out of order, an
// eighth pair), is posted as the engine reads it, the days 0..6 in order. The
// object posted, sent back, is taken and changes no file (it holds the plan the
// engine runs); one with an empty plan, or none, stores the plan again in that
// form, the same masks. A plan sent with its days out of order is still refused
// whole, as is an object without a plan on a stored text the engine does not
// read.
TEST_F(PropertySet, DetectionPlansStoredOutOfOrderArePostedAndStoredAgainAsRead)
{
    const std::string user = tk_test_root() + "/data/config/user";
    const struct {
        const char *name, *kind;
        int (*object)(char *, int);
    } objects[] = {
        {"MotionDetect", "motion", iot_client_md_json},   {"HumanDetect", "pd_fd", iot_client_hd_json},
        {"VGLineDetect", "vg_line", iot_client_vgline_json}, {"VGRectDetect", "vg_rect", iot_client_vgrect_json},
        {"OcclusionDetect", "od", iot_client_od_json},
    };
    const struct {
        const char *stored, *as_read;
    } plans[] = {
        {"6:0,5:0,4:0,3:0,2:0,1:0,0:3", "0:0,1:0,2:0,3:0,4:0,5:0,6:3"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
    };
    auto store = [](const char *kind, const char *text) {
        tk_timer_item item = {};
        snprintf(item.event_type, sizeof item.event_type, "%s", kind);
        snprintf(item.str_content, sizeof item.str_content, "%s", text);
        ASSERT_EQ(tk_api_syscfg_timer_replace(kind, &item, 1), 0);
    };
    auto held = [](const char *kind) {
        tk_timer_item item = {};
        tk_api_syscfg_timer_get_timer_item_by_index(&item, kind, 0);
        return std::string(item.str_content);
    };
    for (const auto &o : objects) {
        for (const auto &p : plans) {
            SCOPED_TRACE(std::string(o.name) + " on " + p.stored);
            store(o.kind, p.stored);
            char object[IOT_PROPERTY_TEXT_MAX] = "";
            ASSERT_EQ(o.object(object, sizeof object), 0);
            EXPECT_NE(std::string(object).find(std::string("\"timestrategy\":\"") + p.as_read + "\""), std::string::npos)
                << object;
            auto before = tk_test_dir_files(user);
            EXPECT_EQ(set("{\"" + std::string(o.name) + "\":" + object + "}"), 0) << object;
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "") << "sent back as posted";

            for (const char *members : {"\"timestrategy\":\"\"", "\"duration\":10"}) {
                store(o.kind, p.stored);
                EXPECT_EQ(set("{\"" + std::string(o.name) + "\":{" + members + "}}"), 0) << members;
                EXPECT_EQ(held(o.kind), p.as_read) << members;
            }

            store(o.kind, p.stored);
            take_posts();
            before = tk_test_dir_files(user);
            EXPECT_EQ(set("{\"" + std::string(o.name) + "\":{\"timestrategy\":\"" + p.stored + "\"}}"), -1);
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
            EXPECT_EQ(held(o.kind), p.stored);
        }
        // A stored text the engine does not read: an object without a plan,
        // which would store it again, is refused whole; the object as posted
        // (its plan empty) stores no plan and is taken.
        store(o.kind, "0:1,1:2");
        take_posts();
        auto before = tk_test_dir_files(user);
        EXPECT_EQ(set("{\"" + std::string(o.name) + "\":{\"white_light\":1}}"), -1);
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        char object[IOT_PROPERTY_TEXT_MAX] = "";
        ASSERT_EQ(o.object(object, sizeof object), 0);
        EXPECT_NE(std::string(object).find("\"timestrategy\":\"\""), std::string::npos) << object;
        EXPECT_EQ(set("{\"" + std::string(o.name) + "\":" + object + "}"), 0) << object;
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        store(o.kind, TK_PLAN_ALL_HOURS);
    }
}

// Every writable property of the setter once: the store (or the message to the
// application) and the echo.
TEST_F(PropertySet, SetterTable)
{
    struct Row {
        const char *name;
        int value;
        std::function<int()> stored; // the stored value, or null
        int cmd;                     // the message's command, or 0
        std::function<int(iot_msg *)> field;
        bool echo;
    };
    // Where the camera keeps another value than the cloud's: what the message
    // carries and what goes back to the cloud. A volume is a level 0..10.
    const struct {
        const char *name;
        int carried, echoed;
    } mapped[] = {{"SpeakerVolume", 6, 60}, {"MicVolume", 4, 40}};
    auto setting = [](int32_t iot_msg_setting::*f) {
        return [f](iot_msg *m) { return dynamic_cast<iot_msg_setting &>(*m).*f; };
    };
    auto live_res = [](iot_msg *m) { return (int)dynamic_cast<iot_msg_live &>(*m).resolution; };
    iot_client_get()->alarm_switch = 1;
    tk_api_syscfg_set_sys_mic_enable(0); // the microphone's row switches it on
    const Row rows[] = {
        {"StreamVideoQuality", 1, tk_api_syscfg_get_sys_resolution, 103, live_res, false},
        {"SubStreamVideoQuality", 0, tk_api_syscfg_get_sys_resolution, 103, live_res, false},
        {"DayNightMode", 1, tk_api_syscfg_get_sys_ir_cut_mode, 0, nullptr, true},
        {"MotionDetectSensitivity", 3, tk_api_syscfg_get_alm_motion_detect_sensitivity, 0, nullptr, true},
        {"InfantCryDetectSensitivity", 2, tk_api_syscfg_get_alm_baby_cry_sensitivity, 0, nullptr, true},
        {"FaceDetectSensitivity", 1, tk_api_syscfg_get_alm_face_detect_enable, 0, nullptr, true},
        {"PeopleDetectSensitivity", 1, tk_api_syscfg_get_alm_human_shape_detect_enable, 0, nullptr, true},
        {"AlarmFrequencyLevel", 2, tk_api_syscfg_get_alm_freq_level, 0, nullptr, true},
        {"AlarmSoundLevel", 1, tk_api_syscfg_get_alm_sound_mode, 0, nullptr, true},
        {"ImageFlipState", 1, nullptr, 112, setting(&iot_msg_setting::image_inversion), false},
        {"MonitoringMode", 1, tk_api_syscfg_get_sys_monitoring_mode, 0, nullptr, true},
        {"LensCover", 0, tk_api_syscfg_get_ptz_lens_cover, 0, nullptr, true},
        {"StorageRecordMode", 1, nullptr, 113, setting(&iot_msg_setting::timer_enable), true},
        {"SpeakerVolume", 55, nullptr, 122, setting(&iot_msg_setting::speaker_volume), true},
        {"MicVolume", 31, nullptr, 123, setting(&iot_msg_setting::mic_volume), true},
        {"MicSwitch", 1, nullptr, 129, setting(&iot_msg_setting::mic_switch), true},
        {"WDRswitch", 0, nullptr, 124, setting(&iot_msg_setting::wdr_enable), true},
        {"FaceFrameSwitch", 0, tk_api_syscfg_get_people_frame_switch, 0, nullptr, true},
        {"PeopleFrameSwitch", 1, tk_api_syscfg_get_face_frame_switch, 0, nullptr, true},
        {"ShutdownSwitch", 1, tk_api_syscfg_get_shutdown_switch, 0, nullptr, true},
        {"ErrorLightSwitch", 0, nullptr, 125, setting(&iot_msg_setting::error_light_switch), true},
        {"StatusLightSwitch", 1, nullptr, 126, setting(&iot_msg_setting::status_light_switch), true},
        {"OtaStatus", 1, [] { return iot_client_get()->auto_upgrade; }, 0, nullptr, true},
        {"AlarmSwitch", 0, tk_api_syscfg_get_alm_enable, 0, nullptr, true},
    };
    // What each row leaves in the store, where it is not the value itself.
    const std::pair<const char *, int> stored_as[] = {
        {"StreamVideoQuality", 2}, {"SubStreamVideoQuality", 1}, {"FaceFrameSwitch", 0}, {"OtaStatus", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(iot_client_set_property(r.name, std::to_string(r.value).c_str()), 0);
        if (r.stored) {
            int want = r.value;
            for (const auto &s : stored_as)
                if (strcmp(s.first, r.name) == 0)
                    want = s.second;
            EXPECT_EQ(r.stored(), want);
        }
        int carried = r.cmd == 103 ? (r.value == 1 ? 2 : 1) : r.value, echoed = r.value;
        for (const auto &m : mapped)
            if (strcmp(m.name, r.name) == 0)
                carried = m.carried, echoed = m.echoed;
        auto got = take_msgs();
        if (r.cmd) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0]->get_msg_head()->cmd, r.cmd);
            EXPECT_EQ(r.field(got[0].get()), carried);
        } else {
            EXPECT_TRUE(got.empty());
        }
        std::vector<std::string> echo;
        if (r.echo)
            echo.push_back("{\"" + std::string(r.name) + "\":" + std::to_string(echoed) + "}");
        EXPECT_EQ(take_posts(), echo);
    }
    // A volume outside the cloud's 0..100, or a text that is no whole number, is
    // refused: no message, no echo.
    for (const char *name : {"SpeakerVolume", "MicVolume"})
        for (const char *value : {"-1", "101", "40000", "50abc", "", " 50", "5e1"}) {
            SCOPED_TRACE(std::string(name) + " = " + value);
            ASSERT_EQ(iot_client_set_property(name, value), -1);
            EXPECT_TRUE(take_msgs().empty());
            EXPECT_TRUE(take_posts().empty());
        }
    EXPECT_NE(iot_client_set_property("NoSuchProperty", "1"), 0);
    EXPECT_TRUE(take_posts().empty());

    // A microphone switch in the state the camera holds is echoed and sends the
    // application nothing: switching on would set the volume afresh.
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        tk_api_syscfg_set_sys_mic_enable(on);
        ASSERT_EQ(set("{\"MicSwitch\":" + std::to_string(on) + "}"), 0);
        EXPECT_TRUE(take_msgs().empty());
        EXPECT_EQ(take_posts(), std::vector<std::string>{"{\"MicSwitch\":" + std::to_string(on) + "}"});
    }
}

// The structured members: each stores what it carries and is echoed, except a
// reset to defaults, which answers with the whole object.
TEST_F(PropertySet, ObjectsOfVideoPictureLightAndTime)
{
    const std::string video = "{\"Video\":[{\"name\":\"main\",\"encode\":\"H265\",\"fps\":15,\"bitrate\":1024},"
                              "{\"name\":\"second\",\"gop\":30}]}";
    ASSERT_EQ(set(video), 0);
    EXPECT_EQ(take_posts(), std::vector<std::string>{video});
    tk_venc_param p[2];
    tk_venc_params_load(p, 0);
    EXPECT_EQ(p[0].fps, 15);
    EXPECT_EQ(p[0].bitrate, 1024);
    EXPECT_EQ(p[0].codec, 11);
    EXPECT_EQ(p[1].codec, 11) << "the codec is both streams'";
    EXPECT_EQ(p[1].gop, 30);

    ASSERT_EQ(set("{\"Video\":[{\"name\":\"main\",\"default\":1,\"fps\":5}]}"), 0);
    auto posts = take_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].rfind("{\"Video\":[{", 0), 0u) << posts[0];
    tk_venc_param d[2];
    tk_venc_params_load(p, 0);
    tk_venc_params_load(d, 1);
    EXPECT_EQ(p[0].fps, d[0].fps);
    EXPECT_EQ(p[1].gop, d[1].gop);

    ASSERT_EQ(set("{\"Image\":{\"default\":1}}"), 0);
    posts = take_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].rfind("{\"Image\":{\"brightness\":", 0), 0u) << posts[0];

    const std::string light = "{\"Light\":{\"brightnessmode\":1,\"brightness\":40}}";
    ASSERT_EQ(set(light), 0);
    int v = -1;
    tk_api_syscfg_get_light_auto_adj(&v, 0);
    EXPECT_EQ(v, 0);
    tk_api_syscfg_get_light_brightness(&v, 0);
    EXPECT_EQ(v, 40);
    ASSERT_EQ(set("{\"Light\":{\"brightness\":300}}"), -1);
    tk_api_syscfg_get_light_brightness(&v, 0);
    EXPECT_EQ(v, 40) << "a brightness that does not fit is not taken (300 would wrap to 44)";
    const std::string fill = "{\"FillLight\":{\"duration\":25}}";
    ASSERT_EQ(set(fill), 0);
    tk_api_syscfg_get_light_fill_duration(&v, 0);
    EXPECT_EQ(v, 25);
    posts = take_posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front(), light);
    EXPECT_EQ(posts.back(), fill);

    const std::string zone = "{\"NewTimeZone\":{\"id\":5,\"name\":\"(UTC-05:00) \\\"East\\\"\",\"offset\":-18000000}}";
    ASSERT_EQ(set(zone), 0);
    EXPECT_EQ(take_posts(), (std::vector<std::string>{"{\"TimeZone\":-18000000}", zone}));
    EXPECT_EQ(tk_api_syscfg_get_sys_time_zone(), -18000000);
    EXPECT_EQ(tk_api_syscfg_get_sys_time_zone_id(), 5);
    char name[64] = "";
    tk_api_syscfg_get_sys_time_zone_name(name, sizeof name);
    EXPECT_STREQ(name, "(UTC-05:00) \"East\"");
    tk_api_syscfg_set_sys_time_zone(0);

    const std::string path = "{\"CruisePath\":[{\"x\":1,\"y\":2,\"idx\":0}]}";
    ASSERT_EQ(set(path), 0);
    EXPECT_EQ(take_posts(), std::vector<std::string>{path});
    char stored[256] = "";
    tk_api_syscfg_get_ptz_cruise_path(stored, sizeof stored);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> cruise(cJSON_Parse(stored), cJSON_Delete);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cruise.get(), 0), "y")->valueint, 2) << stored;

    // An object member of the wrong type is no object: the setter does not know it.
    ASSERT_EQ(set("{\"VGLineDetect\":5}"), -1);
    EXPECT_TRUE(take_posts().empty());
}

// The report helpers the rest of the program calls: one post each, the value
// read from the store.
TEST_F(PropertySet, Reports)
{
    struct Row {
        std::function<void()> call;
        std::vector<std::string> posts;
    };
    tk_api_syscfg_set_sys_ir_cut_mode(2);
    tk_api_syscfg_set_light_fill_duration(30);
    tk_api_syscfg_set_light_fill_mode("smart");
    const Row rows[] = {
        {[] { tk_api_client_iot_report_number_property(0, 3); },
         {"{\"StreamVideoQuality\":-1}", "{\"SubStreamVideoQuality\":-1}"}},
        {[] { tk_api_client_iot_report_number_property(0, 2); },
         {"{\"StreamVideoQuality\":1}", "{\"SubStreamVideoQuality\":1}"}},
        {[] { tk_api_client_iot_report_number_property(1, 1); }, {"{\"ImageFlipState\":1}"}},
        {[] { tk_api_client_iot_report_number_property(5, 2); }, {"{\"NetworkType\":2}"}},
        {[] { tk_api_client_iot_report_number_property(6, 2); }, {}},
        {[] { iot_client_report_int_property("CruiseMode", 1); }, {"{\"CruiseMode\": 1}"}},
        {[] { iot_client_report_day_night_mode(); }, {"{\"DayNightMode\": 0}"}},
        {[] { iot_client_report_image_flip(); }, {"{\"ImageFlipState\": 1}"}},
        {[] { iot_client_report_detect_param(4); }, {}},
    };
    for (const Row &r : rows) {
        r.call();
        EXPECT_EQ(take_posts(), r.posts);
    }
    EXPECT_EQ(tk_api_syscfg_get_sys_picture_flip_enable(), 1) << "the flip report stores the state";

    // The objects: valid JSON with the stored values.
    iot_client_report_fill_light();
    auto posts = take_posts();
    ASSERT_EQ(posts.size(), 1u);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> fill(cJSON_Parse(posts[0].c_str()), cJSON_Delete);
    ASSERT_TRUE(fill) << posts[0];
    const cJSON *obj = cJSON_GetObjectItem(fill.get(), "FillLight");
    EXPECT_EQ(cJSON_GetObjectItem(obj, "duration")->valueint, 30);
    EXPECT_EQ(cJSON_GetObjectItem(obj, "mode")->valueint, tk_conv_night_vision_from_name("smart"));
    for (const auto &call : std::vector<std::pair<const char *, std::function<int()>>>{
             {"Video", iot_client_report_video},
             {"Image", iot_client_report_image},
             {"MotionDetect", [] { return iot_client_report_detect_param(5); }},
             {"OcclusionDetect", [] { return iot_client_report_detect_param(9); }},
             {"NightModePlan", iot_client_report_night_mode_plan}}) {
        EXPECT_EQ(call.second(), 0) << call.first;
        posts = take_posts();
        ASSERT_EQ(posts.size(), 1u) << call.first;
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(posts[0].c_str()), cJSON_Delete);
        ASSERT_TRUE(doc) << posts[0];
        EXPECT_STREQ(doc->child->string, call.first);
        EXPECT_TRUE(cJSON_IsObject(doc->child) || cJSON_IsArray(doc->child)) << posts[0];
    }
}

// Every number the cloud can set, at the ends of the int range and at -1 (and,
// as a text, past the int range): nothing overflows on the way into the camera
// (the sanitizers would end the program), and a plain property refuses them
// all, changing nothing.
TEST_F(PropertySet, NumbersAtTheEndsOfTheirRange)
{
    iot_client_get()->alarm_switch = 1;
    const char *ends[] = {"-2147483648", "2147483647", "-1"};
    const char *plain[] = {"StreamVideoQuality", "SubStreamVideoQuality", "DayNightMode", "AlarmSwitch",
                           "MotionDetectSensitivity", "InfantCryDetectSensitivity", "FaceDetectSensitivity",
                           "PeopleDetectSensitivity", "AlarmFrequencyLevel", "AlarmSoundLevel", "ImageFlipState",
                           "MonitoringMode", "LensCover", "StorageRecordMode", "SpeakerVolume", "MicVolume",
                           "MicSwitch", "WDRswitch", "FaceFrameSwitch", "PeopleFrameSwitch", "ShutdownSwitch",
                           "ErrorLightSwitch", "StatusLightSwitch", "OtaStatus", "LogLevel", "LogStoreMode"};
    // No plain property takes these: each is refused, with nothing stored,
    // cached, sent to the application or echoed.
    const unsigned level = tk_tbx_get_log_level(), mode = tk_tbx_get_log_output_mode();
    const std::string user = tk_test_root() + "/data/config/user";
    for (const char *name : plain) {
        const std::string kept = cached(name);
        const auto files = tk_test_dir_files(user);
        // The setter's own number, from a text that does not fit an int.
        for (const char *v : {"99999999999", "-99999999999"}) {
            SCOPED_TRACE(std::string(name) + " = " + v);
            EXPECT_EQ(iot_client_set_property(name, v), -1);
        }
        for (const char *v : ends) {
            SCOPED_TRACE(std::string(name) + " = " + v);
            EXPECT_EQ(set("{\"" + std::string(name) + "\":" + v + "}"), -1);
        }
        SCOPED_TRACE(name);
        EXPECT_TRUE(take_posts().empty());
        EXPECT_TRUE(take_msgs().empty());
        EXPECT_EQ(cached(name), kept);
        EXPECT_EQ(tk_test_changed_files(files, tk_test_dir_files(user)), "");
    }
    EXPECT_EQ(tk_tbx_get_log_level(), level);
    EXPECT_EQ(tk_tbx_get_log_output_mode(), mode);

    // The numbers inside the objects (the detection shapes' points aside), each
    // object with all of them at once; a reset to the defaults on its own.
    const struct {
        const char *object;
        std::vector<const char *> keys;
    } objects[] = {
        {"MotionDetect", {"enable", "level", "alarm_enable", "alarm_type", "white_light", "duration"}},
        {"OcclusionDetect", {"enable", "level", "alarm_enable", "alarm_type", "white_light", "duration"}},
        {"HumanDetect", {"enable", "level", "drag", "alarm_type", "alarm_enable", "white_light", "duration",
                         "outdoor", "thresh", "screenenable", "humandistance", "blink"}},
        {"VGLineDetect", {"enable", "level", "indoor", "blink", "AtoB_alarm_enable", "AtoB_alarm_type",
                          "BtoA_alarm_enable", "BtoA_alarm_type", "white_light", "duration"}},
        {"VGRectDetect", {"enable", "level", "indoor", "blink", "leave_alarm_type", "leave_alarm_enable",
                          "enter_alarm_type", "enter_alarm_enable", "white_light", "dir", "duration"}},
        {"FillLight", {"duration", "mode"}},
        {"Image", {"brightness", "contrast", "saturation", "sharpness", "flip"}},
        {"Image", {"default"}},
        {"Light", {"brightnessmode", "brightness"}},
        {"NewTimeZone", {"id"}},
    };
    for (const auto &o : objects)
        for (const char *v : ends) {
            std::string members;
            for (const char *key : o.keys)
                members += std::string(members.empty() ? "" : ",") + "\"" + key + "\":" + v;
            set("{\"" + std::string(o.object) + "\":{" + members + "}}");
        }
    for (const char *stream : {"main", "second"})
        for (const char *v : ends) {
            std::string element = "{\"name\":\"" + std::string(stream) + "\"";
            set("{\"Video\":[" + element + ",\"fps\":" + v + ",\"bitrate\":" + v + ",\"gop\":" + v + "}]}");
            set("{\"Video\":[" + element + ",\"default\":" + v + "}]}");
        }
    take_posts();
    take_msgs();

    // An offset no time zone has is refused whole: nothing stored, nothing echoed.
    tk_api_syscfg_set_sys_time_zone(28800000);
    tk_api_syscfg_set_sys_time_zone_id(78);
    for (const char *offset : {"2147483647", "-2147483648", "1e300", "-50400001"}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(set(std::string("{\"NewTimeZone\":{\"id\":3,\"offset\":") + offset + "}}"), -1);
        EXPECT_EQ(tk_api_syscfg_get_sys_time_zone(), 28800000);
        EXPECT_EQ(tk_api_syscfg_get_sys_time_zone_id(), 78);
        EXPECT_TRUE(take_posts().empty());
    }
    EXPECT_EQ(set("{\"NewTimeZone\":{\"offset\":-50400000}}"), 0) << "UTC-14 is the last one";
    EXPECT_EQ(tk_api_syscfg_get_sys_time_zone(), -50400000);
    tk_api_syscfg_set_sys_time_zone(0);
    take_posts();
}

// The posts up to the first that reads `last`, waited for.
std::vector<std::string> posts_until(const std::string &last)
{
    std::vector<std::string> out;
    tk_test_wait_until(
        [&] {
            for (std::string &p : take_posts())
                out.push_back(std::move(p));
            return std::find(out.begin(), out.end(), last) != out.end();
        },
        10000);
    return out;
}

// "WifiSSID" is the last name of the cache: a new SSID in the store, once its
// post is seen, marks the end of the client's look for changes.
std::string ssid_mark(int n)
{
    const std::string ssid = "mark" + std::to_string(n);
    tk_api_syscfg_single_set(TK_SYSCFG_RW_WIFI, "rw_wifi_cur_ssid", ssid.c_str());
    return "{\"WifiSSID\":\"" + ssid + "\"}";
}

// As in the program, the client's task looks for changes: whatever changed a
// value in the store, the cloud is told it once, in the connection's form; a
// post that told it an older value is followed by the stored one; a set with no
// echo of its own (the stream quality) by the posts of what it changed.
TEST_F(PropertySet, TheCloudIsToldWhatTheStoreHolds)
{
    tk_api_syscfg_set_sys_resolution(1);
    iot_client_set_change_posts(1);
    // First what the tests above left untold (the application's side never ran).
    const std::string start = ssid_mark(1);
    const std::vector<std::string> first = posts_until(start);
    ASSERT_FALSE(first.empty()) << "no look for changes";
    ASSERT_EQ(first.back(), start);

    const std::string level = std::to_string(tk_api_syscfg_get_sys_mic_volume(0) == 3 ? 4 : 3);
    const std::string mic = "{\"MicVolume\":" + level + "0}";
    const struct {
        const char *what;
        std::function<void()> change;
        std::vector<std::string> posts; // before the mark
    } steps[] = {
        {"a new level in the store", [&] { tk_api_syscfg_set_sys_mic_volume(std::stoi(level)); }, {mic}},
        {"the same level again", [&] { tk_api_syscfg_set_sys_mic_volume(std::stoi(level)); }, {}},
        {"an older value posted", [] { iot_client_report_int_property("MicVolume", 90); },
         {"{\"MicVolume\": 90}", mic}},
        {"a switch the camera holds", [] { set("{\"LensCover\":" + cached("LensCover") + "}"); },
         {"{\"LensCover\":" + cached("LensCover") + "}"}},
        {"the main stream's size", [] { tk_api_syscfg_set_sys_resolution(4); },
         {"{\"StreamVideoQuality\":2}", "{\"SubStreamVideoQuality\":2}"}},
        {"a quality set, which has no echo", [] { set("{\"StreamVideoQuality\":1}"); },
         {"{\"StreamVideoQuality\":1}", "{\"SubStreamVideoQuality\":1}"}},
    };
    int n = 2;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::string mark = ssid_mark(n++);
        std::vector<std::string> want = step.posts;
        want.push_back(mark);
        EXPECT_EQ(posts_until(mark), want);
    }
    take_msgs();
    iot_client_set_change_posts(0);
}

} // namespace
