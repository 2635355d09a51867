// The camera's pages in a real browser: Debian's chromium, driven by
// playwright-core (tools/browser/web_e2e.js), against tkwebserver beside the real
// tovapp, both started on one root as ./run.sh starts them. The browser logs in,
// reads the audio page from tovapp and changes the microphone volume (the settings
// file tovapp writes must then hold it), pings 127.0.0.1 from the ping page and
// changes the password on its page.
#include "tk_app_test.h"
#include "web_test.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

const std::string kBrowserDir = std::string(TK_SOURCE_DIR) + "/tools/browser";

// A text value of rw_config.json, "" when absent.
std::string config_value(const std::string &config, const std::string &key)
{
    std::smatch m;
    if (std::regex_search(config, m, std::regex("\"" + key + "\":\\s*\"([^\"]*)\"")))
        return m[1];
    return "";
}

TEST(WebBrowser, LoginAndAudioSettingsThroughTheRealPages)
{
    // CI installs both (tools/install-deps); a machine without them fails here
    // rather than skipping the only test of the pages themselves.
    ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is missing: run tools/install-deps";
    ASSERT_EQ(access((kBrowserDir + "/node_modules/playwright-core/package.json").c_str(), R_OK), 0)
        << "playwright-core is missing: run tools/install-deps (npm ci in tools/browser)";

    AppRun app = app_start("tovapp");
    // tovapp takes the web program's requests once its client layer is up.
    ASSERT_TRUE(app.app->wait_output("App init ok", 90000)) << app.log();
    const std::string config_path = app.root + "/data/config/user/rw_config.json";
    ASSERT_TRUE(wait_file_text(config_path, "rw_sys_mic_volume", 10000));
    std::string config = tk_test_read(config_path);
    ASSERT_NE(atoi(config_value(config, "rw_net_web_login_mode").c_str()), 0) << "the shipped settings ask for a password";
    const std::string stored = config_value(config, "rw_sys_mic_volume");
    ASSERT_FALSE(stored.empty()) << config;
    const std::string wanted = stored == "3" ? "7" : "3";

    WebRun web;
    web.root = app.root;
    web_restart(web, 80); // the shipped "rw_net_web_port"

    // Kept after the run (the scratch folder is not): the screenshots. A folder
    // of its own: the upload test keeps its screenshot beside it, maybe while this runs.
    const std::string out_dir = TK_WEB_BROWSER_OUT "/pages";
    ASSERT_EQ(tk_test_run({"/bin/rm", "-rf", out_dir}), 0);
    const std::string home = tk_test_tmpdir() + "/browser-home"; // the browser's own files, not kept
    std::string output;
    const std::string new_password = "Pw-e2e-4711";
    int rc = tk_test_run({"/usr/bin/node", kBrowserDir + "/web_e2e.js", web.url(""), out_dir, wanted, new_password},
                         &output,
                         {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}, {},
                         180000);
    ASSERT_EQ(rc, 0) << output << web.logs();
    auto report = web_script_report(output);

    EXPECT_EQ(report["opened"], "/login.html") << "a page without a session leads to the login";
    EXPECT_EQ(report["after wrong password"], "/login.html");
    EXPECT_EQ(report["wrong password message"], "Wrong user name or password");
    EXPECT_EQ(report["after login"], "/main.html");
    EXPECT_EQ(report["home loaded"], "S0000");
    EXPECT_EQ(report["home name"], config_value(config, "rw_dev_nickname")) << "the main page shows tovapp's values";
    ASSERT_FALSE(report["screenshot"].empty());
    EXPECT_EQ(access(report["screenshot"].c_str(), R_OK), 0);
    printf("screenshot after the login: %s\n", report["screenshot"].c_str());

    EXPECT_EQ(report["audio loaded"], "S0000");
    EXPECT_EQ(report["gainIn shown"], stored) << "the page shows the value of tovapp's settings file";
    EXPECT_EQ(report["audio saved"], "S0000") << output;
    EXPECT_EQ(config_value(tk_test_read(config_path), "rw_sys_mic_volume"), wanted);
    // Only the changed field travels: an unchanged one is never written back.
    std::string out = web.web->output();
    size_t at = out.find("\"TK_AUDIO_PARAM_SET\"");
    ASSERT_NE(at, std::string::npos) << out;
    std::string sent = out.substr(at, out.find("\n}", at) - at);
    EXPECT_NE(sent.find("\"gainIn\":\t" + wanted), std::string::npos) << sent;
    EXPECT_EQ(sent.find("gainOut"), std::string::npos) << sent;
    EXPECT_EQ(report["gainIn after reload"], wanted);

    EXPECT_EQ(report["ping status"], "Done") << output;
    const std::string ping = report["ping lines"];
    EXPECT_EQ(ping.rfind("PING 127.0.0.1 (127.0.0.1): 56 data bytes | 64 bytes from 127.0.0.1: icmp_seq=0 ", 0), 0u) << ping;
    EXPECT_NE(ping.find(" | --- 127.0.0.1 ping statistics --- | 5 packets transmitted,5 packets received,  | 0 %packet loss"
                        " | round-trip min/avg/max = "),
              std::string::npos)
        << ping;

    EXPECT_EQ(report["after password change"], "/login.html") << "the change logs out";
    EXPECT_EQ(report["after login with the new password"], "/main.html");
    EXPECT_EQ(report.count("page error"), 0u) << report["page error"];

    web.web->send(SIGTERM);
    ASSERT_TRUE(web.web->wait_exit(60000));
    EXPECT_EQ(web.web->exit_code(), 0);
    app.app->send(SIGTERM);
    ASSERT_TRUE(app.app->wait_exit(30000));
    EXPECT_EQ(app.app->exit_code(), 0);
}

} // namespace
