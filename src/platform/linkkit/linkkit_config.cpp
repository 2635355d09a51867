// The stand-in's settings, from /etc/linkkit.json under the root. There is no
// built-in broker, credential or CA.
#include "linkkit_transport.h"

#include "tk_json.h"
#include "tk_log.h"
#include "tk_root.h"

#include <cjson/cJSON.h>
#include <fstream>
#include <sstream>

namespace {

// Reads the whole file into `out`. It returns false only when the file cannot be opened.
bool read_file(const std::string &path, std::string *out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

// A missing or non-string member reads as "".
std::string json_text(const cJSON *obj, const char *name)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsString(v) ? v->valuestring : "";
}

} // namespace

bool lk_config_load(lk_config *out)
{
    std::string text;
    if (!read_file(tk_path("/etc/linkkit.json"), &text)) {
        tk_log_error("linkkit: /etc/linkkit.json missing");
        return false;
    }
    cJSON *root = tk_json_parse(text.c_str());
    // A failed parse fails this check too, and `cJSON_Delete` accepts the null root.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        tk_log_error("linkkit: /etc/linkkit.json is not a JSON object");
        return false;
    }
    out->transport = json_text(root, "transport");
    out->host = json_text(root, "host");
    const cJSON *port = cJSON_GetObjectItemCaseSensitive(root, "port");
    // A non-numeric or missing port becomes 0, which the MQTT check below rejects.
    out->port = cJSON_IsNumber(port) ? port->valueint : 0;
    std::string ca_file = json_text(root, "ca_file");
    cJSON_Delete(root);
    // In memory mode host and port are not checked, and the CA file is optional.
    if (out->transport == "memory") {
        // The in-memory link has no broker, but firmware still comes over HTTPS.
        if (!ca_file.empty() && !read_file(tk_path(ca_file), &out->ca_pem)) {
            tk_log_error("linkkit: ca_file of /etc/linkkit.json not readable");
            return false;
        }
        return true;
    }
    // Fields already written to `out` stay filled even when this check fails.
    if (out->transport != "mqtt" || out->host.empty() || out->port <= 0 || out->port > 65535 || ca_file.empty() ||
        !read_file(tk_path(ca_file), &out->ca_pem)) {
        tk_log_error("linkkit: /etc/linkkit.json needs transport, host, port and a readable ca_file");
        return false;
    }
    return true;
}
