// The JSON settings command: cleaning and parsing the request, choosing the
// command and writing the reply's head.
#include "tk_onvif_json.h"
#include "tk_onvif_cmd.h"

#include "tk_conv.h"
#include "tk_json.h"
#include "tk_json_exact.h"
#include "tk_log.h"

#include <cjson/cJSON.h>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const size_t kTextMax = 2047;

std::string head(const tk_onvif_json_req &r, const char *code, const char *msg, bool sequence)
{
    std::string h = "{\"service_type\": " + tk_onvif_json_quote(r.service_type) +
                    ",\"msg_id\": " + tk_onvif_json_quote(r.msg_id) +
                    ",\"cmd_name\": " + tk_onvif_json_quote(r.cmd_name + "_R") +
                    ",\"ver\": " + tk_onvif_json_quote(r.ver) + ",\"code\": \"" + code + "\",\"msg\": \"" + msg +
                    "\",\"channel\": " + std::to_string(r.channel);
    if (sequence)
        h += ",\"sequence\": " + std::to_string(r.sequence);
    return h;
}

const tk_onvif_json_cmd *find(const std::string &name)
{
    for (size_t i = 0; i < tk_onvif_json_cmd_count; i++) {
        const char *n = tk_onvif_json_cmds[i].name;
        if (strncmp(name.c_str(), n, strlen(n)) == 0)
            return &tk_onvif_json_cmds[i];
    }
    return nullptr;
}

// The text with a double quote first or last blanked, as the cleaning does.
std::string unquoted(std::string text)
{
    if (!text.empty() && text.front() == '"')
        text.front() = ' ';
    if (!text.empty() && text.back() == '"')
        text.back() = ' ';
    return text;
}

// The request as its sender wrote it: the JSON string that two double quotes
// around the text make (the daemon's form, its inner quotes escaped), else the
// text without a quote first or last.
std::string request_as_sent(const std::string &raw)
{
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        cJSON *wrapped = cJSON_ParseWithOpts(raw.c_str(), nullptr, 1);
        bool whole = cJSON_IsString(wrapped) && tk_json_as_sent(wrapped, raw.c_str(), raw.size());
        std::string inner = whole ? wrapped->valuestring : "";
        cJSON_Delete(wrapped);
        if (whole)
            return inner;
    }
    return unquoted(raw);
}

// Whether the cleaned request reads as the one sent. The cleaning drops every
// backslash, which undoes the daemon's escaped quotes but turns any other escape
// into its letters: a name cut at "\u0000" reads "u0000" and runs, a lone
// "\ud800" (no character at all) is taken as "ud800", a "\n" reads "n". Such a
// request, and one that as sent holds a NUL, a member named twice or a text that
// is not UTF-8 (tk_json_as_sent), is no request.
bool reads_as_sent(const cJSON *cleaned, const std::string &raw)
{
    std::string sent = request_as_sent(raw);
    cJSON *doc = tk_json_parse(sent.c_str());
    bool same = doc && tk_json_as_sent(doc, sent.c_str(), sent.size()) && cJSON_Compare(doc, cleaned, 1);
    if (!same)
        tk_log_error("a JSON request that reads otherwise than sent (an escape or a text that is no JSON), refused");
    cJSON_Delete(doc);
    return same;
}

} // namespace

std::string tk_onvif_json_clean(const char *text, size_t len)
{
    std::string in = unquoted(std::string(text, strnlen(text, len)));
    std::string out;
    for (char c : in)
        if (c != '\\' && out.size() < kTextMax)
            out += c;
    return out;
}

int tk_onvif_json_int(const cJSON *obj, const char *name)
{
    const cJSON *item = obj ? cJSON_GetObjectItemCaseSensitive(obj, name) : nullptr;
    if (!cJSON_IsNumber(item))
        return 0;
    double v = item->valuedouble;
    // Out-of-range numbers saturate instead of overflowing the conversion.
    if (!(v > -2147483648.0))
        return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return (int)v;
}

tk_onvif_member tk_onvif_json_number(const cJSON *obj, const char *name, long long lo, long long hi, int *out)
{
    const cJSON *item = obj ? cJSON_GetObjectItemCaseSensitive(obj, name) : nullptr;
    if (!item)
        return TK_ONVIF_ABSENT;
    long long n = 0;
    if (!cJSON_IsNumber(item) || !tk_conv_whole_number(item->valuedouble, lo, hi, &n)) {
        char *text = cJSON_PrintUnformatted(item);
        tk_log_error("\"%s\": %.40s is not a whole number in %lld..%lld", name, text ? text : "?", lo, hi);
        cJSON_free(text);
        return TK_ONVIF_REFUSED;
    }
    *out = (int)n;
    return TK_ONVIF_TAKEN;
}

tk_onvif_member tk_onvif_json_word(const cJSON *obj, const char *name, size_t max, std::string *out)
{
    const cJSON *item = obj ? cJSON_GetObjectItemCaseSensitive(obj, name) : nullptr;
    if (!item)
        return TK_ONVIF_ABSENT;
    if (!cJSON_IsString(item) || !item->valuestring || strlen(item->valuestring) > max) {
        tk_log_error("\"%s\" is not a text of at most %zu characters", name, max);
        return TK_ONVIF_REFUSED;
    }
    *out = item->valuestring;
    return TK_ONVIF_TAKEN;
}

std::string tk_onvif_json_text(const cJSON *obj, const char *name, size_t max)
{
    const cJSON *item = obj ? cJSON_GetObjectItemCaseSensitive(obj, name) : nullptr;
    if (!cJSON_IsString(item) || !item->valuestring)
        return "";
    return std::string(item->valuestring).substr(0, max);
}

std::string tk_onvif_json_quote(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

int tk_system_data(const char *text, size_t len, char *reply, size_t cap)
{
    if (!reply || cap == 0) {
        tk_log_error("!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "tk_system_data", __LINE__);
        return -1;
    }
    std::string raw(text, strnlen(text, len));
    tk_log_info("tov system data %s ", raw.c_str());
    // JSON has no NUL: a text holding one before its end is read as nothing.
    size_t end = 0;
    std::string clean = tk_conv_text_end(text, len, &end) ? tk_onvif_json_clean(text, end) : std::string();
    tk_log_info("length %zu str %s ", clean.size(), clean.c_str());
    cJSON *root = tk_json_parse(clean.c_str());
    // A text the camera would read otherwise than sent (an escape the cleaning
    // undoes, not UTF-8, a member named twice, of which a lookup takes the
    // first) is no request.
    if (root && (!tk_json_as_sent(root, clean.c_str(), clean.size()) || !reads_as_sent(root, raw))) {
        cJSON_Delete(root);
        root = nullptr;
    }
    if (!root)
        tk_log_error("cJSON_Parse get root failed.");
    tk_onvif_json_req r;
    r.root = root;
    r.service_type = tk_onvif_json_text(root, "service_type", 32);
    r.msg_id = tk_onvif_json_text(root, "msg_id", 32);
    r.cmd_name = tk_onvif_json_text(root, "cmd_name", 64);
    r.ver = tk_onvif_json_text(root, "ver", 32);
    r.channel = tk_onvif_json_int(root, "channel");
    r.sequence = tk_onvif_json_int(root, "sequence");
    tk_log_info("cmd_name %s", r.cmd_name.c_str());
    std::string out;
    const tk_onvif_json_cmd *cmd = find(r.cmd_name);
    if (!cmd) {
        tk_log_error("cmd_name error");
        out = head(r, "C0400", "ERROR", true) + "}";
    } else {
        std::string members;
        if (cmd->handler(r, &members)) {
            // The lookback reply carries no sequence.
            bool lookback = strcmp(cmd->name, "TK_SETTING_GET_LOOKBACK_VIDEO_URL") == 0;
            out = head(r, "C0000", "SUCESS", !lookback) + members + "}";
        } else {
            tk_log_error("%s refused: nothing changed", cmd->name);
            out = head(r, "C0400", "ERROR", true) + "}";
        }
    }
    cJSON_Delete(root);
    if (out.size() >= cap) {
        tk_log_error("tk_system_data: reply too long");
        out = head(r, "C0400", "ERROR", true) + "}";
    }
    snprintf(reply, cap, "%s", out.c_str());
    tk_log_info("TovSystemSendData %s", reply);
    return 0;
}

void tk_onvif_system_data(const uint8_t *req, uint8_t *reply)
{
    tk_system_data(reinterpret_cast<const char *>(req + 4), TK_ONVIF_PAYLOAD_MAX - 4, reinterpret_cast<char *>(reply),
                   TK_ONVIF_JSON_REPLY_LEN);
}
