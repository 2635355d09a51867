// The option parser and reply writers shared by every JCP command. Every read
// stays inside the request text: a value at the very end of the text is empty,
// never a read past it.
#include "tk_jcp_internal.h"

#include "tk_conv.h"
#include "tk_log.h"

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

size_t tk_jcp_opt_at(const std::string &text, const char *name, size_t from)
{
    size_t n = strlen(name);
    bool spaced = n > 0 && name[n - 1] == ' ';
    for (size_t at = tk_jcp_find(text, name, from); at != std::string::npos; at = text.find(name, at + 1)) {
        // An option starts a word: "-x0" inside "-dx0" or a value is not it.
        if (name[0] == '-' && at > 0 && text[at - 1] != ' ')
            continue;
        // A longer option that merely starts with this name is not it.
        if (!spaced && at + n < text.size() && text[at + n] != ' ' && text[at + n] != '=')
            continue;
        return at;
    }
    return std::string::npos;
}

bool tk_jcp_opt(const std::string &text, const char *name, std::string *value, size_t cap, size_t from)
{
    size_t at = tk_jcp_opt_at(text, name, from);
    if (at == std::string::npos)
        return false;
    size_t n = strlen(name);
    size_t start = at + n;
    if (!(n > 0 && name[n - 1] == ' ') && start < text.size())
        start++;
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
        end = text.size();
    if (value)
        *value = text.substr(start, std::min(end - start, cap > 0 ? cap - 1 : 0));
    return true;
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

tk_jcp_opts tk_jcp_opts_of(const std::string &text, size_t from)
{
    return tk_jcp_opts{text, from, true};
}

bool tk_jcp_check(tk_jcp_opts &o, bool fits, const char *what)
{
    if (!fits) {
        if (o.ok)
            tk_log_error("jcp: %s cannot be held, the set is refused", what);
        o.ok = false;
    }
    return fits;
}

bool tk_jcp_whole(tk_jcp_opts &o, const char *name, int *out)
{
    std::string v;
    // The whole value, however long: a cut one could read as another number.
    if (!tk_jcp_opt(o.text, name, &v, o.text.size() + 1, o.from))
        return false;
    long long n = 0;
    if (!tk_conv_whole_text(v.c_str(), INT_MIN, INT_MAX, &n)) {
        tk_log_error("jcp: %s \"%.40s\" is not a whole number", name, v.c_str());
        o.ok = false;
        return false;
    }
    *out = (int)n;
    return true;
}

bool tk_jcp_changed(tk_jcp_opts &o, const char *name, int listed, int *out)
{
    int v = 0;
    if (!tk_jcp_whole(o, name, &v) || v == listed)
        return false;
    *out = v;
    return true;
}

void tk_jcp_fixed(tk_jcp_opts &o, const char *name, int listed)
{
    int v = 0;
    if (tk_jcp_changed(o, name, listed, &v))
        tk_jcp_check(o, false, name);
}

std::string tk_jcp_cut(const std::string &value, const char *stops)
{
    size_t at = value.find_first_of(stops);
    return at == std::string::npos ? value : value.substr(0, at);
}
