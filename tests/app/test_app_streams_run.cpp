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

// Log-head times (ms within the day) of the lines holding text, with a number
// after it when pattern has a group.
struct Line {
    long ms;
    long value;
};
std::vector<Line> lines_with(const std::string &log, const std::string &pattern)
{
    std::vector<Line> out;
    std::regex re("\\|\\d\\d-\\d\\d (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) \\d+\\] " + pattern);
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        long ms = ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 + std::stol(m[4]);
        out.push_back({ms, m.size() > 5 ? std::stol(m[5]) : 0});
    }
    return out;
}

} // namespace

TEST(AppStreamsRun, FreshRootStartsBothVideoStreamsAndAudio)
{
    std::string root = tk_test_tmpdir() + "/cam";
    ASSERT_EQ(tk_test_run({tk_test_tool("mkroot"), root}), 0);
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
    // Main key frames once a second (20 pictures, 20 a second) reach the pre-event buffer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<Line> keys;
    while (keys.size() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        keys = lines_with(run.log(), "total prebuffer pktQueueGetNbSizes");
    }
    std::set<std::string> threads = thread_names(run.app->pid());
    run.app->send(SIGKILL);
    run.app->wait_exit(30000);
    std::string log = run.log();

    std::vector<Line> rates = lines_with(log, "------framerate:(\\d+)");
    ASSERT_EQ(rates.size(), 2u) << "main and sub registered:\n" << log;
    EXPECT_EQ(rates[0].value, 20) << "main";
    EXPECT_EQ(rates[1].value, 10) << "sub";
    EXPECT_NE(log.find("------width:1280"), std::string::npos);
    EXPECT_NE(log.find("------width:640"), std::string::npos);
    for (const char *t : {"venc_task_0", "venc_task_1", "tk_hdi_aenc", "tk_pre_recoder"})
        EXPECT_TRUE(threads.count(t)) << t << " runs";

    ASSERT_GE(keys.size(), 5u) << log;
    double main_gap = (double)(keys.back().ms - keys[1].ms) / (double)(keys.size() - 2);
    std::vector<Line> sub = lines_with(log, "H26[45] IDR venc_chn=\\[2\\] time=\\[(\\d+)\\]");
    ASSERT_GE(sub.size(), 2u) << log;
    long sub_gap = sub.back().value - sub[sub.size() - 2].value;
    if (!kTimingChecks)
        return;
    // Bounds for a loaded machine (a late picture stretches a gap) that still tell
    // 20 pictures a second from the sensor's 25, and 10 from the default 15.
    EXPECT_GT(main_gap, 900) << "one main key frame a second";
    EXPECT_LT(main_gap, 1400);
    // The sub stream's key frames: 20 pictures at 10 a second.
    EXPECT_GT(sub_gap, 1800) << "one sub key frame in two seconds";
    EXPECT_LT(sub_gap, 2800);
}
