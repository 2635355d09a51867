// iot_msg: the one message type that carries a command or a reply between the
// transports (cloud, viewers, RTSP playback, the web program over the local RPC)
// and the application. One subclass per service; each can be filled field by
// field, printed once as JSON and rebuilt from such a text. This header holds the
// base, its head, the factory, the service names and the command list.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;
struct tk_list;

// Unset marker of numeric fields (0xFFFEDCBB); 64-bit fields hold it widened.
#define IOT_SETTING_UNSET (-74565)
#define IOT_SETTING_UNSET64 ((int64_t)-74565)

#define IOT_MSG_TEXT_MAX 32 // head texts: at most 31 characters

// Service numbers (create_iot_msg, iot_msg_service_name).
enum iot_msg_service {
    IOT_MSG_LIVE = 0,
    IOT_MSG_PLAYBACK = 1,
    IOT_MSG_SPEAKER = 2,
    IOT_MSG_SETTING = 3,
    IOT_MSG_ALARM = 4,
    IOT_MSG_PREBUFFER = 5,
    IOT_MSG_RTSP_PLAYBACK = 6,
};

struct iot_msg_head {
    char service_type[IOT_MSG_TEXT_MAX];
    char msg_id[IOT_MSG_TEXT_MAX];
    char aux_id[IOT_MSG_TEXT_MAX];   // stored, never written to JSON
    char aux_kind[IOT_MSG_TEXT_MAX]; // stored, never written to JSON
    char aux_code[IOT_MSG_TEXT_MAX]; // stored, never written to JSON
    char ver[IOT_MSG_TEXT_MAX];
    int32_t cmd; // command code, 0 = none
    int32_t rsp; // reply code, 0 = none
    uint8_t channel;
};

// Messages are built on one thread and then handed on; the creator owns one until
// it hands it over, and deletes it with delete.
class iot_msg {
public:
    // Every message carries its class's service name from the start.
    explicit iot_msg(const char *service);
    virtual ~iot_msg();
    iot_msg(const iot_msg &) = delete;
    iot_msg &operator=(const iot_msg &) = delete;

    // Fills head and body from a JSON text: 0, or 16 when the text is not JSON.
    virtual int parse(const char *json) = 0;
    // Head and body as formatted JSON, printed once and cached until reset; an
    // empty text when the message cannot be printed. Valid while the message lives.
    virtual const char *toString() = 0;
    // Body back to its unset values, head emptied (channel kept), a new msg_id.
    virtual int reset() { return 0; }
    virtual char *get_msg_id();
    virtual int set_msg_id(const char *id);
    virtual iot_msg_head *get_msg_head();

    // ("03", "MD031", "00000000") from every sender; a request gives its command
    // code and rsp 0, a reply cmd 0 and its reply code. 0, or -1 (head unchanged)
    // for a null text.
    int set_msg_head(const char *aux_kind, const char *aux_code, const char *aux_id, int cmd, int rsp,
                     uint8_t channel);
    int set_msg_head(const char *service, const char *aux_kind, const char *aux_code, const char *aux_id, int cmd,
                     int rsp, uint8_t channel);

protected:
    // The printing frame every subclass shares: the cache, the head, then
    // add_body(root) unless it returns false (the message then prints empty).
    const char *print_message(const char *debug_line);
    virtual bool add_body(cJSON *root) = 0;
    // The parsing frame: JSON check, head, then read_body(root).
    int parse_message(const char *json);
    virtual void read_body(const cJSON *root) = 0;
    // The head part of reset: texts and codes emptied, channel kept, new msg_id,
    // cached text dropped, "reset." logged.
    void reset_head();

    iot_msg_head *head;
    std::string cached_text;
};

// Service name of a number, or nullptr above 6.
const char *iot_msg_service_name(int service);
// An empty message of the service's class; nullptr ("Not support service_type.")
// for a number outside the table.
iot_msg *create_iot_msg(int service);
// An empty message of the class named by the text's "service_type" (the caller then
// calls parse with the same text); nullptr when the text is not JSON, has no
// "service_type" or names no service.
iot_msg *create_iot_msg(const char *json);

// Head keys in and out of a JSON object.
int parse_json_head(const cJSON *root, iot_msg_head *head);
// 0, or -1 when neither cmd nor rsp has a name (the other keys are still added).
int json_head_to_string(cJSON *root, const iot_msg_head *head);

// The command list: codes and their names, in registration order; built once by
// iot_msg_cmd_list_init before other threads use it, read without a lock after.
extern tk_list *s_msg_cmd_list;
void iot_msg_cmd_list_init(void);
int iot_msg_cmd_list_add(int code, const char *name);
// The first registered name of a code, or nullptr.
const char *iot_msg_cmd_name(int code);
// The code of the first node with that name; 0 when none.
int iot_msg_cmd_code(const char *name);
int iot_msg_cmd_name_to_json(cJSON *root, int code);
int iot_msg_rsp_name_to_json(cJSON *root, int code);

// 19 characters from the local time to the millisecond plus a per-millisecond
// counter; unique across threads. buffer holds 32 bytes.
char *iot_msg_make_msg_id(char *buffer);
