// The web user file's password digest, shared by the web server program (which
// writes it) and tovapp (which checks passwords against the same file): the MD5
// hex of "user:realm:password" with one fixed realm.
#pragma once

#include "tk_md5.h"

#include <cstdio>

#define TK_WEB_AUTH_REALM "tovcam"
#define TK_WEB_AUTH_FILE "/data/config/user/auth.txt"
#define TK_WEB_AUTH_DEFAULT_FILE "/vendor/web/config/auth.txt"

// 0, or -1 (out empty) when the joined text would exceed 1023 characters.
inline int tk_web_auth_digest(const char *user, const char *password, char out[33])
{
    char text[1024];
    int n = snprintf(text, sizeof text, "%s:%s:%s", user, TK_WEB_AUTH_REALM, password);
    if (n < 0 || n >= (int)sizeof text) {
        out[0] = '\0';
        return -1;
    }
    tk_md5_hex_string(text, out);
    return 0;
}
