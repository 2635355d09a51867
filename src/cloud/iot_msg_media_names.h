// The value-name maps that the media messages print and read: resolutions, talk
// modes and play modes travel by name, not by number.
#pragma once

#include <cstdint>

struct cJSON;

struct iot_msg_name {
    int32_t value;
    const char *name;
};

extern const iot_msg_name iot_resolution_names[]; // 4 "1080", 2 "720", 1 "480"
extern const iot_msg_name iot_talk_mode_names[];  // 1 "TALK", 2 "TALKBACK"
extern const iot_msg_name iot_play_mode_names[];  // 1 "VIDEO", 2 "IFARME"

// Adds key with the name of value; false (nothing added) when value has none.
bool iot_json_add_named(cJSON *obj, const char *key, const iot_msg_name *names, int32_t value);
// Reads key as a name into *value. True when the key is absent or names a value;
// false, *value untouched, when the key holds anything else.
bool iot_json_get_named(const cJSON *obj, const char *key, const iot_msg_name *names, int32_t *value);
