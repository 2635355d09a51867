// The web engine: what the web server program needs from an embedded HTTP
// server (route file, handler chain, named actions, form variables, sessions,
// users and the login check, replies, the upload hook, the event loop), as one
// small C-style layer over civetweb.
//
// Threads: civetweb runs several worker threads; every handler, action and
// session or user access runs on one of them under the engine's handler lock,
// one request at a time, so handlers take no lock of their own. Request heads
// and (but for the upload route) bodies are read before the lock, each within a
// fixed time, so a slow client holds up nobody else; a request that does not come
// whole in time is dropped. Before webs_listen (and after
// webs_close) the caller's thread owns the engine. webs_service_events runs on
// the caller's thread and only watches the finish flag.
#pragma once

#include <atomic>
#include <cstddef>

struct webs; // one request, valid during its handler

// Handler of a route: true when it answered (or took) the request, false to let
// the next route of the chain try.
typedef bool (*webs_handler_fn)(webs *wp);
typedef void (*webs_action_fn)(webs *wp);

// Action kinds: a state-changing action refuses anything but POST (405), so a
// link or an image on another page cannot trigger it.
enum webs_method_rule { WEBS_ANY_METHOD = 0, WEBS_POST_ONLY = 1 };

#define WEBS_BODY_MAX (64 * 1024) // larger bodies of non-upload routes get 413
#define WEBS_SESSION_IDLE_S 1800  // a session unused this long is forgotten
#define WEBS_SESSION_MAX 64       // beyond this the least recently used goes
#define WEBS_SESSION_COOKIE "tk_session"
#define WEBS_USERNAME_VAR "_:USERNAME:_" // session variable of the logged-in user

// Life cycle. webs_open reads the route file and registers the built-in
// handlers "action", "jcpcmd" (until the program defines its own) and "file";
// 0 or -1 (reason logged).
int webs_open(const char *document_root, const char *route_file);
// "user name=N password=DIGEST roles=R" lines; other lines are ignored. 0, or -1
// when the file cannot be read or a user line is malformed.
int webs_load_users(const char *user_file);
// Starts serving on the port (all interfaces): 0 or -1. The routes and the
// login check hold from the port's first answer on.
int webs_listen(int port);
void webs_set_index(const char *page); // "/" redirects to it
// Serves until *finish becomes non-zero, then stops (the request under way is
// finished first) and returns.
void webs_service_events(const std::atomic<int> *finish);
void webs_close(void); // routes, actions, users and sessions forgotten

// Handlers and actions (before webs_listen).
void webs_define_handler(const char *name, webs_handler_fn fn);
void webs_define_action(const char *name, webs_action_fn fn, webs_method_rule rule);
// Runs a named action as the "action" route would (method rule included): false
// when no such action exists.
bool webs_run_action(webs *wp, const char *name);
// The upload route: called with the request when its body is still unread, so
// the hook streams it with webs_read. The body is the hook's: a later route of
// the chain finds it read.
void webs_set_upload_hook(webs_handler_fn fn);

// The request.
const char *webs_method(const webs *wp);
const char *webs_path(const webs *wp);  // decoded and cleaned, without the query
const char *webs_query(const webs *wp); // "" when none
// A form variable from the query or an urlencoded body; dflt when absent.
// Returns a text valid during the request.
const char *webs_get_var(webs *wp, const char *name, const char *dflt);
// The same variable as sent: its decoded bytes, which may hold a NUL byte
// (%00) that ends the text webs_get_var gives, and their count; NULL when absent.
const char *webs_get_var_bytes(webs *wp, const char *name, size_t *len);
const char *webs_body(const webs *wp, size_t *len); // the body text (NUL-ended), "" when none
// For the upload hook: raw body bytes; 0 at the body's end, -1 when it failed or
// can no longer come whole in time (10 s, and 1 s more for every 64 KiB of it).
int webs_read(webs *wp, void *buf, size_t len);
const char *webs_header(const webs *wp, const char *name); // nullptr when absent
const char *webs_remote_addr(const webs *wp);              // the client's address, "1.2.3.4"
long long webs_content_length(const webs *wp);             // -1 when the request gave none
// A request variable: webs_get_var finds it before the query and the body.
void webs_set_var(webs *wp, const char *name, const char *value);
void webs_set_username(webs *wp, const char *user); // the request's user name
const char *webs_username(const webs *wp);

// Replies: one per request. Headers queued with webs_add_header go with it.
void webs_add_header(webs *wp, const char *name, const char *value);
void webs_reply(webs *wp, int status, const char *content_type, const char *body, size_t len);
void webs_error(webs *wp, int status, const char *text);
void webs_redirect(webs *wp, const char *location);
bool webs_replied(const webs *wp);

// Sessions: one per browser, found by its cookie (HttpOnly, SameSite=Strict).
// Only renew (the login) makes one; webs_session_set without a session does
// nothing; renew gives the browser a new id and empties it; destroy forgets it
// and tells the browser to drop the cookie.
const char *webs_session_get(webs *wp, const char *name); // nullptr when unset
void webs_session_set(webs *wp, const char *name, const char *value);
void webs_session_remove(webs *wp, const char *name);
void webs_session_renew(webs *wp);
void webs_session_destroy(webs *wp);
bool webs_logged_in(webs *wp); // the session names a user the engine knows

// Users and the login check: digest = MD5 hex of "user:realm:password".
// webs_login_user compares the digest of the password with the user's in
// constant time; on success the session is renewed and names the user.
bool webs_login_user(webs *wp, const char *user, const char *password);
// Renews the session and makes it name the user, without a password.
void webs_login_without_password(webs *wp, const char *user);
// Adding a known name replaces it; removing a user ends all its sessions. 0 or -1.
int webs_add_user(const char *name, const char *digest, const char *roles);
int webs_remove_user(const char *name);
const char *webs_user_roles(const char *name); // nullptr when unknown
