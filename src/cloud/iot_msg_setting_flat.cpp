// The flat settings of a "setting" message and its timer list. One table walks
// the flat fields in their JSON order for unsetting, printing and reading, so the
// three can never disagree on a key.
#include "iot_msg_json.h"
#include "iot_msg_setting_body.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// NUM picks FLAT_I64 only for int64_t members and FLAT_I32 for all others, which are then written
// through int32_t pointers, so every other numeric member must be exactly int32-sized.
enum flat_kind { FLAT_TEXT, FLAT_I32, FLAT_I64, FLAT_LIST };

// One row per JSON key. Texts and numbers are found by offset within iot_setting_flat, lists by a
// pointer to a member of iot_msg_setting, and the fields a row does not use are zero.
struct flat_field {
    const char *key;
    flat_kind kind;
    size_t offset; // in iot_setting_flat (texts and numbers)
    size_t size;   // texts: the field width
    std::vector<std::string> iot_msg_setting::*list;
};

// The width comes from sizeof the member, so a text row always clears, reads and prints exactly
// its own array.
#define TEXT(key, f) {key, FLAT_TEXT, offsetof(iot_setting_flat, f), sizeof(iot_setting_flat::f), nullptr}
#define NUM(key, f)                                                                                                  \
    {key, std::is_same<decltype(iot_setting_flat::f), int64_t>::value ? FLAT_I64 : FLAT_I32,                          \
     offsetof(iot_setting_flat, f), 0, nullptr}
#define LIST(key, f) {key, FLAT_LIST, 0, 0, &iot_msg_setting::f}

// Row order is the JSON output order of iot_setting_flat_print. Adding a row here is enough for
// unset, print and read to handle the new key.
const flat_field flat_fields[] = {
    TEXT("code", code),
    TEXT("old_password", old_password),
    TEXT("new_password", new_password),
    NUM("access_mode", access_mode),
    NUM("image_inversion", image_inversion),
    NUM("tf_format", tf_format),
    NUM("tf_inserted", tf_inserted),
    NUM("total_space", total_space),
    NUM("free_space", free_space),
    NUM("ptz_type", ptz_type),
    NUM("ptz_x_max", ptz_x_max),
    NUM("ptz_y_max", ptz_y_max),
    NUM("ptz_x_def", ptz_x_def),
    NUM("ptz_y_def", ptz_y_def),
    NUM("wifi_2.4G", wifi_2_4G),
    NUM("wifi_5G", wifi_5G),
    NUM("wifi_ap_max", wifi_ap_max),
    NUM("enthnet", enthnet),
    NUM("ir_cut_mode", ir_cut_mode),
    NUM("speaker", speaker),
    NUM("mic", mic),
    NUM("wide_dynamic_level", wide_dynamic_level),
    NUM("white_light_level", white_light_level),
    LIST("video_enc_type", video_enc_type),
    NUM("video_stream_max_num", video_stream_max_num),
    LIST("video_resolution", video_resolution),
    NUM("video_enc_vbr", video_enc_vbr),
    LIST("audio_enc_type", audio_enc_type),
    NUM("audio_channel_num", audio_channel_num),
    LIST("audio_sample_rate", audio_sample_rate),
    NUM("audio_bit_depth", audio_bit_depth),
    NUM("audio_bit_rate", audio_bit_rate),
    NUM("ptz_x", ptz_x),
    NUM("ptz_y", ptz_y),
    NUM("cruise_mode", cruise_mode),
    NUM("cruise_interval", cruise_interval),
    NUM("cruise_start_time", cruise_start_time),
    NUM("cruise_end_time", cruise_end_time),
    NUM("timer_enable", timer_enable),
    NUM("timer_count", timer_count),
    TEXT("timer_repeat", timer_repeat),
    NUM("md_enable", md_enable),
    NUM("md_level", md_level),
    TEXT("ssid", ssid),
    TEXT("password", password),
    NUM("speaker_volume", speaker_volume),
    NUM("mic_volume", mic_volume),
    NUM("wdr_enable", wdr_enable),
    NUM("mic_switch", mic_switch),
};

#undef TEXT
#undef NUM
#undef LIST

char *field_of(iot_msg_setting *msg, const flat_field &f)
{
    // The static_cast reaches the iot_setting_flat base of msg before the offset is added, so
    // offsets taken with offsetof on iot_setting_flat stay correct within the derived object.
    return reinterpret_cast<char *>(static_cast<iot_setting_flat *>(msg)) + f.offset;
}

const char *field_of(const iot_msg_setting *msg, const flat_field &f)
{
    return reinterpret_cast<const char *>(static_cast<const iot_setting_flat *>(msg)) + f.offset;
}

// A fixed text, bounded by its field even without a terminator.
std::string bounded(const char *text, size_t size)
{
    // strnlen stops at size, so a field filled to its width with no terminator yields exactly size
    // characters and nothing past the array.
    return std::string(text, strnlen(text, size));
}

void add_strings(cJSON *obj, const char *key, const std::vector<std::string> &texts)
{
    cJSON *array = cJSON_AddArrayToObject(obj, key);
    // If the array cannot be added, nothing is written. Otherwise the strings are added in vector
    // order.
    for (size_t i = 0; array && i < texts.size(); i++)
        cJSON_AddItemToArray(array, cJSON_CreateString(texts[i].c_str()));
}

void read_strings(const cJSON *root, const char *key, std::vector<std::string> *texts)
{
    const cJSON *item;
    // When iot_json_get_array gives null, the loop runs zero times. Elements are appended, so the
    // vector must be emptied beforehand, as iot_setting_flat_unset does.
    cJSON_ArrayForEach(item, iot_json_get_array(root, key))
    {
        if (cJSON_IsString(item) && item->valuestring)
            texts->push_back(item->valuestring);
    }
}

/* Timer list */

void timer_entry_print(cJSON *array, const iot_timer_entry &t)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return;
    cJSON_AddItemToArray(array, obj);
    // s and e go out as doubles, which hold them exactly up to 2^53.
    iot_json_add_number(obj, "s", (double)t.s);
    iot_json_add_number(obj, "e", (double)t.e);
    cJSON *repeat = cJSON_AddArrayToObject(obj, "r");
    for (int i = 0; repeat && i < IOT_TIMER_REPEATS; i++) {
        // Each repeat slot is read bounded by its width. Slots left empty by a zeroed entry fail
        // the length test and are dropped.
        std::string day = bounded(t.r[i], sizeof t.r[i]);
        if (day.size() >= 2) // shorter texts count as unset
            cJSON_AddItemToArray(repeat, cJSON_CreateString(day.c_str()));
    }
    iot_json_add_field(obj, "on_off", t.on_off, sizeof t.on_off);
}

void timer_list_print(cJSON *obj, const std::vector<iot_timer_entry> &list)
{
    // An empty list writes no "timer_list" key at all, rather than an empty array.
    if (list.empty())
        return;
    cJSON *array = cJSON_AddArrayToObject(obj, "timer_list");
    for (size_t i = 0; array && i < list.size(); i++)
        timer_entry_print(array, list[i]);
}

// An element needs "s", "e" and "on_off": without them it says nothing usable
// and is skipped.
bool timer_entry_read(const cJSON *item, iot_timer_entry *t)
{
    // The checks short-circuit, so once one of s, e or on_off fails the later ones are not read.
    // The caller discards t in that case.
    if (!iot_json_get_uint64(item, "s", &t->s) || !iot_json_get_uint64(item, "e", &t->e) ||
        !iot_json_get_text(item, "on_off", t->on_off, sizeof t->on_off)) {
        tk_log_error("timer_list element without s, e or on_off skipped");
        return false;
    }
    tk_log_debug("parse [m_alarm_list:[%lld]-[%lld],[%s]", (long long)t->s, (long long)t->e, t->on_off);
    int slot = 0;
    const cJSON *day;
    // Up to IOT_TIMER_REPEATS days are read in order into successive slots. A missing "r" leaves
    // every slot as the zeroed entry had it.
    cJSON_ArrayForEach(day, iot_json_get_array(item, "r"))
    {
        if (slot == IOT_TIMER_REPEATS)
            break;
        // A non-string day still takes a slot. That slot stays empty and is dropped when printed.
        if (cJSON_IsString(day) && day->valuestring)
            iot_text_copy(t->r[slot], sizeof t->r[slot], day->valuestring);
        tk_log_debug("parse m_alarm_list repeat weekday[%d][%s]", slot, t->r[slot]);
        slot++;
    }
    return true;
}

void timer_list_read(const cJSON *root, std::vector<iot_timer_entry> *list)
{
    const cJSON *item;
    cJSON_ArrayForEach(item, iot_json_get_array(root, "timer_list"))
    {
        // Zero-initialised so that unread repeat slots are empty. Only entries that pass
        // timer_entry_read are appended, after any already in the list.
        iot_timer_entry t{};
        if (timer_entry_read(item, &t))
            list->push_back(t);
    }
}

} // namespace

void iot_setting_flat_unset(iot_msg_setting *msg)
{
    // Every row is reset to its unset form: texts are zero-filled to their width, numbers get the
    // unset marker of their width, and lists are emptied.
    for (const flat_field &f : flat_fields) {
        char *p = field_of(msg, f);
        switch (f.kind) {
        case FLAT_TEXT:
            memset(p, 0, f.size);
            break;
        case FLAT_I32:
            *reinterpret_cast<int32_t *>(p) = IOT_SETTING_UNSET;
            break;
        case FLAT_I64:
            *reinterpret_cast<int64_t *>(p) = IOT_SETTING_UNSET64;
            break;
        case FLAT_LIST:
            (msg->*f.list).clear();
            break;
        }
    }
    // The timer list is not in the table, so it is cleared here separately.
    msg->timer_list.clear();
}

void iot_setting_flat_print(cJSON *obj, const iot_msg_setting *msg)
{
    // The timer list is printed first, then the rows in table order.
    timer_list_print(obj, msg->timer_list);
    for (const flat_field &f : flat_fields) {
        const char *p = field_of(msg, f);
        switch (f.kind) {
        case FLAT_TEXT:
            // Texts are printed bounded by their width, so a full field without a terminator does
            // not run into the next member.
            iot_json_add_text(obj, f.key, bounded(p, f.size).c_str());
            break;
        case FLAT_I32:
            iot_json_add_int32_set(obj, f.key, *reinterpret_cast<const int32_t *>(p));
            break;
        case FLAT_I64:
            iot_json_add_int64_set(obj, f.key, *reinterpret_cast<const int64_t *>(p));
            break;
        case FLAT_LIST:
            // An empty list writes no key, the same as timer_list_print.
            if (!(msg->*f.list).empty())
                add_strings(obj, f.key, msg->*f.list);
            break;
        }
    }
}

void iot_setting_flat_read(const cJSON *root, iot_msg_setting *msg)
{
    // Each row is read from root under its key. Lists and the timer list are appended to, so
    // iot_setting_flat_unset has to run first or earlier content stays mixed in.
    for (const flat_field &f : flat_fields) {
        char *p = field_of(msg, f);
        switch (f.kind) {
        case FLAT_TEXT:
            iot_json_get_text(root, f.key, p, f.size);
            break;
        case FLAT_I32:
            iot_json_get_int32(root, f.key, reinterpret_cast<int32_t *>(p));
            break;
        case FLAT_I64:
            iot_json_get_int64(root, f.key, reinterpret_cast<int64_t *>(p));
            break;
        case FLAT_LIST:
            read_strings(root, f.key, &(msg->*f.list));
            break;
        }
    }
    timer_list_read(root, &msg->timer_list);
}
