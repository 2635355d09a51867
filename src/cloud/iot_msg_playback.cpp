// Playback of stored recordings, asked for by a viewer ("local_playback") or over
// RTSP ("rtsp_playback"): one body, the list of recordings and the calendar of
// days that hold some, and the paging of those lists.
#include "iot_msg_json.h"
#include "iot_msg_media.h"
#include "iot_msg_media_names.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <cstdio>

namespace {

// Pairs a JSON key with a pointer to one 64-bit member of the body, so clear_body, add_body and
// read_body can walk the same tables instead of naming each field. A row added to times or paging
// is then cleared, printed and read by all three.
struct int64_key {
    const char *key;
    int64_t iot_msg_playback_body::*field;
};

using body = iot_msg_playback_body;

// The 64-bit numbers, in the order they are printed; "speed" and "mode" come
// between the two times and the rest, the 32-bit counts after them.
const int64_key times[] = {{"start_time", &body::start_time}, {"end_time", &body::end_time}};
// All five are reset to IOT_SETTING_UNSET64 by clear_body. add_body prints them after "code" and
// before the two counts.
const int64_key paging[] = {
    {"zone", &body::zone}, {"daylight", &body::daylight}, {"first", &body::first},
    {"remainder", &body::remainder}, {"base", &body::base},
};

// The same pairing for the 32-bit members, which only the counts table uses.
struct int32_key {
    const char *key;
    int32_t iot_msg_playback_body::*field;
};

const int32_key counts[] = {{"cur_num", &body::cur_num}, {"rem_num", &body::rem_num}};

// Each recording becomes an object with "b" and "e", passed through double, so a start of 100 and
// an end of 200 print as {"b":100,"e":200}. An empty list adds no "pvr_list" key at all rather
// than an empty array. So does a failed cJSON_AddArrayToObject.
void add_pvr_list(cJSON *root, const std::vector<pvr_entry> &list)
{
    cJSON *array = list.empty() ? nullptr : cJSON_AddArrayToObject(root, "pvr_list");
    if (!array)
        return;
    for (const pvr_entry &entry : list) {
        cJSON *item = cJSON_CreateObject();
        iot_json_add_number(item, "b", (double)entry.b);
        iot_json_add_number(item, "e", (double)entry.e);
        cJSON_AddItemToArray(array, item);
    }
}

// Works like add_pvr_list, with one object holding "t" per day. An empty calendar leaves the
// "calendar" key out.
void add_calendar(cJSON *root, const std::vector<uint64_t> &calendar)
{
    cJSON *array = calendar.empty() ? nullptr : cJSON_AddArrayToObject(root, "calendar");
    if (!array)
        return;
    for (uint64_t day : calendar) {
        cJSON *item = cJSON_CreateObject();
        iot_json_add_number(item, "t", (double)day);
        cJSON_AddItemToArray(array, item);
    }
}

} // namespace

// class_name_ keeps the pointer it is given and uses it in every log line. Both subclasses pass
// string literals, which outlive the object. clear_body runs here so that every field starts in
// its unset state before any parse or print.
iot_msg_playback_body::iot_msg_playback_body(const char *service, const char *class_name)
    : iot_msg(service), class_name_(class_name)
{
    clear_body();
    tk_log_debug("%s constructor", class_name_);
}

iot_msg_playback_body::~iot_msg_playback_body() = default;

// The two message classes differ only in the service name handed to iot_msg and in the name used
// in their logs.
iot_msg_playback::iot_msg_playback() : iot_msg_playback_body("local_playback", "iot_msg_playback") {}

iot_msg_rtsp_playback::iot_msg_rtsp_playback() : iot_msg_playback_body("rtsp_playback", "iot_msg_rtsp_playback") {}

// Puts each field back to its unset marker: lists empty, 64-bit numbers IOT_SETTING_UNSET64,
// counts IOT_SETTING_UNSET, both texts empty and sequence IOT_SEQUENCE_UNSET, which add_body
// checks before printing "sequence".
void iot_msg_playback_body::clear_body()
{
    pvr_list.clear();
    calendar.clear();
    for (const int64_key &k : times)
        this->*k.field = IOT_SETTING_UNSET64;
    for (const int64_key &k : paging)
        this->*k.field = IOT_SETTING_UNSET64;
    for (const int32_key &k : counts)
        this->*k.field = IOT_SETTING_UNSET;
    mode = 0;
    code[0] = '\0';
    speed[0] = '\0';
    sequence = IOT_SEQUENCE_UNSET;
}

// Returns whatever parse_message returns for the text.
int iot_msg_playback_body::parse(const char *json)
{
    return parse_message(json);
}

// The 64-byte buffer truncates the heading if the class name is long. The returned pointer is the
// one print_message gives back.
const char *iot_msg_playback_body::toString()
{
    char line[64];
    snprintf(line, sizeof line, "%s toString....", class_name_);
    return print_message(line);
}

// Clears the body before the head and always returns 0.
int iot_msg_playback_body::reset()
{
    clear_body();
    reset_head();
    return 0;
}

// The key order is fixed: the two times, speed, mode, code, the five paging numbers, the two
// counts, sequence, then the two lists. If the mode has no name in iot_play_mode_names, that is
// only logged, and the method still returns true.
bool iot_msg_playback_body::add_body(cJSON *root)
{
    for (const int64_key &k : times)
        iot_json_add_int64_set(root, k.key, this->*k.field);
    iot_json_add_text(root, "speed", speed);
    if (!iot_json_add_named(root, "mode", iot_play_mode_names, mode))
        tk_log_info("Not support this play_mode .");
    iot_json_add_text(root, "code", code);
    for (const int64_key &k : paging)
        iot_json_add_int64_set(root, k.key, this->*k.field);
    for (const int32_key &k : counts)
        iot_json_add_int32_set(root, k.key, this->*k.field);
    if (sequence != IOT_SEQUENCE_UNSET)
        iot_json_add_number(root, "sequence", sequence);
    add_pvr_list(root, pvr_list);
    add_calendar(root, calendar);
    return true;
}

// A key that is missing leaves its field unchanged. The two lists are appended to, not replaced,
// so a body that is reused needs reset or clear_body before the next read, or old entries stay.
void iot_msg_playback_body::read_body(const cJSON *root)
{
    for (const int64_key &k : times)
        iot_json_get_int64(root, k.key, &(this->*k.field));
    for (const int64_key &k : paging)
        iot_json_get_int64(root, k.key, &(this->*k.field));
    for (const int32_key &k : counts)
        iot_json_get_int32(root, k.key, &(this->*k.field));
    iot_json_get_text(root, "speed", speed, sizeof speed);
    iot_json_get_text(root, "code", code, sizeof code);
    // sequence is read as an 8-bit number.
    iot_json_get_uint8(root, "sequence", &sequence);
    // A missing or unknown mode is only logged at debug level, and reading goes on.
    if (!iot_json_get_named(root, "mode", iot_play_mode_names, &mode))
        tk_log_debug("%s parse resolution failed!", class_name_);

    const cJSON *item;
    // If "pvr_list" is absent, the array is null and cJSON_ArrayForEach runs no iterations. An
    // item is kept only when both "b" and "e" read, so {"b":5} alone is dropped.
    cJSON_ArrayForEach(item, iot_json_get_array(root, "pvr_list"))
    {
        pvr_entry entry;
        if (iot_json_get_uint64(item, "b", &entry.b) && iot_json_get_uint64(item, "e", &entry.e))
            pvr_list.push_back(entry);
    }
    // Calendar items without "t" are skipped.
    cJSON_ArrayForEach(item, iot_json_get_array(root, "calendar"))
    {
        uint64_t day;
        if (iot_json_get_uint64(item, "t", &day))
            calendar.push_back(day);
    }
    // Only the start "b" of each recording is logged.
    for (const pvr_entry &entry : pvr_list)
        tk_log_debug("%s parse [m_time_list[m_start_time][m_end_time]]:[%lld]", class_name_, (long long)entry.b);
    for (size_t i = 0; i < calendar.size(); i++)
        tk_log_debug("%s parse m_calendar_list[%d]:[%lld]", class_name_, (int)i, (long long)calendar[i]);
}
