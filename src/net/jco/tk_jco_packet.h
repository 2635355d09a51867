// The LAN search protocol's datagrams: which kind a datagram is and the fields it
// carries. Pure functions over the bytes received (no NUL needed, every length
// and offset checked), so they can be fuzzed alone.
//
// A field is its key followed by a value that ends at "#" (or, for values noted
// below, at a blank), at a line end, or at the end of the datagram. A value of
// more than 31 characters (LOCALPORT: 15) makes the field bad, as does an address
// that is not a dotted quad of four decimal numbers 0..255: addresses leave the
// parser only re-formatted from their numbers.
#pragma once

#include <cstddef>

extern "C" {

#define TK_JCO_VALUE_SIZE 32 // 31 characters and the NUL
#define TK_JCO_PORT_SIZE 16
#define TK_JCO_ADDR_SIZE 16 // "255.255.255.255" and the NUL

enum tk_jco_kind {
    TK_JCO_DROP = 0,   // not for the camera (a reply, or for another device)
    TK_JCO_SEARCH = 1, // "SEARCH * HDS"
    TK_JCO_CMD = 2,    // "JCPMETHOD"
    TK_JCO_IPSET = 3,  // "IPSET"
    TK_JCO_OTHER = 4,  // for the camera but of no known kind
};

// The kind of a datagram for the device with this id.
int tk_jco_classify(const char *data, size_t len, const char *device_id);

// The value after the first key in data into out (NUL-terminated); blank_ends:
// a blank ends the value too. 0, or 16 when the key is missing or the value does
// not fit size.
int tk_jco_field(const char *data, size_t len, const char *key, int blank_ends, char *out, size_t size);
// A dotted quad, re-formatted into out (at least TK_JCO_ADDR_SIZE): 0, or 16.
int tk_jco_addr_canon(const char *text, char *out, size_t size);

typedef struct tk_jco_search {
    char localip[TK_JCO_ADDR_SIZE];
    int localport; // 1..65535
} tk_jco_search;
// LOCALIP (an address) and LOCALPORT (a port number): 0, or 16.
int tk_jco_search_parse(const char *data, size_t len, tk_jco_search *out);

typedef struct tk_jco_cmd_header {
    char id[TK_JCO_VALUE_SIZE];
    char cmd[TK_JCO_VALUE_SIZE];
    int act; // 1 "-act set", 0 "-act list"
} tk_jco_cmd_header;
// ID, JcpCmd (up to a blank) and the act: 0, or 16 when one is missing or bad.
int tk_jco_cmd_header_parse(const char *data, size_t len, tk_jco_cmd_header *out);

typedef struct tk_jco_addr_set {
    char ip[TK_JCO_ADDR_SIZE];
    char mask[TK_JCO_ADDR_SIZE];
    char gw[TK_JCO_ADDR_SIZE];
} tk_jco_addr_set;
// "IPSET": ID into id (size TK_JCO_VALUE_SIZE), IP, SubMask, GateWay: 0, or 16.
int tk_jco_ipset_parse(const char *data, size_t len, char *id, tk_jco_addr_set *out);
// ethcfg set: "-ethip ", "-ethmask ", "-ethgw " (each up to a blank): 0, or 16.
int tk_jco_ethcfg_parse(const char *data, size_t len, tk_jco_addr_set *out);
// sysctrl: the decimal number 5 characters after "-cmd": 0, or 16 when there is
// none within the datagram or it does not fit an int.
int tk_jco_sysctrl_cmd(const char *data, size_t len, int *cmd);

} // extern "C"
