// The "jcpcmd" route handler (a query holding "jcpcmd=" names the action) and
// the query actions it serves: the upgrade progress, the factory reset and the
// status.
//
// The action's method rule holds through this handler too: "sysctrl" changes
// state, so it takes POST only, and a link or an image naming it from another
// page cannot reset the camera.
#include "tk_json.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_webserver.h"
#include "tk_webserver_action.h"
#include "webs.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const size_t QUERY_MAX = 2048;
const size_t ACTION_NAME_MAX = 7; // "update%" and "sysctrl"
const char UPDATE_INFO[] = "/tmp/update_info";
const size_t UPDATE_INFO_MAX = 4096; // the hand-over file is a few keys
const int SYSCTRL_FACTORY = 2;

// The query, logged; nullptr (answered with 400) when there is none.
const char *action_query(webs *wp)
{
    const char *query = webs_query(wp);
    if (!query[0]) {
        tk_log_info(" no query");
        webs_error(wp, 400, "No query");
        return nullptr;
    }
    tk_log_info("wp->query:%s", query);
    return query;
}

void reply_jcp(webs *wp, const char *result)
{
    std::string text = std::string("szJcpResult=\"") + result + "\"";
    webWriteJson(wp, text.c_str());
}

// "progress" (0 when absent) and "errcode" (-1 when absent) of the hand-over file.
void update_info_read(int *progress, int *errcode)
{
    *progress = 0;
    *errcode = -1;
    std::ifstream in(tk_path(UPDATE_INFO), std::ios::binary);
    std::string text;
    char buf[UPDATE_INFO_MAX];
    if (in) {
        in.read(buf, sizeof buf);
        text.assign(buf, (size_t)in.gcount());
    }
    cJSON *json = tk_json_parse_length(text.data(), text.size());
    webserver_json_int(json, "progress", progress, nullptr);
    webserver_json_int(json, "errcode", errcode, nullptr);
    cJSON_Delete(json);
}

} // namespace

bool jcpcmdHandler(webs *wp)
{
    std::string query(webs_query(wp), 0, QUERY_MAX);
    tk_log_debug("actionBuf for test:%s", query.c_str());
    size_t at = query.find("jcpcmd=");
    if (at == std::string::npos) {
        tk_log_debug("not jcpcmd= exit");
        return false;
    }
    // "status" is six characters: it matches only when nothing follows it.
    std::string name = query.substr(at + 7, ACTION_NAME_MAX);
    tk_log_debug("actionBuf for actionName:%s", name.c_str());
    if (!webs_run_action(wp, name.c_str()))
        webs_error(wp, 404, "No such command"); // every request gets an answer
    return true;
}

void jcpcmd_update(webs *wp)
{
    tk_log_info("start jcpcmd_update");
    if (!action_query(wp))
        return;
    int progress = 0, errcode = -1;
    update_info_read(&progress, &errcode);
    char text[96];
    // A failed upgrade (any code but "running" -1 and "done" 1) shows as -1.
    snprintf(text, sizeof text, "[Success]cmd=0;type=0;progressbar=%d;ota=0;;",
             errcode == -1 || errcode == 1 ? progress : -1);
    reply_jcp(wp, text);
}

namespace {

void send_after_reply(void *msg) { webserver_send_only((iot_msg_setting *)msg); }

} // namespace

void jcpcmd_sysctrl(webs *wp)
{
    tk_log_info("start jcpcmd_sysctrl");
    const char *query = action_query(wp);
    if (!query)
        return;
    if (webserver_upgrading) { // tovapp is gone or going: nothing to reset
        webserver_reply_upgrading(wp);
        return;
    }
    dev_sys_record rec = {};
    if (strstr(query, "set")) {
        char last[2] = {query[strlen(query) - 1], '\0'};
        int cmd = atoi(last);
        tk_log_info("cmd_num:%d", cmd);
        if (cmd == SYSCTRL_FACTORY) {
            rec.has_factory = 1;
            rec.u.num.value = 1;
        }
    }
    // The browser hears first: a factory reset may end tovapp before it answers.
    reply_jcp(wp, "[Success];");
    iot_msg_setting *msg = webserver_make_setting_msg(&rec);
    if (msg)
        webs_after_reply(wp, send_after_reply, msg);
}

void jcpcmd_status(webs *wp) { webserver_reply_status(wp, 0); }
