// The kit's TLS client over mbed TLS: TLS 1.2 only, the peer's chain and name
// always verified, random numbers from CTR_DRBG seeded by the entropy source,
// session tickets kept in memory per server. Each connection has its own state,
// so connects may overlap; its reads and writes are serialised by its lock.
#include "tk_hal.h"

#include "tk_hal_ssl_session.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/debug.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <resolv.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

#define SSL_RESOLVE_TRIES 8
#define SSL_SEND_TIMEOUT_S 10
#define SSL_HANDSHAKE_READ_MS 10000

struct ssl_conn {
    mbedtls_net_context net;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    // Only wait_readable's socket poll runs without this lock, so a reader blocked there does not
    // hold back a writer on the same connection.
    std::mutex io; // every mbedtls_ssl_* call on this connection
    // What tk_hal_ssl_read returns when it got no bytes: 0 when nothing arrived in time, -1 after
    // an error, -2 after the peer closed. Only the read path sets it, under io.
    int last_error = 0;
    // The cache key "TLS_<host>:<port>", set before the handshake and used to offer, keep or drop
    // the remembered session.
    std::string session_key;
};

// The allocator pair in force until tk_hal_ssl_hooks_set installs another.
void *default_alloc(uint32_t size) { return malloc(size); }
void default_free(void *p) { free(p); }
// Read under ssl_alloc_mutex by conn_new and conn_free, which copy the pair out so that the
// allocation itself runs without the lock.
tk_hal_ssl_hooks ssl_alloc = {default_alloc, default_free};
std::mutex ssl_alloc_mutex;

// Wall-clock milliseconds for the read and write deadlines; e.g. tv_sec 5, tv_usec 250999 gives
// 5250.
int64_t now_ms()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// Gets raw memory from the current malloc hook and builds the object in it with placement new, so
// the std::mutex and std::string are constructed; each mbed TLS context is then initialised.
// Returns nullptr only when the hook gives no memory.
ssl_conn *conn_new()
{
    tk_hal_ssl_hooks a;
    {
        std::lock_guard<std::mutex> lock(ssl_alloc_mutex);
        a = ssl_alloc;
    }
    void *mem = a.malloc(sizeof(ssl_conn));
    if (!mem)
        return nullptr;
    memset(mem, 0, sizeof(ssl_conn));
    ssl_conn *c = new (mem) ssl_conn();
    mbedtls_net_init(&c->net);
    mbedtls_ssl_init(&c->ssl);
    mbedtls_ssl_config_init(&c->conf);
    mbedtls_x509_crt_init(&c->ca);
    mbedtls_entropy_init(&c->entropy);
    mbedtls_ctr_drbg_init(&c->drbg);
    return c;
}

// Releases every mbed TLS context, runs the destructor and returns the memory through the free
// hook in force at this moment. No other thread may still use c, because its mutex is destroyed
// here.
void conn_free(ssl_conn *c)
{
    mbedtls_net_free(&c->net);
    mbedtls_x509_crt_free(&c->ca);
    mbedtls_ssl_free(&c->ssl);
    mbedtls_ssl_config_free(&c->conf);
    mbedtls_ctr_drbg_free(&c->drbg);
    mbedtls_entropy_free(&c->entropy);
    // An explicit destructor call, not delete: the object was built with placement new in memory
    // from the hook.
    c->~ssl_conn();
    tk_hal_ssl_hooks a;
    {
        std::lock_guard<std::mutex> lock(ssl_alloc_mutex);
        a = ssl_alloc;
    }
    a.free(c);
}

// Sends without SIGPIPE: a peer that went away is an error to report, not a
// reason for the program to die.
int bio_send(void *ctx, const unsigned char *buf, size_t len)
{
    // ctx is the mbedtls_net_context that setup_tls registers with mbedtls_ssl_set_bio.
    int fd = ((mbedtls_net_context *)ctx)->fd;
    ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
    if (n >= 0)
        return (int)n;
    // A send that runs into SO_SNDTIMEO fails with EAGAIN and comes back as WANT_WRITE, which the
    // handshake loop and tk_hal_ssl_write retry.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    // A vanished peer becomes CONN_RESET, so callers see a closed connection rather than a generic
    // send failure.
    if (errno == EPIPE || errno == ECONNRESET)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

// Sends mbed TLS debug lines, with level and source position, through the kit's print hook.
void ssl_debug_cb(void *ctx, int level, const char *file, int line, const char *text)
{
    (void)ctx;
    tk_hal_prt("%d %s:%04d: %s", level, file, line, text);
}

// Parses the CA text; mbed TLS wants the PEM's NUL counted, so the text is copied.
bool load_ca(ssl_conn *c, const char *ca, uint32_t ca_len)
{
    tk_hal_prt("Loading the CA root certificate ...");
    // Stops at the first NUL or at ca_len, whichever comes first, so ca_len may count the NUL or
    // not; e.g. 1200 bytes with a final NUL become 1199 characters, passed on as 1200.
    std::string pem(ca, strnlen(ca, ca_len));
    int rc = mbedtls_x509_crt_parse(&c->ca, (const unsigned char *)pem.c_str(), pem.size() + 1);
    if (rc < 0) {
        tk_hal_prt(" failed ! x509parse_crt returned -0x%04x", -rc);
        tk_hal_prt(" failed ! ssl_client_init returned -0x%04x", -rc);
        return false;
    }
    // A positive rc counts certificates that failed to parse without stopping the load.
    tk_hal_prt(" ok (%d skipped)", rc);
    return true;
}

bool connect_addr(ssl_conn *c, const struct sockaddr *addr, socklen_t len)
{
    // SOCK_CLOEXEC keeps the socket out of any program started by exec.
    int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return false;
    struct timeval tv = {SSL_SEND_TIMEOUT_S, 0};
    tk_hal_prt("setsockopt SO_SNDTIMEO timeout: %ds", SSL_SEND_TIMEOUT_S);
    // A failed setsockopt is only logged; the connect still goes ahead.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        tk_hal_prt("setsockopt error");
    if (connect(fd, addr, len) != 0) {
        close(fd);
        return false;
    }
    // The fd is stored only after connect succeeds, so a failed address leaves net unchanged for
    // the next try.
    c->net.fd = fd;
    return true;
}

// The configured resolvers first (dotted hosts need none).
bool connect_by_dns(ssl_conn *c, const char *host, uint16_t port)
{
    char addrs[3][16];
    int n = tk_dns_resolve(host, addrs);
    for (int i = 0; i < n; i++) {
        tk_hal_prt("ip address: %s\n", addrs[i]);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        // inet_pton rejects anything that is not dotted IPv4, and such an entry is skipped.
        if (inet_pton(AF_INET, addrs[i], &sa.sin_addr) == 1 && connect_addr(c, (struct sockaddr *)&sa, sizeof sa))
            return true;
    }
    return false;
}

// Then the system resolver, any address family.
bool connect_by_getaddrinfo(ssl_conn *c, const char *host, const char *port_text)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo *res = nullptr;
    // Up to eight lookups, one second apart after the first, so about seven seconds of sleep
    // before giving up.
    for (int i = 0; i < SSL_RESOLVE_TRIES && !res; i++) {
        if (i > 0)
            sleep(1);
        int rc = getaddrinfo(host, port_text, &hints, &res);
        // res_init rereads the resolver configuration, so a changed resolver list is used on the
        // next try.
        if (rc == EAI_AGAIN) {
            int r = res_init();
            tk_hal_prt("getaddrinfo res_init, rc is %d, errno is %d\n", r, errno);
        }
        if (rc != 0) {
            // Cleared on failure so the loop goes on and freeaddrinfo never sees a pointer from a
            // failed call.
            res = nullptr;
            tk_hal_prt("getaddrinfo error[%d], res: %s, host: %s, port: %s\n", i, gai_strerror(rc), host, port_text);
        }
    }
    bool ok = false;
    for (struct addrinfo *a = res; a && !ok; a = a->ai_next) {
        char text[64] = "";
        // Only for the log line; on failure text stays empty.
        getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        tk_hal_prt("connecting IP_ADDRESS: %s", text);
        ok = connect_addr(c, a->ai_addr, a->ai_addrlen);
    }
    if (res)
        freeaddrinfo(res);
    return ok;
}

// The order matters: the DRBG is seeded before it is given to the config, and the config is
// complete before mbedtls_ssl_setup, which keeps a pointer to it; conf and ssl both live in
// ssl_conn, so the config outlives the context.
bool setup_tls(ssl_conn *c, const char *host)
{
    tk_hal_prt("  . Setting up the SSL/TLS structure...");
    // Personalisation data for the DRBG seed; its length leaves out the NUL.
    static const char pers[] = "tk_hal_ssl";
    int rc = mbedtls_ctr_drbg_seed(&c->drbg, mbedtls_entropy_func, &c->entropy, (const unsigned char *)pers,
                                   sizeof pers - 1);
    if (rc != 0) {
        tk_hal_prt(" failed! mbedtls_ctr_drbg_seed returned %d", rc);
        return false;
    }
    rc = mbedtls_ssl_config_defaults(&c->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) {
        tk_hal_prt(" failed! mbedtls_ssl_config_defaults returned %d", rc);
        return false;
    }
    // Version 3.3 as both minimum and maximum pins the protocol to TLS 1.2.
    mbedtls_ssl_conf_min_version(&c->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_max_version(&c->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    // With VERIFY_REQUIRED the handshake itself fails when the chain or name does not verify.
    mbedtls_ssl_conf_authmode(&c->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&c->conf, &c->ca, nullptr);
    mbedtls_ssl_conf_rng(&c->conf, mbedtls_ctr_drbg_random, &c->drbg);
    // Level 1 at most: higher levels dump records, passwords included.
    mbedtls_ssl_conf_dbg(&c->conf, ssl_debug_cb, nullptr);
    static std::once_flag threshold_once; // a library-wide setting
    std::call_once(threshold_once, [] { mbedtls_debug_set_threshold(1); });
    // Bounds each handshake read; tk_hal_ssl_read later sets it to the time left in the call.
    mbedtls_ssl_conf_read_timeout(&c->conf, SSL_HANDSHAKE_READ_MS);
    rc = mbedtls_ssl_setup(&c->ssl, &c->conf);
    if (rc != 0) {
        tk_hal_prt("failed! mbedtls_ssl_setup returned %d", rc);
        return false;
    }
    // Always: the name goes out as SNI and is checked against the certificate.
    rc = mbedtls_ssl_set_hostname(&c->ssl, host);
    if (rc != 0) {
        tk_hal_prt("failed! mbedtls_ssl_set_hostname returned %d", rc);
        return false;
    }
    // Sends go through bio_send; receives use the timed receive, which honours the configured read
    // timeout.
    mbedtls_ssl_set_bio(&c->ssl, &c->net, bio_send, nullptr, mbedtls_net_recv_timeout);
    return true;
}

struct verify_flag {
    uint32_t flag;
    const char *text;
};
// Checked in this order, and log_verify prints only the first match: flags with both EXPIRED and
// CN_MISMATCH log only the expiry text.
const verify_flag verify_flags[] = {
    {MBEDTLS_X509_BADCERT_EXPIRED, "! fail ! ERROR_CERTIFICATE_EXPIRED"},
    {MBEDTLS_X509_BADCERT_REVOKED, "! fail ! server certificate has been revoked"},
    {MBEDTLS_X509_BADCERT_CN_MISMATCH, "! fail ! CN mismatch"},
    {MBEDTLS_X509_BADCERT_NOT_TRUSTED, "! fail ! self-signed or not signed by a trusted CA"},
};

void log_verify(ssl_conn *c)
{
    tk_hal_prt("  . Verifying peer X.509 certificate..");
    // A bitmask of verification failures; 0 means the peer verified.
    uint32_t flags = mbedtls_ssl_get_verify_result(&c->ssl);
    tk_hal_prt("certificate verification result: 0x%02x", flags);
    for (const verify_flag &f : verify_flags)
        if (flags & f.flag) {
            tk_hal_prt("%s", f.text);
            break;
        }
}

// Offers the cached session for a quick resume, then loops on the handshake. Any failure drops the
// cached session, so the next connect makes a full handshake; success keeps the new session.
bool handshake(ssl_conn *c)
{
    if (tk_ssl_session_offer(c->session_key, &c->ssl))
        tk_hal_prt("use saved session!!\r");
    tk_hal_prt("Performing the SSL/TLS handshake...");
    int rc;
    while ((rc = mbedtls_ssl_handshake(&c->ssl)) != 0) {
        // Only WANT_READ and WANT_WRITE are retried; a read time-out arrives as a different code
        // and ends the handshake.
        if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE) {
            tk_hal_prt("failed  ! mbedtls_ssl_handshake returned -0x%04x", -rc);
            if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
                log_verify(c);
                tk_hal_prt(" failed  ! verify result not confirmed.");
            }
            tk_ssl_session_drop(c->session_key);
            return false;
        }
    }
    tk_hal_prt(" ok");
    tk_ssl_session_keep(c->session_key, &c->ssl);
    log_verify(c);
    // True only when the verification flags are all clear.
    return mbedtls_ssl_get_verify_result(&c->ssl) == 0;
}

} // namespace

extern "C" {

// Both hooks are required; on bad input a nonzero code comes back and the current pair stays.
int tk_hal_ssl_hooks_set(const tk_hal_ssl_hooks *hooks)
{
    if (!hooks || !hooks->malloc || !hooks->free)
        return 0x1000001;
    std::lock_guard<std::mutex> lock(ssl_alloc_mutex);
    // conn_free reads the pair when it frees, so whichever pair is set at that moment returns the
    // memory.
    ssl_alloc = *hooks;
    return 0;
}

// Checks the input, allocates, loads the CA, connects through the configured resolvers and then
// the system resolver, sets up TLS and shakes hands. Any failure frees the connection and returns
// 0; success returns its address as the handle.
uintptr_t tk_hal_ssl_establish(const char *host, uint16_t port, const char *ca, uint32_t ca_len)
{
    if (!host || !ca) {
        tk_hal_prt("input params are NULL, abort");
        return 0;
    }
    // Hosts of seven characters or fewer are refused: "a.b.com" is rejected, "ab.b.com" passes.
    if (strlen(host) <= 7) {
        tk_hal_prt("invalid host: '%s'(len=%d), abort", host, (int)strlen(host));
        return 0;
    }
    ssl_conn *c = conn_new();
    if (!c)
        return 0;
    // Eight bytes hold the longest port, "65535", with its NUL.
    char port_text[8];
    snprintf(port_text, sizeof port_text, "%u", port);
    c->session_key = tk_ssl_session_key(host, port_text);
    bool ok = load_ca(c, ca, ca_len);
    if (ok) {
        tk_hal_prt("Connecting to /%s/%s...", host, port_text);
        ok = connect_by_dns(c, host, port);
        if (!ok) {
            // Logs the first path's failure under the unknown-host code before the fallback.
            tk_hal_prt(" backup failed ! net_connect returned -0x%04x", -MBEDTLS_ERR_NET_UNKNOWN_HOST);
            ok = connect_by_getaddrinfo(c, host, port_text);
            if (!ok)
                tk_hal_prt(" failed ! net_connect returned -0x%04x", -MBEDTLS_ERR_NET_CONNECT_FAILED);
        }
    }
    if (ok)
        tk_hal_prt(" ok");
    // Short-circuits: TLS setup and the handshake run only on a connected socket.
    ok = ok && setup_tls(c, host) && handshake(c);
    if (!ok) {
        conn_free(c);
        return 0;
    }
    return (uintptr_t)c;
}

// Sends close_notify under io so it does not interleave with a read or write in progress, then
// frees; the result is always 0.
int tk_hal_ssl_destroy(uintptr_t handle)
{
    ssl_conn *c = (ssl_conn *)handle;
    if (!c) {
        tk_hal_prt("handle is NULL");
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(c->io);
        mbedtls_ssl_close_notify(&c->ssl);
    }
    conn_free(c);
    tk_hal_prt("ssl_disconnect");
    return 0;
}

// Answers 1 at once when mbed TLS already holds decrypted bytes, which a poll on the socket would
// miss; otherwise polls. A negative timeout means no wait, and EINTR counts as 0, nothing ready.
int tk_hal_ssl_wait_readable(uintptr_t handle, int timeout_ms)
{
    ssl_conn *c = (ssl_conn *)handle;
    if (!c)
        return -1;
    {
        std::lock_guard<std::mutex> lock(c->io);
        if (mbedtls_ssl_get_bytes_avail(&c->ssl) > 0)
            return 1;
    }
    // poll also answers 1 on hang-up or error, so the read that follows sees the close.
    struct pollfd p = {c->net.fd, POLLIN, 0};
    int rc = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    return rc;
}

// Reads until length bytes or the deadline. Returns the byte count when any arrived, otherwise
// last_error; e.g. a 500 ms call that gets 300 of 512 bytes and then nothing returns 300.
int tk_hal_ssl_read(uintptr_t handle, char *buffer, int length, int timeout_ms)
{
    ssl_conn *c = (ssl_conn *)handle;
    if (!c || !buffer || length <= 0)
        return -1;
    // With timeout_ms of 0 or less the loop never runs and the result is last_error as earlier
    // calls left it.
    int64_t deadline = now_ms() + timeout_ms;
    int got = 0;
    while (got < length) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            break;
        // Wait without the lock, so that writers go on meanwhile.
        int ready = tk_hal_ssl_wait_readable(handle, (int)left);
        if (ready == 0)
            break;
        std::lock_guard<std::mutex> lock(c->io);
        // Checked after locking so last_error is written under io.
        if (ready < 0) {
            c->last_error = -1;
            break;
        }
        // Caps the library's own wait at the time left; conf belongs to this connection only.
        mbedtls_ssl_conf_read_timeout(&c->conf, (uint32_t)(left > 0 ? left : 1));
        int rc = mbedtls_ssl_read(&c->ssl, (unsigned char *)buffer + got, length - got);
        if (rc > 0) {
            got += rc;
            c->last_error = 0;
            continue;
        }
        // A close gives -2, so the caller can tell it from a quiet 0.
        if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || rc == MBEDTLS_ERR_SSL_CONN_EOF) {
            // A closed connection must not look like a quiet one.
            char text[96];
            mbedtls_strerror(rc, text, sizeof text);
            tk_hal_prt("ssl recv error: code = %d, err_str = '%s'", rc, text);
            c->last_error = -2;
            break;
        }
        // Conditions that only end this call: the bytes so far, or last_error, are returned.
        if (rc == MBEDTLS_ERR_SSL_SESSION_TICKET_EXPIRED || rc == MBEDTLS_ERR_SSL_TIMEOUT ||
            rc == MBEDTLS_ERR_SSL_NON_FATAL || rc == MBEDTLS_ERR_SSL_WANT_READ)
            break;
        char text[96];
        mbedtls_strerror(rc, text, sizeof text);
        tk_hal_prt("ssl recv error: code = %d, err_str = '%s'", rc, text);
        c->last_error = -1;
        // Any other code ends the call with -1 at once, whatever got already holds.
        return -1;
    }
    return got > 0 ? got : c->last_error;
}

// Sets the socket send timeout to timeout_ms, e.g. 1500 becomes {1, 500000}, so each blocking send
// inside mbed TLS is bounded, then writes under io until all is sent, the deadline passes or a
// fatal code arrives. Returns the count sent, possibly short or 0.
int tk_hal_ssl_write(uintptr_t handle, const char *data, int length, int timeout_ms)
{
    ssl_conn *c = (ssl_conn *)handle;
    if (!c || !data || length < 0)
        return -1;
    struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (setsockopt(c->net.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return -1;
    int64_t deadline = now_ms() + timeout_ms;
    int sent = 0;
    // Held across the whole write so that records from two writers never interleave.
    std::lock_guard<std::mutex> lock(c->io);
    // The deadline is checked before each call; a call already blocked may run up to the send
    // timeout past it.
    while (sent < length && now_ms() <= deadline) {
        int rc = mbedtls_ssl_write(&c->ssl, (const unsigned char *)data + sent, length - sent);
        if (rc > 0)
            sent += rc;
        else if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE)
            break;
    }
    return sent;
}

} // extern "C"
