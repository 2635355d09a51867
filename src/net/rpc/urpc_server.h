// tovapp's local RPC server: local programs (the web server program) register on
// UDP port 7832 and send requests that go to the callback of the client they
// belong to, on the server's own thread "urpc_server_msg_task".
#pragma once

extern "C" {

#define URPC_SERVER_PORT 7832
#define URPC_BUFFER_SIZE 10240

// The callback of a client: request is the NUL-terminated text (valid during the
// call); a reply is allocated with tk_mem_malloc into *reply and freed by the
// server after sending. The result is not used.
typedef int (*urpc_callback)(void *arg, const char *request, char **reply);

int urpc_server_init(void);
int urpc_server_start(void);
void urpc_server_stop(void);
void urpc_server_deinit(void);
// Adds client id with its service name ("webserver") unless that id exists; 0.
int urpc_client_add(int id, const char *name);
// 0, or 16 when no client has the id.
int urpc_set_callback(int id, void *arg, urpc_callback callback);

} // extern "C"
