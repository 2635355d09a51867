// The engine's state and the request record, shared by its files. The state is
// touched by the handlers, which run one at a time under the engine's handler
// lock (or by the caller's thread while the server is not running); a request
// record belongs to its worker.
#pragma once

#include "webs.h"

#define WEBS_WORKERS "8"               // civetweb worker threads
#define WEBS_REQUEST_TIMEOUT_MS "2000" // to send the request head, and for each body read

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
    bool body_read = false;
    bool body_too_large = false; // found so while it was read ahead of the handlers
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
// Reads the body (up to WEBS_BODY_MAX) ahead of the handlers, without a reply.
void webs_body_prefetch(webs *wp);
// Body of the request up to WEBS_BODY_MAX: false (413 sent) when it is larger.
bool webs_body_load(webs *wp);
// Sessions (webs_session.cpp): the request's session from its cookie.
void webs_session_attach(webs *wp);
void webs_sessions_end_user(const char *user);
