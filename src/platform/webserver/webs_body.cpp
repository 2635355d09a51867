// The request body: what a request may bring and for how long. A body must come
// whole within WEBS_BODY_TIME_MS of its head; the upload's has 1 s more for
// every WEBS_UPLOAD_FLOOR_RATE bytes that came (a floor rate, so a trickle is
// dropped as soon as a short body's would be, while a large image at any
// usable rate comes in time). Time its connection spends suspended for the
// workers (the upload's stop of the programs) does not count. At most
// WEBS_BODY_READERS_PER_ADDRESS requests of one address wait for bodies at once.
// All of it runs on the loop thread.
#include "webs_internal.h"

namespace {

std::map<std::string, int> readers; // requests of each address waiting for a body

} // namespace

bool webs_body_start(webs *wp)
{
    wp->body_start_ms = webs_now_ms();
    // Bodies in chunks have no length to hold their time to.
    if (webs_header(wp, "Transfer-Encoding")) {
        webs_error(wp, 411, "A request body needs a Content-Length");
        return false;
    }
    if (wp->content_length > 0) {
        int &n = readers[wp->remote];
        if (n >= WEBS_BODY_READERS_PER_ADDRESS) {
            webs_error(wp, 503, "Too many requests from this address");
            return false;
        }
        n++;
        wp->body_reader = true;
    }
    wp->upload = webs_state.upload.data && webs_routes_upload(wp->path);
    wp->body_too_large = !wp->upload && wp->content_length > WEBS_BODY_MAX;
    return true;
}

void webs_body_take(webs *wp, const char *data, size_t len)
{
    // The upload's blocks go to its hooks; once they refused it, the rest is
    // only read, so that the client gets the answer rather than a reset.
    if (!wp->upload)
        wp->body.append(data, len);
}

int64_t webs_body_deadline(const webs *wp)
{
    int64_t allowed = WEBS_BODY_TIME_MS + (wp->upload ? wp->body_got * 1000 / WEBS_UPLOAD_FLOOR_RATE : 0);
    return wp->body_start_ms + allowed + wp->paused_ms;
}

void webs_body_end(webs *wp)
{
    if (!wp->body_reader)
        return;
    wp->body_reader = false;
    auto r = readers.find(wp->remote);
    if (r != readers.end() && --r->second <= 0)
        readers.erase(r);
}
