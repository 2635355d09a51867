// The checks a web set passes before anything of it is stored or applied, made
// on the request's JSON itself: the records it is read into wrap a number into
// their byte, cut a fraction or a text, and turn a word they do not know into a
// default, so a value the camera cannot hold would reach the setters as another.
#include "tk_api_setting_internal.h"

#include "tk_conv.h"
#include "tk_log.h"

#include <cjson/cJSON.h>
#include <cstdint>
#include <cstring>

namespace {

bool key_fits(const cJSON *item, const tk_setting_key &k)
{
    switch (k.kind) {
    case TK_KEY_NUMBER:
        return cJSON_IsNumber(item) && tk_limit_fits_number(k.limit, item->valuedouble, nullptr);
    case TK_KEY_WORD:
        return cJSON_IsString(item) && item->valuestring && k.lookup(item->valuestring) >= 0;
    case TK_KEY_TEXT:
        return cJSON_IsString(item) && item->valuestring && strlen(item->valuestring) <= k.max_bytes &&
               tk_conv_utf8_text(item->valuestring, strlen(item->valuestring));
    case TK_KEY_POINT: {
        tk_conv_point p;
        return cJSON_IsString(item) && item->valuestring && tk_conv_whole_coord(item->valuestring, &p);
    }
    }
    return false;
}

// Every number anywhere in the tree.
bool numbers_whole(const cJSON *node)
{
    for (const cJSON *item = node ? node->child : nullptr; item; item = item->next) {
        long long v;
        if (cJSON_IsNumber(item) && !tk_conv_whole_number(item->valuedouble, INT32_MIN, INT32_MAX, &v)) {
            tk_log_error("\"%s\" is not a whole number the settings carry, refused", item->string ? item->string : "");
            return false;
        }
        if ((cJSON_IsObject(item) || cJSON_IsArray(item)) && !numbers_whole(item))
            return false;
    }
    return true;
}

} // namespace

bool tk_setting_keys_fit(const cJSON *obj, const tk_setting_key *keys, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, keys[i].name);
        if (item && !key_fits(item, keys[i])) {
            char *text = cJSON_PrintUnformatted(item);
            tk_log_error("%s %.60s is not one the camera holds, refused", keys[i].name, text ? text : "");
            cJSON_free(text);
            return false;
        }
    }
    return true;
}

bool tk_setting_numbers_whole(const cJSON *json)
{
    return numbers_whole(json);
}

iot_msg_setting *tk_setting_refuse(const tk_setting_request *req, const char *what)
{
    tk_log_error("%s: set refused, nothing changed", what);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_FAIL);
}
