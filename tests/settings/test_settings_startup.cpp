// tovapp's start-up on fresh roots made by tools/mkroot: the settings files it
// creates from the shipped defaults, the model variant chosen by the serial
// number, cloud copies with a higher version, broken files replaced, the
// device-information file built from the factory records, and a boot after a
// power cut during a settings write.
#include "settings_test_util.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

std::string make_root(const std::string &name, const std::vector<std::string> &options)
{
    std::string dir = tk_test_tmpdir() + "/" + name;
    std::string out;
    EXPECT_EQ(tk_test_mkroot(dir, options, &out), 0) << out;
    return dir;
}

// Starts tovapp until its system initialisation (which starts the settings store)
// is over, then ends it at once: the orderly stop is tested elsewhere. Returns
// its output. The bound is for a slow, loaded machine.
std::string run_tovapp(const std::string &root)
{
    TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
    EXPECT_TRUE(app.wait_output("tk_app_system_init EXIT", 90000)) << app.output();
    app.send(SIGKILL);
    EXPECT_TRUE(app.wait_exit(30000)) << app.output();
    return app.output();
}

// Runs job(0..count-1), four at a time: each job is a process of its own.
void in_parallel(size_t count, const std::function<void(size_t)> &job)
{
    tk_test_tmpdir(); // made before the threads share it
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; t++)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                job(i);
        });
    for (std::thread &t : pool)
        t.join();
}

// The names of tovapp's first log files in a root ("log_<pid>_0.log").
std::set<std::string> log_files(const std::string &root)
{
    std::set<std::string> out;
    DIR *d = opendir((root + "/tmp").c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (strncmp(e->d_name, "log_", 4) == 0 && strstr(e->d_name, "_0.log"))
            out.insert(e->d_name);
    if (d)
        closedir(d);
    return out;
}

// Temporary files beside the user settings files.
std::vector<std::string> user_temps(const std::string &root)
{
    return tk_test_dir_names(root + "/data/config/user", ".tmp.");
}

void put(const std::string &root, const std::string &path, const std::string &text)
{
    tk_test_write(root + path, text);
}

std::string cloud_copy(const std::string &version, const std::string &key, const std::string &value)
{
    std::string v = version.empty() ? "" : "\"version\": \"" + version + "\", ";
    return "{" + v + "\"" + key + "\": \"" + value + "\"}";
}

TEST(SettingsStartup, FreshRootCreatesEverySettingsFile)
{
    std::string root = make_root("fresh", {"--sn", "TV9546B240500000000042", "--did", "DID0042", "--name",
                                           "camera0042", "--secret", "s3cr3tS3cr3tS3cr3t", "--mac", "001122334455"});
    run_tovapp(root);
    for (auto &f : settings_files())
        EXPECT_TRUE(json_file(f.second, root)) << f.first << " missing or broken";

    // The user files are the shipped defaults (plus the running version).
    Json rw = json_file("/data/config/user/rw_config.json", root);
    Json def = json_file("/etc/rw_config_default.json", root);
    ASSERT_TRUE(def);
    cJSON_ReplaceItemInObjectCaseSensitive(def.get(), "rw_product_sw_ver", cJSON_CreateString("10001"));
    EXPECT_TRUE(cJSON_Compare(rw.get(), def.get(), 1));
    EXPECT_TRUE(cJSON_Compare(json_file("/data/config/user/rw_img_config.json", root).get(),
                              json_file("/etc/rw_img_config_default.json", root).get(), 1));
    EXPECT_EQ(json_value("/data/config/user/rw_config.json", "rw_net_web_login_mode", root), "1");
    EXPECT_EQ(json_value("/data/config/user/rw_config.json", "rw_sys_password", root), "") << "no built-in password";
    EXPECT_EQ(json_value("/data/config/user/rw_factory_config.json", "rw_factory_button", root), "none");
    EXPECT_EQ(json_value("/data/config/user/rw_wifi_config.json", "rw_wifi_cur_ssid", root), "");

    // The files holding secrets (the factory identity, the camera's password, the
    // Wi-Fi key) are readable by their owner only.
    const std::string info = "/tmp/ro_device_info.json";
    struct stat st;
    for (const std::string &secret : {info, std::string("/data/config/user/rw_config.json"),
                                     std::string("/data/config/user/rw_wifi_config.json")}) {
        ASSERT_EQ(stat((root + secret).c_str(), &st), 0) << secret;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
    }
    ASSERT_EQ(stat((root + "/data/config/user/rw_img_config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    struct {
        const char *key, *value;
    } want[] = {
        {"ro_product_sn", "TV9546B240500000000042"}, {"ro_product_did", "DID0042"},
        {"ro_product_dev_name", "camera0042"},       {"ro_product_dev_secret", "s3cr3tS3cr3tS3cr3t"},
        {"ro_product_sw_ver", "10001"},              {"ro_product_manufacturer", "TOVRINAX"},
        {"ro_product_model_ver", "PX482"},           {"ro_product_chip", "SSC335"},
    };
    for (auto &w : want)
        EXPECT_EQ(json_value(info, w.key, root), w.value) << w.key;
    EXPECT_EQ(json_value("/data/config/user/rw_config.json", "rw_product_sw_ver", root), "10001");
}

// A power cut between writing rw_config.json's temporary file and the rename. The
// next boot's tovapp has the same pid, as on the board, and runs a new firmware:
// its version reaches rw_config.json, no write fails and the left file goes.
TEST(SettingsStartup, APowerCutDuringAWriteBlocksNoLaterWrite)
{
    std::string root = make_root("power_cut", {});
    run_tovapp(root); // later boots then write the same files in the same order
    const std::string trace = tk_test_tmpdir() + "/power_cut.trace";
    pid_t killed = 0;
    // Kill tovapp at its main thread's n-th rename until the rename killed is
    // rw_config.json's; the new log file names the killed process.
    for (int n = 1; n <= 60 && !killed; n++) {
        std::set<std::string> logs_before = log_files(root);
        TestProcess app({"/usr/bin/strace", "-o", trace, "-e", "trace=rename", "-e",
                         "inject=rename:signal=KILL:when=" + std::to_string(n), tk_test_bin("tovapp")},
                        {"TK_ROOT=" + root});
        ASSERT_TRUE(app.wait_exit(90000)) << app.output();
        std::string lines = tk_test_read(trace);
        size_t last = lines.rfind("rename(");
        std::string call = last == std::string::npos ? "" : lines.substr(last, lines.find('\n', last) - last);
        if (lines.find("killed by SIGKILL") == std::string::npos || call.find("/rw_config.json.tmp.") == std::string::npos)
            continue;
        for (const std::string &f : log_files(root))
            if (!logs_before.count(f))
                killed = (pid_t)std::stol(f.substr(4));
    }
    ASSERT_GT(killed, 0) << "no kill hit rw_config.json's rename";
    ASSERT_FALSE(user_temps(root).empty()) << "the killed write left its temporary file";

    put(root, "/etc/version.info", "SW_VERSION=10002\nBUILD_TIME=202601010000\nCHIP=SSC335\n");
    // The next process of this namespace gets the killed one's pid.
    std::ofstream((std::string) "/proc/sys/kernel/ns_last_pid") << killed - 1;
    TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
    ASSERT_EQ(app.pid(), killed) << "the pid repeats";
    ASSERT_TRUE(app.wait_output("tk_app_system_init EXIT", 90000)) << app.output();
    app.send(SIGKILL);
    ASSERT_TRUE(app.wait_exit(30000));
    std::string log = app.output() + tk_test_read(root + "/tmp/log_" + std::to_string(killed) + "_0.log");
    EXPECT_EQ(log.find("create file failed"), std::string::npos) << log;
    EXPECT_EQ(json_value("/data/config/user/rw_config.json", "rw_product_sw_ver", root), "10002");
    EXPECT_TRUE(user_temps(root).empty());
}

TEST(SettingsStartup, DefaultsVariantsCloudCopiesAndBrokenFiles)
{
    const std::string rw = "/data/config/user/rw_config.json", ro = "/data/config/ro_config.json";
    const std::string img = "/data/config/user/rw_img_config.json", ptz = "/data/config/user/rw_ptz_config.json";
    struct {
        const char *name, *sn;
        std::function<void(const std::string &root)> prepare;
        std::string file, key, want;
    } cases[] = {
        // Model variants by the product number in the serial.
        {"px519_ro", "TV9735A240500000000001", nullptr, ro, "ro_ptz_type", "1"},
        {"px519_ptz", "TV9735A240500000000001", nullptr, ptz, "rw_ptz_position_x", "180"},
        {"alert", "TV9660A240500000000001", nullptr, rw, "rw_alm_sound_mode", "1"},
        {"rip", "TV9529A240500000000001", nullptr, rw, "rw_alm_baby_cry_sensitivity", "2"},
        {"double_light", "TV9673A240500000000001", nullptr, rw, "rw_alm_motion_detect_white_light", "1"},
        {"plain", "TV9546A240500000000001", nullptr, rw, "rw_alm_sound_mode", "0"},
        {"unknown_product", "TV1234A240500000000001", nullptr, ro, "ro_ptz_type", "0"},
        // Cloud copies: only a higher version wins.
        {"cloud_newer", "TV9546A240500000000001",
         [&](const std::string &r) { put(r, "/data/config/cloud/rw_config_cloud.json", cloud_copy("12", "rw_dev_nickname", "cloud")); },
         rw, "rw_dev_nickname", "cloud"},
        {"cloud_same", "TV9546A240500000000001",
         [&](const std::string &r) { put(r, "/data/config/cloud/rw_config_cloud.json", cloud_copy("1", "rw_dev_nickname", "cloud")); },
         rw, "rw_dev_nickname", "IPCamera"},
        {"cloud_unversioned", "TV9546A240500000000001",
         [&](const std::string &r) { put(r, "/data/config/cloud/rw_config_cloud.json", cloud_copy("", "rw_dev_nickname", "cloud")); },
         rw, "rw_dev_nickname", "IPCamera"},
        {"cloud_ro", "TV9546A240500000000001",
         [&](const std::string &r) { put(r, "/data/config/cloud/ro_config_cloud.json", cloud_copy("2", "ro_video_fps", "15")); },
         ro, "ro_video_fps", "15"},
        {"cloud_img", "TV9546A240500000000001",
         [&](const std::string &r) { put(r, "/data/config/cloud/rw_img_config_cloud.json", cloud_copy("9", "rw_audio_codec", "G711U")); },
         img, "rw_audio_codec", "G711U"},
        // Files kept or restored.
        {"broken_x", "TV9546A240500000000001", [&](const std::string &r) { put(r, rw, "x"); }, rw, "rw_net_web_port", "80"},
        {"empty_file", "TV9546A240500000000001", [&](const std::string &r) { put(r, rw, ""); }, rw, "rw_net_web_port", "80"},
        {"not_an_object", "TV9546A240500000000001", [&](const std::string &r) { put(r, img, "[1,2]"); }, img, "rw_audio_codec", "G711A"},
        {"kept_user_file", "TV9546A240500000000001",
         [&](const std::string &r) { put(r, rw, std::string("{\"rw_net_web_port\": \"8080\"}") + '\0'); }, rw, "rw_net_web_port", "8080"},
        {"kept_empty_object", "TV9546A240500000000001", [&](const std::string &r) { put(r, rw, "{}"); }, rw, "rw_net_web_port", "<missing>"},
        {"ro_rewritten", "TV9546A240500000000001", [&](const std::string &r) { put(r, ro, "{\"ro_video_fps\": \"1\"}"); }, ro, "ro_video_fps", "25"},
    };
    // Making a root is the slow part: one per serial number, copied for each case.
    std::vector<std::string> serials;
    for (auto &c : cases)
        if (std::find(serials.begin(), serials.end(), c.sn) == serials.end())
            serials.push_back(c.sn);
    std::map<std::string, std::string> made;
    for (const std::string &sn : serials)
        made[sn];
    in_parallel(serials.size(), [&](size_t i) { made[serials[i]] = make_root("sn_" + serials[i], {"--sn", serials[i]}); });
    in_parallel(std::size(cases), [&](size_t i) {
        auto &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string root = tk_test_tmpdir() + "/case_" + c.name;
        ASSERT_EQ(tk_test_run({"/bin/cp", "-a", made[c.sn], root}), 0);
        if (c.prepare)
            c.prepare(root);
        run_tovapp(root);
        EXPECT_EQ(json_value(c.file, c.key, root), c.want);
    });
}

} // namespace
