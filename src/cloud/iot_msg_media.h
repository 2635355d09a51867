// The media and alarm messages: live view, talk-back, pre-event recording, local
// and RTSP playback, and the alarm list and source queries. Fields are public and
// set by the creator before toString; each holds its unset value until then.
#pragma once

#include "iot_msg.h"

#include <cstdint>
#include <vector>

#define IOT_MSG_SOURCE_MAX 65536 // the alarm source buffer, terminator included

// Unset values of the fields that do not use the marker of iot_msg.h.
#define IOT_LIVE_RESOLUTION_UNSET 9
#define IOT_SEQUENCE_UNSET 255 // all but the alarm message, whose unset sequence is 0
#define IOT_ALARM_TYPE_UNSET 4

// "resolution": 4 "1080", 2 "720", 1 "480"; unset 9.
class iot_msg_live : public iot_msg {
public:
    iot_msg_live();
    ~iot_msg_live() override;
    int parse(const char *json) override;
    const char *toString() override;
    int reset() override;

    int32_t resolution;
    uint8_t sequence; // unset 255
    char code[32];

protected:
    bool add_body(cJSON *root) override;
    void read_body(const cJSON *root) override;

private:
    void clear_body();
};

// "mode": 1 "TALK", 2 "TALKBACK"; unset 0.
class iot_msg_speaker : public iot_msg {
public:
    iot_msg_speaker();
    ~iot_msg_speaker() override;
    int parse(const char *json) override;
    const char *toString() override;
    int reset() override;

    int32_t mode;
    uint8_t sequence; // unset 255
    char code[32];

protected:
    bool add_body(cJSON *root) override;
    void read_body(const cJSON *root) override;

private:
    void clear_body();
};

class iot_msg_pre_event_record : public iot_msg {
public:
    iot_msg_pre_event_record();
    ~iot_msg_pre_event_record() override;
    int parse(const char *json) override;
    const char *toString() override;
    int reset() override;

    uint8_t sequence;   // unset 255
    int32_t resolution; // unset 0; printed as for live, never parsed
    char code[32];

protected:
    bool add_body(cJSON *root) override;
    void read_body(const cJSON *root) override;

private:
    void clear_body();
};

struct pvr_entry {
    uint64_t b; // begin
    uint64_t e; // end
};

// The body that local playback and RTSP playback share; only the service name and
// the log texts differ.
class iot_msg_playback_body : public iot_msg {
public:
    ~iot_msg_playback_body() override;
    int parse(const char *json) override;
    const char *toString() override;
    int reset() override;

    std::vector<pvr_entry> pvr_list;
    std::vector<uint64_t> calendar;
    int64_t start_time, end_time; // 64-bit marker when unset, as the four below
    int64_t zone, daylight;
    int64_t first, remainder, base; // paging of a list
    int32_t cur_num, rem_num;       // marker when unset
    int32_t mode;                   // 1 "VIDEO", 2 "IFARME"; unset 0
    char code[32];
    char speed[32]; // "1.0x"
    uint8_t sequence; // unset 255

protected:
    iot_msg_playback_body(const char *service, const char *class_name);
    bool add_body(cJSON *root) override;
    void read_body(const cJSON *root) override;

private:
    void clear_body();
    const char *class_name_;
};

class iot_msg_playback : public iot_msg_playback_body {
public:
    iot_msg_playback();
};

class iot_msg_rtsp_playback : public iot_msg_playback_body {
public:
    iot_msg_rtsp_playback();
};

struct alarm_list_entry {
    uint64_t b; // time
    int32_t t;  // type
};

class iot_msg_alarm : public iot_msg {
public:
    iot_msg_alarm();
    ~iot_msg_alarm() override;
    int parse(const char *json) override;
    const char *toString() override;
    int reset() override;

    // Base64 of data into the source buffer. 0; 16 ("failed.") for null data, a
    // negative length, or data whose Base64 text and terminator would not fit the
    // buffer (more than 49149 bytes), or when encoding fails: the message is then
    // unchanged.
    int set_source_data(const void *data, int length);
    // The Base64 text held ("" when none) and its stored length (text + 1, 0 when none).
    const char *source_data() const { return source_ ? source_ : ""; }
    int32_t source_length() const { return source_len_; }

    std::vector<alarm_list_entry> timer_list;
    char code[32];
    int64_t start_time, end_time; // 64-bit marker when unset
    int32_t alarm_type;           // unset 4
    uint8_t sequence;             // unset 0
    int64_t zone;                 // 64-bit marker
    int32_t daylight;             // marker
    int64_t first, remainder, base;
    int32_t cur_num, rem_num;
    char source_type[16];
    int64_t time;

protected:
    bool add_body(cJSON *root) override;
    void read_body(const cJSON *root) override;

private:
    void clear_body();
    bool source_buffer(); // allocates the buffer when missing; false when it cannot
    int32_t source_len_;
    char *source_; // IOT_MSG_SOURCE_MAX bytes once used
};
