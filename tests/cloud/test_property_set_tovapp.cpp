// Property sets end to end: the test cloud (TLS mosquitto in the sandbox)
// publishes a property set to a running tovapp; the camera changes its settings
// file and the device (the sensor's flip, the IR-cut filter in the board log) and
// answers on its property topic; a set it cannot hold as sent is refused whole
// (the kit's reply carries the failure) with no settings file changed and the
// streams still playing; what it posted when it connected, sent back, changes
// no file, and neither does the latest post of each property once settings
// changed on every path (tkwebserver, JCP, the ONVIF daemon's socket, the
// cloud). The program's one camera (tk_test_cloud_camera.h).
#include "rtsp_test_support.h"
#include "tk_conv.h"
#include "tk_test_broker.h"
#include "tk_test_clients.h"
#include "tk_test_cloud_camera.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "web_test.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The program's one camera on the test cloud.
TestBroker &broker = tk_test_cloud_camera().broker;
const TestBrokerDevice &device = tk_test_cloud_camera().device;
std::unique_ptr<TestProcess> &sub = tk_test_cloud_camera().sub;
std::unique_ptr<TestProcess> &app = tk_test_cloud_camera().app;
const std::string &root = tk_test_cloud_camera().root;

// A stored setting of one of the user settings files, or "<absent>".
std::string stored(const std::string &file, const std::string &key)
{
    std::string text = tk_test_read(root + "/data/config/user/" + file);
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":\\s*\"([^\"]*)\"")))
        return "<absent>";
    return m[1];
}

std::string setting(const std::string &key)
{
    return stored("rw_config.json", key);
}

// A property post as the cloud side prints it.
std::string post_line(const std::string &payload)
{
    return device.topic_base() + "up/property/post " + payload + "\n";
}

int posts(const std::string &payload)
{
    return tk_test_count(sub->output(), post_line(payload));
}

void set(const std::string &payload)
{
    ASSERT_EQ(broker.publish(device.topic_base() + "down/property/set", payload), 0);
}

// Waits until payload was posted once more than before.
bool posted(const std::string &payload, int before, int ms = 10000)
{
    return tk_test_wait_until([&] { return posts(payload) > before; }, ms);
}

// The kit answers every set on this topic with {"code": the camera's result}.
const std::string &reply_head()
{
    static const std::string head = device.topic_base() + "up/property/set_reply ";
    return head;
}

// Publishes a set and waits for the camera's answer to it (sets are answered in
// order): its code, or a text saying there was none.
std::string answer(const std::string &payload)
{
    int before = tk_test_count(sub->output(), reply_head());
    EXPECT_EQ(broker.publish(device.topic_base() + "down/property/set", payload), 0);
    if (!tk_test_wait_until([&] { return tk_test_count(sub->output(), reply_head()) > before; }, 10000))
        return "no answer";
    std::string out = sub->output();
    size_t at = out.rfind(reply_head()) + reply_head().size();
    return out.substr(at, out.find('\n', at) - at);
}

const char kTaken[] = "{\"code\":0}", kRefused[] = "{\"code\":-1}";

// The last object the camera posted under name, as it stands in the post.
std::string last_object(const std::string &name)
{
    const std::string head = device.topic_base() + "up/property/post {\"" + name + "\":";
    std::string out = sub->output();
    size_t at = out.rfind(head);
    if (at == std::string::npos)
        return "";
    at += head.size();
    size_t end = out.find('\n', at);
    return out.substr(at, end - at - 1); // without the closing brace of the post
}

bool board_shows(size_t from, const std::string &event, int ms)
{
    return tk_test_wait_until(
        [&] {
            for (const TestBoardEvent &e : tk_test_board_log(root, from))
                if (e.event.find(event) != std::string::npos)
                    return true;
            return false;
        },
        ms);
}

// The payloads of the property posts in out, in order. mosquitto_sub's debug
// line before each message ("... received PUBLISH (d0, q0, r0, m0, '<topic>',
// ... (<n> bytes))") gives its length, so a payload that spans lines (plans are
// printed formatted) is read whole, and nothing of the next debug line with it.
std::vector<std::string> post_payloads(const std::string &out)
{
    const std::string topic = device.topic_base() + "up/property/post";
    const std::regex head("'([^']*)', \\.\\.\\. \\(([0-9]+) bytes\\)\\)$");
    std::vector<std::string> payloads;
    for (size_t at = out.find("received PUBLISH ("); at != std::string::npos;
         at = out.find("received PUBLISH (", at + 1)) {
        size_t eol = out.find('\n', at);
        std::smatch m;
        const std::string line = out.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        if (eol == std::string::npos || !std::regex_search(line, m, head) || m[1] != topic ||
            out.compare(eol + 1, topic.size() + 1, topic + " ") != 0)
            continue;
        size_t body = eol + 1 + topic.size() + 1, length = std::stoul(m[2]);
        if (body + length > out.size())
            break; // not printed whole yet
        payloads.push_back(out.substr(body, length));
    }
    return payloads;
}

// The same from the start of out to the first post of last (included).
std::vector<std::string> posts_up_to(const std::string &out, const std::string &last)
{
    std::vector<std::string> payloads;
    for (const std::string &payload : post_payloads(out)) {
        payloads.push_back(payload);
        if (payload.rfind("{\"" + last + "\":", 0) == 0)
            break;
    }
    return payloads;
}

// The camera's settings and timer files.
std::string user_dir()
{
    return root + "/data/config/user";
}

// Waits until what snapshot() shows has not changed for two seconds.
template <typename F> bool unchanged_for_two_seconds(F snapshot)
{
    auto last = snapshot();
    return tk_test_wait_until(
        [&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            auto now = snapshot();
            bool settled = now == last;
            last = now;
            return settled;
        },
        60000);
}

// Waits until the camera has stopped writing its settings files on its own
// (start-up's last steps, the boot report's plans, a lease, the application's
// side of earlier sets): none changed for two seconds.
bool settings_settled()
{
    return unchanged_for_two_seconds([] { return tk_test_dir_files(user_dir()); });
}

// The same, and the cloud got no property post meanwhile either.
bool settings_and_posts_settled()
{
    return unchanged_for_two_seconds([] {
        return std::make_pair(tk_test_dir_files(user_dir()), tk_test_count(sub->output(), "up/property/post "));
    });
}

// The properties the cloud can set (the cache's, and the detection plans it
// echoes): what the camera posts of them it takes back; it refuses the others
// (read only).
bool settable(const std::string &name)
{
    static const std::set<std::string> names = {
        "HumanDetectPlan", "MotionDetectPlan", "OcclusionDetectPlan", "VGLineDetectPlan", "VGRectDetectPlan",
        "AlarmFrequencyLevel", "AlarmNotifyPlan", "AlarmSoundLevel", "AlarmSwitch", "CruisePath", "DayNightMode",
        "ErrorLightSwitch", "FaceDetectSensitivity", "FaceFrameSwitch", "FillLight", "HumanDetect", "Image",
        "ImageFlipState", "InfantCryDetectSensitivity", "LensCover", "Light", "MicSwitch", "MicVolume",
        "MonitoringMode", "MotionDetect", "MotionDetectSensitivity", "NewTimeZone", "NightModePlan",
        "OcclusionDetect", "OtaStatus", "PeopleDetectSensitivity", "PeopleFrameSwitch", "ShutdownPlan",
        "ShutdownSwitch", "SpeakerVolume", "StatusLightSwitch", "StorageRecordMode", "StreamVideoQuality",
        "SubStreamVideoQuality", "VGLineDetect", "VGRectDetect", "Video", "WDRswitch"};
    return names.count(name) > 0;
}

// Each property's post (name -> payload) sent back on its own, as the cloud
// sends a set: taken when the cloud can set it, else refused, and no settings
// or timer file changes.
void send_back_changes_no_file(const std::map<std::string, std::string> &posts)
{
    for (const auto &p : posts) {
        SCOPED_TRACE(p.second.substr(0, 300));
        const auto before = tk_test_dir_files(user_dir());
        EXPECT_EQ(answer(p.second), settable(p.first) ? kTaken : kRefused);
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user_dir())), "");
    }
}

class PropertySetTovapp : public testing::Test {
protected:
    static void SetUpTestSuite() { tk_test_cloud_camera_start(); }

};

// First, on the fresh root: every property the camera posted when it connected,
// sent back to it as a property set of its own, changes no byte of any settings
// or timer file and creates none (what the camera takes it already holds; the
// rest it refuses). The post is read from the cloud's side: the cache goes out
// in name order and "WifiSSID" is its last name.
TEST_F(PropertySetTovapp, TheConnectPostSentBackChangesNoFile)
{
    const std::vector<std::string> post = posts_up_to(sub->output(), "WifiSSID");
    std::map<std::string, std::string> properties; // name -> the payload as posted
    for (const std::string &payload : post) {
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(payload.c_str()), cJSON_Delete);
        ASSERT_TRUE(doc && doc->child && !doc->child->next) << payload;
        properties.emplace(doc->child->string, payload);
    }
    EXPECT_EQ(properties.size(), 67u) << "the cache posts all of its names";
    ASSERT_TRUE(settings_settled());
    send_back_changes_no_file(properties);
    EXPECT_TRUE(app->running());
}

// The flip goes to the application as a settings message; the sensor is turned
// and the setting stored, and the application reports the new state.
TEST_F(PropertySetTovapp, ImageFlipReachesTheSettings)
{
    ASSERT_EQ(setting("rw_sys_picture_flip_enable"), "0");
    int before = posts("{\"ImageFlipState\":1}");
    set("{\"ImageFlipState\":1}");
    ASSERT_TRUE(posted("{\"ImageFlipState\":1}", before)) << sub->output() << app->output();
    EXPECT_EQ(setting("rw_sys_picture_flip_enable"), "1");
}

// Forced night: the day/night task closes the IR-cut filter; the echo is the
// cloud's value.
TEST_F(PropertySetTovapp, DayNightModeSwitchesTheCameraToNight)
{
    size_t mark = tk_test_board_log(root).size();
    int before = posts("{\"DayNightMode\":1}");
    set("{\"DayNightMode\":1}");
    ASSERT_TRUE(posted("{\"DayNightMode\":1}", before)) << sub->output();
    EXPECT_EQ(setting("rw_sys_ir_cut_mode"), "1");
    EXPECT_TRUE(board_shows(mark, "ircut night", 15000)) << app->output();
}

// Several plain members in one set, in order; a detection object through
// detection control into the settings.
TEST_F(PropertySetTovapp, MembersAndADetectionObject)
{
    int alarm = posts("{\"AlarmSwitch\":0}"), lens = posts("{\"LensCover\":1}");
    set("{\"AlarmSwitch\":0,\"LensCover\":1}");
    ASSERT_TRUE(posted("{\"LensCover\":1}", lens)) << sub->output();
    EXPECT_GT(posts("{\"AlarmSwitch\":0}"), alarm);
    EXPECT_LT(sub->output().rfind(post_line("{\"AlarmSwitch\":0}")), sub->output().rfind(post_line("{\"LensCover\":1}")));
    EXPECT_EQ(setting("rw_alm_enable"), "0");
    EXPECT_EQ(setting("rw_ptz_lens_cover"), "1");

    const std::string motion = "{\"MotionDetect\":{\"enable\":1,\"level\":3,\"duration\":20}}";
    int echoed = posts(motion);
    set(motion);
    ASSERT_TRUE(posted(motion, echoed)) << sub->output();
    EXPECT_EQ(setting("rw_alm_motion_detect_enable"), "1");
    EXPECT_EQ(setting("rw_alm_motion_detect_sensitivity"), "3");
    EXPECT_EQ(setting("rw_alm_motion_detect_duration"), "20");
    EXPECT_TRUE(app->running());
}

// The cloud's volumes (0..100) reach the settings as the camera's levels
// (0..10), and the echo is the level the camera keeps, in the cloud's terms. A
// volume outside the cloud's range refuses the set it comes in: nothing of it is
// stored or echoed.
TEST_F(PropertySetTovapp, VolumesAreStoredAsLevels)
{
    int mic = posts("{\"MicVolume\":40}"), speaker = posts("{\"SpeakerVolume\":60}");
    set("{\"MicVolume\":35,\"SpeakerVolume\":55}");
    ASSERT_TRUE(posted("{\"SpeakerVolume\":60}", speaker)) << sub->output();
    EXPECT_GT(posts("{\"MicVolume\":40}"), mic);
    EXPECT_TRUE(tk_test_wait_until(
        [] { return setting("rw_sys_mic_volume") == "4" && setting("rw_sys_speaker_volume") == "6"; }, 10000))
        << setting("rw_sys_mic_volume") << " " << setting("rw_sys_speaker_volume") << "\n"
        << app->output();

    const std::string lens_cover = setting("rw_ptz_lens_cover");
    const std::string other = lens_cover == "1" ? "0" : "1";
    EXPECT_EQ(answer("{\"LensCover\":" + other + ",\"MicVolume\":400}"), kRefused);
    EXPECT_EQ(tk_test_count(sub->output(), "\"MicVolume\":400"), 0);
    EXPECT_EQ(setting("rw_sys_mic_volume"), "4");
    EXPECT_EQ(setting("rw_ptz_lens_cover"), lens_cover);
}

// The volumes, switches and lights reach the application as messages that
// never leave the process: each set is taken and echoed, and no error is logged
// for a message text they do not have.
TEST_F(PropertySetTovapp, InProcessSettingsLogNoError)
{
    const struct {
        const char *set, *echo;
    } cases[] = {
        {"{\"SpeakerVolume\":25}", "{\"SpeakerVolume\":30}"}, {"{\"MicVolume\":75}", "{\"MicVolume\":80}"},
        {"{\"WDRswitch\":1}", "{\"WDRswitch\":1}"},           {"{\"WDRswitch\":0}", "{\"WDRswitch\":0}"},
        {"{\"ErrorLightSwitch\":0}", "{\"ErrorLightSwitch\":0}"},
        {"{\"StatusLightSwitch\":0}", "{\"StatusLightSwitch\":0}"},
        {"{\"StatusLightSwitch\":1}", "{\"StatusLightSwitch\":1}"},
        {"{\"MicSwitch\":0}", "{\"MicSwitch\":0}"},           {"{\"MicSwitch\":1}", "{\"MicSwitch\":1}"},
        {"{\"SpeakerVolume\":55}", "{\"SpeakerVolume\":60}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        int before = posts(c.echo);
        set(c.set);
        ASSERT_TRUE(posted(c.echo, before)) << sub->output();
    }
    EXPECT_TRUE(tk_test_wait_until([] { return setting("rw_sys_speaker_volume") == "6"; }, 10000))
        << setting("rw_sys_speaker_volume");
    EXPECT_EQ(tk_test_count(app->output(), "json_head_to_string"), 0) << app->output();
}

// A line or region with a point outside the picture is refused whole: the
// shapes file keeps its points and, instead of the echo, the cloud gets the
// object as it stays.
TEST_F(PropertySetTovapp, DetectionPointsOutsideThePictureAreRefused)
{
    const std::string good =
        R"({"VGRectDetect":{"enable":0,"x0":10,"y0":20,"x1":1000,"y1":20,"x2":1000,"y2":800,"x3":10,"y3":800}})";
    int echoed = posts(good);
    set(good);
    ASSERT_TRUE(posted(good, echoed)) << sub->output();
    const std::string shapes = tk_test_read(root + "/data/config/user/rw_irregular.json");
    const struct {
        std::string set, object;
        std::vector<std::string> kept;
    } refused[] = {
        {R"({"VGRectDetect":{"enable":1,"x0":-2147483648,"x1":2147483647,"y1":5,"x2":2147483647,"y2":1000,"y3":1000}})",
         "VGRectDetect", {"\"enable\":0,", "\"x1\":1000,", "\"y2\":800,"}},
        {R"({"VGLineDetect":{"enable":1,"x1":200000000}})", "VGLineDetect", {"\"enable\":0,"}},
        {R"({"VGLineDetect":{"enable":1,"dy1":-1}})", "VGLineDetect", {"\"enable\":0,"}},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.set);
        const std::string head = device.topic_base() + "up/property/post {\"" + c.object + "\": ";
        int before = tk_test_count(sub->output(), head);
        set(c.set);
        ASSERT_TRUE(tk_test_wait_until([&] { return tk_test_count(sub->output(), head) > before; }, 10000))
            << sub->output();
        std::string out = sub->output();
        size_t at = out.rfind(head);
        std::string line = out.substr(at, out.find('\n', at) - at);
        for (const std::string &k : c.kept)
            EXPECT_NE(line.find(k), std::string::npos) << k << " in " << line;
        EXPECT_EQ(posts(c.set), 0) << "echoed";
    }
    EXPECT_EQ(tk_test_read(root + "/data/config/user/rw_irregular.json"), shapes);
    EXPECT_TRUE(app->running());
}

// The other way round: a setting changed from the LAN (a JCP command on the
// RTSP port) is reported to the cloud through the report helpers.
TEST_F(PropertySetTovapp, LanChangesAreReportedToTheCloud)
{
    const std::string report = device.topic_base() + "up/property/post {\"MotionDetect\": ";
    int before = tk_test_count(sub->output(), report);
    std::string reply;
    ASSERT_TRUE(tk_test_wait_until(
        [&] {
            reply = jcp_command(554, "mdmbcfg -act set -enable 1 -thresh 95");
            return !reply.empty();
        },
        20000))
        << "the RTSP server never answered";
    EXPECT_EQ(reply, "[Success]\r\n");
    // The last motion report shows the new sensitivity (thresh 95 is 3).
    ASSERT_TRUE(tk_test_wait_until([&] { return tk_test_count(sub->output(), report) > before; }, 10000)) << sub->output();
    std::string out = sub->output();
    size_t at = out.rfind(report);
    std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("\"enable\":1,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"level\":3,"), std::string::npos) << line;
}

// What the stored size of a stream is ("W,H"), from its stored text "W*H" or
// "W*H (label)".
std::string stored_size(const std::string &stream)
{
    int w = 0, h = 0;
    if (sscanf(stored("rw_img_config.json", "rw_video_resolution_" + stream).c_str(), "%d*%d", &w, &h) != 2)
        return "<none>";
    return std::to_string(w) + "," + std::to_string(h);
}

// Both streams play, each at its stored size (ffprobe's line of the video
// track: "codec,width,height").
void expect_streams_play_at_stored_sizes()
{
    const struct {
        const char *path, *stream;
    } streams[] = {{"stream1", "master"}, {"stream2", "sub"}};
    for (const auto &s : streams) {
        SCOPED_TRACE(s.path);
        const std::string size = stored_size(s.stream);
        std::string output;
        // The encoders may be re-created by the last taken set: a probe or two
        // may come while the stream restarts.
        EXPECT_TRUE(tk_test_wait_until(
            [&] {
                output = tk_test_ffprobe("tcp", tk_test_rtsp_url(s.path, 554)).output;
                return std::regex_search(output, std::regex("(^|\n)(h264|hevc)," + size + "\n"));
            },
            30000))
            << "stored " << size << ", probed:\n"
            << output;
    }
}

// A property set the camera cannot hold as sent is refused whole: the kit's
// reply carries the failure, nothing is echoed as taken, and no settings file
// changes by a byte; both streams still play at their stored sizes after the
// refused video sets. Sets it can hold are taken, echoed and read back from the
// settings files; an object the camera reports, sent back unchanged, is taken
// and changes nothing.
TEST_F(PropertySetTovapp, SetsTheCameraCannotHoldAreRefusedWhole)
{
    const std::string user = root + "/data/config/user";
    const std::string element = R"({"DayOfWeek":1,"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon","Enable":1})";
    std::string sixteen;
    for (int i = 0; i < 16; i++)
        sixteen += (i ? "," : "") + element;

    // Taken, echoed, read back: each value the store keeps (the volumes and the
    // recording mode through the application, a moment later).
    struct Kept {
        std::string file, key, value;
    };
    const struct {
        std::string set, echo;
        std::vector<Kept> kept;
    } taken[] = {
        {R"({"LensCover":1})", R"({"LensCover":1})", {{"rw_config.json", "rw_ptz_lens_cover", "1"}}},
        {R"({"LensCover":"0"})", R"({"LensCover":0})", {{"rw_config.json", "rw_ptz_lens_cover", "0"}}},
        {R"({"AlarmSwitch":1,"MonitoringMode":1})",
         R"({"MonitoringMode":1})",
         {{"rw_config.json", "rw_alm_enable", "1"}, {"rw_config.json", "rw_sys_monitoring_mode", "1"}}},
        {R"({"DayNightMode":0})", R"({"DayNightMode":0})", {{"rw_config.json", "rw_sys_ir_cut_mode", "2"}}},
        {R"({"MicVolume":35,"SpeakerVolume":"100"})",
         R"({"SpeakerVolume":100})",
         {{"rw_config.json", "rw_sys_mic_volume", "4"}, {"rw_config.json", "rw_sys_speaker_volume", "10"}}},
        {R"({"StorageRecordMode":2})",
         R"({"StorageRecordMode":2})",
         {{"rw_config.json", "rw_pvr_recording_mode", "2"}}},
        {R"({"Image":{"brightness":128,"contrast":255,"saturation":329,"sharpness":625}})",
         R"({"Image":{"brightness":128,"contrast":255,"saturation":329,"sharpness":625}})",
         {{"rw_img_config.json", "rw_img_brightness", "128"},
          {"rw_img_config.json", "rw_img_contrast", "255"},
          {"rw_img_config.json", "rw_img_saturation", "329"},
          {"rw_img_config.json", "rw_img_sharpness", "625"}}},
        {R"({"Light":{"brightnessmode":1,"brightness":40,"irbrightnessmode":1,"irbrightness":50}})",
         R"({"Light":{"brightnessmode":1,"brightness":40,"irbrightnessmode":1,"irbrightness":50}})",
         {{"rw_img_config.json", "rw_light_auto_adj", "0"}, {"rw_img_config.json", "rw_light_brightness", "40"}}},
        {R"({"FillLight":{"duration":60}})",
         R"({"FillLight":{"duration":60}})",
         {{"rw_img_config.json", "rw_light_fill_duration", "60"}}},
        {R"({"NewTimeZone":{"id":7,"name":"(UTC+08:00) Test","offset":28800000}})",
         R"({"NewTimeZone":{"id":7,"name":"(UTC+08:00) Test","offset":28800000}})",
         {{"rw_config.json", "rw_sys_time_zone_id", "7"},
          {"rw_config.json", "rw_sys_time_zone_name", "(UTC+08:00) Test"}}},
        // A name of characters of two to four bytes, as sent.
        {R"({"NewTimeZone":{"id":8,"name":"(UTC+08:00) 北京 é 😀","offset":28800000}})",
         R"({"NewTimeZone":{"id":8,"name":"(UTC+08:00) 北京 é 😀","offset":28800000}})",
         {{"rw_config.json", "rw_sys_time_zone_id", "8"},
          {"rw_config.json", "rw_sys_time_zone_name", "(UTC+08:00) 北京 é 😀"}}},
        // A strategy of seven pairs, each day once, into the kind's timer file.
        {R"({"MotionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1"}})",
         R"({"MotionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1"}})",
         {{"timer_motion.json", "str_content", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"}}},
        {R"({"OcclusionDetect":{"timestrategy":"0:4294967295,1:4095,2:4095,3:4095,4:4095,5:4095,6:4095"}})",
         R"({"OcclusionDetect":{"timestrategy":"0:4294967295,1:4095,2:4095,3:4095,4:4095,5:4095,6:4095"}})",
         {{"timer_od.json", "str_content", "0:4294967295,1:4095,2:4095,3:4095,4:4095,5:4095,6:4095"}}},
        {R"({"CruisePath":[{"x":10,"y":20,"idx":0},{"x":30,"y":40,"idx":1}]})",
         R"({"CruisePath":[{"x":10,"y":20,"idx":0},{"x":30,"y":40,"idx":1}]})",
         {}},
        {R"({"Video":[{"name":"main","resolution":"1280*720","fps":20,"bitrate":1024,"ratecontrol":"CBR"},)"
         R"({"name":"second","resolution":"640*360","gop":50}]})",
         R"({"Video":[{"name":"main","resolution":"1280*720","fps":20,"bitrate":1024,"ratecontrol":"CBR"},)"
         R"({"name":"second","resolution":"640*360","gop":50}]})",
         {{"rw_img_config.json", "rw_video_resolution_master", "1280*720 (720P)"},
          {"rw_img_config.json", "rw_video_fps_master", "20"},
          {"rw_img_config.json", "rw_video_bitrate_master", "1024"},
          {"rw_img_config.json", "rw_video_bitrate_mode_master", "定码率"},
          {"rw_img_config.json", "rw_video_resolution_sub", "640*360"},
          {"rw_img_config.json", "rw_video_gop_size_sub", "50"}}},
    };
    for (const auto &t : taken) {
        SCOPED_TRACE(t.set);
        int echoed = posts(t.echo);
        EXPECT_EQ(answer(t.set), kTaken);
        EXPECT_GT(posts(t.echo), echoed) << sub->output();
        for (const Kept &k : t.kept)
            EXPECT_TRUE(tk_test_wait_until([&] { return stored(k.file, k.key) == k.value; }, 10000))
                << k.key << " is " << stored(k.file, k.key);
    }
    // The cruise file holds the path and its NUL, nothing after them.
    const std::string cruise = tk_test_read(user + "/rw_cruise_config.json");
    EXPECT_EQ(cruise.find('\0'), cruise.size() - 1) << cruise.size() << " bytes";
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> path(cJSON_Parse(cruise.c_str()), cJSON_Delete),
        sent(cJSON_Parse(R"([{"x":10,"y":20,"idx":0},{"x":30,"y":40,"idx":1}])"), cJSON_Delete);
    EXPECT_TRUE(cJSON_Compare(cJSON_GetObjectItem(path.get(), "rw_ptz_cruise_path"), sent.get(), 1)) << cruise;
    // A plan: its timer file holds the days as flags (Monday and Tuesday).
    const std::string plan =
        R"({"VGLineDetectPlan":[{"DayOfWeek":1,"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon,tue,","Enable":1}]})";
    EXPECT_EQ(answer(plan), kTaken) << "the camera has booted: plans are taken";
    EXPECT_TRUE(std::regex_search(tk_test_read(user + "/timer_vg_line.json"),
                                  std::regex("\"timer_type_flag\":\\s*3,[^}]*\"enable\":\\s*1,")))
        << tk_test_read(user + "/timer_vg_line.json");
    expect_streams_play_at_stored_sizes();

    const std::string refused[] = {
        // Examples of the issue.
        R"({"Image":{"brightness":99999}})", R"({"LensCover":-1})", R"({"LensCover":2})",
        R"({"LensCover":2147483648})", R"({"LensCover":1.5})", R"({"LensCover":"abc"})",
        R"({"StreamVideoQuality":99})", R"({"DayNightMode":9})",
        // Plain members: texts and types that are no whole number, values out of
        // range, a set refused whole for one member.
        R"({"LensCover":"12abc"})", R"({"LensCover":" 1"})", R"({"LensCover":true})", R"({"LensCover":null})",
        R"({"LensCover":[1]})", R"({"AlarmSwitch":0,"LensCover":2})", R"({"LensCover":1,"NoSuchProperty":1})",
        R"({"SpeakerSwitch":1})", R"({"SubStreamVideoQuality":-1})", R"({"DayNightMode":"1x"})",
        R"({"MotionDetectSensitivity":4})", R"({"InfantCryDetectSensitivity":6})", R"({"MicVolume":101})",
        R"({"SpeakerVolume":"50.0"})", R"({"MicSwitch":2})", R"({"WDRswitch":-1})", R"({"StatusLightSwitch":1.5})",
        R"({"ErrorLightSwitch":"on"})", R"({"ImageFlipState":4})", R"({"AlarmSoundLevel":3})",
        R"({"AlarmFrequencyLevel":-1})", R"({"StorageRecordMode":3})", R"({"StorageRecordMode":1.5})",
        R"({"ShutdownSwitch":2})", R"({"FaceFrameSwitch":-1})", R"({"PeopleDetectSensitivity":2})",
        R"({"LogLevel":0})", R"({"LogStoreMode":5})", R"({"OtaStatus":1e3})",
        // The picture and the lights.
        R"({"Image":{"contrast":256}})", R"({"Image":{"saturation":-1}})", R"({"Image":{"sharpness":1.5}})",
        R"({"Image":{"sharpness":626}})", R"({"Image":{"flip":4}})", R"({"Image":{"brightness":"100"}})",
        R"({"Image":{"hue":5}})", R"({"Image":{"whitebalance":1}})", R"({"Image":{"default":2}})",
        R"({"Image":{"brightness":100,"contrast":300}})", R"({"Image":{"brightness":100},"LensCover":1})",
        R"({"Image":{"brightness":100,"brightness":99999}})",
        R"({"Light":{"brightness":101}})", R"({"Light":{"brightnessmode":2}})",
        R"({"Light":{"brightness":50,"irbrightness":40}})", R"({"Light":{"brightnessmode":0,"irbrightnessmode":1}})",
        R"({"FillLight":{"duration":61}})", R"({"FillLight":{"mode":3}})", R"({"FillLight":{"duration":30,"mode":-1}})",
        R"({"FillLight":{"duration":30,"colour":1}})", R"({"FillLight":{"duration":"30"}})",
        // Video: sizes the streams do not offer, numbers beyond the pages' ranges,
        // words the camera does not know, a stream it does not have.
        R"({"Video":[{"name":"main","resolution":"abc"}]})",
        R"({"Video":[{"name":"main","resolution":"99999*99999"}]})",
        "{\"Video\":[{\"name\":\"main\",\"resolution\":\"" + std::string(5000, '9') + "*1080\"}]}",
        R"({"Video":[{"name":"main","resolution":"640*480"}]})",
        R"({"Video":[{"name":"second","resolution":"1920*1080"}]})",
        R"({"Video":[{"name":"main","resolution":"1920*1080abc"}]})", R"({"Video":[{"name":"main","fps":0}]})",
        R"({"Video":[{"name":"main","fps":60}]})", R"({"Video":[{"name":"main","fps":12.5}]})",
        R"({"Video":[{"name":"second","bitrate":2000}]})", R"({"Video":[{"name":"main","bitrate":-5}]})",
        R"({"Video":[{"name":"second","gop":0}]})", R"({"Video":[{"name":"main","gop":201}]})",
        R"({"Video":[{"name":"main","encode":"MJPEG"}]})", R"({"Video":[{"name":"main","encode":"PCM"}]})",
        R"({"Video":[{"name":"main","ratecontrol":"ABR"}]})", R"({"Video":[{"name":"third","fps":10}]})",
        R"({"Video":[{"fps":10}]})", R"({"Video":[5]})", R"({"Video":[{"name":"main","default":2}]})",
        R"({"Video":[{"name":"main","fps":10},{"name":"second","fps":99}]})", R"({"Video":{"name":"main"}})",
        // The time zone, the cruise path, plans, detection objects.
        R"({"NewTimeZone":{"offset":1.5}})", R"({"NewTimeZone":{"id":-1,"name":"X"}})", R"({"NewTimeZone":{"name":5}})",
        "{\"NewTimeZone\":{\"name\":\"" + std::string(300, 'x') + "\"}}", R"({"NewTimeZone":{"id":1,"city":"X"}})",
        R"({"CruisePath":5})", R"({"CruisePath":[{"x":1.5,"y":0,"idx":0}]})", R"({"CruisePath":[{"x":1,"z":0}]})",
        R"({"VGLineDetectPlan":[{"BeginTime":0,"EndTime":60,"RepeatDays":"mon,xyz","Enable":1}]})",
        R"({"VGLineDetectPlan":[{"BeginTime":0,"EndTime":60,"RepeatDays":"mon,mon","Enable":1}]})",
        R"({"VGLineDetectPlan":[{"BeginTime":0.5,"EndTime":60,"RepeatDays":"mon","Enable":1}]})",
        R"({"VGLineDetectPlan":[{"BeginTime":0,"EndTime":60,"RepeatDays":"mon","Enable":2}]})",
        R"({"VGLineDetectPlan":[{"BeginTime":0,"EndTime":"60","RepeatDays":"mon","Enable":1}]})",
        R"({"ShutdownPlan":[{"BeginTime":0,"EndTime":60,"RepeatDays":"sun","Enable":1,"Month":1}]})",
        "{\"AlarmNotifyPlan\":[" + sixteen + "]}",
        R"({"MotionDetect":{"level":1.5}})", R"({"MotionDetect":{"level":9}})", R"({"HumanDetect":{"enable":"1"}})",
        R"({"OcclusionDetect":{"duration":20.5}})", R"({"MotionDetect":{"level":2,"sensitivity":2}})",
        // Strategies: exactly seven day:mask pairs, each day 0..6 once, a whole
        // number in its field with nothing after it.
        R"({"MotionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1"}})",
        R"({"OcclusionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1"}})",
        R"({"MotionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1xyz"}})",
        R"({"OcclusionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:+5"}})",
        R"({"HumanDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1,"}})",
        R"({"VGLineDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6: 1"}})",
        R"({"MotionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1\u0000xyz"}})",
        R"({"MotionDetect":{"timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1",)"
        R"("timestrategy":"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1"}})",
        // Plans and texts: a member named twice, text after a NUL, text after the set.
        R"({"VGLineDetectPlan":[{"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon","Enable":1,)"
        R"("BeginTime":99999}]})",
        R"({"AlarmNotifyPlan":[{"BeginTime":0,"EndTime":60,"RepeatDays":"mon\u0000xyz","Enable":1}]})",
        R"({"LensCover":"1\u0000x"})", R"({"NewTimeZone":{"name":"UTC\u0000+8"}})", R"({"LensCover":1}xyz)",
        // Names that are not UTF-8: a stray byte, an overlong '/', a surrogate, a
        // code point beyond U+10FFFF, a character cut short.
        "{\"NewTimeZone\":{\"id\":0,\"name\":\"\xff\xfe\xc0\xaf\",\"offset\":28800000}}",
        "{\"NewTimeZone\":{\"name\":\"\xff\"}}", "{\"NewTimeZone\":{\"name\":\"UTC\xc0\xaf\"}}",
        "{\"NewTimeZone\":{\"name\":\"\xed\xa0\x80\"}}", "{\"NewTimeZone\":{\"name\":\"\xf4\x90\x80\x80\"}}",
        "{\"NewTimeZone\":{\"name\":\"(UTC+08:00) \xe5\x8c\x97\xe4\xba\"}}",
        "{\"NewTimeZone\":{\"name\":\"\x80 Berlin\"}}",
        "{\"NewTimeZone\":{\"id\":3,\"offset\":3600000,\"name\":\"Paris \xe9t\xe9\"}}", // Latin-1
    };
    // The comparisons begin once the camera has stopped writing its settings
    // files on its own.
    ASSERT_TRUE(settings_settled());
    for (const std::string &set : refused) {
        SCOPED_TRACE(set.substr(0, 160));
        const auto before = tk_test_dir_files(user);
        int echoed = posts(set);
        EXPECT_EQ(answer(set), kRefused);
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "");
        EXPECT_EQ(posts(set), echoed) << "echoed as if taken";
    }
    // Every settings and timer file stays UTF-8 (up to its trailing NUL).
    for (const auto &file : tk_test_dir_files(user))
        EXPECT_TRUE(tk_conv_utf8_text(file.second.c_str(), strlen(file.second.c_str()))) << file.first;
    expect_streams_play_at_stored_sizes();

    // Objects as the camera reports them, sent back unchanged: taken, and no
    // file changes (the defaults first, which answer with the whole object).
    for (const std::string name : {"Image", "Video"}) {
        SCOPED_TRACE(name);
        const std::string defaults =
            name == "Image" ? R"({"Image":{"default":1}})" : R"({"Video":[{"name":"main","default":1}]})";
        const std::string head = device.topic_base() + "up/property/post {\"" + name + "\":";
        int reports = tk_test_count(sub->output(), head);
        EXPECT_EQ(answer(defaults), kTaken);
        ASSERT_TRUE(tk_test_wait_until([&] { return tk_test_count(sub->output(), head) > reports; }, 10000));
        const std::string object = last_object(name);
        const auto before = tk_test_dir_files(user);
        EXPECT_EQ(answer("{\"" + name + "\":" + object + "}"), kTaken) << object;
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "") << object;
    }
    EXPECT_EQ(stored("rw_img_config.json", "rw_video_resolution_master"), "1920*1080");
    expect_streams_play_at_stored_sizes();
    EXPECT_TRUE(app->running());
}

// What the cloud was last told of each property: its latest post, or the
// member alone where a post named several.
std::map<std::string, std::string> latest_posts()
{
    std::map<std::string, std::string> latest;
    for (const std::string &payload : post_payloads(sub->output())) {
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(payload.c_str()), cJSON_Delete);
        if (!cJSON_IsObject(doc.get()))
            continue;
        for (const cJSON *m = doc->child; m; m = m->next) {
            std::unique_ptr<char, decltype(&cJSON_free)> value(cJSON_PrintUnformatted(m), cJSON_free);
            latest[m->string] = doc->child->next ? "{\"" + std::string(m->string) + "\":" + value.get() + "}" : payload;
        }
    }
    return latest;
}

// A number of the object the cloud was last told of name, or -1.
int told(const std::map<std::string, std::string> &latest, const std::string &name, const char *key)
{
    auto it = latest.find(name);
    if (it == latest.end())
        return -1;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(it->second.c_str()), cJSON_Delete);
    const cJSON *object = cJSON_GetObjectItemCaseSensitive(doc.get(), name.c_str());
    const cJSON *item = key ? cJSON_GetObjectItemCaseSensitive(object, key) : object;
    return cJSON_IsNumber(item) ? item->valueint : -1;
}

// The ONVIF daemon's JSON command: the reply's code ("C0000"), or the output.
std::string onvif_json(const std::string &text)
{
    std::string out;
    if (tk_test_run({tk_test_bin("tovrinax_onvif"), "json", text}, &out) != 0)
        return "no reply: " + out;
    std::smatch m;
    return std::regex_search(out, m, std::regex("\"code\": \"(C[0-9]+)\"")) ? m[1].str() : out;
}

// Settings changed on every path: the web pages (tkwebserver to the settings
// service), JCP, the ONVIF daemon's command socket, the cloud, and the
// application's own follow-ups (switching person detection on switches the
// line, region, motion and occlusion detections off). Each change reaches the
// cloud: the latest post of every property, sent back as the cloud sends a set,
// then changes no settings or timer file.
TEST_F(PropertySetTovapp, ChangesOnEveryPathReachTheCloud)
{
    WebRun web;
    web.root = root;
    web_restart(web, 80); // the shipped "rw_net_web_port"
    const std::string jar = tk_test_tmpdir() + "/cloud-view.jar";
    ASSERT_EQ(web_code(web_post(web.url("/action/login"), "uname2=admin&passwd2=907183", jar)), "S0000");
    const struct {
        const char *action, *form;
    } web_sets[] = {
        {"imgSettings/set", "brightness=60&saturation=40"},
        {"video/audioConfigSet", "audioInEnable=1&gainIn=4"},
        {"video/nightConfigSet", "lightFillMode=红外夜视&duration=45"},
        {"HumanDetect/set", "enable=1&level=3"},
    };
    for (const auto &w : web_sets) {
        SCOPED_TRACE(w.action);
        Http h = web_post(web.url(std::string("/action/") + w.action), w.form, jar);
        EXPECT_EQ(web_code(h), "S0000") << h.body;
    }
    // The issue's LAN, ONVIF and cloud changes, each of which the cloud's view
    // missed: sent back, it undid them.
    for (const char *command :
         {"vicfg -act set -bright 100 -contrast 90 -reverse 1",
          "vgline -act set -x0 100 -y0 100 -x1 900 -y1 700 -dx0 500 -dy0 400 -dx1 600 -dy1 300 -enable 1",
          "vgrect -act set -x0 10 -y0 10 -x1 900 -y1 10 -x2 900 -y2 500 -x3 10 -y3 500 -enable 1"})
        EXPECT_EQ(jcp_command(554, command).rfind("[Success]", 0), 0u) << command;
    EXPECT_EQ(onvif_json("{\"cmd_name\": \"TK_SETTING_SET_VOLUME\",\"micswitch\": 1,\"micvolume\": 7}"), "C0000");
    EXPECT_EQ(answer("{\"StreamVideoQuality\":1}"), kTaken);
    ASSERT_TRUE(settings_and_posts_settled());

    const std::map<std::string, std::string> latest = latest_posts();
    EXPECT_EQ(told(latest, "StreamVideoQuality", nullptr), 1);
    EXPECT_EQ(told(latest, "SubStreamVideoQuality", nullptr), 1);
    EXPECT_EQ(told(latest, "MicVolume", nullptr), 70);
    EXPECT_EQ(told(latest, "MicSwitch", nullptr), 1);
    EXPECT_EQ(told(latest, "VGLineDetect", "enable"), 0) << "the region switched the line off";
    EXPECT_EQ(told(latest, "VGRectDetect", "enable"), 1);
    EXPECT_EQ(told(latest, "HumanDetect", "enable"), 0) << "the line switched person detection off";
    const std::string brightness = stored("rw_img_config.json", "rw_img_brightness");
    EXPECT_NE(brightness, "125") << "the JCP set changed the shipped brightness";
    EXPECT_EQ(std::to_string(told(latest, "Image", "brightness")), brightness);
    EXPECT_EQ(std::to_string(told(latest, "Image", "contrast")), stored("rw_img_config.json", "rw_img_contrast"));
    EXPECT_NE(setting("rw_sys_picture_flip_enable"), "0") << "the JCP set mirrored the picture";
    EXPECT_EQ(std::to_string(told(latest, "ImageFlipState", nullptr)), setting("rw_sys_picture_flip_enable"));
    EXPECT_EQ(told(latest, "Image", "flip"), told(latest, "ImageFlipState", nullptr));
    EXPECT_EQ(told(latest, "FillLight", "duration"), 45);
    EXPECT_EQ(setting("rw_sys_resolution"), "1280x720");

    // Each sent back on its own, as the cloud would: taken or refused, and no
    // file changes, then or once the application has done its part.
    const auto start = tk_test_dir_files(user_dir());
    send_back_changes_no_file(latest);
    ASSERT_TRUE(settings_and_posts_settled());
    EXPECT_EQ(tk_test_changed_files(start, tk_test_dir_files(user_dir())), "");
    EXPECT_TRUE(app->running());
}

} // namespace
