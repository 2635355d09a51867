// The request's parts (method, path, form variables, body) and the replies.
#include "webs_internal.h"
#include "tk_log.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>

namespace {

// The value 0 to 15 of one hex digit in either case, or -1 for any other character; url_decode
// checks for -1 before it uses the value.
int hexval(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// %XX escapes (and, in form data, "+" for a space) decoded; a "%" not followed
// by two hex digits stays as it is.
std::string url_decode(const char *s, size_t len, bool form)
{
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        // Both digits must lie inside len, so a "%" or "%4" at the very end is copied as it is.
        // For example "a%2Fb" gives "a/b", and "%zz" stays "%zz".
        if (s[i] == '%' && i + 2 < len && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out += (char)(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            // Only form data turns "+" into a space; a path keeps its "+".
            out += form && s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// A variable from urlencoded data, its name matched as sent without regard to
// case: true with its decoded value.
bool var_from(const char *data, size_t len, const char *name, std::string *value)
{
    size_t n = strlen(name);
    // A null data ends the loop at once. Past the last segment, at becomes len + 1 and the loop
    // stops.
    for (size_t at = 0; data && at < len;) {
        const char *amp = (const char *)memchr(data + at, '&', len - at);
        size_t end = amp ? (size_t)(amp - data) : len;
        // The segment must be longer than the name so that it holds the "=". With name "id",
        // "ID=4" matches and gives "4", while a bare "id" or "idx=4" does not. The first match
        // wins.
        if (end - at > n && data[at + n] == '=' && strncasecmp(data + at, name, n) == 0) {
            *value = url_decode(data + at + n + 1, end - at - n - 1, true);
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool body_is_form(const webs *wp)
{
    const char *type = webs_header(wp, "Content-Type");
    // Only the first 33 characters are compared, so a type with parameters, such as
    // "application/x-www-form-urlencoded; charset=UTF-8", also counts as form data.
    return type && strncasecmp(type, "application/x-www-form-urlencoded", 33) == 0;
}

// The path without "." and ".." segments and empty ones: nothing above the root.
std::string path_clean(const std::string &path)
{
    std::vector<std::string> parts;
    // The scan starts at 1, past the leading "/" that target_origin_form always leaves.
    for (size_t at = 1; at <= path.size();) {
        size_t slash = path.find('/', at);
        std::string seg = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // A ".." at the root has nothing to pop and is dropped, so "/../etc" becomes "/etc".
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    std::string out;
    for (const std::string &seg : parts)
        out += "/" + seg;
    // The trailing slash is kept: "/a/./b/../c/" gives "/a/c/". A path that cleans to nothing
    // gives "/".
    bool dir = path.size() > 1 && path.back() == '/';
    return out.empty() ? "/" : dir ? out + "/" : out;
}

// The origin form of the target ("/path?query"), also from an absolute one
// that names this host; "" for any other ("*", another host's).
std::string target_origin_form(const webs *wp)
{
    const std::string &t = wp->target;
    if (!t.empty() && t[0] == '/')
        return t;
    if (strncasecmp(t.c_str(), "http://", 7) != 0)
        return "";
    size_t slash = t.find('/', 7);
    std::string authority = t.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    const char *host = webs_header(wp, "Host");
    if (!host || strcasecmp(authority.c_str(), host) != 0)
        return "";
    return slash == std::string::npos ? "/" : t.substr(slash);
}

// A POST whose Origin names another site (or none, "null") is refused: the
// browser sends the session cookie with it, and this stops a foreign page from
// driving the actions. A request without Origin (curl, older browsers) passes.
bool origin_foreign(const webs *wp)
{
    const char *origin = webs_header(wp, "Origin");
    if (!origin || wp->method != "POST")
        return false;
    const char *host = webs_header(wp, "Host");
    return !host || strncasecmp(origin, "http://", 7) != 0 || strcasecmp(origin + 7, host) != 0;
}

MHD_Result header_collect(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    ((webs *)cls)->in_headers.emplace_back(key, value ? value : "");
    return MHD_YES;
}

} // namespace

bool webs_request_head(webs *wp)
{
    MHD_get_connection_values(wp->conn, MHD_HEADER_KIND, header_collect, wp);
    const MHD_ConnectionInfo *ci = MHD_get_connection_info(wp->conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // Only an IPv4 peer fills the address; any other family leaves remote as "".
    char addr[INET6_ADDRSTRLEN] = "";
    if (ci && ci->client_addr && ci->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &((const sockaddr_in *)ci->client_addr)->sin_addr, addr, sizeof addr);
    wp->remote = addr;
    const char *length = webs_header(wp, "Content-Length"); // plain digits: the door saw to it
    wp->content_length = length ? strtoll(length, nullptr, 10) : -1;
    // A request without Host (HTTP/1.0) names no site: nothing to refuse.
    const char *host = webs_header(wp, "Host");
    // The Host check comes before the target is read, so a foreign host gets 403 even when its
    // target is also bad.
    if (host && !webs_host_local(host)) {
        tk_log_error("request from %s for host %.64s refused", wp->remote.c_str(), host);
        webs_error(wp, 403, "This camera answers only to its address or a name of its own network (a name without "
                            "a dot, or under .local, .lan, .home.arpa, .internal or .localdomain), not to another "
                            "site's name");
        return false;
    }
    std::string target = target_origin_form(wp);
    size_t q = target.find('?');
    std::string raw = target.substr(0, q);
    wp->query = q == std::string::npos ? "" : target.substr(q + 1);
    // The path is decoded before path_clean runs, so "%2e%2e" or "%2F" is treated as ".." or "/"
    // and cleaned like any other segment.
    std::string path = url_decode(raw.data(), raw.size(), false);
    // An empty target is one that target_origin_form refused. A "%00" would decode to a NUL that
    // cuts every c_str() copy of the path short, so both cases get 400.
    if (target.empty() || path.find('\0') != std::string::npos) {
        webs_error(wp, 400, "Bad request target");
        return false;
    }
    wp->path = path_clean(path);
    if (origin_foreign(wp)) {
        webs_error(wp, 403, "Cross-site request refused");
        return false;
    }
    return true;
}

const char *webs_method(const webs *wp) { return wp->method.c_str(); }
const char *webs_path(const webs *wp) { return wp->path.c_str(); }
const char *webs_query(const webs *wp) { return wp->query.c_str(); }

const char *webs_get_var_bytes(webs *wp, const char *name, size_t *len)
{
    // Values set with webs_set_var come first, then the query, and only then a urlencoded body.
    auto v = wp->vars.find(name);
    const std::string *found = v != wp->vars.end() ? &v->second : nullptr;
    std::string value;
    if (!found && (var_from(wp->query.data(), wp->query.size(), name, &value) ||
                   (body_is_form(wp) && var_from(wp->body.data(), wp->body.size(), name, &value)))) {
        // The value is kept in the deque, so the returned pointer stays valid for the rest of the
        // request; push_back on a deque does not move the elements already in it. Each lookup adds
        // one more copy.
        wp->texts.push_back(value);
        found = &wp->texts.back();
    }
    // When nothing is found, *len is left as it was.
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
    // The body may hold NULs, so len gives its true size beyond what c_str() shows.
    if (len)
        *len = wp->body.size();
    return wp->body.c_str();
}

const char *webs_header(const webs *wp, const char *name)
{
    // The name is matched without regard to case, and the first match is the one returned.
    for (const auto &h : wp->in_headers)
        if (strcasecmp(h.first.c_str(), name) == 0)
            return h.second.c_str();
    return nullptr;
}

const char *webs_remote_addr(const webs *wp) { return wp->remote.c_str(); }

long long webs_content_length(const webs *wp) { return wp->content_length; }

void webs_set_var(webs *wp, const char *name, const char *value) { wp->vars[name] = value; }

void webs_set_username(webs *wp, const char *user) { wp->username = user ? user : ""; }
const char *webs_username(const webs *wp) { return wp->username.c_str(); }

void webs_add_header(webs *wp, const char *name, const char *value) { wp->headers.emplace_back(name, value); }

void webs_reply(webs *wp, int status, const char *content_type, const char *body, size_t len)
{
    // The first reply wins; any later call, webs_error and webs_redirect among them, changes
    // nothing.
    if (wp->replied)
        return;
    wp->replied = true;
    wp->status = status;
    wp->reply_type = content_type ? content_type : "";
    wp->reply_body.assign(body ? body : "", len);
}

MHD_Response *webs_reply_response(webs *wp)
{
    // Null when no reply was made.
    if (!wp->replied)
        return nullptr;
    bool file = wp->file_fd >= 0;
    MHD_Response *r = file ? MHD_create_response_from_fd64((uint64_t)wp->file_size, wp->file_fd)
                           : MHD_create_response_from_buffer(wp->reply_body.size(), (void *)wp->reply_body.data(),
                                                             MHD_RESPMEM_MUST_COPY);
    wp->file_fd = -1; // the response's now
    if (!r)
        return nullptr;
    if (!wp->reply_type.empty())
        MHD_add_response_header(r, "Content-Type", wp->reply_type.c_str());
    // Only replies built from a buffer get "no-store"; file replies may be cached.
    if (!file)
        MHD_add_response_header(r, "Cache-Control", "no-store");
    if (!wp->set_cookie.empty())
        MHD_add_response_header(r, "Set-Cookie", wp->set_cookie.c_str());
    for (const auto &h : wp->headers)
        MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    // Every reply closes its connection once it is sent.
    MHD_add_response_header(r, "Connection", "close");
    return r;
}

void webs_error(webs *wp, int status, const char *text)
{
    // A trailing newline is added to the plain-text message.
    std::string body = std::string(text) + "\n";
    webs_reply(wp, status, "text/plain", body.data(), body.size());
}

void webs_redirect(webs *wp, const char *location)
{
    // A 302 with an empty body and no Content-Type; the Location header is added even if a reply
    // was already made.
    webs_add_header(wp, "Location", location);
    webs_reply(wp, 302, nullptr, nullptr, 0);
}

bool webs_replied(const webs *wp) { return wp->replied; }

void webs_after_reply(webs *wp, void (*fn)(void *), void *arg)
{
    // Only one callback is held; a later call replaces the one before it.
    wp->after_reply = fn;
    wp->after_reply_arg = arg;
}
