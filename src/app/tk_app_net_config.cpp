// Changes that reach the network task from outside: the link callback and the
// configuration callback of the network manager, a fixed address, the Wi-Fi
// request. Each leaves the connected flag clear, so the task takes the address up
// again on its next pass.
#include "tk_app_net_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes "0" into the five last-lease keys that net_set_eth_last_info fills, so the values saved
// from an earlier address do not outlive a configuration change.
void last_info_forget(void)
{
    tk_api_syscfg_set_wired_dhcp_last_ip("0");
    tk_api_syscfg_set_wired_dhcp_last_gw("0");
    tk_api_syscfg_set_wired_dhcp_last_mask("0");
    tk_api_syscfg_set_wired_dhcp_last_dns1("0");
    tk_api_syscfg_set_wired_dhcp_last_dns2("0");
}

// IP self-adaption was switched on: a fresh 12-hour learning period over DHCP.
void adaption_enable(void)
{
    tk_log_info("change ip_adaption");
    tk_log_info("enter ip_adaption_enable ");
    // A new reference time opens a fresh 12-hour period in which search requests are learnt.
    tk_app_net_reference = tk_monotonic_ms();
    {
        std::lock_guard<std::mutex> guard(tk_app_net_mutex);
        // Done under the mutex because the search callback writes this text under it too.
        app_net_info.m_ip_adaption_ip[0] = '\0';
    }
    tk_app_net_mgr().dhcp_stop();
    // DHCP with empty address texts, so the interface takes whatever lease it gets.
    tk_app_net_mgr().apply_eth0(1, "", "", "", "", "");
    // Clearing first_request_set makes the next accepted probe start the 2-second delay again.
    app_net_info.connected = 0;
    app_net_info.first_request_set = 0;
}

// The stored wired configuration applied again, its gateway kept in the address's /24.
void config_apply(void)
{
    tk_log_info("change network");
    tk_app_net_mgr().dhcp_stop();
    int dhcp = tk_api_syscfg_get_wired_dhcp_enable() != 0 ? 1 : 0;
    char ip[TK_APP_NET_TEXT] = "", mask[TK_APP_NET_TEXT] = "", gw[TK_APP_NET_TEXT] = "";
    char dns1[TK_APP_NET_TEXT] = "", dns2[TK_APP_NET_TEXT] = "";
    tk_api_syscfg_get_wired_ip(ip, sizeof ip);
    tk_api_syscfg_get_wired_mask(mask, sizeof mask);
    tk_api_syscfg_get_wired_gw(gw, sizeof gw);
    // When the check succeeds, the corrected gateway is stored, so the stored value and the
    // applied one agree.
    if (tk_app_net_mgr().check_gateway(ip, gw, sizeof gw) == 0)
        tk_api_syscfg_set_wired_gw(gw);
    tk_api_syscfg_get_wired_dns1(dns1, sizeof dns1);
    tk_api_syscfg_get_wired_dns2(dns2, sizeof dns2);
    tk_app_net_mgr().apply_eth0(dhcp, ip, mask, gw, dns1, dns2);
    app_net_info.connected = 0;
}

} // namespace

void tk_app_net_wired_fun_cb(long *state, long value)
{
    // A non-null state pointer wins over value.
    long link = state ? *state : value;
    tk_log_info("enter tk_app_net_wired_fun_cb, %ld", link);
    tk_app_net_link = link;
    tk_log_debug("Eth link is %s", link == 1 ? "up" : "down");
    // The adaption state of the previous link is forgotten, so already_handled lets probes through
    // again after the link returns.
    app_net_info.connected = 0;
    app_net_info.adaption_done = 0;
    app_net_info.first_request_set = 0;
    app_net_info.adaption_kind = 0;
    // After a link-up no search is answered until the address question is settled.
    tk_app_net_reply_flags_set(link == 1 ? 0 : 1);
    tk_net_app_notify_fun_handle(TK_APP_NET_LINK_CHANGED);
}

void tk_app_net_set_fun_cb(long *change)
{
    tk_log_info("enter tk_app_net_set_fun_cb");
    // Clearing the flag keeps address_obtained from saving the next address as the last lease.
    app_net_info.save_last_info = 0;
    last_info_forget();
    // Only an adaption change while adaption is on takes the DHCP path; a null change, any other
    // change, or adaption switched off reapplies the stored configuration.
    if (change && *change == TOV_NET_CONFIG_ADAPTION && tk_app_net_adaption_on())
        adaption_enable();
    else
        config_apply();
}

int tk_app_net_set_ip_addr(const char *address)
{
    tk_log_info("tk_app_net_set_ip_addr enter");
    if (!address) {
        tk_log_error("p_addr is NULL");
        return TK_ERR_FAIL;
    }
    char ip[TK_APP_NET_TEXT], subnet[TK_APP_NET_TEXT];
    if (!tk_app_net_addr_usable(address) || tk_app_net_quad(address, ip, sizeof ip) != 0 ||
        tk_app_net_subnet(ip, subnet, sizeof subnet) != 0) {
        tk_log_error("p_addr is wrong");
        return TK_ERR_FAIL;
    }
    // One byte more than a subnet text so the appended "1" always fits.
    char gw[TK_APP_NET_TEXT + 1];
    snprintf(gw, sizeof gw, "%s1", subnet);
    const char *mask = "255.255.255.0";
    if (tov_net_lan_addr_check(tov_net_ip_str_to_u32(ip), tov_net_ip_str_to_u32(mask), tov_net_ip_str_to_u32(gw)) !=
        0) {
        tk_log_error("p_addr is wrong");
        return TK_ERR_FAIL;
    }
    if (tk_app_net_mgr().addr_probe(ip) != 0) {
        tk_log_error("p_addr is in use");
        return TK_ERR_FAIL;
    }
    // DHCP and adaption are switched off in storage, so config_apply later applies exactly this
    // static address.
    tk_api_syscfg_set_wired_dhcp_enable(0);
    tk_api_syscfg_set_wired_ip(ip);
    tk_api_syscfg_set_wired_mask(mask);
    tk_api_syscfg_set_wired_gw(gw);
    tk_api_syscfg_set_wired_dns1(gw);
    tk_api_syscfg_set_wired_dns2(gw);
    tk_api_syscfg_set_network_ip_adaption(0);
    tk_log_error("for test p_addr:%s, masks:%s, gws:%s, dns1_s:%s, dns2_s:%s", ip, mask, gw, gw, gw);
    // The task's next pass calls tk_app_net_set_fun_cb with an address change, which reaches
    // config_apply.
    app_net_info.static_request = 1;
    return 0;
}

int tk_app_net_config_wifi(const char *ssid, const char *password)
{
    tk_log_info("enter tk_app_net_config_wifi");
    std::lock_guard<std::mutex> guard(tk_app_net_mutex);
    // Any connection and adaption state is wiped before the request is stored; a null SSID or
    // password is stored as empty text.
    app_net_info.clear_locked();
    app_net_info.wifi_request = 1;
    snprintf(app_net_info.wifi_ssid, sizeof app_net_info.wifi_ssid, "%s", ssid ? ssid : "");
    snprintf(app_net_info.wifi_password, sizeof app_net_info.wifi_password, "%s", password ? password : "");
    return 0;
}
