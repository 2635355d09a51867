// The web settings service in tovapp itself, spoken to over the local RPC channel
// as the web program does (a registered "webserver" client on port 7833): JSON in,
// JSON out, and the settings files on disk. The login record survives a restart;
// a reboot request is answered first and carried out 4 s later.
#include "tk_app_test.h"
#include "urpc_test_util.h"

#include <chrono>
#include <cjson/cJSON.h>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

using clock_type = std::chrono::steady_clock;

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, json_free>;

std::string request(const std::string &cmd, const std::string &body = "")
{
    return "{\"service_type\":\"setting\",\"msg_id\":\"7\",\"ver\":\"1\",\"channel\":0,\"cmd_name\":\"" + cmd + "\"" +
           (body.empty() ? "" : "," + body) + "}";
}

std::string field(const std::string &reply, const char *key, bool in_data = false)
{
    Json j(cJSON_Parse(reply.c_str()));
    const cJSON *obj = in_data ? cJSON_GetObjectItemCaseSensitive(j.get(), "data") : j.get();
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsString(item))
        return item->valuestring;
    if (cJSON_IsNumber(item))
        return std::to_string(item->valueint);
    return cJSON_IsArray(item) ? "<array>" : "<none>";
}

// A started tovapp with the web program's channel registered.
void ready(AppRun &run, Sock &web)
{
    ASSERT_TRUE(run.app->wait_output("App init ok", 90000)) << run.log();
    ASSERT_EQ(web.exchange(registration("webserver", "7833")), "success");
}

std::string code_of(Sock &web, const std::string &cmd, const std::string &body = "")
{
    return field(web.exchange(request(cmd, body)), "code");
}

std::string login(Sock &web, const std::string &user, const std::string &pw)
{
    return code_of(web, "TK_WEB_LOGIN", "\"username\":\"" + user + "\",\"passwd\":\"" + pw + "\"");
}

// One root through a password change, settings changes, a restart and a reboot.
TEST(ApiSettingRun, ServesTheWebProgramAndKeepsItsLogin)
{
    const std::string secret = "Kx9-porch-77";
    AppRun run = app_start("websvc");
    Sock web(7833);
    ready(run, web);

    // Settings requests against the files they change.
    EXPECT_EQ(code_of(web, "TK_NET_PARAM_SET", "\"webPort\":\"abc\""), "S0400");
    EXPECT_EQ(code_of(web, "TK_NET_PARAM_SET", "\"webPort\":70000"), "S0400");
    EXPECT_EQ(tk_test_read(run.root + "/data/config/user/rw_config.json").find("\"rw_net_web_port\":\t\"70000\""),
              std::string::npos);
    EXPECT_EQ(code_of(web, "TK_NET_PARAM_SET", "\"webPort\":8088"), "S0000");
    EXPECT_NE(tk_test_read(run.root + "/data/config/user/rw_config.json").find("\"8088\""), std::string::npos);
    std::string net = web.exchange(request("TK_NET_PARAM_GET"));
    EXPECT_EQ(field(net, "webPort", true), "8088") << net;

    EXPECT_EQ(code_of(web, "TK_DEV_SYS_SET", "\"deviceName\":\"porch\""), "S0000");
    EXPECT_NE(tk_test_read(run.root + "/data/config/user/rw_config.json").find("\"porch\""), std::string::npos);
    std::string basic = web.exchange(request("TK_DEV_BASIC_GET"));
    EXPECT_EQ(field(basic, "deviceName", true), "porch") << basic;

    std::string video = web.exchange(request("TK_VIDEO_PARAM_GET"));
    EXPECT_EQ(field(video, "code"), "S0000") << video;
    EXPECT_NE(video.find("masterResArray"), std::string::npos) << video;

    // Login: open until a password is required, then only admin with it.
    EXPECT_EQ(login(web, "someone", "anything"), "S0000");
    const std::string change = "\"webNewPasswd\":\"" + secret + "\",\"webPasswdUsed\":1";
    EXPECT_EQ(code_of(web, "TK_DEV_SYS_SET", "\"webPasswd\":\"nope\"," + change), "S0501");
    EXPECT_EQ(code_of(web, "TK_DEV_SYS_SET", "\"webPasswd\":\"907183\"," + change), "S0000");
    struct stat st;
    ASSERT_EQ(stat((run.root + "/data/config/user/web_login.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(login(web, "admin", secret), "S0000");
    EXPECT_EQ(login(web, "admin", "907183"), "S0501");

    // A restart keeps the login record.
    run.app->send(SIGTERM);
    ASSERT_TRUE(run.app->wait_exit(30000)) << run.log();
    app_restart(run);
    ready(run, web);
    EXPECT_EQ(login(web, "someone", "anything"), "S0501");
    EXPECT_EQ(login(web, "admin", "907183"), "S0501");
    EXPECT_EQ(login(web, "admin", secret), "S0000");

    // A reboot request is answered at once; the board reboots seconds later.
    auto asked = clock_type::now();
    EXPECT_EQ(code_of(web, "TK_DEV_SYS_SET", "\"rebootForce\":1"), "S0000");
    long answered_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - asked).count();
    EXPECT_LT(answered_ms, 1500);
    EXPECT_EQ(run.board("board.log").find("reboot"), std::string::npos) << "not before the delay";
    ASSERT_TRUE(wait_file_text(run.root + "/tmp/board/board.log", "reboot", 20000)) << run.log();
    long rebooted_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - asked).count();
    EXPECT_GE(rebooted_ms, 4000);
    EXPECT_NE(run.syslog().find("dev_info_set"), std::string::npos) << "the controlled reboot's line";
    ASSERT_TRUE(run.app->wait_exit(60000));

    for (const std::string &text : {run.log(), run.syslog()})
        EXPECT_EQ(text.find(secret), std::string::npos) << "a password in the log";
}

// A factory reset is answered first; 4 s later the data partition is restored
// (the login record and the settings changes with it) and the board reboots.
TEST(ApiSettingRun, FactoryResetAfterTheReply)
{
    AppRun run = app_start("websvc_reset");
    Sock web(7833);
    ready(run, web);
    const std::string login_file = run.root + "/data/config/user/web_login.json";
    EXPECT_EQ(code_of(web, "TK_DEV_SYS_SET", "\"webPasswd\":\"907183\",\"webNewPasswd\":\"abc\",\"webPasswdUsed\":1"),
              "S0000");
    ASSERT_TRUE(tk_test_exists(login_file));

    auto asked = clock_type::now();
    EXPECT_EQ(code_of(web, "TK_DEV_SYS_SET", "\"factory\":1"), "S0000");
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - asked).count(), 1500);
    EXPECT_TRUE(tk_test_exists(login_file)) << "nothing reset before the delay";
    ASSERT_TRUE(wait_file_text(run.root + "/tmp/board/board.log", "reboot", 20000)) << run.log();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - asked).count(), 4000);
    ASSERT_TRUE(run.app->wait_exit(60000));
    EXPECT_FALSE(tk_test_exists(login_file)) << "the data partition was restored";
}

} // namespace
