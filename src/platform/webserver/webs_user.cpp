// Users and the login check. A user line of the user file reads
//   user name=NAME password=DIGEST roles=ROLES
// where DIGEST is the MD5 hex of "NAME:realm:password" (tk_web_auth.h).
#include "webs_internal.h"
#include "tk_log.h"
#include "tk_web_auth.h"

#include <cstring>
#include <fstream>

namespace {

// Compares two digests in time that does not depend on where they differ.
bool digest_equal(const std::string &a, const std::string &b)
{
    // A length mismatch returns at once. Equal-length digests go through every byte, ORing each
    // byte's XOR into diff, so any one differing byte leaves diff nonzero.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++)
        diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

// All three fields must match for a true result. Each field is one whitespace-free word of at most
// 127 characters. The comma expression assigns to name and u only after sscanf has returned 3.
bool user_line_parse(const std::string &line, std::string *name, webs_user *u)
{
    char n[128], d[128], r[128];
    return sscanf(line.c_str(), "user name=%127s password=%127s roles=%127s", n, d, r) == 3 &&
           (*name = n, u->digest = d, u->roles = r, true);
}

} // namespace

// Lines not starting with "user " are skipped. The first malformed user line stops the load with
// -1, but users from earlier lines stay in the table. A repeated name replaces the earlier entry.
int webs_load_users(const char *user_file)
{
    std::ifstream in(user_file);
    if (!in)
        return -1;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "user ") != 0)
            continue;
        std::string name;
        webs_user u;
        if (!user_line_parse(line, &name, &u))
            return -1;
        webs_state.users[name] = u;
    }
    return 0;
}

// Builds the digest (32 hex digits plus NUL) from user and password, then compares it with the
// stored one. An unknown user and a wrong password both give false.
bool webs_login_user(webs *wp, const char *user, const char *password)
{
    char digest[33];
    if (tk_web_auth_digest(user, password, digest) != 0)
        return false;
    auto u = webs_state.users.find(user);
    if (u == webs_state.users.end() || !digest_equal(u->second.digest, digest))
        return false;
    webs_login_without_password(wp, user);
    return true;
}

void webs_login_without_password(webs *wp, const char *user)
{
    // The session is renewed first, so the name goes into a new session rather than the one the
    // request arrived with.
    webs_session_renew(wp);
    webs_session_set(wp, WEBS_USERNAME_VAR, user);
    wp->username = user;
}

int webs_add_user(const char *name, const char *digest, const char *roles)
{
    // An empty name or a digest that is not 32 characters long is refused. An existing name is
    // replaced.
    if (!name[0] || strlen(digest) != 32)
        return -1;
    webs_state.users[name] = webs_user{digest, roles};
    return 0;
}

int webs_remove_user(const char *name)
{
    // The user's sessions end even when the name is not in the table, in which case the result is
    // -1.
    webs_sessions_end_user(name);
    return webs_state.users.erase(name) ? 0 : -1;
}

const char *webs_user_roles(const char *name)
{
    auto u = webs_state.users.find(name);
    // The pointer is into the table's own string, valid until the user is removed or replaced. It
    // is null for an unknown name.
    return u == webs_state.users.end() ? nullptr : u->second.roles.c_str();
}
