// The request body: read within a time of its own, by a bounded number of
// requests of one address at once, and dropped whole when it does not come.
// civetweb bounds the head's time but not the body's: it gives up a read only
// after WEBS_REQUEST_TIMEOUT_MS without a byte, and once the request is answered
// it reads what is left of the body before it closes, however slowly that comes,
// unless the request ends with mg_send_http_error, which closes at once.
#include "webs_internal.h"
#include "tk_log.h"

#include <chrono>
#include <mutex>

namespace {

// Requests of each address that wait for their body outside the handler lock.
std::mutex readers_lock;
std::map<std::string, int> readers;

bool reader_enter(const webs *wp)
{
    std::lock_guard<std::mutex> lock(readers_lock);
    int &n = readers[wp->ri->remote_addr];
    if (n >= WEBS_BODY_READERS_PER_ADDRESS)
        return false;
    n++;
    return true;
}

void reader_leave(const webs *wp)
{
    std::lock_guard<std::mutex> lock(readers_lock);
    auto r = readers.find(wp->ri->remote_addr);
    if (r != readers.end() && --r->second == 0)
        readers.erase(r);
}

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// civetweb closes the connection after its error reply without reading on (after
// an answer already sent only the error's text follows it). Nothing else is
// sent for the request.
void drop(webs *wp, int status, const char *why)
{
    tk_log_debug("request from %s dropped: %s", wp->ri->remote_addr, why);
    wp->dropped = status;
    wp->replied = true;
    mg_send_http_error(wp->conn, status, "%s", why);
}

// Reads the rest of the body as one of its address's readers, keeping it when
// keep is set: false when the request was dropped.
bool read_rest(webs *wp, bool keep)
{
    if (wp->body_end)
        return true;
    if (!reader_enter(wp)) {
        drop(wp, 503, "Too many requests from this address");
        return false;
    }
    char chunk[4096];
    int n;
    while ((n = webs_read(wp, chunk, sizeof chunk)) > 0)
        if (keep)
            wp->body.append(chunk, (size_t)n);
    reader_leave(wp);
    if (!wp->body_end)
        drop(wp, 408, "Request body not received in time");
    return wp->body_end;
}

} // namespace

bool webs_body_start(webs *wp)
{
    // A body in chunks has no length, and civetweb reads a chunk's size line in
    // one read however slowly it comes: its time could not be held.
    if (mg_get_header(wp->conn, "Transfer-Encoding")) {
        drop(wp, 411, "A request body needs a Content-Length");
        return false;
    }
    wp->body_end = wp->ri->content_length <= 0; // none: civetweb takes it as empty
    return true;
}

bool webs_body_prefetch(webs *wp)
{
    wp->body_read = true;
    if (wp->ri->content_length > WEBS_BODY_MAX) { // answered 413; the body is read after
        wp->body_too_large = true;
        return true;
    }
    return read_rest(wp, true);
}

bool webs_body_load(webs *wp)
{
    if (!wp->body_read && !webs_body_prefetch(wp))
        return false;
    if (wp->body_too_large) {
        webs_error(wp, 413, "Request body too large");
        return false;
    }
    return true;
}

void webs_body_allow_upload(webs *wp)
{
    long long length = wp->ri->content_length > 0 ? wp->ri->content_length : 0;
    wp->body_allowed_ms = WEBS_BODY_TIME_MS + length * 1000 / WEBS_UPLOAD_FLOOR_RATE;
}

void webs_body_finish(webs *wp)
{
    if (!wp->dropped)
        read_rest(wp, false);
}

// A read of n bytes can last n times the request timeout, so n is held to what
// the time left allows; the time spent in the handlers between reads (the
// upload's) does not count.
int webs_read(webs *wp, void *buf, size_t len)
{
    if (wp->body_end || !len)
        return 0;
    long long most = (wp->body_allowed_ms - wp->body_waited_ms) / WEBS_REQUEST_TIMEOUT_MS;
    if (wp->body_short || most <= 0) {
        wp->body_short = true;
        return -1;
    }
    long long start = now_ms();
    int n = mg_read(wp->conn, buf, len < (size_t)most ? len : (size_t)most);
    wp->body_waited_ms += now_ms() - start;
    if (n > 0)
        wp->body_got += n;
    else if (n == 0 && wp->body_got == wp->ri->content_length)
        wp->body_end = true;
    else // a failed read, or the connection closed before the body's end
        wp->body_short = true;
    return wp->body_short ? -1 : n;
}
