// tovapp's side of ONVIF, in front of the separate ONVIF service daemon: the
// command socket the daemon queries and changes the camera through (TCP 7654 on
// 127.0.0.1), WS-Discovery on UDP 3702, and event notifications to the
// subscribers the daemon records. The daemon itself is another program.
//
// Threads (all tk_task tasks, stopped cooperatively by tk_onvif_stop):
//   "tk_onvif_task"             command socket, one command per connection
//   "tk_onvif_discovery"        serves Probe messages; ends on a network change
//   "tk_onvif_discovery_watch"  restarts "tk_onvif_discovery" after it ended
//   "tk_onvif_event_task"       sends Notify messages every 500 ms
// Locks: the ONVIF mutex (setting the clock) and the subscription table's lock;
// neither is held while another module is called.
#pragma once

#include "tk_ports.h"

#include "tk_alarm_info.h"
#include "tov_timer.h" // TimerNotifyFunc

// WS-Discovery's port, and the port of the daemon's device service that the
// ProbeMatch and Hello point to (the command socket's is TK_ONVIF_PORT).
#define TK_ONVIF_DISCOVERY_PORT TK_PORT_ONVIF_DISCOVERY
#define TK_ONVIF_DEVICE_PORT TK_PORT_ONVIF_DEVICE

extern "C" {

// Starts discovery (with its Hello), the command task, the event task and the
// discovery watch. Called once after the network is up. 0.
int QZ_ONVIF_INIT(void);
// Stops the event and command tasks and announces the camera's leave (Bye signal
// to the daemon, multicast route); joins the tasks. Nothing when not started.
void tk_onvif_stop(void);

// An alarm began or ended (kinds of tk_alarm_info.h); the event task notifies it.
void tk_onvif_event_begin(const tk_alarm_info *alarm);
void tk_onvif_event_end(const tk_alarm_info *alarm);

// The network changed: discovery restarts (a new Hello), the daemon is told to
// send Bye and the multicast route follows the active interface. 0.
int tk_onvif_net_changed(void);
// 1 lets discovery answer Probes; 0 (the start value) keeps it silent.
void tk_onvif_set_search_replay_flag(int flag);
// Told of each new Probe sender: (address, MAC or "", 1 for a maker NVR).
typedef int (*tk_onvif_probe_peer_cb)(const char *address, const char *mac, int maker_nvr);
void tk_onvif_set_probe_peer_callback(tk_onvif_probe_peer_cb cb);

// What the ONVIF side needs of the application, registered by tovapp's hooks;
// until then each entry logs that it is absent (no address, type 0, -1).
typedef struct tk_onvif_app_ops {
    int (*get_ip)(char *buf, unsigned len);  // 0 with the camera's address text
    int (*net_type)(void);                   // 1 wired, 2 Wi-Fi, 3 p2p0, 0 none
    int (*set_ip)(const char *address);      // a new address for the camera
    void (*reboot)(const char *caller, int line, int type);
    int (*data_reset)(void);                 // restore the data partition
    // Cloud reports of a changed setting: the "Video" property, the night-mode
    // plan, a detection kind's parameters (5..9).
    int (*report_video)(void);
    int (*report_night_plan)(void);
    int (*report_detect)(int kind);
    // The alarm's schedule start callback, given with every detection schedule.
    TimerNotifyFunc alarm_timer_start;
} tk_onvif_app_ops;
void tk_onvif_app_ops_register(const tk_onvif_app_ops *ops);

} // extern "C"
