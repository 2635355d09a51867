#include "tk_json_exact.h"

#include "tk_conv.h"
#include "tk_log.h"

#include <cjson/cJSON.h>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

// Whether a string of the text escapes a NUL: outside strings a backslash is no
// JSON, so every backslash met starts an escape.
bool escapes_nul(const char *text, size_t length)
{
    for (size_t i = 0; i + 1 < length; i++)
        if (text[i] == '\\') {
            if (length - i > 5 && strncmp(text + i + 1, "u0000", 5) == 0)
                return true;
            i++; // the escaped character
        }
    return false;
}

} // namespace

bool tk_json_names_repeat(const cJSON *value)
{
    std::unordered_set<std::string> names;
    for (const cJSON *m = value ? value->child : nullptr; m; m = m->next) {
        if (cJSON_IsObject(value) && m->string && !names.insert(m->string).second) {
            tk_log_error("\"%.40s\" comes twice, refused", m->string);
            return true;
        }
        if (tk_json_names_repeat(m))
            return true;
    }
    return false;
}

bool tk_json_as_sent(const cJSON *doc, const char *text, size_t length)
{
    length = text ? strnlen(text, length) : 0;
    if (!tk_conv_utf8_text(text, length)) {
        tk_log_error("a JSON text that is not UTF-8, refused");
        return false;
    }
    if (escapes_nul(text, length)) {
        tk_log_error("a JSON text with a NUL in a string, refused");
        return false;
    }
    return !tk_json_names_repeat(doc);
}
