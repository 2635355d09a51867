// Sockets on 127.0.0.1 for the tests' clients and peers.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

struct sockaddr_in tk_test_loopback(uint16_t port);
// A blocking TCP connection to 127.0.0.1:port; rcvbuf > 0 sets a small receive
// buffer first. -1 (errno kept) when it fails.
int tk_test_tcp_connect(uint16_t port, int rcvbuf = 0);
// The same from another loopback address ("127.0.0.2": all of 127.0.0.0/8 is
// this host), as a client of another machine would come.
int tk_test_tcp_connect_from(const std::string &from, uint16_t port);
// True when a TCP socket of this network namespace listens on port (no
// connection is made, so a server that serves one client at a time is not held up).
bool tk_test_tcp_listening(uint16_t port);
// A UDP socket bound to 127.0.0.1:port (0: any free port); -1 when the port is taken.
int tk_test_udp_bind(uint16_t port, bool nonblocking = false);
// Sends one datagram to 127.0.0.1:port.
bool tk_test_udp_send(int fd, uint16_t port, const void *data, size_t size);

// The LAN of a test run with tk_add_test(... PEER): true when the sandbox made one.
bool tk_test_has_peer(void);
// Runs a shell command in the peer's network namespace (e.g. "ip link set lan0
// down"); its exit code, or -1 (also when it runs longer than timeout_ms). The
// peer's addresses and names are in the environment: TK_PEER_ADDR, TK_PEER_IF,
// TK_PEER_LINK, TK_PEER_DIR (tools/sandbox).
int tk_test_peer_run(const std::string &command, std::string *output = nullptr, int timeout_ms = 30000);
// The peers' network namespace files tools/sandbox --peer made from this test's
// PID namespace (their names hold its number), each sandbox's until it ends.
std::vector<std::string> tk_test_peer_netns(void);

// One request over a local stream socket: connects to path, sends text, closes
// the sending side and reads until the server closes (at most timeout_ms).
// false (errno kept) when the connection fails; *answer gets what came.
bool tk_test_unix_request(const std::string &path, const std::string &text, std::string *answer,
                          int timeout_ms = 10000);
