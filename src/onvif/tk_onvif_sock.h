// TCP helpers of the ONVIF side: the command socket's listener and connections,
// and the event notifier's outgoing connections. Every helper answers -1 on a bad
// descriptor or argument.
#pragma once

#include <cstddef>
#include <sys/socket.h>

extern "C" {

// Keepalive 60 s idle, 10 s interval, 5 probes always; SO_REUSEADDR with reuse;
// send and receive time-outs when send_ms is not 0; buffers when not 0.
int tk_sock_set_opts(int fd, int reuse, int send_ms, int recv_ms, int sndbuf, int rcvbuf);
// listen() with backlog, or with the number in $LISTENQ when that is set.
int tk_sock_listen(int fd, int backlog);
// accept(), repeated while it fails with ECONNABORTED.
int tk_sock_accept(int fd, struct sockaddr *addr, socklen_t *len);
// A non-blocking TCP connection to host:service within timeout_ms (each address of
// the name in turn); the socket, or -1. The local address is not used.
int tk_sock_connect(const char *local_host, const char *local_service, const char *host, const char *service,
                    int timeout_ms);
// Receives n bytes (wait 0: one successful receive is enough); -1 when the peer
// closed or failed; EINTR/EAGAIN retried 500 times 10 ms apart, then the count so far.
int tk_sock_recv_all(int fd, void *buf, size_t n, int wait);
// Sends every byte; EINTR/EAGAIN retried 2000 times 1 ms apart, after which
// *gave_up is set. length, or -1.
int QZ_Tcp_NoBlock_Send(int fd, const void *data, size_t length, int *gave_up);
// select() over the descriptors above 0 (flags 1 read, 2 write, 4 error): 0 on
// time-out, else the first ready one plus 0x10000 / 0x20000 / 0x40000.
int tk_sock_select(const int *fds, int count, int flags, int timeout_ms);
// True when fd can be written at once and carries no pending error.
int tk_sock_writable(int fd);
void tk_sock_close(int *fd);

} // extern "C"
