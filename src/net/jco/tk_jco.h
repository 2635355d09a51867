// The LAN search-and-maintenance service for recorders and the configuration
// tool. UDP 8002 (also the multicast group 230.230.230.230): searches are answered
// with a text record of the camera; "JCPMETHOD" commands (ethcfg, sysctrl,
// version) and "IPSET" read and change the address. TCP 8004 ("intercom") accepts
// one client at a time and discards what it sends; TCP 8006 takes a firmware
// image into the upgrade hand-over and the camera reboots on the verdict.
//
// Threads (each 256 KiB, priority 64; they run for the life of the process):
//   "tk_jco_findd_task"   every 3 s restarts the find task when it has ended;
//   "tk_jco_find_task"    the UDP service (the socket outlives its restarts);
//   "jco_intercom_thread" TCP 8004, started by the first search;
//   "jco_upgrade_thread"  TCP 8006, the firmware push;
//   "jco_common_thread"   once a push is done, waits for the verdict and reboots.
// Locks (leaves, nothing is called under them): the send mutex serialises
// replies; the network-text mutex guards the address texts, which the
// application's network thread rewrites while the find task reads them. The
// device texts are written once, before the threads start.
//
// Every change a peer makes (address, factory reset, firmware push) is written
// to the persistent log. Results: 0, or 16.
#pragma once

#include "tk_ports.h"

// Where it listens (the web port check refuses them too).
#define TK_JCO_UDP_PORT TK_PORT_JCO
#define TK_JCO_INTERCOM_PORT TK_PORT_JCO_INTERCOM
#define TK_JCO_UPGRADE_PORT TK_PORT_JCO_UPGRADE

extern "C" {

// What the service needs from the application; registered by the application
// (until then each default logs and does nothing: network type 0, no reboot).
typedef struct tk_jco_hooks {
    int (*net_type)(void);                                 // 1 wired, 2 Wi-Fi station
    int (*status_cb_register)(void (*cb)(int *status));    // network-status callback
    void (*upgrade_notify)(int type);                      // 1 upgrading, 2 upgraded, 0 other
    int (*reboot)(const char *caller, int line, int type); // controlled reboot
    int (*data_reset)(void);                               // restore the data partition
    int (*drop_caches)(void);
} tk_jco_hooks;
void tk_jco_hooks_register(const tk_jco_hooks *hooks);

// (peer address, peer MAC text, kind): kind 2 for a recorder's search.
typedef int (*tk_jco_search_reply_cb)(const char *address, const char *mac, int kind);

// Once the network is up: device texts, network texts, the threads.
int tk_api_jco_find_init(void);
// Answers to recorders' searches: 0 held back (the default), 1 sent.
int tk_api_jco_set_search_reply_flag(int flag);
int tk_api_jco_get_search_reply_flag(void);
int tk_api_jco_set_search_reply_cb(tk_jco_search_reply_cb cb);

// The device texts (for the JCP commands): "" before tk_api_jco_find_init.
const char *tk_jco_get_device_id(void);
const char *tk_jco_get_devname(void);
const char *tk_jco_get_devtype(void);
const char *tk_jco_get_devver(void);

// sysctrl: "-cmd 2" restores the data partition and reboots 4 s later (once at a
// time); other numbers do nothing. 0, or 16.
int tk_jcp_rtsp_sysctrl_set(const char *text);

} // extern "C"
