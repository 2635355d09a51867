// JSON texts from outside the process (web bodies, RPC requests, cloud and ONVIF
// messages, files others may write) are parsed through here: cJSON descends once
// per level of nesting on the caller's stack, so a text nested a few hundred
// levels deep overflows a worker thread's stack before cJSON's own limit of 1000.
// No document of the system nests deeper than a handful of levels.
// JSON has no raw NUL, and cJSON given a length reads past one (between tokens as
// a blank, inside a string as a character): a NUL ends a text only when nothing
// but NULs follows it (the settings files' closing NUL); any other refuses it.
#pragma once

#include <cjson/cJSON.h>
#include <cstddef>

// Deeper than any document the system reads or writes.
#define TK_JSON_DEPTH_MAX 32

// True when the text has no NUL but NULs closing it (tk_conv_text_end) and no
// array or object of it opens more than max levels deep; brackets inside
// strings do not count.
bool tk_json_depth_fits(const char *text, size_t length, int max);

// cJSON_ParseWithLength after those checks: NULL for a text holding a NUL
// before its end or nested deeper than TK_JSON_DEPTH_MAX, as for one that does
// not parse.
cJSON *tk_json_parse_length(const char *text, size_t length);

inline cJSON *tk_json_parse(const char *text)
{
    return text ? tk_json_parse_length(text, __builtin_strlen(text) + 1) : nullptr;
}
