// The engine's life cycle over civetweb, the request entry and the built-in
// handlers "action" and "upload". civetweb runs many worker threads, so a
// client that is slow to send its request (or its body) holds only its own
// worker, and only for a bounded time (the head's request timeout, the body's
// time, see webs_body.cpp); the handlers, which own the engine's state, still
// run one request at a time under one lock. Keep-alive is off, so an idle
// browser connection holds no worker.
#include "webs_internal.h"
#include "tk_log.h"

#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>

webs_engine webs_state;

namespace {

// "/action/main/pwdManager" names the action "main/pwdManager".
bool action_handler(webs *wp)
{
    const char *name = strchr(wp->path.c_str() + 1, '/');
    if (!name || !name[1]) {
        webs_error(wp, 404, "Missing action name");
        return true;
    }
    if (!webs_run_action(wp, name + 1)) {
        std::string text = std::string("Action ") + (name + 1) + " is not defined";
        webs_error(wp, 404, text.c_str());
    }
    return true;
}

bool upload_handler(webs *wp)
{
    wp->body_read = true; // the hook streams it; the routes after it find it read
    webs_body_allow_upload(wp);
    return webs_state.upload_hook && webs_state.upload_hook(wp);
}

// Serializes the handlers: routes, actions, users and sessions are theirs.
std::mutex handler_lock;

// A POST whose Origin names another site (or none, "null") is refused: the
// browser sends the session cookie with it, and this stops a foreign page from
// driving the actions. A request without Origin (curl, older browsers) passes.
bool origin_foreign(webs *wp)
{
    const char *origin = mg_get_header(wp->conn, "Origin");
    if (!origin || strcmp(webs_method(wp), "POST") != 0)
        return false;
    const char *host = mg_get_header(wp->conn, "Host");
    return !host || strncasecmp(origin, "http://", 7) != 0 || strcasecmp(origin + 7, host) != 0;
}

// The answer to a request: 0 lets civetweb serve the file, anything else is the
// status of the reply sent (or of the drop).
int request_answer(webs *wp)
{
    if (origin_foreign(wp)) {
        webs_error(wp, 403, "Cross-site request refused");
        return 403;
    }
    // The body arrives before the lock is taken, so a slow sender keeps only
    // its own worker waiting; the upload route streams its body itself.
    if (!webs_routes_upload(wp->path) && !webs_body_prefetch(wp))
        return wp->dropped;
    std::lock_guard<std::mutex> lock(handler_lock);
    webs_session_attach(wp);
    if (wp->path == "/" && wp->query.empty()) {
        webs_redirect(wp, ("/" + webs_state.index).c_str());
        return 302;
    }
    if (!webs_routes_serve(wp))
        return 0; // civetweb serves the file
    if (!wp->replied)
        webs_error(wp, 500, "No reply");
    return 200;
}

// Every request comes here first (civetweb's begin_request), once its head is in.
int request_entry(mg_connection *conn)
{
    webs wp;
    wp.conn = conn;
    wp.ri = mg_get_request_info(conn);
    wp.path = wp.ri->local_uri ? wp.ri->local_uri : "/";
    wp.query = wp.ri->query_string ? wp.ri->query_string : "";
    int status = webs_body_start(&wp) ? request_answer(&wp) : 0;
    webs_body_finish(&wp);
    return wp.dropped ? wp.dropped : status;
}

} // namespace

int webs_open(const char *document_root, const char *route_file)
{
    webs_close();
    webs_state.document_root = document_root;
    if (access(document_root, R_OK | X_OK) != 0) {
        tk_log_error("document root %s is not readable", document_root);
        return -1;
    }
    if (webs_routes_load(route_file) != 0)
        return -1;
    webs_define_handler("action", action_handler);
    webs_define_handler("upload", upload_handler);
    return 0;
}

int webs_listen(int port)
{
    for (const webs_route &r : webs_state.routes)
        if (r.handler != "file" && !webs_state.handlers.count(r.handler)) {
            tk_log_error("route %s: no handler %s", r.uri.c_str(), r.handler.c_str());
            return -1;
        }
    std::string ports = std::to_string(port), workers = std::to_string(WEBS_WORKERS),
                timeout = std::to_string(WEBS_REQUEST_TIMEOUT_MS);
    const char *options[] = {"document_root", webs_state.document_root.c_str(),
                             "listening_ports", ports.c_str(),
                             "num_threads", workers.c_str(),
                             "request_timeout_ms", timeout.c_str(),
                             "enable_keep_alive", "no",
                             "enable_directory_listing", "no",
                             "index_files", webs_state.index.c_str(),
                             nullptr};
    // The entry is part of the start: the port answers from inside mg_start, and
    // a handler set only afterwards would leave a moment in which civetweb served
    // the document root by itself, pages without the login check.
    mg_callbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = request_entry;
    mg_init_library(0);
    webs_state.ctx = mg_start(&callbacks, nullptr, options);
    if (!webs_state.ctx) {
        tk_log_error("cannot listen on port %d", port);
        return -1;
    }
    return 0;
}

void webs_set_index(const char *page)
{
    webs_state.index = page[0] == '/' ? page + 1 : page;
}

void webs_service_events(const std::atomic<int> *finish)
{
    while (!finish->load())
        usleep(100 * 1000);
    if (webs_state.ctx) {
        mg_stop(webs_state.ctx); // finishes the request under way
        webs_state.ctx = nullptr;
    }
}

void webs_close(void)
{
    if (webs_state.ctx)
        mg_stop(webs_state.ctx);
    webs_state = webs_engine();
}

void webs_define_handler(const char *name, webs_handler_fn fn) { webs_state.handlers[name] = fn; }

void webs_define_action(const char *name, webs_action_fn fn, webs_method_rule rule)
{
    webs_state.actions[name] = webs_action{fn, rule};
}

bool webs_run_action(webs *wp, const char *name)
{
    auto a = webs_state.actions.find(name);
    if (a == webs_state.actions.end())
        return false;
    if (a->second.rule == WEBS_POST_ONLY && strcmp(webs_method(wp), "POST") != 0) {
        webs_add_header(wp, "Allow", "POST");
        webs_error(wp, 405, "Method not allowed");
        return true;
    }
    a->second.fn(wp);
    return true;
}

void webs_set_upload_hook(webs_handler_fn fn) { webs_state.upload_hook = fn; }
