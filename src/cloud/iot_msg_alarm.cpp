// The alarm message: the list of alarms in a time range (with paging) and the
// source of one alarm, a picture carried as Base64 text in a 64 KiB buffer that
// the message owns.
#include "iot_msg_json.h"
#include "iot_msg_media.h"
#include "tk_base64.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace {

// Pointer-to-member rows let clear_body and read_body walk the fields by key instead of naming
// each one.
struct int64_key {
    const char *key;
    int64_t iot_msg_alarm::*field;
};

struct int32_key {
    const char *key;
    int32_t iot_msg_alarm::*field;
};

// Each of these fields is reset to IOT_SETTING_UNSET64 and read from the key of the same name.
const int64_key int64_keys[] = {
    {"start_time", &iot_msg_alarm::start_time}, {"end_time", &iot_msg_alarm::end_time},
    {"zone", &iot_msg_alarm::zone},             {"first", &iot_msg_alarm::first},
    {"remainder", &iot_msg_alarm::remainder},   {"base", &iot_msg_alarm::base},
    {"time", &iot_msg_alarm::time},
};

const int32_key int32_keys[] = {
    {"daylight", &iot_msg_alarm::daylight},
    {"cur_num", &iot_msg_alarm::cur_num},
    {"rem_num", &iot_msg_alarm::rem_num},
};

// Base64 makes 4 characters of every 3 bytes begun; the text and its terminator
// must fit the buffer, which holds the text of at most 49149 bytes.
bool source_fits(int length)
{
    // For example, 4 bytes need (6/3)*4+1 = 9 bytes of buffer, that is 8 characters and a
    // terminator. A negative length is refused before the sum is made.
    return length >= 0 && length <= IOT_MSG_SOURCE_MAX && ((size_t)length + 2) / 3 * 4 + 1 <= IOT_MSG_SOURCE_MAX;
}

// An empty list adds no "timer_list" key at all. Each entry becomes an object with keys "b" and
// "t", and b is written as a double.
void add_timer_list(cJSON *root, const std::vector<alarm_list_entry> &list)
{
    cJSON *array = list.empty() ? nullptr : cJSON_AddArrayToObject(root, "timer_list");
    if (!array)
        return;
    for (const alarm_list_entry &entry : list) {
        cJSON *item = cJSON_CreateObject();
        iot_json_add_number(item, "b", (double)entry.b);
        iot_json_add_number(item, "t", entry.t);
        cJSON_AddItemToArray(array, item);
    }
}

} // namespace

// source_ is null before clear_body runs, because clear_body hands source_ to tk_mem_free.
iot_msg_alarm::iot_msg_alarm() : iot_msg("alarm"), source_len_(0), source_(nullptr)
{
    clear_body();
    tk_log_debug("iot_msg_alarm constructor");
}

// Only the source buffer is freed here; the base destructor deletes the head.
iot_msg_alarm::~iot_msg_alarm()
{
    tk_log_debug("~iot_msg_alarm destructor");
    tk_mem_free(source_);
}

// The source buffer is released rather than kept, so the next set_source_data or parse allocates
// it again.
void iot_msg_alarm::clear_body()
{
    timer_list.clear();
    code[0] = '\0';
    for (const int64_key &k : int64_keys)
        this->*k.field = IOT_SETTING_UNSET64;
    for (const int32_key &k : int32_keys)
        this->*k.field = IOT_SETTING_UNSET;
    alarm_type = IOT_ALARM_TYPE_UNSET;
    sequence = 0;
    source_type[0] = '\0';
    tk_mem_free(source_);
    source_ = nullptr;
    source_len_ = 0;
}

int iot_msg_alarm::parse(const char *json)
{
    return parse_message(json);
}

const char *iot_msg_alarm::toString()
{
    return print_message("iot_msg_alarm toString....");
}

// Dropping the cache in reset_head makes the next toString print the cleared body.
int iot_msg_alarm::reset()
{
    clear_body();
    reset_head();
    return 0;
}

// The buffer is allocated once, at IOT_MSG_SOURCE_MAX bytes, and reused until clear_body frees it.
// It returns false only when that allocation fails.
bool iot_msg_alarm::source_buffer()
{
    if (!source_)
        source_ = static_cast<char *>(tk_mem_malloc(IOT_MSG_SOURCE_MAX));
    if (!source_)
        tk_log_error("malloc error");
    return source_ != nullptr;
}

// The data is encoded first and copied in only after every check passes, so a failure leaves the
// earlier source as it was. source_len_ counts the terminator: 3 bytes give 4 characters and a
// source_len_ of 5.
int iot_msg_alarm::set_source_data(const void *data, int length)
{
    size_t text_length = 0;
    char *text = nullptr;
    if (data && source_fits(length))
        text = tk_base64_encode(static_cast<const unsigned char *>(data), (size_t)length, &text_length);
    if (!text || !source_buffer()) {
        tk_log_error("failed.");
        tk_mem_free(text);
        return TK_ERR_FAIL;
    }
    memcpy(source_, text, text_length + 1);
    source_len_ = (int32_t)text_length + 1;
    tk_mem_free(text);
    return 0;
}

// sequence 0 and an unset alarm_type are left out. source_data is added only when the buffer holds
// text. Because this always returns true, printing depends only on the head.
bool iot_msg_alarm::add_body(cJSON *root)
{
    iot_json_add_text(root, "code", code);
    if (sequence != 0)
        iot_json_add_number(root, "sequence", sequence);
    iot_json_add_int64_set(root, "start_time", start_time);
    iot_json_add_int64_set(root, "end_time", end_time);
    if (alarm_type != IOT_ALARM_TYPE_UNSET)
        iot_json_add_number(root, "alarm_type", alarm_type);
    iot_json_add_int64_set(root, "zone", zone);
    iot_json_add_int32_set(root, "daylight", daylight);
    iot_json_add_int64_set(root, "first", first);
    iot_json_add_int64_set(root, "remainder", remainder);
    iot_json_add_int64_set(root, "base", base);
    iot_json_add_int32_set(root, "cur_num", cur_num);
    iot_json_add_int32_set(root, "rem_num", rem_num);
    iot_json_add_text(root, "source_type", source_type);
    add_timer_list(root, timer_list);
    iot_json_add_int64_set(root, "time", time);
    if (source_ && source_len_ != 0)
        iot_json_add_string(root, "source_data", source_);
    return true;
}

// Entries are appended to timer_list without clearing it first, so parsing into a message that is
// already in use adds to its list. An entry lacking "b" or "t" is skipped, and a missing array
// yields no entries.
void iot_msg_alarm::read_body(const cJSON *root)
{
    iot_json_get_text(root, "code", code, sizeof code);
    iot_json_get_uint8(root, "sequence", &sequence);
    iot_json_get_int32(root, "alarm_type", &alarm_type);
    for (const int64_key &k : int64_keys)
        iot_json_get_int64(root, k.key, &(this->*k.field));
    for (const int32_key &k : int32_keys)
        iot_json_get_int32(root, k.key, &(this->*k.field));
    iot_json_get_text(root, "source_type", source_type, sizeof source_type);

    const cJSON *item;
    cJSON_ArrayForEach(item, iot_json_get_array(root, "timer_list"))
    {
        alarm_list_entry entry;
        if (iot_json_get_uint64(item, "b", &entry.b) && iot_json_get_int32(item, "t", &entry.t))
            timer_list.push_back(entry);
    }
    for (const alarm_list_entry &entry : timer_list)
        tk_log_debug("iot_msg_alarm parse [m_alarm_list[time][type]]:[%lld][%d]", (long long)entry.b, (int)entry.t);

    // source_data is taken only as a string. As in set_source_data, source_len_ includes the
    // terminator.
    const cJSON *source = cJSON_GetObjectItemCaseSensitive(root, "source_data");
    if (cJSON_IsString(source) && source->valuestring && source_buffer()) {
        // A longer text is cut so that its terminator stays inside the buffer.
        iot_text_copy(source_, IOT_MSG_SOURCE_MAX, source->valuestring);
        source_len_ = (int32_t)strlen(source_) + 1;
        tk_log_debug("m_source_len:%d", (int)source_len_);
    }
}
