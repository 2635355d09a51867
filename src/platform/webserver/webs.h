// The web engine: what the web server program needs from an embedded HTTP
// server (route file, handler chain, named actions, form variables, sessions,
// users and the login check, replies, the upload hooks, the event loop), as one
// small C-style layer over libmicrohttpd.
//
// Threads: webs_service_events runs the event loop on the caller's thread: it
// reads and writes every connection, so an idle or slow client costs a
// descriptor, not a thread, and each must send its head within 2 s and its body
// within 10 s more (or is dropped); one address holds a few connections at
// most. Handlers and actions run on the engine's worker threads under the
// engine's handler lock, one request at a time, so handlers take no lock of
// their own; the upload hooks run on the workers without it. Before
// webs_service_events (and after webs_close) the caller's thread owns the
// engine.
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
// Opens the port (all interfaces): 0, or -1 (the reason logged; it may be
// called again, with another port). Nothing is answered before
// webs_service_events runs, so the routes and the login check hold from the
// port's first answer on.
int webs_listen(int port);
void webs_set_index(const char *page); // "/" redirects to it
// Serves until *finish becomes non-zero, then stops (the request under way is
// finished and its reply sent first) and returns.
void webs_service_events(const std::atomic<int> *finish);
void webs_close(void); // routes, actions, users and sessions forgotten

// Handlers and actions (before webs_listen).
void webs_define_handler(const char *name, webs_handler_fn fn);
void webs_define_action(const char *name, webs_action_fn fn, webs_method_rule rule);
// Runs a named action as the "action" route would (method rule included): false
// when no such action exists.
bool webs_run_action(webs *wp, const char *name);
// The upload route's body goes to these hooks as it arrives, block by block,
// instead of being kept; a later route of the chain finds it read. Each runs on
// a worker, one at a time for a request; only start holds the handler lock, so
// the hooks' pauses hold up no other request.
struct webs_upload_hooks {
    // The head is in and the route's login rule passed. A reply made here goes
    // at once, before any of the body is read.
    void (*start)(webs *wp);
    // A block of the body. A reply made here ends the feeding: the rest of the
    // body is read and thrown away (within its time), then the reply goes.
    void (*data)(webs *wp, const char *data, size_t len);
    // The body came whole; unless it replied, the routes after the upload
    // route answer the request.
    void (*end)(webs *wp);
    // The request is over, answered or dropped (its body may not have come).
    void (*done)(webs *wp);
};
void webs_set_upload_hooks(const webs_upload_hooks *hooks);
// Runs fn while no handler runs (under the handler lock): for a hook that must
// hold every other request.
void webs_hold_handlers(void (*fn)(void *), void *arg);
// One pointer a request carries for the upload hooks.
void webs_set_private(webs *wp, void *data);
void *webs_private(const webs *wp);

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
// Runs fn(arg) once the reply is on its way, still before the next handler: for
// what may end the peer that would have to answer first. fn must not use the
// request.
void webs_after_reply(webs *wp, void (*fn)(void *), void *arg);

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
