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

const char ABSENT[] = "error"; // form lookups' default: a value "error" counts as absent

bool present(const char *value) { return strcmp(value, ABSENT) != 0; }

} // namespace

void loginAction(webs *wp)
{
    const char *user = webs_get_var(wp, "uname2", ABSENT);
    const char *password = webs_get_var(wp, "passwd2", ABSENT);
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
        result = webLoginUser(wp, user, password);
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
    const char *password = webs_get_var(wp, "passwd", ABSENT);
    const char *new_password = webs_get_var(wp, "newpasswd", ABSENT);
    if (webLoginUser(wp, "admin", password) != 0) {
        tk_log_error("login failed");
        webserver_reply_status(wp, 1);
        return;
    }
    // The switch is 0 or 1 as sent ("abc" would read as 0: password login off);
    // without it password login is switched off.
    int mode = 0;
    bool fit = true;
    webserver_form_int(wp, "passwdUsed", &mode, &fit, 0, 1);
    if (webserver_refused(wp, fit))
        return;
    // A new password that cannot be stored changes nothing and says so: the
    // browser must not believe in a password the camera does not have.
    if (present(new_password)) {
        char digest[33];
        if (tk_web_auth_digest("admin", new_password, digest) != 0 ||
            authFileSetPassword(webserver_user_file, "admin", digest) != 0) {
            tk_log_error("password not changed");
            webserver_reply_status(wp, 1);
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
