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
// A null request (it could not be made) is answered with an error.
// Returns the reply text (the caller frees it with tk_mem_free) when reply is
// given, else frees it; 0, or 16 when the exchange failed.
int webserver_relay(webs *wp, iot_msg_setting *msg, char **reply = nullptr);
// A "TK_DEV_SYS_SET" (134) request carrying the record, printed once; nullptr
// when it cannot be made.
iot_msg_setting *webserver_make_setting_msg(const dev_sys_record *rec);
// The exchange alone, for actions that have already answered the browser: the
// request is printed, sent and deleted, the reply dropped; a failed exchange
// ends the program.
int webserver_send_only(iot_msg_setting *msg);
// The "code" of a reply text ("" when none) into out.
void webserver_reply_code(const char *reply, char *out, size_t size);

/* Form variables and bodies (tk_webserver_form.cpp) */

// The default of every form lookup: a value "error" counts as absent.
#define WEBSERVER_ABSENT "error"
#define WEBSERVER_TEXT_MAX 63 // characters of an ordinary form value

// atoi's reading (leading blanks, a sign, the digits up to the first other
// character, 0 without any) as a wide number: atoi itself is undefined beyond
// the int range; digits beyond the long long range read as its end.
long long webserver_number(const char *text);
// The same held to the int range (INT_MIN..INT_MAX).
int webserver_atoi(const char *text);
// The variable's text, nullptr when absent.
const char *webserver_form_var(webs *wp, const char *name);

// Numbers of a request: each must fit the record field it travels in (lo..hi),
// a text beyond the int range included, or it would reach tovapp altered. One
// that does not clears *fit (logged; value untouched) and the action refuses
// the whole request (webserver_refused). Without fit (a file, not a request)
// the number is held to lo..hi instead.
// Present: true, the number read as webserver_number reads it.
bool webserver_form_int(webs *wp, const char *name, int *value, bool *fit, long long lo = INT_MIN,
                        long long hi = INT_MAX);
// The same for a record field of type T, within T's range.
template <typename T> bool webserver_form_field(webs *wp, const char *name, T *field, bool *fit)
{
    int v = 0;
    bool present = webserver_form_int(wp, name, &v, fit, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (present && (!fit || *fit))
        *field = (T)v;
    return present;
}
// Answers "S0400" (the action then sends nothing) when the request is unfit:
// true then.
bool webserver_refused(webs *wp, bool fit);
// Present: the text cut to size - 1 bytes (never inside a UTF-8 character) in
// out, true. out is left untouched when absent.
bool webserver_form_text(webs *wp, const char *name, char *out, size_t size);
// Copies text cut as webserver_form_text does.
void webserver_copy_text(char *out, size_t size, const char *text);
// The request body parsed as JSON; nullptr (freed by the caller with
// cJSON_Delete) when there is none or it is not JSON.
cJSON *webserver_body_json(webs *wp);
// A number of a JSON object (a JSON number, or a text read as webserver_number
// reads it) for a field holding lo..hi, as webserver_form_int. false when the
// key is missing.
bool webserver_json_int(const cJSON *obj, const char *key, int *value, bool *fit, long long lo = INT_MIN,
                        long long hi = INT_MAX);
template <typename T> bool webserver_json_field(const cJSON *obj, const char *key, T *field, bool *fit)
{
    int v = 0;
    bool present = webserver_json_int(obj, key, &v, fit, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (present && (!fit || *fit))
        *field = (T)v;
    return present;
}
// A text of a JSON object (a number is written in decimal), cut to size - 1.
bool webserver_json_text(const cJSON *obj, const char *key, char *out, size_t size);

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
