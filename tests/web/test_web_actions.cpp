// The web actions against the real tovapp: what each form or body becomes in the
// request tkwebserver sends (its "to_string:" print), that tovapp logs no error
// for a request it served, what lands in tovapp's settings (sets the camera
// cannot hold refused whole, by either program, with every settings file as it
// was; what it takes read back; forms sent back unchanged storing nothing
// different), the "jcpcmd" queries, the login mode rewritten beside tovapp's
// store, and the ends of the program (a web port change, a failed exchange). One
// tovapp serves every test, in order, started again once on plans stored out of
// order (stored again as read); the factory reset comes last.
#include "tk_app_test.h"
#include "tk_conv.h"
#include "tk_test_clients.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "web_test.h"

#include <chrono>
#include <cjson/cJSON.h>
#include <memory>
#include <regex>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

class WebActions : public ::testing::Test {
protected:
    static AppRun *app;
    static WebRun *web;
    static std::string jar;

    static void SetUpTestSuite()
    {
        app = new AppRun(app_start("actions"));
        // Settings requests are served once the client layer has registered them.
        ASSERT_TRUE(app->app->wait_output("App init ok", 90000)) << app->log();
        web = new WebRun;
        web->root = app->root;
        start_web(80); // the shipped "rw_net_web_port"
        // tovapp takes settings once its client layer has set up, which is
        // after its start-up ends; until then requests are answered "no callback".
        ASSERT_TRUE(tk_test_wait_until([] { return web_code(get("imgSettings/get")) != ""; }, 90000))
            << get("imgSettings/get").body << "\n" << app->log();
    }
    static void TearDownTestSuite()
    {
        delete web;
        delete app;
    }
    static void start_web(int port)
    {
        web_restart(*web, port);
        jar = tk_test_tmpdir() + "/actions.jar";
        ASSERT_EQ(web_code(web_post(web->url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    }

    static std::string settings(const char *file) { return tk_test_read(app->root + "/data/config/user/" + file); }
    static Http post(const std::string &action, const std::string &form)
    {
        return web_post(web->url("/action/" + action), form, jar);
    }
    static Http get(const std::string &action) { return web_get(web->url("/action/" + action), jar); }
    // The request an exchange printed: the action runs, then its print is taken.
    template <typename F> static std::string request_of(F run)
    {
        size_t mark = web->web->output().size();
        run();
        return web_last_request(*web, mark);
    }
};

AppRun *WebActions::app = nullptr;
WebRun *WebActions::web = nullptr;
std::string WebActions::jar;

std::string key(const std::string &name, const std::string &value) { return "\"" + name + "\":\t" + value; }
std::string text_key(const std::string &name, const std::string &value) { return key(name, "\"" + value + "\""); }

TEST_F(WebActions, FormVariablesBecomeTheRequest)
{
    // Texts as long as their fields take (a longer one is refused).
    const std::string long_name(63, 'n'), mbdesc(511, '1'), strategy(127, 's');
    struct {
        const char *action;
        std::string form;
        bool by_get;
        std::vector<std::string> sent, not_sent;
        const char *code;
    } cases[] = {
        {"imgSettings/set", "default=0&brightness=50&contrast=error&videoMirr=水平镜像&exposure=1/50&antiFlicker=1",
         false,
         {text_key("cmd_name", "TK_IMG_PARAM_SET"), key("default", "0"), key("brightness", "50"), text_key("videoMirr", "水平镜像"),
          text_key("exposure", "1/50"), key("antiFlicker", "1")},
         {"\"contrast\""},
         "S0000"},
        {"imgSettings/set", "default=1&brightness=77", false, {key("default", "1")}, {"\"brightness\""}, "S0000"},
        {"osdSettings/get", "width=640&height=360", true,
         {text_key("cmd_name", "TK_OSD_PARAM_GET"), key("webCanvasW", "640"), key("webCanvasH", "360")}, {"\"nameShow\""}, "S0000"},
        {"osdSettings/get", "", true, {key("webCanvasW", "0"), key("webCanvasH", "0")}, {}, "S0000"},
        {"osdSettings/set", "nameShow=1&name=" + long_name + "&fontSize=中&fontColour=红色&timeCoord=(12,30)",
         false,
         {text_key("cmd_name", "TK_OSD_PARAM_SET"), key("nameShow", "1"), text_key("name", long_name), text_key("fontSize", "中"),
          text_key("fontColour", "红色"), text_key("timeCoord", "(12,30)")},
         {"\"timeShow\"", "\"nameCoord\""},
         "S0000"},
        {"video/audioConfigSet", "audioInEnable=1&codec=G711U&gainIn=60&gainOut=error", false,
         {text_key("cmd_name", "TK_AUDIO_PARAM_SET"), key("audioInEnable", "1"), text_key("codec", "G711U"), key("gainIn", "60")},
         {"\"gainOut\"", "\"default\""},
         nullptr},
        // The end left out goes as -1, the end tovapp keeps as stored.
        {"video/nightConfigSet", "lightFillMode=红外夜视&startTime=3600&nightVisionMode=error", false,
         {text_key("cmd_name", "TK_NIGHT_LIGHT_PARAM_SET"), text_key("lightFillMode", "红外夜视"), key("startTime", "3600"), key("endTime", "-1")},
         {"\"nightVisionMode\"", "\"duration\""},
         "S0000"},
        // (This camera has no 4G: tovapp refuses a mode.)
        {"4GnetInfo/set", "netMode=2", false, {text_key("cmd_name", "TK_NET_4G_PARAM_SET"), key("netMode", "2")}, {}, "S0400"},
        // (Neither a cells grid nor a plan: tovapp refuses them.)
        {"MotionDetect/set", "enable=1&level=3&mbdesc=" + mbdesc + "&timestrategy=" + strategy, false,
         {text_key("cmd_name", "TK_MOTION_DETECT_PARAM_SET"), key("enable", "1"), key("level", "3"), text_key("mbdesc", mbdesc),
          text_key("timestrategy", strategy)},
         {"\"indoor\"", "\"duration\""},
         "S0400"},
        {"HumanDetect/set", "indoor=0&drag=1&duration=30", false,
         {text_key("cmd_name", "TK_HUMAN_DETECT_PARAM_SET"), key("indoor", "0"), key("drag", "1"), key("duration", "30")}, {"\"enable\""}, "S0000"},
        {"VGLineDetect/set", "x0=5&dy1=7&BtoA_alarm_type=2", false,
         {text_key("cmd_name", "TK_VGLINE_DETECT_PARAM_SET"), key("x0", "5"), key("dy1", "7"), key("BtoA_alarm_type", "2")}, {"\"y0\""}, "S0000"},
        {"VGRectDetect/set", "dir=1&y3=9&enter_alarm_enable=1", false,
         {text_key("cmd_name", "TK_VGRECT_DETECT_PARAM_SET"), key("dir", "1"), key("y3", "9"), key("enter_alarm_enable", "1")}, {"\"x3\""}, "S0000"},
        {"OcclusionDetect/set", "thresh=5&mbdesc=0101", false,
         {text_key("cmd_name", "TK_OCCLUSION_DETECT_PARAM_SET"), key("thresh", "5"), text_key("mbdesc", "0101")}, {"\"enable\""}, "S0400"},
        // "error", which the other lookups take for absent, is a name like any other.
        {"sysConfig/basicInfo", "deviceName=error", false,
         {text_key("cmd_name", "TK_DEV_SYS_SET"), text_key("deviceName", "error")}, {}, "S0000"},
        {"sysConfig/basicInfo", "deviceName=" + std::string(31, 'd'), false,
         {text_key("deviceName", std::string(31, 'd'))}, {}, "S0000"},
        {"sysConfig/sysReset", "rebootForce=0&factory=1", false, {key("rebootForce", "0")}, {"\"factory\""}, "S0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.action) + "?" + c.form.substr(0, 80));
        Http h;
        std::string sent = request_of([&] {
            h = c.by_get ? get(std::string(c.action) + "?" + c.form) : post(c.action, c.form);
        });
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.header("content-type"), "application/json;charset=UTF-8");
        for (const std::string &s : c.sent)
            EXPECT_NE(sent.find(s), std::string::npos) << s << " in\n" << sent;
        for (const std::string &s : c.not_sent)
            EXPECT_EQ(sent.find(s), std::string::npos) << s << " in\n" << sent;
        if (c.code)
            EXPECT_EQ(web_code(h), c.code) << h.body;
        else
            EXPECT_NE(h.body.find("\"rsp_name\""), std::string::npos) << h.body;
    }
    EXPECT_TRUE(web->web->running());
}

// A settings request is no registration: tovapp serves it, and its log shows no
// error for a request served.
TEST_F(WebActions, ServedSettingsRequestsLogNoError)
{
    for (const char *action : {"imgSettings/get", "osdSettings/get", "video/audioConfigGet"}) {
        SCOPED_TRACE(action);
        const size_t mark = app->log().size();
        EXPECT_EQ(web_code(get(action)), "S0000");
        const std::string since = app->log().substr(mark);
        std::istringstream lines(since);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.find("[{E} ") == 0 && line.find("did not support") != std::string::npos) << line;
    }
}

// A text as long as its field, counted in bytes, is taken whole; one byte more
// is refused, rather than stored cut, and the stored text stays.
TEST_F(WebActions, TextsBeyondTheirFieldAreRefused)
{
    std::string name = "a";
    for (int i = 0; i < 10; i++)
        name += "摄"; // three bytes each: 31 bytes
    std::string sent = request_of([&] { EXPECT_EQ(web_code(post("sysConfig/basicInfo", "deviceName=" + name)), "S0000"); });
    EXPECT_NE(sent.find(text_key("deviceName", name)), std::string::npos) << sent;
    EXPECT_NE(settings("rw_config.json").find(text_key("rw_dev_nickname", name)), std::string::npos);
    sent = request_of([&] { EXPECT_EQ(web_code(post("sysConfig/basicInfo", "deviceName=" + name + "摄")), "S0400"); });
    EXPECT_EQ(sent, "") << "nothing goes to tovapp";
    EXPECT_NE(settings("rw_config.json").find(text_key("rw_dev_nickname", name)), std::string::npos);
}

TEST_F(WebActions, SettingsLandInTovapp)
{
    // Image: a value, then the defaults, which ignore every other variable.
    EXPECT_EQ(web_code(post("imgSettings/set", "brightness=50&saturation=60")), "S0000");
    Http h = get("imgSettings/get");
    EXPECT_NE(h.body.find(key("brightness", "50")), std::string::npos) << h.body;
    EXPECT_NE(h.body.find(key("saturation", "60")), std::string::npos) << h.body;
    EXPECT_NE(h.body.find(text_key("rsp_name", "TK_IMG_PARAM_GET_R")), std::string::npos) << h.body;
    h = post("imgSettings/set", "default=1&brightness=77&saturation=61");
    EXPECT_NE(h.body.find(key("brightness", "")), std::string::npos) << "the defaults come back:\n" << h.body;
    EXPECT_EQ(web_code(h), "S0000");
    Http after = get("imgSettings/get");
    for (const char *v : {"50", "77"})
        EXPECT_EQ(after.body.find(key("brightness", v)), std::string::npos) << after.body;
    EXPECT_EQ(after.body.find(key("saturation", "61")), std::string::npos) << after.body;

    // The device name, also the name "error" (which a set without a name is not:
    // EverySetIsHeldAsAnsweredOrRefusedWhole).
    EXPECT_EQ(web_code(post("sysConfig/basicInfo", "deviceName=Hall-Cam")), "S0000");
    EXPECT_NE(settings("rw_config.json").find(text_key("rw_dev_nickname", "Hall-Cam")), std::string::npos);
    h = get("main/home");
    EXPECT_NE(h.body.find(text_key("deviceName", "Hall-Cam")), std::string::npos) << h.body;
    EXPECT_EQ(web_code(post("sysConfig/basicInfo", "deviceName=error")), "S0000");
    EXPECT_NE(settings("rw_config.json").find(text_key("rw_dev_nickname", "error")), std::string::npos);

    // The weekly reboot plan from the body: seven slots.
    std::string list = "{\"list\": [{\"reapeatDay\": \"周三\", \"time\": \"07:05\"}";
    list += ", {\"reapeatDay\": \"周五\", \"time\": \"0:00\"}"; // midnight
    for (int i = 0; i < 5; i++)
        list += ", {\"reapeatDay\": \"周日\", \"time\": \"23:" + std::to_string(10 + i) + "\"}";
    std::string sent = request_of([&] {
        h = web_post_json(web->url("/action/sysConfig/sysReset"), list + "]}", jar);
    });
    // (tovapp stores the plan; its schedule engine only runs once the clock is set.)
    EXPECT_EQ(web_code(h), "S0000") << h.body;
    EXPECT_NE(sent.find(text_key("time", "07:05")), std::string::npos) << sent;
    EXPECT_NE(sent.find(text_key("time", "00:00")), std::string::npos) << sent;
    EXPECT_NE(sent.find(text_key("time", "23:14")), std::string::npos) << sent;
    h = get("main/home");
    EXPECT_NE(h.body.find(text_key("reapeatDay", "周三")), std::string::npos) << h.body;
    EXPECT_NE(h.body.find(text_key("time", "07:05")), std::string::npos) << h.body;
    // A time that is not a time of day refuses the whole plan here; the plan
    // kept is the one before.
    std::vector<WebRequest> refused;
    for (const char *time : {"late", "99999999:0", "0:2164260863", "24:00", "23:60", "-1:00", "7:-5", "7:05:00",
                             "7:5x", " 7:05", "7", ":30", "", "2147483647:2147483647"})
        refused.push_back({web->url("/action/sysConfig/sysReset"),
                           std::string("{\"list\": [{\"reapeatDay\": \"周一\", \"time\": \"23:00\"}, ") +
                               "{\"reapeatDay\": \"周二\", \"time\": \"" + time + "\"}]}",
                           jar, "", "application/json"});
    // So does an entry that is no day with a time, or an eighth day.
    const std::vector<std::string> entries = {"{\"reapeatDay\": \"周一\"}", "{\"reapeatDay\": \"周一\", \"time\": 700}",
                                              "{\"reapeatDay\": \"Monday\", \"time\": \"7:05\"}", "{\"time\": \"7:05\"}",
                                              "1", "{\"reapeatDay\": \"周一\", \"time\": \"1:00\"}, " + list.substr(10)};
    for (const std::string &entry : entries)
        refused.push_back({web->url("/action/sysConfig/sysReset"), std::string("{\"list\": [") + entry + "]}", jar, "",
                           "application/json"});
    size_t mark = web->web->output().size();
    std::vector<WebReply> replies = web_batch(refused);
    ASSERT_EQ(replies.size(), refused.size());
    for (size_t i = 0; i < replies.size(); i++)
        EXPECT_EQ(web_code(replies[i]), "S0400") << refused[i].data << "\n" << replies[i].body;
    EXPECT_EQ(web_last_request(*web, mark), "") << "nothing goes to tovapp";
    h = get("main/home");
    EXPECT_NE(h.body.find(text_key("time", "07:05")), std::string::npos) << h.body;
    EXPECT_EQ(h.body.find(text_key("reapeatDay", "周一")), std::string::npos) << h.body;
    EXPECT_TRUE(web->web->running());

    // Video streams from the body, "default" from the query.
    const std::string streams = "{\"list\": [{\"streamMode\": 0, \"fps\": 15, \"VBR\": \"变码率\"}, "
                                "{\"streamMode\": 1, \"bps\": \"256\"}]}";
    sent = request_of([&] { h = web_post_json(web->url("/action/video/videoConfigSet"), streams, jar); });
    EXPECT_EQ(web_code(h), "S0000") << h.body;
    EXPECT_NE(sent.find(key("bps", "256")), std::string::npos) << "a number's text is sent as the number:\n" << sent;
    h = get("video/videoConfigGet");
    EXPECT_NE(h.body.find(key("fps", "15")), std::string::npos) << h.body;
    EXPECT_NE(h.body.find(key("bps", "256")), std::string::npos) << h.body;
    EXPECT_NE(h.body.find(text_key("VBR", "变码率")), std::string::npos) << h.body;
    sent = request_of([&] { web_post_json(web->url("/action/video/videoConfigSet?default=1"), streams, jar); });
    EXPECT_NE(sent.find(key("default", "1")), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\"fps\""), std::string::npos) << sent;

    // Audio and the network's read-back.
    EXPECT_EQ(web_code(post("video/audioConfigSet", "audioInEnable=1&gainIn=7")), "S0000");
    h = get("video/audioConfigGet");
    EXPECT_NE(h.body.find(key("gainIn", "7")), std::string::npos) << h.body;
    EXPECT_NE(get("netInfo/get").body.find(key("webPort", "80")), std::string::npos);
    EXPECT_NE(get("remote/get").body.find(text_key("rsp_name", "TK_NET_PARAM_GET_R")), std::string::npos);
    EXPECT_NE(get("4GnetInfo/get").body.find(key("supports4G", "0")), std::string::npos);
    EXPECT_NE(get("4GnetSignal/get").body.find(text_key("rsp_name", "TK_NET_4G_SIGNAL_PARAM_GET_R")), std::string::npos);
}

// A line or region with a point outside the picture is refused whole ("S0400")
// and the stored shapes stay; the picture's edges belong to it.
TEST_F(WebActions, DetectionPointsOutsideThePictureAreRefused)
{
    ASSERT_EQ(web_code(post("VGRectDetect/set", "enable=0&x0=10&y0=20&x1=1000&y1=20&x2=1000&y2=800&x3=10&y3=800")),
              "S0000");
    ASSERT_EQ(web_code(post("VGLineDetect/set", "enable=0&x0=0&y0=0&x1=1920&y1=1080")), "S0000");
    const std::string shapes = settings("rw_irregular.json");
    const struct {
        const char *action, *form;
    } refused[] = {
        {"VGRectDetect/set", "x0=-2147483648&x1=2147483647&y1=5&x2=2147483647&y2=1000&y3=1000"},
        {"VGLineDetect/set", "enable=1&x1=200000000"},
        {"VGLineDetect/set", "enable=1&dx0=-2147483648"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(std::string(c.action) + "?" + c.form);
        EXPECT_EQ(web_code(post(c.action, c.form)), "S0400");
    }
    EXPECT_EQ(settings("rw_irregular.json"), shapes);
    Http h = get("VGRectDetect/get");
    for (const std::string &k : {key("enable", "0"), key("x1", "1000"), key("y2", "800")})
        EXPECT_NE(h.body.find(k), std::string::npos) << k << " in\n" << h.body;
    h = get("VGLineDetect/get");
    for (const std::string &k : {key("enable", "0"), key("x1", "1920"), key("y1", "1080")})
        EXPECT_NE(h.body.find(k), std::string::npos) << k << " in\n" << h.body;
    EXPECT_TRUE(app->app->running());
}

// A cells grid text: rows of cells, each row ending in ','.
std::string grid(int rows, const std::string &row)
{
    std::string text;
    for (int r = 0; r < rows; r++)
        text += row + ",";
    return text;
}

// A set the camera cannot hold as sent (a number outside its setting's range or
// its field, a cells grid that is not 18 rows of 22 '0'/'1' cells, a plan the
// schedule engine refuses) is refused whole ("S0400"): no stored file changes by
// a byte. A number beyond what the request's field carries is refused by
// tkwebserver itself, which then sends nothing. The same settings with values
// the camera takes are stored, and a lone night-window end keeps the other.
TEST_F(WebActions, SettingsTheCameraCannotHoldAreRefusedWhole)
{
    const std::string user = app->root + "/data/config/user";
    const std::string cells22 = std::string(22, '0'), ones22 = std::string(22, '1');
    const std::string week = "0:1,1:1,2:1,3:1,4:1,5:1,6:1";
    enum refused_by { TOVAPP, WEB };
    const struct {
        const char *action;
        std::string form;
        refused_by by;
    } refused[] = {
        // Cells grids.
        {"MotionDetect/set", "mbdesc=", TOVAPP},
        {"MotionDetect/set", "mbdesc=xyz", TOVAPP},
        {"MotionDetect/set", "mbdesc=AAAA", TOVAPP},
        {"MotionDetect/set", "mbdesc=" + grid(18, std::string(22, '2')), TOVAPP},
        {"MotionDetect/set", "mbdesc=" + grid(18, std::string(21, '1')), TOVAPP},
        {"MotionDetect/set", "mbdesc=" + grid(18, std::string(23, '1')), TOVAPP},
        {"MotionDetect/set", "mbdesc=" + grid(17, ones22), TOVAPP},
        {"MotionDetect/set", "mbdesc=" + grid(19, ones22), TOVAPP},
        {"MotionDetect/set", "mbdesc=" + grid(18, ones22) + ",", TOVAPP},
        {"HumanDetect/set", "mbdesc=xyz", TOVAPP},
        {"OcclusionDetect/set", "mbdesc=" + grid(17, cells22), TOVAPP},
        // Plans.
        {"MotionDetect/set", "timestrategy=abc", TOVAPP},
        {"VGLineDetect/set", "timestrategy=0:-1,1:1,2:1,3:1,4:1,5:1,6:1", TOVAPP},
        {"HumanDetect/set", "timestrategy=0:16777215", TOVAPP},
        {"OcclusionDetect/set", "timestrategy=0:99999999999999999999,1:1,2:1,3:1,4:1,5:1,6:1", TOVAPP},
        {"VGRectDetect/set", "timestrategy=0:4294967296,1:1,2:1,3:1,4:1,5:1,6:1", TOVAPP},
        {"MotionDetect/set", "timestrategy=" + week + ",0:1", TOVAPP},
        {"OcclusionDetect/set", "timestrategy=" + week + ",0:1", TOVAPP},
        {"HumanDetect/set", "timestrategy=" + week + ",", TOVAPP},
        {"VGLineDetect/set", "timestrategy=0:1,1:1,2:1,3:1,4:1,5:1,6:1xyz", TOVAPP},
        {"VGRectDetect/set", "timestrategy=0:1,1:1,2:1,3:1,4:1,5:1,6:%2B5", TOVAPP},
        {"MotionDetect/set", "timestrategy=0:1,1:1,2:1,3:1,4:1,5:1,%206:1", TOVAPP},
        {"HumanDetect/set", "timestrategy=6:0,5:0,4:0,3:0,2:0,1:0,0:3", TOVAPP}, // Saturday would get 3
        // Numbers outside their setting's range.
        {"video/nightConfigSet", "duration=61", TOVAPP},
        {"video/nightConfigSet", "brightness=101", TOVAPP},
        {"video/nightConfigSet", "onSensitivity=101", TOVAPP},
        {"video/nightConfigSet", "offSensitivity=255", TOVAPP},
        {"video/nightConfigSet", "autoAdj=2", TOVAPP},
        {"MotionDetect/set", "level=-1", TOVAPP},
        {"MotionDetect/set", "level=6", TOVAPP},
        {"MotionDetect/set", "thresh=101", TOVAPP},
        {"MotionDetect/set", "alarm_type=9", TOVAPP},
        {"MotionDetect/set", "enable=2", TOVAPP},
        {"OcclusionDetect/set", "duration=0", TOVAPP},
        {"HumanDetect/set", "duration=300", TOVAPP},
        {"HumanDetect/set", "level=0", TOVAPP},
        {"HumanDetect/set", "drag=-1", TOVAPP},
        {"VGLineDetect/set", "duration=300", TOVAPP},
        {"VGLineDetect/set", "level=4", TOVAPP},
        {"VGLineDetect/set", "AtoB_alarm_enable=256", TOVAPP},
        {"VGRectDetect/set", "duration=300", TOVAPP},
        {"VGRectDetect/set", "dir=3", TOVAPP},
        {"VGRectDetect/set", "white_light=257", TOVAPP},
        // Numbers the request's field cannot carry.
        {"video/nightConfigSet", "duration=300", WEB},
        {"video/nightConfigSet", "brightness=-1", WEB},
        {"video/nightConfigSet", "onSensitivity=1000", WEB},
        {"video/nightConfigSet", "startTime=2147483648&endTime=3600", WEB},
        {"MotionDetect/set", "level=2147483648", WEB},
        {"VGLineDetect/set", "x1=-2147483649", WEB},
        // With values the camera takes beside: nothing of them either.
        {"HumanDetect/set", "enable=1&level=3&duration=20&mbdesc=xyz", TOVAPP},
        {"VGRectDetect/set", "enable=1&duration=20&timestrategy=abc", TOVAPP},
        {"MotionDetect/set", "level=1&duration=20&mbdesc=" + grid(18, cells22) + "&timestrategy=" + week +
                                 "&white_light=2", TOVAPP},
        {"video/nightConfigSet", "brightness=30&startTime=3600&endTime=7200&duration=300", WEB},
        {"video/nightConfigSet", "brightness=30&startTime=3600&endTime=7200&onSensitivity=200", TOVAPP},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(std::string(c.action) + "?" + c.form.substr(0, 120));
        const auto before = tk_test_dir_files(user);
        Http h;
        std::string sent = request_of([&] { h = post(c.action, c.form); });
        EXPECT_EQ(web_code(h), "S0400") << h.body;
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        if (c.by == WEB)
            EXPECT_EQ(sent, "") << "nothing goes to tovapp";
    }
    ASSERT_FALSE(tk_test_dir_files(user).empty());

    // What the camera takes is stored: the ends of each range, a grid with or
    // without its last ',', a plan.
    const std::string some = "1" + cells22.substr(1) + "," + grid(16, cells22) + "0000000000000000000011,";
    const struct {
        const char *action, *get;
        std::string form;
        std::vector<std::string> read;
    } taken[] = {
        {"MotionDetect/set", "MotionDetect/get", "mbdesc=" + some, {text_key("mbdesc", some)}},
        {"OcclusionDetect/set", "OcclusionDetect/get", "mbdesc=" + some.substr(0, some.size() - 1),
         {text_key("mbdesc", some)}},
        {"MotionDetect/set", "MotionDetect/get", "timestrategy=" + week + "&level=5&duration=127",
         {text_key("timestrategy", week), key("level", "5"), key("duration", "127")}},
        {"HumanDetect/set", "HumanDetect/get", "level=1&duration=1", {key("level", "1"), key("duration", "1")}},
        {"VGLineDetect/set", "VGLineDetect/get", "level=3&duration=127", {key("level", "3"), key("duration", "127")}},
        {"VGRectDetect/set", "VGRectDetect/get", "dir=2&duration=64", {key("dir", "2"), key("duration", "64")}},
        {"video/nightConfigSet", "video/nightConfigGet",
         "duration=60&brightness=0&onSensitivity=100&offSensitivity=0&autoAdj=0&startTime=79200&endTime=21600",
         {key("duration", "60"), key("brightness", "0"), key("onSensitivity", "100"), key("offSensitivity", "0"),
          key("startTime", "79200"), key("endTime", "21600")}},
        // A lone end of the night window keeps the stored other end.
        {"video/nightConfigSet", "video/nightConfigGet", "startTime=7200",
         {key("startTime", "7200"), key("endTime", "21600")}},
        {"video/nightConfigSet", "video/nightConfigGet", "endTime=3600",
         {key("startTime", "7200"), key("endTime", "3600")}},
    };
    for (const auto &c : taken) {
        SCOPED_TRACE(std::string(c.action) + "?" + c.form.substr(0, 120));
        EXPECT_EQ(web_code(post(c.action, c.form)), "S0000");
        Http h = get(c.get);
        for (const std::string &k : c.read)
            EXPECT_NE(h.body.find(k), std::string::npos) << k << " in\n" << h.body;
    }
    EXPECT_TRUE(app->app->running());
}

/* What a get reports, and forms and bodies made of it. */

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, json_free>;

// The "data" object of a reply; nullptr when there is none.
const cJSON *data_of(const Json &reply)
{
    return cJSON_GetObjectItemCaseSensitive(reply.get(), "data");
}

// A value as a form or a check sees it: a text as it is, a number in decimal.
std::string value_of(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsString(item))
        return item->valuestring;
    if (cJSON_IsNumber(item))
        return std::to_string((long long)item->valuedouble);
    return "<none>";
}

// "a=1&b=text" of the keys as the reply holds them ('&', '=', '+', '%' escaped).
std::string form_of(const cJSON *data, const std::vector<const char *> &keys)
{
    std::string form;
    for (const char *k : keys) {
        if (!cJSON_GetObjectItemCaseSensitive(data, k))
            continue;
        std::string v;
        for (char c : value_of(data, k)) {
            static const char hex[] = "0123456789ABCDEF";
            if (c == '&' || c == '=' || c == '+' || c == '%')
                v += std::string("%") + hex[(unsigned char)c >> 4] + hex[c & 15];
            else
                v += c;
        }
        form += std::string(form.empty() ? "" : "&") + k + "=" + v;
    }
    return form;
}

// Every request the browser interface may send with values the camera cannot
// hold is refused whole ("S0400") with every settings file as it was: a number
// that is not a whole number or lies beyond its field, a word the camera does
// not know, a text longer than its field, a body that is not the record's, a
// value outside what the setting holds (the pages' ranges, the sizes and codecs
// a stream offers), a key the camera holds nothing for. tkwebserver refuses what
// the record cannot carry itself and sends nothing. The streams play on after
// the refused video sets. What the camera takes is stored and read back, and a
// form read and sent back unchanged stores nothing different.
TEST_F(WebActions, EverySetIsHeldAsAnsweredOrRefusedWhole)
{
    const std::string user = app->root + "/data/config/user";
    auto reply_of = [](const Http &h) { return Json(cJSON_Parse(h.body.c_str())); };
    // The page's canvas: positions in the picture's own frame.
    ASSERT_EQ(web_code(get("osdSettings/get?width=1920&height=1080")), "S0000");
    Json video = reply_of(get("video/videoConfigGet"));
    const cJSON *streams = cJSON_GetObjectItemCaseSensitive(data_of(video), "list");
    ASSERT_EQ(cJSON_GetArraySize(streams), 2) << "main and sub";
    const std::string main_size = value_of(cJSON_GetArrayItem(streams, 0), "resolution");
    const std::string sub_size = value_of(cJSON_GetArrayItem(streams, 1), "resolution");
    const std::string person_thresh = value_of(data_of(reply_of(get("HumanDetect/get"))), "thresh");
    // One stream entry of each set; the other stream named with nothing.
    auto main_stream = [](const std::string &keys) {
        return "{\"list\": [{\"streamMode\": 0" + keys + "}, {\"streamMode\": 1}]}";
    };
    auto sub_stream = [](const std::string &keys) {
        return "{\"list\": [{\"streamMode\": 0}, {\"streamMode\": 1" + keys + "}]}";
    };
    const std::string area = "{\"x\": 10, \"y\": 10, \"w\": 50, \"h\": 50}";
    const std::string week = "0:1,1:1,2:1,3:1,4:1,5:1,";
    const std::string monday = "{\"reapeatDay\": \"周一\", \"time\": \"7:05\"}";
    std::string chinese21; // 63 bytes, the OSD texts' field
    for (int i = 0; i < 21; i++)
        chinese21 += "摄";
    enum refused_by { TOVAPP, WEB };
    enum how { FORM, BODY };
    const struct {
        how by;
        std::string action, data;
        refused_by refuser;
    } refused[] = {
        // Numbers whose text is no whole number.
        {FORM, "imgSettings/set", "brightness=abc", WEB},
        {FORM, "imgSettings/set", "brightness=12abc", WEB},
        {FORM, "imgSettings/set", "brightness=0x10", WEB},
        {FORM, "imgSettings/set", "brightness=1e3", WEB},
        {FORM, "imgSettings/set", "brightness=", WEB},
        {FORM, "imgSettings/set", "brightness=1.0", WEB},
        {FORM, "imgSettings/set", "brightness=256", WEB},
        {FORM, "imgSettings/set", "sharpness=626", TOVAPP},
        {FORM, "imgSettings/set", "saturation=330", TOVAPP},
        {FORM, "video/nightConfigSet", "startTime=&endTime=", WEB},
        {FORM, "video/nightConfigSet", "endTime=", WEB},
        {FORM, "video/nightConfigSet", "startTime=3600&endTime=7200x", WEB},
        {FORM, "MotionDetect/set", "duration=1e3", WEB},
        {FORM, "netInfo/set", "webPort=80abc", WEB},
        // Picture: values outside the settings' ranges, words the camera has not.
        {FORM, "imgSettings/set", "HLC=255", TOVAPP},
        {FORM, "imgSettings/set", "HLC=101&brightness=40", TOVAPP},
        {FORM, "imgSettings/set", "antiFlicker=2", TOVAPP},
        {FORM, "imgSettings/set", "default=2", TOVAPP},
        {FORM, "imgSettings/set", "videoMirr=sideways", WEB},
        {FORM, "imgSettings/set", "whiteBalance=fluorescent", WEB},
        {FORM, "imgSettings/set", "exposure=1/3", WEB},
        {FORM, "imgSettings/set", "regionCompensation=everywhere", WEB},
        // Sound: what the capture layer does not offer, volumes beyond 0..10.
        {FORM, "video/audioConfigSet", "codec=G726", WEB},
        {FORM, "video/audioConfigSet", "codec=H264", TOVAPP},
        {FORM, "video/audioConfigSet", "audioDev=Line%20In", TOVAPP},
        {FORM, "video/audioConfigSet", "audioDev=USB", WEB},
        {FORM, "video/audioConfigSet", "gainOut=100", TOVAPP},
        {FORM, "video/audioConfigSet", "gainOut=255", TOVAPP},
        {FORM, "video/audioConfigSet", "gainOut=256", WEB},
        {FORM, "video/audioConfigSet", "gainIn=11&gainOut=5", TOVAPP},
        {FORM, "video/audioConfigSet", "audioInEnable=2", TOVAPP},
        // Video: sizes the streams do not offer, numbers outside the page's ranges.
        {BODY, "video/videoConfigSet", main_stream(", \"resolution\": \"abc\""), TOVAPP},
        {BODY, "video/videoConfigSet", main_stream(", \"resolution\": \"99999*99999\""), TOVAPP},
        {BODY, "video/videoConfigSet", main_stream(", \"resolution\": \"" + std::string(5000, '9') + "\""), WEB},
        {BODY, "video/videoConfigSet", sub_stream(", \"resolution\": \"" + main_size + "\""), TOVAPP},
        {BODY, "video/videoConfigSet", sub_stream(", \"bps\": -5"), TOVAPP},
        {BODY, "video/videoConfigSet", sub_stream(", \"bps\": 1025"), TOVAPP},
        {BODY, "video/videoConfigSet", main_stream(", \"bps\": 2049"), TOVAPP},
        {BODY, "video/videoConfigSet", sub_stream(", \"Iframe\": 0"), TOVAPP},
        {BODY, "video/videoConfigSet", sub_stream(", \"Iframe\": 256"), WEB},
        {BODY, "video/videoConfigSet", sub_stream(", \"fps\": 0"), TOVAPP},
        {BODY, "video/videoConfigSet", sub_stream(", \"fps\": 60"), TOVAPP},
        {BODY, "video/videoConfigSet", main_stream(", \"fps\": 261"), WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"fps\": 15.5"), WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"fps\": \"15x\""), WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"fps\": true"), WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"codec\": \"H266\""), WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"VBR\": \"fast\""), WEB},
        {BODY, "video/videoConfigSet", "{\"list\": [{\"streamMode\": 0, \"codec\": \"H264\"}, "
                                       "{\"streamMode\": 1, \"codec\": \"H265\"}]}", TOVAPP},
        {BODY, "video/videoConfigSet", "{\"list\": [{\"streamMode\": 0}, {\"streamMode\": 1}, {\"streamMode\": 2, \"fps\": 5}]}",
         WEB},
        {BODY, "video/videoConfigSet", "{\"list\": [{\"streamMode\": 0}, 7]}", WEB},
        {BODY, "video/videoConfigSet", "{\"list\": {\"fps\": 5}}", WEB},
        {BODY, "video/videoConfigSet", "{\"fps\": 5}", WEB},
        {BODY, "video/videoConfigSet", "{not json", WEB},
        {BODY, "video/videoConfigSet?default=2", main_stream(""), TOVAPP},
        // Privacy masks: a body that is not the masks' record.
        {BODY, "privacyMask/set", "{\"privacyMask\": 1.5}", WEB},
        {BODY, "privacyMask/set", "{not json", WEB},
        {BODY, "privacyMask/set", "[1, 2]", WEB},
        {BODY, "privacyMask/set", "{\"privacyMask\": 2}", TOVAPP},
        {BODY, "privacyMask/set", "{\"colour\": \"紫色\"}", WEB},
        {BODY, "privacyMask/set", "{\"list\": 5}", WEB},
        {BODY, "privacyMask/set", "{\"list\": [" + area + ", 3]}", WEB},
        {BODY, "privacyMask/set", "{\"list\": [{\"x\": 1, \"y\": 1, \"w\": 5}]}", WEB},
        {BODY, "privacyMask/set", "{\"list\": [" + area + ", {\"x\": 1, \"y\": 1, \"w\": 0, \"h\": 5}]}", TOVAPP},
        {BODY, "privacyMask/set", "{\"list\": [{\"x\": 1900, \"y\": 1, \"w\": 21, \"h\": 5}]}", TOVAPP},
        {BODY, "privacyMask/set", "{\"list\": [{\"x\": -1, \"y\": 1, \"w\": 5, \"h\": 5}]}", TOVAPP},
        {BODY, "privacyMask/set", "{\"list\": [" + area + ", " + area + ", " + area + ", " + area + ", " + area + "]}",
         TOVAPP},
        // On-screen texts.
        {FORM, "osdSettings/set", "fontSize=abc", WEB},
        {FORM, "osdSettings/set", "fontColour=紫色", WEB},
        {FORM, "osdSettings/set", "nameShow=2", TOVAPP},
        {FORM, "osdSettings/set", "timeCoord=(12.7,30.2)", WEB},
        {FORM, "osdSettings/set", "timeCoord=(2000,40)", TOVAPP},
        {FORM, "osdSettings/set", "timeCoord=(40,-1)&nameShow=1", TOVAPP},
        {FORM, "osdSettings/set", "customDefineCoord=(1921,1080)", TOVAPP},
        {FORM, "osdSettings/set", "customDefineCoord=(1920,1081)", TOVAPP},
        {FORM, "osdSettings/set", "name=" + std::string(64, 'n'), WEB},
        {FORM, "osdSettings/set", "name=", WEB},
        {FORM, "osdSettings/set", "customDefine=", WEB},
        // Network and device.
        {FORM, "netInfo/set", "dhcpEnable=2", WEB},
        {FORM, "netInfo/set", "selfAdap=1.5", WEB},
        {FORM, "netInfo/set", "dhcpEnable=1&ip=abc", TOVAPP},
        {FORM, "netInfo/set", "dhcpEnable=1&ip=", WEB},
        // Ports browsers refuse to open (the page's lowest among them): refused
        // with the reason before anything is sent.
        {FORM, "netInfo/set", "webPort=1", WEB},
        {FORM, "netInfo/set", "webPort=21", WEB},
        {FORM, "netInfo/set", "webPort=6000", WEB},
        {FORM, "netInfo/set", "webPort=6665", WEB},
        {FORM, "netInfo/set", "webPort=10080", WEB},
        {FORM, "4GnetInfo/set", "netMode=2", TOVAPP},
        {FORM, "sysConfig/basicInfo", "deviceName=" + std::string(32, 'd'), WEB},
        {BODY, "sysConfig/sysReset", "{\"list\": [{\"reapeatDay\": \"someday\", \"time\": \"7:05\"}]}", WEB},
        {BODY, "sysConfig/sysReset", "{\"list\": 7}", WEB},
        // A name set without a name, a reboot set without a plan: nothing to set.
        {FORM, "sysConfig/basicInfo", "", WEB},
        {FORM, "sysConfig/basicInfo", "devicename2=Hall", WEB},
        {BODY, "sysConfig/sysReset", "hello", WEB},
        {BODY, "sysConfig/sysReset", "", WEB},
        {BODY, "sysConfig/sysReset", "{}", WEB},
        {BODY, "sysConfig/sysReset", "[" + monday + "]", WEB},
        {BODY, "sysConfig/sysReset", "{\"list\": [{\"reapeatDay\": \"周一\", \"time\": \"7:0", WEB}, // a cut string
        {BODY, "sysConfig/sysReset", "\"\\ud800\"", WEB},                                 // a lone surrogate
        {BODY, "sysConfig/sysReset", "{\"list\": [{\"reapeatDay\": \"\\ud800\", \"time\": \"7:05\"}]}", WEB},
        // Values stored other than sent: a NUL (%00) where the text would end, a
        // text that is not UTF-8 (a stray byte, an overlong '/', a surrogate, a
        // code point beyond U+10FFFF, a character cut short), a member named twice
        // of which the first would be taken.
        {FORM, "imgSettings/set", "brightness=100%00junk", WEB},
        {FORM, "imgSettings/set", "brightness=50&contrast=100%00", WEB},
        {FORM, "osdSettings/set", "name=CAMA%00junk", WEB},
        {FORM, "osdSettings/set", "customDefine=Gate%00", WEB},
        {FORM, "osdSettings/set", "timeCoord=(40,40)%00x", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=CAMA%00junk", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=error%00junk", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=%00", WEB},
        {FORM, "video/nightConfigSet", "startTime=3600%00&endTime=7200", WEB},
        {FORM, "MotionDetect/set", "timestrategy=" + week + "6:1%00junk", WEB},
        {FORM, "netInfo/set", "webPort=80%00", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=%FF", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=%FF%FE%C0%AF", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=Hall%C0%AF", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=%ED%A0%80", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=%F4%90%80%80", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=%E6%91%84%E6%91", WEB},
        {FORM, "sysConfig/basicInfo", "deviceName=\xE6\x91", WEB},
        {FORM, "osdSettings/set", "name=Gate%80", WEB},
        {FORM, "osdSettings/set", "customDefine=%C3(", WEB},
        {FORM, "MotionDetect/set", "mbdesc=" + std::string(22, '1') + "%FF", WEB},
        {BODY, "sysConfig/sysReset", "{\"list\": [" + monday + "], \"list\": [" + monday + "]}", WEB},
        {BODY, "sysConfig/sysReset", "{\"list\": [{\"reapeatDay\": \"周一\", \"time\": \"7:05\", \"time\": \"9:00\"}]}",
         WEB},
        {BODY, "sysConfig/sysReset", "{\"list\": [{\"reapeatDay\": \"周一\", \"time\": \"7:05\\u0000x\"}]}", WEB},
        {BODY, "sysConfig/sysReset", "{\"list\": [" + monday + "], \"note\xff\": 1}", WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"fps\": 15, \"fps\": 300"), WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"resolution\": \"" + main_size + "\\u0000x\""), WEB},
        {BODY, "video/videoConfigSet", main_stream(", \"resolution\": \"" + main_size + "\xff\""), WEB},
        {BODY, "privacyMask/set", "{\"privacyMask\": 1, \"privacyMask\": 0}", WEB},
        {BODY, "privacyMask/set", "{\"privacyMask\": 0, \"list\": [{\"x\": 1, \"x\": 5, \"y\": 1, \"w\": 5, \"h\": 5}]}", WEB},
        {BODY, "privacyMask/set", "{\"privacyMask\": 0, \"note\xc0\xaf\": 1}", WEB},
        // Night light words.
        {FORM, "video/nightConfigSet", "nightVisionMode=sometimes", WEB},
        {FORM, "video/nightConfigSet", "lightFillMode=torch", WEB},
        // Detections: keys the camera holds nothing for, values outside their
        // ranges, plans that do not name each day once, texts beyond their field.
        {FORM, "MotionDetect/set", "indoor=1", TOVAPP},
        {FORM, "MotionDetect/set", "detect_interval=5", TOVAPP},
        {FORM, "HumanDetect/set", "screenenable=1", TOVAPP},
        {FORM, "HumanDetect/set", "humandistance=101", TOVAPP},
        {FORM, "HumanDetect/set", "humandistance=-1&level=2", TOVAPP},
        {FORM, "VGLineDetect/set", "thresh=" + std::to_string(std::stoi(person_thresh) + 1), TOVAPP},
        {FORM, "VGLineDetect/set", "indoor=2", TOVAPP},
        {FORM, "VGRectDetect/set", "blink=-1", TOVAPP},
        {FORM, "OcclusionDetect/set", "thresh=101", TOVAPP},
        {FORM, "MotionDetect/set", "timestrategy=" + week + "7:1", TOVAPP},
        {FORM, "HumanDetect/set", "timestrategy=" + week + "5:1", TOVAPP},
        {FORM, "VGLineDetect/set", "timestrategy=0:1,0:1,0:1,0:1,0:1,0:1,0:1", TOVAPP},
        {FORM, "MotionDetect/set", "mbdesc=" + std::string(512, '1'), WEB},
        {FORM, "MotionDetect/set", "timestrategy=" + std::string(128, '1'), WEB},
        // Last: taken, these would switch the password off and end the session.
        {FORM, "main/pwdManager", "passwd=907183&passwdUsed=abc", WEB},
        {FORM, "main/pwdManager", "passwd=907183&passwdUsed=2", WEB},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.action + " " + c.data.substr(0, 120));
        const auto before = tk_test_dir_files(user);
        Http h;
        std::string sent = request_of([&] {
            h = c.by == FORM ? post(c.action, c.data) : web_post_json(web->url("/action/" + c.action), c.data, jar);
        });
        EXPECT_EQ(web_code(h), "S0400") << h.body;
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        if (c.refuser == WEB)
            EXPECT_EQ(sent, "") << "nothing goes to tovapp";
        else
            EXPECT_NE(sent, "") << "tovapp refuses it";
    }
    // (A password switch taken would have ended the session; the rows below need one.)
    ASSERT_EQ(web_code(web_post(web->url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    // What the pages read stays UTF-8 (a name stored raw came back in bytes that are not).
    Http home = get("main/home");
    EXPECT_EQ(web_code(home), "S0000");
    EXPECT_TRUE(tk_conv_utf8_text(home.body.data(), home.body.size())) << home.body;

    // After the refused video sets both streams play at their stored sizes.
    ASSERT_TRUE(tk_test_wait_until([] { return tk_test_tcp_listening(554); }, 60000));
    for (const auto &s : {std::make_pair("stream1", main_size), std::make_pair("stream2", sub_size)}) {
        ClientRun probe = tk_test_ffprobe("tcp", tk_test_rtsp_url(s.first, 554));
        EXPECT_EQ(probe.rc, 0) << probe.output;
        std::string size = s.second;
        size.replace(size.find('*'), 1, ",");
        EXPECT_NE(probe.output.find("," + size + "\n"), std::string::npos) << s.first << " " << s.second << "\n"
                                                                           << probe.output;
    }

    // What the camera takes: stored and read back as sent.
    const struct {
        how by;
        std::string action, data, get;
        std::vector<std::pair<std::string, std::string>> read; // key, value in "data" (or its first list entry)
    } taken[] = {
        {FORM, "imgSettings/set", "brightness=0&contrast=255&HLC=100&videoMirr=水平镜像&whiteBalance=自然光&exposure=1/100"
                                  "&regionCompensation=中心&antiFlicker=1",
         "imgSettings/get",
         {{"brightness", "0"}, {"contrast", "255"}, {"HLC", "100"}, {"videoMirr", "水平镜像"}, {"whiteBalance", "自然光"},
          {"exposure", "1/100"}, {"regionCompensation", "中心"}, {"antiFlicker", "1"}}},
        // Saturation and sharpness on the processor's whole scale, which the defaults use.
        {FORM, "imgSettings/set", "saturation=329&sharpness=625", "imgSettings/get",
         {{"saturation", "329"}, {"sharpness", "625"}}},
        {FORM, "video/audioConfigSet", "gainOut=0&gainIn=10&codec=G711U", "video/audioConfigGet",
         {{"gainOut", "0"}, {"gainIn", "10"}, {"codec", "G711U"}}},
        {FORM, "video/audioConfigSet", "gainOut=10&codec=G711A", "video/audioConfigGet", {{"gainOut", "10"}, {"codec", "G711A"}}},
        {BODY, "video/videoConfigSet", main_stream(", \"fps\": 25, \"bps\": 2048, \"Iframe\": 200"), "video/videoConfigGet",
         {{"fps", "25"}, {"bps", "2048"}, {"Iframe", "200"}}},
        {BODY, "privacyMask/set", "{\"privacyMask\": 1, \"colour\": \"蓝色\", \"list\": [" + area + "]}", "privacyMask/get",
         {{"privacyMask", "1"}, {"colour", "蓝色"}, {"x", "10"}, {"w", "50"}}},
        {BODY, "privacyMask/set", "{\"privacyMask\": 0}", "privacyMask/get",
         {{"privacyMask", "0"}, {"colour", "蓝色"}, {"x", "10"}, {"w", "50"}}},
        {FORM, "osdSettings/set", "timeCoord=(41,40)&fontColour=自动&fontSize=小", "osdSettings/get?width=1920&height=1080",
         {{"timeCoord", "(41,40)"}, {"fontColour", "自动"}, {"fontSize", "小"}}},
        // The frame's ends, where the texts are drawn against the edges they would cross.
        {FORM, "osdSettings/set", "customDefineCoord=(1920,1080)&nameCoord=(1920,0)&bitsCoord=(0,1080)",
         "osdSettings/get?width=1920&height=1080",
         {{"customDefineCoord", "(1920,1080)"}, {"nameCoord", "(1920,0)"}, {"bitsCoord", "(0,1080)"}}},
        {FORM, "MotionDetect/set", "thresh=30&indoor=0", "MotionDetect/get", {{"thresh", "30"}, {"indoor", "0"}}},
        {FORM, "HumanDetect/set", "humandistance=7&thresh=45", "HumanDetect/get", {{"humandistance", "7"}, {"thresh", "45"}}},
        {FORM, "VGLineDetect/set", "enable=0&dx0=100&dy0=200&dx1=300&dy1=400&indoor=1&thresh=45", "VGLineDetect/get",
         {{"dx0", "100"}, {"dy0", "200"}, {"dx1", "300"}, {"dy1", "400"}, {"indoor", "1"}, {"thresh", "45"}}},
        {FORM, "VGRectDetect/set", "thresh=20&blink=1", "VGRectDetect/get", {{"thresh", "20"}, {"blink", "1"}}},
        {FORM, "OcclusionDetect/set", "thresh=40", "OcclusionDetect/get", {{"thresh", "40"}}},
        {FORM, "MotionDetect/set", "timestrategy=" + week + "6:1", "MotionDetect/get", {{"timestrategy", week + "6:1"}}},
        // Texts of characters of two to four bytes, as long as their fields take.
        {FORM, "osdSettings/set", "name=" + chinese21 + "&customDefine=%F0%9F%98%80%20Gate%20%C3%A9%F4%8F%BF%BF",
         "osdSettings/get?width=1920&height=1080",
         {{"name", chinese21}, {"customDefine", "\xF0\x9F\x98\x80 Gate \xC3\xA9\xF4\x8F\xBF\xBF"}}},
        {FORM, "sysConfig/basicInfo", "deviceName=" + chinese21.substr(0, 30) + "a", "main/home",
         {{"deviceName", chinese21.substr(0, 30) + "a"}}},
        {FORM, "sysConfig/basicInfo", "deviceName=%E6%91%84 Hall-%F0%9F%98%80", "main/home",
         {{"deviceName", "摄 Hall-\xF0\x9F\x98\x80"}}},
    };
    for (const auto &c : taken) {
        SCOPED_TRACE(c.action + " " + c.data.substr(0, 120));
        Http h = c.by == FORM ? post(c.action, c.data) : web_post_json(web->url("/action/" + c.action), c.data, jar);
        EXPECT_EQ(web_code(h), "S0000") << h.body;
        Json got = reply_of(get(c.get));
        const cJSON *data = data_of(got);
        const cJSON *list = cJSON_GetObjectItemCaseSensitive(data, "list");
        for (const auto &k : c.read) {
            const cJSON *at = cJSON_GetObjectItemCaseSensitive(data, k.first.c_str()) ? data : cJSON_GetArrayItem(list, 0);
            EXPECT_EQ(value_of(at, k.first.c_str()), k.second) << k.first << " in\n" << get(c.get).body;
        }
    }

    // A form read and sent back whole stores nothing different, on the page's
    // canvas, a coarser one and none.
    const struct {
        std::string get, set;
        std::vector<const char *> keys;
    } forms[] = {
        {"osdSettings/get?width=1920&height=1080", "osdSettings/set",
         {"nameShow", "name", "timeShow", "bitsShow", "customDefineShow", "customDefine", "fontSize", "fontColour",
          "nameCoord", "timeCoord", "bitsCoord", "customDefineCoord"}},
        {"osdSettings/get?width=640&height=360", "osdSettings/set", {"nameCoord", "timeCoord", "bitsCoord", "customDefineCoord"}},
        {"osdSettings/get?width=1366&height=768", "osdSettings/set", {"nameCoord", "timeCoord", "bitsCoord", "customDefineCoord"}},
        {"osdSettings/get", "osdSettings/set", {"nameCoord", "timeCoord", "bitsCoord", "customDefineCoord"}},
        {"imgSettings/get", "imgSettings/set",
         {"brightness", "contrast", "saturation", "sharpness", "HLC", "videoMirr", "lowEnhancement", "gain",
          "nightFaceEnhancement", "whiteBalance", "exposure", "licensePlate", "WDCompensation", "regionCompensation",
          "antiFlicker"}},
        {"video/audioConfigGet", "video/audioConfigSet", {"audioInEnable", "audioDev", "codec", "gainIn", "gainOut"}},
        {"video/nightConfigGet", "video/nightConfigSet",
         {"lightFillMode", "duration", "autoAdj", "brightness", "onSensitivity", "offSensitivity", "nightVisionMode",
          "startTime", "endTime"}},
        {"MotionDetect/get", "MotionDetect/set",
         {"enable", "indoor", "thresh", "level", "blink", "alarm_enable", "alarm_type", "mbdesc", "white_light",
          "duration", "timestrategy"}},
        {"HumanDetect/get", "HumanDetect/set",
         {"enable", "indoor", "thresh", "level", "screenenable", "humandistance", "drag", "mbdesc", "blink",
          "alarm_enable", "alarm_type", "white_light", "duration", "timestrategy"}},
        {"VGLineDetect/get", "VGLineDetect/set",
         {"enable", "indoor", "thresh", "level", "blink", "x0", "y0", "x1", "y1", "dx0", "dy0", "dx1", "dy1",
          "AtoB_alarm_enable", "AtoB_alarm_type", "BtoA_alarm_enable", "BtoA_alarm_type", "white_light", "duration",
          "timestrategy"}},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.get);
        Json got = reply_of(get(f.get));
        ASSERT_EQ(value_of(got.get(), "code"), "S0000");
        const std::string form = form_of(data_of(got), f.keys);
        const auto before = tk_test_dir_files(user);
        for (int round = 0; round < 2; round++) {
            Http h = post(f.set, form);
            EXPECT_EQ(web_code(h), "S0000") << form << "\n" << h.body;
        }
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "") << form;
    }
    // The video and privacy bodies as read.
    for (const char *which : {"video", "privacy"}) {
        SCOPED_TRACE(which);
        bool is_video = std::string(which) == "video";
        Json got = reply_of(get(is_video ? "video/videoConfigGet" : "privacyMask/get"));
        cJSON *data = cJSON_GetObjectItemCaseSensitive(got.get(), "data");
        for (const char *options : {"codecArray", "masterResArray", "subResArray"})
            cJSON_DeleteItemFromObjectCaseSensitive(data, options);
        char *body = cJSON_PrintUnformatted(data);
        const auto before = tk_test_dir_files(user);
        Http h = web_post_json(web->url(is_video ? "/action/video/videoConfigSet" : "/action/privacyMask/set"), body, jar);
        EXPECT_EQ(web_code(h), "S0000") << body << "\n" << h.body;
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "") << body;
        cJSON_free(body);
    }
    // A position set without a canvas is one of the frame: it is not zeroed.
    ASSERT_EQ(web_code(get("osdSettings/get")), "S0000");
    EXPECT_EQ(web_code(post("osdSettings/set", "timeCoord=(40,40)")), "S0000");
    EXPECT_EQ(value_of(data_of(reply_of(get("osdSettings/get?width=1920&height=1080"))), "timeCoord"), "(40,40)");
    // Privacy masks answer with their own reply.
    Http h = web_post_json(web->url("/action/privacyMask/set"), "{\"privacyMask\": 0, \"list\": []}", jar);
    EXPECT_NE(h.body.find(text_key("rsp_name", "TK_PRIVACY_PARAM_SET_R")), std::string::npos) << h.body;
    EXPECT_TRUE(app->app->running());
}

TEST_F(WebActions, PrivacyMasksFromTheBody)
{
    std::string body = "{\"privacyMask\": 1, \"colour\": \"红色\", \"list\": [";
    for (int i = 0; i < 4; i++)
        body += std::string(i ? ", " : "") + "{\"x\": " + std::to_string(10 + i) + ", \"y\": 1, \"w\": 5, \"h\": 5}";
    Http h;
    std::string sent = request_of([&] { h = web_post_json(web->url("/action/privacyMask/set"), body + "]}", jar); });
    EXPECT_EQ(web_code(h), "S0000") << h.body;
    EXPECT_NE(sent.find(text_key("cmd_name", "TK_PRIVACY_PARAM_SET")), std::string::npos) << sent;
    EXPECT_NE(sent.find(key("privacyMask", "1")), std::string::npos) << sent;
    EXPECT_NE(sent.find(text_key("colour", "红色")), std::string::npos) << sent;
    EXPECT_NE(sent.find(key("x", "13")), std::string::npos) << "four areas:\n" << sent;
    // More areas than the record holds, or a body that is no JSON, go nowhere.
    for (int i = 4; i < 9; i++)
        body += ", {\"x\": " + std::to_string(10 + i) + ", \"y\": 1, \"w\": 5, \"h\": 5}";
    for (const std::string &refused : {body + "]}", std::string("{not json")}) {
        sent = request_of([&] { h = web_post_json(web->url("/action/privacyMask/set"), refused, jar); });
        EXPECT_EQ(web_code(h), "S0400") << h.body;
        EXPECT_EQ(sent, "");
    }
    EXPECT_EQ(web_code(web_post_json(web->url("/action/privacyMask/set"), "{\"privacyMask\": 0, \"list\": []}", jar)),
              "S0000");
}

TEST_F(WebActions, JcpcmdQueries)
{
    EXPECT_EQ(web_code(web_get(web->url("/?jcpcmd=status"), jar)), "S0000");
    // The name is cut to seven characters: "status" followed by anything is no action.
    Http h = web_get(web->url("/?jcpcmd=status&x=1"), jar);
    EXPECT_EQ(h.status, 404);
    EXPECT_EQ(web_code(h), "");

    std::string info = app->root + "/tmp/update_info";
    struct {
        const char *file; // nullptr: no file
        int bar;
    } updates[] = {
        {nullptr, 0},
        {"{\"size\": 1000}", 0},
        {"{\"progress\": 40, \"errcode\": -1}", 40},
        {"{\"progress\": 100, \"errcode\": 1}", 100},
        {"{\"progress\": 60, \"errcode\": 13}", -1},
        {"{\"progress\": \"70\", \"errcode\": \"-1\"}", 70},
        {"not json", 0},
    };
    for (const auto &u : updates) {
        SCOPED_TRACE(u.file ? u.file : "no file");
        unlink(info.c_str());
        if (u.file)
            tk_test_write(info, u.file);
        h = web_get(web->url("/?jcpcmd=update%25&t=1"), jar);
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.body, "szJcpResult=\"[Success]cmd=0;type=0;progressbar=" + std::to_string(u.bar) + ";ota=0;;\"");
    }
    unlink(info.c_str());

    // A reset by GET (a link or an image on another page) is refused.
    h = web_get(web->url("/?jcpcmd=sysctrl&cmd=set2"), jar);
    EXPECT_EQ(h.status, 405);
    EXPECT_EQ(h.header("allow"), "POST");
    // A query asking for nothing sends an empty device request; the program goes on.
    h = web_post(web->url("/?jcpcmd=sysctrl&cmd=get"), "", jar);
    EXPECT_EQ(h.body, "szJcpResult=\"[Success];\"");
    EXPECT_EQ(web_last_request(*web).find("\"factory\""), std::string::npos);
    usleep(500 * 1000);
    EXPECT_TRUE(web->web->running());
    EXPECT_EQ(web_code(web_get(web->url("/?jcpcmd=status"), jar)), "S0000");
}

// Addresses the camera refuses are answered as a failure, the page's port with
// them, and nothing of the request is stored.
TEST_F(WebActions, RefusedAddressesAnswerTheFailure)
{
    const std::string base = "dhcpEnable=0&mask=255.255.255.0&DNS=192.168.5.2&selfAdap=0&webPort=8099";
    // One address no LAN host may take, one that is no address (the service's
    // own test holds the table).
    const std::string forms[] = {base + "&ip=127.0.0.5&gw=127.0.0.1", base + "&ip=abc&gw=192.168.5.1"};
    auto stored = [] {
        std::istringstream in(settings("rw_config.json"));
        std::string kept;
        for (std::string line; std::getline(in, line);)
            for (const char *key : {"\"rw_wired_", "\"rw_wifi_", "\"rw_network_ip_adaption\"", "\"rw_net_web_port\""})
                if (line.find(key) != std::string::npos)
                    kept += line + "\n";
        return kept;
    };
    const std::string before = stored();
    for (const std::string &form : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(web_code(post("netInfo/set", form)), "S0400");
        EXPECT_EQ(stored(), before);
    }
    EXPECT_TRUE(web->web->running()) << "no new port to move to";
}

// A web port a program of the camera listens on is refused by tovapp, which
// names the service; the stored port stays and the program keeps serving where
// it is (it could never listen there: the pages would be gone on every port).
TEST_F(WebActions, WebPortsTheCameraListensOnAreRefused)
{
    const struct {
        int port;
        const char *user;
    } cases[] = {
        {555, "RTSP server (RTSP over HTTP)"},
        {8002, "LAN tool's search and commands (JCO, UDP)"},
        {8006, "LAN tool's firmware push (JCO)"},
        {554, "RTSP server"}, // a port browsers refuse too: the camera's own reason first
    };
    const std::string stored = text_key("rw_net_web_port", std::to_string(web->port));
    ASSERT_NE(settings("rw_config.json").find(stored), std::string::npos);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        const std::string port = std::to_string(c.port);
        Http h;
        std::string sent = request_of([&] { h = post("netInfo/set", "webPort=" + port); });
        EXPECT_EQ(web_code(h), "S0400");
        EXPECT_EQ(sent, "") << "refused before it is sent";
        // The page is told why.
        EXPECT_NE(h.body.find("\"reason\":\"web port " + port + " is used by the camera's " + c.user + "\""),
                  std::string::npos) << h.body;
        EXPECT_NE(settings("rw_config.json").find(stored), std::string::npos);
    }
    usleep(300 * 1000);
    EXPECT_TRUE(web->web->running()) << "no new port to move to";
    EXPECT_EQ(web_code(get("status")), "S0000");
}

TEST_F(WebActions, WebPortChangeEndsTheProgram)
{
    Http h = post("netInfo/set", "webPort=80");
    EXPECT_EQ(web_code(h), "S0000");
    // A port tovapp refuses changes nothing, here as there.
    h = post("netInfo/set", "webPort=70000");
    EXPECT_EQ(web_code(h), "S0400");
    usleep(300 * 1000);
    EXPECT_TRUE(web->web->running());
    EXPECT_EQ(web_code(get("status")), "S0000");

    // A port taken ends the program, which the next start finds there.
    for (int port : {8080, 65535}) {
        SCOPED_TRACE(port);
        h = post("netInfo/set", "webPort=" + std::to_string(port));
        EXPECT_EQ(web_code(h), "S0000") << "answered before the end";
        ASSERT_TRUE(web->web->wait_exit(60000));
        EXPECT_EQ(web->web->exit_code(), 0);
        EXPECT_NE(settings("rw_config.json").find(text_key("rw_net_web_port", std::to_string(port))), std::string::npos);
        start_web(port); // the next start reads the new port
        EXPECT_NE(get("netInfo/get").body.find(key("webPort", std::to_string(port))), std::string::npos);
    }
}

// tkwebserver rewrites the login mode in the settings file tovapp's store made,
// keeping every other key.
TEST_F(WebActions, PasswordOffRewritesTheLoginModeBesideTovapp)
{
    std::string own_jar = tk_test_tmpdir() + "/login_mode.jar";
    // Shipped "rw_net_web_login_mode" "1": the password is asked for.
    EXPECT_EQ(web_code(web_post(web->url("/action/login"), "uname2=admin&passwd2=wrong", own_jar)), "S0501");
    EXPECT_EQ(web_code(web_post(web->url("/action/login"), "uname2=admin&passwd2=907183", own_jar)), "S0000");
    EXPECT_EQ(web_code(web_post(web->url("/action/main/pwdManager"), "passwd=907183&passwdUsed=0", own_jar)), "S0000");
    // The rewritten file is read again: a login now needs no password.
    EXPECT_EQ(web_code(web_post(web->url("/action/login"), "uname2=admin&passwd2=wrong", own_jar)), "S0000");
    std::string config = settings("rw_config.json");
    EXPECT_NE(config.find("\"rw_net_web_login_mode\":\t\"0\""), std::string::npos);
    EXPECT_NE(config.find(text_key("rw_net_web_port", std::to_string(web->port))), std::string::npos)
        << "every other key kept";
    // The other tests go on with a session of their own.
    ASSERT_EQ(web_code(web_post(web->url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
}

// "a=%V&b=%V..." for the names.
std::string numbers(const std::vector<const char *> &names)
{
    std::string form;
    for (const char *name : names)
        form += std::string(form.empty() ? "" : "&") + name + "=%V";
    return form;
}

// Every number a form or body carries, at -1, the ends of the int range and a
// text beyond it, goes through both programs and is answered with a code: no
// arithmetic on it overflows (the sanitizer builds end the program at the
// first). A number its request's field cannot carry is refused by tkwebserver,
// one outside its setting's range by tovapp; the others reach tovapp's stores
// and, through the get actions after each set, its readings. Left out: the
// reboot and factory-reset flags (any value but 0 reboots), the password switch
// and the network's DHCP and self-adaption switches (0 or 1; the table test
// above sends others; tovapp would reconfigure its network). The order matters: the canvas an
// OSD reading reports is the one later conversions use. The bodies carry each
// number once as a JSON number and once as a text.
TEST_F(WebActions, NumbersAtTheEndsOfTheIntRangeAreAnswered)
{
    const std::string coords = "nameCoord=(%V,%V)&timeCoord=(%V,%V)&bitsCoord=(%V,%V)&customDefineCoord=(%V,%V)";
    const std::string area = "{\"x\": %V, \"y\": %V, \"w\": %V, \"h\": %V}";
    const std::string text_area = "{\"x\": \"%V\", \"y\": \"%V\", \"w\": \"%V\", \"h\": \"%V\"}";
    const std::string stream = "{\"streamMode\": %V, \"resolution\": \"%V*%V\", \"codec\": \"%V\", \"fps\": %V, "
                               "\"bps\": %V, \"VBR\": \"%V\", \"Iframe\": %V}";
    const std::string text_stream = "{\"streamMode\": \"%V\", \"fps\": \"%V\", \"bps\": \"%V\", \"Iframe\": \"%V\"}";
    const std::vector<const char *> detect = {"enable", "indoor", "thresh", "level", "blink", "white_light", "duration"};
    auto with = [](std::vector<const char *> names, const std::vector<const char *> &more) {
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    enum how { GET, FORM, JSON };
    const struct {
        how by;
        std::string action, data;
    } rows[] = {
        {FORM, "imgSettings/set", numbers({"default", "brightness", "contrast", "saturation", "sharpness", "HLC",
                                           "videoMirr", "lowEnhancement", "gain", "nightFaceEnhancement",
                                           "whiteBalance", "exposure", "licensePlate", "WDCompensation",
                                           "regionCompensation", "antiFlicker"})},
        {GET, "imgSettings/get", ""},
        {GET, "osdSettings/get", "width=%V&height=%V"},
        {FORM, "osdSettings/set",
         numbers({"nameShow", "timeShow", "bitsShow", "customDefineShow", "fontSize", "fontColour"}) + "&" + coords},
        {JSON, "privacyMask/set", "{\"privacyMask\": %V, \"colour\": \"%V\", \"list\": [" + area + ", " + text_area + "]}"},
        {GET, "privacyMask/get", ""},
        // The same coordinates on an ordinary canvas, and the canvas at the ends again.
        {GET, "osdSettings/get", "width=640&height=360"},
        {FORM, "osdSettings/set", coords},
        {JSON, "privacyMask/set", "{\"privacyMask\": 1, \"list\": [" + area + "]}"},
        {GET, "privacyMask/get", ""},
        {GET, "osdSettings/get", "width=%V&height=%V"},
        {JSON, "video/videoConfigSet?default=%V", "{\"list\": [" + stream + ", " + text_stream + "]}"},
        {GET, "video/videoConfigGet", ""},
        {FORM, "video/audioConfigSet", numbers({"default", "audioInEnable", "audioDev", "codec", "gainOut", "gainIn"})},
        {GET, "video/audioConfigGet", ""},
        {FORM, "video/nightConfigSet", numbers({"default", "lightFillMode", "duration", "autoAdj", "brightness",
                                                "onSensitivity", "offSensitivity", "nightVisionMode", "startTime",
                                                "endTime"})},
        {GET, "video/nightConfigGet", ""},
        {FORM, "netInfo/set", "webPort=%V"},
        {GET, "netInfo/get", ""},
        {FORM, "4GnetInfo/set", "netMode=%V"},
        {GET, "4GnetInfo/get", ""},
        {FORM, "MotionDetect/set", numbers(with(detect, {"alarm_enable", "alarm_type", "detect_interval"}))},
        {GET, "MotionDetect/get", ""},
        {FORM, "HumanDetect/set",
         numbers(with(detect, {"screenenable", "humandistance", "drag", "alarm_enable", "alarm_type"}))},
        {GET, "HumanDetect/get", ""},
        {FORM, "VGLineDetect/set",
         numbers(with(detect, {"x0", "y0", "x1", "y1", "dx0", "dy0", "dx1", "dy1", "AtoB_alarm_enable",
                               "AtoB_alarm_type", "BtoA_alarm_enable", "BtoA_alarm_type"}))},
        {GET, "VGLineDetect/get", ""},
        {FORM, "VGRectDetect/set",
         numbers(with(detect, {"dir", "x0", "y0", "x1", "y1", "x2", "y2", "x3", "y3", "leave_alarm_enable",
                               "leave_alarm_type", "enter_alarm_enable", "enter_alarm_type"}))},
        {GET, "VGRectDetect/get", ""},
        {FORM, "OcclusionDetect/set", numbers({"enable", "thresh", "level", "alarm_enable", "alarm_type", "white_light",
                                               "duration"})},
        {GET, "OcclusionDetect/get", ""},
        {JSON, "sysConfig/sysReset", "{\"list\": [{\"reapeatDay\": \"%V\", \"time\": \"%V:%V\"}]}"},
        {GET, "main/home", ""},
    };
    // One curl run a round, the rows in order. The values take turns along the
    // members, so that over the rounds each member has each value and
    // neighbours (a line's two ends, a range's start and end) differ.
    const char *const values[] = {"-1", "2147483647", "-2147483648", "99999999999999999999"};
    const size_t rounds = sizeof values / sizeof values[0];
    for (size_t round = 0; round < rounds; round++) {
        const std::string value = "round " + std::to_string(round) + " from " + values[round];
        size_t turn = round;
        std::vector<WebRequest> requests;
        for (const auto &row : rows) {
            std::string action = row.action, data = row.data;
            for (std::string *text : {&action, &data})
                for (size_t at; (at = text->find("%V")) != std::string::npos;)
                    text->replace(at, 2, values[turn++ % rounds]);
            if (row.by == GET)
                requests.push_back({web->url("/action/" + action + (data.empty() ? "" : "?" + data)), "", jar});
            else
                requests.push_back({web->url("/action/" + action), data, jar, "", row.by == JSON ? "application/json" : ""});
        }
        std::vector<WebReply> replies = web_batch(requests);
        ASSERT_EQ(replies.size(), requests.size()) << value;
        for (size_t i = 0; i < replies.size(); i++) {
            SCOPED_TRACE(requests[i].url + " " + requests[i].data.substr(0, 100));
            EXPECT_EQ(replies[i].status, 200);
            EXPECT_NE(web_code(replies[i]), "") << replies[i].body;
        }
        ASSERT_TRUE(app->app->running()) << value << "\n" << app->log();
        ASSERT_TRUE(web->web->running()) << value << "\n" << web->logs();
    }
    // The camera goes back to ordinary settings for the tests after.
    for (const char *defaults : {"imgSettings/set", "video/audioConfigSet", "video/nightConfigSet"})
        EXPECT_EQ(web_code(post(defaults, "default=1")), "S0000") << defaults;
    EXPECT_EQ(web_code(web_post_json(web->url("/action/video/videoConfigSet?default=1"), "{}", jar)), "S0000");
    EXPECT_EQ(web_code(web_post_json(web->url("/action/privacyMask/set"), "{\"privacyMask\": 0, \"list\": []}", jar)),
              "S0000");
    EXPECT_EQ(web_code(get("osdSettings/get?width=640&height=360")), "S0000");
    EXPECT_EQ(app->log().find("runtime error"), std::string::npos) << app->log();
    EXPECT_EQ(web->logs().find("runtime error"), std::string::npos) << web->logs();
}

// A page of another site whose name was pointed at the camera's address (DNS
// rebinding) sends that name as Host and a matching Origin: it gets neither a
// login nor a setting, and nothing is stored. By the camera's address, a name
// without a dot or a .local name the same requests are served.
TEST_F(WebActions, AnotherSitesNameGetsNeitherLoginNorSetting)
{
    // curl keeps a cookie to the name given as Host, as a browser keeps it to its site.
    auto as = [&](const std::string &host, const std::string &path, const std::string &form, const std::string &j) {
        return web_curl({"-H", "Host: " + host, "-H", "Origin: http://" + host, "--data", form, web->url(path)}, j);
    };
    const std::string stranger = tk_test_tmpdir() + "/actions_stranger.jar";
    Http h = as("evil.example", "/action/login", "uname2=admin&passwd2=907183", stranger);
    EXPECT_EQ(h.status, 403) << h.body;
    EXPECT_EQ(web_jar_session(stranger), "");
    std::string before = settings("rw_config.json");
    size_t mark = web->web->output().size();
    h = as("evil.example", "/action/sysConfig/basicInfo", "deviceName=Rebound", stranger); // its own session, if any
    EXPECT_EQ(h.status, 403) << h.body;
    EXPECT_EQ(settings("rw_config.json"), before);
    EXPECT_EQ(web_last_request(*web, mark), "") << "nothing went to tovapp";

    const std::string port = ":" + std::to_string(web->port);
    int n = 0;
    for (const std::string &host : {"127.0.0.1" + port, std::string("camera"), "camera.local" + port}) {
        SCOPED_TRACE(host);
        const std::string own = tk_test_tmpdir() + "/actions_own.jar";
        unlink(own.c_str());
        EXPECT_EQ(web_code(as(host, "/action/login", "uname2=admin&passwd2=907183", own)), "S0000");
        EXPECT_NE(web_jar_session(own), "");
        std::string name = "Hall-" + std::to_string(++n);
        EXPECT_EQ(web_code(as(host, "/action/sysConfig/basicInfo", "deviceName=" + name, own)), "S0000");
        EXPECT_NE(settings("rw_config.json").find(text_key("rw_dev_nickname", name)), std::string::npos);
    }
}

TEST_F(WebActions, FailedExchangeAnswersEmptyAndEnds)
{
    app->app->send(SIGSTOP);
    Http h = get("imgSettings/get");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "");
    EXPECT_TRUE(web->web->wait_exit(60000));
    EXPECT_EQ(web->web->exit_code(), 0);
    EXPECT_NE(web->logs().find("1111111111111 exit"), std::string::npos);
    app->app->send(SIGCONT);
    usleep(1000 * 1000); // tovapp's late answer must not meet the next registration
    start_web(web->port);
    EXPECT_EQ(web_code(post("imgSettings/set", "brightness=40")), "S0000");
}

// Plans stored before sets were checked, or by hand (days out of order, an
// eighth pair, text after the last mask): tovapp starts on them and shows them
// as its engine reads them, the days 0..6 in order. A detection set without a
// plan stores that text again, the same masks, with its switch; a stored text
// the engine does not read, or a plan sent with its days out of order, refuses
// the set with every file as it was.
TEST_F(WebActions, DetectionSetsStoreAPlanStoredOutOfOrderAgainAsRead)
{
    const std::string user = app->root + "/data/config/user";
    const struct {
        const char *action, *get, *kind, *stored, *as_read; // as_read nullptr: not read
    } plans[] = {
        {"MotionDetect/set", "MotionDetect/get", "motion", "6:0,5:0,4:0,3:0,2:0,1:0,0:3",
         "0:0,1:0,2:0,3:0,4:0,5:0,6:3"},
        {"HumanDetect/set", "HumanDetect/get", "pd_fd", "6:2164260863,5:1,4:2,3:4,2:8,1:16,0:32",
         "0:2164260863,1:1,2:2,3:4,4:8,5:16,6:32"},
        {"VGLineDetect/set", "VGLineDetect/get", "vg_line", "0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1",
         "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
        {"VGRectDetect/set", "VGRectDetect/get", "vg_rect", "0:7,1:0,2:0,3:0,4:0,5:0,6:1xyz",
         "0:7,1:0,2:0,3:0,4:0,5:0,6:1"},
        {"OcclusionDetect/set", "OcclusionDetect/get", "od", "0:1,1:2", nullptr},
    };
    auto file_of = [](const char *kind) { return std::string("timer_") + kind + ".json"; };
    auto str_content = [&](const std::string &file) { return tk_test_timer_strategy(user + "/" + file); };
    web->web.reset();
    app->app.reset();
    // The timer files as tovapp writes them once its schedule engine runs (the
    // engine needs a network, which this camera has not).
    for (const auto &p : plans)
        tk_test_write(user + "/" + file_of(p.kind),
                      std::string("{\"event_list_size\": 1, \"event_list\": [{\"event_type\": \"") + p.kind +
                          "\", \"start_time\": 0, \"duration_time\": 0, \"timer_type\": 0, \"timer_type_flag\": 0, "
                          "\"enable\": 1, \"book_type\": 0, \"str_content\": \"" + p.stored + "\"}]}");
    app_restart(*app);
    ASSERT_TRUE(app->app->wait_output("App init ok", 90000)) << app->log();
    start_web(web->port);
    ASSERT_TRUE(tk_test_wait_until([] { return web_code(get("imgSettings/get")) != ""; }, 90000)) << app->log();

    for (const auto &p : plans) {
        SCOPED_TRACE(p.action);
        const std::string file = file_of(p.kind);
        ASSERT_EQ(str_content(file), p.stored) << "nothing at start-up stored it again";
        EXPECT_NE(get(p.get).body.find(text_key("timestrategy", p.as_read ? p.as_read : "")), std::string::npos)
            << get(p.get).body;
        // Sent, the stored text is a plan the camera refuses.
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(web_code(post(p.action, std::string("enable=0&timestrategy=") + p.stored)), "S0400");
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        Http h = post(p.action, "enable=0");
        if (!p.as_read) {
            EXPECT_EQ(web_code(h), "S0400") << h.body;
            EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
            continue;
        }
        EXPECT_EQ(web_code(h), "S0000") << h.body;
        EXPECT_EQ(str_content(file), p.as_read);
        EXPECT_TRUE(std::regex_search(tk_test_read(user + "/" + file), std::regex("\"enable\":\\s*0\\b")));
        EXPECT_NE(get(p.get).body.find(text_key("timestrategy", p.as_read)), std::string::npos) << get(p.get).body;
    }
}

// Last: the reset ends tovapp.
TEST_F(WebActions, SysctrlAnswersBeforeTheResetReachesTovapp)
{
    app->app->send(SIGSTOP); // tovapp cannot receive anything now
    auto start = std::chrono::steady_clock::now();
    Http h = web_post(web->url("/?jcpcmd=sysctrl&cmd=set2"), "", jar);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "szJcpResult=\"[Success];\"");
    EXPECT_LT(seconds, 3.5) << "the answer waited for tovapp (4 s without a reply)";
    EXPECT_EQ(tk_test_read(app->root + "/tmp/board/board.log").find("reboot"), std::string::npos);
    app->app->send(SIGCONT);
    // tovapp takes it: the data partition is restored and the board reboots.
    ASSERT_TRUE(wait_file_text(app->root + "/tmp/board/board.log", "reboot", 20000)) << app->log();
    EXPECT_EQ(settings("rw_config.json").find(text_key("rw_dev_nickname", "error")), std::string::npos)
        << "the name set before is gone";
    std::string sent = web_last_request(*web);
    EXPECT_NE(sent.find(key("factory", "1")), std::string::npos) << sent;
}

} // namespace
