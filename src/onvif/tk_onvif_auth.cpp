// The login check against the web user file: the same digest the web server
// writes ("user:realm:password", MD5 hex). Neither the password nor a digest is
// ever logged.
#include "tk_onvif_cmd.h"

#include "tk_log.h"
#include "tk_root.h"
#include "tk_web_auth.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int tk_auth_check_password(int mode, const char *user, const char *password, int *result)
{
    if (result)
        *result = 0;
    if (mode != 1 || !user || !password || !result)
        return TK_ERR_FAIL;
    char pw[64];
    snprintf(pw, sizeof pw, "%.63s", password);
    char want[33];
    if (tk_web_auth_digest(user, pw, want) != 0)
        return 0;
    FILE *f = fopen(tk_path(TK_WEB_AUTH_FILE).c_str(), "r");
    if (!f) {
        tk_log_error("open :%s error %d", TK_WEB_AUTH_FILE, errno);
        return 0;
    }
    char line[100];
    for (int i = 0; i < 10 && fgets(line, sizeof line, f); i++) {
        char name[64] = "", stored[64] = "", roles[64] = "";
        if (sscanf(line, "user name=%63s password=%63s roles=%63s", name, stored, roles) < 2 || strcmp(name, user))
            continue;
        tk_log_info("find line:%d", i);
        *result = strlen(stored) < 63 && strcmp(stored, want) == 0 ? 1 : 0;
        break;
    }
    fclose(f);
    return 0;
}
