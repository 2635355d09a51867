// JSON texts from outside the process (web bodies, RPC requests, cloud and ONVIF
// messages, files others may write) are parsed through here: cJSON descends once
// per level of nesting on the caller's stack, so a text nested a few hundred
// levels deep overflows a worker thread's stack before cJSON's own limit of 1000.
// No document of the system nests deeper than a handful of levels.
#pragma once

#include <cjson/cJSON.h>
#include <cstddef>

// Deeper than any document the system reads or writes.
#define TK_JSON_DEPTH_MAX 32

// True when no array or object of the text (up to length bytes or its NUL)
// opens more than max levels deep; brackets inside strings do not count.
bool tk_json_depth_fits(const char *text, size_t length, int max);

// cJSON_ParseWithLength after the depth check: NULL for a text nested deeper
// than TK_JSON_DEPTH_MAX, as for one that does not parse.
inline cJSON *tk_json_parse_length(const char *text, size_t length)
{
    if (!text || !tk_json_depth_fits(text, length, TK_JSON_DEPTH_MAX))
        return nullptr;
    return cJSON_ParseWithLength(text, length);
}

inline cJSON *tk_json_parse(const char *text)
{
    return text ? tk_json_parse_length(text, __builtin_strlen(text) + 1) : nullptr;
}
