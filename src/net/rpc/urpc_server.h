// tovapp's local RPC server: local programs (the web server program) register on
// UDP port 7832 and send requests that go to the callback of the client they
// belong to, on the server's own thread "urpc_server_msg_task".
//
// Only local programs are heard: the socket is bound to 127.0.0.1 and a message
// whose sender is not 127.0.0.1 is dropped. Requests are served one at a time, in
// order of arrival. init, start, stop and deinit run on one thread (start-up and
// shut-down); the client calls may come from any thread after init.
#pragma once

#include "tk_ports.h"

extern "C" {

#define URPC_SERVER_PORT TK_PORT_URPC_SERVER
#define URPC_BUFFER_SIZE 10240
#define URPC_NAME_MAX 15 // characters of a service name or an address text

// The callback of a client: request is the NUL-terminated text (valid during the
// call); a reply is allocated with tk_mem_malloc into *reply and freed by the
// server after sending. The result is not used. It runs on the server's thread
// with no lock held, so it may call urpc_client_add and urpc_set_callback.
typedef int (*urpc_callback)(void *arg, const char *request, char **reply);

// Opens the socket and makes the client list: 0 (also when already done), or 16.
int urpc_server_init(void);
// Starts the thread unless it runs: 0; 13 before init; 16 when the thread or the
// socket (a stop releases it) could not be made.
int urpc_server_start(void);
// Ends the thread and releases the port; returns at once, not after a time-out.
void urpc_server_stop(void);
// Stops, then frees the buffer, the socket and every client.
void urpc_server_deinit(void);
// Adds client id with its service name ("webserver", cut to 15 characters)
// unless that id exists; 0 (also when no memory was left); 13 before init.
int urpc_client_add(int id, const char *name);
// 0, or 16 when no client has the id (13 before init).
int urpc_set_callback(int id, void *arg, urpc_callback callback);

} // extern "C"
