// The actions that relay a browser request to tovapp's settings service, and the
// helpers they share: making a request, the exchange with tovapp, and reading
// form variables and JSON bodies into the request's records.
//
// Every action runs on the web engine's worker thread, one at a time
// (tk_webserver.h); nothing here keeps state between requests.
#pragma once

#include "iot_msg_setting.h"

#include <climits>
#include <cstddef>
#include <limits>

struct webs;
struct cJSON;

/* Requests and the exchange (tk_webserver_relay.cpp) */

// A setting request with the code in its head; nullptr (logged) when it cannot
// be made.
iot_msg_setting *webserver_request_new(int code);
// Prints the request after "to_string:", sends it to tovapp, answers the browser
// with the reply text unchanged (an empty 200 when the exchange failed) and
// deletes the request. A failed exchange ends the program after this request.
// A null request (it could not be made) is answered with an error. Once an
// upgrade stops the programs (webserver_upgrading) nothing is sent: the browser
// is told so (503) and the program goes on.
// Returns the reply text (the caller frees it with tk_mem_free) when reply is
// given, else frees it; 0, or 16 when the exchange failed or was refused.
int webserver_relay(webs *wp, iot_msg_setting *msg, char **reply = nullptr);
// A "TK_DEV_SYS_SET" (134) request carrying the record, printed once; nullptr
// when it cannot be made.
iot_msg_setting *webserver_make_setting_msg(const dev_sys_record *rec);
// The exchange alone, for actions that have already answered the browser: the
// request is printed, sent and deleted, the reply dropped; a failed exchange
// ends the program. Nothing is sent once an upgrade stops the programs.
int webserver_send_only(iot_msg_setting *msg);
// The "code" of a reply text ("" when none) into out.
void webserver_reply_code(const char *reply, char *out, size_t size);

/* Form variables and bodies (tk_webserver_form.cpp) */

// The default of every form lookup: a value "error" counts as absent.
#define WEBSERVER_ABSENT "error"
#define WEBSERVER_TEXT_MAX 63 // bytes of an ordinary form value

// The variable's text, nullptr when absent.
const char *webserver_form_var(webs *wp, const char *name);
// The same for a value of a request's record: one holding a NUL byte (%00, where
// the text would end) or that is not UTF-8 (tk_conv_utf8_text) clears fit
// (logged), as it could not be stored as sent.
const char *webserver_form_value(webs *wp, const char *name, bool *fit);

// The readers of a request take its fit flag. A value the record field cannot
// carry as sent clears it (logged, the field left untouched), and the action
// then refuses the whole request with "S0400" (webserver_refused) and sends
// nothing, where tovapp would otherwise get some other value: a value holding a
// NUL or not UTF-8 (webserver_form_value), a number that is no whole number
// (tk_conv_whole_text: "12abc", "0x10", "1e3", "" are none) or lies beyond the
// field (lo..hi), a word the camera does not know (tk_conv_*_lookup), a text
// longer than the field. Each answers whether the value is present.
bool webserver_form_int(webs *wp, const char *name, int *value, bool *fit, long long lo = INT_MIN,
                        long long hi = INT_MAX);
// The same for a record field of type T, within T's range.
template <typename T> bool webserver_form_field(webs *wp, const char *name, T *field, bool *fit)
{
    int v = 0;
    bool present = webserver_form_int(wp, name, &v, fit, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (present && *fit)
        *field = (T)v;
    return present;
}
// A word of the camera's (lookup answers its code, -1 for none) into *code.
typedef int (*webserver_lookup_fn)(const char *text);
bool webserver_form_word(webs *wp, const char *name, webserver_lookup_fn lookup, int32_t *code, bool *fit);
// The text into out when it fits in size - 1 bytes.
bool webserver_form_text(webs *wp, const char *name, char *out, size_t size, bool *fit);
// Answers "S0400" (the action then sends nothing) when the request is unfit:
// true then.
bool webserver_refused(webs *wp, bool fit);
// Copies text cut to size - 1 bytes, never inside a UTF-8 character.
void webserver_copy_text(char *out, size_t size, const char *text);
// The request body parsed as JSON; nullptr (freed by the caller with
// cJSON_Delete) when there is none or it is not JSON. A body nested deeper than
// any record clears fit: the parser would descend it on the worker's small stack.
// So does one that would not read as sent (tk_json_as_sent: not UTF-8, a NUL
// escaped in a text, a member named twice).
cJSON *webserver_body_json(webs *wp, bool *fit);
// A number of a JSON object (a JSON number, or a text holding one) for a field
// holding lo..hi, as webserver_form_int; a value of another kind (true, null,
// an object) is unfit. Without fit (a file of the camera's, not a request) it
// reads as atoi would, held to lo..hi.
bool webserver_json_int(const cJSON *obj, const char *key, int *value, bool *fit, long long lo = INT_MIN,
                        long long hi = INT_MAX);
template <typename T> bool webserver_json_field(const cJSON *obj, const char *key, T *field, bool *fit)
{
    int v = 0;
    bool present = webserver_json_int(obj, key, &v, fit, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (present && *fit)
        *field = (T)v;
    return present;
}
// A word and a text of a JSON object (a JSON string), as for the form.
bool webserver_json_word(const cJSON *obj, const char *key, webserver_lookup_fn lookup, int32_t *code, bool *fit);
bool webserver_json_text(const cJSON *obj, const char *key, char *out, size_t size, bool *fit);

/* The "jcpcmd" route handler and the actions, in the order of the table */

bool jcpcmdHandler(webs *wp);

void homeAction(webs *wp);
void sysBasicInfoSet(webs *wp);
void sysDevSet(webs *wp);
void imageGet(webs *wp);
void imageSet(webs *wp);
void osdGet(webs *wp);
void osdSet(webs *wp);
void privacyMaskGet(webs *wp);
void privacyMaskSet(webs *wp);
void videoConfigGet(webs *wp);
void videoConfigSet(webs *wp);
void audioConfigGet(webs *wp);
void audioConfigSet(webs *wp);
void nightConfigGet(webs *wp);
void nightConfigSet(webs *wp);
void netConfigGet(webs *wp);
void netConfigSet(webs *wp);
void motionDetectGet(webs *wp);
void motionDetectSet(webs *wp);
void humanDetectGet(webs *wp);
void humanDetectSet(webs *wp);
void vgLineDetectGet(webs *wp);
void vgLineDetectSet(webs *wp);
void vgRectDetectGet(webs *wp);
void vgRectDetectSet(webs *wp);
void occlusionDetectGet(webs *wp);
void occlusionDetectSet(webs *wp);
void Net4GInfoGet(webs *wp);
void Net4GInfoSet(webs *wp);
void Net4GSignalGet(webs *wp);
void jcpcmd_status(webs *wp);
void jcpcmd_sysctrl(webs *wp);
void jcpcmd_update(webs *wp);
