// The network task "net_app_task": start-up, one pass a second (address taken up,
// and again when it went or changed meanwhile; NVR request handled, the 12-hour
// freeze, the welcome prompt silenced, the fixed address applied), and the
// queries of the application.
#include "tk_app_net_internal.h"

#include "tk_app_main.h"
#include "tk_app_msg.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_shell.h"
#include "tk_smallwin.h"
#include "tk_syscall.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

tk_app_net_info app_net_info;
std::mutex tk_app_net_mutex;
std::atomic<long> tk_app_net_link{0};
std::atomic<uint64_t> tk_app_net_reference{0};

namespace {

const tk_app_net_manager real_manager = {
    tov_NET_init,
    tov_net_set_link_down_cb,
    tov_net_set_config_cb,
    tov_net_get_state,
    tov_net_is_configured,
    tov_net_get_ip,
    tov_net_get_eth0_text,
    tovapi_net_ip_adaption_handle,
    net_close_dhcp,
    tov_net_append_nameserver,
    tov_net_check_gateway,
    tov_net_dhcp_stop,
    tov_net_apply_eth0,
    tov_net_addr_probe,
};
std::atomic<const tk_app_net_manager *> manager{&real_manager};

// Name servers added after every address; written to resolv.conf, never queried here.
const char *const public_resolvers[] = {"8.8.8.8", "114.114.114.114", "1.1.1.1"};

std::atomic<int> ping_request{0};
bool wifi_present;

// The task's own counters.
struct task_counts {
    long last_link = -1;
    int no_address = 0;   // passes without an address
    int invalid = 0;      // passes with an invalid address or gateway
    int restarts = 0;     // interface restarts since the last address
    int connected_passes = 0;
    char published[TK_APP_NET_TEXT] = ""; // the address the last notice told
};
task_counts counts;

bool dhcp_on(void)
{
    return tk_api_syscfg_get_wired_dhcp_enable() != 0;
}

// The interface cleared, taken down and up again, and its stored configuration
// applied: it comes back whether it runs DHCP or a static address.
void restart_eth(void)
{
    for (const char *cmd : {"ifconfig eth0 0.0.0.0", "ifconfig eth0 down", "ifconfig eth0 up"})
        tk_syscall(TK_SYSCALL_MODE_WAIT, cmd, 10000);
    long change = TOV_NET_CONFIG_ADDRESS;
    tk_app_net_set_fun_cb(&change);
}

void keepalive_set(void)
{
    tk_log_info("Modify System KeepAlive Start....");
    static const struct {
        int value;
        const char *knob;
    } knobs[] = {{60, "/proc/sys/net/ipv4/tcp_keepalive_time"},
                 {10, "/proc/sys/net/ipv4/tcp_keepalive_intvl"},
                 {5, "/proc/sys/net/ipv4/tcp_keepalive_probes"}};
    // The kernel's knobs live under the root like every other system file.
    for (auto &k : knobs) {
        char path[TK_SYSCALL_COMMAND_MAX / 2];
        if (tk_shell_quote(tk_path(k.knob).c_str(), path, sizeof path) != 0)
            continue;
        std::string cmd = "echo " + std::to_string(k.value) + " > " + path;
        tk_syscall(TK_SYSCALL_MODE_WAIT, cmd.c_str(), 0);
    }
    tk_log_info("Modify System KeepAlive End....");
}

void no_address_pass(void)
{
    tk_log_info("eth_count : %d", ++counts.no_address);
    if (counts.no_address != 20)
        return;
    if (tk_app_net_adaption_on() || dhcp_on()) {
        // The counter goes on, so this runs once per link-up.
        tk_log_info("will tovapi_net_ip_adaption_handle");
        tk_app_net_mgr().ip_adaption_handle(nullptr, nullptr, nullptr);
        tk_log_info("tovapi_net_ip_adaption_handle finish");
        return;
    }
    tk_log_info("continue eth0 check");
    if (counts.restarts < 21) {
        counts.restarts++;
        tk_log_info("restart eth");
        restart_eth();
    }
    counts.no_address = 0;
}

void address_obtained(uint64_t now, const char *ip)
{
    tk_log_debug("ips is %s\n", ip);
    for (const char *dns : public_resolvers)
        tk_app_net_mgr().append_nameserver(dns);
    tk_api_syscfg_set_network_ip_addr(ip);
    app_net_info.net_type = 0;
    app_net_info.connected = 1;
    if (app_net_info.adaption_done || !tk_app_net_adaption_on())
        tk_app_net_reply_flags_set(1);
    tk_api_syscfg_set_network_type(0);
    if (app_net_info.save_last_info) {
        app_net_info.save_last_info = 0;
        net_set_eth_last_info();
    }
    tk_app_net_reference = now;
    if (tk_app_boot_completed_pending())
        tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), SMM_WIFI_CONNECTED, 0, 0, 0, 0);
    tk_net_app_notify_fun_handle(TK_APP_NET_ADDRESS);
    counts.restarts = counts.no_address = counts.invalid = counts.connected_passes = 0;
    snprintf(counts.published, sizeof counts.published, "%s", ip);
}

// Whether the address the camera was connected with has gone or changed under
// it: a second DHCP client clears the address it finds and takes the lease again
// a moment later, a new lease may bring another. The task then takes the address
// up again, and its notice reaches every module that read the interface
// meanwhile and found nothing.
bool address_moved(void)
{
    char ip[TK_APP_NET_TEXT] = "";
    if (tk_app_net_mgr().get_ip(0, ip, sizeof ip) != 0)
        ip[0] = '\0';
    if (strcmp(ip, counts.published) == 0)
        return false;
    tk_log_error("address %s %s%s", counts.published, ip[0] ? "changed to " : "gone", ip);
    return true;
}

// Takes the address up while not connected; false ends the pass.
bool address_take(uint64_t now)
{
    tk_log_debug("Use eth net........");
    if (!tk_app_net_mgr().is_configured()) {
        tk_log_info("eth setting");
        return false;
    }
    tk_log_error("eth set finished");
    char ip[TK_APP_NET_TEXT] = "";
    if (tk_app_net_mgr().get_ip(0, ip, sizeof ip) != 0) {
        no_address_pass();
        return true;
    }
    char mask[TK_APP_NET_TEXT] = "", gw[TK_APP_NET_TEXT] = "", dns1[TK_APP_NET_TEXT] = "", dns2[TK_APP_NET_TEXT] = "";
    if (tk_app_net_mgr().get_eth0_text(0, ip, mask, gw, dns1, dns2) != 0) {
        tk_log_error("tov_NET_GetIP error");
        return false;
    }
    // A LAN without a router (a recorder's own switch) gives no gateway: its
    // address alone connects the camera there.
    char quad[TK_APP_NET_TEXT];
    if (!tk_app_net_addr_usable(ip) || tk_app_net_quad(gw, quad, sizeof quad) != 0) {
        tk_log_error("ip or gw is error");
        if (++counts.invalid >= 3)
            restart_eth();
        return false;
    }
    address_obtained(now, ip);
    return true;
}

// Diagnosis on request: with the wired link down, what the Wi-Fi side holds.
void net_ping(void)
{
    tk_log_info("enter net_ping");
    if (tk_app_net_link != 1) {
        char ip[TK_APP_NET_TEXT] = "", gw[TK_APP_NET_TEXT] = "", dns1[TK_APP_NET_TEXT] = "", dns2[TK_APP_NET_TEXT] = "";
        tk_api_syscfg_get_wifi_ip(ip, sizeof ip);
        tk_api_syscfg_get_wifi_gw(gw, sizeof gw);
        tk_api_syscfg_get_wifi_dns1(dns1, sizeof dns1);
        tk_api_syscfg_get_wifi_dns2(dns2, sizeof dns2);
        tk_log_info("net_info:%s", "wlan0");
        tk_log_info("ips:%s, gws:%s, dns1_s:%s, dns2_s:%s", ip, gw, dns1, dns2);
    }
    tk_log_info("exit net_ping");
    ping_request = 0;
}

void tk_app_net_task_proc(void *)
{
    long link = 0;
    if (tk_app_net_mgr().get_state(TOV_NET_STATE_LINK, &link) != 0) {
        tk_log_error("tov_NET_GetLinkStatus failed.");
    } else {
        tk_app_net_link = link;
        tk_log_debug("Eth link is %s", link == 1 ? "up" : "down");
    }
    while (!tk_task_stop_requested()) {
        tk_app_net_pass(tk_monotonic_ms());
        tk_sleep_ms(1000);
    }
}

} // namespace

void tk_app_net_info::clear_locked(void)
{
    for (auto *word : {&connected, &nvr_pending, &adaption_done, &adaption_kind, &first_request_set,
                       &save_last_info, &static_request, &wifi_request})
        word->store(0);
    net_type = 0;
    first_request_ms = 0;
    memset(m_ip_adaption_ip, 0, sizeof m_ip_adaption_ip);
    memset(ip_list, 0, sizeof ip_list);
    memset(wifi_ssid, 0, sizeof wifi_ssid);
    memset(wifi_password, 0, sizeof wifi_password);
}

const tk_app_net_manager &tk_app_net_mgr(void)
{
    return *manager.load();
}

void tk_app_net_mgr_set(const tk_app_net_manager *mgr)
{
    manager = mgr ? mgr : &real_manager;
}

void tk_app_net_reset(void)
{
    {
        std::lock_guard<std::mutex> guard(tk_app_net_mutex);
        app_net_info.clear_locked();
    }
    counts = task_counts{};
    tk_app_net_link = 0;
    tk_app_net_reference = 0;
    ping_request = 0;
}

void tk_app_net_pass(uint64_t now)
{
    long link = tk_app_net_link;
    long last = counts.last_link;
    counts.last_link = link;
    if (link == 1) {
        if (link != last) {
            tk_log_info("net change eth_link_status_last=%ld,eth_link_status=%ld", last, link);
            counts.no_address = counts.invalid = 0;
        }
        if (app_net_info.connected && address_moved())
            app_net_info.connected = 0;
        if (!app_net_info.connected && !address_take(now))
            return;
        if (app_net_info.nvr_pending && app_net_info.first_request_set &&
            tk_app_net_elapsed(app_net_info.first_request_ms, now) > TK_APP_NET_NVR_DELAY_MS)
            tk_app_net_nvr_adapt();
    }
    if (app_net_info.connected && app_net_info.net_type == 0) {
        if (++counts.connected_passes % 10 == 0)
            tk_app_net_window_check(now);
        // About ten minutes of connection: later starts skip the welcome prompt.
        if (counts.connected_passes == 600)
            tk_api_syscfg_set_sys_welcome_disable(1);
    } else {
        counts.connected_passes = 0;
    }
    if (ping_request)
        net_ping();
    if (app_net_info.static_request) {
        app_net_info.static_request = 0;
        long change = TOV_NET_CONFIG_ADDRESS;
        tk_app_net_set_fun_cb(&change);
        app_net_info.connected = 0;
    }
}

int tk_app_net_init(void)
{
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return 0;
    keepalive_set();
    wifi_present = access(tk_path("/sys/class/net/wlan0").c_str(), F_OK) == 0;
    tk_app_net_reset();
    tk_app_net_mgr().init(wifi_present ? 1 : 0, 1);
    tk_app_net_mgr().set_link_cb(tk_app_net_wired_fun_cb);
    tk_app_net_mgr().set_config_cb(tk_app_net_set_fun_cb);
    // WS-Discovery and the LAN search get tk_app_net_set_onvif_searchip_cb among
    // the application's hooks (tk_app_hooks_register), before this start.
    long id = -1;
    int rc = tk_task_create(&id, "net_app_task", tk_app_net_task_proc, nullptr, 0, 128 * 1024, 64);
    if (rc != 0)
        tk_log_error("tk_app_net tk_task_create failed ");
    ping_request = 0;
    return rc == 0 ? 0 : TK_ERR_FAIL;
}

int tk_app_net_is_connected(void)
{
    if (app_net_info.connected) {
        tk_log_info("net is connect");
        return 0;
    }
    tk_log_error("net connect failed");
    return TK_ERR_FAIL;
}

int tk_app_net_type_get(void)
{
    if (!app_net_info.connected)
        return 0;
    return app_net_info.net_type == 0 ? 1 : 2;
}

int tk_app_net_get_ip(char *buffer, size_t length)
{
    if (!app_net_info.connected) {
        tk_log_error("network is not connected");
        return TK_ERR_FAIL;
    }
    if (!buffer || length < 16) {
        tk_log_error("param is error");
        return TK_ERR_FAIL;
    }
    return tk_app_net_mgr().get_ip(0, buffer, length) == 0 ? 0 : TK_ERR_FAIL;
}

void tk_app_net_ping_request(void)
{
    ping_request = 1;
}

bool tk_app_net_ping_pending(void)
{
    return ping_request != 0;
}

void tk_app_net_reference_init(void)
{
    uint64_t unset = 0;
    tk_app_net_reference.compare_exchange_strong(unset, tk_monotonic_ms());
}
