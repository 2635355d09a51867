// The request's parts (method, path, form variables, body) and the replies.
#include "webs_internal.h"

#include <cstring>
#include <strings.h>

namespace {

const char *status_text(int status)
{
    static const struct {
        int status;
        const char *text;
    } texts[] = {{200, "OK"},          {302, "Found"},          {400, "Bad Request"},
                 {401, "Unauthorized"}, {403, "Forbidden"},      {404, "Not Found"},
                 {405, "Method Not Allowed"}, {411, "Length Required"}, {413, "Payload Too Large"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
                 {501, "Not Implemented"}, {503, "Service Unavailable"}};
    for (const auto &t : texts)
        if (t.status == status)
            return t.text;
    return "Unknown";
}

// A variable from urlencoded data: true with its decoded value.
bool var_from(const char *data, size_t len, const char *name, std::string *value)
{
    if (!data || !len)
        return false;
    std::string buf(len + 1, '\0'); // a decoded value is never longer than the data
    int n = mg_get_var2(data, len, name, &buf[0], buf.size(), 0);
    if (n < 0)
        return false;
    value->assign(buf.c_str(), (size_t)n);
    return true;
}

bool body_is_form(const webs *wp)
{
    const char *type = mg_get_header(wp->conn, "Content-Type");
    return type && strncasecmp(type, "application/x-www-form-urlencoded", 33) == 0;
}

} // namespace

const char *webs_method(const webs *wp) { return wp->ri->request_method; }
const char *webs_path(const webs *wp) { return wp->path.c_str(); }
const char *webs_query(const webs *wp) { return wp->query.c_str(); }

const char *webs_get_var_bytes(webs *wp, const char *name, size_t *len)
{
    auto v = wp->vars.find(name);
    const std::string *found = v != wp->vars.end() ? &v->second : nullptr;
    std::string value;
    if (!found && (var_from(wp->query.data(), wp->query.size(), name, &value) ||
                   (body_is_form(wp) && var_from(wp->body.data(), wp->body.size(), name, &value)))) {
        wp->texts.push_back(value);
        found = &wp->texts.back();
    }
    if (found && len)
        *len = found->size();
    return found ? found->c_str() : nullptr;
}

const char *webs_get_var(webs *wp, const char *name, const char *dflt)
{
    const char *value = webs_get_var_bytes(wp, name, nullptr);
    return value ? value : dflt;
}

const char *webs_body(const webs *wp, size_t *len)
{
    if (len)
        *len = wp->body.size();
    return wp->body.c_str();
}

const char *webs_header(const webs *wp, const char *name) { return mg_get_header(wp->conn, name); }

const char *webs_remote_addr(const webs *wp) { return wp->ri->remote_addr; }

long long webs_content_length(const webs *wp) { return wp->ri->content_length; }

void webs_set_var(webs *wp, const char *name, const char *value) { wp->vars[name] = value; }

void webs_set_username(webs *wp, const char *user) { wp->username = user ? user : ""; }
const char *webs_username(const webs *wp) { return wp->username.c_str(); }

void webs_add_header(webs *wp, const char *name, const char *value) { wp->headers.emplace_back(name, value); }

void webs_reply(webs *wp, int status, const char *content_type, const char *body, size_t len)
{
    if (wp->replied)
        return;
    wp->replied = true;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
    if (content_type)
        head += std::string("Content-Type: ") + content_type + "\r\n";
    head += "Content-Length: " + std::to_string(len) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    if (!wp->set_cookie.empty())
        head += "Set-Cookie: " + wp->set_cookie + "\r\n";
    for (const auto &h : wp->headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    mg_write(wp->conn, head.data(), head.size());
    if (len)
        mg_write(wp->conn, body, len);
}

void webs_error(webs *wp, int status, const char *text)
{
    std::string body = std::string(text) + "\n";
    webs_reply(wp, status, "text/plain", body.data(), body.size());
}

void webs_redirect(webs *wp, const char *location)
{
    webs_add_header(wp, "Location", location);
    webs_reply(wp, 302, nullptr, nullptr, 0);
}

bool webs_replied(const webs *wp) { return wp->replied; }
