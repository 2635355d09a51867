// "ping_task": an ICMP echo client in the manner of the classic ping tool. Five
// echo requests one second apart; every line goes into a ring of the last ten,
// which is joined and handed to the output callback after each line. The
// target is resolved in this process: no shell and no outside program.
#include "tk_log.h"
#include "tk_webserver_ping.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

#define PING_DATA_LEN 56
#define PING_PACKETS 5
#define PING_WAIT_MS 1000
#define PING_RECV_MAX 192
#define PING_SEQ_BITS 1024
#define RING_SLOTS 10
#define RING_LINE 100
#define RING_TEXT_MAX 999
#define STATS_LINE_MAX 149

// Sent in the first data bytes; the monotonic clock, so a clock step by time
// synchronisation never makes a round trip negative.
struct send_stamp {
    int64_t sec;
    int64_t usec;
};

} // namespace

struct ping_job {
    std::thread thread;
    std::atomic<bool> stop{false};
    int stop_fd = -1; // readable once stop is set: ends every wait at once
    char target[PING_TARGET_MAX + 1];
    ping_out_fn callback;
    unsigned session;

    // The ping thread's own.
    char ring[RING_SLOTS][RING_LINE];
    int ring_index;
    int sock;
    uint16_t ident;
    long transmitted, received, duplicates;
    unsigned long tsum, tmin, tmax; // round trips in 0.1 ms
    uint8_t seen[PING_SEQ_BITS / 8];
    struct sockaddr_in to;
    char address[INET_ADDRSTRLEN];
};

namespace {

/* The target */

bool label_char(char c) { return isalnum((unsigned char)c) || c == '-'; }

// Labels of letters, digits and '-', neither first nor last, 1..63 each.
bool host_name_ok(const char *s)
{
    const char *label = s;
    bool all_digits = true;
    for (const char *p = s;; p++) {
        if (*p == '.' || *p == '\0') {
            size_t len = (size_t)(p - label);
            if (len == 0 || len > 63 || label[0] == '-' || p[-1] == '-')
                return false;
            if (*p == '\0')
                return !all_digits; // an all-number last label is an address, not a name
            label = p + 1;
            all_digits = true;
        } else if (!label_char(*p)) {
            return false;
        } else if (!isdigit((unsigned char)*p)) {
            all_digits = false;
        }
    }
}

// Four decimal numbers 0..255 between dots, nothing else.
bool dotted_quad(const char *s, unsigned char out[4])
{
    for (int i = 0; i < 4; i++) {
        if (!isdigit((unsigned char)*s))
            return false;
        unsigned v = 0;
        int digits = 0;
        while (isdigit((unsigned char)*s) && digits < 4) {
            v = v * 10 + (unsigned)(*s++ - '0');
            digits++;
        }
        if (v > 255 || isdigit((unsigned char)*s) || *s != (i < 3 ? '.' : '\0'))
            return false;
        out[i] = (unsigned char)v;
        s += i < 3;
    }
    return true;
}

/* The ring */

void ping_ring_put(ping_job *job, const char *line)
{
    snprintf(job->ring[job->ring_index], RING_LINE, "%s", line);
    job->ring_index = (job->ring_index + 1) % RING_SLOTS;
}

void ping_ring_flush(ping_job *job)
{
    char text[RING_TEXT_MAX + 1];
    size_t len = 0;
    text[0] = '\0';
    for (int i = 0; i < RING_SLOTS; i++) {
        const char *line = job->ring[(job->ring_index + i) % RING_SLOTS];
        if (line[0] && len < RING_TEXT_MAX) {
            int n = snprintf(text + len, sizeof text - len, "%s;", line);
            len = n < 0 ? len : std::min(sizeof text - 1, len + (size_t)n);
        }
    }
    job->callback(job->session, text);
}

void ping_line(ping_job *job, const char *line)
{
    ping_ring_put(job, line);
    ping_ring_flush(job);
}

// The last words of a ping that cannot go on: a line and the end of the session.
void ping_fail(ping_job *job, const char *line)
{
    ping_line(job, line);
    job->callback(job->session, nullptr);
}

/* Packets */

uint16_t inet_checksum(const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t sum = 0;
    for (; len > 1; p += 2, len -= 2)
        sum += (uint32_t)(p[0] << 8 | p[1]);
    if (len)
        sum += (uint32_t)(p[0] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return htons((uint16_t)~sum);
}

send_stamp now_stamp(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return send_stamp{ts.tv_sec, ts.tv_nsec / 1000};
}

bool seq_seen(const ping_job *job, unsigned seq) { return job->seen[seq % PING_SEQ_BITS / 8] & (1u << seq % 8); }
void seq_mark(ping_job *job, unsigned seq, bool on)
{
    uint8_t &byte = job->seen[seq % PING_SEQ_BITS / 8];
    byte = on ? (uint8_t)(byte | 1u << seq % 8) : (uint8_t)(byte & ~(1u << seq % 8));
}

void ping_send(ping_job *job)
{
    uint8_t packet[sizeof(struct icmphdr) + PING_DATA_LEN] = {};
    struct icmphdr *icmp = reinterpret_cast<struct icmphdr *>(packet);
    unsigned seq = (unsigned)job->transmitted;
    seq_mark(job, seq, false);
    icmp->type = ICMP_ECHO;
    icmp->code = 0;
    icmp->un.echo.id = htons(job->ident);
    icmp->un.echo.sequence = htons((uint16_t)seq);
    send_stamp stamp = now_stamp();
    memcpy(packet + sizeof *icmp, &stamp, sizeof stamp);
    icmp->checksum = inet_checksum(packet, sizeof packet);
    job->transmitted++; // a failed send still counts, or the ping would never end
    if (sendto(job->sock, packet, sizeof packet, 0, reinterpret_cast<struct sockaddr *>(&job->to), sizeof job->to) < 0)
        tk_log_error("sendto %s: %s", job->address, strerror(errno));
}

// One received packet: -1 when it is not an echo reply of ours, else its
// sequence number (its line is in the ring).
long ping_packet(ping_job *job, const uint8_t *buf, size_t len, const struct sockaddr_in &from)
{
    if (len <= 63 || len < sizeof(struct iphdr))
        return -1;
    const struct iphdr *ip = reinterpret_cast<const struct iphdr *>(buf);
    size_t hlen = (size_t)ip->ihl * 4;
    if (hlen < sizeof *ip || len < hlen + sizeof(struct icmphdr) + sizeof(send_stamp))
        return -1; // the header length decides where ICMP starts: check it first
    struct icmphdr icmp;
    memcpy(&icmp, buf + hlen, sizeof icmp);
    if (icmp.type != ICMP_ECHOREPLY || ntohs(icmp.un.echo.id) != job->ident)
        return -1;
    send_stamp sent, now = now_stamp();
    memcpy(&sent, buf + hlen + sizeof icmp, sizeof sent);
    int64_t t64 = (now.usec - sent.usec) / 100 + (now.sec - sent.sec) * 10000;
    unsigned long t = t64 > 0 ? (unsigned long)t64 : 0;
    job->tsum += t;
    job->tmin = std::min(job->tmin, t);
    job->tmax = std::max(job->tmax, t);
    unsigned seq = ntohs(icmp.un.echo.sequence);
    bool dup = seq_seen(job, seq);
    if (dup)
        job->duplicates++;
    else {
        job->received++;
        seq_mark(job, seq, true);
    }
    char line[RING_LINE];
    char from_text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof from_text);
    snprintf(line, sizeof line, "%d bytes from %s: icmp_seq=%u ttl=%d time=%lu.%lu ms%s", (int)(len - hlen), from_text,
             seq, ip->ttl, t / 10, t % 10, dup ? " (DUP!)" : "");
    printf("%s\n", line);
    fflush(stdout);
    ping_line(job, line);
    return seq;
}

enum wait_result { WAIT_REPLY, WAIT_TIMEOUT, WAIT_STOP, WAIT_FAILED };

long ms_until(const struct timespec &deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms > 0 ? ms : 0;
}

// Up to a second for the reply to seq. Packets that are not it (the request
// itself seen on loopback, other pings, late replies and duplicates, which get
// their lines) do not end the second.
wait_result ping_wait(ping_job *job, unsigned seq)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += PING_WAIT_MS / 1000;
    for (;;) {
        struct pollfd fds[2] = {{job->sock, POLLIN, 0}, {job->stop_fd, POLLIN, 0}};
        int n = poll(fds, 2, (int)ms_until(deadline));
        if (job->stop)
            return WAIT_STOP;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return WAIT_FAILED;
        if (n == 0)
            return WAIT_TIMEOUT;
        uint8_t buf[PING_RECV_MAX];
        struct sockaddr_in from = {};
        socklen_t fromlen = sizeof from;
        ssize_t len = recvfrom(job->sock, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &fromlen);
        if (len < 0)
            continue;
        long got = ping_packet(job, buf, (size_t)len, from);
        if (got < 0)
            ping_ring_flush(job);
        else if ((unsigned long)got == seq)
            return WAIT_REPLY;
    }
}

// Sleeps ms unless the ping is told to stop; false when it is.
bool ping_sleep(ping_job *job, int ms)
{
    struct pollfd fd = {job->stop_fd, POLLIN, 0};
    while (poll(&fd, 1, ms) < 0 && errno == EINTR) {
    }
    return !job->stop;
}

void ping_statistics(ping_job *job)
{
    char line[STATS_LINE_MAX + 1];
    snprintf(line, sizeof line, "--- %s ping statistics ---;%ld packets transmitted,%ld packets received, ", job->target,
             job->transmitted, job->received);
    ping_ring_put(job, line);
    size_t len = 0;
    if (job->duplicates)
        len += (size_t)snprintf(line, sizeof line, "%ld duplicates, ", job->duplicates);
    len += (size_t)snprintf(line + len, sizeof line - len, "%ld %%packet loss;",
                            (job->transmitted - job->received) * 100 / job->transmitted);
    long replies = job->received + job->duplicates;
    if (replies && len < sizeof line) {
        unsigned long avg = job->tsum / (unsigned long)replies;
        snprintf(line + len, sizeof line - len, "round-trip min/avg/max = %lu.%lu/%lu.%lu/%lu.%lu ms", job->tmin / 10,
                 job->tmin % 10, avg / 10, avg % 10, job->tmax / 10, job->tmax % 10);
    }
    ping_ring_put(job, line);
    ping_ring_flush(job);
    job->callback(job->session, nullptr);
}

// The socket and the address; false when the session has already been ended.
bool ping_open(ping_job *job)
{
    struct protoent pe, *found = nullptr;
    char pbuf[1024];
    int proto = getprotobyname_r("icmp", &pe, pbuf, sizeof pbuf, &found) == 0 && found ? found->p_proto : 1;
    job->sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, proto);
    if (job->sock < 0) {
        tk_log_error("raw socket: %s", strerror(errno));
        ping_fail(job, "ping: cannot open a raw socket");
        return false;
    }
    if (setuid(getuid()) != 0) // a set-user program keeps no more than the socket
        tk_log_error("setuid: %s", strerror(errno));
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    if (getaddrinfo(job->target, nullptr, &hints, &res) != 0 || !res) {
        tk_log_error("xgethostbyname is error");
        char line[RING_LINE + PING_TARGET_MAX];
        snprintf(line, sizeof line, "ping: unknown host %s", job->target);
        ping_fail(job, line);
        return false;
    }
    memcpy(&job->to, res->ai_addr, sizeof job->to);
    freeaddrinfo(res);
    inet_ntop(AF_INET, &job->to.sin_addr, job->address, sizeof job->address);
    int on = 1, rcvbuf = 49152;
    setsockopt(job->sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(job->sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    char line[RING_LINE + PING_TARGET_MAX]; // the ring keeps the first 99 characters
    snprintf(line, sizeof line, "PING %s (%s): %d data bytes", job->target, job->address, PING_DATA_LEN);
    tk_log_info("%s\n", line);
    ping_line(job, line);
    return true;
}

void ping_reset(ping_job *job)
{
    memset(job->ring, 0, sizeof job->ring);
    job->ring_index = 0;
    job->sock = -1;
    job->ident = (uint16_t)(getpid() & 0xffff);
    job->transmitted = job->received = job->duplicates = 0;
    job->tsum = 0;
    job->tmin = ULONG_MAX;
    job->tmax = 0;
    memset(job->seen, 0, sizeof job->seen);
}

void ping_task(ping_job *job)
{
    prctl(PR_SET_NAME, "ping_task", 0, 0, 0);
    ping_reset(job);
    tk_log_info("count:%d", PING_PACKETS); // whatever the request asked: always five
    if (ping_open(job)) {
        while (!job->stop) {
            unsigned seq = (unsigned)job->transmitted;
            ping_send(job);
            wait_result w = ping_wait(job, seq);
            if (w == WAIT_STOP)
                break;
            if (w == WAIT_FAILED) {
                ping_fail(job, "未知\?\?\?\?!"); // "unknown", in UTF-8 as the rest of the reply
                break;
            }
            if (w == WAIT_TIMEOUT)
                ping_line(job, " unreachable!!");
            if (job->received >= PING_PACKETS || job->transmitted >= PING_PACKETS) {
                ping_statistics(job);
                break;
            }
            if (!ping_sleep(job, 1000))
                break;
        }
    }
    if (job->sock >= 0)
        close(job->sock);
    tk_log_info("ping exit");
}

} // namespace

bool ping_target_check(const char *text, char *out)
{
    if (!text || strlen(text) > PING_TARGET_MAX)
        return false;
    unsigned char quad[4];
    if (dotted_quad(text, quad)) {
        snprintf(out, PING_TARGET_MAX + 1, "%u.%u.%u.%u", quad[0], quad[1], quad[2], quad[3]);
        return true;
    }
    if (!host_name_ok(text))
        return false;
    snprintf(out, PING_TARGET_MAX + 1, "%s", text);
    return true;
}

ping_job *ping_job_start(const char *target, ping_out_fn callback, unsigned session)
{
    ping_job *job = new ping_job;
    job->stop_fd = eventfd(0, EFD_CLOEXEC);
    if (job->stop_fd < 0) {
        delete job;
        return nullptr;
    }
    snprintf(job->target, sizeof job->target, "%s", target);
    job->callback = callback;
    job->session = session;
    try {
        job->thread = std::thread(ping_task, job);
    } catch (const std::exception &) {
        close(job->stop_fd);
        delete job;
        return nullptr;
    }
    return job;
}

void ping_job_stop(ping_job *job)
{
    job->stop = true;
    uint64_t one = 1;
    if (write(job->stop_fd, &one, sizeof one) < 0)
        tk_log_error("ping stop: %s", strerror(errno));
    job->thread.join();
    close(job->stop_fd);
    delete job;
}
