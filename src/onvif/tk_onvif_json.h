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

/* The commands (tk_onvif_json_cmds.cpp): each writes the members after the head. */
typedef void (*tk_onvif_json_handler)(const tk_onvif_json_req &req, std::string *members);
// False refuses the request before the handler runs: "C0400", nothing changed.
typedef bool (*tk_onvif_json_check)(const tk_onvif_json_req &req);
struct tk_onvif_json_cmd {
    const char *name;
    tk_onvif_json_handler handler;
    tk_onvif_json_check check; // NULL: every request is taken
};
// In the order they are compared, each over its own length.
extern const tk_onvif_json_cmd tk_onvif_json_cmds[];
extern const size_t tk_onvif_json_cmd_count;

extern const char tk_onvif_json_fill_light_options[];
extern const char tk_onvif_json_video_options[];
extern const char tk_onvif_json_image_options[];
