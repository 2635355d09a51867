// tovapp's day/night control with the real chip simulation and board: the scene
// darkened through the chip's control socket switches the camera to night (IR-cut
// pulse, infrared light, grey picture, night tuning file, GOP 4/5), brightened
// it switches back after the long count; a daily window set through the web
// settings service puts the camera to night and back by the clock.
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "urpc_test_util.h"

#include <algorithm>
#include <chrono>
#include <cjson/cJSON.h>
#include <csignal>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

using std::chrono::milliseconds;

double wall_ms(void)
{
    return (double)std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Camera {
    std::string root;
    std::unique_ptr<TestProcess> app;

    std::string ctl(const std::vector<std::string> &args)
    {
        std::string out;
        std::vector<std::string> argv = {tk_test_bin("misimctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(tk_test_run(argv, &out, {"TK_ROOT=" + root}), 0) << out;
        return out;
    }
    size_t board_lines() { return tk_test_board_log(root).size(); }
    // The first board event containing text from line `from` on, within timeout_ms.
    bool board_wait(size_t from, const std::string &text, int timeout_ms, double *ms = nullptr)
    {
        auto end = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
        do {
            for (const TestBoardEvent &e : tk_test_board_log(root, from))
                if (e.event.find(text) != std::string::npos) {
                    if (ms)
                        *ms = e.ms;
                    return true;
                }
            std::this_thread::sleep_for(milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Waits until the console shows text `count` times.
    bool wait_count(const std::string &text, int count, int timeout_ms)
    {
        return app->wait_output_count(text, count, timeout_ms);
    }
};

// Spread (largest minus smallest) of the U and V planes of one decoded picture
// of the sub stream (640x360).
int chroma_spread(void)
{
    std::string file = tk_test_tmpdir() + "/frame.yuv";
    std::remove(file.c_str());
    std::string out;
    int rc = tk_test_run({"/usr/bin/ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", "rtsp://127.0.0.1/stream2",
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", file},
                         &out, {}, {}, 60000);
    std::string yuv = tk_test_read(file);
    const size_t luma = 640 * 360;
    if (rc != 0 || yuv.size() != luma * 3 / 2) {
        ADD_FAILURE() << "no picture: " << out << " " << yuv.size();
        return -1;
    }
    auto range = std::minmax_element(yuv.begin() + luma, yuv.end(),
                                     [](char a, char b) { return (uint8_t)a < (uint8_t)b; });
    return (uint8_t)*range.second - (uint8_t)*range.first;
}

// Distances between the key pictures of the main stream after the first one.
std::vector<int> key_distances(void)
{
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
                           "-read_intervals", "%+#140", "-show_entries", "packet=flags", "-of", "csv=p=0",
                           "rtsp://127.0.0.1/stream1"},
                          &out, {}, {}, 60000),
              0)
        << out;
    std::istringstream lines(out);
    std::vector<int> keys, d;
    int i = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ',')
            continue; // a line for the time of a sender report
        if (line[0] == 'K')
            keys.push_back(i);
        i++;
    }
    for (size_t k = 2; k < keys.size(); k++) // the first distance may end early: a new client asks for a key picture
        d.push_back(keys[k] - keys[k - 1]);
    return d;
}

std::string setting(Sock &web, const std::string &cmd, const std::string &body = "")
{
    return web.exchange("{\"service_type\":\"setting\",\"msg_id\":\"7\",\"ver\":\"1\",\"channel\":0,\"cmd_name\":\"" +
                        cmd + "\"" + (body.empty() ? "" : "," + body) + "}");
}

std::string json_text(const std::string &reply, const char *key)
{
    cJSON *j = cJSON_Parse(reply.c_str());
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(j, "data");
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(j, key);
    if (!item && data)
        item = cJSON_GetObjectItemCaseSensitive(data, key);
    std::string v = cJSON_IsString(item) ? item->valuestring : cJSON_IsNumber(item) ? std::to_string(item->valueint)
                                                                                      : "<none>";
    cJSON_Delete(j);
    return v;
}

// The camera's local second of the day: the root's clock offset is 0 while it
// has no time server, and the shipped zone is UTC+8.
int camera_time_of_day(void) { return (int)((time(nullptr) + 8 * 3600) % 86400); }

TEST(DaynightRun, DarknessSwitchesToNightLightBackAndTheWindowFollowsTheClock)
{
    Camera cam;
    cam.root = tk_test_tmpdir() + "/cam";
    ASSERT_EQ(tk_test_mkroot(cam.root), 0);
    tk_test_write(cam.root + "/data/tk_log_config.json", "{}"); // information lines too
    cam.app.reset(new TestProcess({tk_test_bin("tovapp")}, {"TK_ROOT=" + cam.root}));
    TestProcess &app = *cam.app;

    // Start-up applies the day: colour, day tuning file (product PX482 on gc2053).
    ASSERT_TRUE(app.wait_output("#################### ircut_proc start....mod_flag=[1]", 60000)) << app.output();
    ASSERT_TRUE(cam.wait_count("day/night state 3: tuning file 5, shutter 50000", 1, 30000)) << app.output();
    std::string state = cam.ctl({"state"});
    EXPECT_NE(state.find("iq=/opt/param/sensor_335_gc2053/day_20_2.bin grey=0 shutter=50000"), std::string::npos)
        << state;

    // Dusk: six dark polls, then grey, the filter out and the infrared light on.
    size_t mark = cam.board_lines();
    double dark_at = wall_ms();
    cam.ctl({"light", "0.05"});
    double pulse_ms = 0;
    ASSERT_TRUE(cam.board_wait(mark, "ircut night", 15000, &pulse_ms)) << app.output();
    // Six polls 200 ms apart span five intervals: the first may come just after
    // the light changed.
    EXPECT_GE(pulse_ms - dark_at, 5 * 200 + 400 - 100) << "six polls 200 ms apart, then 400 ms of grey before the filter";
    EXPECT_LT(pulse_ms - dark_at, 6000);
    EXPECT_TRUE(cam.board_wait(mark, "irled 100", 5000)) << app.output();
    EXPECT_NE(app.output().find("[Normal -> IR]"), std::string::npos);
    ASSERT_TRUE(cam.wait_count("day/night state 1: tuning file 6, shutter 66666", 1, 20000)) << app.output();
    state = cam.ctl({"state"});
    EXPECT_NE(state.find("iq=/opt/param/sensor_335_gc2053/night_15_2.bin grey=1 shutter=66666"), std::string::npos)
        << state;
    // Lit by its own infrared light the scene stays night: no second switch.
    ASSERT_TRUE(app.wait_output("start  doEventLoop", 120000)) << app.output();
    EXPECT_EQ(tk_test_count(app.output(), "[IR -> Normal]"), 0);
    int spread = chroma_spread();
    EXPECT_GE(spread, 0);
    EXPECT_LE(spread, 4) << "a grey picture has flat chroma";
    std::vector<int> gop = key_distances();
    ASSERT_FALSE(gop.empty());
    for (int d : gop)
        EXPECT_EQ(d, 40) << "the stored main GOP 50 at 4/5";

    // Dawn: the day needs more than 50 bright polls, 200 ms apart; the first may
    // come at once, so 50 pauses at least (10 s).
    mark = cam.board_lines();
    double light_at = wall_ms();
    cam.ctl({"light", "1"});
    ASSERT_TRUE(cam.board_wait(mark, "ircut day", 40000, &pulse_ms)) << app.output();
    EXPECT_GE(pulse_ms - light_at, 10000 - 100);
    EXPECT_LT(pulse_ms - light_at, 20000);
    EXPECT_TRUE(cam.board_wait(mark, "irled off", 5000));
    EXPECT_NE(app.output().find("[IR -> Normal]"), std::string::npos);
    ASSERT_TRUE(cam.wait_count("day/night state 3: tuning file 5, shutter 50000", 2, 20000)) << app.output();
    EXPECT_GT(chroma_spread(), 60) << "colour bars again";
    gop = key_distances();
    ASSERT_FALSE(gop.empty());
    for (int d : gop)
        EXPECT_EQ(d, 50);

    // The daily window through the web settings service, in daylight: inside a
    // window that passes midnight the camera goes to night, outside it to day.
    ASSERT_TRUE(app.wait_output("App init ok", 90000)) << app.output();
    Sock web(7833);
    ASSERT_EQ(web.exchange(registration("webserver", "7833")), "success");
    std::string got = setting(web, "TK_NIGHT_LIGHT_PARAM_GET");
    EXPECT_EQ(json_text(got, "code"), "S0000") << got;
    EXPECT_EQ(json_text(got, "lightFillMode"), "红外夜视") << got;
    EXPECT_EQ(json_text(got, "nightVisionMode"), "自动模式") << got;
    EXPECT_EQ(json_text(got, "offSensitivity"), "50") << got;

    int now = camera_time_of_day();
    int start = (now + 2 * 3600) % 86400, end = (now + 3600) % 86400; // all but the hour from now + 1 h
    mark = cam.board_lines();
    std::string set = setting(web, "TK_NIGHT_LIGHT_PARAM_SET",
                              "\"nightVisionMode\":\"定时打开\",\"startTime\":" + std::to_string(start) +
                                  ",\"endTime\":" + std::to_string(end));
    EXPECT_EQ(json_text(set, "code"), "S0000") << set;
    ASSERT_TRUE(cam.board_wait(mark, "ircut night", 10000)) << app.output();
    ASSERT_TRUE(cam.wait_count("day/night state 1: tuning file 6", 2, 20000)) << app.output();
    std::string stored = tk_test_read(cam.root + "/data/config/user/rw_img_config.json");
    EXPECT_NE(stored.find("\"rw_light_timer_start\":\t\"" + std::to_string(start) + "\""), std::string::npos) << stored;
    EXPECT_EQ(json_text(setting(web, "TK_NIGHT_LIGHT_PARAM_GET"), "nightVisionMode"), "定时打开");

    mark = cam.board_lines();
    set = setting(web, "TK_NIGHT_LIGHT_PARAM_SET",
                  "\"startTime\":" + std::to_string(end) + ",\"endTime\":" + std::to_string(start));
    EXPECT_EQ(json_text(set, "code"), "S0000") << set;
    ASSERT_TRUE(cam.board_wait(mark, "ircut day", 15000)) << app.output();
    EXPECT_TRUE(cam.wait_count("day/night state 3: tuning file 5", 3, 20000)) << app.output();

    // The stop joins both day/night tasks and ends cleanly.
    app.send(SIGTERM);
    ASSERT_TRUE(app.wait_exit(30000));
    EXPECT_EQ(app.exit_code(), 0) << app.output();
}

} // namespace
