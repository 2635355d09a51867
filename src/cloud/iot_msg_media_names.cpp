// Value-name maps of the media messages.
#include "iot_msg_media_names.h"

#include "iot_msg_json.h"

#include <cjson/cJSON.h>

#include <cstring>

// Each table ends with a null name.
const iot_msg_name iot_resolution_names[] = {{4, "1080"}, {2, "720"}, {1, "480"}, {0, nullptr}};
// There is no entry for 0, so the speaker's unset mode has no name to print.
const iot_msg_name iot_talk_mode_names[] = {{1, "TALK"}, {2, "TALKBACK"}, {0, nullptr}};
// "IFARME" is the name the peers use.
const iot_msg_name iot_play_mode_names[] = {{1, "VIDEO"}, {2, "IFARME"}, {0, nullptr}};

bool iot_json_add_named(cJSON *obj, const char *key, const iot_msg_name *names, int32_t value)
{
    // Stops at the null name; the first entry with the value is used.
    for (const iot_msg_name *n = names; n->name; n++)
        if (n->value == value) {
            iot_json_add_string(obj, key, n->name);
            return true;
        }
    return false;
}

bool iot_json_get_named(const cJSON *obj, const char *key, const iot_msg_name *names, int32_t *value)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    // A missing key is not an error, so callers may leave optional keys out.
    if (!item)
        return true;
    if (!cJSON_IsString(item) || !item->valuestring)
        return false;
    // The match is exact and case-sensitive: "talk" does not name 1, so the call returns false.
    for (const iot_msg_name *n = names; n->name; n++)
        if (strcmp(n->name, item->valuestring) == 0) {
            *value = n->value;
            return true;
        }
    return false;
}
