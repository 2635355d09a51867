// Inside the network task: its state, the network manager calls it makes, and the
// steps that take the time (monotonic ms) as an argument so that tests can run a
// 12-hour window or a 2-second delay without waiting for it.
#pragma once

#include "tk_app_net.h"
#include "tov_net.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#define TK_APP_NET_TEXT 17      // dotted texts and subnet texts ("a.b.c.")
#define TK_APP_NET_LIST 5       // subnets remembered per client kind
#define TK_APP_NET_WIFI_TEXT 64 // ssid and password, 63 characters used

// Subnets are learnt for 12 h after the address was obtained; a request is
// handled 2 s after the first one; 12 h after the address (within 10 s) the
// address is frozen as static.
#define TK_APP_NET_LEARN_MS 43200001ULL
#define TK_APP_NET_NVR_DELAY_MS 1999ULL
#define TK_APP_NET_WINDOW_FROM_MS 43190001ULL
#define TK_APP_NET_WINDOW_SPAN_MS 19998ULL

// The network manager as the task uses it: the real one, or a test's stand-in.
struct tk_app_net_manager {
    int (*init)(int unused, int enable);
    tov_net_link_cb (*set_link_cb)(tov_net_link_cb cb);
    tov_net_config_cb (*set_config_cb)(tov_net_config_cb cb);
    int (*get_state)(int index, long *value);
    int (*is_configured)(void);
    int (*get_ip)(int n, char *text, size_t len);
    int (*get_eth0_text)(int unused, char *ip, char *mask, char *gw, char *dns1, char *dns2);
    int (*ip_adaption_handle)(const char *segment, const char *host, const char *gw);
    int (*close_dhcp)(int wifi);
    int (*append_nameserver)(const char *ip);
    int (*check_gateway)(const char *ip, char *gw, size_t gw_len);
    int (*dhcp_stop)(void);
    int (*apply_eth0)(int dhcp, const char *ip, const char *mask, const char *gw, const char *dns1,
                      const char *dns2);
    int (*addr_probe)(const char *ip);
};
const tk_app_net_manager &tk_app_net_mgr(void);
// NULL puts the real manager back.
void tk_app_net_mgr_set(const tk_app_net_manager *mgr);

// app_net_info. Single words are atomics written by one side; the texts are
// guarded by tk_app_net_mutex.
struct tk_app_net_info {
    std::atomic<int> connected{0};
    std::atomic<int8_t> net_type{0}; // 0 wired: the only value ever written
    std::atomic<int> nvr_pending{0};
    std::atomic<int> adaption_done{0};
    std::atomic<int> adaption_kind{0};
    std::atomic<int> first_request_set{0};
    std::atomic<uint64_t> first_request_ms{0};
    std::atomic<int> save_last_info{0};
    std::atomic<int> static_request{0};
    std::atomic<int> wifi_request{0};
    // Under tk_app_net_mutex:
    char m_ip_adaption_ip[TK_APP_NET_TEXT];
    // One list per client kind; the kind-1 list is m_tov_ip_list.
    char ip_list[3][TK_APP_NET_LIST][TK_APP_NET_TEXT];
    char wifi_ssid[TK_APP_NET_WIFI_TEXT];
    char wifi_password[TK_APP_NET_WIFI_TEXT];

    void clear_locked(void);
};

extern tk_app_net_info app_net_info;
extern std::mutex tk_app_net_mutex;
extern std::atomic<long> tk_app_net_link;          // wired link as last reported
extern std::atomic<uint64_t> tk_app_net_reference; // monotonic ms; 0: not set

/* Pure helpers */
// The first three parts of a dotted address and their dots ("192.168.7."), each a
// decimal 0..255 written again without leading zeros: 0, or -1 for anything else.
int tk_app_net_subnet(const char *address, char *out, size_t len);
// A dotted quad written again: 0, or -1.
int tk_app_net_quad(const char *address, char *out, size_t len);
// A valid address that is not 0.0.0.0.
bool tk_app_net_addr_usable(const char *text);
// A subnet text ("a.b.c.") of a /24 the camera may move into (the network
// manager's LAN check).
bool tk_app_net_subnet_usable(const char *subnet);
// The index of the first entry longer than 5 characters that starts address, or -1.
int tk_app_net_list_match(const char (*list)[TK_APP_NET_TEXT], const char *address);
// The list of a client kind: 1 and 2 their own, anything else kind 0's.
int tk_app_net_list_of(int kind);
// now - reference, 0 when the reference lies ahead.
uint64_t tk_app_net_elapsed(uint64_t reference, uint64_t now);
// 12 h after the reference, within 10 s either side.
bool tk_app_net_in_window(uint64_t reference, uint64_t now);

/* Steps of the task and its callbacks */
void tk_app_net_pass(uint64_t now);
int tk_app_net_search_at(const char *address, const char *mac, int kind, uint64_t now);
void tk_app_net_nvr_adapt(void);
void tk_app_net_window_check(uint64_t now);
int net_set_eth_last_info(void);
void tk_net_app_notify_fun_handle(int status);
// Clears app_net_info and the task's counters (the callback slots stay).
void tk_app_net_reset(void);
// IP self-adaption: on unless "rw_network_ip_adaption" is 0 (a missing key is on).
bool tk_app_net_adaption_on(void);
// Both search-reply flags (WS-Discovery, LAN search): 0 holds answers back, 1 opens.
void tk_app_net_reply_flags_set(int open);
void tk_app_net_report(int property, int value);
// A diagnosis ping was asked for and the task has not run it yet.
bool tk_app_net_ping_pending(void);
