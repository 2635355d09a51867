// The UDP helpers and the two-datagram framing. Every length in a header is
// checked against what actually arrived, so a stray or hostile datagram is
// dropped rather than spliced into another sender's message.
#include "tk_udpmsg.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Failures quicker than this are real errors; later ones are the receive time-out.
const long long RECV_ERROR_WINDOW_MS = 2000;

// Monotonic time is unaffected by wall-clock changes, so the elapsed times measured here stay
// valid.
long long monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// ip:port as a socket address; false when ip is not a dotted quad or port is out
// of range.
bool address_of(const char *ip, int port, struct sockaddr_in *out)
{
    // A null ip, a port outside 0..65535 or text inet_pton rejects gives false.
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons((uint16_t)port);
    return ip && port >= 0 && port <= 65535 && inet_pton(AF_INET, ip, &out->sin_addr) == 1;
}

bool same_sender(const struct sockaddr_in &a, socklen_t a_len, const struct sockaddr_in &b, socklen_t b_len)
{
    // Both lengths must match and cover a whole sockaddr_in, so a truncated or differently sized
    // address never counts as the same sender.
    return a_len == b_len && a_len >= sizeof a && a.sin_family == b.sin_family &&
           a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void log_header_error(int result, size_t size, const uint8_t *data)
{
    switch (result) {
    case TK_UDPMSG_HEADER_SIZE_BAD:
        if (size > TK_UDPMSG_HEADER_SIZE)
            tk_log_error("data error header longer than %d bytes", TK_UDPMSG_HEADER_SIZE);
        else
            tk_log_error("data error header of %zu bytes", size);
        break;
    case TK_UDPMSG_HEADER_START_BAD:
        tk_log_error("data error startcode is not T#K*");
        break;
    // Only the length check is left here, and it is reached only after the size check passed, so
    // bytes 4..7 exist.
    default:
        tk_log_error("data error length %d",
                     (int32_t)((uint32_t)data[4] | (uint32_t)data[5] << 8 | (uint32_t)data[6] << 16 |
                               (uint32_t)data[7] << 24));
        break;
    }
}

// Receives the payload that the header from hfrom announced into buf. 0 or 16.
int recv_payload(int sock, char *buf, int32_t payload_len, const struct sockaddr_in &hfrom, socklen_t hlen)
{
    struct sockaddr_in pfrom;
    socklen_t plen = sizeof pfrom;
    // One byte more than announced, so that a longer datagram shows itself.
    int n = tk_udp_recvfrom(sock, buf, payload_len + 1, &pfrom, &plen);
    // plen of 0 means no sender address came back, so it counts as no payload.
    if (n < 0 || plen == 0) {
        tk_log_error("data error no payload after the header");
        return TK_ERR_FAIL;
    }
    if (!same_sender(pfrom, plen, hfrom, hlen)) {
        char p[INET_ADDRSTRLEN] = "", h[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &pfrom.sin_addr, p, sizeof p);
        inet_ntop(AF_INET, &hfrom.sin_addr, h, sizeof h);
        tk_log_error("data error payload from %s:%d, header from %s:%d", p, ntohs(pfrom.sin_port), h,
                     ntohs(hfrom.sin_port));
        return TK_ERR_FAIL;
    }
    if (n > payload_len) {
        tk_log_error("data error payload longer than the %d bytes announced", (int)payload_len);
        return TK_ERR_FAIL;
    }
    if (n < payload_len) {
        tk_log_error("data error payload of %d bytes, header says %d", n, (int)payload_len);
        return TK_ERR_FAIL;
    }
    // The payloads are texts (JSON, "success"): one with a NUL before its end would
    // be read as what comes before it.
    size_t end = 0;
    if (!tk_conv_text_end(buf, (size_t)n, &end)) {
        tk_log_error("data error payload holds a NUL before its end");
        return TK_ERR_FAIL;
    }
    // n equals payload_len here, which is below size, so the terminating NUL stays inside buf.
    buf[n] = '\0';
    return TK_OK;
}

} // namespace

int tk_udp_socket_open(const char *ip, int port, int bind_flag)
{
    tk_log_info("%s:%d", ip ? ip : "(null)", port);
    struct sockaddr_in addr;
    // The address is checked before the socket exists, so a bad one leaks nothing; with bind_flag
    // other than 1 the socket stays unbound.
    if (bind_flag == 1 && !address_of(ip, port, &addr)) {
        tk_log_error("bad socket address %s:%d", ip ? ip : "(null)", port);
        return -1;
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        tk_log_error("create socket failed!");
        return -1;
    }
    struct timeval tv = {TK_UDP_RECV_TIMEOUT_S, 0};
    // A failure here is only logged; the socket is still returned.
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        tk_log_error("setsockopt failed: %s", strerror(errno));
    if (bind_flag == 1 && bind(sock, (struct sockaddr *)&addr, sizeof addr) != 0) {
        tk_log_error("bind  socket error %s:%d: %s", ip, port, strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

int tk_udp_sendto(int sock, const char *ip, int port, const void *data, int len)
{
    struct sockaddr_in addr;
    if (!address_of(ip, port, &addr) || len < 0) {
        tk_log_error(" send_to_server failed: bad address %s:%d len:%d", ip ? ip : "(null)", port, len);
        return -1;
    }
    // A partial send counts as failure, as does a negative len caught above.
    if (sendto(sock, data, (size_t)len, 0, (struct sockaddr *)&addr, sizeof addr) != len) {
        tk_log_error(" send_to_server failed: %s len:%d", strerror(errno), len);
        return -1;
    }
    return 0;
}

int tk_udp_recvfrom(int sock, void *buf, int size, struct sockaddr_in *from, socklen_t *from_len)
{
    long long start = monotonic_ms();
    for (;;) {
        // from_len is in/out: it holds the buffer size on entry and the sender's address length
        // after.
        ssize_t n = recvfrom(sock, buf, (size_t)size, 0, (struct sockaddr *)from, from_len);
        if (n >= 0)
            return (int)n;
        if (errno == EINTR)
            continue;
        // spent runs from the first attempt, including any EINTR retries; a failure after the 2 s
        // window is taken for the 4 s SO_RCVTIMEO expiring and goes unlogged.
        long long spent = monotonic_ms() - start;
        if (spent < RECV_ERROR_WINDOW_MS)
            tk_log_error("recvfrom failed! error: %s  timeout:%lld", strerror(errno), spent);
        return -1;
    }
}

int tk_udpmsg_parse_header(const void *data, size_t size, int32_t *payload_len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (size != TK_UDPMSG_HEADER_SIZE)
        return TK_UDPMSG_HEADER_SIZE_BAD;
    if (memcmp(p, TK_UDPMSG_START, 4) != 0)
        return TK_UDPMSG_HEADER_START_BAD;
    // Little-endian assembly: bytes 07 00 00 00 give 7, so the payload is 5 bytes, and 02 00 00 00
    // gives an empty payload. A set top bit makes the value negative, which fails the below-2
    // check.
    int32_t length = (int32_t)((uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24);
    if (length < 2)
        return TK_UDPMSG_HEADER_LENGTH_BAD;
    *payload_len = length - 2;
    return TK_UDPMSG_HEADER_OK;
}

int tk_udpmsg_pack_header(void *header, int *size, int payload_len)
{
    if (!header || !size)
        return 1;
    if (*size < TK_UDPMSG_HEADER_SIZE) {
        tk_log_error("msg buffer is small\n");
        return 1;
    }
    // tk_udpmsg_send bounds payload_len to INT32_MAX - 2, so the length plus 2 fits the signed
    // field.
    uint32_t length = (uint32_t)payload_len + 2;
    tk_udpmsg_header h;
    memcpy(h.start_code, TK_UDPMSG_START, 4);
    for (int i = 0; i < 4; i++)
        h.length_le[i] = (uint8_t)(length >> (8 * i));
    h.zero[0] = h.zero[1] = 0;
    // Built in a local struct and copied out, so header needs no alignment.
    memcpy(header, &h, sizeof h);
    *size = TK_UDPMSG_HEADER_SIZE;
    return 0;
}

int tk_udpmsg_send(int sock, const char *ip, int port, const void *payload, int len)
{
    uint8_t header[TK_UDPMSG_HEADER_SIZE];
    int size = sizeof header;
    // Above this the length field would not hold the length plus 2.
    if (len < 0 || len > INT32_MAX - 2 || tk_udpmsg_pack_header(header, &size, len) != 0)
        return TK_ERR_FAIL;
    // The payload is sent even when the header failed; either failure fails the whole send.
    int head = tk_udp_sendto(sock, ip, port, header, size);
    int body = tk_udp_sendto(sock, ip, port, payload, len);
    return head == 0 && body == 0 ? TK_OK : TK_ERR_FAIL;
}

int tk_udpmsg_recv(int sock, char *buf, int size, struct sockaddr_in *from, socklen_t *from_len)
{
    if (!buf || size < 1)
        return TK_ERR_FAIL;
    buf[0] = '\0';
    // An 11-byte buffer lets a datagram longer than 10 bytes arrive with 11 and fail the
    // exact-size check.
    uint8_t head[TK_UDPMSG_HEADER_SIZE + 1]; // one byte more shows a longer datagram
    struct sockaddr_in hfrom;
    socklen_t hlen = sizeof hfrom;
    int n = tk_udp_recvfrom(sock, head, sizeof head, &hfrom, &hlen);
    // No sender: the socket was shut down to wake us, not a datagram.
    if (n < 0 || hlen == 0)
        return TK_ERR_FAIL;
    int32_t payload_len = 0;
    int parsed = tk_udpmsg_parse_header(head, (size_t)n, &payload_len);
    if (parsed != TK_UDPMSG_HEADER_OK) {
        log_header_error(parsed, (size_t)n, head);
        return TK_ERR_FAIL;
    }
    // buf must hold the payload plus its NUL: with size 1024, payloads up to 1023 bytes are
    // accepted.
    if (payload_len >= size) {
        tk_log_error("buffer is small");
        return TK_ERR_BUFSIZE;
    }
    int rc = recv_payload(sock, buf, payload_len, hfrom, hlen);
    // On failure buf is emptied again and from and from_len are left untouched, so callers see a
    // sender only for a whole message.
    if (rc != TK_OK) {
        buf[0] = '\0';
    } else {
        if (from)
            *from = hfrom;
        if (from_len)
            *from_len = hlen;
    }
    return rc;
}
