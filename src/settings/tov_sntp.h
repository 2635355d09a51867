// SNTP: NTP version 3 requests over UDP port 123 to a table of up to 11 time
// servers, RFC 4330 client checks of the replies, and the task "ip_time_task".
//
// The server table is a setting of the build's root: the file /etc/sntp_servers
// (one URL "udp://host:123" a line, '#' starts a comment, at most 11 used), read
// at every pass. The host build ships a table that names no public server, so a
// camera root never asks the outside world; tests point it at a responder inside
// their sandbox.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

extern "C" {

#define TOV_NTP_PACKET 48
#define TOV_NTP_UNIX_OFFSET 2208988800u
#define TOV_SNTP_SERVERS 11
#define TOV_SNTP_URL_LEN 256
#define TOV_SNTP_TABLE_FILE "/etc/sntp_servers"
#define TOV_SNTP_WAIT_MS 6000          // for the replies of one pass
#define TOV_SNTP_RETRY_MS 10000        // after a failed pass
#define TOV_SNTP_DAY_MS 86400000UL     // after a success
#define TOV_SNTP_FAILURES_ONE_SERVER 5 // failed passes before all servers are asked again

struct tov_ntp_stamp {
    uint32_t seconds;  // since 1900
    uint32_t fraction; // 2^-32 s
};

tov_ntp_stamp tov_ntp_stamp_from(const struct timeval *tv);
void tov_ntp_stamp_to(tov_ntp_stamp s, struct timeval *tv);
// Builds the 48-byte request carrying now as its transmit time.
void tov_ntp_build_request(uint8_t out[TOV_NTP_PACKET], const struct timeval *now);

// Why a reply is not usable; 0 when it is.
enum tov_ntp_reject {
    TOV_NTP_OK = 0,
    TOV_NTP_SHORT,       // fewer than 48 bytes
    TOV_NTP_UNSYNCED,    // leap indicator 3: the server's clock is not set
    TOV_NTP_VERSION,     // not version 3 or 4
    TOV_NTP_MODE,        // not a server reply (mode 4)
    TOV_NTP_STRATUM,     // outside 1..15 (0 is a kiss-of-death)
    TOV_NTP_ORIGINATE,   // does not answer our request
    TOV_NTP_NO_TRANSMIT, // transmit time 0
};
// Checks a reply against the request we sent; out gets the transmit time.
tov_ntp_reject tov_ntp_check_reply(const uint8_t *reply, size_t len, const uint8_t request[TOV_NTP_PACKET],
                                   tov_ntp_stamp *transmit);
// Sets the clock from a usable reply to request: 0, or -1 (logged) when the reply
// is refused or the clock cannot be set.
int tov_ntp_parse_reply(const uint8_t *reply, size_t len, const uint8_t request[TOV_NTP_PACKET]);

/* Time protocols, found by transport and port; only UDP port 123 exists. */
enum { TOV_TIME_UDP = 0, TOV_TIME_TCP = 1 };
struct tov_time_protocol {
    int transport;
    int port;
    void (*build)(uint8_t out[TOV_NTP_PACKET], const struct timeval *now);
    int (*parse)(const uint8_t *reply, size_t len, const uint8_t request[TOV_NTP_PACKET]);
    tov_time_protocol *next;
};
extern tov_time_protocol ntp;
// Appends a record to the list (once).
void tov_TIME_add_protocol(tov_time_protocol *proto);
tov_time_protocol *tov_TIME_find_protocol(int transport, int port);

/* Server table */
struct tov_sntp_table {
    int count;
    char url[TOV_SNTP_SERVERS][TOV_SNTP_URL_LEN];
};
// Reads TOV_SNTP_TABLE_FILE; an unreadable file gives an empty table (logged).
void tov_sntp_table_load(tov_sntp_table *table);

struct tov_sntp_url {
    char host[TOV_SNTP_URL_LEN];
    char transport[10];
    int port;
};
// Removes blanks and splits "transport://host:port": 0, or -1 (logged).
int tov_sntp_url_parse(const char *url, tov_sntp_url *out);

/* The client */
struct tov_sntp_client {
    int last_good; // table index of the last server that answered, -1 none
    int failures;  // failed passes in a row
    long task;     // "ip_time_task", -1 until started
};
extern tov_sntp_client ntpc;

// One pass over the table (see the task): 0 when a reply set the clock. Waits at
// most wait_ms for the replies.
int tov_sntp_pass(tov_sntp_client *client, const tov_sntp_table *table, long wait_ms);
// The body of "ip_time_task": passes for the life of the process.
void tov_TIME_ip_time_task(void *arg);
// Noted by the cloud time callback: the task then waits a day before asking again.
void tov_sntp_cloud_time_set(void);
// "ntp::settimeofday from ... to ..." with the local times before and after.
void tov_TIME_log_set(time_t before, time_t after);

} // extern "C"
