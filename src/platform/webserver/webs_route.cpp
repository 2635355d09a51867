// The route file and the handler chain. A line reads
//   route path=/exact|prefix=/start/ handler=NAME [auth=none|login] [redirect=/page]
// ("#" starts a comment). Routes are tried in file order; a route whose handler
// declines passes the request to the next matching route. Every route needs a
// logged-in session unless it says auth=none: a request without one is refused
// with 401, or, when it is a GET and the route names a redirect, sent there.
#include "webs_internal.h"
#include "tk_log.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool route_parse(const std::string &line, webs_route *r)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word != "route")
        return false;
    bool have_uri = false;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if ((key == "path" || key == "prefix") && !value.empty() && value[0] == '/') {
            r->uri = value;
            r->prefix = key == "prefix";
            have_uri = true;
        } else if (key == "handler" && !value.empty()) {
            r->handler = value;
        } else if (key == "redirect" && !value.empty() && value[0] == '/') {
            r->redirect = value;
        } else if (key == "auth" && (value == "none" || value == "login")) {
            r->login = value == "login";
        } else {
            return false;
        }
    }
    return have_uri && !r->handler.empty();
}

bool route_matches(const webs_route &r, const std::string &path)
{
    return r.prefix ? path.compare(0, r.uri.size(), r.uri) == 0 : path == r.uri;
}

void ask_login(webs *wp, const webs_route &r)
{
    if (!r.redirect.empty() && strcmp(webs_method(wp), "GET") == 0)
        webs_redirect(wp, r.redirect.c_str());
    else
        webs_error(wp, 401, "Login required");
}

} // namespace

int webs_routes_load(const char *route_file)
{
    std::ifstream in(route_file);
    if (!in) {
        tk_log_error("cannot open route file %s", route_file);
        return -1;
    }
    webs_state.routes.clear();
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        webs_route r;
        if (!route_parse(line, &r)) {
            tk_log_error("route file %s line %d: bad route", route_file, n);
            return -1;
        }
        webs_state.routes.push_back(r);
    }
    return 0;
}

bool webs_routes_upload(const std::string &path)
{
    for (const webs_route &r : webs_state.routes)
        if (r.handler == "upload" && route_matches(r, path))
            return true;
    return false;
}

void webs_routes_head(webs *wp)
{
    for (const webs_route &r : webs_state.routes) {
        if (!route_matches(r, wp->path))
            continue;
        if (r.login && !webs_logged_in(wp)) {
            ask_login(wp, r);
            return;
        }
        if (r.handler == "upload" && wp->upload) {
            wp->upload_started = true;
            if (webs_state.upload.start)
                webs_state.upload.start(wp);
            return;
        }
        break;
    }
    // Not the upload's after all: its body is the handlers' to read, within bounds.
    wp->upload = false;
    wp->body_too_large = wp->content_length > WEBS_BODY_MAX;
    if (wp->body_too_large)
        webs_error(wp, 413, "Request body too large");
}

bool webs_routes_serve(webs *wp)
{
    for (const webs_route &r : webs_state.routes) {
        if (!route_matches(r, wp->path))
            continue;
        if (r.login && !webs_logged_in(wp)) {
            ask_login(wp, r);
            return true;
        }
        if (r.handler == "file")
            return false;
        auto h = webs_state.handlers.find(r.handler);
        if (h != webs_state.handlers.end() && h->second(wp))
            return true;
        if (wp->replied)
            return true;
    }
    webs_error(wp, 404, "Not found");
    return true;
}
