// Duplicate-address tests with arping: IP self-adaption, which takes a free
// address of a /24 (the given host first, then random hosts), makes it the
// interface's address with the /24's router as default gateway and leaves the
// checker script watching it; and the probe before a fixed address is stored.
#include "tov_net_internal.h"
#include "tk_log.h"
#include "tk_syscall.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint32_t default_segment = 0xc0a80100u; // 192.168.1.
const uint32_t slash24 = 0xffffff00u;

// The texts of a request, parsed: segment 0 and host -1 when not given.
bool adaption_args(const char *segment, const char *host, const char *gw, uint32_t *prefix, long *host_no,
                   uint32_t *gateway)
{
    uint32_t h = 0;
    *prefix = 0;
    *host_no = -1;
    *gateway = 0;
    if (segment && segment[0] &&
        (!tov_net_segment_parse(segment, prefix) || tov_net_lan_addr_check(*prefix | 1, slash24, 0) != 0)) {
        tk_log_error("invalid ip segment:%s", segment);
        return false;
    }
    if (host && host[0]) {
        if (!tov_net_host_parse(host, &h)) {
            tk_log_error("invalid ip host:%s", host);
            return false;
        }
        *host_no = h;
    }
    if (!tov_net_addr_parse_opt(gw, gateway)) {
        tk_log_error("invalid gw address:%s\n", gw ? gw : "");
        return false;
    }
    return true;
}

} // namespace

void tov_net_duplicate_test(uint32_t ip, int seconds, long wait_ms, char *mac, size_t size)
{
    char command[160];
    snprintf(command, sizeof command, "%s %s -f -D -w %d%s", "arping", tov_net_text_of(ip).s, seconds,
             "| awk '/reply/ {macaddr_str=$5; mac=substr(macaddr_str,2,length(macaddr_str) - 2);print mac}'");
    mac[0] = '\0';
    tk_syscall_popen(command, mac, size, wait_ms);
    // Only the text counts, not the line end awk adds.
    size_t n = strlen(mac);
    while (n > 0 && isspace((unsigned char)mac[n - 1]))
        mac[--n] = '\0';
}

int tov_net_addr_probe(const char *ip)
{
    uint32_t address = 0, own = 0, mask = 0;
    int running = 0;
    if (!tov_net_addr_parse(ip, &address)) {
        tk_log_error("param error,ip:%s", ip ? ip : "");
        return TK_ERR_FAIL;
    }
    tov_net_if_query(TOV_NET_ETH, &running, &own, &mask);
    if (address == own)
        return 0;
    char mac[TOV_NET_ARPING_OUTPUT];
    // A LAN host answers within milliseconds: one second of probing keeps a web
    // request well inside its exchange's 4 s. The whole probe is awaited, so that
    // silence is an answer of its own rather than a time-out.
    tov_net_duplicate_test(address, TOV_NET_PROBE_SECONDS, TOV_NET_PROBE_WAIT_MS, mac, sizeof mac);
    if (mac[0] == '\0')
        return 0;
    tk_log_error("ip %s is in use by %s: refused", tov_net_text_of(address).s, mac);
    return TK_ERR_FAIL;
}

int tovapi_net_checkip_start(const char *ip)
{
    uint32_t address = 0;
    tk_log_info("tovapi_net_checkip_start enter");
    if (!tov_net_addr_parse(ip, &address)) {
        tk_log_error("param error,ip:%s", ip ? ip : "");
        return TK_ERR_FAIL;
    }
    tov_net_runf("kill `ps |grep %s|awk '{print $1}'`", TOV_NET_CHECKIP);
    tov_net_runf("killall %s", "arping");
    return tov_net_runf("%s %s &", TOV_NET_CHECKIP, tov_net_text_of(address).s) == 0 ? 0 : TK_ERR_FAIL;
}

int tovapi_net_ip_adaption_handle(const char *segment, const char *host, const char *gw)
{
    tk_log_info("tovapi_net_ip_adaption_handle enter p_ip_segment_str:%s, p_ip_str_in:%s, p_route_str:%s",
                segment ? segment : "", host ? host : "", gw ? gw : "");
    uint32_t prefix = 0, gateway = 0;
    long host_no = -1;
    if (!adaption_args(segment, host, gw, &prefix, &host_no, &gateway))
        return TK_ERR_FAIL;
    bool default_used = prefix == 0;
    if (default_used) {
        tk_log_info("use default ip");
        prefix = default_segment;
    }
    if (host_no >= 0 && tov_net_lan_addr_check(prefix | (uint32_t)host_no, slash24, 0) != 0)
        return TK_ERR_FAIL; // the /24's own or broadcast address
    // The router answers for its own address; it is never a candidate.
    const uint32_t router = gateway != 0 ? gateway : prefix | 1;
    for (int i = 0; i < TOV_NET_ADAPTION_TRIES; i++) {
        long n = i == 0 ? (host_no >= 0 ? host_no : (long)TOV_NET_ADAPTION_HOST) : rand() % 253 + 2;
        uint32_t ip = prefix | (uint32_t)n;
        tov_net_text ip_text = tov_net_text_of(ip);
        if (ip == router) {
            tk_log_info("ip %s is the gateway's", ip_text.s);
            continue;
        }
        tov_net_dhcp_stop();
        tov_net_runf("ifconfig eth0 %s netmask 255.255.255.0", ip_text.s);
        char mac[TOV_NET_ARPING_OUTPUT];
        tov_net_duplicate_test(ip, TOV_NET_ARPING_SECONDS, TOV_NET_ARPING_WAIT_MS, mac, sizeof mac);
        if (mac[0] == '\0') {
            tk_log_info("ip %s can use ", ip_text.s);
            tov_net_route_flush(TOV_NET_WLAN);
            if (gateway == 0) {
                if (default_used)
                    tk_log_info("use default ip route");
                gateway = prefix | 1;
            }
            tov_net_set_default_gw(0, tov_net_text_of(gateway).s);
            tovapi_net_checkip_start(ip_text.s);
            return 0;
        }
        tk_log_error("ip %s conflict mac:%s", ip_text.s, mac);
        tk_sleep_ms(TOV_NET_CONFLICT_WAIT_MS);
    }
    return TK_ERR_FAIL;
}
