// Shared inside the LAN search service (and with its tests).
#pragma once

#include "tk_jco.h"
#include "tk_jco_packet.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

#define TK_JCO_TEXT 32
#define TK_JCO_GROUP "230.230.230.230"
#define TK_JCO_PORT_NVR 8002
#define TK_JCO_PORT_TOOL 2010
#define TK_JCO_DEVNAME "TOVRINAX"
#define TK_JCO_TASK_STACK (256 * 1024)
#define TK_JCO_TASK_PRIO 64

// Written once by tk_create_jco_device_info before any thread starts.
struct tk_jco_device {
    char id[TK_JCO_TEXT];
    char model[TK_JCO_TEXT];
    char devtype[TK_JCO_TEXT];
    char devver[TK_JCO_TEXT];
    char mac[TK_JCO_TEXT];
    char brand[TK_JCO_TEXT];
};
extern tk_jco_device tk_jco_dev;

// The address texts ("0.0.0.0" until known), copied out under their mutex.
struct tk_jco_netcfg {
    char ip[TK_JCO_TEXT], mask[TK_JCO_TEXT], gw[TK_JCO_TEXT], dns1[TK_JCO_TEXT], dns2[TK_JCO_TEXT];
    char broad[TK_JCO_TEXT];
};
tk_jco_netcfg tk_jco_netcfg_get(void);

void tk_create_jco_device_info(void);
// Texts from eth0 when the network type is 1: 0, or 16 (old texts kept).
int tk_jco_get_netcfg(void);
// After the connected notice found no address on eth0: reads it again, at most
// once a second, until it reads back. For the find task's wait for an address.
void tk_jco_netcfg_retry(void);
void tk_jco_ethinfo_cb(int *status);
int tk_jco_net_ready(void);

// Hooks, each with its logged default.
int tk_jco_net_type(void);
int tk_jco_status_cb_register(void (*cb)(int *status));
void tk_jco_upgrade_notify(int type);
int tk_jco_reboot(const char *caller, int line, int type);
int tk_jco_data_reset(void);
int tk_jco_drop_caches(void);
tk_jco_search_reply_cb tk_jco_search_cb_get(void);

// Sends text to peer; peer_only 0 also to the LAN broadcast at the peer's port;
// always to 255.255.255.255 at the peer's port. 0, or 16.
int tk_jco_udp_send_resp(int sock, const char *text, int len, const struct sockaddr_in *peer, int peer_only);
// The UDP handlers of the find task.
void tk_jco_search_handle(int sock, const char *data, size_t len, const struct sockaddr_in *from);
void tk_jco_cmd_handle(int sock, const char *data, size_t len, const struct sockaddr_in *from);
void tk_jco_ipset(const char *data, size_t len, const struct sockaddr_in *from);
// Moves eth0 to the address (texts already checked as dotted quads); a change is
// written to the persistent log with the peer that asked. 0, or 16.
int tk_jco_set_ethcfg(const char *ip, const char *mask, const char *gw, const char *peer);
// The MAC of a peer in the ARP table ("" when unknown): 0, or 16.
int tk_jco_getpeermac_by_ip(const char *ip, char *mac, size_t size);

// TCP: a listening socket on 0.0.0.0:port with the keepalive settings, or -1;
// waiting for a readable socket: 1, 0 on time-out, -1 on error.
int tk_jco_tcp_listen(uint16_t port);
int tk_jco_wait_readable(int fd, int ms);
void tk_jco_intercom_start(void);
void tk_jco_intercom_task(void *arg);
void tk_jco_upgrade_get_task(void *arg);
void tk_jco_common_task(void *arg);
