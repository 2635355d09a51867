// The application's network task "net_app_task", above the network manager: it
// follows the wired link, marks the application connected once eth0 has a valid
// address, tells the registered network-status callbacks, and moves the camera
// into the subnet of a recorder (or another searching client) that probed it from
// elsewhere, when IP self-adaption is on. Results: 0, or TK_ERR_FAIL (16).
//
// Threads: the task itself, the network manager's task (link callback), the
// manager's callers (configuration callback) and the searching services (search
// callback) share the state. One mutex, the network mutex, guards the callback
// slots, the learnt subnets and the Wi-Fi request; it is a leaf: nothing is called
// under it (the status callbacks run after it was released, in slot order).
#pragma once

#include <cstddef>

extern "C" {

enum { TK_APP_NET_LINK_CHANGED = 1, TK_APP_NET_ADDRESS = 2 };
// Searching client kinds: an ONVIF prober, the maker's recorder, a LAN-search recorder.
enum { TK_APP_NET_PROBER_ONVIF = 0, TK_APP_NET_PROBER_NVR = 1, TK_APP_NET_PROBER_LAN = 2 };
#define TK_APP_NET_CALLBACKS 5

typedef void (*tk_app_net_status_cb)(int *status);

// Keepalive settings, the network manager, its callbacks and the task; once.
int tk_app_net_init(void);
int tk_app_net_is_connected(void);
// 0 when not connected, else 1 (wired).
int tk_app_net_type_get(void);
int tk_app_net_get_ip(char *buffer, size_t length);
// A fixed address: a dotted quad, with gateway and name servers at .1 of its /24;
// the task applies it within a second.
int tk_app_net_set_ip_addr(const char *address);
int tk_app_net_config_wifi(const char *ssid, const char *password);
// First free of the five slots; 16 when all are taken. A callback may register
// another one: callbacks never run under the network mutex.
int tk_app_stream_cb_register(tk_app_net_status_cb cb);
void tk_app_net_ping_request(void);
// The first notice that the clock is known: it becomes the reference time of the
// 12-hour subnet learning unless an address set one before.
void tk_app_net_reference_init(void);

// Given to the network manager and to the searching services.
void tk_app_net_wired_fun_cb(long *state, long value);
void tk_app_net_set_fun_cb(long *change);
// 0 when the request was taken (or ignored as known), -1 when refused.
int tk_app_net_set_onvif_searchip_cb(const char *address, const char *mac, int kind);

// Services of later modules the task calls; until one registers, the first use is
// logged. The search-reply flags hold back (0) or open (1) the answers of
// WS-Discovery and of the LAN search; the report sends a cloud number property;
// the network change tells WS-Discovery to announce the camera again.
typedef void (*tk_app_net_reply_flag_fn)(int open);
typedef void (*tk_app_net_report_fn)(int property, int value);
typedef void (*tk_app_net_notice_fn)(void);
void tk_app_net_register_reply_flags(tk_app_net_reply_flag_fn onvif, tk_app_net_reply_flag_fn lan);
void tk_app_net_register_report(tk_app_net_report_fn fn);
void tk_app_net_register_onvif_netchange(tk_app_net_notice_fn fn);
// Calls the registered WS-Discovery network change (the stream side's status callback).
void tk_app_net_onvif_netchange(void);

} // extern "C"
