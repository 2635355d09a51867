// One request to the server: a registration ("cmd_name" "reg" of a known
// service type) tells which port a client sends from; any other text goes to
// the callback of the client it comes from.
#include "tk_json.h"
#include "tk_log.h"
#include "urpc_internal.h"

#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>

namespace {

const char REPLY_SUCCESS[] = "success";
const char REPLY_NO_CALLBACK[] = "no callback";
const char *const service_types[] = {"webserver", "onvif"};

urpc_reply fixed_reply(const char *text)
{
    return {text, (int)strlen(text), nullptr};
}

bool supported(const char *type)
{
    for (const char *known : service_types)
        if (strcmp(type, known) == 0)
            return true;
    return false;
}

const char *string_member(const cJSON *doc, const char *name)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(doc, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A UDP port as decimal text: 1 to 5 digits, 1..65535.
bool port_of(const char *text, int *port)
{
    size_t n = strlen(text);
    if (n == 0 || n > 5 || strspn(text, "0123456789") != n)
        return false;
    *port = atoi(text);
    return *port >= 1 && *port <= 65535;
}

// True when doc is a registration (then stored, if it names a known client).
bool registration_of(const cJSON *doc)
{
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(doc, "service_type");
    if (!type)
        return false;
    if (!cJSON_IsString(type) || !supported(type->valuestring)) {
        // No registration but an ordinary request for its client's callback
        // (every settings request of the web server carries "setting"): no error.
        tk_log_debug("did not support");
        return false;
    }
    tk_log_info("%s type", type->valuestring);
    const char *cmd = string_member(doc, "cmd_name");
    if (!cmd || strcmp(cmd, "reg") != 0)
        return false;
    tk_log_info("%s register", type->valuestring);
    const char *port_text = string_member(doc, "port");
    const char *ip = string_member(doc, "ip");
    int port = 0;
    if (!port_text || !ip || !port_of(port_text, &port))
        tk_log_error("cjson error");
    else if (!urpc_clients_register(type->valuestring, port, ip))
        tk_log_error("client add failed because server did not register");
    return true;
}

bool is_registration(const char *payload)
{
    cJSON *doc = tk_json_parse(payload);
    if (!doc) {
        tk_log_error("param error or msg error");
        return false;
    }
    bool reg = registration_of(doc);
    cJSON_Delete(doc);
    return reg;
}

} // namespace

urpc_reply urpc_handle_payload(const char *payload, int sender_port)
{
    if (is_registration(payload))
        return fixed_reply(REPLY_SUCCESS);
    urpc_callback callback = nullptr;
    void *arg = nullptr;
    if (!urpc_clients_route(sender_port, &callback, &arg) || !callback) {
        tk_log_error("has no callback");
        return fixed_reply(REPLY_NO_CALLBACK);
    }
    char *reply = nullptr;
    callback(arg, payload, &reply);
    if (!reply)
        return fixed_reply(REPLY_NO_CALLBACK);
    return {reply, (int)strlen(reply), reply};
}
