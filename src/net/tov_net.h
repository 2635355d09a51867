// Network manager: owns the wired interface eth0. The task "net task" watches its
// link and configures it on every link-up (DHCP through udhcpc, a static address,
// or IP self-adaption: a free address of the last known /24 found with a duplicate
// test), keeps /etc/resolv.conf and the default route, and stores address settings.
// Every shell command goes through the system-command service; no text from outside
// reaches a command unless it parsed as a dotted quad and was formatted again.
// Results: 0, or TK_ERR_FAIL (16).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Link callback: (pointer to the new link state, the state), 1 running, 0 not.
typedef void (*tov_net_link_cb)(long *state, long value);
// Configuration callback: pointer to 0 (IP self-adaption setting changed) or to 1
// (address configuration changed).
typedef void (*tov_net_config_cb)(long *change);

enum { TOV_NET_STATE_LINK = 0, TOV_NET_STATE_QUEUE = 1 };
enum { TOV_NET_CONFIG_ADAPTION = 0, TOV_NET_CONFIG_ADDRESS = 1 };
#define TOV_NET_IP_TEXT 17 // buffers for dotted texts

/* Life cycle and callbacks */
// wifi: Wi-Fi is in use (an address set while the wired link is down goes to the
// Wi-Fi settings only then); enable: start the task that watches eth0.
int tov_NET_init(int wifi, int enable);
tov_net_link_cb tov_net_set_link_down_cb(tov_net_link_cb cb);
tov_net_config_cb tov_net_set_config_cb(tov_net_config_cb cb);
int tov_net_get_state(int index, long *value);
int tov_net_is_configured(void);

/* Addresses: 32-bit values with the first octet in the top byte */
uint32_t tov_net_ip_str_to_u32(const char *text);
void tov_net_ip_u32_to_str(uint32_t ip, char *text, size_t len);
int tov_net_ip_text_valid(const char *text);
// Reads count decimal parts 0..255 of one to three digits separated by dots (and
// followed by one after the last when trailing_dot) into parts: the position after
// them, or NULL. The one reader of address texts from outside.
const char *tov_net_parts_read(const char *text, int count, int trailing_dot, unsigned *parts);

/* Queries */
int tov_net_is_running(const char *ifname, int *running);
int tov_net_get_ip(int n, char *text, size_t len);
int tov_net_get_mac_text(int n, char *text, size_t size);
int tov_net_get_mac_hex(int n, char *text, size_t size);
int tov_net_get_eth0_config(uint32_t *ip, uint32_t *mask, uint32_t *gw, uint32_t *dns1, uint32_t *dns2);
int tov_net_get_eth0_text(int unused, char *ip, char *mask, char *gw, char *dns1, char *dns2);
// Up to two "nameserver" lines of /etc/resolv.conf.
int tov_net_read_dns(uint32_t *dns1, uint32_t *dns2);
// The default gateway of ifname from /proc/net/route, 0 when none.
uint32_t tov_net_route_get_gw(const char *ifname);

/* Changes */
// Stores an address configuration when it differs (the wired settings while the
// wired link is up, the Wi-Fi settings while it is down and Wi-Fi is in use) and
// tells the configuration callback, which applies it. One set at a time, after
// any configuration of eth0 under way, waited for up to 1.5 s. 16, nothing
// stored: a text that is no LAN host's, a fixed address another host answers
// for, a wait that ran out, or the wired link down without Wi-Fi.
int tovapi_net_set(int ip_adaption, int dhcp, const char *ip, const char *mask, const char *gw,
                   const char *dns1, const char *dns2);
int net_close_dhcp(int wifi);
int tov_net_apply_eth0(int dhcp, const char *ip, const char *mask, const char *gw, const char *dns1,
                       const char *dns2);
int tovapi_net_ip_adaption_handle(const char *segment, const char *host, const char *gw);
int tovapi_net_checkip_start(const char *ip);
int tov_net_check_gateway(const char *ip, char *gw, size_t gw_len);
// Whether the camera may take ip under mask on a LAN, with gw (0: none) as its
// router: ip a unicast host of its network (not 0/8, 127/8, 169.254/16, multicast,
// 240/4 or broadcast, nor the network's own or broadcast address), mask contiguous
// ones from /1 to /30, and gw a host of the same network other than ip. Every
// path that sets an address or chooses a subnet asks this. 0, or 16 with the
// reason logged.
int tov_net_lan_addr_check(uint32_t ip, uint32_t mask, uint32_t gw);
// Asked before a fixed address is stored: 0 when ip is eth0's address now or no
// other host on eth0's LAN answers for it (a duplicate-address probe, as arping -D
// does; a probe that cannot run counts as no answer), 16 when one does (logged
// with its MAC) or ip is no address.
int tov_net_addr_probe(const char *ip);
int tov_net_append_nameserver(const char *ip);
int tov_net_dhcp_stop(void);
int tov_net_route_flush(const char *dev);
int tov_net_set_default_gw(int n, const char *gw);

} // extern "C"
