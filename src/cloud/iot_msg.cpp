// The iot_msg base: head, the printing and parsing frames, and the head's JSON keys.
#include "iot_msg.h"

#include "iot_msg_json.h"
#include "tk_json.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <cstring>

// The head is allocated value-initialised, so every text starts empty and every code starts at 0.
// The msg_id is made here, so a message has an id before any field is set.
iot_msg::iot_msg(const char *service) : head(new iot_msg_head())
{
    iot_text_copy(head->service_type, sizeof head->service_type, service);
    iot_msg_make_msg_id(head->msg_id);
}

// The head belongs to this message alone, because copying is deleted, so deleting it once here is
// enough.
iot_msg::~iot_msg()
{
    delete head;
}

char *iot_msg::get_msg_id()
{
    return head->msg_id;
}

int iot_msg::set_msg_id(const char *id)
{
    iot_text_copy(head->msg_id, sizeof head->msg_id, id);
    return 0;
}

iot_msg_head *iot_msg::get_msg_head()
{
    return head;
}

// Any null text, or a missing head, returns -1 before anything is written. Otherwise ver is always
// set to "1.0", while service_type and msg_id keep what the constructor gave them.
int iot_msg::set_msg_head(const char *aux_kind, const char *aux_code, const char *aux_id, int cmd, int rsp,
                          uint8_t channel)
{
    if (!aux_kind || !aux_code || !aux_id || !head) {
        tk_log_error("set_msg_head failed, params error.");
        return -1;
    }
    iot_text_copy(head->aux_kind, sizeof head->aux_kind, aux_kind);
    iot_text_copy(head->aux_code, sizeof head->aux_code, aux_code);
    iot_text_copy(head->aux_id, sizeof head->aux_id, aux_id);
    iot_text_copy(head->ver, sizeof head->ver, "1.0");
    head->cmd = cmd;
    head->rsp = rsp;
    head->channel = channel;
    return 0;
}

// The service text is ignored and the call goes on to the other overload, so service_type stays as
// the constructor set it.
int iot_msg::set_msg_head(const char *, const char *aux_kind, const char *aux_code, const char *aux_id, int cmd,
                          int rsp, uint8_t channel)
{
    return set_msg_head(aux_kind, aux_code, aux_id, cmd, rsp, channel);
}

// After one successful print the cached text is returned unchanged, so fields set later only show
// up once reset_head clears the cache. On every failure path the cache is still empty, so an empty
// text is returned and the next call tries again. The same happens when add_body returns false.
const char *iot_msg::print_message(const char *debug_line)
{
    tk_log_debug("%s", debug_line);
    if (!cached_text.empty()) {
        tk_log_debug("ToString is readly, return....");
        return cached_text.c_str();
    }
    cJSON *root = cJSON_CreateObject();
    if (!root) {
        tk_log_error("cJSON_CreateObject failed.");
        return cached_text.c_str();
    }
    if (json_head_to_string(root, head) != 0) {
        tk_log_error("json_head_to_string failed.");
        cJSON_Delete(root);
        return cached_text.c_str();
    }
    if (add_body(root)) {
        char *text = cJSON_Print(root);
        if (text) {
            cached_text = text;
            cJSON_free(text);
        }
    }
    cJSON_Delete(root);
    return cached_text.c_str();
}

// A null text fails without parsing. The head's result is not checked, and read_body always runs
// once the text is JSON.
int iot_msg::parse_message(const char *json)
{
    cJSON *root = json ? tk_json_parse(json) : nullptr;
    if (!root) {
        tk_log_error("cJSON_Parse get root failed.");
        return TK_ERR_FAIL;
    }
    parse_json_head(root, head);
    read_body(root);
    cJSON_Delete(root);
    return 0;
}

// The channel is saved before the head is value-initialised and then put back. Every text,
// service_type included, becomes empty. Clearing the cache makes the next print rebuild from the
// reset fields.
void iot_msg::reset_head()
{
    uint8_t channel = head->channel;
    *head = iot_msg_head();
    head->channel = channel;
    iot_msg_make_msg_id(head->msg_id);
    cached_text.clear();
    tk_log_debug("reset.");
}

/* Head keys */

namespace {

// An empty text is written as the string "NULL", so every head key is always present in the
// output.
void head_text_to_json(cJSON *root, const char *key, const char *text)
{
    cJSON_AddStringToObject(root, key, text[0] ? text : "NULL");
}

void head_text_from_json(const cJSON *root, const char *key, char *field, const char *missing)
{
    if (!iot_json_get_text(root, key, field, IOT_MSG_TEXT_MAX))
        tk_log_error("%s", missing);
}

// The code is overwritten only when the key is present and its name maps to a nonzero code. An
// unknown or missing name keeps the code already held.
void head_code_from_json(const cJSON *root, const char *key, int32_t *code)
{
    char name[IOT_MSG_TEXT_MAX] = "";
    if (!iot_json_get_text(root, key, name, sizeof name))
        return;
    int found = iot_msg_cmd_code(name);
    if (found)
        *code = found;
}

} // namespace

// rsp_name is tried only when cmd has no name. A head whose cmd and rsp both have names therefore
// prints cmd_name alone.
int json_head_to_string(cJSON *root, const iot_msg_head *head)
{
    head_text_to_json(root, "service_type", head->service_type);
    head_text_to_json(root, "msg_id", head->msg_id);
    int named = iot_msg_cmd_name_to_json(root, head->cmd);
    if (named != 0)
        named = iot_msg_rsp_name_to_json(root, head->rsp);
    head_text_to_json(root, "ver", head->ver);
    cJSON_AddNumberToObject(root, "channel", head->channel);
    return named == 0 ? 0 : -1;
}

// Missing keys are only logged, never refused, so this always returns 0 and leaves those fields as
// they were.
int parse_json_head(const cJSON *root, iot_msg_head *head)
{
    head_text_from_json(root, "service_type", head->service_type, "iot_msg_live parse no service_type!");
    head_text_from_json(root, "msg_id", head->msg_id, "iot_msg_live parse no msg_id!");
    head_text_from_json(root, "ver", head->ver, "iot_msg parse no ver!");
    if (!cJSON_GetObjectItemCaseSensitive(root, "cmd_name"))
        tk_log_info("iot_msg parse no cmd_name!");
    head_code_from_json(root, "cmd_name", &head->cmd);
    if (!cJSON_GetObjectItemCaseSensitive(root, "rsp_name"))
        tk_log_debug("iot_msg parse no rsp_name!");
    head_code_from_json(root, "rsp_name", &head->rsp);
    if (!iot_json_get_uint8(root, "channel", &head->channel))
        tk_log_error("iot_msg parse no channel!");
    return 0;
}
