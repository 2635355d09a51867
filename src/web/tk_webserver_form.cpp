// Reading a browser request into a setting record: form variables (the text
// "error" counts as absent), the JSON body, and texts cut to their field.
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

// atoi's reading (leading blanks, a sign, the digits up to the first other
// character, 0 without any), held to the int range: atoi itself is undefined
// beyond it.
int webserver_atoi(const char *text)
{
    long long v = strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

bool webserver_form_int(webs *wp, const char *name, int *value)
{
    const char *text = webserver_form_var(wp, name);
    if (text)
        *value = webserver_atoi(text);
    return text != nullptr;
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

bool webserver_json_int(const cJSON *obj, const char *key, int *value)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsNumber(item))
        *value = item->valueint; // cJSON clamps to the int range
    else if (cJSON_IsString(item) && item->valuestring)
        *value = webserver_atoi(item->valuestring);
    else
        return false;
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
