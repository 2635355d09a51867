// The engine's state and the request record, shared by its files. The state is
// touched by the handlers, which run one at a time under the engine's handler
// lock (or by the caller's thread while the server is not running); a request
// record belongs to its worker.
#pragma once

#include "webs.h"

// civetweb's worker threads. A connection holds one from its first byte on,
// while civetweb waits for its head too, and civetweb tells nobody the address
// before the head is in: idle connections are bounded only by their number
// against these and by the head's time.
#define WEBS_WORKERS 64
// civetweb's request timeout: the whole head must come within it, and a body
// read gives up after this long without a byte (only then: a read of n bytes
// can last n times it).
#define WEBS_REQUEST_TIMEOUT_MS 2000
#define WEBS_BODY_TIME_MS 10000 // a body must come whole within this after the head
// The upload's body may take longer: 1 s more for every this many bytes.
#define WEBS_UPLOAD_FLOOR_RATE (64 * 1024)
// Requests of one address that wait for their bodies at once; one more is dropped.
#define WEBS_BODY_READERS_PER_ADDRESS 4

#include <civetweb.h>
#include <ctime>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct webs {
    mg_connection *conn = nullptr;
    const mg_request_info *ri = nullptr;
    std::string path, query, body;
    bool body_read = false;      // the body is taken: read ahead, or the upload hook's
    bool body_too_large = false; // its Content-Length is over WEBS_BODY_MAX
    long long body_allowed_ms = WEBS_BODY_TIME_MS; // how long its bytes may be waited for
    long long body_waited_ms = 0;
    long long body_got = 0;  // bytes read
    bool body_end = false;   // the whole body is read
    bool body_short = false; // it can no longer come whole
    int dropped = 0;         // the status civetweb closed the connection with, 0 while it stands
    std::string username;
    std::string session_id; // the session this request uses, "" when none
    std::string set_cookie; // a Set-Cookie value to send with the reply
    std::vector<std::pair<std::string, std::string>> headers;
    std::deque<std::string> texts; // form values handed out, valid for the request
    std::map<std::string, std::string> vars; // request variables
    bool replied = false;
};

struct webs_route {
    std::string uri; // the path itself, or a prefix
    bool prefix = false;
    std::string handler;
    bool login = true;    // the route needs a logged-in session
    std::string redirect; // where a GET without one is sent; "" for 401
};

struct webs_action {
    webs_action_fn fn;
    webs_method_rule rule;
};

struct webs_user {
    std::string digest;
    std::string roles;
};

struct webs_session {
    std::map<std::string, std::string> vars;
    time_t last_use = 0;
};

struct webs_engine {
    std::string document_root, index = "index.html";
    std::vector<webs_route> routes;
    std::map<std::string, webs_handler_fn> handlers;
    std::map<std::string, webs_action> actions;
    std::map<std::string, webs_user> users;
    std::map<std::string, webs_session> sessions;
    webs_handler_fn upload_hook = nullptr;
    mg_context *ctx = nullptr;
};

extern webs_engine webs_state;

// Routes (webs_route.cpp).
int webs_routes_load(const char *route_file);
// Runs the chain for the request: true when some route answered it, false when
// the static file it names is to be served.
bool webs_routes_serve(webs *wp);
// True when a route of the upload handler matches the path (its body is the
// hook's to read).
bool webs_routes_upload(const std::string &path);
// The body (webs_body.cpp). Each request's body must come whole within its
// time, waited for outside the handler lock by at most
// WEBS_BODY_READERS_PER_ADDRESS requests of one address; a request whose body
// does not is dropped: civetweb closes the connection (with an error status)
// and reads nothing more of it.
// Before anything of it is read: false when the request was dropped (a body in
// chunks, 411).
bool webs_body_start(webs *wp);
// Reads the body (up to WEBS_BODY_MAX kept) ahead of the handlers: false when the
// request was dropped.
bool webs_body_prefetch(webs *wp);
// Body of the request up to WEBS_BODY_MAX: false (413 sent) when it is larger.
bool webs_body_load(webs *wp);
// The upload's body: its time grows with its length (WEBS_UPLOAD_FLOOR_RATE).
void webs_body_allow_upload(webs *wp);
// Once the request is answered: the rest of its body is read and thrown away
// within its time, so the client gets the answer rather than a reset; a body
// that does not end in time drops the connection.
void webs_body_finish(webs *wp);
// Sessions (webs_session.cpp): the request's session from its cookie.
void webs_session_attach(webs *wp);
void webs_sessions_end_user(const char *user);
