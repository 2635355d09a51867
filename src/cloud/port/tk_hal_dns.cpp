// DNS fallback of the TLS connect: one A query over UDP to each configured
// resolver in turn. The id is random, the socket is connected to the resolver
// (so only its datagrams arrive) and an answer counts only when its id, its
// response bit and its question match the query; every read is bounds-checked.
#include "tk_hal.h"

#include "tk_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

#define DNS_CONF "/etc/linkkit_dns.conf"
#define DNS_TIMEOUT_MS 3000
#define DNS_REPLY_MAX 1024
#define DNS_MAX_SERVERS 3

bool is_dotted(const char *host)
{
    struct in_addr a;
    return strspn(host, "0123456789.") == strlen(host) && inet_pton(AF_INET, host, &a) == 1;
}

std::vector<std::string> dns_servers()
{
    std::vector<std::string> list;
    std::ifstream in(tk_path(DNS_CONF));
    std::string line;
    while (list.size() < DNS_MAX_SERVERS && std::getline(in, line)) {
        struct in_addr a;
        char text[INET_ADDRSTRLEN];
        // Re-formatted from the parsed address: nothing else reaches the socket.
        if (inet_pton(AF_INET, line.c_str(), &a) == 1 && inet_ntop(AF_INET, &a, text, sizeof text))
            list.push_back(text);
    }
    return list;
}

uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Skips a (possibly compressed) name at off; the offset after it, or -1.
int skip_name(const uint8_t *m, int len, int off)
{
    while (off < len) {
        uint8_t l = m[off];
        if (l == 0)
            return off + 1;
        if ((l & 0xc0) == 0xc0)
            return off + 2 <= len ? off + 2 : -1;
        if (l & 0xc0)
            return -1;
        off += 1 + l;
    }
    return -1;
}

// One exchange with one resolver: the number of addresses, or -1.
int dns_query_server(const char *server, const char *host, char addrs[3][16])
{
    uint16_t id;
    if (getrandom(&id, sizeof id, 0) != (ssize_t)sizeof id)
        return -1;
    uint8_t query[300];
    int qlen = tk_dns_build_query(host, id, query, sizeof query);
    if (qlen < 0)
        return -1;
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    inet_pton(AF_INET, server, &to.sin_addr);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        tk_hal_prt("dns socket: %s", strerror(errno));
        return -1;
    }
    int found = -1;
    if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0 || send(fd, query, qlen, 0) != qlen) {
        tk_hal_prt("send dns request message failed: %s", strerror(errno));
    } else {
        struct pollfd p = {fd, POLLIN, 0};
        uint8_t reply[DNS_REPLY_MAX];
        // A stray or forged datagram is dropped and the wait goes on.
        while (found <= 0 && poll(&p, 1, DNS_TIMEOUT_MS) == 1) {
            ssize_t n = recv(fd, reply, sizeof reply, 0);
            if (n <= 0)
                break;
            found = tk_dns_parse_reply(reply, (int)n, id, query, qlen, addrs);
        }
    }
    close(fd);
    return found > 0 ? found : -1;
}

} // namespace

extern "C" {

int tk_dns_build_query(const char *host, uint16_t id, uint8_t *out, int size)
{
    int len = (int)strlen(host);
    if (len == 0 || len > 253 || size < 12 + len + 2 + 4)
        return -1;
    uint8_t head[12] = {(uint8_t)(id >> 8), (uint8_t)id, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    memcpy(out, head, sizeof head);
    int o = 12;
    const char *label = host;
    while (*label) {
        const char *dot = strchr(label, '.');
        int l = dot ? (int)(dot - label) : (int)strlen(label);
        if (l == 0 || l > 63)
            return -1;
        out[o++] = (uint8_t)l;
        memcpy(out + o, label, l);
        o += l;
        label += l + (dot ? 1 : 0);
        if (dot && !*label)
            break; // a trailing dot ends the name
    }
    out[o++] = 0;
    const uint8_t tail[4] = {0, 1, 0, 1}; // type A, class IN
    memcpy(out + o, tail, 4);
    return o + 4;
}

int tk_dns_parse_reply(const uint8_t *m, int len, uint16_t id, const uint8_t *query, int query_len,
                       char addrs[3][16])
{
    if (len < 12 || query_len < 12 || get16(m) != id || !(m[2] & 0x80) || (m[3] & 0x0f) != 0 ||
        get16(m + 4) != 1)
        return -1;
    // The question must be ours, byte for byte.
    int qsize = query_len - 12;
    if (len < 12 + qsize || memcmp(m + 12, query + 12, qsize) != 0)
        return -1;
    int off = 12 + qsize;
    int answers = get16(m + 6);
    int count = 0;
    for (int a = 0; a < answers && count < 3; a++) {
        off = skip_name(m, len, off);
        if (off < 0 || off + 10 > len)
            break;
        uint16_t type = get16(m + off), klass = get16(m + off + 2), rdlen = get16(m + off + 8);
        off += 10;
        if (off + rdlen > len)
            break;
        if (type == 1 && klass == 1 && rdlen == 4)
            snprintf(addrs[count++], 16, "%u.%u.%u.%u", m[off], m[off + 1], m[off + 2], m[off + 3]);
        off += rdlen;
    }
    return count > 0 ? count : -1;
}

int tk_dns_resolve(const char *host, char addrs[3][16])
{
    if (!host || !*host)
        return -1;
    if (is_dotted(host)) {
        snprintf(addrs[0], 16, "%s", host);
        return 1;
    }
    for (const std::string &server : dns_servers()) {
        tk_hal_prt("dns server: %s\n", server.c_str());
        int n = dns_query_server(server.c_str(), host, addrs);
        if (n > 0)
            return n;
    }
    return -1;
}

} // extern "C"
