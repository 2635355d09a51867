// Shared inside the RPC server (and with its tests and fuzz target): the client
// list and the handling of one request, which need no socket.
#pragma once

#include "urpc_server.h"

// One entry of the client list; owned by the list, freed only with it.
struct urpc_client {
    int id;
    char name[URPC_NAME_MAX + 1];
    char ip[URPC_NAME_MAX + 1]; // from the last registration
    int port;                   // from the last registration; 0 before it
    urpc_callback callback;
    void *arg;
};

/* The client list (urpc_clients.cpp), guarded by its own mutex. */

// Makes the empty list and its mutex: 0 or 16.
int urpc_clients_init(void);
// Frees every entry, the list and the mutex.
void urpc_clients_free(void);
// Stores port and ip in the first entry named name; false when there is none.
bool urpc_clients_register(const char *name, int port, const char *ip);
// The entry a request from sender_port goes to: the first whose port matches,
// else the last one added. False when the list is empty; *callback may be null.
bool urpc_clients_route(int sender_port, urpc_callback *callback, void **arg);

/* One request (urpc_message.cpp). */

// What to send back: text of len bytes; owned, when set, is the callback's reply
// (text points into it), for tk_mem_free once it was sent.
struct urpc_reply {
    const char *text;
    int len;
    char *owned;
};

// Handles one request text from a local sender port: a registration is stored
// and answered "success"; anything else goes to its client's callback (called
// here, with no lock held) or is answered "no callback".
urpc_reply urpc_handle_payload(const char *payload, int sender_port);
