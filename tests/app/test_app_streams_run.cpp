// tovapp on a fresh root: both video streams and the audio run from start-up at
// the frame rates the settings ask for; the main stream's frames reach the
// pre-event buffer through the frame callbacks. (The in-process test follows
// every stream's frames through the callbacks.)
#include "media_test_support.h"
#include "tk_app_test.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <thread>

namespace {

// Kernel names of the program's threads.
std::set<std::string> thread_names(pid_t pid)
{
    std::set<std::string> names;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        std::ifstream comm(dir + "/" + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names.insert(name);
    }
    closedir(d);
    return names;
}

void replace_setting(const std::string &file, const std::string &key, const std::string &value)
{
    std::string text = tk_test_read(file);
    std::regex line("\"" + key + "\":\\s*\"[^\"]*\"");
    ASSERT_TRUE(std::regex_search(text, line)) << key;
    tk_test_write(file, std::regex_replace(text, line, "\"" + key + "\":\t\"" + value + "\""));
}

// The numbers after the lines holding pattern (a regular expression with one group).
std::vector<long> values_after(const std::string &log, const std::string &pattern)
{
    std::vector<long> out;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::stol((*it)[1]));
    return out;
}

// The time stamps (ms) of one encoder's key frames, as its log lines give them.
std::vector<long> key_times(const std::string &log, int chn)
{
    return values_after(log, "IDR venc_chn=\\[" + std::to_string(chn) + "\\] time=\\[(\\d+)\\]");
}

// Sensor pictures (25 a second, 40 ms apart on their time stamps) per key frame,
// from the second key frame on: the first comes at the start.
double sensor_per_key(const std::vector<long> &t)
{
    return (double)(t.back() - t[1]) / 40.0 / (double)(t.size() - 2);
}

} // namespace

TEST(AppStreamsRun, FreshRootStartsBothVideoStreamsAndAudio)
{
    std::string root = tk_test_tmpdir() + "/cam";
    ASSERT_EQ(tk_test_mkroot(root), 0);
    std::string img = root + "/etc/rw_img_config_default.json";
    replace_setting(img, "rw_video_resolution_master", "1280*720");
    replace_setting(img, "rw_video_fps_master", "20");
    replace_setting(img, "rw_video_fps_sub", "10");
    replace_setting(img, "rw_video_gop_size_master", "20");
    replace_setting(img, "rw_video_gop_size_sub", "20");
    tk_test_write(root + "/data/tk_log_config.json", "{}"); // information lines too
    AppRun run;
    run.root = root;
    app_restart(run);

    // Bounds for a slow, loaded machine: the waits end as soon as the events came.
    ASSERT_TRUE(run.app->wait_output("---->>tk_app_stream_init EXIT", 90000)) << run.log();
    ASSERT_TRUE(run.app->wait_output("------framerate:10", 60000)) << run.log();
    // Key frames of both encoders (20 pictures each); main key frames also reach
    // the pre-event buffer.
    auto enough = [&](const std::string &text) {
        return tk_test_count(text, "IDR venc_chn=[1]") >= 9 && tk_test_count(text, "IDR venc_chn=[2]") >= 6 &&
               tk_test_count(text, "total prebuffer pktQueueGetNbSizes") >= 5;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!enough(run.log()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::set<std::string> threads = thread_names(run.app->pid());
    run.app->send(SIGKILL);
    run.app->wait_exit(30000);
    std::string log = run.log();

    std::vector<long> rates = values_after(log, "------framerate:(\\d+)");
    ASSERT_EQ(rates.size(), 2u) << "main and sub registered:\n" << log;
    EXPECT_EQ(rates[0], 20) << "main";
    EXPECT_EQ(rates[1], 10) << "sub";
    EXPECT_NE(log.find("------width:1280"), std::string::npos);
    EXPECT_NE(log.find("------width:640"), std::string::npos);
    for (const char *t : {"venc_task_0", "venc_task_1", "tk_hdi_aenc", "tk_pre_recoder"})
        EXPECT_TRUE(threads.count(t)) << t << " runs";

    EXPECT_GE(tk_test_count(log, "total prebuffer pktQueueGetNbSizes"), 5)
        << "main key frames reach the pre-event buffer\n" << log;
    std::vector<long> main_keys = key_times(log, 1), sub_keys = key_times(log, 2);
    ASSERT_GE(main_keys.size(), 4u) << log;
    ASSERT_GE(sub_keys.size(), 4u) << log;
    if (!kTimingChecks)
        return;
    // Each encoder takes its share of the sensor's 25 pictures a second. The key
    // frames' time stamps are the sensor's, so a loaded machine that slows the
    // sensor does not change them: a main key frame every 25 sensor pictures tells
    // 20 a second from 25 (20) and the default 15 (33); a sub key frame every 50
    // tells 10 a second from 15 (33). An encoder that cannot keep up drops
    // pictures, which only ever makes the count larger: the upper bounds leave
    // room for that as far as the rates they must tell apart allow.
    double main_per_key = sensor_per_key(main_keys), sub_per_key = sensor_per_key(sub_keys);
    EXPECT_TRUE(main_per_key >= 22 && main_per_key <= 30) << main_per_key << ": main at 20 pictures a second";
    EXPECT_TRUE(sub_per_key >= 44 && sub_per_key <= 75) << sub_per_key << ": sub at 10 pictures a second";
}
