#include "tk_json.h"

bool tk_json_depth_fits(const char *text, size_t length, int max)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < length && text[i]; i++) {
        char c = text[i];
        if (in_string) {
            if (c == '\\' && i + 1 < length && text[i + 1])
                i++; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max)
                return false;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}
