// The actions "login" and "main/pwdManager". No password or digest is ever
// logged: the digest is as good as the password for the web login.
#include "tk_log.h"
#include "tk_web_auth.h"
#include "tk_webserver.h"
#include "tk_webserver_action.h"
#include "webs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char ABSENT[] = "error"; // the user name's form default: a login as "error" finds no user

// A password variable as sent, NULL when absent. A password is taken whatever
// its text ("error" too); one holding a NUL byte (%00) would be cut there by
// every text it passes through, so it is none (*whole false).
const char *password_var(webs *wp, const char *name, bool *whole)
{
    size_t len = 0;
    const char *value = webs_get_var_bytes(wp, name, &len);
    *whole = !value || strlen(value) == len;
    return value;
}

// The login check of a password as sent: an absent password or one with a NUL
// byte never opens, whatever the password is.
int check_password(webs *wp, const char *user, const char *name)
{
    bool whole = true;
    const char *password = password_var(wp, name, &whole);
    if (password && whole)
        return webLoginUser(wp, user, password);
    tk_log_error("%s: %s", name, password ? "holds a NUL byte" : "absent");
    webs_session_set(wp, "loginStatus", "failed");
    return -1;
}

} // namespace

void loginAction(webs *wp)
{
    bool whole_user = true;
    const char *user = password_var(wp, "uname2", &whole_user);
    if (!user || !whole_user)
        user = ABSENT;
    tk_log_debug("uname:%s", user);
    int result;
    if (webserver_config_login_mode() != 0) {
        const char *address = webs_remote_addr(wp);
        if (int wait = webserver_login_wait_s(address)) {
            tk_log_error("login from %s refused for %d s after failed logins", address, wait);
            std::string seconds = std::to_string(wait);
            webs_add_header(wp, "Retry-After", seconds.c_str());
            webs_error(wp, 429, "Too many failed logins");
            return;
        }
        printf("passwd login\n");
        result = check_password(wp, user, "passwd2");
        if (result == 0)
            webserver_login_succeeded(address);
        else
            webserver_login_failed(address);
    } else {
        printf("no passwd login\n");
        webLoginUser(wp, "admin", nullptr);
        result = 0;
    }
    webserver_reply_status(wp, result != 0);
}

void pwdManagerAction(webs *wp)
{
    tk_log_info("start");
    if (check_password(wp, "admin", "passwd") != 0) {
        tk_log_error("login failed");
        webserver_reply_status(wp, 1);
        return;
    }
    // The switch is 0 or 1 as sent ("abc" would read as 0: password login off);
    // without it password login is switched off.
    int mode = 0;
    bool fit = true;
    webserver_form_int(wp, "passwdUsed", &mode, &fit, 0, 1);
    bool whole = true;
    const char *new_password = password_var(wp, "newpasswd", &whole);
    if (!whole) {
        tk_log_error("newpasswd: holds a NUL byte");
        fit = false;
    }
    if (webserver_refused(wp, fit))
        return;
    // A new password that cannot be stored (too long for its digest, a user file
    // without the admin line) changes nothing and says so, as a failure rather
    // than a wrong password: the current one was right.
    if (new_password) {
        char digest[33];
        if (tk_web_auth_digest("admin", new_password, digest) != 0 ||
            authFileSetPassword(webserver_user_file, "admin", digest) != 0) {
            tk_log_error("password not changed");
            webserver_reply_result(wp, "S0400");
            return;
        }
    }
    bool stored = webserver_config_set_login_mode(mode) == 0;
    if (!stored)
        tk_log_error("login mode not stored");
    webs_session_remove(wp, WEBS_USERNAME_VAR);
    webs_session_destroy(wp);
    if (stored)
        webserver_reply_status(wp, 0);
    else
        webserver_reply_result(wp, "S0400");
}
