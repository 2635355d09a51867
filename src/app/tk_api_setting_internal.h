// Shared by the files of the web settings service: the request context, the
// reply helpers, and one handler per request code (grouped by concern: device
// and login, picture and sound, network, OSD, detections). Everything here runs
// on the RPC server thread only.
#pragma once

#include "iot_msg_setting.h"
#include "tk_setting_limits.h"

#include <cstddef>
#include <cstdint>

struct cJSON;

// Reply results.
#define TK_SETTING_OK "S0000"
#define TK_SETTING_FAIL "S0400"
#define TK_SETTING_WRONG_PASSWORD "S0501"

struct tk_setting_request {
    iot_msg_setting *msg; // the parsed request
    const cJSON *json;    // the same text as a tree, for checks the records cannot make
    int32_t reply_code;   // from the code table
};

// A handler makes the reply (or nullptr when it could not be made).
typedef iot_msg_setting *(*tk_setting_handler)(const tk_setting_request *req);

// An empty reply with the head every reply carries; nullptr ("create_iot_msg
// failed." logged) when it cannot be made.
iot_msg_setting *tk_setting_reply_new(int32_t reply_code);
// A reply carrying only a result text.
iot_msg_setting *tk_setting_reply_result(int32_t reply_code, const char *result);

/* What a set may carry (tk_api_setting_check.cpp). A set is checked whole on
   its JSON before anything of it is stored or applied, and refused with
   "S0400" when one value is not one the camera holds. */

// One key a set may carry at the top level of its request (or of a list entry).
enum tk_setting_kind {
    TK_KEY_NUMBER, // a whole JSON number in a tk_setting_limits.h range
    TK_KEY_WORD,   // one of the camera's words (tk_conv_*_lookup)
    TK_KEY_TEXT,   // a UTF-8 text of at most max_bytes (tk_conv_utf8_text)
    TK_KEY_POINT,  // "(x,y)" of whole numbers (tk_conv_whole_coord)
};
struct tk_setting_key {
    const char *name;
    tk_setting_kind kind;
    tk_limit limit;
    int (*lookup)(const char *text);
    size_t max_bytes;
};
#define TK_SET_NUMBER(name, limit) {name, TK_KEY_NUMBER, limit, nullptr, 0}
#define TK_SET_WORD(name, lookup) {name, TK_KEY_WORD, TK_LIMIT_COUNT, lookup, 0}
#define TK_SET_TEXT(name, bytes) {name, TK_KEY_TEXT, TK_LIMIT_COUNT, nullptr, bytes}
#define TK_SET_POINT(name) {name, TK_KEY_POINT, TK_LIMIT_COUNT, nullptr, 0}

// Whether each of the keys that obj holds has a value the camera can hold
// (logged when not); keys it does not hold are not looked at.
bool tk_setting_keys_fit(const cJSON *obj, const tk_setting_key *keys, size_t count);
template <size_t N> bool tk_setting_keys_fit(const cJSON *obj, const tk_setting_key (&keys)[N])
{
    return tk_setting_keys_fit(obj, keys, N);
}
// Whether every number of the request, at any depth, is whole and within the
// int32 range the records carry (a record would cut or clamp it).
bool tk_setting_numbers_whole(const cJSON *json);
// The failure reply of a refused set (logged with what).
iot_msg_setting *tk_setting_refuse(const tk_setting_request *req, const char *what);

/* Device, login and reboot plan (tk_api_setting_device.cpp) */
iot_msg_setting *tk_setting_web_login(const tk_setting_request *req);
iot_msg_setting *tk_setting_dev_basic_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_dev_sys_set(const tk_setting_request *req);

/* The web login record (tk_api_setting_login.cpp) */
struct tk_setting_login {
    char passwd[16];
    char username[16];
    uint8_t required; // 1: a login must match the record
};
// The record from its file, or the built-in one when there is no readable file.
void tk_setting_login_load(tk_setting_login *rec);
// Replaces the file atomically (owner-only): 0 or 16.
int tk_setting_login_save(const tk_setting_login *rec);

/* Picture, sound and video (tk_api_setting_av.cpp) */
iot_msg_setting *tk_setting_img_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_img_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_audio_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_audio_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_video_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_video_set(const tk_setting_request *req);

/* Night light (tk_api_setting_night.cpp) */
iot_msg_setting *tk_setting_night_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_night_set(const tk_setting_request *req);

/* Network (tk_api_setting_net.cpp) */
iot_msg_setting *tk_setting_net_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_net_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_net_4g_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_net_4g_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_net_4g_signal_get(const tk_setting_request *req);

/* OSD texts and privacy masks (tk_api_setting_osd.cpp); code 137 first stores the
   canvas size (tk_api_setting_canvas.cpp). */
iot_msg_setting *tk_setting_osd_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_osd_reply(const tk_setting_request *req);
iot_msg_setting *tk_setting_osd_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_privacy_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_privacy_set(const tk_setting_request *req);
/* Detections (tk_api_setting_detect.cpp) */
iot_msg_setting *tk_setting_md_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_md_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_hd_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_hd_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_vgline_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_vgline_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_vgrect_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_vgrect_set(const tk_setting_request *req);
iot_msg_setting *tk_setting_od_get(const tk_setting_request *req);
iot_msg_setting *tk_setting_od_set(const tk_setting_request *req);

// The canvas size the browser last reported (0 until then).
void tk_setting_canvas_get(int32_t *width, int32_t *height);
