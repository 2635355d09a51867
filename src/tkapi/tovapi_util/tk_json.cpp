/*
 * Screens JSON text before cJSON parses it. tk_conv_text_end first finds where the text ends and
 * refuses a NUL followed by anything else. depth_within then counts bracket nesting outside
 * strings up to that end. Only text that passes both reaches cJSON_ParseWithLength, with the
 * trimmed length.
 */
#include "tk_json.h"
#include "tk_conv.h"

// The scan itself, over a text known to hold no NUL.
static bool depth_within(const char *text, size_t length, int max)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                i++; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Refuses at the first bracket past max; e.g. with max 2, "[[[" fails on the third
            // '['.
            if (++depth > max)
                return false;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}

bool tk_json_depth_fits(const char *text, size_t length, int max)
{
    size_t end = 0;
    return tk_conv_text_end(text, length, &end) && depth_within(text, end, max);
}

cJSON *tk_json_parse_length(const char *text, size_t length)
{
    size_t end = 0;
    if (!text || !tk_conv_text_end(text, length, &end) || !depth_within(text, end, TK_JSON_DEPTH_MAX))
        return nullptr;
    return cJSON_ParseWithLength(text, end);
}
