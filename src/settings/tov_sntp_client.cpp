// The SNTP client: the server table, one pass of requests over it, the reply
// that sets the clock, and the task "ip_time_task" that repeats the passes for
// the life of the process (a day after a success, 10 s after a failure, when the
// cloud is asked for the time instead).
#include "tov_sntp.h"
#include "tov_time.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_wallclock.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/timex.h>
#include <unistd.h>

tov_time_protocol ntp = {TOV_TIME_UDP, 123, tov_ntp_build_request, tov_ntp_parse_reply, nullptr};
tov_sntp_client ntpc = {-1, 0, -1};

namespace {

std::mutex proto_lock;
tov_time_protocol *protocols;
std::atomic<bool> cloud_time_set{false};

int cloud_set_time_cb_default(tov_time_cloud_cb cb)
{
    tk_log_info("no cloud client: the cloud cannot set the time");
    return TK_ERR_FAIL;
}

int cloud_query_time_default(void)
{
    tk_log_debug("no cloud client: time not asked of the cloud");
    return TK_ERR_FAIL;
}

std::atomic<tov_time_set_cb_fn> cloud_set_time_cb{cloud_set_time_cb_default};
std::atomic<tov_time_query_fn> cloud_query_time{cloud_query_time_default};

// Seconds and microseconds between two NTP times, as a signed span in µs.
double stamp_diff_us(tov_ntp_stamp a, tov_ntp_stamp b)
{
    return (double)(int32_t)(a.seconds - b.seconds) * 1e6 + ((double)a.fraction - (double)b.fraction) / 4294.967296;
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

tov_ntp_stamp stamp_at(const uint8_t *p)
{
    return {get32(p), get32(p + 4)};
}

void log_statistics(const uint8_t *reply, tov_ntp_stamp arrival, long frequency)
{
    tov_ntp_stamp originate = stamp_at(reply + 24), receive = stamp_at(reply + 32), transmit = stamp_at(reply + 40);
    double dispersion = get32(reply + 8) * 15.2587890625;
    tk_log_debug("%d %.5d.%.3d  %8.1f %8.1f  %8.1f %8.1f %9d\n", (int)(arrival.seconds / 86400),
                 (int)(arrival.seconds % 86400), (int)(arrival.fraction / 4294967), stamp_diff_us(arrival, originate),
                 stamp_diff_us(transmit, receive),
                 (stamp_diff_us(receive, originate) - stamp_diff_us(arrival, transmit)) / 2, dispersion,
                 (int)frequency);
}

// A socket connected to the first address of host and port that accepts.
int open_socket(const tov_sntp_url &url, int transport)
{
    struct addrinfo hints = {}, *list = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = transport == TOV_TIME_TCP ? SOCK_STREAM : SOCK_DGRAM;
    std::string port = std::to_string(url.port);
    if (getaddrinfo(url.host, port.c_str(), &hints, &list) != 0) {
        tk_log_debug("%s host or service unavailable", url.host);
        tk_log_error("tk_iptime_creat_socket erro");
        return -1;
    }
    int fd = -1;
    for (struct addrinfo *a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0)
        tk_log_error("tk_iptime_creat_socket erro");
    return fd;
}

struct request {
    int entry; // table index
    int fd;
    uint8_t packet[TOV_NTP_PACKET];
};

// Sends the request of table entry i: true when it went out.
bool send_request(const tov_sntp_table *table, int i, request *out)
{
    tov_sntp_url url;
    if (tov_sntp_url_parse(table->url[i], &url) != 0) {
        tk_log_error("translate url [%s] erro\n", table->url[i]);
        return false;
    }
    int transport = strcasecmp(url.transport, "tcp") == 0 ? TOV_TIME_TCP : TOV_TIME_UDP;
    tk_log_debug("url [%s] protol=%s,server=%s,port=%d", table->url[i], url.transport, url.host, url.port);
    // Looked up before connecting, so that an entry no protocol serves opens nothing.
    tov_time_protocol *proto = tov_TIME_find_protocol(transport, url.port);
    if (!proto) {
        tk_log_error("can not find valid protocol\n");
        tk_log_error("send_packet erro");
        return false;
    }
    int fd = open_socket(url, transport);
    if (fd < 0)
        return false;
    struct timeval now;
    tk_wallclock_now(&now);
    proto->build(out->packet, &now);
    if (send(fd, out->packet, TOV_NTP_PACKET, MSG_NOSIGNAL) != TOV_NTP_PACKET) {
        tk_log_error("\n send data erro\n");
        close(fd);
        return false;
    }
    out->entry = i;
    out->fd = fd;
    return true;
}

// Sends the pass's requests: from the last good server on, or to that server alone
// while fewer than 5 passes have failed in a row. Returns how many went out.
int send_requests(tov_sntp_client *client, const tov_sntp_table *table, request *sent)
{
    int n = 0;
    int first = client->last_good >= 0 && client->last_good < table->count ? client->last_good : 0;
    for (int k = 0; k < table->count; k++) {
        int i = (first + k) % table->count;
        if (!send_request(table, i, &sent[n]))
            continue;
        n++;
        if (i != client->last_good)
            continue;
        if (client->failures < TOV_SNTP_FAILURES_ONE_SERVER)
            break;
        tk_log_error("exceed %d time so reset to connect all server", TOV_SNTP_FAILURES_ONE_SERVER);
        client->last_good = -1;
    }
    return n;
}

// Reads one reply: the entry's index when it set the clock, -1 when not, and
// marks the socket done when nothing more is to be had from it.
bool take_reply(request &r)
{
    uint8_t reply[1024];
    ssize_t len = recv(r.fd, reply, sizeof reply, MSG_DONTWAIT);
    if (len < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    if (len < 1 || len > 1023) {
        tk_log_error("Ooops.  pack_len=%ld\n", (long)len);
    } else if (tov_ntp_parse_reply(reply, (size_t)len, r.packet) != 0) {
        tk_log_error("parse_data erro\n");
    } else {
        return true;
    }
    // A server gets one answer: a bad one does not let it try again.
    close(r.fd);
    r.fd = -1;
    return false;
}

// Waits until a usable reply sets the clock or wait_ms ends: the entry or -1.
// A bad reply does not end the wait for the other servers' answers.
int wait_replies(request *sent, int n, long wait_ms)
{
    uint64_t end = tk_monotonic_ms() + (uint64_t)wait_ms;
    for (;;) {
        struct pollfd fds[TOV_SNTP_SERVERS];
        int open = 0;
        for (int i = 0; i < n; i++) {
            fds[i] = {sent[i].fd, POLLIN, 0};
            open += sent[i].fd >= 0;
        }
        uint64_t now = tk_monotonic_ms();
        if (open == 0 || now >= end || tk_task_stop_requested())
            return -1;
        long slice = (long)(end - now) < 200 ? (long)(end - now) : 200;
        int rc = poll(fds, (nfds_t)n, (int)slice);
        if (rc < 0 && errno != EINTR) {
            tk_log_error("select erro  ret=%d", rc);
            perror("perror");
            return -1;
        }
        if (rc <= 0) {
            if (tk_monotonic_ms() >= end) {
                tk_log_error("select erro  ret=%d", 0);
                return -1;
            }
            continue;
        }
        // Table order: the sent array was filled from the first entry on, so take
        // the lowest entry among the readable ones first.
        for (int pick = 0; pick < n; pick++) {
            int best = -1;
            for (int i = 0; i < n; i++)
                if (sent[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) &&
                    (best < 0 || sent[i].entry < sent[best].entry))
                    best = i;
            if (best < 0)
                break;
            fds[best].revents = 0;
            if (take_reply(sent[best]))
                return sent[best].entry;
        }
    }
}

} // namespace

void tov_TIME_client_hooks_register(tov_time_set_cb_fn set_time_cb, tov_time_query_fn query_time)
{
    cloud_set_time_cb = set_time_cb ? set_time_cb : cloud_set_time_cb_default;
    cloud_query_time = query_time ? query_time : cloud_query_time_default;
}

void tov_TIME_add_protocol(tov_time_protocol *proto)
{
    std::lock_guard<std::mutex> guard(proto_lock);
    tov_time_protocol **p = &protocols;
    while (*p && *p != proto)
        p = &(*p)->next;
    if (!*p) {
        proto->next = nullptr;
        *p = proto;
    }
}

tov_time_protocol *tov_TIME_find_protocol(int transport, int port)
{
    std::lock_guard<std::mutex> guard(proto_lock);
    for (tov_time_protocol *p = protocols; p; p = p->next)
        if (p->transport == transport && p->port == port)
            return p;
    return nullptr;
}

void tov_sntp_table_load(tov_sntp_table *table)
{
    table->count = 0;
    FILE *f = fopen(tk_path(TOV_SNTP_TABLE_FILE).c_str(), "r");
    if (!f) {
        tk_log_error("no time server table %s", TOV_SNTP_TABLE_FILE);
        return;
    }
    char line[1024];
    while (table->count < TOV_SNTP_SERVERS && fgets(line, sizeof line, f)) {
        bool whole = strchr(line, '\n') || feof(f);
        for (int c = 0; !whole && c != '\n' && c != EOF;)
            c = fgetc(f); // the rest of an overlong line is no entry of its own
        line[strcspn(line, "#\r\n")] = '\0';
        const char *p = line;
        while (isspace((unsigned char)*p))
            p++;
        if (!*p)
            continue;
        size_t len = strlen(p);
        while (len > 0 && isspace((unsigned char)p[len - 1]))
            len--;
        if (!whole || len >= TOV_SNTP_URL_LEN) {
            tk_log_error("参数错误!!");
            tk_log_error("translate url [%s] erro\n", p);
            continue;
        }
        memcpy(table->url[table->count], p, len);
        table->url[table->count++][len] = '\0';
    }
    fclose(f);
}

int tov_sntp_url_parse(const char *url, tov_sntp_url *out)
{
    char clean[TOV_SNTP_URL_LEN];
    size_t n = 0;
    for (const char *p = url; *p; p++) {
        if (*p == ' ' || *p == '\t')
            continue;
        if (n + 1 >= sizeof clean) {
            tk_log_error("参数错误!!");
            return -1;
        }
        clean[n++] = *p;
    }
    clean[n] = '\0';
    if (sscanf(clean, "%9[^:]://%255[^:]:%d", out->transport, out->host, &out->port) != 3) {
        tk_log_error("url erro\n");
        return -1;
    }
    return 0;
}

int tov_ntp_parse_reply(const uint8_t *reply, size_t len, const uint8_t request[TOV_NTP_PACKET])
{
    struct timeval arrived;
    tk_wallclock_now(&arrived);
    tov_ntp_stamp arrival = tov_ntp_stamp_from(&arrived), transmit;
    tov_ntp_reject why = tov_ntp_check_reply(reply, len, request, &transmit);
    if (why != TOV_NTP_OK) {
        tk_log_error("time reply refused (%d), clock not set", (int)why);
        return -1;
    }
    struct timex tx = {};
    if (adjtimex(&tx) < 0)
        perror("adjtimex");
    tk_log_debug("time_cmd start local:%llu", (unsigned long long)arrived.tv_sec);
    struct timeval tv;
    tov_ntp_stamp_to(transmit, &tv);
    if (tk_wallclock_set(&tv) != 0) {
        tk_log_error("settimeofday");
        return -1;
    }
    tov_TIME_log_set(arrived.tv_sec, tv.tv_sec);
    tk_log_debug("time_cmd end local:%llu", (unsigned long long)tv.tv_sec);
    tov_date_time rec;
    tov_TIME_from_seconds(&rec, tv.tv_sec);
    tov_TIME_apply(&rec);
    log_statistics(reply, arrival, tx.freq);
    return 0;
}

int tov_sntp_pass(tov_sntp_client *client, const tov_sntp_table *table, long wait_ms)
{
    request sent[TOV_SNTP_SERVERS];
    int n = send_requests(client, table, sent);
    int answered = n > 0 ? wait_replies(sent, n, wait_ms) : -1;
    for (int i = 0; i < n; i++)
        if (sent[i].fd >= 0)
            close(sent[i].fd);
    if (answered < 0)
        return -1;
    client->last_good = answered;
    return 0;
}

void tov_sntp_cloud_time_set(void)
{
    cloud_time_set = true;
}

void tov_TIME_ip_time_task(void *arg)
{
    tov_sntp_client *client = static_cast<tov_sntp_client *>(arg);
    tov_sntp_table table;
    while (!tk_task_stop_requested()) {
        tov_sntp_table_load(&table);
        if (tov_sntp_pass(client, &table, TOV_SNTP_WAIT_MS) == 0) {
            tk_sleep_ms(TOV_SNTP_DAY_MS);
            client->failures = 0;
            continue;
        }
        cloud_time_set = false;
        cloud_query_time.load()();
        client->failures++;
        tk_sleep_ms(TOV_SNTP_RETRY_MS);
        if (cloud_time_set) {
            tk_sleep_ms(TOV_SNTP_DAY_MS);
            client->failures = 0;
        }
    }
}

int tov_TIME_start_sntp(void)
{
    static std::mutex start_lock;
    std::lock_guard<std::mutex> guard(start_lock);
    if (ntpc.task >= 0)
        return 0;
    tov_TIME_add_protocol(&ntp);
    cloud_set_time_cb.load()(tov_TIME_set_from_cloud);
    long task = -1;
    int rc = tk_task_create(&task, "ip_time_task", tov_TIME_ip_time_task, &ntpc, 0, 256 * 1024, 64);
    if (rc != TK_OK) {
        tk_log_error("tk_task_create ip_time_task erro!");
        return rc;
    }
    ntpc.task = task;
    return 0;
}
