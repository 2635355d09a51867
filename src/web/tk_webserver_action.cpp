// The action table, the JSON reply and the status message the local actions
// answer with, and the "jcpcmd" route handler.
#include "iot_msg.h"
#include "iot_msg_setting.h"
#include "tk_log.h"
#include "tk_webserver.h"
#include "webs.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct action_entry {
    const char *name;
    webs_action_fn fn;
    webs_method_rule rule;
};

// In the order of definition. Actions that change state take POST only.
const action_entry actions[] = {
    {"login", loginAction, WEBS_POST_ONLY},
    {"main/pwdManager", pwdManagerAction, WEBS_POST_ONLY},
    {"status", [](webs *wp) { webserver_reply_status(wp, 0); }, WEBS_ANY_METHOD},
};

const size_t QUERY_MAX = 2048;
const size_t ACTION_NAME_MAX = 7;

// Runs the action named after "jcpcmd=" in the query, cut to seven characters.
bool jcpcmdHandler(webs *wp)
{
    std::string query(webs_query(wp), 0, QUERY_MAX);
    tk_log_debug("actionBuf for test:%s", query.c_str());
    size_t at = query.find("jcpcmd=");
    if (at == std::string::npos) {
        tk_log_debug("not jcpcmd= exit");
        return false;
    }
    std::string name = query.substr(at + 7, ACTION_NAME_MAX);
    tk_log_debug("actionBuf for actionName:%s", name.c_str());
    if (!webs_run_action(wp, name.c_str()))
        webs_error(wp, 404, "No such command"); // every request gets an answer
    return true;
}

} // namespace

void webserver_actions_define(void)
{
    webs_define_handler("jcpcmd", jcpcmdHandler);
    for (const action_entry &a : actions)
        webs_define_action(a.name, a.fn, a.rule);
}

void webWriteJson(webs *wp, const char *text)
{
    webs_reply(wp, 200, "application/json;charset=UTF-8", text ? text : "", text ? strlen(text) : 0);
}

char *webserver_make_status_msg(int failed)
{
    std::unique_ptr<iot_msg> msg(create_iot_msg(IOT_MSG_SETTING));
    if (!msg)
        return nullptr;
    msg->set_msg_head("03", "MD031", "00000000", 0, 226, 0);
    tk_iot_msg_set_result(static_cast<iot_msg_setting *>(msg.get()), failed ? "S0501" : "S0000");
    const char *text = msg->toString();
    return text && text[0] ? strdup(text) : nullptr;
}

void webserver_reply_status(webs *wp, int failed)
{
    char *text = webserver_make_status_msg(failed);
    if (!text) {
        webs_error(wp, 501, "Insufficient memory");
        return;
    }
    webWriteJson(wp, text);
    free(text);
}
