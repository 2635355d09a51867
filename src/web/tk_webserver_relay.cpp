// The common relay path: a setting request goes to tovapp over the local RPC
// client and tovapp's reply text goes to the browser unchanged. The get actions,
// which send their code alone, live here too.
#include "tk_json.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_webserver.h"
#include "tk_webserver_action.h"
#include "urpc_client.h"
#include "webs.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const char FAILED_EXIT[] = "1111111111111 exit";

// Prints the request and exchanges it with tovapp; the request is deleted.
int exchange(iot_msg_setting *msg, char **reply)
{
    std::unique_ptr<iot_msg_setting> owned(msg);
    const char *text = msg->toString();
    printf("to_string:\n%s\n", text);
    fflush(stdout);
    return connect_request(text, reply);
}

// tovapp is gone or stuck: whatever started this program decides what runs next.
void finish_after_failure(bool quiet)
{
    if (!quiet)
        tk_log_error("%s", FAILED_EXIT);
    webserver_finish = 1;
}

int relay(webs *wp, iot_msg_setting *msg, char **out, bool quiet)
{
    if (out)
        *out = nullptr;
    if (webserver_upgrading) { // nothing would answer: the browser hears why
        delete msg;
        webserver_reply_upgrading(wp);
        return TK_ERR_FAIL;
    }
    char *reply = nullptr;
    int rc = exchange(msg, &reply);
    webWriteJson(wp, reply);
    if (out)
        *out = reply;
    else
        tk_mem_free(reply);
    tk_log_info("end");
    if (rc != 0)
        finish_after_failure(quiet);
    return rc;
}

// A get action: the code alone.
void get_action(webs *wp, int code, const char *log)
{
    tk_log_info("%s", log);
    webserver_relay(wp, webserver_request_new(code));
}

} // namespace

iot_msg_setting *webserver_request_new(int code)
{
    iot_msg *msg = create_iot_msg(IOT_MSG_SETTING);
    iot_msg_setting *req = dynamic_cast<iot_msg_setting *>(msg);
    if (!req) {
        delete msg;
        tk_log_error("create_iot_msg failed.");
        return nullptr;
    }
    req->set_msg_head("03", "MD031", "00000000", code, 0, 0);
    return req;
}

int webserver_relay(webs *wp, iot_msg_setting *msg, char **reply)
{
    if (msg)
        return relay(wp, msg, reply, false);
    webs_error(wp, 500, "No request"); // every request gets an answer
    if (reply)
        *reply = nullptr;
    return TK_ERR_FAIL;
}

int webserver_send_only(iot_msg_setting *msg)
{
    if (webserver_upgrading) {
        delete msg;
        return TK_ERR_FAIL;
    }
    char *reply = nullptr;
    int rc = exchange(msg, &reply);
    tk_mem_free(reply);
    tk_log_info("end");
    if (rc != 0)
        finish_after_failure(false);
    return rc;
}

iot_msg_setting *webserver_make_setting_msg(const dev_sys_record *rec)
{
    iot_msg_setting *msg = webserver_request_new(134);
    if (msg)
        msg->set_dev_sys(rec);
    return msg;
}

void webserver_reply_code(const char *reply, char *out, size_t size)
{
    out[0] = '\0';
    cJSON *json = reply ? tk_json_parse(reply) : nullptr;
    const cJSON *code = cJSON_GetObjectItemCaseSensitive(json, "code");
    if (cJSON_IsString(code) && code->valuestring)
        webserver_copy_text(out, size, code->valuestring);
    cJSON_Delete(json);
}

void homeAction(webs *wp)
{
    tk_log_info("start");
    iot_msg_setting *msg = webserver_request_new(132);
    if (msg)
        relay(wp, msg, nullptr, true);
    else
        webs_error(wp, 500, "No request");
}

#define WEBSERVER_GET_ACTION(name, code)                                                                             \
    void name(webs *wp) { get_action(wp, code, "get param"); }

WEBSERVER_GET_ACTION(imageGet, 135)
WEBSERVER_GET_ACTION(privacyMaskGet, 139)
WEBSERVER_GET_ACTION(audioConfigGet, 141)
WEBSERVER_GET_ACTION(videoConfigGet, 143)
WEBSERVER_GET_ACTION(nightConfigGet, 145)
WEBSERVER_GET_ACTION(Net4GInfoGet, 149)
WEBSERVER_GET_ACTION(Net4GSignalGet, 151)
WEBSERVER_GET_ACTION(motionDetectGet, 153)
WEBSERVER_GET_ACTION(humanDetectGet, 155)
WEBSERVER_GET_ACTION(vgLineDetectGet, 157)
WEBSERVER_GET_ACTION(vgRectDetectGet, 159)
WEBSERVER_GET_ACTION(occlusionDetectGet, 161)

#undef WEBSERVER_GET_ACTION

// The reply names the port served beside tovapp's stored "webPort": when the
// stored one could not be opened they differ, and the network page says so.
void netConfigGet(webs *wp)
{
    webs_add_header(wp, WEBSERVER_PORT_HEADER, std::to_string(webserver_port).c_str());
    get_action(wp, 147, "get param");
}
