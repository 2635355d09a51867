// The application's network task "net_app_task", above the network manager: it
// follows the wired link, marks the application connected once eth0 has a valid
// address, tells the registered network-status callbacks, and moves the camera
// into the subnet of a recorder (or another searching client) that probed it from
// elsewhere, when IP self-adaption is on. Results: 0, or TK_ERR_FAIL (16).
#pragma once

#include <cstddef>

extern "C" {

enum { TK_APP_NET_LINK_CHANGED = 1, TK_APP_NET_ADDRESS = 2 };
// Searching client kinds: an ONVIF prober, the maker's recorder, a LAN-search recorder.
enum { TK_APP_NET_PROBER_ONVIF = 0, TK_APP_NET_PROBER_NVR = 1, TK_APP_NET_PROBER_LAN = 2 };

typedef void (*tk_app_net_status_cb)(int *status);

int tk_app_net_init(void);
int tk_app_net_is_connected(void);
int tk_app_net_type_get(void);
int tk_app_net_get_ip(char *buffer, size_t length);
int tk_app_net_set_ip_addr(const char *address);
int tk_app_net_config_wifi(const char *ssid, const char *password);
int tk_app_stream_cb_register(tk_app_net_status_cb cb);
void tk_app_net_ping_request(void);

// Given to the network manager and to the searching services.
void tk_app_net_wired_fun_cb(long *state, long value);
void tk_app_net_set_fun_cb(long *change);
int tk_app_net_set_onvif_searchip_cb(const char *address, const char *mac, int kind);

// Services of later modules the task calls; until one registers, the default is
// logged. The search-reply flags hold back (0) or open (1) the answers of
// WS-Discovery and of the LAN search; the report sends a cloud number property.
typedef void (*tk_app_net_reply_flag_fn)(int open);
typedef void (*tk_app_net_report_fn)(int property, int value);
void tk_app_net_register_reply_flags(tk_app_net_reply_flag_fn onvif, tk_app_net_reply_flag_fn lan);
void tk_app_net_register_report(tk_app_net_report_fn fn);

} // extern "C"
