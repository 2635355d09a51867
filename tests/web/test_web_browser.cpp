// The camera's pages in a real browser: Debian's chromium, driven by
// playwright-core (tools/browser/web_e2e.js), against tkwebserver beside the real
// tovapp, both started on one root as ./run.sh starts them. The browser logs in,
// reads the audio page from tovapp and changes the microphone volume (the settings
// file tovapp writes must then hold it), edits the motion plan's hours (stored
// with its days numbered out of order) and cells
// and the night window as a person would (the requests must carry the camera's
// own texts and numbers, and tovapp's files the values), saves every settings
// form unchanged (it says so and nothing reaches tovapp), saves the OSD page's
// text position and privacy mask at the ends of what the page offers (the line
// under each form, the range and rule the page shows), holds the OSD name and
// the device name to the bytes the camera keeps (Chinese characters, three
// bytes each), reads the network states as words, is refused a web port
// browsers will not open (the page says so and stays), checks the network,
// upgrade, video and password pages' layout and labels (screenshots of each),
// pings 127.0.0.1 from the ping page, switches the password off and changes it
// on its page (the box showing the camera's setting), and moves the web port:
// to one another server holds (the restarted server serves on 80, the page
// stays, says so and read again names the port that could not be opened), then
// to a free one, the page following it once the restarted server answers there.
// Last, the pages opened under another site's name that resolves to the
// camera (DNS rebinding) give that site neither a login nor a setting.
#include "tk_app_test.h"
#include "tk_test_http_sink.h"
#include "web_test.h"

#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

const std::string kBrowserDir = std::string(TK_SOURCE_DIR) + "/tools/browser";
// Where the network page moves the web server at the end.
const int kNewPort = 8097;
// Where it moves it before: a port another server holds, answering 404.
const int kHeldPort = 8098;

// A value of a printed JSON object (a settings file, a relayed request): a
// text's characters or a number's digits, "" when absent.
std::string json_value(const std::string &json, const std::string &key)
{
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + key + "\":\\s*(?:\"([^\"]*)\"|(-?\\d+))")))
        return m[1].matched ? m[1].str() : m[2].str();
    return "";
}

// The requests tkwebserver relayed with this command name, in order: each one's
// printed text after "to_string:".
std::vector<std::string> relayed(const std::string &output, const std::string &name)
{
    std::vector<std::string> found;
    for (size_t at = output.find("to_string:\n"); at != std::string::npos; at = output.find("to_string:\n", at + 1)) {
        size_t end = output.find("\n}", at);
        std::string request = output.substr(at, end == std::string::npos ? end : end + 2 - at);
        if (request.find("\"" + name + "\"") != std::string::npos)
            found.push_back(request);
    }
    return found;
}

// The shipped detection plan, every hour of every day (mask 0x80FFFFFF: hours
// 0..23 and a flag bit), Sunday first, its days numbered from 6 down to 0.
const std::string kPlanAllHoursDaysReversed = "6:2164260863,5:2164260863,4:2164260863,3:2164260863,"
                                              "2:2164260863,1:2164260863,0:2164260863";
// The shipped plan, its days 0..6 in order, but Sunday's first six hours; the
// flag bit stays.
const std::string kPlanSundayMorningOff = "0:2164260800,1:2164260863,2:2164260863,3:2164260863,4:2164260863,"
                                          "5:2164260863,6:2164260863";

// The cells grid text: 18 rows of 22 cells, every cell watched but row 8,
// column 10 (counted from 0).
std::string grid_one_cell_off()
{
    std::string grid;
    for (int row = 0; row < 18; row++)
        grid += std::string(22, '1') + ",";
    grid[8 * 23 + 10] = '0';
    return grid;
}

TEST(WebBrowser, LoginAndAudioSettingsThroughTheRealPages)
{
    // CI installs both (tools/install-deps); a machine without them fails here
    // rather than skipping the only test of the pages themselves.
    ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is missing: run tools/install-deps";
    ASSERT_EQ(access((kBrowserDir + "/node_modules/playwright-core/package.json").c_str(), R_OK), 0)
        << "playwright-core is missing: run tools/install-deps (npm ci in tools/browser)";

    AppRun app;
    app.root = tk_test_tmpdir() + "/tovapp";
    ASSERT_EQ(tk_test_mkroot(app.root), 0);
    // The shipped motion plan, every hour of the week, in the timer file as
    // tovapp writes it once its schedule engine runs (the engine needs a
    // network, which this camera has not), but its days numbered 6 to 0, as a
    // build before plans were checked could store it: the engine reads a day
    // from its place, and so the camera shows and takes it.
    tk_test_write(app.root + "/data/config/user/timer_motion.json",
                  "{\"event_list_size\": 1, \"event_list\": [{\"event_type\": \"motion\", \"start_time\": 0, "
                  "\"duration_time\": 0, \"timer_type\": 0, \"timer_type_flag\": 0, \"enable\": 1, "
                  "\"book_type\": 0, \"str_content\": \"" + kPlanAllHoursDaysReversed + "\"}]}");
    app_restart(app);
    // tovapp takes the web program's requests once its client layer is up.
    ASSERT_TRUE(app.app->wait_output("App init ok", 90000)) << app.log();
    const std::string config_path = app.root + "/data/config/user/rw_config.json";
    ASSERT_TRUE(wait_file_text(config_path, "rw_sys_mic_volume", 10000));
    std::string config = tk_test_read(config_path);
    ASSERT_NE(atoi(json_value(config, "rw_net_web_login_mode").c_str()), 0)
        << "the shipped settings ask for a password";
    const std::string stored = json_value(config, "rw_sys_mic_volume");
    ASSERT_FALSE(stored.empty()) << config;
    const std::string wanted = stored == "3" ? "7" : "3";

    TestHttpSink other(kHeldPort, "404 Not Found");
    ASSERT_EQ(other.port(), kHeldPort);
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
    // Taken here: the restarts below change the server's port while the script runs.
    const std::string first_url = web.url("");
    auto script = std::async(std::launch::async, [&] {
        return tk_test_run({"/usr/bin/node", kBrowserDir + "/web_e2e.js", first_url, out_dir, wanted, new_password,
                            std::to_string(kNewPort), std::to_string(kHeldPort)},
                           &output, {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}, {},
                           400000);
    });
    // Each of the page's two port changes ends tkwebserver after its reply; the
    // board starts it again a second after, here three: on 80, as the stored
    // port is held, then on the new port. Until then nothing listens there, and
    // the page must wait for it.
    const int restart_ports[] = {80, kNewPort};
    std::vector<std::unique_ptr<TestProcess>> ended;
    while (script.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (ended.size() == 2 || web.web->running())
            continue;
        ended.push_back(std::move(web.web));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        web_restart(web, restart_ports[ended.size() - 1]);
    }
    int rc = script.get();
    ASSERT_EQ(rc, 0) << output << web.logs();
    ASSERT_EQ(ended.size(), 2u) << "the port changes did not end tkwebserver\n" << output << web.logs();
    for (const auto &process : ended)
        EXPECT_EQ(process->exit_code(), 0);
    const std::unique_ptr<TestProcess> &first_web = ended[0];
    auto report = web_script_report(output);

    EXPECT_EQ(report["opened"], "/login.html") << "a page without a session leads to the login";
    EXPECT_EQ(report["after wrong password"], "/login.html");
    EXPECT_EQ(report["wrong password message"], "Wrong user name or password");
    EXPECT_EQ(report["after login"], "/main.html");
    EXPECT_EQ(report["home loaded"], "S0000");
    EXPECT_EQ(report["home name"], json_value(config, "rw_dev_nickname")) << "the main page shows tovapp's values";
    const std::string img_path = app.root + "/data/config/user/rw_img_config.json";
    ASSERT_EQ(json_value(tk_test_read(img_path), "rw_video_resolution_master"), "1920*1080");
    EXPECT_EQ(report["home ratio"], "16:9 (1920 × 1080)");
    ASSERT_FALSE(report["screenshot"].empty());
    EXPECT_EQ(access(report["screenshot"].c_str(), R_OK), 0);
    printf("screenshot after the login: %s\n", report["screenshot"].c_str());

    // Every settings form saved as read says so and sends nothing: no set
    // reached tovapp before the audio page's.
    for (const char *form : {"#video", "#image", "#night", "#osd", "#privacy", "#audio", "#network", "#motion", "#human",
                             "#line", "#region", "#occlusion", "#name"})
        EXPECT_EQ(report[std::string("unchanged ") + form], "Nothing changed") << form;
    std::string out = first_web->output();
    const std::string before_audio = out.substr(0, out.find("\"TK_AUDIO_PARAM_SET\""));
    std::smatch set;
    EXPECT_FALSE(std::regex_search(before_audio, set, std::regex("\"TK_[A-Z0-9_]+_SET\"")))
        << "sent on an unchanged save: " << set.str();

    EXPECT_EQ(report["audio loaded"], "S0000");
    EXPECT_EQ(report["gainIn shown"], stored) << "the page shows the value of tovapp's settings file";
    EXPECT_EQ(report["audio saved"], "S0000") << output;
    EXPECT_EQ(json_value(tk_test_read(config_path), "rw_sys_mic_volume"), wanted);
    // Only the changed field travels: an unchanged one is never written back.
    size_t at = out.find("\"TK_AUDIO_PARAM_SET\"");
    ASSERT_NE(at, std::string::npos) << out;
    std::string sent = out.substr(at, out.find("\n}", at) - at);
    EXPECT_NE(sent.find("\"gainIn\":\t" + wanted), std::string::npos) << sent;
    EXPECT_EQ(sent.find("gainOut"), std::string::npos) << sent;
    EXPECT_EQ(report["gainIn after reload"], wanted);

    // The shipped motion detection watches every hour and every cell, with the
    // alarm sound; the page shows its plan, cells and sound as such.
    EXPECT_EQ(report["motion loaded"], "S0000");
    EXPECT_EQ(report["motion hours shown"], "168");
    EXPECT_EQ(report["motion cells shown"], "396");
    EXPECT_EQ(report["motion sound shown"], "Alarm sound");
    EXPECT_EQ(report["motion saved"], "S0000") << output;
    // Only the plan and the cells travel, in the camera's own texts.
    std::vector<std::string> sets = relayed(out, "TK_MOTION_DETECT_PARAM_SET");
    ASSERT_EQ(sets.size(), 1u) << out;
    EXPECT_EQ(json_value(sets[0], "timestrategy"), kPlanSundayMorningOff) << sets[0];
    EXPECT_EQ(json_value(sets[0], "mbdesc"), grid_one_cell_off()) << sets[0];
    EXPECT_EQ(json_value(sets[0], "enable"), "") << sets[0];
    EXPECT_EQ(json_value(sets[0], "level"), "") << sets[0];
    // tovapp stores the plan in the motion timer file and the cells, packed
    // (PackBits of the 396 cell bits in 54 bytes, then Base64), in its settings.
    std::string timer = tk_test_read(app.root + "/data/config/user/timer_motion.json");
    EXPECT_EQ(json_value(timer, "str_content"), kPlanSundayMorningOff) << timer;
    EXPECT_EQ(json_value(tk_test_read(config_path), "rw_alm_motion_detect_cells"), "6v8A3+j/APD9AA==");
    EXPECT_EQ(report["motion hours off after reload"], "0:0 0:1 0:2 0:3 0:4 0:5");
    EXPECT_EQ(report["motion cells off after reload"], "8:10");

    // The shipped night window, 64800 to 21600 s of the day, reads as 18:00 to
    // 06:00. A new start alone goes with the stored end (a record without it
    // would end the window at midnight), then the window set back to
    // 18:00-06:00 is stored as seconds.
    EXPECT_EQ(report["night window shown"], "18:00-06:00");
    EXPECT_EQ(report["night start saved"], "S0000") << output;
    EXPECT_EQ(report["night window saved"], "S0000") << output;
    sets = relayed(out, "TK_NIGHT_LIGHT_PARAM_SET");
    ASSERT_EQ(sets.size(), 2u) << out;
    EXPECT_EQ(json_value(sets[0], "startTime"), "81000") << sets[0];
    EXPECT_EQ(json_value(sets[0], "endTime"), "21600") << sets[0];
    EXPECT_EQ(json_value(sets[0], "nightVisionMode"), "") << sets[0];
    EXPECT_EQ(json_value(sets[1], "startTime"), "64800") << sets[1];
    EXPECT_EQ(json_value(sets[1], "endTime"), "21600") << sets[1];
    std::string img = tk_test_read(img_path);
    EXPECT_EQ(json_value(img, "rw_light_timer_start"), "64800") << img;
    EXPECT_EQ(json_value(img, "rw_light_timer_end"), "21600") << img;
    EXPECT_EQ(report["night window after reload"], "18:00-06:00");

    // The OSD page: a position at the picture's far corner is kept as entered
    // (the text is drawn where it fits), one past it refused with the range;
    // a mask must lie inside the picture, as the page says under the masks.
    EXPECT_EQ(report["osd range shown"], "Positions are (x,y) in the 1920 × 1080 picture: x 0 to 1920, y 0 to 1080, "
                                         "kept as entered. A text that would cross the right or bottom edge is drawn "
                                         "against it.");
    // The name holds 63 bytes: 22 Chinese characters are held back with the
    // field and its bytes, 21 are taken as sent.
    EXPECT_EQ(report["osd name of 66 bytes"], "Error: Name holds at most 63 bytes (a letter or digit takes 1, a "
                                              "Chinese character 3): this one has 66");
    EXPECT_EQ(report["osd name of 63 bytes"], "Saved") << output;
    const std::string name63 = "摄像机网络摄像头监控摄像机网络摄像头监控摄";
    EXPECT_EQ(report["osd name read back"], name63);
    EXPECT_EQ(json_value(tk_test_read(config_path), "rw_osd_display_name_ugc"), name63);
    EXPECT_EQ(report["osd far corner"], "Saved") << output;
    EXPECT_EQ(report["osd far corner read back"], "(1920,1080)");
    EXPECT_EQ(json_value(tk_test_read(config_path), "rw_osd_display_custom_coord"), "(1920,1080)");
    EXPECT_EQ(report["osd past the edge"], "Error: The camera took none of it: positions are (x,y) with x 0 to "
                                           "1920 and y 0 to 1080, and the name and own text may not be empty and "
                                           "hold at most 63 bytes each");
    EXPECT_EQ(report["privacy rule shown"], "Each area lies inside the 1920 × 1080 picture: x + width at most 1920, "
                                            "y + height at most 1080. A row without a width or height is no mask.");
    EXPECT_EQ(report["privacy at the offered ends"], "Error: The camera took none of the masks: each area must lie "
                                                     "inside the 1920 × 1080 picture (x + width at most 1920, y + "
                                                     "height at most 1080)");
    EXPECT_EQ(report["privacy last pixel"], "Saved") << output;
    EXPECT_EQ(report["privacy last pixel read back"], "1919 1079 1 1");
    // Only the areas changed: the switch and the colour stay at home.
    sets = relayed(out, "TK_PRIVACY_PARAM_SET");
    ASSERT_EQ(sets.size(), 2u) << out;
    for (const std::string &sent : sets) {
        EXPECT_NE(sent.find("\"list\""), std::string::npos) << sent;
        EXPECT_EQ(json_value(sent, "privacyMask"), "") << sent;
        EXPECT_EQ(json_value(sent, "colour"), "") << sent;
    }
    EXPECT_EQ(access((out_dir + "/osd.png").c_str(), R_OK), 0);

    // The network page: the lowest port it offers is one browsers refuse to
    // open, 555 the RTSP server's; the camera refuses each with its reason, the
    // page says so and stays on its port.
    EXPECT_EQ(report["port rule shown"], "The web port cannot be one that browsers refuse to open (among them 1, 21, "
                                         "22, 25, 110, 554, 6000 and 6665 to 6669), where no browser could reach "
                                         "these pages, nor one the camera's own services use (RTSP's 554 and 555, "
                                         "the LAN tool's, ONVIF's and others), where the web server could not be "
                                         "opened: the camera does not take it, and says why.");
    EXPECT_EQ(report["bad port answer"], "Error: The camera kept web port 80: web port 1 is a port browsers refuse to open");
    EXPECT_EQ(report["own port answer"],
              "Error: The camera kept web port 80: web port 555 is used by the camera's RTSP server (RTSP over HTTP)");
    EXPECT_EQ(report["after bad port"], "80 /network.html");
    sets = relayed(out, "TK_NET_PARAM_SET");
    ASSERT_EQ(sets.size(), 1u) << out; // the refused ports were not sent
    EXPECT_EQ(json_value(sets[0], "webPort"), std::to_string(kHeldPort)) << sets[0];
    sets = relayed(ended[1]->output(), "TK_NET_PARAM_SET");
    ASSERT_EQ(sets.size(), 1u) << ended[1]->output();
    EXPECT_EQ(json_value(sets[0], "webPort"), std::to_string(kNewPort)) << sets[0];

    // This camera has no eth0 and no cloud.
    EXPECT_EQ(report["cable shown"], "unplugged");
    EXPECT_EQ(report["cloud shown"], "not connected");
    // The page's layout: one column of names and one of values, information
    // rows and form alike; the password fields within the page's column; both
    // upgrade bars named before an upload.
    EXPECT_TRUE(std::regex_match(report["network columns"], std::regex("\\d+ \\| \\d+")))
        << report["network columns"];
    EXPECT_EQ(report["password fields past the column"], "0");
    EXPECT_EQ(report["upgrade bars"], "sent | upgrade");
    for (const char *page : {"network", "password", "upgrade"})
        EXPECT_EQ(access((out_dir + "/" + page + ".png").c_str(), R_OK), 0) << page;
    // The sub stream's sizes by their names; the value sent is the size alone.
    EXPECT_EQ(report["sub sizes"], "640*360 (VGA)=640*360 | 352*288 (CIF)=352*288 | 320*240 (QVGA)=320*240");
    EXPECT_EQ(report["codec change"], "H265 H265 | Saved | H265 H265");
    // Each stream sends its changed codec alone.
    sets = relayed(out, "TK_VIDEO_PARAM_SET");
    ASSERT_EQ(sets.size(), 1u) << out;
    const std::regex h265("\"codec\":\\s*\"H265\"");
    EXPECT_EQ(std::distance(std::sregex_iterator(sets[0].begin(), sets[0].end(), h265), std::sregex_iterator()), 2)
        << sets[0];
    for (const char *key : {"resolution", "fps", "bps", "VBR", "Iframe"})
        EXPECT_EQ(sets[0].find(std::string("\"") + key + "\""), std::string::npos) << key << sets[0];

    // The pages' own reading and writing of the camera's texts, at their edges:
    // an edited plan keeps its flag bits and is sent as the camera takes it,
    // seven pairs naming the days 0..6 in their places, whatever the numbers
    // shown and what followed the seventh pair; a plan begun where there was
    // none takes the shipped plan's form; texts of another form are not taken;
    // times of day outside the day show empty.
    const std::map<std::string, std::string> text_cases = {
        {"text plan edited", "0:2147483648,1:1,2:0,3:0,4:0,5:0,6:5"},
        {"text plan out of order edited", "0:1,1:0,2:0,3:0,4:0,5:0,6:3"},
        {"text plan begun", "0:2147483649,1:2147483648,2:2147483648,3:2147483648,4:2147483648,5:2147483648,"
                            "6:2147483648"},
        {"text plan of six pairs", "null"},
        {"text plan mask over 32 bits", "null"},
        {"text clock", "00:00,18:00,23:59,,"},
        {"text ratio", "16:9 (1920 × 1080) | 4:3 (2560 × 1920) | 0:0"},
    };
    for (const auto &[name, expected] : text_cases)
        EXPECT_EQ(report[name], expected) << name;

    EXPECT_EQ(report["ping status"], "Done") << output;
    const std::string ping = report["ping lines"];
    EXPECT_EQ(ping.rfind("PING 127.0.0.1 (127.0.0.1): 56 data bytes | 64 bytes from 127.0.0.1: icmp_seq=0 ", 0), 0u) << ping;
    EXPECT_NE(ping.find(" | --- 127.0.0.1 ping statistics --- | 5 packets transmitted,5 packets received,  | 0 %packet loss"
                        " | round-trip min/avg/max = "),
              std::string::npos)
        << ping;

    // The device name holds 31 bytes: 11 Chinese characters are held back
    // with the field and its bytes, 10 are taken.
    EXPECT_EQ(report["device name of 33 bytes"], "Error: Device name holds at most 31 bytes (a letter or digit "
                                                 "takes 1, a Chinese character 3): this one has 33");
    EXPECT_EQ(report["device name of 30 bytes"], "Saved") << output;
    EXPECT_EQ(report["device name read back"], "摄像机网络摄像头监控");
    EXPECT_EQ(json_value(tk_test_read(config_path), "rw_dev_nickname"), "摄像机网络摄像头监控");

    // The password box shows the camera's setting: on as shipped, off once
    // unticked, and still off after a new password; a refusal says why.
    EXPECT_EQ(report["password asked shown"], "true");
    EXPECT_EQ(report["wrong current password"], "The current password is wrong");
    EXPECT_EQ(report["new password with a NUL"], "The camera refused the new password (it cannot keep a NUL "
                                                 "character) or could not store the change");
    EXPECT_EQ(report["after unticking"], "/login.html") << "the change logs out";
    EXPECT_EQ(report["password asked after unticking"], "false");
    EXPECT_EQ(report["after password change"], "/login.html");
    EXPECT_EQ(report["password asked after the change"], "false") << "a new password alone keeps the setting";
    EXPECT_EQ(report["old password after the change"], "Wrong user name or password");
    EXPECT_EQ(report["after login with the new password"], "/main.html");
    EXPECT_NE(atoi(json_value(tk_test_read(config_path), "rw_net_web_login_mode").c_str()), 0);

    // The port another server holds: tovapp stored it, and the restarted server,
    // which could not open it, serves on 80 and says why. The page asked that
    // server for the camera's own script, got its 404, did not go there and
    // said so once its 30 s were up; read again it shows the stored port and
    // that it could not be opened.
    EXPECT_EQ(report["port note before"], "false");
    EXPECT_EQ(report["held port answer"], "Error: The camera's web server did not answer on port " +
                                              std::to_string(kHeldPort) + " within 30 s, so this page stays here; "
                                              "open it again to see the port the camera serves on");
    const int waited = atoi(report["held port wait"].c_str());
    EXPECT_TRUE(waited >= 30 && waited <= 45) << waited << " s";
    EXPECT_EQ(report["after held port"], "80 /network.html");
    std::vector<std::string> asked = other.requests();
    ASSERT_FALSE(asked.empty()) << "the page never asked the other server";
    for (const std::string &request : asked)
        EXPECT_EQ(request.rfind("GET /webport.js?", 0), 0u) << request;
    EXPECT_NE(ended[1]->output().find("cannot listen on port " + std::to_string(kHeldPort) + ": Address already in use"),
              std::string::npos)
        << ended[1]->output();
    EXPECT_NE(ended[1]->output().find("port " + std::to_string(kHeldPort) + " cannot be opened: serving on port 80"),
              std::string::npos)
        << ended[1]->output();
    EXPECT_EQ(report["held port shown"], std::to_string(kHeldPort));
    EXPECT_EQ(report["held port note"], "The camera could not open web port " + std::to_string(kHeldPort) +
                                            ": these pages are served on port 80.");

    // The new web port: the page waited for it and opened the login page there.
    EXPECT_EQ(json_value(tk_test_read(config_path), "rw_net_web_port"), std::to_string(kNewPort));
    EXPECT_EQ(report["after port change"], std::to_string(kNewPort) + " /login.html login form");
    EXPECT_EQ(report["at the new port"], std::to_string(kNewPort) + " /main.html S0000");
    EXPECT_EQ(report.count("page error"), 0u) << report["page error"];

    // A page of another site whose name now resolves to the camera (DNS
    // rebinding) gets neither the login, with the right password, nor a setting.
    const std::string name_before = json_value(tk_test_read(config_path), "rw_dev_nickname");
    const size_t sent_before = web.web->output().size();
    std::string rebound;
    ASSERT_EQ(tk_test_run({"/usr/bin/node", kBrowserDir + "/web_rebind.js", "rebind.example", "127.0.0.1",
                           std::to_string(kNewPort), out_dir, new_password},
                          &rebound, {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}, {}, 120000),
              0)
        << rebound;
    auto foreign = web_script_report(rebound);
    EXPECT_EQ(foreign["page status"], "403") << rebound;
    EXPECT_NE(foreign["page text"].find("answers only to its address or a name of its own network"),
              std::string::npos)
        << rebound;
    EXPECT_EQ(foreign["login"].substr(0, 4), "403 ") << rebound;
    EXPECT_EQ(foreign["set"].substr(0, 4), "403 ") << rebound;
    EXPECT_EQ(foreign["cookies"], "0") << "no session";
    EXPECT_EQ(json_value(tk_test_read(config_path), "rw_dev_nickname"), name_before);
    EXPECT_EQ(web.web->output().find("to_string:", sent_before), std::string::npos) << "nothing reached tovapp";

    web.web->send(SIGTERM);
    ASSERT_TRUE(web.web->wait_exit(60000));
    EXPECT_EQ(web.web->exit_code(), 0);
    app.app->send(SIGTERM);
    ASSERT_TRUE(app.app->wait_exit(30000));
    EXPECT_EQ(app.app->exit_code(), 0);
}

} // namespace
