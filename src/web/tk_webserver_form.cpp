// Reading a browser request into a setting record: form variables (the text
// "error" counts as absent) and the JSON body, each value taken only as the
// record field can carry it.
#include "tk_conv.h"
#include "tk_json.h"
#include "tk_json_exact.h"
#include "tk_log.h"
#include "tk_webserver.h"
#include "tk_webserver_action.h"
#include "webs.h"

#include <cjson/cJSON.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *webserver_form_var(webs *wp, const char *name)
{
    // The default comes back for a missing variable, so a sent value equal to WEBSERVER_ABSENT
    // reads as absent too.
    const char *value = webs_get_var(wp, name, WEBSERVER_ABSENT);
    return strcmp(value, WEBSERVER_ABSENT) == 0 ? nullptr : value;
}

namespace {

// The request cannot be sent as it stands.
void unfit(bool *fit, const char *name, const char *why, const char *text)
{
    // At most 40 bytes of the value go to the log, and the quotes only when a value is given.
    tk_log_error("%s %s%.40s%s: %s", name, text ? "\"" : "", text ? text : "", text ? "\"" : "", why);
    *fit = false;
}

} // namespace

const char *webserver_form_value(webs *wp, const char *name, bool *fit)
{
    size_t len = 0;
    // The length covers bytes after an embedded NUL, which strlen would miss.
    const char *value = webs_get_var_bytes(wp, name, &len);
    // A NUL (%00) would end the value there: what comes after it would be lost.
    if (value && !tk_conv_utf8_text(value, len))
        unfit(fit, name, "holds a NUL or is not UTF-8", nullptr);
    // An unfit value is still returned; the request is refused later through webserver_refused,
    // once every field has been checked.
    return value && strcmp(value, WEBSERVER_ABSENT) != 0 ? value : nullptr;
}

namespace {

// A whole number in lo..hi from a text, into *value.
void take_text_number(const char *name, const char *text, long long lo, long long hi, int *value, bool *fit)
{
    long long v = 0;
    // A value out of lo..hi or not a whole number leaves *value as it was.
    if (tk_conv_whole_text(text, lo, hi, &v))
        *value = (int)v;
    else
        unfit(fit, name, "not a whole number its field holds", text);
}

void take_word(const char *name, const char *text, webserver_lookup_fn lookup, int32_t *code, bool *fit)
{
    // A negative lookup result means an unknown word; *code keeps its old value.
    int c = lookup(text);
    if (c < 0)
        unfit(fit, name, "not a word of the camera's", text);
    else
        *code = c;
}

void take_text(const char *name, const char *text, char *out, size_t size, bool *fit)
{
    // size counts the NUL: a 16-byte field takes at most 15 characters, and longer text is refused
    // rather than cut.
    if (strlen(text) >= size)
        unfit(fit, name, "longer than its field", text);
    else
        memcpy(out, text, strlen(text) + 1);
}

// A number of the camera's own files, read as atoi reads it and held to lo..hi.
int lenient_number(const cJSON *item, long long lo, long long hi)
{
    // Reads like atoi: "12abc" gives 12, "abc" gives 0, NaN gives 0, and values beyond the range
    // are clamped, so 300 with hi 255 becomes 255.
    double v = cJSON_IsNumber(item) ? item->valuedouble : (double)strtoll(item->valuestring, nullptr, 10);
    return v != v ? 0 : v < (double)lo ? (int)lo : v > (double)hi ? (int)hi : (int)v;
}

} // namespace

bool webserver_form_int(webs *wp, const char *name, int *value, bool *fit, long long lo, long long hi)
{
    const char *text = webserver_form_value(wp, name, fit);
    if (text)
        take_text_number(name, text, lo, hi, value, fit);
    // True means the variable was sent, not that it fitted; fit tells that.
    return text != nullptr;
}

bool webserver_form_word(webs *wp, const char *name, webserver_lookup_fn lookup, int32_t *code, bool *fit)
{
    const char *text = webserver_form_value(wp, name, fit);
    if (text)
        take_word(name, text, lookup, code, fit);
    return text != nullptr;
}

bool webserver_form_text(webs *wp, const char *name, char *out, size_t size, bool *fit)
{
    const char *text = webserver_form_value(wp, name, fit);
    if (text)
        take_text(name, text, out, size, fit);
    return text != nullptr;
}

bool webserver_refused(webs *wp, bool fit)
{
    if (!fit)
        webserver_reply_result(wp, "S0400");
    return !fit;
}

// A cut inside a multi-byte character would leave the text invalid UTF-8, which
// the browser shows as garbage: the cut moves back to the character's start.
void webserver_copy_text(char *out, size_t size, const char *text)
{
    if (!size)
        return;
    // strnlen stops at size, so len == size means the text plus its NUL does not fit.
    size_t len = strnlen(text, size);
    if (len >= size) {
        len = size - 1;
        // Steps back over UTF-8 continuation bytes: with size 5 and "abcé" (é as two bytes at 3
        // and 4), len 4 lands on a continuation byte, so it backs up to 3 and "abc" is copied.
        while (len > 0 && ((unsigned char)text[len] & 0xC0) == 0x80)
            len--;
    }
    memcpy(out, text, len);
    out[len] = '\0';
}

cJSON *webserver_body_json(webs *wp, bool *fit)
{
    size_t len = 0;
    const char *body = webs_body(wp, &len);
    size_t end = 0;
    if (len && !tk_conv_text_end(body, len, &end)) {
        unfit(fit, "body", "holding a NUL byte", nullptr);
        return nullptr;
    }
    // The depth is checked before parsing, so an overly nested body never reaches the parser.
    if (len && !tk_json_depth_fits(body, len, TK_JSON_DEPTH_MAX)) {
        unfit(fit, "body", "nested deeper than any record", nullptr);
        return nullptr;
    }
    // An empty body gives nullptr with fit untouched; each caller decides whether that is
    // acceptable.
    cJSON *doc = len ? tk_json_parse_length(body, len) : nullptr;
    if (doc && !tk_json_as_sent(doc, body, len)) {
        unfit(fit, "body", "not read as sent", nullptr);
        cJSON_Delete(doc);
        return nullptr;
    }
    return doc;
}

bool webserver_json_int(const cJSON *obj, const char *key, int *value, bool *fit, long long lo, long long hi)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    bool number = cJSON_IsNumber(item), text = cJSON_IsString(item) && item->valuestring;
    // A null fit reads leniently, clamping instead of refusing; a number or a string both count as
    // present.
    if (!fit) {
        if (number || text)
            *value = lenient_number(item, lo, hi);
        return number || text;
    }
    // A missing key returns false and leaves fit as it was.
    if (!item)
        return false;
    long long v = 0;
    if (text)
        take_text_number(key, item->valuestring, lo, hi, value, fit);
    else if (number && tk_conv_whole_number(item->valuedouble, lo, hi, &v))
        *value = (int)v;
    else
        unfit(fit, key, "not a whole number its field holds", nullptr);
    // True for any present key, including one that was refused.
    return true;
}

bool webserver_json_word(const cJSON *obj, const char *key, webserver_lookup_fn lookup, int32_t *code, bool *fit)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!item)
        return false;
    // A value that is not a string is refused rather than converted.
    if (cJSON_IsString(item) && item->valuestring)
        take_word(key, item->valuestring, lookup, code, fit);
    else
        unfit(fit, key, "not a word", nullptr);
    return true;
}

bool webserver_json_text(const cJSON *obj, const char *key, char *out, size_t size, bool *fit)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!item)
        return false;
    if (cJSON_IsString(item) && item->valuestring)
        take_text(key, item->valuestring, out, size, fit);
    else
        unfit(fit, key, "not a text", nullptr);
    return true;
}
