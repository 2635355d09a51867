// Address settings from the user: compared with the stored ones and stored when
// different (wired keys while the wired link is up, Wi-Fi keys while it is down
// and Wi-Fi is in use); the application applies them when the configuration
// callback tells it. One set at a time, each after any configuration of eth0
// under way. And the switch of eth0 from DHCP to the address it has now.
#include "tov_net_internal.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <chrono>
#include <cstring>

namespace {

enum { ADDR_IP, ADDR_MASK, ADDR_GW, ADDR_DNS1, ADDR_DNS2, ADDR_COUNT };

struct addr_key {
    int (*get)(char *, int);
    int (*set)(const char *);
};

// The keys of one interface's address configuration.
struct key_set {
    int (*get_dhcp)(void);
    int (*set_dhcp)(int);
    addr_key addr[ADDR_COUNT];
    bool wifi;
};

const key_set wired_keys = {
    tk_api_syscfg_get_wired_dhcp_enable,
    tk_api_syscfg_set_wired_dhcp_enable,
    {{tk_api_syscfg_get_wired_ip, tk_api_syscfg_set_wired_ip},
     {tk_api_syscfg_get_wired_mask, tk_api_syscfg_set_wired_mask},
     {tk_api_syscfg_get_wired_gw, tk_api_syscfg_set_wired_gw},
     {tk_api_syscfg_get_wired_dns1, tk_api_syscfg_set_wired_dns1},
     {tk_api_syscfg_get_wired_dns2, tk_api_syscfg_set_wired_dns2}},
    false,
};

const key_set wifi_keys = {
    tk_api_syscfg_get_wifi_dhcp_enable,
    tk_api_syscfg_set_wifi_dhcp_enable,
    {{tk_api_syscfg_get_wifi_ip, tk_api_syscfg_set_wifi_ip},
     {tk_api_syscfg_get_wifi_mask, tk_api_syscfg_set_wifi_mask},
     {tk_api_syscfg_get_wifi_gw, tk_api_syscfg_set_wifi_gw},
     {tk_api_syscfg_get_wifi_dns1, tk_api_syscfg_set_wifi_dns1},
     {tk_api_syscfg_get_wifi_dns2, tk_api_syscfg_set_wifi_dns2}},
    true,
};

const char *shown(const char *text) { return text ? text : "(null)"; }

bool given(const char *text) { return text && text[0]; }

// Stores text unless the key holds it already; true when stored.
bool store_changed(const addr_key &key, const char *text)
{
    char stored[32] = "";
    if (key.get(stored, sizeof stored) == 0 && strcmp(stored, text) == 0)
        return false;
    key.set(text);
    return true;
}

// The static texts of a request, each parsed and formatted again, the gateway
// kept in the address's /24; ok false (logged) when one is missing or is not an
// address, or the three are not a LAN host's.
struct static_texts {
    bool ok = false;
    tov_net_text t[ADDR_COUNT] = {};
    bool has_dns2 = false;
};

static_texts parse_static(const char *ip, const char *mask, const char *gw, const char *dns1, const char *dns2)
{
    static_texts r;
    const char *in[ADDR_COUNT] = {ip, mask, gw, dns1, dns2};
    uint32_t v[ADDR_COUNT] = {0, 0, 0, 0, 0};
    if (!ip || !mask || !gw || !dns1) {
        tk_log_error("param is error");
        return r;
    }
    r.has_dns2 = given(dns2);
    for (int i = 0; i < ADDR_COUNT; i++) {
        if ((i < ADDR_DNS2 || r.has_dns2) && !tov_net_addr_parse(in[i], &v[i])) {
            tk_log_error("ip mask or gw is error");
            return r;
        }
        r.t[i] = tov_net_text_of(v[i]);
    }
    if (v[ADDR_IP] == 0 || v[ADDR_MASK] == 0 || v[ADDR_GW] == 0) {
        tk_log_error("ip mask or gw is error");
        return r;
    }
    // The gateway is kept in the address's /24; what results must be a LAN's.
    if (tov_net_check_gateway(r.t[ADDR_IP].s, r.t[ADDR_GW].s, sizeof r.t[ADDR_GW].s) != 0 ||
        tov_net_lan_addr_check(v[ADDR_IP], v[ADDR_MASK], tov_net_ip_str_to_u32(r.t[ADDR_GW].s)) != 0) {
        tk_log_error("ip mask or gw is error");
        return r;
    }
    r.ok = true;
    return r;
}

void adaption_update(int adaption, bool link_up)
{
    if (adaption == 0 || adaption == 1) {
        if (adaption != tk_api_syscfg_get_network_ip_adaption()) {
            tk_api_syscfg_set_network_ip_adaption(adaption);
            tov_net_config_notify(TOV_NET_CONFIG_ADAPTION);
        }
    } else if (adaption == -1 && link_up) {
        tk_api_syscfg_set_network_ip_adaption(0);
    }
}

// Stores the static values that differ; true when anything was stored.
bool store_static(const key_set &keys, const static_texts &s)
{
    bool changed = false;
    for (int i = 0; i < ADDR_COUNT; i++) {
        if (i == ADDR_DNS2 && !s.has_dns2)
            continue;
        changed = store_changed(keys.addr[i], s.t[i].s) || changed;
    }
    return changed;
}

// The set's turn: no other set, and no configuration of eth0 under way (eth0 is
// down meanwhile, so neither the link nor a probe can be read). False when that
// is not so within the bound. Both are polled at one pace: a timed lock waits on
// a clock call that ThreadSanitizer does not follow, so it reports the unlock.
bool set_turn(std::unique_lock<std::mutex> &turn)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TOV_NET_SET_WAIT_MS);
    auto in_time = [&] {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        tk_sleep_ms(TOV_NET_SET_POLL_MS);
        return true;
    };
    while (!turn.try_lock())
        if (!in_time())
            return false;
    while (tov_net().applying > 0)
        if (!in_time())
            return false;
    return true;
}

} // namespace

tov_net_target tov_net_set_target(bool settled, bool link_up, bool wifi)
{
    if (!settled)
        return TOV_NET_TARGET_NONE;
    if (link_up)
        return TOV_NET_TARGET_WIRED;
    return wifi ? TOV_NET_TARGET_WIFI : TOV_NET_TARGET_NONE;
}

int tovapi_net_set(int ip_adaption, int dhcp, const char *ip, const char *mask, const char *gw,
                   const char *dns1, const char *dns2)
{
    tk_log_info("tovapi_net_set enter");
    tk_log_info("ip_adaption_enable:%d", ip_adaption);
    tk_log_info("dhcp_enable:%d", dhcp);
    tk_log_info("ip:%s", shown(ip));
    tk_log_info("mask:%s", shown(mask));
    tk_log_info("gw:%s", shown(gw));
    tk_log_info("dns1:%s", shown(dns1));
    tk_log_info("dns2:%s", shown(dns2));

    int on = dhcp ? 1 : 0;
    static_texts s; // with DHCP on the texts are not used
    if (!on) {
        s = parse_static(ip, mask, gw, dns1, dns2);
        if (!s.ok)
            return TK_ERR_FAIL;
    }
    std::unique_lock<std::mutex> turn(tov_net().set_mutex, std::defer_lock);
    bool settled = set_turn(turn);
    bool link_up = tov_net().link == 1;
    tov_net_target target = tov_net_set_target(settled, link_up, tov_net().wifi);
    if (target == TOV_NET_TARGET_NONE) {
        tk_log_error("%s: refused", !settled ? "eth0 is still being configured" : "the wired link is down");
        return TK_ERR_FAIL;
    }
    // An address another host answers for would take its traffic and strand
    // the camera, from this boot on: refused before anything is stored.
    if (!on && link_up && tov_net_addr_probe(s.t[ADDR_IP].s) != 0)
        return TK_ERR_FAIL;

    adaption_update(ip_adaption, link_up);

    const key_set &keys = target == TOV_NET_TARGET_WIRED ? wired_keys : wifi_keys;
    bool changed = false;
    if (on != keys.get_dhcp()) {
        keys.set_dhcp(on);
        changed = true;
    } else if (on) {
        return 0;
    }
    if (!on)
        changed = store_static(keys, s) || changed;
    if (!changed)
        return 0;
    if (keys.wifi)
        tk_api_syscfg_set_wifi_ip_adaption(0);
    tov_net_config_notify(TOV_NET_CONFIG_ADDRESS);
    return 0;
}

int net_close_dhcp(int wifi)
{
    tk_log_info("enter net_close_dhcp");
    if (wifi) {
        tk_log_error("not support wifi");
        return TK_ERR_FAIL;
    }
    uint32_t v[ADDR_COUNT] = {0, 0, 0, 0, 0};
    int ret = tov_net_get_eth0_config(&v[ADDR_IP], &v[ADDR_MASK], &v[ADDR_GW], &v[ADDR_DNS1], &v[ADDR_DNS2]);
    tov_net_text t[ADDR_COUNT];
    for (int i = 0; i < ADDR_COUNT; i++)
        t[i] = tov_net_text_of(v[i]);
    if (v[ADDR_IP] == 0) {
        tk_log_error("eth ips len is %d", 0); // no address: nothing to keep
        return TK_ERR_FAIL;
    }
    if (tov_net_lan_addr_check(v[ADDR_IP], v[ADDR_MASK], v[ADDR_GW]) != 0)
        return TK_ERR_FAIL; // never kept as the camera's own
    tk_log_info("wired ip:%s, mask:%s, gw:%s, dns1:%s, dns2:%s, ret:%d", t[ADDR_IP].s, t[ADDR_MASK].s, t[ADDR_GW].s,
                t[ADDR_DNS1].s, t[ADDR_DNS2].s, ret);
    tk_api_syscfg_set_wired_dhcp_enable(0);
    for (int i = 0; i < ADDR_COUNT; i++)
        wired_keys.addr[i].set(t[i].s);
    tk_api_syscfg_set_network_ip_adaption(0);
    tov_net_dhcp_stop();
    return tov_net_apply_eth0(0, t[ADDR_IP].s, t[ADDR_MASK].s, t[ADDR_GW].s, t[ADDR_DNS1].s, t[ADDR_DNS2].s);
}
