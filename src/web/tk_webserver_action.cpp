// The action table, the JSON reply and the status message the local actions
// answer with.
#include "iot_msg.h"
#include "iot_msg_setting.h"
#include "tk_log.h"
#include "tk_webserver.h"
#include "tk_webserver_action.h"
#include "tk_webserver_ping.h"
#include "tk_webserver_upload.h"
#include "webs.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// One row of the action table: the route name, its handler, and the HTTP methods it accepts.
struct action_entry {
    const char *name;
    webs_action_fn fn;
    webs_method_rule rule;
};

const webs_method_rule GET = WEBS_ANY_METHOD;
const webs_method_rule SET = WEBS_POST_ONLY; // changes state: POST only

// In the order of definition. The network diagnosis and the firmware upload
// are carried out by their own modules (tk_webserver_diag.cpp,
// tk_webserver_upload.cpp).
const action_entry actions[] = {
    {"login", loginAction, SET},
    {"main/home", homeAction, GET},
    {"main/pwdManager", pwdManagerAction, SET},
    {"sysConfig/basicInfo", sysBasicInfoSet, SET},
    {"sysConfig/sysReset", sysDevSet, SET},
    {"imgSettings/get", imageGet, GET},
    {"imgSettings/set", imageSet, SET},
    {"osdSettings/get", osdGet, GET},
    {"osdSettings/set", osdSet, SET},
    {"privacyMask/get", privacyMaskGet, GET},
    {"privacyMask/set", privacyMaskSet, SET},
    {"video/videoConfigGet", videoConfigGet, GET},
    {"video/videoConfigSet", videoConfigSet, SET},
    {"video/audioConfigGet", audioConfigGet, GET},
    {"video/audioConfigSet", audioConfigSet, SET},
    {"video/nightConfigGet", nightConfigGet, GET},
    {"video/nightConfigSet", nightConfigSet, SET},
    {"netInfo/get", netConfigGet, GET},
    {"netInfo/set", netConfigSet, SET},
    {"netInfo/diagnosisNet", netConfigDiag, SET},
    {"remote/get", netConfigGet, GET},
    {"sysConfig/uploadSystem", uploadSystemAction, SET},
    {"MotionDetect/get", motionDetectGet, GET},
    {"MotionDetect/set", motionDetectSet, SET},
    {"HumanDetect/get", humanDetectGet, GET},
    {"HumanDetect/set", humanDetectSet, SET},
    {"VGLineDetect/get", vgLineDetectGet, GET},
    {"VGLineDetect/set", vgLineDetectSet, SET},
    {"VGRectDetect/get", vgRectDetectGet, GET},
    {"VGRectDetect/set", vgRectDetectSet, SET},
    {"OcclusionDetect/get", occlusionDetectGet, GET},
    {"OcclusionDetect/set", occlusionDetectSet, SET},
    {"4GnetInfo/get", Net4GInfoGet, GET},
    {"4GnetInfo/set", Net4GInfoSet, SET},
    {"4GnetSignal/get", Net4GSignalGet, GET},
    {"status", jcpcmd_status, GET},
    {"sysctrl", jcpcmd_sysctrl, SET},
    {"update%", jcpcmd_update, GET},
};

} // namespace

// Registers the "jcpcmd" route handler first, then every table row in order. "netInfo/get" and
// "remote/get" both reach netConfigGet.
void webserver_actions_define(void)
{
    webs_define_handler("jcpcmd", jcpcmdHandler);
    for (const action_entry &a : actions)
        webs_define_action(a.name, a.fn, a.rule);
}

// A null text is sent as an empty 200 body rather than an error.
void webWriteJson(webs *wp, const char *text)
{
    webs_reply(wp, 200, "application/json;charset=UTF-8", text ? text : "", text ? strlen(text) : 0);
}

// The result code is the only part that varies. The text is copied with strdup so the caller owns
// a buffer to free(), while unique_ptr deletes msg on every return. A failed create, or a null or
// empty text, gives nullptr.
char *webserver_make_result_msg(const char *code)
{
    std::unique_ptr<iot_msg> msg(create_iot_msg(IOT_MSG_SETTING));
    if (!msg)
        return nullptr;
    msg->set_msg_head("03", "MD031", "00000000", 0, 226, 0);
    tk_iot_msg_set_result(static_cast<iot_msg_setting *>(msg.get()), code);
    const char *text = msg->toString();
    return text && text[0] ? strdup(text) : nullptr;
}

// Any nonzero failed selects "S0501".
char *webserver_make_status_msg(int failed) { return webserver_make_result_msg(failed ? "S0501" : "S0000"); }

// A message that cannot be built is answered with a 501 error rather than an empty body.
void webserver_reply_result(webs *wp, const char *code)
{
    char *text = webserver_make_result_msg(code);
    if (!text) {
        webs_error(wp, 501, "Insufficient memory");
        return;
    }
    webWriteJson(wp, text);
    free(text);
}

namespace {

// The fixed "reason" text sent by webserver_reply_upgrading.
const char UPGRADING[] = "the camera is being upgraded: its settings can be read and changed again once it has "
                         "restarted";

// A result message with "S0400" and the reason, as the status.
void reply_reason(webs *wp, int status, const char *reason)
{
    // The result message is built, parsed back as JSON so that "reason" can be added, and printed
    // unformatted. The text is freed at once because cJSON_Parse keeps its own copies. A failure
    // at any step (no message, no tree, no member, no print) ends in the same 501.
    char *text = webserver_make_result_msg("S0400");
    cJSON *json = text ? cJSON_Parse(text) : nullptr;
    free(text);
    char *out = json && cJSON_AddStringToObject(json, "reason", reason) ? cJSON_PrintUnformatted(json) : nullptr;
    cJSON_Delete(json);
    if (!out) {
        webs_error(wp, 501, "Insufficient memory");
        return;
    }
    webs_reply(wp, status, "application/json;charset=UTF-8", out, strlen(out));
    // The print was allocated by cJSON, so it is released with cJSON_free.
    cJSON_free(out);
}

} // namespace

// A refusal keeps status 200; only the body carries "S0400" and the reason.
void webserver_reply_refusal(webs *wp, const char *reason) { reply_reason(wp, 200, reason); }

// Differs from a refusal only in status 503 and the fixed reason.
void webserver_reply_upgrading(webs *wp) { reply_reason(wp, 503, UPGRADING); }

// Goes through webserver_reply_result, so a message that cannot be built gets the 501 error
// instead of a null body.
void webserver_reply_status(webs *wp, int failed) { webserver_reply_result(wp, failed ? "S0501" : "S0000"); }
