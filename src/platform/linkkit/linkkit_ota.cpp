// Firmware fetch: an HTTP/1.0 GET over the TLS hooks (verified against the
// link's CA), the body streamed into the persistence hooks and checked against
// the announced size and SHA-256 before the fetch counts as done.
#include "linkkit_event.h"

#include "tk_hal.h"
#include "tk_log.h"

#include <mbedtls/sha256.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#define OTA_IO_MS 10000
#define OTA_HEAD_MAX 4096

struct url_parts {
    std::string host;
    int port = 443;
    std::string path;
};

bool safe_chars(const std::string &s, const char *allowed_extra)
{
    for (unsigned char c : s)
        if (!isalnum(c) && !strchr(allowed_extra, c))
            return false;
    return !s.empty();
}

bool parse_url(const std::string &url, url_parts *out)
{
    if (url.compare(0, 8, "https://") != 0)
        return false;
    size_t slash = url.find('/', 8);
    std::string authority = url.substr(8, slash == std::string::npos ? std::string::npos : slash - 8);
    out->path = slash == std::string::npos ? "/" : url.substr(slash);
    size_t colon = authority.find(':');
    out->host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        std::string port = authority.substr(colon + 1);
        if (!safe_chars(port, "") || port.size() > 5)
            return false;
        out->port = atoi(port.c_str());
    }
    return out->port > 0 && out->port < 65536 && safe_chars(out->host, ".-") &&
           safe_chars(out->path, "/._-~%?=&+");
}

std::string hex(const unsigned char *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out.push_back(digits[d[i] >> 4]);
        out.push_back(digits[d[i] & 15]);
    }
    return out;
}

// Reads the reply head; the body bytes that came with it are left in *rest.
bool read_head(uintptr_t ssl, std::string *rest)
{
    std::string head;
    char buf[512];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > OTA_HEAD_MAX)
            return false;
        int n = tk_hal_ssl_read(ssl, buf, 1, OTA_IO_MS);
        if (n != 1)
            return false;
        head.push_back(buf[0]);
    }
    rest->clear();
    return head.compare(0, 9, "HTTP/1.0 ") == 0 || head.compare(0, 9, "HTTP/1.1 ") == 0
               ? head.compare(9, 3, "200") == 0
               : false;
}

// Streams the announced number of bytes into the hooks (the hook's read fills
// its buffer, so each read asks for no more than is still due); the byte count,
// or -1.
long long stream_body(uintptr_t ssl, long long size, mbedtls_sha256_context *sha)
{
    long long total = 0;
    char buf[4096];
    while (total < size) {
        int want = (int)std::min<long long>(sizeof buf, size - total);
        int n = tk_hal_ssl_read(ssl, buf, want, OTA_IO_MS);
        if (n <= 0)
            return n == -2 || n == 0 ? total : -1; // cut short: the size check fails
        if (tk_hal_firmware_persistence_write(buf, (unsigned)n) != 0)
            return -1;
        mbedtls_sha256_update_ret(sha, (const unsigned char *)buf, n);
        total += n;
    }
    return total;
}

} // namespace

int lk_ota_fetch(const lk_ota_notice &notice, const std::string &ca_pem)
{
    url_parts url;
    if (!parse_url(notice.url, &url)) {
        tk_log_error("linkkit: firmware URL refused");
        return -1;
    }
    uintptr_t ssl = tk_hal_ssl_establish(url.host.c_str(), (uint16_t)url.port, ca_pem.c_str(), (uint32_t)ca_pem.size());
    if (!ssl)
        return -1;
    std::string request = "GET " + url.path + " HTTP/1.0\r\nHost: " + url.host + "\r\n\r\n";
    std::string rest;
    int result = -1;
    if (tk_hal_ssl_write(ssl, request.data(), (int)request.size(), OTA_IO_MS) == (int)request.size() &&
        read_head(ssl, &rest) && tk_hal_firmware_persistence_start() == 0) {
        mbedtls_sha256_context sha;
        mbedtls_sha256_init(&sha);
        mbedtls_sha256_starts_ret(&sha, 0);
        long long n = stream_body(ssl, notice.size, &sha);
        unsigned char digest[32];
        mbedtls_sha256_finish_ret(&sha, digest);
        mbedtls_sha256_free(&sha);
        int stopped = tk_hal_firmware_persistence_stop();
        bool match = n == notice.size && hex(digest, 32) == notice.sha256;
        tk_log_info("linkkit: firmware %lld of %lld bytes, digest %s", n, notice.size, match ? "ok" : "wrong");
        result = stopped == 0 && match ? 0 : -1;
    }
    tk_hal_ssl_destroy(ssl);
    return result;
}
