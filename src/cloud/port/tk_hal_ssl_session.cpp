// The in-memory TLS session cache: one session per server, under its own lock.
#include "tk_hal_ssl_session.h"

#include "tk_hal.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Pairs mbedtls_ssl_session_free, which releases the session's contents, with delete of the struct
// made by new in tk_ssl_session_keep.
struct session_free {
    void operator()(mbedtls_ssl_session *s) const
    {
        mbedtls_ssl_session_free(s);
        delete s;
    }
};
using session_ptr = std::unique_ptr<mbedtls_ssl_session, session_free>;

std::mutex cache_mutex;
// Built on first use; every access goes through cache_mutex.
std::map<std::string, session_ptr> &cache()
{
    static std::map<std::string, session_ptr> sessions;
    return sessions;
}

// Without ticket support this always answers true, so keep never replaces an existing entry.
bool same_ticket(const mbedtls_ssl_session *a, const mbedtls_ssl_session *b)
{
#if defined(MBEDTLS_SSL_SESSION_TICKETS)
    return a->ticket_len == b->ticket_len && (a->ticket_len == 0 || memcmp(a->ticket, b->ticket, a->ticket_len) == 0);
#else
    (void)a;
    (void)b;
    return true;
#endif
}

size_t ticket_len(const mbedtls_ssl_session *s)
{
#if defined(MBEDTLS_SSL_SESSION_TICKETS)
    return s->ticket_len;
#else
    (void)s;
    return 0;
#endif
}

} // namespace

std::string tk_ssl_session_key(const char *host, const char *port_text)
{
    std::string key = std::string("TLS_") + host + ":" + port_text;
    // Cut to 63 characters: two servers whose keys first differ after that share one entry.
    return key.substr(0, 63);
}

bool tk_ssl_session_offer(const std::string &key, mbedtls_ssl_context *ssl)
{
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = cache().find(key);
    // mbedtls_ssl_set_session copies the session into ssl, so the cached one stays owned by the
    // map.
    return it != cache().end() && mbedtls_ssl_set_session(ssl, it->second.get()) == 0;
}

void tk_ssl_session_keep(const std::string &key, const mbedtls_ssl_context *ssl)
{
    session_ptr s(new mbedtls_ssl_session);
    mbedtls_ssl_session_init(s.get());
    int rc = mbedtls_ssl_get_session(ssl, s.get());
    tk_hal_prt("mbedtls_ssl_get_session_session return 0x%04x real_len=%d\r\n", rc < 0 ? -rc : rc,
               (int)ticket_len(s.get()));
    // A session without a ticket is not kept.
    if (rc != 0 || ticket_len(s.get()) == 0)
        return;
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = cache().find(key);
    // An entry is replaced only when the new ticket differs from the stored one.
    if (it == cache().end() || !same_ticket(it->second.get(), s.get()))
        cache()[key] = std::move(s);
}

void tk_ssl_session_drop(const std::string &key)
{
    std::lock_guard<std::mutex> lock(cache_mutex);
    cache().erase(key);
}
