// Steps the record readers and printers share (private to iot_msg_record_*.cpp):
// keys marked by a uint8 flag (set only when exactly 1) or by a mask bit, and
// codes that travel as the texts of a converter.
#pragma once

#include "iot_msg_json.h"

#include <cjson/cJSON.h>

#include <cstdint>

namespace iot_rec {

using name_fn = const char *(*)(int);
using from_name_fn = int (*)(const char *);

inline bool is_set(uint8_t flag)
{
    return flag == 1;
}

inline bool get_number(const cJSON *obj, const char *key, uint8_t *value)
{
    return iot_json_get_uint8(obj, key, value);
}

inline bool get_number(const cJSON *obj, const char *key, int32_t *value)
{
    return iot_json_get_int32(obj, key, value);
}

// A text key turned into its code; false (code untouched) when the key is missing.
// Every converter text is short, so a cut text can never match one by mistake.
inline bool get_code(const cJSON *obj, const char *key, from_name_fn from_name, int32_t *code)
{
    char text[64];
    if (!iot_json_get_text(obj, key, text, sizeof text))
        return false;
    *code = from_name(text);
    return true;
}

// The key's value, and its flag set, when the key is there.
template <typename V> void get_flagged(const cJSON *obj, const char *key, uint8_t *flag, V *value)
{
    if (get_number(obj, key, value))
        *flag = 1;
}

inline void get_flagged_code(const cJSON *obj, const char *key, from_name_fn from_name, uint8_t *flag, int32_t *code)
{
    if (get_code(obj, key, from_name, code))
        *flag = 1;
}

template <typename M> void mark(M *mask, unsigned bit, bool found)
{
    if (found)
        *mask = (M)(*mask | bit);
}

template <typename V> void put_number(cJSON *obj, const char *key, bool present, V value)
{
    if (present)
        iot_json_add_number(obj, key, value);
}

// A converter's answer for an unknown code may be no text; the key then holds "".
inline void put_code(cJSON *obj, const char *key, bool present, name_fn name, int32_t code)
{
    if (present)
        iot_json_add_string(obj, key, name(code));
}

// The option array of the converter's texts for the codes 0 .. count - 1.
inline void put_name_array(cJSON *obj, const char *key, name_fn name, int count)
{
    const char *texts[16];
    int n = count < 16 ? count : 16;
    for (int i = 0; i < n; i++)
        texts[i] = name(i);
    iot_json_add_text_array(obj, key, texts, n);
}

} // namespace iot_rec
