// The web settings service in one process: the code table (reply code, result,
// the record filled), the weekly reboot plan, the network answer with the cable
// out, the web port check (and the ports the camera's programs listen on),
// refused network settings, texts that are not UTF-8,
// the login record and its file, the canvas arithmetic, and the masked request
// log. The paths that reboot run in tovapp itself (test_api_setting_run).
#include "iot_msg_setting.h"
#include "tk_api_setting.h"
#include "tk_api_plan.h"
#include "tk_app_hooks.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_osd_shape.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syscfg_timer.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tov_net_internal.h"
#include "tov_time.h"
#include "tov_timer.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

const time_t T0 = 1623052800; // Monday 2021-06-07 08:00:00 UTC

class SettingEnv : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(tk_root_enter("test_api_setting"), 0);
        tk_root_leave();
        tk_app_hooks_register(); // the service's neighbours as tovapp wires them (cell packing)
        tk_task_table_init();
        iot_msg_cmd_list_init();
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        tk_api_syscfg_set_sys_time_zone(0);
        struct timeval tv = {T0, 0};
        tk_wallclock_pin(&tv);
        ASSERT_EQ(tov_TIMER_init(), 0);
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new SettingEnv);

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, json_free>;

std::string request(const std::string &cmd, const std::string &body = "")
{
    return "{\"service_type\":\"setting\",\"msg_id\":\"1\",\"ver\":\"1\",\"channel\":0,\"cmd_name\":\"" + cmd + "\"" +
           (body.empty() ? "" : "," + body) + "}";
}

// The reply to a request as JSON; null when there is none.
Json ask(const std::string &text)
{
    std::unique_ptr<iot_msg_setting> reply(tk_api_setting_msg_handle(text.c_str()));
    return Json(reply ? cJSON_Parse(reply->toString()) : nullptr);
}

std::string text_of(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) ? item->valuestring : "<none>";
}

double number_of(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(item) ? item->valuedouble : -999;
}

const cJSON *data_of(const Json &reply)
{
    return cJSON_GetObjectItemCaseSensitive(reply.get(), "data");
}

std::string web_port_stored()
{
    int port = -1;
    tk_api_syscfg_get_net_web_port(&port);
    return std::to_string(port);
}

// Every code: which reply, which result, and a key its record must carry.
TEST(ApiSetting, CodeTable)
{
    struct Case {
        const char *cmd, *body, *rsp, *code, *data_key;
    } cases[] = {
        {"TK_WEB_LOGIN", "\"username\":\"x\",\"passwd\":\"y\"", "TK_WEB_LOGIN_R", "S0000", nullptr},
        {"TK_DEV_BASIC_GET", "", "TK_DEV_BASIC_GET_R", "S0000", "firmwareVersion"},
        {"TK_DEV_SYS_SET", "\"deviceName\":\"porch\"", "TK_WEB_LOGIN_R", "S0000", nullptr},
        {"TK_IMG_PARAM_GET", "", "TK_IMG_PARAM_GET_R", "S0000", "brightness"},
        {"TK_OSD_PARAM_GET", "\"webCanvasW\":960,\"webCanvasH\":540", "TK_OSD_PARAM_GET_R", "S0000", "timeCoord"},
        {"TK_OSD_PARAM_SET", "\"nameShow\":1", "TK_OSD_PARAM_SET_R", "S0000", nullptr},
        {"TK_PRIVACY_PARAM_GET", "", "TK_PRIVACY_PARAM_GET_R", "S0000", "colour"},
        {"TK_PRIVACY_PARAM_SET", "\"privacyMask\":1", "TK_PRIVACY_PARAM_SET_R", "S0000", nullptr},
        {"TK_AUDIO_PARAM_GET", "", "TK_AUDIO_PARAM_GET_R", "S0000", nullptr},
        {"TK_VIDEO_PARAM_GET", "", "TK_VIDEO_PARAM_GET_R", "S0000", nullptr},
        {"TK_NIGHT_LIGHT_PARAM_GET", "", "TK_NIGHT_LIGHT_PARAM_GET_R", "S0000", "lightFillMode"},
        {"TK_NIGHT_LIGHT_PARAM_SET", "\"duration\":3", "TK_NIGHT_LIGHT_PARAM_SET_R", "S0000", nullptr},
        {"TK_NET_PARAM_GET", "", "TK_NET_PARAM_GET_R", "S0000", "LinkStatus"},
        {"TK_NET_4G_PARAM_GET", "", "TK_NET_4G_PARAM_GET_R", "S0000", "supports4G"},
        {"TK_NET_4G_PARAM_SET", "", "TK_NET_4G_PARAM_SET_R", "S0000", nullptr},
        {"TK_NET_4G_PARAM_SET", "\"netMode\":2", "TK_NET_4G_PARAM_SET_R", "S0400", nullptr}, // no 4G here
        {"TK_NET_4G_SIGNAL_PARAM_GET", "", "TK_NET_4G_SIGNAL_PARAM_GET_R", "S0000", nullptr},
        {"TK_MOTION_DETECT_PARAM_GET", "", "TK_MOTION_DETECT_PARAM_GET_R", "S0000", "mbdesc"},
        {"TK_MOTION_DETECT_PARAM_SET", "\"enable\":0", "TK_MOTION_DETECT_PARAM_SET_R", "S0000", nullptr},
        {"TK_HUMAN_DETECT_PARAM_GET", "", "TK_HUMAN_DETECT_PARAM_GET_R", "S0000", "drag"},
        {"TK_HUMAN_DETECT_PARAM_SET", "\"enable\":0", "TK_HUMAN_DETECT_PARAM_SET_R", "S0000", nullptr},
        {"TK_VGLINE_DETECT_PARAM_GET", "", "TK_VGLINE_DETECT_PARAM_GET_R", "S0000", "AtoB_alarm_type"},
        {"TK_VGLINE_DETECT_PARAM_SET", "\"enable\":0", "TK_VGLINE_DETECT_PARAM_SET_R", "S0000", nullptr},
        {"TK_VGRECT_DETECT_PARAM_GET", "", "TK_VGRECT_DETECT_PARAM_GET_R", "S0000", "enter_alarm_type"},
        {"TK_VGRECT_DETECT_PARAM_SET", "\"enable\":0", "TK_VGRECT_DETECT_PARAM_SET_R", "S0000", nullptr},
        {"TK_OCCLUSION_DETECT_PARAM_GET", "", "TK_OCCLUSION_DETECT_PARAM_GET_R", "S0000", "mbdesc"},
        {"TK_OCCLUSION_DETECT_PARAM_SET", "\"enable\":0", "TK_OCCLUSION_DETECT_PARAM_SET_R", "S0000", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        Json reply = ask(request(c.cmd, c.body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(text_of(reply.get(), "rsp_name"), c.rsp);
        EXPECT_EQ(text_of(reply.get(), "code"), c.code);
        if (c.data_key) {
            EXPECT_TRUE(cJSON_GetObjectItemCaseSensitive(data_of(reply), c.data_key));
        }
    }
    // Codes not served, texts that are no settings request: no reply.
    for (const std::string &text : {request("TK_STREAM_MODE_SET", "\"steamMode\":1"),
                                    request("TK_NET_DIAG", "\"diagDst\":\"1.2.3.4\""), std::string("not json"),
                                    std::string("{\"service_type\":\"live\",\"cmd_name\":\"TK_WEB_LOGIN\"}"),
                                    request("TK_NO_SUCH_CODE")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ask(text));
    }
}

// A night window the night-mode plan cannot hold is refused and nothing of the
// request is stored; one it can hold is stored.
TEST(ApiSetting, NightWindowOutsideThePlanTimesIsRefused)
{
    auto window = [] {
        Json got = ask(request("TK_NIGHT_LIGHT_PARAM_GET"));
        return std::to_string((long long)number_of(data_of(got), "startTime")) + "-" +
               std::to_string((long long)number_of(data_of(got), "endTime")) + " duration " +
               std::to_string((long long)number_of(data_of(got), "duration"));
    };
    Json reply = ask(request("TK_NIGHT_LIGHT_PARAM_SET", "\"startTime\":79200,\"endTime\":21600,\"duration\":7"));
    EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
    const std::string stored = window();
    EXPECT_EQ(stored, "79200-21600 duration 7");
    for (const char *times : {"\"startTime\":-1,\"endTime\":2147483647", "\"startTime\":86400,\"endTime\":0",
                              "\"startTime\":0,\"endTime\":172800", "\"startTime\":-2147483648,\"endTime\":-1"}) {
        SCOPED_TRACE(times);
        reply = ask(request("TK_NIGHT_LIGHT_PARAM_SET", std::string(times) + ",\"duration\":9"));
        EXPECT_EQ(text_of(reply.get(), "code"), "S0400");
        EXPECT_EQ(window(), stored);
    }
}

std::string printed(const cJSON *item)
{
    char *text = cJSON_PrintUnformatted(item);
    std::string out = text ? text : "<none>";
    cJSON_free(text);
    return out;
}

// The grid text of the cells: 18 rows of 22, each row followed by ','.
std::string grid(const std::vector<int> &watched)
{
    std::string cells(396, '0');
    for (int k : watched)
        cells[k] = '1';
    std::string out;
    for (int row = 0; row < 18; row++)
        out += cells.substr(row * 22, 22) + ",";
    return out;
}

// A set stores what the request carries and keeps the rest; a get reads it back.
TEST(ApiSetting, DetectionRecordsRoundTrip)
{
    const std::string plan = "0:255,1:255,2:255,3:255,4:255,5:255,6:65280";
    const std::string cells = grid({0, 21, 22, 200, 395});
    struct Case {
        const char *set, *get, *body;
        std::vector<std::pair<const char *, int>> numbers;
        bool has_cells;
    } cases[] = {
        {"TK_MOTION_DETECT_PARAM_SET", "TK_MOTION_DETECT_PARAM_GET",
         "\"enable\":0,\"level\":4,\"alarm_type\":3,\"duration\":20,\"white_light\":1",
         {{"enable", 0}, {"level", 4}, {"alarm_type", 3}, {"duration", 20}, {"white_light", 1}, {"indoor", 0}, {"blink", 0}},
         true},
        {"TK_HUMAN_DETECT_PARAM_SET", "TK_HUMAN_DETECT_PARAM_GET",
         "\"enable\":0,\"level\":3,\"alarm_enable\":1,\"alarm_type\":6,\"duration\":15,\"drag\":1",
         {{"enable", 0}, {"level", 3}, {"alarm_enable", 1}, {"alarm_type", 6}, {"duration", 15}, {"drag", 1}, {"screenenable", 0}},
         true},
        {"TK_VGLINE_DETECT_PARAM_SET", "TK_VGLINE_DETECT_PARAM_GET",
         "\"enable\":0,\"level\":2,\"x0\":100,\"y0\":200,\"x1\":900,\"y1\":700,\"AtoB_alarm_type\":5,\"duration\":9",
         {{"enable", 0}, {"level", 2}, {"x0", 100}, {"y0", 200}, {"x1", 900}, {"y1", 700}, {"AtoB_alarm_type", 5}, {"duration", 9}},
         false},
        {"TK_VGRECT_DETECT_PARAM_SET", "TK_VGRECT_DETECT_PARAM_GET",
         "\"enable\":0,\"dir\":2,\"x0\":10,\"y0\":20,\"x1\":1000,\"y1\":20,\"x2\":1000,\"y2\":800,\"x3\":10,\"y3\":800,"
         "\"leave_alarm_type\":7",
         {{"enable", 0}, {"dir", 2}, {"x1", 1000}, {"y2", 800}, {"x3", 10}, {"leave_alarm_type", 7}},
         false},
        {"TK_OCCLUSION_DETECT_PARAM_SET", "TK_OCCLUSION_DETECT_PARAM_GET",
         "\"enable\":0,\"level\":1,\"alarm_enable\":1,\"duration\":30",
         {{"enable", 0}, {"level", 1}, {"alarm_enable", 1}, {"duration", 30}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        std::string body = std::string(c.body) + ",\"timestrategy\":\"" + plan + "\"";
        if (c.has_cells)
            body += ",\"mbdesc\":\"" + cells + "\"";
        EXPECT_EQ(text_of(ask(request(c.set, body)).get(), "code"), "S0000");
        Json reply = ask(request(c.get));
        const cJSON *data = data_of(reply);
        for (const auto &n : c.numbers)
            EXPECT_EQ(number_of(data, n.first), n.second) << n.first;
        EXPECT_EQ(text_of(data, "timestrategy"), plan);
        if (c.has_cells) {
            EXPECT_EQ(text_of(data, "mbdesc"), cells);
        }
        // A set without keys changes nothing.
        EXPECT_EQ(text_of(ask(request(c.set)).get(), "code"), "S0000");
        Json again = ask(request(c.get));
        EXPECT_EQ(printed(data_of(again)), printed(data));
    }
}

// A plan stored before sets were checked, or by hand (days out of order, an
// eighth pair), is shown and stored again as the engine reads it: a set that
// carries no plan (or an empty one) is taken and the timer file then holds the
// days 0..6 in order with the same masks and the set's switch. A stored text the
// engine does not read, and a plan sent with its days out of order, refuse the
// set with every file as it was.
TEST(ApiSetting, DetectionSetsWithoutAPlanStoreTheHeldOneAsTheEngineReadsIt)
{
    const std::string user = tk_test_root() + "/data/config/user";
    const struct {
        const char *set, *get, *kind;
    } codes[] = {
        {"TK_MOTION_DETECT_PARAM_SET", "TK_MOTION_DETECT_PARAM_GET", "motion"},
        {"TK_HUMAN_DETECT_PARAM_SET", "TK_HUMAN_DETECT_PARAM_GET", "pd_fd"},
        {"TK_VGLINE_DETECT_PARAM_SET", "TK_VGLINE_DETECT_PARAM_GET", "vg_line"},
        {"TK_VGRECT_DETECT_PARAM_SET", "TK_VGRECT_DETECT_PARAM_GET", "vg_rect"},
        {"TK_OCCLUSION_DETECT_PARAM_SET", "TK_OCCLUSION_DETECT_PARAM_GET", "od"},
    };
    const struct {
        const char *stored, *body, *as_read; // as_read nullptr: refused
    } rows[] = {
        {"6:0,5:0,4:0,3:0,2:0,1:0,0:3", "\"enable\":0", "0:0,1:0,2:0,3:0,4:0,5:0,6:3"},
        {"6:2164260863,5:1,4:2,3:4,2:8,1:16,0:32", "\"enable\":0,\"timestrategy\":\"\"",
         "0:2164260863,1:1,2:2,3:4,4:8,5:16,6:32"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", "\"enable\":0,\"duration\":20", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
        {"0:1,1:2", "\"enable\":0,\"duration\":9", nullptr},
        {"6:0,5:0,4:0,3:0,2:0,1:0,0:3", "\"enable\":0,\"timestrategy\":\"6:0,5:0,4:0,3:0,2:0,1:0,0:3\"", nullptr},
    };
    for (const auto &c : codes) {
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(c.set) + " on " + r.stored + ": " + r.body);
            tk_timer_item item = {};
            snprintf(item.event_type, sizeof item.event_type, "%s", c.kind);
            item.enable = 1;
            snprintf(item.str_content, sizeof item.str_content, "%s", r.stored);
            ASSERT_EQ(tk_api_syscfg_timer_replace(c.kind, &item, 1), 0);
            const auto before = tk_test_dir_files(user);
            EXPECT_EQ(text_of(ask(request(c.set, r.body)).get(), "code"), r.as_read ? "S0000" : "S0400");
            tk_timer_item now = {};
            ASSERT_EQ(tk_api_syscfg_timer_get_timer_item_by_index(&now, c.kind, 0), 0);
            if (!r.as_read) {
                EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
                EXPECT_STREQ(now.str_content, r.stored);
                continue;
            }
            EXPECT_STREQ(now.str_content, r.as_read);
            EXPECT_EQ(now.enable, 0);
            const std::string file = tk_test_read(user + "/timer_" + c.kind + ".json");
            EXPECT_NE(file.find(std::string("\"") + r.as_read + "\""), std::string::npos) << file;
            EXPECT_EQ(text_of(data_of(ask(request(c.get))), "timestrategy"), r.as_read);
        }
        ASSERT_EQ(text_of(ask(request(c.set, "\"timestrategy\":\"" TK_PLAN_ALL_HOURS "\"")).get(), "code"), "S0000");
    }
}

// Person detection and the video detections never run together: switching one
// side on writes the other side's enables to 0.
TEST(ApiSetting, DetectionFamiliesExclude)
{
    auto enables = [] {
        return std::vector<int>{tk_api_syscfg_get_alm_motion_detect_enable(), tk_api_syscfg_get_alm_occlude_detect_enable(),
                                tk_api_syscfg_get_alm_vg_line_enable(), tk_api_syscfg_get_alm_vg_rect_enable(),
                                tk_api_syscfg_get_alm_human_shape_detect_enable(), tk_api_syscfg_get_alm_face_detect_enable()};
    };
    struct Step {
        const char *cmd;
        std::vector<int> after; // motion, occlusion, line, region, person, face
    } steps[] = {
        {"TK_MOTION_DETECT_PARAM_SET", {1, 0, 0, 0, 0, 0}},
        {"TK_OCCLUSION_DETECT_PARAM_SET", {1, 1, 0, 0, 0, 0}},
        {"TK_VGLINE_DETECT_PARAM_SET", {1, 1, 1, 0, 0, 0}},
        {"TK_VGRECT_DETECT_PARAM_SET", {1, 1, 0, 1, 0, 0}},
        {"TK_HUMAN_DETECT_PARAM_SET", {0, 0, 0, 0, 1, 1}},
        {"TK_MOTION_DETECT_PARAM_SET", {1, 0, 0, 0, 0, 0}},
        {"TK_HUMAN_DETECT_PARAM_SET", {0, 0, 0, 0, 1, 1}},
        {"TK_VGLINE_DETECT_PARAM_SET", {0, 0, 1, 0, 0, 0}},
        {"TK_HUMAN_DETECT_PARAM_SET", {0, 0, 0, 0, 1, 1}},
        {"TK_OCCLUSION_DETECT_PARAM_SET", {0, 1, 0, 0, 0, 0}},
    };
    for (const char *cmd : {"TK_MOTION_DETECT_PARAM_SET", "TK_OCCLUSION_DETECT_PARAM_SET", "TK_VGLINE_DETECT_PARAM_SET",
                            "TK_VGRECT_DETECT_PARAM_SET", "TK_HUMAN_DETECT_PARAM_SET"})
        ask(request(cmd, "\"enable\":0"));
    for (const Step &s : steps) {
        SCOPED_TRACE(s.cmd);
        EXPECT_EQ(text_of(ask(request(s.cmd, "\"enable\":1,\"level\":2")).get(), "code"), "S0000");
        EXPECT_EQ(enables(), s.after);
    }
    for (const char *cmd : {"TK_MOTION_DETECT_PARAM_SET", "TK_OCCLUSION_DETECT_PARAM_SET", "TK_VGLINE_DETECT_PARAM_SET",
                            "TK_VGRECT_DETECT_PARAM_SET", "TK_HUMAN_DETECT_PARAM_SET"})
        ask(request(cmd, "\"enable\":0"));
}

// OSD positions and privacy rectangles travel in the canvas of the last read and
// are stored in the 1920 x 1080 frame; a read gives them back in the canvas.
TEST(ApiSetting, OsdAndPrivacyInTheCanvas)
{
    auto code = [](const std::string &cmd, const std::string &body) { return text_of(ask(request(cmd, body)).get(), "code"); };
    auto time_coord = [] {
        char coord[32] = "";
        tk_api_syscfg_get_osd_display_time_coord(coord, sizeof coord);
        return std::string(coord);
    };
    ASSERT_EQ(code("TK_OSD_PARAM_GET", "\"webCanvasW\":960,\"webCanvasH\":540"), "S0000");
    ASSERT_EQ(code("TK_OSD_PARAM_SET", "\"timeCoord\":\"(480,270)\",\"name\":\"porch\",\"bitsShow\":1"), "S0000");
    char name[64] = "";
    EXPECT_EQ(time_coord(), "(960,540)");
    tk_api_syscfg_get_osd_display_name_ugc(name, sizeof name);
    EXPECT_STREQ(name, "porch");
    EXPECT_EQ(tk_api_syscfg_get_osd_display_br_enable(), 1);
    Json osd = ask(request("TK_OSD_PARAM_GET", "\"webCanvasW\":480,\"webCanvasH\":270"));
    EXPECT_EQ(text_of(data_of(osd), "timeCoord"), "(240,135)");
    EXPECT_EQ(text_of(data_of(osd), "name"), "porch");

    // On a canvas coarser than the frame the stored position reads as the
    // canvas shows it; sent back so it stays as stored, however often.
    ASSERT_EQ(code("TK_OSD_PARAM_GET", "\"webCanvasW\":1920,\"webCanvasH\":1080"), "S0000");
    ASSERT_EQ(code("TK_OSD_PARAM_SET", "\"timeCoord\":\"(41,40)\""), "S0000");
    for (int round = 0; round < 3; round++) {
        osd = ask(request("TK_OSD_PARAM_GET", "\"webCanvasW\":640,\"webCanvasH\":360"));
        const std::string shown = text_of(data_of(osd), "timeCoord");
        EXPECT_EQ(shown, "(13,13)");
        EXPECT_EQ(code("TK_OSD_PARAM_SET", "\"timeCoord\":\"" + shown + "\""), "S0000");
        EXPECT_EQ(time_coord(), "(41,40)") << "round " << round;
    }
    // A new position on that canvas is the first of the frame it shows as itself.
    EXPECT_EQ(code("TK_OSD_PARAM_SET", "\"timeCoord\":\"(14,13)\""), "S0000");
    EXPECT_EQ(time_coord(), "(42,40)");
    // Positions outside the canvas, or not whole, are refused; nothing changes.
    for (const char *body : {"\"timeCoord\":\"(641,0)\"", "\"timeCoord\":\"(-1,0)\"", "\"timeCoord\":\"(12.7,3)\"",
                             "\"timeCoord\":\"(1,2)x\"", "\"nameShow\":2", "\"fontSize\":\"abc\"",
                             "\"fontColour\":\"紫色\"", "\"name\":\"\"", "\"customDefine\":\"\"",
                             "\"nameShow\":1,\"timeCoord\":\"(0,361)\""}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(code("TK_OSD_PARAM_SET", body), "S0400");
        EXPECT_EQ(time_coord(), "(42,40)");
    }
    // Without a canvas positions travel in the frame itself: a set keeps them.
    ASSERT_EQ(code("TK_OSD_PARAM_GET", ""), "S0000");
    osd = ask(request("TK_OSD_PARAM_GET", ""));
    EXPECT_EQ(text_of(data_of(osd), "timeCoord"), "(42,40)");
    EXPECT_EQ(code("TK_OSD_PARAM_SET", "\"timeCoord\":\"(42,40)\",\"nameShow\":1"), "S0000");
    EXPECT_EQ(time_coord(), "(42,40)");
    EXPECT_EQ(code("TK_OSD_PARAM_SET", "\"timeCoord\":\"(1920,1080)\""), "S0000");
    EXPECT_EQ(time_coord(), "(1920,1080)");
    EXPECT_EQ(code("TK_OSD_PARAM_SET", "\"timeCoord\":\"(1921,0)\""), "S0400");

    // Masks in the canvas, stored in the reference frame.
    ASSERT_EQ(code("TK_OSD_PARAM_GET", "\"webCanvasW\":960,\"webCanvasH\":540"), "S0000");
    ASSERT_EQ(code("TK_PRIVACY_PARAM_SET", "\"privacyMask\":1,\"colour\":\"红色\",\"list\":[{\"x\":48,\"y\":27,\"w\":96,"
                                           "\"h\":54},{\"x\":0,\"y\":0,\"w\":10,\"h\":10},{\"x\":1,\"y\":1,\"w\":20,\"h\":20}]"),
              "S0000");
    tk_osd_cover_record saved{};
    ASSERT_EQ(tk_osd_cover_load(&saved), 0);
    EXPECT_EQ(saved.count, 3);
    EXPECT_EQ(saved.show, 1);
    const tk_osd_cover_rect &r = saved.rects[0];
    EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height, r.show}), std::vector<int>({96, 54, 192, 108, 1}));
    Json privacy = ask(request("TK_PRIVACY_PARAM_GET"));
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(data_of(privacy), "list");
    ASSERT_EQ(cJSON_GetArraySize(list), 3);
    EXPECT_EQ(number_of(cJSON_GetArrayItem(list, 0), "w"), 96);
    EXPECT_EQ(number_of(data_of(privacy), "privacyMask"), 1);
    const std::string user = tk_path("/data/config/user");
    const auto stored = tk_test_dir_files(user);
    // What the camera cannot hold as sent is refused and the masks stay.
    const std::string area = "{\"x\":1,\"y\":1,\"w\":5,\"h\":5}";
    for (const std::string &body :
         {std::string("\"privacyMask\":2"), std::string("\"colour\":\"紫色\""), std::string("\"list\":3"),
          "\"list\":[" + area + "," + area + "," + area + "," + area + "," + area + "]",
          "\"list\":[" + area + ",{\"x\":5,\"y\":5,\"w\":0,\"h\":9}]", std::string("\"list\":[{\"x\":1,\"y\":1,\"w\":5}]"),
          std::string("\"list\":[{\"x\":900,\"y\":1,\"w\":61,\"h\":5}]"), std::string("\"list\":[1]"),
          std::string("\"privacyMask\":0,\"list\":[{\"x\":-1,\"y\":1,\"w\":5,\"h\":5}]")}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(code("TK_PRIVACY_PARAM_SET", body), "S0400");
        EXPECT_EQ(tk_test_changed_files(stored, tk_test_dir_files(user)), "");
    }
    // What a set does not carry stays: the switch alone keeps masks and colour;
    // the list read and sent back changes nothing.
    EXPECT_EQ(code("TK_PRIVACY_PARAM_SET", "\"privacyMask\":1"), "S0000");
    char *text = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(data_of(privacy), "list"));
    EXPECT_EQ(code("TK_PRIVACY_PARAM_SET", std::string("\"privacyMask\":1,\"colour\":\"红色\",\"list\":") + text), "S0000");
    cJSON_free(text);
    EXPECT_EQ(tk_test_changed_files(stored, tk_test_dir_files(user)), "");
    EXPECT_EQ(code("TK_PRIVACY_PARAM_SET", "\"privacyMask\":0"), "S0000");
    ASSERT_EQ(tk_osd_cover_load(&saved), 0);
    EXPECT_EQ(saved.count, 3);
    EXPECT_EQ(saved.show, 0);
    EXPECT_EQ(saved.color, 3);
}

// The device's values reach the basic-information answer, and the rename stored.
TEST(ApiSetting, DeviceBasicAndRename)
{
    ASSERT_EQ(text_of(ask(request("TK_DEV_SYS_SET", "\"deviceName\":\"garage\",\"factory\":1")).get(), "code"),
              "S0000");
    char name[64] = "";
    tk_api_syscfg_get_dev_nickname(name, sizeof name);
    EXPECT_STREQ(name, "garage") << "a rename with a reset in it only renames";
    Json reply = ask(request("TK_DEV_BASIC_GET"));
    const cJSON *data = data_of(reply);
    EXPECT_EQ(text_of(data, "deviceName"), "garage");
    EXPECT_EQ(text_of(data, "serviceVersion"), "V1.00.00");
    EXPECT_EQ(text_of(data, "url"), "rtsp://0.0.0.0:554/md0_0") << "no link in this process";
    EXPECT_EQ(number_of(data, "updateDuration"), 40);
    EXPECT_NE(text_of(data, "firmwareVersion").find("V"), std::string::npos);
    EXPECT_NE(text_of(data, "ratio").find(':'), std::string::npos);
}

// A text the service stores (device name, OSD texts) is taken as sent when it is
// UTF-8, characters of two to four bytes within the field's bytes, and refused
// whole when it is not, with no settings file changed: such bytes made the
// settings file, and every reply carrying the name, no UTF-8 JSON.
TEST(ApiSetting, TextsThatAreNotUtf8AreRefused)
{
    auto code = [](const std::string &cmd, const std::string &body) { return text_of(ask(request(cmd, body)).get(), "code"); };
    auto stored = [](int (*get)(char *, int)) {
        char text[128] = "";
        get(text, sizeof text);
        return std::string(text);
    };
    const std::string name31 = "a摄像机摄像机摄像机摄", title = "摄像机 \xF0\x9F\x98\x80 \xC3\xA9";
    ASSERT_EQ(name31.size(), 31u);
    ASSERT_EQ(code("TK_DEV_SYS_SET", "\"deviceName\":\"" + name31 + "\""), "S0000");
    EXPECT_EQ(stored(tk_api_syscfg_get_dev_nickname), name31);
    EXPECT_EQ(text_of(data_of(ask(request("TK_DEV_BASIC_GET"))), "deviceName"), name31);
    ASSERT_EQ(code("TK_OSD_PARAM_SET", "\"name\":\"" + title + "\",\"customDefine\":\"" + title + "\""), "S0000");
    EXPECT_EQ(stored(tk_api_syscfg_get_osd_display_name_ugc), title);
    EXPECT_EQ(stored(tk_api_syscfg_get_osd_display_custom_ugc), title);

    const std::string user = tk_test_root() + "/data/config/user";
    const struct {
        const char *cmd;
        std::string body;
    } refused[] = {
        {"TK_DEV_SYS_SET", "\"deviceName\":\"\xff\""},
        {"TK_DEV_SYS_SET", "\"deviceName\":\"Hall\xc0\xaf\""},      // an overlong '/'
        {"TK_DEV_SYS_SET", "\"deviceName\":\"\xed\xa0\x80\""},      // a surrogate
        {"TK_DEV_SYS_SET", "\"deviceName\":\"\xf4\x90\x80\x80\""}, // beyond U+10FFFF
        {"TK_DEV_SYS_SET", "\"deviceName\":\"\xe6\x91\x84\xe6\x91\""}, // the last cut short
        {"TK_OSD_PARAM_SET", "\"name\":\"Gate\x80\""},
        {"TK_OSD_PARAM_SET", "\"customDefine\":\"\xc3(\",\"bitsShow\":0"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.body);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(code(c.cmd, c.body), "S0400");
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
    }
    EXPECT_EQ(stored(tk_api_syscfg_get_dev_nickname), name31);
    EXPECT_EQ(stored(tk_api_syscfg_get_osd_display_name_ugc), title);
}

// Entries as the browser sends them: weekday name and "hours:minutes"; a day
// outside 1..7 goes as a name that is no weekday.
std::string plan_body(const std::vector<std::pair<int, int>> &entries)
{
    std::string list;
    for (const auto &e : entries) {
        const char *day = e.first >= 1 && e.first <= 7 ? tk_conv_weekday_name(e.first) : "someday";
        std::string time = std::to_string(e.second / 3600) + ":" + std::to_string(e.second % 3600 / 60);
        list += std::string(list.empty() ? "" : ",") + "{\"reapeatDay\":\"" + day + "\",\"time\":\"" + time + "\"}";
    }
    return "\"list\":[" + list + "]";
}

std::vector<tov_timer_view> reboot_events()
{
    std::vector<tov_timer_view> all(TOV_TIMER_EVENTS + TOV_TIMER_WEEK_ENTRIES), out;
    int n = tov_TIMER_snapshot(all.data(), (int)all.size());
    for (int i = 0; i < n && i < (int)all.size(); i++)
        if (all[i].request.kind == TOV_TIMER_REBOOT)
            out.push_back(all[i]);
    return out;
}

TEST(ApiSetting, WeeklyRebootPlan)
{
    std::vector<std::pair<int, int>> week;
    for (int day = 1; day <= 7; day++)
        week.push_back({day, 3600 * day});
    Json reply = ask(request("TK_DEV_SYS_SET", plan_body(week)));
    EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
    std::vector<tov_timer_view> events = reboot_events();
    ASSERT_EQ(events.size(), 7u);
    int days = 0;
    for (const tov_timer_view &e : events) {
        days |= e.request.week_flags;
        EXPECT_EQ(e.duration, 10u);
        EXPECT_EQ(e.request.argument, 1);
    }
    EXPECT_EQ(days, 127);

    // The basic answer shows the plan back as weekday and time of day.
    Json basic = ask(request("TK_DEV_BASIC_GET"));
    EXPECT_EQ(number_of(data_of(basic), "rebootUsed"), 1);
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(data_of(basic), "list");
    ASSERT_EQ(cJSON_GetArraySize(list), 7);
    EXPECT_EQ(text_of(cJSON_GetArrayItem(list, 0), "reapeatDay"), tk_conv_weekday_name(1));

    // A plan with an entry outside the week or the day, or without entries, is
    // refused and the old plan kept.
    for (const std::string &body : {plan_body({{0, 60}, {8, 60}}), plan_body({{3, 60}, {0, 60}}), plan_body({{5, 86400}}),
                                    plan_body({}), std::string("\"list\":[1]"),
                                    std::string("\"list\":[{\"reapeatDay\":\"周一\",\"time\":\"7\"}]"),
                                    std::string("\"list\":[{\"reapeatDay\":\"周一\",\"time\":\"7:5x\"}]"),
                                    std::string("\"list\":[{\"reapeatDay\":\"周一\"}]"),
                                    plan_body({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {1, 60}})}) {
        SCOPED_TRACE(body);
        reply = ask(request("TK_DEV_SYS_SET", body));
        EXPECT_EQ(text_of(reply.get(), "code"), "S0400");
        EXPECT_EQ(reboot_events().size(), 7u);
    }

    // The last minute of the day still counts.
    reply = ask(request("TK_DEV_SYS_SET", plan_body({{5, 86340}})));
    EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
    ASSERT_EQ(reboot_events().size(), 1u);
    EXPECT_EQ(reboot_events()[0].request.week_flags, 1 << 4);
    tov_TIMER_del_kind(TOV_TIMER_REBOOT);
}

TEST(ApiSetting, NetworkAnswerWithoutLink)
{
    ASSERT_EQ(tk_api_syscfg_set_network_ip_adaption(1), 0);
    ASSERT_EQ(tk_api_syscfg_set_wired_dhcp_enable(1), 0);
    ASSERT_EQ(tk_api_syscfg_set_net_web_port(8123), 0);
    Json reply = ask(request("TK_NET_PARAM_GET"));
    EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
    const cJSON *data = data_of(reply);
    EXPECT_EQ(number_of(data, "LinkStatus"), 0);
    for (const char *key : {"ip", "mask", "gw", "DNS"})
        EXPECT_EQ(text_of(data, key), "0.0.0.0") << key;
    EXPECT_EQ(text_of(data, "MAC"), "");
    EXPECT_EQ(number_of(data, "selfAdap"), 0) << "stored 1, but no link";
    EXPECT_EQ(number_of(data, "dhcpEnable"), 0);
    EXPECT_EQ(number_of(data, "webPort"), 8123);
    EXPECT_EQ(number_of(data, "state"), 0);
    EXPECT_EQ(text_of(data, "SN"), "");
}

// A port the web program could not listen on, or one browsers refuse to open,
// is refused and nothing stored.
TEST(ApiSetting, WebPortChecked)
{
    ASSERT_EQ(tk_api_syscfg_set_net_web_port(8123), 0);
    for (const char *bad : {"0", "70000", "65536", "\"abc\"", "\"80x\"", "\"\"", "-1", "80.5", "\"+80\"", "\" 80\"",
                            "\"0080000\"", "null", "1", "\"21\"", "6000", "10080"}) {
        SCOPED_TRACE(bad);
        Json reply = ask(request("TK_NET_PARAM_SET", std::string("\"webPort\":") + bad));
        EXPECT_EQ(text_of(reply.get(), "code"), "S0400");
        EXPECT_EQ(web_port_stored(), "8123");
    }
    struct {
        const char *sent, *stored;
    } good[] = {{"8080", "8080"}, {"\"65535\"", "65535"}, {"2", "2"}, {"\"81\"", "81"}};
    for (const auto &g : good) {
        SCOPED_TRACE(g.sent);
        Json reply = ask(request("TK_NET_PARAM_SET", std::string("\"webPort\":") + g.sent));
        EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
        EXPECT_EQ(web_port_stored(), g.stored);
    }
}

// A web port one of the camera's own programs listens on is refused, naming the
// service, and the stored port stays: the web program could not listen there
// and the pages would be gone on every port.
TEST(ApiSetting, WebPortsTheCameraListensOnRefused)
{
    ASSERT_EQ(tk_api_syscfg_set_net_web_port(8123), 0);
    const struct {
        const char *sent, *port, *user;
    } cases[] = {
        {"555", "555", "RTSP server (RTSP over HTTP)"},
        {"\"554\"", "554", "RTSP server"},
        {"8002", "8002", "LAN tool's search and commands (JCO, UDP)"},
        {"\"8004\"", "8004", "LAN tool's intercom (JCO)"},
        {"8006", "8006", "LAN tool's firmware push (JCO)"},
        {"7654", "7654", "ONVIF command socket"},
        {"3702", "3702", "ONVIF discovery (WS-Discovery, UDP)"},
        {"2000", "2000", "ONVIF device service"},
        {"7832", "7832", "local RPC server (UDP)"},
        {"7833", "7833", "web program's local RPC client (UDP)"},
        {"8554", "8554", "production test's RTSP server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        Json reply = ask(request("TK_NET_PARAM_SET", std::string("\"webPort\":") + c.sent));
        EXPECT_EQ(text_of(reply.get(), "code"), "S0400");
        EXPECT_EQ(web_port_stored(), "8123");
        EXPECT_NE(tk_test_log_text().find(std::string("webPort ") + c.port + " is used by the camera's " + c.user +
                                          ", refused"),
                  std::string::npos);
    }
    // Beside them the ports are the web pages'.
    for (const char *port : {"553", "2001", "7655", "8003", "8553"}) {
        SCOPED_TRACE(port);
        Json reply = ask(request("TK_NET_PARAM_SET", std::string("\"webPort\":") + port));
        EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
        EXPECT_EQ(web_port_stored(), port);
    }
}

// A static address the network manager refuses is answered as a failure, and
// nothing of the request is stored (the port that came with it neither); so is a
// good one while the cable is out on a camera without Wi-Fi. With Wi-Fi a good
// one is stored.
TEST(ApiSetting, RefusedNetworkSettingsAnswerTheFailure)
{
    ASSERT_EQ(tk_api_syscfg_set_net_web_port(8123), 0);
    auto stored = [] {
        std::string kept;
        for (auto get : {tk_api_syscfg_get_wifi_ip, tk_api_syscfg_get_wifi_mask, tk_api_syscfg_get_wifi_gw,
                         tk_api_syscfg_get_wired_ip, tk_api_syscfg_get_wired_gw}) {
            char text[64] = "";
            get(text, sizeof text);
            kept += std::string(text) + " ";
        }
        return kept + std::to_string(tk_api_syscfg_get_wifi_dhcp_enable()) + " " + web_port_stored();
    };
    const std::string before = stored();
    const std::string keys = "\"dhcpEnable\":0,\"selfAdap\":0,\"DNS\":\"192.168.5.2\",\"webPort\":8124,";
    for (const char *addresses : {"\"ip\":\"127.0.0.5\",\"mask\":\"255.255.255.0\",\"gw\":\"127.0.0.1\"",
                                  "\"ip\":\"192.168.5.20\",\"mask\":\"255.255.255.0\",\"gw\":\"0.0.0.0\"",
                                  "\"ip\":\"192.168.5.0\",\"mask\":\"255.255.255.0\",\"gw\":\"192.168.5.1\"",
                                  "\"ip\":\"x\",\"mask\":\"255.255.255.0\",\"gw\":\"192.168.5.1\"",
                                  "\"ip\":\"192.168.5.20\",\"gw\":\"192.168.5.1\""}) {
        SCOPED_TRACE(addresses);
        Json reply = ask(request("TK_NET_PARAM_SET", keys + addresses));
        EXPECT_EQ(text_of(reply.get(), "code"), "S0400");
        EXPECT_EQ(stored(), before);
    }
    const std::string good = keys + "\"ip\":\"192.168.5.20\",\"mask\":\"255.255.255.0\",\"gw\":\"192.168.5.1\"";
    Json reply = ask(request("TK_NET_PARAM_SET", good)); // the cable is out here
    EXPECT_EQ(text_of(reply.get(), "code"), "S0400") << "no Wi-Fi";
    EXPECT_EQ(stored(), before);
    tov_net().wifi = true;
    reply = ask(request("TK_NET_PARAM_SET", good));
    tov_net().wifi = false;
    EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
    char ip[32] = "";
    tk_api_syscfg_get_wifi_ip(ip, sizeof ip);
    EXPECT_STREQ(ip, "192.168.5.20");
    EXPECT_EQ(web_port_stored(), "8124");
}

// What a network set does not carry keeps its stored value: the DHCP switch
// alone leaves IP self-adaption as it is, the self-adaption switch alone DHCP.
// A switch that is not 0 or 1, or an address that is none, refuses the whole set.
// (The wired link is taken as up here; no address set runs a probe.)
TEST(ApiSetting, NetworkSetKeepsWhatItDoesNotCarry)
{
    ASSERT_EQ(tk_api_syscfg_set_network_ip_adaption(1), 0);
    ASSERT_EQ(tk_api_syscfg_set_wired_dhcp_enable(1), 0);
    ASSERT_EQ(tk_api_syscfg_set_net_web_port(8123), 0);
    tov_net().link = 1;
    auto state = [] {
        return "adaption " + std::to_string(tk_api_syscfg_get_network_ip_adaption()) + " dhcp " +
               std::to_string(tk_api_syscfg_get_wired_dhcp_enable()) + " port " + web_port_stored();
    };
    const std::string long_gw(40, '1');
    const struct {
        std::string body;
        const char *code, *after;
    } cases[] = {
        {"\"dhcpEnable\":1", "S0000", "adaption 1 dhcp 1 port 8123"},
        {"\"selfAdap\":0", "S0000", "adaption 0 dhcp 1 port 8123"},
        {"\"dhcpEnable\":1,\"ip\":\"192.168.5.20\",\"mask\":\"255.255.255.0\"", "S0000", "adaption 0 dhcp 1 port 8123"},
        {"\"selfAdap\":1,\"webPort\":8124", "S0000", "adaption 1 dhcp 1 port 8124"},
        {"\"dhcpEnable\":2", "S0400", "adaption 1 dhcp 1 port 8124"},
        {"\"selfAdap\":-1", "S0400", "adaption 1 dhcp 1 port 8124"},
        {"\"dhcpEnable\":1,\"selfAdap\":0,\"ip\":\"abc\"", "S0400", "adaption 1 dhcp 1 port 8124"},
        {"\"selfAdap\":0,\"DNS\":\"1.2.3.4.5\"", "S0400", "adaption 1 dhcp 1 port 8124"},
        {"\"selfAdap\":0,\"gw\":\"" + long_gw + "\"", "S0400", "adaption 1 dhcp 1 port 8124"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(text_of(ask(request("TK_NET_PARAM_SET", c.body)).get(), "code"), c.code);
        EXPECT_EQ(state(), c.after);
    }
    tov_net().link = 0;
}

Json login(const std::string &user, const std::string &password)
{
    return ask(request("TK_WEB_LOGIN", "\"username\":\"" + user + "\",\"passwd\":\"" + password + "\""));
}

Json change_password(const std::string &old_pw, const std::string &new_pw, int used)
{
    return ask(request("TK_DEV_SYS_SET", "\"webPasswd\":\"" + old_pw + "\",\"webNewPasswd\":\"" + new_pw +
                                             "\",\"webPasswdUsed\":" + std::to_string(used)));
}

TEST(ApiSetting, LoginRecord)
{
    const std::string file = tk_path(TK_SETTING_WEB_LOGIN_FILE);
    unlink(file.c_str());
    EXPECT_EQ(text_of(login("anyone", "anything").get(), "code"), "S0000") << "no login required yet";
    EXPECT_EQ(text_of(change_password("wrong", "n3w-pass", 1).get(), "code"), "S0501");
    EXPECT_FALSE(tk_test_exists(file)) << "a refused change writes nothing";
    EXPECT_EQ(text_of(login("anyone", "anything").get(), "code"), "S0000");

    EXPECT_EQ(text_of(change_password("907183", "n3w-pass", 1).get(), "code"), "S0000");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct {
        const char *user, *pw, *code;
    } tries[] = {{"admin", "n3w-pass", "S0000"},
                 {"admin", "907183", "S0501"},
                 {"guest", "n3w-pass", "S0501"},
                 {"admin", "n3w-pas", "S0501"},
                 {"admin", "", "S0501"}};
    for (const auto &t : tries)
        EXPECT_EQ(text_of(login(t.user, t.pw).get(), "code"), t.code) << t.user << " " << t.pw;

    // Turning the requirement off again needs the current password.
    EXPECT_EQ(text_of(change_password("907183", "x", 0).get(), "code"), "S0501");
    EXPECT_EQ(text_of(change_password("n3w-pass", "n3w-pass", 0).get(), "code"), "S0000");
    EXPECT_EQ(text_of(login("guest", "x").get(), "code"), "S0000");

    // A damaged file leaves the built-in record in force, never an open door
    // with a lost password.
    tk_test_write(file, "{\"username\":");
    EXPECT_EQ(text_of(change_password("907183", "abc", 1).get(), "code"), "S0000");
    EXPECT_EQ(text_of(login("admin", "abc").get(), "code"), "S0000");
    EXPECT_EQ(text_of(login("admin", "907183").get(), "code"), "S0501");
    unlink(file.c_str());
}

// The request log of the RPC callback never shows a password.
TEST(ApiSetting, RequestLogMasksPasswords)
{
    tk_tbx_set_log_level(3);
    unlink(tk_path(TK_SETTING_WEB_LOGIN_FILE).c_str());
    const std::string secret_old = "907183", secret_new = "Zq7-secret-41";
    const std::string texts[] = {
        request("TK_DEV_SYS_SET", "\"webPasswd\":\"" + secret_old + "\",\"webNewPasswd\":\"" + secret_new +
                                      "\",\"webPasswdUsed\":1"),
        request("TK_WEB_LOGIN", "\"username\":\"admin\",\"passwd\":\"" + secret_new + "\""),
        request("TK_WEB_LOGIN", "\"username\":\"admin\",\"passwd\":\"Wrong-" + secret_new + "\""),
    };
    const char *codes[] = {"S0000", "S0000", "S0501"};
    for (int i = 0; i < 3; i++) {
        char *reply = nullptr;
        EXPECT_EQ(tk_api_client_msg_handle_sync(nullptr, texts[i].c_str(), &reply), 0);
        ASSERT_NE(reply, nullptr);
        Json j(cJSON_Parse(reply));
        EXPECT_EQ(text_of(j.get(), "code"), codes[i]);
        tk_mem_free(reply);
    }
    std::string log = tk_test_log_text();
    EXPECT_NE(log.find("msg:"), std::string::npos) << "requests are logged";
    EXPECT_EQ(log.find(secret_new), std::string::npos);
    EXPECT_EQ(log.find("\"passwd\":\"907183\""), std::string::npos);
    EXPECT_EQ(log.find("\"webPasswd\":\"907183\""), std::string::npos);
    unlink(tk_path(TK_SETTING_WEB_LOGIN_FILE).c_str());
}

// Towards the canvas down, back up: what the canvas shows comes back as itself;
// without a canvas a position is the same in both.
TEST(ApiSetting, CanvasConversions)
{
    struct {
        int32_t value, view, ref, to_view, from_view;
    } cases[] = {
        {960, 960, 1920, 480, 1920},               // half-size canvas
        {540, 540, 1080, 270, 1080},
        {40, 640, 1920, 13, 120},
        {13, 640, 1920, 4, 39},
        {1, 1000, 1920, 0, 2},                     // 1.92 up
        {100, 0, 1920, 100, 100},                  // no canvas reported yet
        {100, -5, 1920, 100, 100},
        {2000000000, 1920, 1920, 1920, 1920},      // would overflow 32 bits; clamped
        {2000000000, 1, 1920, 1, 1920},
        {-40, 960, 1920, 0, 0},                    // left of the frame
        {1919, 3840, 1920, 3838, 960},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(tk_setting_canvas_to_view(c.value, c.view, c.ref), c.to_view);
        EXPECT_EQ(tk_setting_canvas_from_view(c.value, c.view, c.ref), c.from_view);
    }
    // Every position of a canvas no larger than the frame comes back as itself.
    for (int32_t view : {1, 7, 352, 360, 640, 1000, 1080, 1366, 1920})
        for (int32_t v = 0; v <= view; v++)
            ASSERT_EQ(tk_setting_canvas_to_view(tk_setting_canvas_from_view(v, view, 1920), view, 1920), v)
                << v << " on " << view;
    // A stored position the canvas shows as the value sent is kept; a value off
    // the canvas (the frame without one) is refused.
    struct {
        int32_t value, stored, view;
        bool ok;
        int32_t out;
    } takes[] = {
        {13, 40, 640, true, 40}, {13, 41, 640, true, 41}, {13, 42, 640, true, 39}, {14, 40, 640, true, 42},
        {640, 1920, 640, true, 1920}, {641, 0, 640, false, 0}, {-1, 0, 640, false, 0}, {13, -3, 640, true, 39},
        {1920, 5, 0, true, 1920}, {1921, 5, 0, false, 0}, {5, 5, 0, true, 5},
    };
    for (const auto &t : takes) {
        SCOPED_TRACE(std::to_string(t.value) + " stored " + std::to_string(t.stored) + " on " + std::to_string(t.view));
        int32_t out = -99;
        EXPECT_EQ(tk_setting_canvas_take(t.value, t.stored, t.view, 1920, &out), t.ok);
        if (t.ok)
            EXPECT_EQ(out, t.out);
    }
}

// The picture: a reset answers with the defaults, which are then the stored values.
TEST(ApiSetting, ImageResetAnswersDefaults)
{
    Json reply = ask(request("TK_IMG_PARAM_SET", "\"default\":1"));
    EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
    const cJSON *data = data_of(reply);
    ASSERT_TRUE(data);
    img_param_record defaults;
    tk_setting_img_param_fill(&defaults, 1);
    EXPECT_EQ(number_of(data, "brightness"), defaults.brightness);
    EXPECT_EQ(number_of(data, "contrast"), defaults.contrast);
    // Without a reset the answer carries no values.
    reply = ask(request("TK_IMG_PARAM_SET", "\"brightness\":3"));
    EXPECT_EQ(text_of(reply.get(), "code"), "S0000");
    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(data_of(reply), "brightness"));
}

} // namespace
