// The client side of the local RPC exchange, for a local program (the web server
// program): one registration at start, then one request at a time to tovapp's
// server on 127.0.0.1:7832, each answered by one reply.
#pragma once

#include "tk_ports.h"

extern "C" {

// Client kinds: the local port each sends from and the service it registers as.
#define URPC_CLIENT_WEBSERVER 1 // "webserver"
#define URPC_CLIENT_ONVIF 2     // "onvif"
#define URPC_CLIENT_WEBSERVER_PORT TK_PORT_URPC_WEBSERVER
#define URPC_CLIENT_ONVIF_PORT 7834

// Binds 127.0.0.1 at the kind's port, sends the registration and waits (4 s) for
// the server's reply, any reply. 0 (at once when already registered), or 16; a
// failure leaves nothing behind, so it may be tried again.
int connect_register(int kind);
// Sends request (its text without the NUL) and waits (4 s) for the server's
// reply; only a reply from 127.0.0.1:7832 counts. 0 with *reply a new text for
// the caller to free with tk_mem_free, or 16 with *reply NULL. One exchange at a
// time: concurrent callers wait for each other.
int connect_request(const char *request, char **reply);

} // extern "C"
