// tkwebserver: the camera's browser interface. Its start-up and life cycle, the
// state the whole program shares, and the modules' entry points.
//
// Threads: main runs start-up and then the web engine's loop until
// webserver_finish; the engine's workers (src/platform/webserver) run every
// action and the RPC exchange with tovapp, one at a time under its handler lock.
// webserver_finish is set by the signal handler or by an action, read by main;
// webserver_upgrading is set by the upload under the handler lock.
#pragma once

#include <atomic>

struct webs;

#define WEBSERVER_RW_CONFIG "/data/config/user/rw_config.json"
#define WEBSERVER_DEFAULT_PORT 80
// The header of "netInfo/get"'s reply that names the port served.
#define WEBSERVER_PORT_HEADER "X-Web-Port"

extern std::atomic<int> webserver_finish;
// Set for good once an upload begins to stop the programs (the camera reboots
// after it): tovapp is gone or going, so a request that needs it is refused at
// once (webserver_reply_upgrading) and never sent, where a failed exchange
// would end this program and the upload with it.
extern std::atomic<int> webserver_upgrading;
// The port the engine serves on (set by webserver_init): the stored one, or 80
// when that could not be opened.
extern int webserver_port;
// The user file the program was started with (absolute, under the root).
extern char webserver_user_file[512];

// Start-up steps (tk_webserver_init.cpp).
int webserver_init(const char *document_root, const char *route_file, const char *user_file, int port);
void webserver_run(void);

// rw_config.json (tk_webserver_config.cpp). The port: "rw_net_web_port" when
// it is a number 1..65535, else 80.
int webserver_config_port(void);
// "rw_net_web_login_mode" read with atoi (0 when the key is absent); 1 when
// the file is missing, unreadable or not JSON: password login is the safe side.
int webserver_config_login_mode(void);
// Stores the mode's decimal text under the settings store's lock, replacing the
// file atomically: 0 or 16.
int webserver_config_set_login_mode(int mode);

// The user file (tk_webserver_auth.cpp).
void tk_webserver_auth_file_init(void);
int authFileSetPassword(const char *path, const char *user, const char *digest);
int webLoginUser(webs *wp, const char *user, const char *password);
int webLoginWithoutPassword(webs *wp, const char *user);

// Actions (tk_webserver_action.cpp, tk_webserver_login.cpp).
void webserver_actions_define(void);
void webWriteJson(webs *wp, const char *text);
// A TK_WEB_LOGIN_R reply with "S0501" when failed, else "S0000"; the caller frees
// the text with free(). nullptr when it cannot be made.
char *webserver_make_status_msg(int failed);
void webserver_reply_status(webs *wp, int failed);
// The same reply with any result code ("S0400" for a request refused here).
char *webserver_make_result_msg(const char *code);
void webserver_reply_result(webs *wp, const char *code);
// An "S0400" reply that says why in "reason" (shown by the page).
void webserver_reply_refusal(webs *wp, const char *reason);
// The same with status 503 and the reason that the camera is being upgraded.
void webserver_reply_upgrading(webs *wp);
void loginAction(webs *wp);
// Failed-login throttle by client address (tk_webserver_login_throttle.cpp):
// the seconds before the address may try again (0: now), and the outcomes.
int webserver_login_wait_s(const char *address);
void webserver_login_failed(const char *address);
void webserver_login_succeeded(const char *address);
void pwdManagerAction(webs *wp);
