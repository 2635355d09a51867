// Shared JSON steps of the iot_msg classes.
#include "iot_msg_json.h"

#include "iot_msg.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// With size 0 nothing is written, not even a terminator. Example: size 4 and "abcdef" give n = 3,
// so the field holds "abc" and its terminator.
void iot_text_copy(char *field, size_t size, const char *text)
{
    if (size == 0)
        return;
    if (!text)
        text = "";
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

void iot_json_add_string(cJSON *obj, const char *key, const char *text)
{
    cJSON_AddStringToObject(obj, key, text ? text : "");
}

// strnlen with limit 2 checks the length without walking the whole text: "" and "a" are left out,
// "ab" is added.
void iot_json_add_text(cJSON *obj, const char *key, const char *text)
{
    if (text && strnlen(text, 2) >= 2)
        cJSON_AddStringToObject(obj, key, text);
}

void iot_json_add_field(cJSON *obj, const char *key, const char *field, size_t size)
{
    // Built with an explicit length, so the field is read up to size bytes even without a
    // terminator; a null field prints as "".
    std::string text(field, field ? strnlen(field, size) : 0);
    cJSON_AddStringToObject(obj, key, text.c_str());
}

void iot_json_add_number(cJSON *obj, const char *key, double value)
{
    cJSON_AddNumberToObject(obj, key, value);
}

// Skipping the marker keeps round trips intact: a missing key leaves the reader's field untouched,
// so an unset value stays unset.
void iot_json_add_int32_set(cJSON *obj, const char *key, int32_t value)
{
    if (value != IOT_SETTING_UNSET)
        cJSON_AddNumberToObject(obj, key, value);
}

void iot_json_add_int64_set(cJSON *obj, const char *key, int64_t value)
{
    if (value != IOT_SETTING_UNSET64)
        cJSON_AddNumberToObject(obj, key, (double)value);
}

void iot_json_add_text_array(cJSON *obj, const char *key, const char *const *texts, int count)
{
    cJSON *array = cJSON_AddArrayToObject(obj, key);
    if (!array)
        return;
    // A count of 0 or less leaves an empty array; null entries become "".
    for (int i = 0; i < count; i++)
        cJSON_AddItemToArray(array, cJSON_CreateString(texts[i] ? texts[i] : ""));
}

cJSON *iot_json_record_target(cJSON *obj, bool reply_form)
{
    if (!reply_form)
        return obj;
    cJSON *data = cJSON_AddObjectToObject(obj, "data");
    if (!data)
        tk_log_error("cJson create object failed");
    return data;
}

namespace {

// A null object counts as a missing key, so every getter returns false for it. Key matching is
// case-sensitive.
const cJSON *member(const cJSON *obj, const char *key)
{
    return obj ? cJSON_GetObjectItemCaseSensitive(obj, key) : nullptr;
}

// A double into [lo, hi], cut toward zero; NaN is 0. Converting an out-of-range
// double straight to an integer is undefined, so every read goes through here.
template <typename T> T clamp_number(double v)
{
    // Examples for int32: 3e9 gives 2147483647 and -2.7 gives -2. For uint64 any negative value
    // gives 0.
    if (std::isnan(v))
        return 0;
    const double lo = (double)std::numeric_limits<T>::min();
    const double hi = (double)std::numeric_limits<T>::max();
    if (v <= lo)
        return std::numeric_limits<T>::min();
    if (v >= hi) // hi rounds up for 64-bit types, so >= keeps the cast defined
        return std::numeric_limits<T>::max();
    return (T)v;
}

template <typename T> bool get_number(const cJSON *obj, const char *key, T *value)
{
    const cJSON *item = member(obj, key);
    // cJSON_IsNumber is false for a missing item too, so an absent key and a wrong-typed key both
    // leave *value as it was.
    if (!cJSON_IsNumber(item))
        return false;
    *value = clamp_number<T>(item->valuedouble);
    return true;
}

} // namespace

bool iot_json_get_text(const cJSON *obj, const char *key, char *field, size_t size)
{
    const cJSON *item = member(obj, key);
    if (!cJSON_IsString(item) || !item->valuestring)
        return false;
    iot_text_copy(field, size, item->valuestring);
    return true;
}

bool iot_json_get_int32(const cJSON *obj, const char *key, int32_t *value)
{
    return get_number(obj, key, value);
}

bool iot_json_get_int64(const cJSON *obj, const char *key, int64_t *value)
{
    return get_number(obj, key, value);
}

bool iot_json_get_uint64(const cJSON *obj, const char *key, uint64_t *value)
{
    return get_number(obj, key, value);
}

bool iot_json_get_uint8(const cJSON *obj, const char *key, uint8_t *value)
{
    // Read as int64 first, then cut to the low 8 bits, so -1 becomes 255, the value used as the
    // unset sequence marker.
    int64_t v;
    if (!get_number(obj, key, &v))
        return false;
    *value = (uint8_t)(uint64_t)v;
    return true;
}

const cJSON *iot_json_get_array(const cJSON *obj, const char *key)
{
    // The returned array is part of obj and lives only as long as obj.
    const cJSON *item = member(obj, key);
    return cJSON_IsArray(item) ? item : nullptr;
}
