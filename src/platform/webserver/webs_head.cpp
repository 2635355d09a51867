// The head's framing, checked before libmicrohttpd reads it: what it would take
// wrongly is refused here. A Content-Length that is not a plain number (it
// answers "+17", "17, 17" or a length beyond 64 bits with two heads on one
// connection), two that differ (it takes the first, where another reader would
// take the second), a blank before a field's colon ("Transfer-Encoding :
// chunked" is no Transfer-Encoding to it, so the body would be read by its
// length), a field folded onto the line before, and two Host fields: HTTP/1.1
// refuses each with 400.
#include "webs_internal.h"

#include <cstring>
#include <strings.h>

namespace {

// The characters of a field name (a token).
bool tchar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || strchr("!#$%&'*+-.^_`|~", c);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool named(const std::string &name, const char *field)
{
    return name.size() == strlen(field) && strncasecmp(name.data(), field, name.size()) == 0;
}

webs_head_verdict refuse(int status, const char *why) { return webs_head_verdict{status, why}; }

// A Content-Length's value: digits alone, after optional blanks (libmicrohttpd
// takes no blank after them).
webs_head_verdict content_length(std::string value, std::string *seen)
{
    value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return refuse(400, "Content-Length is not a number");
    value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1)); // "0017" is 17
    if (value.size() > 18)
        return refuse(413, "Content-Length is beyond any body this camera takes");
    if (!seen->empty() && *seen != value)
        return refuse(400, "two Content-Length fields that differ");
    *seen = value;
    return {};
}

} // namespace

size_t webs_head_end(const char *data, size_t len)
{
    size_t at = 0;
    while (at < len && (data[at] == '\r' || data[at] == '\n')) // empty lines before the request line
        at++;
    for (; at < len; at++) {
        if (data[at] != '\n')
            continue;
        if (at + 1 < len && data[at + 1] == '\n')
            return at + 2;
        if (at + 2 < len && data[at + 1] == '\r' && data[at + 2] == '\n')
            return at + 3;
    }
    return 0;
}

webs_head_verdict webs_head_check(const char *head, size_t len)
{
    std::string text(head, len), length;
    size_t at = text.find_first_not_of("\r\n");
    at = at == std::string::npos ? len : text.find('\n', at) + 1; // past the request line
    int hosts = 0;
    while (at < len) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol - at);
        at = eol == std::string::npos ? len : eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (blank(line[0]))
            return refuse(400, "a header line folded onto the one before");
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        if (colon == std::string::npos || name.empty())
            return refuse(400, "a header line without a name and a colon");
        for (unsigned char c : name)
            if (!tchar(c))
                return refuse(400, blank((char)c) ? "a blank between a header's name and its colon"
                                                  : "a header name holding a character no name holds");
        if (named(name, "Content-Length")) {
            webs_head_verdict v = content_length(line.substr(colon + 1), &length);
            if (v.status)
                return v;
        } else if (named(name, "Host") && ++hosts > 1) {
            return refuse(400, "two Host fields");
        }
    }
    return {};
}
