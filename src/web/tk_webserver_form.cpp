// Reading a browser request into a setting record: form variables (the text
// "error" counts as absent), the JSON body, and texts cut to their field.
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
    const char *value = webs_get_var(wp, name, WEBSERVER_ABSENT);
    return strcmp(value, WEBSERVER_ABSENT) == 0 ? nullptr : value;
}

long long webserver_number(const char *text)
{
    return strtoll(text, nullptr, 10);
}

int webserver_atoi(const char *text)
{
    long long v = webserver_number(text);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

namespace {

// v into *value when it lies in lo..hi; otherwise the request is unfit, or,
// without fit to tell, v is held to lo..hi.
void take_number(long long v, long long lo, long long hi, int *value, bool *fit)
{
    if (v >= lo && v <= hi)
        *value = (int)v;
    else if (fit)
        *fit = false;
    else
        *value = (int)(v < lo ? lo : hi);
}

} // namespace

bool webserver_form_int(webs *wp, const char *name, int *value, bool *fit, long long lo, long long hi)
{
    const char *text = webserver_form_var(wp, name);
    if (!text)
        return false;
    take_number(webserver_number(text), lo, hi, value, fit);
    if (fit && !*fit)
        tk_log_error("%s \"%.40s\" does not fit its field", name, text);
    return true;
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
    size_t len = strnlen(text, size);
    if (len >= size) {
        len = size - 1;
        while (len > 0 && ((unsigned char)text[len] & 0xC0) == 0x80)
            len--;
    }
    memcpy(out, text, len);
    out[len] = '\0';
}

bool webserver_form_text(webs *wp, const char *name, char *out, size_t size)
{
    const char *text = webserver_form_var(wp, name);
    if (text)
        webserver_copy_text(out, size, text);
    return text != nullptr;
}

cJSON *webserver_body_json(webs *wp)
{
    size_t len = 0;
    const char *body = webs_body(wp, &len);
    return len ? cJSON_ParseWithLength(body, len) : nullptr;
}

bool webserver_json_int(const cJSON *obj, const char *key, int *value, bool *fit, long long lo, long long hi)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsNumber(item)) {
        double v = item->valuedouble; // compared as a double: NaN and any size stay defined
        if (v >= (double)lo && v <= (double)hi)
            *value = (int)v;
        else
            take_number(v < (double)lo ? LLONG_MIN : LLONG_MAX, lo, hi, value, fit);
    } else if (cJSON_IsString(item) && item->valuestring) {
        take_number(webserver_number(item->valuestring), lo, hi, value, fit);
    } else {
        return false;
    }
    if (fit && !*fit)
        tk_log_error("%s does not fit its field", key);
    return true;
}

bool webserver_json_text(const cJSON *obj, const char *key, char *out, size_t size)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsString(item) && item->valuestring)
        webserver_copy_text(out, size, item->valuestring);
    else if (cJSON_IsNumber(item))
        snprintf(out, size, "%d", item->valueint);
    else
        return false;
    return true;
}
