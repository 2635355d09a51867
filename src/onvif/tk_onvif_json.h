// The JSON settings command carried by code 226: one TK_SETTING_* command per
// request, answered with a JSON text of at most 2047 characters. Replies keep
// the daemon's layout (a blank after each colon) and are written by hand; every
// text echoed from the request is JSON-escaped.
#pragma once

#include <cstddef>
#include <string>

struct cJSON;

// The request text as it is parsed: a double quote first or last becomes a
// blank and every backslash is dropped; at most 2047 characters.
std::string tk_onvif_json_clean(const char *text, size_t len);

struct tk_onvif_json_req {
    std::string service_type, msg_id, cmd_name, ver; // bounded as the daemon's fields
    int channel = 0, sequence = 0;
    const cJSON *root = nullptr; // null when the text did not parse
};
// A member as a number (0 when missing), or a bounded text ("" when missing).
int tk_onvif_json_int(const cJSON *obj, const char *name);
std::string tk_onvif_json_text(const cJSON *obj, const char *name, size_t max);
// A text as a JSON string literal (with its quotes).
std::string tk_onvif_json_quote(const std::string &text);

// Runs one request (the command payload from offset 4) into reply (cap bytes,
// NUL-terminated): 0, or -1 without a buffer.
int tk_system_data(const char *text, size_t len, char *reply, size_t cap);

/* A set's members. Each is absent (the stored value stays), taken, or refused:
   a value of the wrong JSON type, a number that is not whole or lies outside
   its range, a text longer than its field. Refusals are logged. */
enum tk_onvif_member { TK_ONVIF_ABSENT, TK_ONVIF_TAKEN, TK_ONVIF_REFUSED };
tk_onvif_member tk_onvif_json_number(const cJSON *obj, const char *name, long long lo, long long hi, int *out);
tk_onvif_member tk_onvif_json_word(const cJSON *obj, const char *name, size_t max, std::string *out);

/* The commands (tk_onvif_json_cmds.cpp, the sets in tk_onvif_json_set.cpp):
   each writes the members after the head. A set checks the whole request
   before it stores or applies anything; false refuses it: "C0400", nothing
   changed. */
typedef bool (*tk_onvif_json_handler)(const tk_onvif_json_req &req, std::string *members);
struct tk_onvif_json_cmd {
    const char *name;
    tk_onvif_json_handler handler;
};
bool tk_onvif_json_set_filllight(const tk_onvif_json_req &req, std::string *members);
bool tk_onvif_json_set_video(const tk_onvif_json_req &req, std::string *members);
bool tk_onvif_json_set_image(const tk_onvif_json_req &req, std::string *members);
bool tk_onvif_json_set_volume(const tk_onvif_json_req &req, std::string *members);
bool tk_onvif_json_set_storage(const tk_onvif_json_req &req, std::string *members);
// The night-vision mode of the requests (0 day, 1 night, 2 automatic, 3 timed)
// and the camera's (0 automatic, 1 night, 2 day, 3 timed).
int tk_onvif_json_daynight_to_ircut(int v);
int tk_onvif_json_ircut_to_daynight(int v);
// The rate control words of the requests: "CBR" 0, "VBR" 1, "INTE" 2; -1 for
// any other word.
int tk_onvif_json_rate_mode(const std::string &name);
const char *tk_onvif_json_rate_name(int mode);

// In the order they are compared, each over its own length.
extern const tk_onvif_json_cmd tk_onvif_json_cmds[];
extern const size_t tk_onvif_json_cmd_count;

extern const char tk_onvif_json_fill_light_options[];
extern const char tk_onvif_json_video_options[];
extern const char tk_onvif_json_image_options[];
