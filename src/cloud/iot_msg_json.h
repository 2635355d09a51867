// The small JSON steps that every iot_msg class repeats: keys added only when set,
// texts copied into fixed fields, numbers read with their range kept. All texts
// go in and out through cJSON, which escapes them.
#pragma once

#include <cstddef>
#include <cstdint>

struct cJSON;

// Copies at most size - 1 characters of text (nullptr: empty) and terminates.
void iot_text_copy(char *field, size_t size, const char *text);

/* Printing */

// The text, whatever its length.
void iot_json_add_string(cJSON *obj, const char *key, const char *text);
// The text only when it is at least two bytes long (shorter texts count as unset).
void iot_json_add_text(cJSON *obj, const char *key, const char *text);
void iot_json_add_number(cJSON *obj, const char *key, double value);
// The number unless it holds the unset marker (IOT_SETTING_UNSET / _UNSET64).
void iot_json_add_int32_set(cJSON *obj, const char *key, int32_t value);
void iot_json_add_int64_set(cJSON *obj, const char *key, int64_t value);
// The text of a fixed field of size bytes, at most size characters: a field
// that lost its terminator is never read past its end.
void iot_json_add_field(cJSON *obj, const char *key, const char *field, size_t size);
// An array of the given texts (count of them), as "key".
void iot_json_add_text_array(cJSON *obj, const char *key, const char *const *texts, int count);
// Where a record's keys go: obj itself in the request form; in the reply form a
// new object "data" inside obj (nullptr and "cJson create object failed" logged
// when it cannot be made).
cJSON *iot_json_record_target(cJSON *obj, bool reply_form);

/* Reading: each returns true when the key is there with the right JSON type and
   leaves the output untouched otherwise. */

bool iot_json_get_text(const cJSON *obj, const char *key, char *field, size_t size);
// A JSON number as an integer of the type's range: fractions cut toward zero,
// values beyond the range clamped, NaN as 0.
bool iot_json_get_int32(const cJSON *obj, const char *key, int32_t *value);
bool iot_json_get_int64(const cJSON *obj, const char *key, int64_t *value);
bool iot_json_get_uint64(const cJSON *obj, const char *key, uint64_t *value);
// Numbers kept in 8 bits as the wire has them (300 becomes 44).
bool iot_json_get_uint8(const cJSON *obj, const char *key, uint8_t *value);
// The array under key, or nullptr.
const cJSON *iot_json_get_array(const cJSON *obj, const char *key);
