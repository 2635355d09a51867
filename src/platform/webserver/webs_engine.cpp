// The engine's life cycle, the jobs the workers run for a request (the
// decision before its body, the upload's blocks, the answer), and the built-in
// handlers "action" and "upload". Keep-alive is off: a connection carries one
// request.
#include "webs_internal.h"
#include "tk_log.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

// Shared engine state; webs_close replaces it with a fresh webs_engine, dropping routes, handlers,
// actions, hooks and index.
webs_engine webs_state;

namespace {

// "/action/main/pwdManager" names the action "main/pwdManager".
bool action_handler(webs *wp)
{
    const char *name = strchr(wp->path.c_str() + 1, '/');
    // A path of "/action" or "/action/" has no name after the second slash, so it gets 404; true
    // is returned in every case because the route has answered.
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

// The upload hooks took the body; the route declines so that the next route
// of the chain answers.
bool upload_handler(webs *wp) { return wp->replied; }

} // namespace

// A steady clock, so body and head deadlines are not moved by changes to the wall clock.
int64_t webs_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void webs_job_head(webs *wp)
{
    webs_session_attach(wp);
    webs_routes_head(wp);
}

void webs_job_block(webs *wp)
{
    // Runs only for uploads, which webs_body_start allows only when a data hook is set; clearing
    // lets the next block be assigned fresh.
    webs_state.upload.data(wp, wp->block.data(), wp->block.size());
    wp->block.clear();
}

void webs_job_answer(webs *wp)
{
    if (wp->replied)
        return;
    webs_session_attach(wp);
    // A bare "/" with no query goes to the index page; webs_set_index stores it without a leading
    // slash, so "/" plus "index.html" gives one slash.
    if (wp->path == "/" && wp->query.empty())
        webs_redirect(wp, ("/" + webs_state.index).c_str());
    else if (!webs_routes_serve(wp))
        webs_file_serve(wp);
    // Any path that reached no reply still gets one, so the connection is never left without an
    // answer.
    if (!wp->replied)
        webs_error(wp, 500, "No reply");
}

void webs_request_free(webs *wp)
{
    // The done hook pairs with an upload that began; requests that never started one skip it.
    if (wp->upload_started && webs_state.upload.done)
        webs_state.upload.done(wp);
    if (wp->file_fd >= 0)
        close(wp->file_fd);
    delete wp;
}

int webs_open(const char *document_root, const char *route_file)
{
    // Reopening first stops serving and resets all state, so routes and handlers of an earlier
    // open do not survive.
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
    // "file" is served by webs_file_serve and never sits in the handler map; any other route
    // needing an undefined handler stops listening.
    for (const webs_route &r : webs_state.routes)
        if (r.handler != "file" && !webs_state.handlers.count(r.handler)) {
            tk_log_error("route %s: no handler %s", r.uri.c_str(), r.handler.c_str());
            return -1;
        }
    return webs_http_start(port);
}

void webs_set_index(const char *page)
{
    webs_state.index = page[0] == '/' ? page + 1 : page;
}

void webs_service_events(const std::atomic<int> *finish)
{
    if (!webs_state.daemon)
        return;
    webs_http_run(finish);
    webs_http_stop();
}

void webs_close(void)
{
    webs_http_stop();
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
    // A POST_ONLY action reached by another method gets 405 with Allow; true still means the
    // action exists.
    if (a->second.rule == WEBS_POST_ONLY && strcmp(webs_method(wp), "POST") != 0) {
        webs_add_header(wp, "Allow", "POST");
        webs_error(wp, 405, "Method not allowed");
        return true;
    }
    a->second.fn(wp);
    return true;
}

void webs_set_upload_hooks(const webs_upload_hooks *hooks) { webs_state.upload = *hooks; }

void webs_set_private(webs *wp, void *data) { wp->private_data = data; }
void *webs_private(const webs *wp) { return wp->private_data; }
