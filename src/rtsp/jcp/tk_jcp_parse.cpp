// The option parser and reply writers shared by every JCP command. Every read
// stays inside the request text: a value at the very end of the text is empty,
// never a read past it.
#include "tk_jcp_internal.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void tk_jcp_reply_text(tk_jcp_reply *out, const char *text)
{
    out->text.assign(text, strnlen(text, TK_JCP_REPLY_MAX));
    out->given = true;
}

void tk_jcp_reply_printf(tk_jcp_reply *out, const char *fmt, ...)
{
    char buf[TK_JCP_REPLY_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out->text.assign(buf, n < 0 ? 0 : strnlen(buf, TK_JCP_REPLY_MAX));
    out->given = true;
}

size_t tk_jcp_find(const std::string &text, const char *marker, size_t from)
{
    return from > text.size() ? std::string::npos : text.find(marker, from);
}

bool tk_jcp_opt(const std::string &text, const char *name, std::string *value, size_t cap, size_t from)
{
    size_t n = strlen(name);
    bool spaced = n > 0 && name[n - 1] == ' ';
    for (size_t at = tk_jcp_find(text, name, from); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t start = at + n;
        if (!spaced) {
            // A longer option that merely starts with this name is not it.
            if (start < text.size() && text[start] != ' ' && text[start] != '=')
                continue;
            start = start < text.size() ? start + 1 : start;
        }
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        if (value)
            *value = text.substr(start, std::min(end - start, cap > 0 ? cap - 1 : 0));
        return true;
    }
    return false;
}

int tk_jcp_number(const std::string &value)
{
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(value.c_str(), &end, 10);
    if (end == value.c_str())
        return 0;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

bool tk_jcp_opt_int(const std::string &text, const char *name, int *out, size_t from, size_t cap)
{
    std::string v;
    if (!tk_jcp_opt(text, name, &v, cap, from))
        return false;
    *out = tk_jcp_number(v);
    return true;
}

std::string tk_jcp_cut(const std::string &value, const char *stops)
{
    size_t at = value.find_first_of(stops);
    return at == std::string::npos ? value : value.substr(0, at);
}
