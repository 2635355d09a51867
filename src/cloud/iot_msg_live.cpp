// The small media messages: live view, talk-back and pre-event recording. Each
// carries a code text, a sequence number and one named value.
#include "iot_msg_json.h"
#include "iot_msg_media.h"
#include "iot_msg_media_names.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

namespace {

// 255 is the unset marker, so a real sequence of 255 is never printed.
void add_sequence(cJSON *root, uint8_t sequence)
{
    if (sequence != IOT_SEQUENCE_UNSET)
        iot_json_add_number(root, "sequence", sequence);
}

// A value that has no name, such as 3, adds no key and logs at info level.
void add_resolution(cJSON *root, int32_t resolution)
{
    if (!iot_json_add_named(root, "resolution", iot_resolution_names, resolution))
        tk_log_info("Not support this resolution .");
}

// Both reads ignore failure. A missing or wrong-typed key leaves code or sequence as clear_body or
// an earlier parse left it, and a long code is cut to size - 1 characters.
void read_code_sequence(const cJSON *root, char *code, size_t size, uint8_t *sequence)
{
    iot_json_get_text(root, "code", code, size);
    iot_json_get_uint8(root, "sequence", sequence);
}

} // namespace

/* Live view */

iot_msg_live::iot_msg_live() : iot_msg("live")
{
    // Fields start unset, so toString on a fresh object prints only the keys the creator set.
    clear_body();
    tk_log_debug("iot_msg_live constructor");
}

iot_msg_live::~iot_msg_live()
{
    tk_log_debug("~iot_msg_live destructor");
}

int iot_msg_live::parse(const char *json)
{
    return parse_message(json);
}

const char *iot_msg_live::toString()
{
    return print_message("IotLive toString....");
}

void iot_msg_live::clear_body()
{
    // 9 is IOT_LIVE_RESOLUTION_UNSET, which add_body checks before printing.
    resolution = IOT_LIVE_RESOLUTION_UNSET;
    sequence = IOT_SEQUENCE_UNSET;
    code[0] = '\0';
}

int iot_msg_live::reset()
{
    clear_body();
    reset_head();
    return 0;
}

bool iot_msg_live::add_body(cJSON *root)
{
    // Keys print in the order resolution, code, sequence, and code only when it has two or more
    // characters.
    if (resolution != IOT_LIVE_RESOLUTION_UNSET)
        add_resolution(root, resolution);
    iot_json_add_text(root, "code", code);
    add_sequence(root, sequence);
    return true;
}

void iot_msg_live::read_body(const cJSON *root)
{
    // An absent key counts as success and leaves resolution unchanged. The error is logged only
    // for a key that is not a string or names no known resolution, such as "360".
    if (!iot_json_get_named(root, "resolution", iot_resolution_names, &resolution))
        tk_log_error("iot_msg_live parse resolution failed!");
    read_code_sequence(root, code, sizeof code, &sequence);
}

/* Talk-back */

iot_msg_speaker::iot_msg_speaker() : iot_msg("speaker")
{
    clear_body();
    tk_log_debug("iot_msg_speaker constructor");
}

iot_msg_speaker::~iot_msg_speaker()
{
    tk_log_debug("~iot_msg_speaker destructor");
}

int iot_msg_speaker::parse(const char *json)
{
    return parse_message(json);
}

const char *iot_msg_speaker::toString()
{
    return print_message("IotSpeaker toString....");
}

void iot_msg_speaker::clear_body()
{
    // 0 has no entry in iot_talk_mode_names, so an unset mode prints no "mode" key.
    mode = 0;
    sequence = IOT_SEQUENCE_UNSET;
    code[0] = '\0';
}

int iot_msg_speaker::reset()
{
    clear_body();
    reset_head();
    return 0;
}

bool iot_msg_speaker::add_body(cJSON *root)
{
    // For the unset mode 0 this also logs at info level, since there is no name to add.
    if (!iot_json_add_named(root, "mode", iot_talk_mode_names, mode))
        tk_log_info("Not support this mode .");
    add_sequence(root, sequence);
    iot_json_add_text(root, "code", code);
    return true;
}

void iot_msg_speaker::read_body(const cJSON *root)
{
    if (!iot_json_get_named(root, "mode", iot_talk_mode_names, &mode))
        tk_log_error("iot_msg_speaker parse resolution failed!");
    read_code_sequence(root, code, sizeof code, &sequence);
}

/* Pre-event recording */

iot_msg_pre_event_record::iot_msg_pre_event_record() : iot_msg("prebuffer")
{
    clear_body();
    tk_log_debug("iot_msg_pre_event_record constructor");
}

iot_msg_pre_event_record::~iot_msg_pre_event_record() = default;

int iot_msg_pre_event_record::parse(const char *json)
{
    return parse_message(json);
}

const char *iot_msg_pre_event_record::toString()
{
    return print_message("IotLive toString....");
}

void iot_msg_pre_event_record::clear_body()
{
    sequence = IOT_SEQUENCE_UNSET;
    // 0 has no name in iot_resolution_names, so unless the creator sets it, add_body adds no
    // "resolution" key and logs at info level.
    resolution = 0;
    code[0] = '\0';
}

int iot_msg_pre_event_record::reset()
{
    clear_body();
    reset_head();
    return 0;
}

bool iot_msg_pre_event_record::add_body(cJSON *root)
{
    // Unlike live view, there is no unset check here, so every call looks the value up.
    add_resolution(root, resolution);
    iot_json_add_text(root, "code", code);
    add_sequence(root, sequence);
    return true;
}

// No sender sets the resolution of a pre-event record, so it is never read.
void iot_msg_pre_event_record::read_body(const cJSON *root)
{
    read_code_sequence(root, code, sizeof code, &sequence);
}
