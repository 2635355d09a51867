// Property sets end to end: the test cloud (TLS mosquitto in the sandbox)
// publishes a property set to a running tovapp; the camera changes its settings
// file and the device (the sensor's flip, the IR-cut filter in the board log) and
// answers on its property topic; detection points outside the picture are
// refused. The program's one camera (tk_test_cloud_camera.h).
#include "rtsp_test_support.h"
#include "tk_test_broker.h"
#include "tk_test_cloud_camera.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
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

// A stored setting of the user settings file, or "<absent>".
std::string setting(const std::string &key)
{
    std::string text = tk_test_read(root + "/data/config/user/rw_config.json");
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":\\s*\"([^\"]*)\"")))
        return "<absent>";
    return m[1];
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

class PropertySetTovapp : public testing::Test {
protected:
    static void SetUpTestSuite() { tk_test_cloud_camera_start(); }

};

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

    const std::string motion = "{\"MotionDetect\":{\"enable\":1,\"level\":9,\"duration\":20}}";
    int echoed = posts(motion);
    set(motion);
    ASSERT_TRUE(posted(motion, echoed)) << sub->output();
    EXPECT_EQ(setting("rw_alm_motion_detect_enable"), "1");
    EXPECT_EQ(setting("rw_alm_motion_detect_sensitivity"), "2");
    EXPECT_EQ(setting("rw_alm_motion_detect_duration"), "20");
    EXPECT_TRUE(app->running());
}

// The cloud's volumes (0..100) reach the settings as the camera's levels
// (0..10), and the echo is the level the camera keeps, in the cloud's terms. A
// volume outside the cloud's range is neither stored nor echoed.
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

    // The lens cover's echo comes after the refused volume's turn.
    int lens = posts("{\"LensCover\":0}");
    set("{\"MicVolume\":400,\"LensCover\":0}");
    ASSERT_TRUE(posted("{\"LensCover\":0}", lens)) << sub->output();
    EXPECT_EQ(tk_test_count(sub->output(), "\"MicVolume\":400"), 0);
    EXPECT_EQ(setting("rw_sys_mic_volume"), "4");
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

} // namespace
