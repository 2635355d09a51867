// Configuring eth0 at link-up from the stored settings: with IP self-adaption on,
// the last DHCP lease's address when one is known (then proven free), else DHCP;
// with it off, the stored wired configuration, DHCP when no address is stored.
// A stored address no LAN host may have, or the stored gateway's own, counts as
// none (a camera given one comes back by DHCP), and a stored gateway that cannot
// route for the address as none.
#include "tov_net_internal.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstdio>

namespace {

// What to apply: DHCP, or a static configuration.
struct eth0_plan {
    int dhcp = 1;
    uint32_t ip = 0, mask = 0, gw = 0, dns1 = 0, dns2 = 0;
};

// A stored address the camera may not take on a LAN counts as none.
uint32_t lan_or_none(uint32_t ip, uint32_t mask)
{
    return ip != 0 && tov_net_lan_addr_check(ip, mask, 0) == 0 ? ip : 0;
}

eth0_plan plan_adaption(void)
{
    eth0_plan p;
    p.ip = tov_net_setting_addr(tk_api_syscfg_get_wired_dhcp_last_ip, "rw_wired_dhcp_last_ip");
    p.gw = tov_net_setting_addr(tk_api_syscfg_get_wired_dhcp_last_gw, "rw_wired_dhcp_last_gw");
    // The self-adaption below proves the address free in its /24.
    if (lan_or_none(p.ip, 0xffffff00u) == 0 || p.gw == 0 || p.gw == p.ip) {
        tk_log_info("set dhcp 1");
        return eth0_plan();
    }
    tk_log_info("set dhcp 0");
    p.dhcp = 0;
    p.mask = tov_net_setting_addr(tk_api_syscfg_get_wired_dhcp_last_mask, "rw_wired_dhcp_last_mask");
    p.dns1 = tov_net_setting_addr(tk_api_syscfg_get_wired_dhcp_last_dns1, "rw_wired_dhcp_last_dns1");
    p.dns2 = tov_net_setting_addr(tk_api_syscfg_get_wired_dhcp_last_dns2, "rw_wired_dhcp_last_dns2");
    return p;
}

eth0_plan plan_stored(void)
{
    eth0_plan p;
    tk_log_info("the dev eth0 link up.");
    p.dhcp = tk_api_syscfg_get_wired_dhcp_enable();
    p.ip = tov_net_setting_addr(tk_api_syscfg_get_wired_ip, "rw_wired_ip");
    p.mask = tov_net_setting_addr(tk_api_syscfg_get_wired_mask, "rw_wired_mask");
    p.gw = tov_net_setting_addr(tk_api_syscfg_get_wired_gw, "rw_wired_gw");
    p.dns1 = tov_net_setting_addr(tk_api_syscfg_get_wired_dns1, "rw_wired_dns1");
    p.dns2 = tov_net_setting_addr(tk_api_syscfg_get_wired_dns2, "rw_wired_dns2");
    p.ip = lan_or_none(p.ip, p.mask);
    if (p.ip != 0 && p.ip == p.gw) {
        tk_log_error("rw_wired_ip %s is its gateway's: DHCP", tov_net_text_of(p.ip).s);
        p.ip = 0;
    }
    if (p.ip == 0) {
        p.dhcp = 1;
        tk_api_syscfg_set_wired_dhcp_enable(1);
    } else if (p.gw == 0 || tov_net_lan_addr_check(p.ip, p.mask, p.gw) != 0) {
        p.gw = (p.ip & 0xffffff00u) | 1;
        tk_api_syscfg_set_wired_gw(tov_net_text_of(p.gw).s);
    }
    return p;
}

} // namespace

void tov_net_eth0_configure(void)
{
    tov_net_applying applying; // with the self-adaption's tries
    tov_net().configured = false;
    bool adaption = tk_api_syscfg_get_network_ip_adaption() != 0; // a missing key (-1) counts as on
    eth0_plan p = adaption ? plan_adaption() : plan_stored();
    tov_net_text ip = tov_net_text_of(p.ip), gw = tov_net_text_of(p.gw);
    tov_net_apply(TOV_NET_ETH, p.dhcp, ip.s, tov_net_text_of(p.mask).s, gw.s, tov_net_text_of(p.dns1).s,
                  tov_net_text_of(p.dns2).s);
    if (!p.dhcp && adaption) {
        // The address split into its /24 ("a.b.c.") and host: the host is tried first.
        char segment[TOV_NET_TEXT], host[4];
        snprintf(segment, sizeof segment, "%u.%u.%u.", p.ip >> 24, p.ip >> 16 & 0xff, p.ip >> 8 & 0xff);
        snprintf(host, sizeof host, "%u", p.ip & 0xff);
        tovapi_net_ip_adaption_handle(segment, host, gw.s);
    }
    tov_net().configured = true;
}
