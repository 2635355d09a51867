// IP self-adaption driven by searching clients: a probe from another subnet is
// remembered per client kind for 12 h after the address was obtained; 2 s after
// the first one the camera moves into the last accepted subnet unless it already
// sits in one of the remembered subnets of that kind. 12 h after the address, the
// address is frozen as static. Also the address texts these decisions read.
#include "tk_app_net_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>

namespace {

bool entry_is(const char *entry, const char *subnet)
{
    return strnlen(entry, TK_APP_NET_TEXT) >= 5 && strncmp(entry, subnet, strlen(subnet)) == 0;
}

// Adds subnet to the kind's list under the mutex: 1 added, 0 known or ignored.
int learn_locked(int kind, const char *subnet)
{
    if (kind == TK_APP_NET_PROBER_LAN && app_net_info.adaption_kind == TK_APP_NET_PROBER_NVR)
        return 0; // the maker's recorder goes first
    char(*list)[TK_APP_NET_TEXT] = app_net_info.ip_list[kind];
    int free_at = -1;
    for (int i = 0; i < TK_APP_NET_LIST; i++) {
        if (entry_is(list[i], subnet))
            return 0;
        if (!list[i][0] && free_at < 0)
            free_at = i;
    }
    if (free_at < 0) {
        tk_log_info("nvr ip list is full");
        return 0;
    }
    snprintf(list[free_at], TK_APP_NET_TEXT, "%s", subnet);
    if (kind == TK_APP_NET_PROBER_NVR)
        tk_log_info("app_net_info.m_tov_ip_list[%d]:%s", free_at, list[free_at]);
    return 1;
}

// A request of this kind after one was handled: the maker's recorder is final; the
// same kind again, or an ONVIF prober after a LAN-search recorder, changes nothing.
bool already_handled(int kind)
{
    if (!app_net_info.adaption_done)
        return false;
    int done = app_net_info.adaption_kind;
    if (done == TK_APP_NET_PROBER_NVR) {
        tk_log_info("already set tovrinax, cancel");
        return true;
    }
    if (kind == done || (done == TK_APP_NET_PROBER_LAN && kind == TK_APP_NET_PROBER_ONVIF)) {
        tk_log_info("already set, cancel");
        return true;
    }
    return false;
}

} // namespace

int tk_app_net_subnet(const char *address, char *out, size_t len)
{
    unsigned p[3];
    if (!address || !tov_net_parts_read(address, 3, 1, p))
        return -1;
    int n = snprintf(out, len, "%u.%u.%u.", p[0], p[1], p[2]);
    return n > 0 && (size_t)n < len ? 0 : -1;
}

int tk_app_net_quad(const char *address, char *out, size_t len)
{
    unsigned p[4];
    const char *end = address ? tov_net_parts_read(address, 4, 0, p) : nullptr;
    if (!end || *end)
        return -1;
    int n = snprintf(out, len, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return n > 0 && (size_t)n < len ? 0 : -1;
}

bool tk_app_net_addr_usable(const char *text)
{
    char quad[TK_APP_NET_TEXT];
    return tk_app_net_quad(text, quad, sizeof quad) == 0 && strcmp(quad, "0.0.0.0") != 0;
}

bool tk_app_net_subnet_usable(const char *subnet)
{
    unsigned p[3];
    if (!subnet || !tov_net_parts_read(subnet, 3, 1, p))
        return false;
    // A /24 the camera may sit in: its first host may be a LAN host's address.
    uint32_t first = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | 1;
    return tov_net_lan_addr_check(first, 0xffffff00u, 0) == 0;
}

int tk_app_net_list_match(const char (*list)[TK_APP_NET_TEXT], const char *address)
{
    for (int i = 0; i < TK_APP_NET_LIST; i++) {
        size_t n = strnlen(list[i], TK_APP_NET_TEXT);
        if (n > 5 && strncmp(list[i], address, n) == 0)
            return i;
    }
    return -1;
}

int tk_app_net_list_of(int kind)
{
    return kind == TK_APP_NET_PROBER_NVR || kind == TK_APP_NET_PROBER_LAN ? kind : TK_APP_NET_PROBER_ONVIF;
}

uint64_t tk_app_net_elapsed(uint64_t reference, uint64_t now)
{
    return now > reference ? now - reference : 0;
}

bool tk_app_net_in_window(uint64_t reference, uint64_t now)
{
    uint64_t e = tk_app_net_elapsed(reference, now);
    return e >= TK_APP_NET_WINDOW_FROM_MS && e <= TK_APP_NET_WINDOW_FROM_MS + TK_APP_NET_WINDOW_SPAN_MS;
}

bool tk_app_net_adaption_on(void)
{
    return tk_api_syscfg_get_network_ip_adaption() != 0;
}

int tk_app_net_set_onvif_searchip_cb(const char *address, const char *mac, int kind)
{
    return tk_app_net_search_at(address, mac, kind, tk_monotonic_ms());
}

int tk_app_net_search_at(const char *address, const char *mac, int kind, uint64_t now)
{
    tk_log_info("tk_app_net_set_onvif_searchip_cb enter %s, nvr_type:%d", address ? address : "", kind);
    if (mac)
        tk_log_info("frommac:%s", mac);
    kind = tk_app_net_list_of(kind);
    if (already_handled(kind))
        return -1;
    if (tk_app_net_elapsed(tk_app_net_reference, now) >= TK_APP_NET_LEARN_MS) {
        tk_log_info("set ip too late, cancel");
        return -1;
    }
    if (!tk_app_net_adaption_on()) {
        tk_log_info("ip_adaption disable, cancel");
        tk_app_net_reply_flags_set(1);
        return -1;
    }
    // Only a well-formed subnet that is a LAN's is kept: the camera may move into it.
    char subnet[TK_APP_NET_TEXT];
    if (tk_app_net_subnet(address, subnet, sizeof subnet) != 0 || !tk_app_net_subnet_usable(subnet)) {
        tk_log_error("ip is wrong %s", address ? address : "");
        return -1;
    }
    std::lock_guard<std::mutex> guard(tk_app_net_mutex);
    // The camera moves into the last subnet taken into a list, never into one that
    // was ignored or found no room.
    if (learn_locked(kind, subnet) == 0)
        return 0;
    snprintf(app_net_info.m_ip_adaption_ip, TK_APP_NET_TEXT, "%s", subnet);
    if (!app_net_info.first_request_set) {
        app_net_info.first_request_ms = now;
        app_net_info.first_request_set = 1;
    }
    app_net_info.adaption_kind = kind;
    app_net_info.nvr_pending = 1;
    return 0;
}

void tk_app_net_nvr_adapt(void)
{
    app_net_info.adaption_done = 1;
    char ip[TK_APP_NET_TEXT] = "";
    tk_app_net_mgr().get_ip(0, ip, sizeof ip);

    // Take the request and forget it under the mutex; act on the copy, since the
    // self-adaption may take long.
    char list[TK_APP_NET_LIST][TK_APP_NET_TEXT];
    char subnet[TK_APP_NET_TEXT];
    int kind;
    {
        std::lock_guard<std::mutex> guard(tk_app_net_mutex);
        kind = tk_app_net_list_of(app_net_info.adaption_kind);
        memcpy(list, app_net_info.ip_list[kind], sizeof list);
        memcpy(subnet, app_net_info.m_ip_adaption_ip, sizeof subnet);
        app_net_info.nvr_pending = 0;
        app_net_info.m_ip_adaption_ip[0] = '\0';
        memset(app_net_info.ip_list, 0, sizeof app_net_info.ip_list);
    }
    int found = tk_app_net_list_match(list, ip);
    if (kind == TK_APP_NET_PROBER_NVR) {
        int checked = found < 0 ? TK_APP_NET_LIST - 1 : found;
        for (int i = 0; i <= checked; i++)
            tk_log_info("app_net_info.m_tov_ip_list[%d]:%s", i, list[i]);
    }
    tk_log_info("ip_reconnect:%d", found < 0 ? 1 : 0);
    if (found >= 0) {
        tk_app_net_reply_flags_set(1);
        net_set_eth_last_info();
        return;
    }
    if (list[0][0]) {
        tk_log_info("app_net_info.m_ip_adaption_ip is %s", subnet);
        tk_app_net_mgr().ip_adaption_handle(subnet, nullptr, nullptr);
    } else {
        tk_app_net_mgr().ip_adaption_handle(nullptr, nullptr, nullptr);
    }
    app_net_info.connected = 0;
    app_net_info.save_last_info = 1;
}

void tk_app_net_window_check(uint64_t now)
{
    uint64_t reference = tk_app_net_reference;
    if (!tk_app_net_in_window(reference, now))
        return;
    // Moving the reference 30 s back closes the window; 1 s ahead retries it.
    uint64_t closed = reference > 30000 ? reference - 30000 : 0;
    if (!tk_app_net_adaption_on())
        tk_app_net_reference = closed;
    else if (tk_app_net_mgr().close_dhcp(0) == 0)
        tk_app_net_reference = closed;
    else
        tk_app_net_reference = reference + 1000;
}

int net_set_eth_last_info(void)
{
    tk_log_info("net_set_eth_last_info enter");
    if (!tk_app_net_adaption_on()) {
        tk_log_info("ip_adaption disable");
        return TK_ERR_FAIL;
    }
    char ip[TK_APP_NET_TEXT] = "", mask[TK_APP_NET_TEXT] = "", gw[TK_APP_NET_TEXT] = "";
    char dns1[TK_APP_NET_TEXT] = "", dns2[TK_APP_NET_TEXT] = "";
    if (tk_app_net_mgr().get_eth0_text(0, ip, mask, gw, dns1, dns2) != 0)
        tk_log_error("tov_NET_GetIP error");
    if (strlen(ip) < 7 || strlen(gw) < 7) {
        tk_log_error("get ips error");
        return TK_ERR_FAIL;
    }
    tk_api_syscfg_set_wired_dhcp_last_ip(ip);
    tk_api_syscfg_set_wired_dhcp_last_gw(gw);
    tk_api_syscfg_set_wired_dhcp_last_mask(mask);
    tk_api_syscfg_set_wired_dhcp_last_dns1(dns1);
    tk_api_syscfg_set_wired_dhcp_last_dns2(dns2);
    return 0;
}
