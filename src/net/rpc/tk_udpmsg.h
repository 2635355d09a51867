// Datagram framing between tovapp and the local programs, and the UDP socket
// operations under it. A message is two datagrams to the same address: the
// 10-byte header, then the payload alone (the bare text, no NUL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

extern "C" {

#define TK_UDPMSG_START "T#K*"
#define TK_UDPMSG_HEADER_SIZE 10
// A socket's receive waits at most this long.
#define TK_UDP_RECV_TIMEOUT_S 4

// The header on the wire: the start code, the payload length plus 2 as a 32-bit
// little-endian signed integer, and two zero bytes.
typedef struct {
    char start_code[4];
    uint8_t length_le[4];
    uint8_t zero[2];
} tk_udpmsg_header;
static_assert(sizeof(tk_udpmsg_header) == TK_UDPMSG_HEADER_SIZE, "header is 10 bytes on the wire");

/* UDP helpers */

// An IPv4 UDP socket with a 4 s receive time-out; with bind_flag 1 it is bound
// to ip:port (ip must be a dotted quad). No SO_REUSEADDR: a port in use makes the
// bind fail, so no second process can share our traffic. The socket or -1.
int tk_udp_socket_open(const char *ip, int port, int bind_flag);
// One datagram to ip:port. 0 or -1.
int tk_udp_sendto(int sock, const char *ip, int port, const void *data, int len);
// One datagram (retried on EINTR); its length, or -1. A time-out is not logged.
int tk_udp_recvfrom(int sock, void *buf, int size, struct sockaddr_in *from, socklen_t *from_len);

/* Framing */

// What tk_udpmsg_parse_header found.
enum {
    TK_UDPMSG_HEADER_OK = 0,
    TK_UDPMSG_HEADER_SIZE_BAD = 1, // not exactly 10 bytes
    TK_UDPMSG_HEADER_START_BAD = 2, // start code is not "T#K*"
    TK_UDPMSG_HEADER_LENGTH_BAD = 3, // length field below 2
};
// Checks one received datagram as a header; on success *payload_len is the
// payload's length (0 or more). No side effects.
int tk_udpmsg_parse_header(const void *data, size_t size, int32_t *payload_len);

// Fills header with the header of a payload_len-byte payload and sets *size to
// 10. 1 when header or size is missing or *size is below 10; else 0.
int tk_udpmsg_pack_header(void *header, int *size, int payload_len);
// Sends the header, then the payload, to ip:port. 0, or 16 when either failed.
int tk_udpmsg_send(int sock, const char *ip, int port, const void *payload, int len);
// Receives one message into buf and NUL-terminates it; from gets the sender.
// 0; 15 when the payload would not fit below size (the payload datagram stays
// queued, and the next receive drops it as no header); 16 when nothing arrived or
// what arrived was dropped: not a header, no payload within the time-out, a
// payload from another sender than its header's, or of another length.
int tk_udpmsg_recv(int sock, char *buf, int size, struct sockaddr_in *from, socklen_t *from_len);

} // extern "C"
