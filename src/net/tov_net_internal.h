// What the network manager's files share: its one state record, the address
// parsers every outside text goes through, the command runner and the steps of
// configuring eth0. Not for other modules; the tests use it.
#pragma once

#include "tov_net.h"
#include "tk_os.h"
#include "tk_wallclock.h"

#include <atomic>
#include <mutex>

#define TOV_NET_ETH "eth0"
#define TOV_NET_WLAN "wlan0"
#define TOV_NET_RESOLV "/etc/resolv.conf"
#define TOV_NET_ROUTE "/proc/net/route"
#define TOV_NET_DEFAULT_HOSTNAME "PX410"
#define TOV_NET_CHECKIP "checkip.sh"
#define TOV_NET_TEXT 16 // a dotted text and its NUL

enum {
    TOV_NET_MTU = 1476,
    TOV_NET_TASK_WAIT_MS = 2000,   // the link watch's pace
    TOV_NET_LINK_FAILURES = 3,     // failed queries tolerated before the link counts as down
    TOV_NET_DHCP_WAIT_MS = 500,    // between stopping and starting the DHCP client
    TOV_NET_READBACK_WAIT_MS = 300,
    TOV_NET_ADAPTION_TRIES = 253,
    TOV_NET_ADAPTION_HOST = 217,   // first host tried when none is given
    TOV_NET_CONFLICT_WAIT_MS = 1000,
    TOV_NET_ARPING_SECONDS = 2,    // the self-adaption's duplicate test
    TOV_NET_ARPING_WAIT_MS = 1000,
    TOV_NET_PROBE_SECONDS = 1,     // the probe before a fixed address is stored
    TOV_NET_PROBE_WAIT_MS = 3000,
    // An address set waits this long for a change under way to end. A web set has
    // 4 s for its answer: after this wait a refusal, even the probe's, is in time.
    TOV_NET_SET_WAIT_MS = 1500,
    TOV_NET_SET_POLL_MS = 50,
    // eth0 runs again within this after a configuration took it up: a PHY
    // negotiates for a second or two, a busy kernel reports late.
    TOV_NET_SETTLE_MS = 3000,
    TOV_NET_ARPING_OUTPUT = 32,
    TOV_NET_CMD_WAIT_MS = 10000,   // any other command
};

// The manager's state: one instance for the process.
struct tov_net_state {
    std::atomic<long> link{0};             // 1 while eth0 is running
    std::atomic<tk_handle> queue{0};       // "NTQ"
    std::mutex ioctl_mutex;                // every interface ioctl
    std::mutex cb_mutex;                   // the two callbacks and task start
    std::atomic<long> task{-1};
    std::atomic<bool> enabled{false};
    std::atomic<bool> configured{false};
    std::atomic<int> applying{0};          // configurations of eth0 under way (tov_net_applying)
    std::atomic<uint64_t> applied_ms{0};   // when the last one ended (monotonic ms; 0 none)
    std::atomic<bool> wifi{false};         // Wi-Fi in use: tov_NET_init's first argument
    std::mutex set_mutex;                  // one address set at a time, through its apply
    tov_net_link_cb link_cb = nullptr;     // under cb_mutex
    tov_net_config_cb config_cb = nullptr; // under cb_mutex
};
tov_net_state &tov_net(void);

// Marks eth0 as being configured for its lifetime. A configuration takes eth0
// down and up again: the link watch does not take that for the cable's (see
// tov_net_settling), and an address set waits for it to end.
struct tov_net_applying {
    tov_net_applying() { tov_net().applying++; }
    ~tov_net_applying()
    {
        tov_net().applied_ms = tk_monotonic_ms();
        tov_net().applying--;
    }
    tov_net_applying(const tov_net_applying &) = delete;
    tov_net_applying &operator=(const tov_net_applying &) = delete;
};

// Whether eth0 not running says nothing of the cable yet: a configuration is
// under way, or one ended since_applied_ms ago, less than TOV_NET_SETTLE_MS, and
// eth0 does not run again yet.
bool tov_net_settling(int applying, uint64_t since_applied_ms, bool running);

// Where an address set goes: settled is false when another set or a
// configuration of eth0 was still under way at the end of the set's wait. The
// wired keys while the wired link is up; the Wi-Fi keys while it is down and
// Wi-Fi is in use; otherwise nowhere (refused): a camera without Wi-Fi would
// keep the address where nothing reads it and answer as if it had moved.
enum tov_net_target { TOV_NET_TARGET_NONE, TOV_NET_TARGET_WIRED, TOV_NET_TARGET_WIFI };
tov_net_target tov_net_set_target(bool settled, bool link_up, bool wifi);

/* Addresses. A dotted quad is four decimal parts of one to three digits, each at
   most 255; every outside text must pass one of these before it is used. */
struct tov_net_text {
    char s[TOV_NET_TEXT];
};
tov_net_text tov_net_text_of(uint32_t ip);
bool tov_net_addr_parse(const char *text, uint32_t *ip);
// NULL, "" and "0" (the shipped value of unset keys) give 0; else a dotted quad.
bool tov_net_addr_parse_opt(const char *text, uint32_t *ip);
// "a.b.c." gives a.b.c.0.
bool tov_net_segment_parse(const char *text, uint32_t *prefix);
// A host number 0..255.
bool tov_net_host_parse(const char *text, uint32_t *host);
// A stored address key as a number: 0 when it is unset, unreadable or not an
// address (the last is logged).
uint32_t tov_net_setting_addr(int (*get)(char *, int), const char *key);

/* Commands: every command line is built from fixed words, numbers, this
   module's interface names (ifname below is always one of them) and addresses
   formatted from numbers. */
int tov_net_run(const char *command); // status of tk_syscall mode 0
int tov_net_runf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int tov_net_dhcp_start(const char *ifname);
int tov_net_route_add_default(int n, uint32_t gw);
int tov_net_write_resolv(uint32_t dns1, uint32_t dns2);
int tov_net_static_apply(const char *ifname, uint32_t ip, uint32_t mask, uint32_t gw, uint32_t dns1,
                         uint32_t dns2);
int tov_net_apply(const char *ifname, int dhcp, const char *ip, const char *mask, const char *gw,
                  const char *dns1, const char *dns2);
// The running flag, address and mask of ifname from the interface list; values
// it cannot read stay 0.
void tov_net_if_query(const char *ifname, int *running, uint32_t *ip, uint32_t *mask);

/* Duplicate-address test: arping probes ip for seconds; the MAC of a host that
   answered, or "" (also when the command took longer than wait_ms) */
void tov_net_duplicate_test(uint32_t ip, int seconds, long wait_ms, char *mac, size_t size);

/* Link-up configuration and the link watch */
void tov_net_eth0_configure(void);
// The configuration callback with change, called outside every lock.
void tov_net_config_notify(long change);

// The link watch between passes: the state last reported to the link callback
// (-1 none yet) and the failed queries since the last reconfiguration.
struct tov_net_watch {
    long reported = -1;
    int failures = 0;
};
// One pass at now_ms (monotonic) with the result of the running-flag query of
// eth0 (query_rc 0 and running, or a failed query): link flag, reconfiguration
// and link report.
void tov_net_watch_pass(tov_net_watch *watch, int query_rc, int running, uint64_t now_ms);
void tov_net_task(void *arg);
