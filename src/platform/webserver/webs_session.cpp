// Browser sessions: a random 128-bit id in a cookie that scripts cannot read
// (HttpOnly) and other sites' requests do not carry (SameSite=Strict). A login
// always gives a new id, so an id known before the login is worth nothing after.
// Only a login makes a session: requests without a valid cookie (failed logins
// among them) never add one, so they cannot push a logged-in browser's session
// out of the full table.
#include "webs_internal.h"
#include "tk_log.h"

#include <cstring>
#include <sys/random.h>

namespace {

std::string new_id(void)
{
    unsigned char raw[16];
    if (getrandom(raw, sizeof raw, 0) != (ssize_t)sizeof raw)
        return ""; // no session rather than a guessable one
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : raw) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

void cookie_set(webs *wp, const std::string &id)
{
    wp->set_cookie = std::string(WEBS_SESSION_COOKIE "=") + (id.empty() ? "" : id) +
                     "; Path=/; HttpOnly; SameSite=Strict" + (id.empty() ? "; Max-Age=0" : "");
}

void sessions_prune(time_t now)
{
    auto &all = webs_state.sessions;
    for (auto s = all.begin(); s != all.end();)
        s = now - s->second.last_use > WEBS_SESSION_IDLE_S ? all.erase(s) : std::next(s);
    while (all.size() >= WEBS_SESSION_MAX) {
        auto oldest = all.begin();
        for (auto s = all.begin(); s != all.end(); ++s)
            if (s->second.last_use < oldest->second.last_use)
                oldest = s;
        all.erase(oldest);
    }
}

// The first cookie of that name in a Cookie header ("a=1; b=2"), "" when none.
std::string cookie_of(const char *header, const char *name)
{
    size_t n = strlen(name);
    for (const char *p = header; p && *p;) {
        p += strspn(p, " \t;");
        const char *end = p + strcspn(p, ";");
        if ((size_t)(end - p) > n && strncmp(p, name, n) == 0 && p[n] == '=')
            return std::string(p + n + 1, end);
        p = end;
    }
    return "";
}

webs_session *current(webs *wp)
{
    auto s = webs_state.sessions.find(wp->session_id);
    return s == webs_state.sessions.end() ? nullptr : &s->second;
}

webs_session *create(webs *wp)
{
    time_t now = time(nullptr);
    sessions_prune(now);
    std::string id = new_id();
    if (id.empty()) {
        tk_log_error("no random session id");
        return nullptr;
    }
    wp->session_id = id;
    cookie_set(wp, id);
    webs_session &s = webs_state.sessions[id];
    s.last_use = now;
    return &s;
}

} // namespace

void webs_session_attach(webs *wp)
{
    wp->session_id.clear();
    std::string id = cookie_of(webs_header(wp, "Cookie"), WEBS_SESSION_COOKIE);
    if (id.empty())
        return;
    auto s = webs_state.sessions.find(id);
    time_t now = time(nullptr);
    if (s == webs_state.sessions.end() || now - s->second.last_use > WEBS_SESSION_IDLE_S)
        return;
    s->second.last_use = now;
    wp->session_id = id;
    auto user = s->second.vars.find(WEBS_USERNAME_VAR);
    if (user != s->second.vars.end())
        wp->username = user->second;
}

const char *webs_session_get(webs *wp, const char *name)
{
    webs_session *s = current(wp);
    if (!s)
        return nullptr;
    auto v = s->vars.find(name);
    return v == s->vars.end() ? nullptr : v->second.c_str();
}

void webs_session_set(webs *wp, const char *name, const char *value)
{
    webs_session *s = current(wp);
    if (s)
        s->vars[name] = value;
}

void webs_session_remove(webs *wp, const char *name)
{
    webs_session *s = current(wp);
    if (s)
        s->vars.erase(name);
}

void webs_session_renew(webs *wp)
{
    webs_state.sessions.erase(wp->session_id);
    wp->session_id.clear();
    wp->username.clear();
    create(wp);
}

void webs_session_destroy(webs *wp)
{
    webs_state.sessions.erase(wp->session_id);
    wp->session_id.clear();
    wp->username.clear();
    cookie_set(wp, "");
}

bool webs_logged_in(webs *wp)
{
    const char *user = webs_session_get(wp, WEBS_USERNAME_VAR);
    return user && webs_user_roles(user);
}

void webs_sessions_end_user(const char *user)
{
    auto &all = webs_state.sessions;
    for (auto s = all.begin(); s != all.end();) {
        auto v = s->second.vars.find(WEBS_USERNAME_VAR);
        s = v != s->second.vars.end() && v->second == user ? all.erase(s) : std::next(s);
    }
}
